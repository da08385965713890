// frmMain's paths given to the program and the open commands that stand in
// for a drop (Ctrl+O, Ctrl+Shift+O).
#include "frm_main_win32.h"

#include <commctrl.h>

#include <string>
#include <vector>

#include "archive_reader.h"
#include "platform/platform.h"
#include "text_win32.h"

namespace harvelin::win32ui {

namespace {

// A file the restore tab takes: its name ends in .pac, or its header is an
// archive's whatever its name.
bool LooksLikeArchive(const std::string& path) {
    if (!platform::IsExistingFile(path))
        return false;
    // The name test comes first and ignores case, so "X.PAC" is taken without its header being
    // read. The length check keeps the pointer arithmetic inside the string.
    if (path.size() >= 4 && _stricmp(path.c_str() + path.size() - 4, ".pac") == 0)
        return true;
    ArchiveHeader header;
    return ProbeArchiveHeader(path, header);
}

std::wstring Absolute(const std::wstring& path) {
    // Asked with no buffer, the call returns the length including the terminator; on success the
    // second call returns it without, so a result of n or more means the path did not fit. Each
    // failure gives back the path as it came.
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return path;
    std::wstring full(n, L'\0');
    const DWORD m = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    if (m == 0 || m >= n)
        return path;
    full.resize(m);
    return full;
}

}  // namespace

void FrmMain::OpenPaths(const std::vector<std::wstring>& paths) {
    if (paths.empty())
        return;
    std::vector<std::wstring> absolute;
    for (const std::wstring& path : paths)
        absolute.push_back(Absolute(path));
    std::string one;
    // Only a single archive goes to the restore tab. Two archives together, or a path the engine
    // cannot express, go to the pack list, which does its own refusing.
    if (absolute.size() == 1 && EnginePathOf(absolute.front(), one) && LooksLikeArchive(one)) {
        // TCM_SETCURSEL sends no change notification, so the tab's click handler is called by hand
        // before the list is filled.
        SendMessageW(SSTab1, TCM_SETCURSEL, 1, 0);
        SSTab1_Click();
        lvwUnPack_OLEDragDrop(absolute);
    } else {
        SendMessageW(SSTab1, TCM_SETCURSEL, 0, 0);
        SSTab1_Click();
        lvwPack_OLEDragDrop(absolute, false);
    }
}

void FrmMain::mnuOpen_Click() {
    const int tab = static_cast<int>(SendMessageW(SSTab1, TCM_GETCURSEL, 0, 0));
    if (tab == 0) {
        const auto files = AskOpenFiles(m_hwnd, L"結合するファイルの追加", false);
        if (!files.empty())
            lvwPack_OLEDragDrop(files, false);
    } else if (tab == 1) {
        const auto files = AskOpenFiles(m_hwnd, L"復元するPackファイルの選択", true);
        if (!files.empty())
            lvwUnPack_OLEDragDrop(files);
    }
}

void FrmMain::mnuOpenFolder_Click() {
    // A folder can only be packed, so the command does nothing on the other tabs.
    if (SendMessageW(SSTab1, TCM_GETCURSEL, 0, 0) != 0)
        return;
    const std::wstring folder = AskFolder(m_hwnd, L"結合するフォルダの追加", L"");
    if (!folder.empty())
        lvwPack_OLEDragDrop({folder}, false);
}

}  // namespace harvelin::win32ui
