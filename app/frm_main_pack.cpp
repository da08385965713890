// frmMain's pack tab: the pack list, its menu, the options and the pack command.
#include "frm_main.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>

#include <string>
#include <vector>

#include "codepage.h"
#include "command_checks.h"
#include "file_looks.h"
#include "folder_scan.h"
#include "frm_main_parts.h"
#include "messages.h"
#include "options.h"
#include "platform/platform.h"
#include "shell_utils.h"
#include "writer.h"

namespace harvelin {

namespace {

// A name the archive can store: code page 932 can hold it and it has no "\",
// which would read back as a folder separator.
bool IsStorableName(const std::string& name) {
    std::string ansi;
    return name.find('\\') == std::string::npos && ToAnsi(name, ansi);
}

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

bool frmMain::AddPackItem(const std::string& name, const std::string& baseFolder) {
    if (!IsStorableName(name))
        return false;
    platform::FileInfo info;
    if (platform::StatPath(baseFolder + name, info).failed())
        return false;
    return AddPackItem(name, baseFolder, info);
}

bool frmMain::AddPackItem(const std::string& name, const std::string& baseFolder,
                          const platform::FileInfo& info) {
    if (!IsStorableName(name) || (info.isRegular && info.size > kMaxSourceSize))
        return false;
    auto* item = new QTreeWidgetItem(lvwPack);
    item->setText(0, Q(name));
    item->setText(1, Q(std::to_string(info.size)));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    item->setText(2, Q(baseFolder));
    return true;
}

void frmMain::lvwPack_OLEDragDrop(const QStringList& paths, bool dropped) {
    activateWindow();
    setCursor(Qt::WaitCursor);
    lvwPack->setUpdatesEnabled(false);
    // The first file that could not be taken, named on a line of its own
    // under the refusal.
    std::string refused;
    bool usable = true;
    for (const QString& droppedText : paths) {
        std::string dropped = S(droppedText);
        // File managers may send a folder with a trailing "/".
        while (dropped.size() > 1 && dropped.back() == '/')
            dropped.pop_back();
        platform::FileInfo info;
        if (platform::StatPath(dropped, info).failed()) {
            usable = false;
            refused = dropped;
            break;
        }
        const size_t k = dropped.find_last_of('/') + 1;  // 0 without any "/"
        const std::string base = dropped.substr(0, k);
        if (info.isDirectory) {
            std::vector<std::string> found;
            ListFolderFiles(m_busy, m_messages, dropped, found, ScanMode::Files, false, m_run);
            if (found.empty() || found[0].empty())
                continue;
            // The folder's files are looked at in one batch, on several
            // threads; the items then go in in order, and the drop stops at
            // the first that cannot be taken, as a look at each in turn would.
            std::vector<platform::FileInfo> infos;
            const LookEnd looked = LookAtPaths(found, infos, m_run);
            const size_t lookedUpTo = looked.error.failed() ? looked.index : found.size();
            for (size_t i = 0; i < found.size(); ++i) {
                const std::string& entry = found[i];
                if (entry.size() <= k || i == lookedUpTo ||
                    !AddPackItem(entry.substr(k), base, infos[i])) {
                    usable = false;
                    refused = entry;
                    break;
                }
            }
            if (!usable)
                break;
        } else if (!AddPackItem(dropped.substr(k), base)) {
            usable = false;
            refused = dropped;
            break;
        }
    }
    lvwPack->setUpdatesEnabled(true);
    ShowPackTotals();
    SuggestPackTarget();
    unsetCursor();
    if (!usable) {
        // A file too large for a block is refused here with the box the
        // pack command would show for it, not at 結合.
        platform::FileInfo info;
        if (platform::StatPath(refused, info).ok() && info.isRegular &&
            info.size > kMaxSourceSize) {
            const Error error = SourceTooLarge(refused);
            m_messages.ShowFileFailure(error.description(),
                                       messages::kErrorNumberTitle + std::to_string(error.number()),
                                       error);
        } else {
            Warn(std::string(dropped ? messages::kCannotDrop : messages::kCannotAdd) + "\r\n" +
                 refused);
        }
    }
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
    std::vector<std::string> folders(static_cast<size_t>(count));
    std::vector<std::string> names(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* item = lvwPack->topLevelItem(i);
        folders[static_cast<size_t>(i)] = S(item->text(2));
        names[static_cast<size_t>(i)] = S(item->text(0));
    }
    ExistingTarget existing;
    if (CheckPackCommand(m_messages, folders, names, target, existing, m_run) != PackCheck::Proceed)
        return;
    int32_t options = 0;
    std::string password;
    if (chkCipher->isChecked()) {
        options += OptionCipher;
        password = S(txtCipherPass->text());
    }
    if (chkTime->isChecked())
        options += OptionTimes;

    SetTopMost(*this, 0);
    bool written = false;
    ChangedSources changed;
    RunInBackground(
        [&] {
            written = WriteArchive(m_runBusy, m_runMessages, folders, names, target, existing,
                                   options, m_runProgress.get(), password, &m_cancel, &changed);
        },
        lvwPack);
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
