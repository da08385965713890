/*
 * Holds the one Win32 call table, filled with the system's functions on first use and handed out
 * by reference, so a swapped entry stays swapped.
 */
#include "calls_win32.h"

namespace harvelin::platform::win32 {

Win32CallTable& Calls() {
    static Win32CallTable table{
        ::CreateFileW,
        ::ReadFile,
        ::WriteFile,
        ::GetFileSizeEx,
        ::GetFileInformationByHandle,
        ::SetFileInformationByHandle,
        ::MoveFileExW,
        ::DeleteFileW,
        ::CreateDirectoryW,
        ::LoadLibraryExW,
    };
    return table;
}

}  // namespace harvelin::platform::win32
