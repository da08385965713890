// frmMain's restore tab: its controls, the contents list, the restore command
// and the rows dragged out of the list.
#include "frm_main.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "archive_reader.h"
#include "cell_tips.h"
#include "commands/restore_command.h"
#include "frm_main_parts.h"
#include "layout.h"
#include "messages.h"
#include "number_text.h"
#include "options.h"
#include "platform/platform.h"
#include "shell_utils.h"
#include "tab_page.h"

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

// The restore command as the window runs it: the password box's text, the
// box given the focus back when the password is refused, the run on the run
// thread with the window out of the top-most state.
class WindowRestore : public RestoreFace {
  public:
    WindowRestore(std::string password, QWidget& passwordBox,
                  std::function<void(const std::function<void()>&)> run)
        : m_password(std::move(password)), m_passwordBox(passwordBox), m_run(std::move(run)) {}
    bool Password(bool, std::string& password) override {
        password = m_password;
        return true;
    }
    void PasswordRefused() override { m_passwordBox.setFocus(); }  // its text stays
    void Run(const std::function<void()>& extract) override { m_run(extract); }

  private:
    std::string m_password;
    QWidget& m_passwordBox;
    std::function<void(const std::function<void()>&)> m_run;
};

// A drag restores into a private folder of its own, made by `make`.
class DragRestore : public WindowRestore {
  public:
    DragRestore(std::string password, QWidget& passwordBox,
                std::function<void(const std::function<void()>&)> run,
                std::function<bool(std::string&)> make)
        : WindowRestore(std::move(password), passwordBox, std::move(run)),
          m_make(std::move(make)) {}
    bool MakeDestination(std::string& destination) override { return m_make(destination); }

  private:
    std::function<bool(std::string&)> m_make;
};

// The directory into the compact table the list shows, as ReadEntryTable
// reads it but without the times and attributes, which the list never shows.
DirectoryStatus ReadContents(const std::string& path, platform::File& file,
                             ArchiveDirectory& directory, EntryTable& table, Error& error) {
    bool reserved = false;
    auto keep = [&](const EntryHeader& entry) {
        if (!reserved) {
            reserved = true;
            try {
                table.Reserve(static_cast<size_t>(directory.header.EntryCount), false);
            } catch (const std::bad_alloc&) {
                table.Reserve(0, false);
            }
        }
        table.Add(entry);
        return true;
    };
    try {
        return WalkArchiveDirectory(path, file, directory, error, keep);
    } catch (const std::bad_alloc&) {
        table = EntryTable();
        file = platform::File();
        error = Error(kErrOutOfMemory);
        return DirectoryStatus::IoError;
    }
}

}  // namespace

// ---- Restore tab ----

// The contents list and the destination.
QWidget* frmMain::BuildUnpackTab() {
    auto* unpackPage = new TabPage(SSTab1);
    unpackPage->setObjectName(QStringLiteral("SSTab1_UnPack"));
    lvwUnPack = unpackPage->Place(Named(new ContentsList(nullptr), "lvwUnPack"),
                                  Twips(120, 400, 5415, 3135), Grow::Both);
    ShowCutCellsInTooltips(*lvwUnPack);
    // Several rows may be selected, to be dragged out together.
    lvwUnPack->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvwUnPack->setColumnWidth(0, TwipsToPixels(3500));
    lvwUnPack->setColumnWidth(1, TwipsToPixels(1000));
    lvwUnPack->setProperty("Tag", QString());

    fraUnPack =
        unpackPage->Place(Named(new QGroupBox(QStringLiteral("復元オプション")), "fraUnPack"),
                          Twips(120, 3600, 4335, 1815), Grow::Down);
    lblUnCipherPass = Named(new QLabel(QStringLiteral("パスワード"), fraUnPack), "lblUnCipherPass");
    lblUnCipherPass->move(Twips(120, 285, 0, 0).topLeft());
    lblUnCipherPass->adjustSize();
    lblUnCipherPass->hide();
    txtUnCipherPass = Named(new QLineEdit(fraUnPack), "txtUnCipherPass");
    txtUnCipherPass->setGeometry(Twips(960, 240, 3255, 270));
    txtUnCipherPass->setEchoMode(QLineEdit::Password);
    txtUnCipherPass->setToolTip(QString::fromUtf8(kPassTip));
    txtUnCipherPass->hide();
    lblUnPack = Named(new QLabel(QStringLiteral("保存先フォルダ名："), fraUnPack), "lblUnPack");
    lblUnPack->move(Twips(120, 1200, 0, 0).topLeft());
    lblUnPack->adjustSize();
    txtUnPack = Named(new QLineEdit(fraUnPack), "txtUnPack");
    txtUnPack->setGeometry(Twips(120, 1440, 3615, 270));
    cmdUnPack_Save = Named(new QPushButton(QStringLiteral("..."), fraUnPack), "cmdUnPack_Save");
    cmdUnPack_Save->setGeometry(Twips(3840, 1440, 375, 255));
    cmdUnPack = unpackPage->Place(Named(new QPushButton(QStringLiteral("復元")), "cmdUnPack"),
                                  Twips(4560, 5040, 975, 375), Grow::DownRight);
    return unpackPage;
}

void frmMain::ConnectUnpackTab() {
    connect(lvwUnPack, &ContentsList::filesDropped, this,
            [this](const QStringList& paths) { lvwUnPack_OLEDragDrop(paths); });
    connect(cmdUnPack, &QPushButton::clicked, this, [this] { cmdUnPack_Click(); });
    connect(cmdUnPack_Save, &QPushButton::clicked, this, [this] { cmdUnPack_Save_Click(); });
    lvwUnPack->SetDragSource([this] { return lvwUnPack_DragOut(); });
}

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
    EntryTable table;
    Error error;
    DirectoryStatus status = ReadContents(path, file, directory, table, error);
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
    lvwUnPack->contents().SetTable(std::move(table));
    lvwUnPack->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    ShowUnpackTotals();
    lvwUnPack->setProperty("Tag", paths.front());
    setWindowTitle(QStringLiteral("Harvelin - ") + QFileInfo(paths.front()).fileName());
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
        // The box's own visibility, whichever tab is shown.
        const std::string password =
            txtUnCipherPass->isHidden() ? std::string() : S(txtUnCipherPass->text());
        WindowRestore face(password, *txtUnCipherPass, [this](const std::function<void()>& run) {
            SetTopMost(*this, 0);
            RunInBackground(run, lvwUnPack->contents());
        });
        RestoreCommand command{
            .archive = tag, .destination = destination, .cancel = &m_cancel, .run = m_run};
        RestoreTally tally;
        const RestoreOutcome outcome = RunRestoreCommand(
            command, m_messages, m_answers,
            RestoreRunFaces{m_runBusy, m_runMessages, m_runQuestion, m_runProgress.get(), &tally},
            face);
        if (outcome == RestoreOutcome::Refused)
            return;
        const bool restored = outcome == RestoreOutcome::Restored;
        ShowRestoreResult(restored, tally.firstFailure,
                          restored || tally.reachedEntries() ? tally.Line() : std::string(),
                          Q(command.destination));
        ReturnFocus();
        if (chkTopMost->isChecked())
            SetTopMost(*this, -1);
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
    const EntryTable& table = lvwUnPack->contents().table();
    if (tag.empty() || table.size() == 0)
        return {};
    // The restore takes the archive's order, whatever order the view shows.
    const std::vector<size_t> selected = lvwUnPack->SelectedEntries();
    if (selected.empty())
        return {};
    std::vector<bool> only(table.size());
    int64_t total = 0;
    for (size_t entry : selected) {
        only[entry] = true;
        total += table[entry].size;
    }
    if (total > kDragAskAbove &&
        m_messages.Show("選択されたファイルは合計 " + FormatGrouped(total) +
                            " バイトです。\r\n一時フォルダに復元してドラッグしますか？",
                        kProgramTitle, MsgIcon::Question, MsgButtons::YesNo) != MsgAnswer::Yes) {
        return {};
    }
    const std::string password =
        txtUnCipherPass->isHidden() ? std::string() : S(txtUnCipherPass->text());
    RestoreCommand command{
        .archive = tag, .checkInputs = false, .only = &only, .cancel = &m_cancel, .run = m_run};
    QString folderText;
    DragRestore face(
        password, *txtUnCipherPass,
        [this](const std::function<void()>& run) {
            SetTopMost(*this, 0);
            RunInBackground(run);
        },
        [&](std::string& destination) {
            // A private folder (mode 0700, a name no one can guess) in the
            // user's runtime folder, else the system's temporary one; each drag
            // restores into a fresh folder of its own, so only its own files
            // are offered. Its name carries the process, so that the next
            // start removes it should this window be killed.
            if (!m_dragRoot) {
                auto root = std::make_unique<QTemporaryDir>(
                    DragBase() + QStringLiteral("/") + kDragPrefix + Q(platform::ProcessMark()) +
                    QStringLiteral("-XXXXXX"));
                if (root->isValid())
                    m_dragRoot = std::move(root);
            }
            folderText = m_dragRoot ? m_dragRoot->filePath(QString::number(++m_drags)) : QString();
            if (folderText.isEmpty() || !QDir().mkdir(folderText)) {
                Warn(messages::kRestoreFailed);
                return false;
            }
            destination = S(folderText);
            return true;
        });
    const RestoreOutcome outcome = RunRestoreCommand(
        command, m_messages, m_answers,
        RestoreRunFaces{m_runBusy, m_runMessages, m_runQuestion, m_runProgress.get(), nullptr},
        face);
    if (outcome == RestoreOutcome::Refused)
        return {};
    if (chkTopMost->isChecked())
        SetTopMost(*this, -1);
    if (outcome == RestoreOutcome::Stopped) {
        // Nothing is offered: the files restored so far stay in the private folder.
        m_messages.Show(messages::kCancelled, kProgramTitle, MsgIcon::None, MsgButtons::Ok);
        if (m_closeAfterRun)
            close();
        return {};
    }
    if (outcome != RestoreOutcome::Restored) {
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
