// frmMain's runs: a pack or restore on its own thread while the window
// handles its events, the run's panel, the question whether to stop, and the
// result's box and notification.
#include "frm_main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frm_main_parts.h"
#include "messages.h"
#include "number_text.h"

namespace harvelin {

void frmMain::RunInBackground(const std::function<void()>& work, const QTreeWidget* list) {
    RunRows rows;
    if (list != nullptr) {
        const int count = list->topLevelItemCount();
        rows.sizes.resize(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            rows.sizes[static_cast<size_t>(i)] = LeadingNumber(S(list->topLevelItem(i)->text(1)));
        rows.name = [list](size_t i) {
            return i < static_cast<size_t>(list->topLevelItemCount())
                       ? list->topLevelItem(static_cast<int>(i))->text(0)
                       : QString();
        };
    }
    RunRowsInBackground(work, std::move(rows));
}

void frmMain::RunInBackground(const std::function<void()>& work, const ContentsModel& contents) {
    const EntryTable& table = contents.table();
    RunRows rows;
    rows.sizes.resize(table.size());
    for (size_t i = 0; i < table.size(); ++i)
        rows.sizes[i] = table[i].size;
    rows.name = [&table](size_t i) {
        if (i >= table.size())
            return QString();
        const std::string_view name = table.name(i);
        return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    };
    RunRowsInBackground(work, std::move(rows));
}

void frmMain::RunRowsInBackground(const std::function<void()>& work, RunRows rows) {
    m_focusBeforeRun = QApplication::focusWidget();
    // The engine disables the window as its first step; doing it here too
    // closes the moment before that call arrives, in which a second click
    // could start another command.
    m_busy.SetEnabled(false);
    m_cancel.Reset();
    m_closeAfterRun = false;
    m_closeAfterQuestion = false;
    m_running = true;
    StartRunPanel(std::move(rows));
    struct Ended {
        frmMain& window;
        ~Ended() {
            window.m_running = false;
            window.m_runTimer->stop();
            window.fraRun->hide();
            window.m_runRows = RunRows();
            // A stopped or failed run leaves no value behind either.
            window.prgProgress->setValue(0);
        }
    } ended{*this};
    QElapsedTimer clock;
    clock.start();
    // An application that quits during the run stops it at its next check.
    RunOffWindowThread(work, [this] { m_cancel.Release(true); });
    m_runMs = clock.elapsed();
}

void frmMain::SetNotifier(std::unique_ptr<RunNotifier> notifier, int longRunMs) {
    m_notifier = std::move(notifier);
    m_longRunMs = longRunMs;
}

void frmMain::NotifyIfAway(const std::string& text) {
    if (m_notifier == nullptr || m_runMs < m_longRunMs || isActiveWindow())
        return;
    // The boxes' line breaks are the design's CR LF; a notification takes LF.
    std::string body;
    for (char c : text) {
        if (c != '\r')
            body += c;
    }
    m_notifier->Notify(body);
}

void frmMain::ReturnFocus() {
    QWidget* control = m_focusBeforeRun.data();
    m_focusBeforeRun = nullptr;
    if (control != nullptr && control->window() == this && control->isVisible() &&
        control->isEnabled())
        control->setFocus(Qt::OtherFocusReason);
}

void frmMain::StartRunPanel(RunRows rows) {
    m_runRows = std::move(rows);
    m_runClock.start();
    m_gauge.Start(m_runRows.sizes, 0);
    m_runRows.sizes = std::vector<int64_t>();  // the gauge keeps its own
    m_runProgress->Advance(0, 0);
    PlaceRunPanel();
    ShowRunProgress();
    fraRun->show();
    fraRun->raise();
    m_runTimer->start();
}

void frmMain::PlaceRunPanel() {
    // Over the options and the command button of the tab at work.
    QWidget* page = SSTab1->currentWidget();
    QRect area;
    for (QWidget* part : {static_cast<QWidget*>(fraPack), static_cast<QWidget*>(cmdPack),
                          static_cast<QWidget*>(fraUnPack), static_cast<QWidget*>(cmdUnPack)}) {
        if (part->parentWidget() == page)
            area |= QRect(part->mapTo(this, QPoint(0, 0)), part->size());
    }
    if (area.isEmpty())
        area = QRect(SSTab1->mapTo(this, QPoint(0, 0)), SSTab1->size());
    fraRun->setGeometry(area);
}

void frmMain::ShowRunProgress() {
    const auto [files, bytes] = m_runProgress->position();
    m_gauge.Sample(files, bytes, m_runClock.isValid() ? m_runClock.elapsed() : 0);
    if (!m_runRows.name) {
        lblRunFile->clear();
        lblRunBytes->clear();
        lblRunLeft->clear();
        return;
    }
    const int64_t at = m_gauge.current();
    QString name;
    if (at >= 0)
        name = m_runRows.name(static_cast<size_t>(at));
    const int room = std::max(1, fraRun->contentsRect().width() - 16);
    lblRunFile->setText(lblRunFile->fontMetrics().elidedText(name, Qt::ElideMiddle, room));
    lblRunFile->setToolTip(name);
    std::string bytesLine = m_gauge.BytesText();
    const std::string speed = m_gauge.SpeedText();
    if (!speed.empty())
        bytesLine += "  " + speed;
    lblRunBytes->setText(Q(bytesLine));
    lblRunLeft->setText(Q(m_gauge.LeftText()));
}

bool frmMain::AskCancel() {
    if (!m_running || m_askingCancel)
        return false;
    m_askingCancel = true;
    // The run waits at its next check until the answer, so nothing more is
    // written meanwhile and no box of the run opens over the question.
    m_cancel.Hold();
    const bool stop = m_messages.Show(messages::kCancelQuestion, kProgramTitle, MsgIcon::Question,
                                      MsgButtons::YesNo) == MsgAnswer::Yes;
    m_cancel.Release(stop);
    m_askingCancel = false;
    return stop;
}

bool frmMain::OverwriteQuestionOpen() const {
    return m_question.dialog() != nullptr && m_question.dialog()->isVisible();
}

void frmMain::ReportRun(bool succeeded, const char* success, const char* failure) {
    if (m_cancel.stopped()) {
        m_messages.Show(messages::kCancelled, kProgramTitle, MsgIcon::None, MsgButtons::Ok);
    } else if (succeeded) {
        NotifyIfAway(success);
        m_messages.Show(success, kProgramTitle, MsgIcon::None, MsgButtons::Ok);
    } else {
        NotifyIfAway(failure);
        Warn(failure);
    }
}

}  // namespace harvelin
