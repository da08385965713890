// A pack or restore on a worker thread with the window alive: the engine's
// calls of the run are made on the window's thread (a sent message, which the
// window takes in any of its message loops, a box's too) and the worker waits
// for each, so a box or question is answered before the run goes on.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include "ui.h"

namespace harvelin::win32ui {

// Sent to the window with a std::function<void()>* in lParam: call it.
constexpr UINT kCallOnWindowThread = WM_APP + 1;
// Posted when the run's work has returned.
constexpr UINT kRunEnded = WM_APP + 2;

// Runs `call` on the window's thread and waits until it has returned.
void OnWindowThread(HWND window, const std::function<void()>& call);

class ThreadBusyWindow : public BusyWindow {
  public:
    ThreadBusyWindow(HWND& window, BusyWindow& inner) : m_window(window), m_inner(inner) {}
    void SetEnabled(bool enabled) override {
        OnWindowThread(m_window, [&] { m_inner.SetEnabled(enabled); });
    }
    void SetPointer(Pointer pointer) override {
        OnWindowThread(m_window, [&] { m_inner.SetPointer(pointer); });
    }
    void Repaint() override {
        OnWindowThread(m_window, [&] { m_inner.Repaint(); });
    }

  private:
    HWND& m_window;
    BusyWindow& m_inner;
};

class ThreadProgressBar : public ProgressBar {
  public:
    ThreadProgressBar(HWND& window, ProgressBar& inner) : m_window(window), m_inner(inner) {}
    void SetValue(float value) override {
        OnWindowThread(m_window, [&] { m_inner.SetValue(value); });
    }
    void SetMax(float value) override {
        OnWindowThread(m_window, [&] { m_inner.SetMax(value); });
    }
    void SetMin(float value) override {
        OnWindowThread(m_window, [&] { m_inner.SetMin(value); });
    }

  private:
    HWND& m_window;
    ProgressBar& m_inner;
};

// A box of the run waits while the user is asked whether to stop, so that
// it never opens over that question.
class ThreadMessages : public Messages {
  public:
    ThreadMessages(HWND& window, Messages& inner, CancelRequest& cancel)
        : m_window(window), m_inner(inner), m_cancel(cancel) {}
    MsgAnswer Show(const std::string& text, const std::string& title, MsgIcon icon,
                   MsgButtons buttons) override {
        m_cancel.WaitWhileHeld();
        MsgAnswer answer = MsgAnswer::Ok;
        OnWindowThread(m_window, [&] { answer = m_inner.Show(text, title, icon, buttons); });
        return answer;
    }
    void Beep() override {
        OnWindowThread(m_window, [&] { m_inner.Beep(); });
    }
    void ShowFileFailure(const std::string& text, const std::string& title,
                         const Error& error) override {
        m_cancel.WaitWhileHeld();
        OnWindowThread(m_window, [&] { m_inner.ShowFileFailure(text, title, error); });
    }

  private:
    HWND& m_window;
    Messages& m_inner;
    CancelRequest& m_cancel;
};

// Once a stop is asked for, the overwrite question is not asked and counts
// as No, so the old file stays.
class ThreadQuestion : public OverwriteQuestion {
  public:
    ThreadQuestion(HWND& window, OverwriteQuestion& inner, CancelRequest& cancel)
        : m_window(window), m_inner(inner), m_cancel(cancel) {}
    void Ask(AnswerVariables& answers) override {
        m_cancel.WaitWhileHeld();
        if (m_cancel.requested()) {
            ApplyOverwriteAnswer(answers, OverwriteAnswer::No);
            return;
        }
        OnWindowThread(m_window, [&] { m_inner.Ask(answers); });
    }

  private:
    HWND& m_window;
    OverwriteQuestion& m_inner;
    CancelRequest& m_cancel;
};

// Runs `work` on a worker thread and returns once it has ended, taking the
// window's messages meanwhile; each goes to `filter` first, which takes it
// (true) or lets it be dispatched. A WM_QUIT during the run calls `stop` and
// is posted again once the run has ended. An exception of `work` is thrown
// again here.
void RunOffWindowThread(HWND window, const std::function<void()>& work,
                        const std::function<bool(MSG&)>& filter, const std::function<void()>& stop);

}  // namespace harvelin::win32ui
