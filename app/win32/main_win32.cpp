// Harvelin.exe: joins files into a .pac archive and restores them, in one
// window of the system's own controls.
#include "frm_main_win32.h"

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "run/run_options.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES |
                                                       ICC_BAR_CLASSES | ICC_PROGRESS_CLASS |
                                                       ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    // The folder picker and the file dialogs are COM's.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Harvelin.exe PATH...: one archive opens the restore tab, the rest go to the pack list.
    std::vector<std::wstring> paths;
    int count = 0;
    if (wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i)
            paths.emplace_back(args[i]);
        LocalFree(args);
    }
    harvelin::win32ui::FrmMain form;
    // The one place the window's thread count is read from the environment.
    form.SetRunOptions(harvelin::RunOptions{.threads = harvelin::ThreadsFromEnvironment()});
    if (!form.Main(show, paths))
        return 1;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (form.PreTranslate(msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    CoUninitialize();
    return static_cast<int>(msg.wParam);
}
