#include "engine_bridge.h"

#include <QApplication>
#include <QEventLoop>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QString>
#include <QTextDocument>

#include <atomic>
#include <cerrno>
#include <exception>
#include <system_error>

#include "file_utils.h"
#include "keyboard.h"
#include "run/worker_pool.h"

namespace harvelin {

void WidgetBusyWindow::SetEnabled(bool enabled) {
    if (QWidget* central = m_window.centralWidget())
        central->setEnabled(enabled);
    m_window.statusBar()->setEnabled(enabled);
}

void WidgetBusyWindow::SetPointer(Pointer pointer) {
    if (pointer == Pointer::Hourglass) {
        m_window.setCursor(Qt::WaitCursor);
    } else {
        m_window.unsetCursor();
    }
}

void WidgetBusyWindow::Repaint() {
    m_window.repaint();
}

void WidgetProgressBar::SetValue(float value) {
    m_bar.setValue(RoundHalfEven(value));
}
void WidgetProgressBar::SetMax(float value) {
    m_bar.setMaximum(RoundHalfEven(value));
}
void WidgetProgressBar::SetMin(float value) {
    m_bar.setMinimum(RoundHalfEven(value));
}

namespace {

QString PlainLines(const std::string& text) {
    QString shown = QString::fromStdString(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown;
}

}  // namespace

MsgAnswer BoxMessages::Show(const std::string& text, const std::string& title, MsgIcon icon,
                            MsgButtons buttons) {
    return Run(text, title, icon, buttons, std::string(), nullptr, nullptr);
}

void BoxMessages::ShowResult(const std::string& text, const std::string& title, MsgIcon icon,
                             const std::string& details, const std::function<void()>& open) {
    bool opened = false;
    Run(text, title, icon, MsgButtons::Ok, details, open ? "フォルダを開く(&F)" : nullptr, &opened);
    if (opened)
        open();
}

MsgAnswer BoxMessages::Run(const std::string& text, const std::string& title, MsgIcon icon,
                           MsgButtons buttons, const std::string& details, const char* extra,
                           bool* extraPressed) {
    QMessageBox box(m_parent);
    ShowFocusAlways(box);
    box.setWindowTitle(QString::fromStdString(title));
    box.setText(PlainLines(text));
    box.setTextFormat(Qt::PlainText);
    if (!details.empty())
        // Each line whole: the box is as wide as its longest, not broken
        // between two Japanese characters.
        box.setInformativeText(QStringLiteral("<p style=\"white-space:pre\">") +
                               PlainLines(details).toHtmlEscaped() + QStringLiteral("</p>"));
    switch (icon) {
        case MsgIcon::Exclamation:
            box.setIcon(QMessageBox::Warning);
            break;
        case MsgIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case MsgIcon::None:
            box.setIcon(QMessageBox::NoIcon);
            break;
    }
    if (buttons == MsgButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    QPushButton* extraButton = nullptr;
    if (extra != nullptr) {
        // The accept role closes the box as OK does; OK stays the default.
        extraButton = box.addButton(QString::fromUtf8(extra), QMessageBox::AcceptRole);
        extraButton->setObjectName(QStringLiteral("cmdOpenFolder"));
        box.setDefaultButton(QMessageBox::Ok);
    }
    int result = box.exec();
    if (extraPressed != nullptr)
        *extraPressed = extraButton != nullptr && box.clickedButton() == extraButton;
    if (buttons == MsgButtons::Ok)
        return MsgAnswer::Ok;
    return result == QMessageBox::Yes ? MsgAnswer::Yes : MsgAnswer::No;
}

void BoxMessages::ShowFileFailure(const std::string& text, const std::string& title,
                                  const Error& error) {
    // A text that ends with the path already gets only the reason.
    std::string line = error.path();
    if (!line.empty() && text.size() >= line.size() &&
        text.compare(text.size() - line.size(), line.size(), line) == 0) {
        line.clear();
    }
    if (!error.reason().empty())
        line += (line.empty() ? "" : ": ") + error.reason();
    Show(line.empty() ? text : text + "\r\n" + line, title, MsgIcon::Exclamation, MsgButtons::Ok);
}

void BoxMessages::Beep() {
    QApplication::beep();
}

void RunOffWindowThread(const std::function<void()>& work, const std::function<void()>& stop) {
    QEventLoop loop;
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    WorkerPool worker;
    const size_t started = worker.Start(1, [&](size_t) {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // Posted, so it arrives inside loop.exec() below, never before it.
        QMetaObject::invokeMethod(
            &loop,
            [&] {
                done = true;
                loop.quit();
            },
            Qt::QueuedConnection);
    });
    // The window answers only while the run is off its thread: a run given
    // no thread fails as a std::thread that would not start.
    if (started == 0)
        throw std::system_error(EAGAIN, std::generic_category(), "RunOffWindowThread");
    loop.exec();
    // The application is quitting (every loop of this thread was told to
    // end): the worker may still wait on a call here, so keep answering.
    while (!done) {
        if (stop)
            stop();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    worker.Stop();
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace harvelin
