// frmMain's restore tab: the contents list, the restore command and the
// rows dragged out of the list.
#include "frm_main.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "archive_reader.h"
#include "command_checks.h"
#include "extractor.h"
#include "file_utils.h"
#include "frm_main_parts.h"
#include "messages.h"
#include "number_text.h"
#include "options.h"
#include "platform/platform.h"
#include "shell_utils.h"

namespace harvelin {

namespace {

// A drag restores into the runtime folder, often a small memory file system,
// before anything is dropped; beyond this many bytes the user is asked first.
constexpr int64_t kDragAskAbove = int64_t{256} << 20;

// What a restore did, for the result box: the counts the command line
// prints, and the first failure with the entry, the error, and the folder or
// file it concerns with the system's reason. Told on the run's thread; read
// once the run has ended.
class RestoreTally : public RestoreReport, public RestoreCounts {
  public:
    void Restored(size_t, const std::string&) override { ++restored; }
    void Skipped(size_t, const std::string&) override { ++skipped; }
    void Failed(size_t, const std::string& storedName, const Error& error) override {
        ++failed;
        Keep(storedName.empty() ? std::string() : storedName + ": ", error);
    }
    void Stopped(const Error& error) override { Keep(std::string(), error); }
    std::string firstFailure;

  private:
    void Keep(std::string text, const Error& error) {
        if (!firstFailure.empty())
            return;
        text += messages::kErrorNumberTitle + std::to_string(error.number()) + ": " +
                error.description();
        if (!error.path().empty() && !error.reason().empty())
            text += " (" + error.path() + ": " + error.reason() + ")";
        else if (!error.reason().empty() || !error.path().empty())
            text += " (" + error.path() + error.reason() + ")";
        firstFailure = std::move(text);
    }
};

}  // namespace

// ---- Contents list ----

void frmMain::lvwUnPack_OLEDragDrop(const QStringList& paths) {
    activateWindow();
    if (paths.size() != 1) {
        Warn(messages::kDropOne);
        return;
    }
    const std::string path = S(paths.front());
    platform::File file;
    ArchiveDirectory directory;
    Error error;
    DirectoryStatus status = ReadArchiveDirectory(path, file, directory, error);
    file.Close();
    // A file that cannot be opened or read at all (a folder, no permission) is a
    // failure with its number; one that reads but is no archive is the wrong format.
    if (status == DirectoryStatus::IoError ||
        (status == DirectoryStatus::NotArchive && error.failed())) {
        m_messages.Show(error.description() + "\r\n" + path,
                        messages::kErrorNumberTitle + std::to_string(error.number()),
                        MsgIcon::Exclamation, MsgButtons::Ok);
        return;
    }
    if (status == DirectoryStatus::NotArchive) {
        Warn(messages::kWrongFormat);
        return;
    }
    // The whole directory is read before anything changes, so the window never
    // describes two archives. A directory cut short lists the entries that
    // were read in full.
    const bool enciphered = ReaderHasCipher(directory.header.OptionFlags);
    lblUnCipherPass->setVisible(enciphered);
    txtUnCipherPass->setVisible(enciphered);
    lvwUnPack->setUpdatesEnabled(false);
    lvwUnPack->clear();
    for (const DirectoryEntry& entry : directory.entries) {
        auto* item = new QTreeWidgetItem(lvwUnPack);
        item->setText(0, Q(entry.name));
        item->setText(1, Q(std::to_string(entry.size)));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    lvwUnPack->setUpdatesEnabled(true);
    ShowUnpackTotals();
    lvwUnPack->setProperty("Tag", paths.front());
    // Restored where the archive is, unless the user has named a folder.
    if (txtUnPack->text() == m_suggestedUnpackFolder) {
        const QString folder = QFileInfo(paths.front()).absolutePath();
        txtUnPack->setText(folder);
        m_suggestedUnpackFolder = folder;
    }
}

// ---- Unpack command ----

void frmMain::cmdUnPack_Click() {
    if (m_running)
        return;
    try {
        const std::string tag = S(lvwUnPack->property("Tag").toString());
        const std::string destination = ExpandHome(S(txtUnPack->text()));
        if (Q(destination) != txtUnPack->text())
            txtUnPack->setText(Q(destination));
        if (!CheckUnpackCommand(m_messages, tag, destination))
            return;
        // The box's own visibility, whichever tab is shown.
        const std::string password =
            txtUnCipherPass->isHidden() ? std::string() : S(txtUnCipherPass->text());
        if (!CheckRestorePassword(m_messages, tag, password)) {
            txtUnCipherPass->setFocus();  // its text stays, to be corrected
            return;
        }
        MakeFolderPath(destination);
        SetTopMost(*this, 0);
        std::string folder = destination;
        int32_t result = 0;
        RestoreTally tally;
        RunInBackground(
            [&] {
                result = ExtractArchive(m_runBusy, m_runMessages, m_runQuestion, m_answers, tag,
                                        folder, m_runProgress.get(), password, nullptr, &tally,
                                        &m_cancel, m_run);
            },
            lvwUnPack);
        ShowRestoreResult(result != 0, tally.firstFailure,
                          result != 0 || tally.reachedEntries() ? tally.Line() : std::string(),
                          Q(folder));
        ReturnFocus();
        if (chkTopMost->isChecked())
            SetTopMost(*this, -1);
        m_answers.AnswerYes = false;
        m_answers.YesToAll = false;
        m_answers.NoToAll = false;
        if (m_closeAfterRun)
            close();
    } catch (const std::bad_alloc&) {
        unsetCursor();
        m_busy.SetEnabled(true);
        ShowFailure(Error(kErrOutOfMemory), "-エラー番号 " + std::to_string(kErrOutOfMemory));
    }
}

void frmMain::ShowRestoreResult(bool succeeded, const std::string& failure,
                                const std::string& counts, const QString& folder) {
    // The folder can be opened once the run has reached it.
    std::function<void()> open;
    if (QFileInfo(folder).isDir()) {
        open = [this, folder] {
            if (folderOpener)
                folderOpener(folder);
            else
                QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        };
    }
    if (m_cancel.stopped()) {
        m_messages.ShowResult(messages::kCancelled, kProgramTitle, MsgIcon::None, counts, open);
    } else if (succeeded) {
        NotifyIfAway(messages::kRestoreSucceeded);
        m_messages.ShowResult(messages::kRestoreSucceeded, kProgramTitle, MsgIcon::None, counts,
                              open);
    } else {
        const std::string text = failure.empty()
                                     ? std::string(messages::kRestoreFailed)
                                     : std::string(messages::kRestoreFailed) + "\r\n" + failure;
        NotifyIfAway(text);
        m_messages.ShowResult(text, kProgramTitle, MsgIcon::Exclamation, counts, open);
    }
}

void frmMain::cmdUnPack_Save_Click() {
    const std::string folder =
        BrowseForFolder(*this, DialogStartFolder(S(txtUnPack->text()), true));
    if (!folder.empty())
        txtUnPack->setText(Q(folder));
}

// ---- Rows dragged out of the contents list ----

namespace {

// The user's runtime folder, which ends with the login, else the system's
// temporary one.
QString DragBase() {
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QFileInfo(base).isDir())
        base = QDir::tempPath();
    return base;
}

const QString kDragPrefix = QStringLiteral("harvelin-");
constexpr int kDragSuffix = 7;  // "-" and QTemporaryDir's six characters

}  // namespace

// A window killed with its drag folder left it behind, deciphered files and
// all: "harvelin-<process mark>-XXXXXX". Each such folder of the user's whose
// process has ended is removed; links are never followed.
void frmMain::RemoveLeftDragFolders() {
    QStringList bases{QDir::tempPath()};
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir() && !bases.contains(runtime))
        bases.push_back(runtime);
    for (const QString& base : bases) {
        const QFileInfoList found = QDir(base).entryInfoList(
            {kDragPrefix + QStringLiteral("*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QFileInfo& info : found) {
            const QString name = info.fileName();
            if (info.isSymLink() || info.ownerId() != platform::CurrentUserId() ||
                name.size() <= kDragPrefix.size() + kDragSuffix ||
                name.at(name.size() - kDragSuffix) != QLatin1Char('-'))
                continue;
            const QString mark =
                name.mid(kDragPrefix.size(), name.size() - kDragPrefix.size() - kDragSuffix);
            if (platform::IsMarkOfEndedProcess(S(mark)))
                QDir(info.filePath()).removeRecursively();
        }
    }
}

QString frmMain::DragFolder() const {
    return m_dragRoot ? m_dragRoot->path() : QString();
}

QStringList frmMain::lvwUnPack_DragOut() {
    if (m_running)
        return {};
    const std::string tag = S(lvwUnPack->property("Tag").toString());
    const int count = lvwUnPack->topLevelItemCount();
    if (tag.empty() || count == 0)
        return {};
    // Rows are the archive's entries in directory order.
    std::vector<bool> only(static_cast<size_t>(count));
    int64_t total = 0;
    bool any = false;
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* item = lvwUnPack->topLevelItem(i);
        if (!item->isSelected())
            continue;
        only[static_cast<size_t>(i)] = true;
        total += LeadingNumber(S(item->text(1)));
        any = true;
    }
    if (!any)
        return {};
    if (total > kDragAskAbove &&
        m_messages.Show("選択されたファイルは合計 " + FormatGrouped(total) +
                            " バイトです。\r\n一時フォルダに復元してドラッグしますか？",
                        kProgramTitle, MsgIcon::Question, MsgButtons::YesNo) != MsgAnswer::Yes) {
        return {};
    }
    const std::string password =
        txtUnCipherPass->isHidden() ? std::string() : S(txtUnCipherPass->text());
    if (!CheckRestorePassword(m_messages, tag, password)) {
        txtUnCipherPass->setFocus();
        return {};
    }

    // A private folder (mode 0700, a name no one can guess) in the user's
    // runtime folder, else the system's temporary one; each drag restores
    // into a fresh folder of its own, so only its own files are offered. Its
    // name carries the process, so that the next start removes it should
    // this window be killed.
    if (!m_dragRoot) {
        auto root =
            std::make_unique<QTemporaryDir>(DragBase() + QStringLiteral("/") + kDragPrefix +
                                            Q(platform::ProcessMark()) + QStringLiteral("-XXXXXX"));
        if (root->isValid())
            m_dragRoot = std::move(root);
    }
    const QString folderText =
        m_dragRoot ? m_dragRoot->filePath(QString::number(++m_drags)) : QString();
    if (folderText.isEmpty() || !QDir().mkdir(folderText)) {
        Warn(messages::kRestoreFailed);
        return {};
    }

    SetTopMost(*this, 0);
    std::string folder = S(folderText);
    int32_t result = 0;
    RunInBackground([&] {
        result = ExtractArchive(m_runBusy, m_runMessages, m_runQuestion, m_answers, tag, folder,
                                m_runProgress.get(), password, &only, nullptr, &m_cancel, m_run);
    });
    if (chkTopMost->isChecked())
        SetTopMost(*this, -1);
    m_answers.AnswerYes = false;
    m_answers.YesToAll = false;
    m_answers.NoToAll = false;
    if (m_cancel.stopped()) {
        // Nothing is offered: the files restored so far stay in the private folder.
        m_messages.Show(messages::kCancelled, kProgramTitle, MsgIcon::None, MsgButtons::Ok);
        if (m_closeAfterRun)
            close();
        return {};
    }
    if (result == 0) {
        Warn(messages::kRestoreFailed);
        return {};
    }
    QStringList made;
    const QDir dir(folderText);
    for (const QString& name : dir.entryList(
             QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name)) {
        made.push_back(dir.filePath(name));
    }
    return made;
}

}  // namespace harvelin
