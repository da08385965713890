/*
 * Wraps the system's modal boxes and pickers so that callers deal in strings and answers only.
 * BoxMessages maps the engine's icon and button choices to MessageBoxW and folds its result back
 * into a MsgAnswer. The three Ask functions each fill a system structure, wait for the user and
 * return full paths. An empty result stands for a cancel and for a dialog that failed alike.
 */
#include "dialogs_win32.h"

#include <commdlg.h>
#include <shlobj.h>

#include "text_win32.h"

namespace harvelin::win32ui {

MsgAnswer BoxMessages::Show(const std::string& text, const std::string& title, MsgIcon icon,
                            MsgButtons buttons) {
    UINT type = buttons == MsgButtons::YesNo ? MB_YESNO : MB_OK;
    if (icon == MsgIcon::Exclamation)
        type |= MB_ICONEXCLAMATION;
    else if (icon == MsgIcon::Question)
        type |= MB_ICONQUESTION;
    const int answer = MessageBoxW(m_owner, ShownText(text).c_str(), W(title).c_str(), type);
    if (buttons == MsgButtons::Ok)
        return MsgAnswer::Ok;
    // Whatever is not an explicit Yes, a failed box included, counts as No, so a question is never
    // taken as agreed by default.
    return answer == IDYES ? MsgAnswer::Yes : MsgAnswer::No;
}

void BoxMessages::ShowFileFailure(const std::string& text, const std::string& title,
                                  const Error& error) {
    // A text that ends with the path already gets only the reason.
    std::string line = error.path();
    // With the path "C:\a.txt" and the reason "denied", a text ending in that path gets the line
    // "denied"; another text gets "C:\a.txt: denied". With neither path nor reason the text stands
    // alone.
    if (!line.empty() && text.size() >= line.size() &&
        text.compare(text.size() - line.size(), line.size(), line) == 0) {
        line.clear();
    }
    if (!error.reason().empty())
        line += (line.empty() ? "" : ": ") + error.reason();
    Show(line.empty() ? text : text + "\r\n" + line, title, MsgIcon::Exclamation, MsgButtons::Ok);
}

void BoxMessages::Beep() {
    MessageBeep(MB_OK);
}

namespace {

// The filter texts as the dialog takes them: pairs ending in "\0", then "\0".
constexpr wchar_t kPackFilter[] = L"*.pacファイル(*.pac)\0*.pac\0すべてのファイル(*.*)\0*.*\0";
// The literal's own terminator supplies the last "\0" that closes the list.
constexpr wchar_t kAllFilter[] = L"すべてのファイル(*.*)\0*.*\0";

}  // namespace

std::wstring AskSaveFile(HWND owner, const std::wstring& current) {
    std::wstring buffer(32768, L'\0');
    std::wstring folder;
    const size_t slash = current.find_last_of(L'\\');
    if (slash != std::wstring::npos) {
        // The folder keeps its backslash, so "C:\x.pac" starts in "C:\" and not in "C:", which
        // would mean the drive's current folder. Only the name part is put in the edit field.
        folder = current.substr(0, slash + 1);
        current.copy(buffer.data(), current.size() - slash - 1, slash + 1);
    }
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = kPackFilter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    ofn.lpstrDefExt = L"pac";
    // The pack command asks itself whether to replace an existing archive.
    ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (!GetSaveFileNameW(&ofn))
        return {};
    return buffer.c_str();
}

std::vector<std::wstring> AskOpenFiles(HWND owner, const wchar_t* title, bool archives) {
    // The buffer must hold the folder and all chosen names together; a selection that does not fit
    // makes the call fail and ends as an empty list.
    std::wstring buffer(65536, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrTitle = title;
    ofn.lpstrFilter = archives ? kPackFilter : kAllFilter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR |
                (archives ? 0 : OFN_ALLOWMULTISELECT);
    if (!GetOpenFileNameW(&ofn))
        return {};
    // One file: its path. Several: the folder, then each name, "\0" between.
    std::vector<std::wstring> parts;
    // The walk stops at the empty string that ends the list. "C:\d", "a", "b" gives three parts
    // and, below, the files "C:\d\a" and "C:\d\b".
    for (const wchar_t* p = buffer.c_str(); *p != L'\0'; p += wcslen(p) + 1)
        parts.emplace_back(p);
    if (parts.size() <= 1)
        return parts;
    std::wstring folder = parts.front();
    // A drive root such as "C:\" already ends in a backslash; other folders do not.
    if (folder.back() != L'\\')
        folder += L'\\';
    std::vector<std::wstring> files;
    for (size_t i = 1; i < parts.size(); ++i)
        files.push_back(folder + parts[i]);
    return files;
}

namespace {

// What the callback needs, passed through the dialog's LPARAM. It holds a reference, so the start
// text must outlive the dialog.
struct Picker {
    const wchar_t* title;
    const std::wstring& start;
};

// The picker's own caption is the title too, and it opens at the start folder.
int CALLBACK StartAt(HWND dialog, UINT message, LPARAM, LPARAM data) {
    const auto* picker = reinterpret_cast<const Picker*>(data);
    if (message == BFFM_INITIALIZED) {
        SetWindowTextW(dialog, picker->title);
        if (!picker->start.empty())
            SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE,
                         reinterpret_cast<LPARAM>(picker->start.c_str()));
    }
    return 0;
}

}  // namespace

std::wstring AskFolder(HWND owner, const wchar_t* title, const std::wstring& start) {
    wchar_t name[MAX_PATH] = {};
    BROWSEINFOW info{};
    info.hwndOwner = owner;
    info.pszDisplayName = name;
    info.lpszTitle = title;
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    info.lpfn = StartAt;
    // A local is enough here, because the callback runs only while SHBrowseForFolderW is on the
    // stack.
    const Picker picker{title, start};
    info.lParam = reinterpret_cast<LPARAM>(&picker);
    PIDLIST_ABSOLUTE picked = SHBrowseForFolderW(&info);
    if (picked == nullptr)
        return {};
    std::wstring path(32768, L'\0');
    const bool named = SHGetPathFromIDListW(picked, path.data()) != FALSE;
    // The caller owns the item list the picker returns, so it is freed whether or not it had a
    // file system path.
    CoTaskMemFree(picked);
    return named ? std::wstring(path.c_str()) : std::wstring();
}

}  // namespace harvelin::win32ui
