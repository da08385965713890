// The engine's window interfaces answered with widgets.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include "ui.h"

class QMainWindow;
class QProgressBar;
class QWidget;

namespace harvelin {

// Disables the window's contents (not the window itself, so the boxes and
// dialogs it owns stay usable), shows the wait cursor, repaints at once.
class WidgetBusyWindow : public BusyWindow {
  public:
    explicit WidgetBusyWindow(QMainWindow& window) : m_window(window) {}
    void SetEnabled(bool enabled) override;
    void SetPointer(Pointer pointer) override;
    void Repaint() override;

  private:
    QMainWindow& m_window;
};

class WidgetProgressBar : public ProgressBar {
  public:
    explicit WidgetProgressBar(QProgressBar& bar) : m_bar(bar) {}
    void SetValue(float value) override;
    void SetMax(float value) override;
    void SetMin(float value) override;

  private:
    QProgressBar& m_bar;
};

// QMessageBox with the exclamation (Warning), question or no icon, OK or
// Yes and No; the buttons read in Japanese once qtbase_ja is loaded. The
// engine's CR LF line breaks become plain line breaks.
class BoxMessages : public Messages {
  public:
    explicit BoxMessages(QWidget* parent) : m_parent(parent) {}
    MsgAnswer Show(const std::string& text, const std::string& title, MsgIcon icon,
                   MsgButtons buttons) override;
    void Beep() override;
    // The box's text, then "path: reason" on a line of its own.
    void ShowFileFailure(const std::string& text, const std::string& title,
                         const Error& error) override;
    // Show's box with OK, `details` in smaller type under its text, and,
    // when `open` is given, a button "フォルダを開く" beside OK that closes
    // the box as OK does and then calls `open`.
    void ShowResult(const std::string& text, const std::string& title, MsgIcon icon,
                    const std::string& details, const std::function<void()>& open);

  private:
    // The box's answer, and whether the button `extra` (when given) closed it.
    MsgAnswer Run(const std::string& text, const std::string& title, MsgIcon icon,
                  MsgButtons buttons, const std::string& details, const char* extra,
                  bool* extraPressed);
    QWidget* m_parent;
};

// Runs `call` on the thread `context` lives on and waits until it has
// returned; directly when the caller is on that thread already.
template <typename F>
void OnThreadOf(QObject& context, F&& call) {
    if (QThread::currentThread() == context.thread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(&context, std::forward<F>(call), Qt::BlockingQueuedConnection);
}

// The engine's interfaces for a run on a worker thread. Every call is made on
// the window's thread and the worker waits for it, so a box or a question is
// answered before the run goes on, and the window sees the calls in the order
// the run makes them.
class WindowThreadBusyWindow : public BusyWindow {
  public:
    WindowThreadBusyWindow(QObject& context, BusyWindow& inner)
        : m_context(context), m_inner(inner) {}
    void SetEnabled(bool enabled) override {
        OnThreadOf(m_context, [&] { m_inner.SetEnabled(enabled); });
    }
    void SetPointer(Pointer pointer) override {
        OnThreadOf(m_context, [&] { m_inner.SetPointer(pointer); });
    }
    void Repaint() override {
        OnThreadOf(m_context, [&] { m_inner.Repaint(); });
    }

  private:
    QObject& m_context;
    BusyWindow& m_inner;
};

class WindowThreadProgressBar : public ProgressBar {
  public:
    WindowThreadProgressBar(QObject& context, ProgressBar& inner)
        : m_context(context), m_inner(inner) {}
    void SetValue(float value) override {
        OnThreadOf(m_context, [&] { m_inner.SetValue(value); });
    }
    void SetMax(float value) override {
        OnThreadOf(m_context, [&] { m_inner.SetMax(value); });
    }
    void SetMin(float value) override {
        OnThreadOf(m_context, [&] { m_inner.SetMin(value); });
    }
    // Kept for the window to read when it repaints; the run does not wait.
    void Advance(int64_t files, int64_t bytes) override {
        std::lock_guard<std::mutex> lock(m_positionMutex);
        m_position = {files, bytes};
    }
    // The latest position told: files finished, bytes of the next.
    std::pair<int64_t, int64_t> position() const {
        std::lock_guard<std::mutex> lock(m_positionMutex);
        return m_position;
    }

  private:
    QObject& m_context;
    ProgressBar& m_inner;
    mutable std::mutex m_positionMutex;
    std::pair<int64_t, int64_t> m_position{0, 0};
};

// A box of the run waits while the user is being asked whether to stop, so
// that it never opens over that question.
class WindowThreadMessages : public Messages {
  public:
    WindowThreadMessages(QObject& context, Messages& inner, CancelRequest& cancel)
        : m_context(context), m_inner(inner), m_cancel(cancel) {}
    MsgAnswer Show(const std::string& text, const std::string& title, MsgIcon icon,
                   MsgButtons buttons) override {
        m_cancel.WaitWhileHeld();
        MsgAnswer answer = MsgAnswer::Ok;
        OnThreadOf(m_context, [&] { answer = m_inner.Show(text, title, icon, buttons); });
        return answer;
    }
    void Beep() override {
        OnThreadOf(m_context, [&] { m_inner.Beep(); });
    }
    void ShowFileFailure(const std::string& text, const std::string& title,
                         const Error& error) override {
        m_cancel.WaitWhileHeld();
        OnThreadOf(m_context, [&] { m_inner.ShowFileFailure(text, title, error); });
    }

  private:
    QObject& m_context;
    Messages& m_inner;
    CancelRequest& m_cancel;
};

// Likewise the overwrite question; once a stop is asked for it is not
// asked at all and counts as No, so the old file stays.
class WindowThreadQuestion : public OverwriteQuestion {
  public:
    WindowThreadQuestion(QObject& context, OverwriteQuestion& inner, CancelRequest& cancel)
        : m_context(context), m_inner(inner), m_cancel(cancel) {}
    void Ask(AnswerVariables& answers) override {
        m_cancel.WaitWhileHeld();
        if (m_cancel.requested()) {
            ApplyOverwriteAnswer(answers, OverwriteAnswer::No);
            return;
        }
        OnThreadOf(m_context, [&] { m_inner.Ask(answers); });
    }

  private:
    QObject& m_context;
    OverwriteQuestion& m_inner;
    CancelRequest& m_cancel;
};

// Runs `work` on a worker thread of its own and returns once it has ended,
// with this thread's event loop going meanwhile: the window repaints, takes
// its close box and keys, and answers the worker's calls. An exception of
// `work` is thrown again here. `stop` is called if the application quits
// during the run, so that the run ends early.
void RunOffWindowThread(const std::function<void()>& work, const std::function<void()>& stop);

}  // namespace harvelin
