// frmMain's restore tab: its controls, the archive drop with the contents
// list, the restore command and the folder picker.
#include "frm_main_win32.h"

#include <commctrl.h>
#include <shellapi.h>

#include <new>
#include <string>

#include "archive_reader.h"
#include "commands/restore_command.h"
#include "messages.h"
#include "options.h"
#include "platform/platform.h"
#include "text_win32.h"

namespace harvelin::win32ui {

namespace {

// Fills the form's second tab and carries a dropped archive through to a restore. A drop reads the
// archive's directory, lists its entries, shows or hides the password box and keeps the path in
// m_unpackTag, which the restore button later uses. The button builds a WindowRestore for the
// password and the run, and a RestoreTally for the first failure, then hands both to
// RunRestoreCommand. When that returns, the click handler shows one result box and puts focus and
// top-most order back.
const wchar_t* const kPassTip = L"初期状態（未入力）だとデフォルトのパスワードになります";

// The first failure of a restore, for the result box, as the Qt window
// shows it: the entry, the error number and the system's reason.
class RestoreTally : public RestoreReport {
  public:
    void Restored(size_t, const std::string&) override {}
    void Skipped(size_t, const std::string&) override {}
    // An entry without a stored name gets no prefix, so the text then starts with the error number
    // title.
    void Failed(size_t, const std::string& storedName, const Error& error) override {
        Keep(storedName.empty() ? std::string() : storedName + ": ", error);
    }
    void Stopped(const Error& error) override { Keep(std::string(), error); }
    // Empty means no failure was kept; the result box then shows the general failure text alone.
    std::string firstFailure;

  private:
    // Builds the text once and ignores later calls, because firstFailure is never empty after the
    // first. For entry "a.txt" with a path and a reason it gives "a.txt: ", the title with the
    // number, ": " and the description, then a second line "path: reason". Without a path the
    // reason has the second line to itself.
    void Keep(std::string text, const Error& error) {
        if (!firstFailure.empty())
            return;
        text += messages::kErrorNumberTitle + std::to_string(error.number()) + ": " +
                error.description();
        if (!error.path().empty())
            text += "\r\n" + error.path();
        if (!error.reason().empty())
            text += (error.path().empty() ? "\r\n" : ": ") + error.reason();
        firstFailure = std::move(text);
    }
};

// The restore command as the window runs it: the password box's text, the
// box given the focus back when the password is refused, the run on the
// run thread.
class WindowRestore : public RestoreFace {
  public:
    WindowRestore(std::string password, HWND passwordBox,
                  std::function<void(const std::function<void()>&)> run)
        : m_password(std::move(password)), m_passwordBox(passwordBox), m_run(std::move(run)) {}
    // The password was copied from the box before the run, so asking for it touches no window and
    // opens no prompt. True means an answer was given, even when the text is empty.
    bool Password(bool, std::string& password) override {
        password = m_password;
        return true;
    }
    void PasswordRefused() override { SetFocus(m_passwordBox); }  // its text stays
    // m_run must hold a function, since calling an empty std::function throws. cmdUnPack_Click
    // passes one that ends in RunInBackground.
    void Run(const std::function<void()>& extract) override { m_run(extract); }

  private:
    std::string m_password;
    HWND m_passwordBox;
    std::function<void(const std::function<void()>&)> m_run;
};

}  // namespace

// ---- Restore tab ----

void FrmMain::BuildUnpackTab() {
    // The list is a child of SSTab1 and takes files itself. Subclass routes its WM_DROPFILES
    // through HandleChild to lvwUnPack_OLEDragDrop.
    lvwUnPack = m_layout.Make(
        SSTab1, WC_LISTVIEWW, L"", WS_TABSTOP | WS_CLIPSIBLINGS | LVS_REPORT | LVS_SHOWSELALWAYS,
        WS_EX_CLIENTEDGE | WS_EX_ACCEPTFILES, kIdLvwUnPack, {120, 400, 5415, 3135});
    ListView_SetExtendedListViewStyle(lvwUnPack, LVS_EX_FULLROWSELECT);
    const wchar_t* const headers[2] = {L"ファイル", L"サイズ"};
    for (int i = 0; i < 2; ++i) {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        column.fmt = i == 1 ? LVCFMT_RIGHT : LVCFMT_LEFT;
        // Relayout sets the same widths, 3500 and 1000, after a dpi change, so a new width has to
        // go into both places. ShowTotalsOf reads sizes from column 1, so the order of the columns
        // matters too.
        column.cx = m_layout.Px(i == 0 ? 3500 : 1000);
        column.pszText = const_cast<wchar_t*>(headers[i]);
        SendMessageW(lvwUnPack, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(&column));
    }
    DragAcceptFiles(lvwUnPack, TRUE);
    Subclass(lvwUnPack);

    // The frame's corner. The controls inside are children of SSTab1 and not of the frame, so each
    // adds the corner to its own offset: the password box lies at 120 + 960 = 1080 and 3600 + 240
    // = 3840.
    const int fx = 120;
    const int fy = 3600;
    fraUnPack = m_layout.Make(SSTab1, L"BUTTON", L"復元オプション", BS_GROUPBOX | WS_CLIPSIBLINGS,
                              0, kIdFraUnPack, {fx, fy, 4335, 1815});
    lblUnCipherPass = m_layout.Make(SSTab1, L"STATIC", L"パスワード", SS_NOPREFIX, 0,
                                    kIdLblUnCipherPass, {fx + 120, fy + 285, 810, 180}, true);
    txtUnCipherPass =
        m_layout.Make(SSTab1, L"EDIT", L"", WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL,
                      WS_EX_CLIENTEDGE, kIdTxtUnCipherPass, {fx + 960, fy + 240, 3255, 270});
    lblUnPack = m_layout.Make(SSTab1, L"STATIC", L"保存先フォルダ名：", SS_NOPREFIX, 0,
                              kIdLblUnPack, {fx + 120, fy + 1200, 1455, 180}, true);
    txtUnPack = m_layout.Make(SSTab1, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE,
                              kIdTxtUnPack, {fx + 120, fy + 1440, 3615, 270});
    cmdUnPack_Save = m_layout.Make(SSTab1, L"BUTTON", L"...", WS_TABSTOP | BS_PUSHBUTTON, 0,
                                   kIdCmdUnPackSave, {fx + 3840, fy + 1440, 375, 255});
    cmdUnPack = m_layout.Make(SSTab1, L"BUTTON", L"復元", WS_TABSTOP | BS_PUSHBUTTON, 0,
                              kIdCmdUnPack, {4560, 5040, 975, 375});
    AddTip(txtUnCipherPass, kPassTip);
    // ShowTab shows and hides only what is listed in m_pages, so a control added to this tab must
    // be listed here as well.
    m_pages[1] = {lvwUnPack, fraUnPack, lblUnCipherPass, txtUnCipherPass,
                  lblUnPack, txtUnPack, cmdUnPack_Save,  cmdUnPack};
}

// Keeps the wish in m_unCipherShown apart from the real visibility. An archive can be dropped or
// opened while another tab is in front; the controls then stay hidden and ShowTab reads the flag
// when this tab comes up.
void FrmMain::ShowUnCipherPass(bool shown) {
    m_unCipherShown = shown;
    const bool onTab = SendMessageW(SSTab1, TCM_GETCURSEL, 0, 0) == 1;
    for (HWND control : {lblUnCipherPass, txtUnCipherPass})
        ShowWindow(control, shown && onTab ? SW_SHOWNA : SW_HIDE);
}

// ---- Contents list ----

void FrmMain::lvwUnPack_OLEDragDrop(const std::vector<std::wstring>& paths) {
    // The window describes a single archive, so a drop of two or more paths, or of none, is turned
    // away before anything is read or changed.
    if (paths.size() != 1) {
        Warn(messages::kDropOne);
        return;
    }
    std::string path;
    if (!EnginePathOf(paths.front(), path)) {
        Warn(std::string(messages::kCannotDrop) + "\r\n" + U(paths.front()));
        return;
    }
    platform::File file;
    ArchiveDirectory directory;
    Error error;
    const DirectoryStatus status = ReadArchiveDirectory(path, file, directory, error);
    // The entries are already in the directory object and the restore command gets only the path,
    // so the file is not held open while the list is on show.
    file.Close();
    // A file that cannot be opened or read at all is a failure with its
    // number; one that reads but is no archive is the wrong format.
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
    // The whole directory is read before anything changes, so the window
    // never describes two archives.
    ShowUnCipherPass(ReaderHasCipher(directory.header.OptionFlags));
    // Redrawing stays off while the rows are replaced, so a long list does not repaint for each
    // row. It must be turned on again below, or the list would stay frozen.
    SendMessageW(lvwUnPack, WM_SETREDRAW, FALSE, 0);
    ListView_DeleteAllItems(lvwUnPack);
    for (const DirectoryEntry& entry : directory.entries) {
        // Stored names keep "\" between their parts, as the user reads them.
        std::wstring name = W(entry.name);
        // Plain digits without grouping, because ShowTotalsOf reads this text back with
        // LeadingNumber to add up the sizes.
        std::wstring size = std::to_wstring(entry.size);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = ListView_GetItemCount(lvwUnPack);
        item.pszText = name.data();
        // The size goes into the row the list reports back, not the one asked for, so both texts
        // land on the same row.
        const int at = static_cast<int>(
            SendMessageW(lvwUnPack, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        ListView_SetItemText(lvwUnPack, at, 1, size.data());
    }
    SendMessageW(lvwUnPack, WM_SETREDRAW, TRUE, 0);
    // Turning redrawing on does not by itself repaint what changed meanwhile.
    InvalidateRect(lvwUnPack, nullptr, TRUE);
    // The status bar belongs to the tab in front. With another tab shown, the totals wait for
    // SSTab1_Click.
    if (SendMessageW(SSTab1, TCM_GETCURSEL, 0, 0) == 1)
        ShowUnpackTotals();
    // Set only after a good read, so a refused drop leaves the earlier archive, its list and its
    // password box together.
    m_unpackTag = path;
    // Restored where the archive is, unless the user has named a folder.
    if (TextOf(txtUnPack) == m_suggestedUnpackFolder) {
        // Cuts the file name off the dropped path: "C:\data\a.bin" gives "C:\data". "C:\a.bin"
        // gives "C:", which gets its backslash back, since a bare drive means that drive's current
        // folder and not its root.
        std::wstring folder = paths.front();
        const size_t slash = folder.find_last_of(L'\\');
        folder.resize(slash == std::wstring::npos ? 0 : slash);
        if (folder.size() == 2 && folder[1] == L':')
            folder += L'\\';
        SetWindowTextW(txtUnPack, folder.c_str());
        // Remembered so that the next drop can tell this text from one the user typed or picked,
        // which it leaves alone.
        m_suggestedUnpackFolder = folder;
    }
}

// ---- Unpack command ----

void FrmMain::cmdUnPack_Click() {
    // RunInBackground keeps taking window messages while this handler is still on the stack, so a
    // second command could otherwise start inside the first.
    if (m_running)
        return;
    try {
        std::string destination;
        if (!EnginePathOf(TextOf(txtUnPack), destination))
            destination.clear();
        // The box's own visibility, whichever tab is shown.
        std::string password;
        // The box can still hold text from an earlier archive while hidden, so it is read only
        // when the present archive calls for it.
        if (m_unCipherShown)
            ToUtf8(TextOf(txtUnCipherPass), password);
        // The restore command calls this when it is ready to extract. Top-most order is dropped
        // for the run and comes back from the check box at the end.
        WindowRestore face(password, txtUnCipherPass, [this](const std::function<void()>& run) {
            SetTopMost(0);
            RunInBackground(run);
        });
        RestoreCommand command{
            .archive = m_unpackTag, .destination = destination, .cancel = &m_cancel, .run = m_run};
        RestoreTally tally;
        // Command, face and tally are locals passed by pointer or reference, which works because
        // the call returns only after the extraction is over. The tally touches no window and is
        // read after the return.
        const RestoreOutcome outcome = RunRestoreCommand(
            command, m_messages, m_answers,
            RestoreRunFaces{*m_runBusy, m_runMessages, m_runQuestion, m_runProgress, &tally}, face);
        // A refusal gets no result box here and skips ReturnFocus, so focus that PasswordRefused
        // gave to the password box stays there.
        if (outcome == RestoreOutcome::Refused)
            return;
        // Asked before the outcome, so a run the user stopped is reported as cancelled whatever
        // outcome came back.
        if (m_cancel.stopped()) {
            m_messages.Show(messages::kCancelled, kProgramTitle, MsgIcon::None, MsgButtons::Ok);
        } else if (outcome == RestoreOutcome::Restored) {
            m_messages.Show(messages::kRestoreSucceeded, kProgramTitle, MsgIcon::None,
                            MsgButtons::Ok);
        } else {
            Warn(tally.firstFailure.empty()
                     ? std::string(messages::kRestoreFailed)
                     : std::string(messages::kRestoreFailed) + "\r\n" + tally.firstFailure);
        }
        // ReturnFocus passes over disabled controls, so it can work only once the window's
        // contents are enabled again.
        ReturnFocus();
        if (Checked(chkTopMost))
            SetTopMost(-1);
        // The user chose to stop and close during the run. The message is posted, not sent, so
        // this handler finishes first and WM_CLOSE finds m_running false.
        if (m_closeAfterRun)
            PostMessageW(m_hwnd, WM_CLOSE, 0, 0);
    } catch (const std::bad_alloc&) {
        // The exception may have skipped the calls that end the busy state, so the pointer and the
        // contents are put back here before the box opens.
        m_busy->SetPointer(BusyWindow::Pointer::Default);
        m_busy->SetEnabled(true);
        m_messages.Show(Error(kErrOutOfMemory).description(),
                        "-エラー番号 " + std::to_string(kErrOutOfMemory), MsgIcon::Exclamation,
                        MsgButtons::Ok);
    }
}

// An empty answer leaves the box as it was. m_suggestedUnpackFolder is not updated, so a folder
// picked here counts as the user's own and later drops keep it, unless it equals the last
// suggestion.
void FrmMain::cmdUnPack_Save_Click() {
    const std::wstring folder = AskFolder(m_hwnd, L"フォルダの選択", TextOf(txtUnPack));
    if (!folder.empty())
        SetWindowTextW(txtUnPack, folder.c_str());
}

}  // namespace harvelin::win32ui
