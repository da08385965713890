// The Win32 calls the Windows layer makes that a test may want to fail, each
// through one table entry, as the POSIX layer's system-call table does: a
// full disk, a refused create, a file that changes between two looks, a
// library the search does not find. Private to the layer and its tests.
#pragma once

#include "win32.h"

namespace harvelin::platform::win32 {

struct Win32CallTable {
    decltype(&::CreateFileW) CreateFileW;
    decltype(&::ReadFile) ReadFile;
    decltype(&::WriteFile) WriteFile;
    decltype(&::GetFileSizeEx) GetFileSizeEx;
    decltype(&::GetFileInformationByHandle) GetFileInformationByHandle;
    decltype(&::SetFileInformationByHandle) SetFileInformationByHandle;
    decltype(&::MoveFileExW) MoveFileExW;
    decltype(&::DeleteFileW) DeleteFileW;
    decltype(&::CreateDirectoryW) CreateDirectoryW;
    decltype(&::LoadLibraryExW) LoadLibraryExW;
};
Win32CallTable& Calls();

}  // namespace harvelin::platform::win32
