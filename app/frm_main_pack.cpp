// frmMain's pack tab: the pack list, its menu, the options and the pack command.
#include "frm_main.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/drop_command.h"
#include "commands/pack_command.h"
#include "frm_main_parts.h"
#include "messages.h"
#include "options.h"
#include "platform/platform.h"
#include "shell_utils.h"

namespace harvelin {

namespace {

// The pack list's rows as a drop adds them: the name, the size and the base folder.
class PackRows : public DropTarget {
  public:
    explicit PackRows(QTreeWidget& list) : m_list(list) {}
    void Add(std::string_view folder, std::string_view name, int64_t size) override {
        auto* item = new QTreeWidgetItem(&m_list);
        item->setText(0, Q(std::string(name)));
        item->setText(1, Q(std::to_string(size)));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setText(2, Q(std::string(folder)));
    }

  private:
    QTreeWidget& m_list;
};

// The pack command as the window runs it: the options from the pack tab's
// boxes, the run on the run thread with the window out of the top-most state.
class WindowPack : public PackFace {
  public:
    WindowPack(bool cipher, std::string password, bool times,
               std::function<void(const std::function<void()>&)> run)
        : m_cipher(cipher),
          m_password(std::move(password)),
          m_times(times),
          m_run(std::move(run)) {}
    bool Options(const PackList&, int32_t& optionFlags, std::string& password) override {
        if (m_cipher) {
            optionFlags += OptionCipher;
            password = m_password;
        }
        if (m_times)
            optionFlags += OptionTimes;
        return true;
    }
    void Run(const std::function<void()>& write) override { m_run(write); }

  private:
    bool m_cipher;
    std::string m_password;
    bool m_times;
    std::function<void(const std::function<void()>&)> m_run;
};

// The sources that changed while they were packed, kept for the result box.
// Told on the run's thread; read once the run has ended.
class ChangedSources : public PackReport {
  public:
    void Changed(size_t, const std::string& path) override {
        ++count;
        if (paths.size() < kMostNamed)
            paths.push_back(path);
    }
    // The result box: the design's success, then the files by name.
    std::string Text() const {
        std::string text =
            std::string(messages::kPackSucceeded) + "\r\n" + messages::kChangedWhilePacked;
        for (const std::string& path : paths)
            text += "\r\n" + path;
        if (count > paths.size())
            text += "\r\nほか " + std::to_string(count - paths.size()) + " 件";
        return text;
    }
    static constexpr size_t kMostNamed = 10;
    size_t count = 0;
    std::vector<std::string> paths;
};

}  // namespace

// ---- Pack list ----

void frmMain::lvwPack_OLEDragDrop(const QStringList& paths, bool dropped) {
    activateWindow();
    setCursor(Qt::WaitCursor);
    lvwPack->setUpdatesEnabled(false);
    std::vector<std::string> given;
    given.reserve(static_cast<size_t>(paths.size()));
    for (const QString& path : paths)
        given.push_back(S(path));
    DropRules rules;
    rules.sizes = true;
    rules.dropped = dropped;
    PackRows rows(*lvwPack);
    std::string refused;
    const bool taken = DropOntoPackList(m_busy, m_messages, given, rules, rows, refused);
    lvwPack->setUpdatesEnabled(true);
    ShowPackTotals();
    SuggestPackTarget();
    unsetCursor();
    if (!taken)
        ShowDropRefusal(m_messages, rules, refused);
}

void frmMain::lvwPack_MouseDown(Qt::MouseButton button, const QPoint& globalPos) {
    if (button == Qt::RightButton)
        mnuPack->exec(globalPos);
}

void frmMain::mnuPackKill_Click(int index) {
    const int count = lvwPack->topLevelItemCount();
    switch (index) {
        case 1:
            for (int i = 0; i < count; ++i)
                lvwPack->topLevelItem(i)->setSelected(true);
            break;
        case 2:
            for (int i = 0; i < count; ++i) {
                QTreeWidgetItem* item = lvwPack->topLevelItem(i);
                item->setSelected(!item->isSelected());
            }
            break;
        case 4: {
            if (count == 0)
                return;
            int selected = 0;
            for (int i = 0; i < count; ++i)
                selected += lvwPack->topLevelItem(i)->isSelected();
            if (selected >= 1) {
                MsgAnswer answer =
                    m_messages.Show("現在 " + std::to_string(selected) +
                                        "個のファイルが選択されています。\r\n選択されたファイルの登"
                                        "録を解除しますか？",
                                    kProgramTitle, MsgIcon::Question, MsgButtons::YesNo);
                if (answer == MsgAnswer::Yes) {
                    lvwPack->setUpdatesEnabled(false);
                    for (int i = count - 1; i >= 0; --i) {
                        if (lvwPack->topLevelItem(i)->isSelected())
                            delete lvwPack->takeTopLevelItem(i);
                    }
                    lvwPack->setUpdatesEnabled(true);
                }
            }
            ShowPackTotals();
            SuggestPackTarget();
            break;
        }
        case 6: {
            if (count < 2)
                return;
            lvwPack->setUpdatesEnabled(false);
            // Only neighbours are compared: the first of a run of equal paths stays.
            for (int i = count - 1; i >= 1; --i) {
                QTreeWidgetItem* item = lvwPack->topLevelItem(i);
                QTreeWidgetItem* before = lvwPack->topLevelItem(i - 1);
                if (item->text(2) + item->text(0) == before->text(2) + before->text(0)) {
                    delete lvwPack->takeTopLevelItem(i);
                }
            }
            lvwPack->setUpdatesEnabled(true);
            ShowPackTotals();
            SuggestPackTarget();
            break;
        }
        default:
            break;
    }
}

void frmMain::SuggestPackTarget() {
    if (txtPack_Save->text() != m_suggestedTarget)
        return;  // named by the user
    QString suggestion;
    const int count = lvwPack->topLevelItemCount();
    if (count > 0) {
        const QString base = lvwPack->topLevelItem(0)->text(2);
        bool oneFolder = true;
        for (int i = 1; i < count && oneFolder; ++i)
            oneFolder = lvwPack->topLevelItem(i)->text(2) == base;
        if (oneFolder) {
            // The dropped name: a folder's is the first part of the row's name.
            const QString name = lvwPack->topLevelItem(0)->text(0);
            const qsizetype sep = name.indexOf(QLatin1Char('/'));
            QString stem = sep >= 0 ? name.left(sep) : name;
            const qsizetype dot = stem.lastIndexOf(QLatin1Char('.'));
            if (sep < 0 && dot > 0)
                stem.truncate(dot);
            suggestion = base + stem + QStringLiteral(".pac");
            platform::FileInfo info;
            for (int n = 2; platform::StatPath(S(suggestion), info).ok(); ++n)
                suggestion = base + stem + QStringLiteral(" (%1).pac").arg(n);
        }
    }
    txtPack_Save->setText(suggestion);
    m_suggestedTarget = suggestion;
}

// ---- Pack options ----

void frmMain::chkCipher_Click() {
    txtCipherPass->setVisible(chkCipher->isChecked());
}

// ---- Pack command ----

void frmMain::cmdPack_Click() {
    if (m_running)
        return;
    const int count = lvwPack->topLevelItemCount();
    // "~" is the home folder, as a shell reads it; the box shows what is used.
    const std::string target = ExpandHome(S(txtPack_Save->text()));
    if (Q(target) != txtPack_Save->text())
        txtPack_Save->setText(Q(target));
    PackList list;
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* item = lvwPack->topLevelItem(i);
        list.Add(S(item->text(2)), S(item->text(0)));
    }
    WindowPack face(chkCipher->isChecked(), S(txtCipherPass->text()), chkTime->isChecked(),
                    [this](const std::function<void()>& write) {
                        SetTopMost(*this, 0);
                        RunInBackground(write, lvwPack);
                    });
    ChangedSources changed;
    const PackOutcome outcome =
        RunPackCommand(PackCommand{list, target, &m_cancel}, m_messages,
                       PackRunFaces{m_runBusy, m_runMessages, m_runProgress.get(), &changed}, face);
    if (outcome == PackOutcome::Declined || outcome == PackOutcome::Refused)
        return;
    const bool written = outcome == PackOutcome::Packed;
    if (written && changed.count > 0) {
        NotifyIfAway(changed.Text());
        Warn(changed.Text());
    } else {
        ReportRun(written, messages::kPackSucceeded, messages::kPackFailed);
    }
    ReturnFocus();
    if (chkTopMost->isChecked())
        SetTopMost(*this, -1);
    if (m_closeAfterRun)
        close();
}

void frmMain::cmdPack_Save_Click() {
    dlgPack_Save->setDirectory(Q(DialogStartFolder(S(txtPack_Save->text()), false)));
    if (dlgPack_Save->exec() == QDialog::Accepted && !dlgPack_Save->selectedFiles().isEmpty()) {
        m_lastSaveName = dlgPack_Save->selectedFiles().front();
    }
    // A cancel puts back the name of the last confirmed use, or nothing.
    txtPack_Save->setText(m_lastSaveName);
}

}  // namespace harvelin
