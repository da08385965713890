// frmMain's pack tab: its controls, the pack list with its drop and menu,
// the options and the pack command.
#include "frm_main_win32.h"

#include <commctrl.h>
#include <shellapi.h>

#include <string>
#include <string_view>
#include <utility>

#include "commands/drop_command.h"
#include "commands/pack_command.h"
#include "commands/window_pack.h"
#include "messages.h"
#include "options.h"
#include "platform/platform.h"
#include "text_win32.h"

namespace harvelin::win32ui {

namespace {

const wchar_t* const kPassTip = L"初期状態（未入力）だとデフォルトのパスワードになります";
const wchar_t* const kCipherTip =
    L"この形式の暗号化（累積和による変換）です。"
    L"内容を一見では読めなくしますが、強い暗号ではありません。\r\n"
    L"パスワードの確認値は違うパスワードを断るためのもので、暗号を強くはしません。\r\n"
    L"守るべきデータは gpg や age などの強い暗号で保護してください。";

// The pack list's rows as a drop adds them: the name ("\" between its
// parts), the size and the base folder, as the user reads them.
class PackRows : public DropTarget {
  public:
    // The list must outlive this object, which only keeps its handle.
    explicit PackRows(HWND list) : m_list(list) {}
    void Add(std::string_view folder, std::string_view name, int64_t size) override {
        // LVITEMW takes a writable pointer, so the texts live in local strings; the control copies
        // them during each call.
        std::wstring shownName = ShownPathOf(name);
        std::wstring shownSize = std::to_wstring(size);
        std::wstring shownFolder = ShownPathOf(folder);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = ListView_GetItemCount(m_list);
        item.pszText = shownName.data();
        // The other two columns are set at the index the insert returns, so they land on the same
        // row even if the control placed it elsewhere.
        const int at = static_cast<int>(
            SendMessageW(m_list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        ListView_SetItemText(m_list, at, 1, shownSize.data());
        ListView_SetItemText(m_list, at, 2, shownFolder.data());
    }

  private:
    HWND m_list;
};

// Reads one cell of a list as text. The message returns the number of characters copied without
// the terminator, and the buffer is cut to that; a row that does not exist gives an empty text.
std::wstring CellOf(HWND list, int row, int column) {
    std::wstring text(32768, L'\0');
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text.data();
    item.cchTextMax = static_cast<int>(text.size());
    const auto n = SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                                reinterpret_cast<LPARAM>(&item));
    text.resize(static_cast<size_t>(n));
    return text;
}

}  // namespace

// ---- Pack tab ----

void FrmMain::BuildPackTab() {
    // Creation order is also the keyboard's tab order among these siblings, so moving a block
    // changes how the Tab key walks the page.
    lvwPack = m_layout.Make(
        SSTab1, WC_LISTVIEWW, L"", WS_TABSTOP | WS_CLIPSIBLINGS | LVS_REPORT | LVS_SHOWSELALWAYS,
        WS_EX_CLIENTEDGE | WS_EX_ACCEPTFILES, kIdLvwPack, {120, 405, 5415, 3135});
    ListView_SetExtendedListViewStyle(lvwPack, LVS_EX_FULLROWSELECT);
    const wchar_t* const headers[3] = {L"ファイル", L"サイズ", L"フォルダ"};
    for (int i = 0; i < 3; ++i) {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        column.fmt = i == 1 ? LVCFMT_RIGHT : LVCFMT_LEFT;
        column.cx = m_layout.Px(i == 0 ? 3500 : i == 1 ? 1000 : 3000);
        column.pszText = const_cast<wchar_t*>(headers[i]);
        SendMessageW(lvwPack, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(&column));
    }
    DragAcceptFiles(lvwPack, TRUE);
    Subclass(lvwPack);

    // The frame's controls at the frame's place plus their own.
    const int fx = 120;
    // The group box is a sibling of the controls drawn inside it, not their parent, so each one
    // adds the frame's origin itself: the cipher box at 120, 240 lands at 240, 3840.
    const int fy = 3600;
    fraPack = m_layout.Make(SSTab1, L"BUTTON", L"結合オプション", BS_GROUPBOX | WS_CLIPSIBLINGS, 0,
                            kIdFraPack, {fx, fy, 4335, 1815});
    chkCipher = m_layout.Make(SSTab1, L"BUTTON", L"暗号化", WS_TABSTOP | BS_AUTOCHECKBOX, 0,
                              kIdChkCipher, {fx + 120, fy + 240, 975, 255});
    txtCipherPass =
        m_layout.Make(SSTab1, L"EDIT", L"", WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL,
                      WS_EX_CLIENTEDGE, kIdTxtCipherPass, {fx + 1080, fy + 240, 3135, 270});
    chkTime =
        m_layout.Make(SSTab1, L"BUTTON", L"ファイルのタイムスタンプと属性を保存する",
                      WS_TABSTOP | BS_AUTOCHECKBOX, 0, kIdChkTime, {fx + 120, fy + 720, 3975, 255});
    lblPack_Save = m_layout.Make(SSTab1, L"STATIC", L"保存先ファイル名：", SS_NOPREFIX, 0,
                                 kIdLblPackSave, {fx + 120, fy + 1200, 1425, 180}, true);
    txtPack_Save =
        m_layout.Make(SSTab1, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE,
                      kIdTxtPackSave, {fx + 120, fy + 1440, 3615, 270});
    cmdPack_Save = m_layout.Make(SSTab1, L"BUTTON", L"...", WS_TABSTOP | BS_PUSHBUTTON, 0,
                                 kIdCmdPackSave, {fx + 3840, fy + 1440, 375, 255});
    cmdPack = m_layout.Make(SSTab1, L"BUTTON", L"結合", WS_TABSTOP | BS_PUSHBUTTON, 0, kIdCmdPack,
                            {4560, 5040, 975, 375});
    AddTip(chkCipher, kCipherTip);
    AddTip(txtCipherPass, kPassTip);
    // A control added to this tab has to be entered here too, since this is the page's list of its
    // controls.
    m_pages[0] = {lvwPack,      fraPack,      chkCipher,    txtCipherPass, chkTime,
                  lblPack_Save, txtPack_Save, cmdPack_Save, cmdPack};

    // The hidden menu "編集", the pack list's context menu.
    mnuPack = CreatePopupMenu();
    const wchar_t* const captions[6] = {
        L"全て選択(&A)", L"選択の反転(&I)", L"-", L"登録解除(&D)", L"-", L"重複削除"};
    // Separators use up an index as well, so the commands are 1, 2, 4 and 6, the very numbers
    // mnuPackKill_Click switches on. Inserting a caption shifts the later ones and needs the same
    // change there.
    for (int index = 1; index <= 6; ++index) {
        if (captions[index - 1][0] == L'-')
            AppendMenuW(mnuPack, MF_SEPARATOR, kIdMnuPackKill + index, nullptr);
        else
            AppendMenuW(mnuPack, MF_STRING, kIdMnuPackKill + index, captions[index - 1]);
    }
}

// ---- Pack list ----

void FrmMain::lvwPack_OLEDragDrop(const std::vector<std::wstring>& paths, bool dropped) {
    // Adds paths to the pack list, whether dropped or chosen in a dialog. Painting is off while
    // rows go in, so a large folder does not redraw the list for each file; every path through the
    // function reaches the lines that turn it on again.
    m_hourglass = true;
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    SendMessageW(lvwPack, WM_SETREDRAW, FALSE, 0);
    DropRules rules;
    rules.sizes = true;
    rules.dropped = dropped;
    std::vector<std::string> given;
    std::string refused;
    bool taken = true;
    // A wide name that is not well formed is refused as the engine refuses
    // a name code page 932 cannot hold.
    for (const std::wstring& path : paths) {
        std::string engine;
        // All paths are converted before any row is added, so one bad name refuses the whole set
        // and leaves the list as it was. The first such name is kept for the message.
        if (!EnginePathOf(path, engine)) {
            taken = false;
            refused = U(path);
            break;
        }
        given.push_back(std::move(engine));
    }
    PackRows rows(lvwPack);
    if (taken)
        taken = DropOntoPackList(*m_busy, m_messages, given, rules, rows, refused, m_run);
    SendMessageW(lvwPack, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(lvwPack, nullptr, TRUE);
    // The totals and the suggested target are worked out from the rows, so they follow the adding,
    // and run after a refusal too.
    ShowPackTotals();
    SuggestPackTarget();
    m_hourglass = false;
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    // The refusal is shown last, when the list paints again and the cursor is back to the arrow,
    // because the box waits for the user.
    if (!taken)
        ShowDropRefusal(m_messages, rules, refused);
}

void FrmMain::mnuPack_Popup(LPARAM at) {
    // The casts to short keep the sign: a monitor left of or above the main one has negative
    // screen coordinates.
    POINT point{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
    // A context menu opened from the keyboard carries -1 in place of a position.
    if (at == -1) {
        // From the keyboard: at the focused row, else the list's corner.
        RECT r{};
        const int focused = ListView_GetNextItem(lvwPack, -1, LVNI_FOCUSED);
        if (focused < 0 || !ListView_GetItemRect(lvwPack, focused, &r, LVIR_LABEL))
            r = RECT{0, 0, 0, 0};
        point = POINT{r.left, r.bottom};
        ClientToScreen(lvwPack, &point);
    }
    // With TPM_RETURNCMD the choice comes back as the result and no WM_COMMAND is sent. A
    // dismissed menu returns 0, which the test below drops.
    const int chosen = TrackPopupMenu(mnuPack, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN,
                                      point.x, point.y, 0, m_hwnd, nullptr);
    if (chosen > kIdMnuPackKill)
        mnuPackKill_Click(chosen - kIdMnuPackKill);
}

void FrmMain::mnuPackKill_Click(int index) {
    // The rows stay fixed while a run is under way.
    if (m_running)
        return;
    const int count = ListView_GetItemCount(lvwPack);
    switch (index) {
        case 1:
            // Index -1 applies the state to every row in one message.
            ListView_SetItemState(lvwPack, -1, LVIS_SELECTED, LVIS_SELECTED);
            break;
        case 2:
            for (int i = 0; i < count; ++i) {
                const bool selected = ListView_GetItemState(lvwPack, i, LVIS_SELECTED) != 0;
                ListView_SetItemState(lvwPack, i, selected ? 0 : LVIS_SELECTED, LVIS_SELECTED);
            }
            break;
        case 4: {
            if (count == 0)
                return;
            const int selected = static_cast<int>(ListView_GetSelectedCount(lvwPack));
            if (selected >= 1) {
                const MsgAnswer answer =
                    m_messages.Show("現在 " + std::to_string(selected) +
                                        "個のファイルが選択されています。\r\n選択されたファイルの登"
                                        "録を解除しますか？",
                                    kProgramTitle, MsgIcon::Question, MsgButtons::YesNo);
                if (answer == MsgAnswer::Yes) {
                    // Deleting from the last row up keeps the indexes still to be visited valid;
                    // going down would skip the row that moves into a deleted one's place.
                    for (int i = count - 1; i >= 0; --i) {
                        if (ListView_GetItemState(lvwPack, i, LVIS_SELECTED) != 0)
                            ListView_DeleteItem(lvwPack, i);
                    }
                }
            }
            ShowPackTotals();
            SuggestPackTarget();
            break;
        }
        case 6:
            if (count < 2)
                return;
            // Only neighbours are compared: the first of a run of equal paths stays.
            for (int i = count - 1; i >= 1; --i) {
                // The joined text is compared, not the columns one by one: folder "C:\a\" with
                // "b\c.txt" equals folder "C:\a\b\" with "c.txt". Rows A, A, B, A become A, B, A,
                // as the last A has no equal neighbour.
                if (CellOf(lvwPack, i, 2) + CellOf(lvwPack, i, 0) ==
                    CellOf(lvwPack, i - 1, 2) + CellOf(lvwPack, i - 1, 0))
                    ListView_DeleteItem(lvwPack, i);
            }
            ShowPackTotals();
            SuggestPackTarget();
            break;
        default:
            break;
    }
}

void FrmMain::SuggestPackTarget() {
    // The box still holding the last suggestion is the sign that the user has not touched it. Both
    // start out equal when empty, and every suggestion made below is stored again for the next
    // comparison.
    if (TextOf(txtPack_Save) != m_suggestedTarget)
        return;  // named by the user
    std::wstring suggestion;
    const int count = ListView_GetItemCount(lvwPack);
    if (count > 0) {
        const std::wstring base = CellOf(lvwPack, 0, 2);
        bool oneFolder = true;
        for (int i = 1; i < count && oneFolder; ++i)
            oneFolder = CellOf(lvwPack, i, 2) == base;
        // Rows from different base folders have no common place to suggest, so the suggestion
        // stays empty, as it does for an empty list, and clears an earlier one from the box.
        if (oneFolder) {
            // The dropped name: a folder's is the first part of the row's name.
            const std::wstring name = CellOf(lvwPack, 0, 0);
            // Base "C:\w\" with "photos\a.jpg" gives "C:\w\photos.pac", and with "note.v1.txt" it
            // gives "C:\w\note.v1.pac".
            const size_t sep = name.find(L'\\');
            std::wstring stem = sep != std::wstring::npos ? name.substr(0, sep) : name;
            const size_t dot = stem.find_last_of(L'.');
            // Only a file loses its extension: a folder "v1.2" keeps its dot and gives "v1.2.pac".
            // A dot at the very front is part of the name, so ".conf" gives ".conf.pac".
            if (sep == std::wstring::npos && dot != std::wstring::npos && dot > 0)
                stem.resize(dot);
            suggestion = base + stem + L".pac";
            std::string engine;
            platform::FileInfo info;
            // Counts up until a name is free: if "photos.pac" exists, "photos (2).pac" is tried,
            // then "(3)". A suggestion the engine cannot express also ends the loop, as there is
            // nothing to look up.
            for (int n = 2;
                 EnginePathOf(suggestion, engine) && platform::StatPath(engine, info).ok(); ++n)
                suggestion = base + stem + L" (" + std::to_wstring(n) + L").pac";
        }
    }
    SetWindowTextW(txtPack_Save, suggestion.c_str());
    m_suggestedTarget = suggestion;
}

// ---- Pack options ----

void FrmMain::chkCipher_Click() {
    // The password box belongs to two conditions, the ticked option and the pack tab being in
    // front; without the second it would appear over another tab. SW_SHOWNA shows it without
    // activating it.
    const bool shown = Checked(chkCipher) && SendMessageW(SSTab1, TCM_GETCURSEL, 0, 0) == 0;
    ShowWindow(txtCipherPass, shown ? SW_SHOWNA : SW_HIDE);
}

// ---- Pack command ----

void FrmMain::cmdPack_Click() {
    // One run at a time: a second click during a run is dropped.
    if (m_running)
        return;
    std::string target;
    // A target the engine cannot express is passed on as an empty one, so the pack command meets
    // it as a missing name.
    if (!EnginePathOf(TextOf(txtPack_Save), target))
        target.clear();
    PackList list;
    const int count = ListView_GetItemCount(lvwPack);
    // The list is rebuilt from the visible rows at each click, so the archive takes the files in
    // the order shown and without those removed.
    for (int i = 0; i < count; ++i) {
        std::string folder;
        std::string name;
        EnginePathOf(CellOf(lvwPack, i, 2), folder);
        EnginePathOf(CellOf(lvwPack, i, 0), name);
        list.Add(folder, name);
    }
    std::string password;
    ToUtf8(TextOf(txtCipherPass), password);
    // Gathers what the command needs from the window. The callback runs when the writing itself is
    // due: it first drops the top-most state, then hands the work to RunInBackground.
    WindowPack face(Checked(chkCipher), password, Checked(chkTime),
                    [this](const std::function<void()>& write) {
                        SetTopMost(0);
                        RunInBackground(write);
                    });
    ChangedSources changed;
    const PackOutcome outcome = RunPackCommand(
        PackCommand{.list = list, .target = target, .cancel = &m_cancel, .run = m_run}, m_messages,
        PackRunFaces{*m_runBusy, m_runMessages, m_runProgress, &changed}, face);
    // A declined or refused command skips the result message and all the steps after it, a pending
    // close among them.
    if (outcome == PackOutcome::Declined || outcome == PackOutcome::Refused)
        return;
    const bool written = outcome == PackOutcome::Packed;
    // An archive written while sources changed is still written, but the warning takes the place
    // of the success message, so only one box appears.
    if (written && changed.count > 0)
        Warn(changed.Text());
    else
        ReportRun(written, messages::kPackSucceeded, messages::kPackFailed);
    ReturnFocus();
    // Puts back the stacking that the callback dropped for the run, and only after the result box
    // has been closed.
    if (Checked(chkTopMost))
        SetTopMost(-1);
    if (m_closeAfterRun)
        PostMessageW(m_hwnd, WM_CLOSE, 0, 0);
}

void FrmMain::cmdPack_Save_Click() {
    const std::wstring chosen = AskSaveFile(m_hwnd, TextOf(txtPack_Save));
    // A confirmed name differs from the stored suggestion as a rule, and SuggestPackTarget then
    // leaves the box alone.
    if (!chosen.empty())
        m_lastSaveName = chosen;
    // A cancel puts back the name of the last confirmed use, or nothing.
    SetWindowTextW(txtPack_Save, m_lastSaveName.c_str());
}

}  // namespace harvelin::win32ui
