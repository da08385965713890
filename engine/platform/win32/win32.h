// Inside the Windows platform layer: the table that gives each open handle the
// small number the face's classes keep, the conversions between the engine's
// UTF-8 "/" paths and the system's UTF-16 ones, and the error mapping.
//
// The engine's paths are "/"-separated everywhere, so on Windows a drive path
// C:\dir\name is written /C:/dir/name to the engine and a share \\host\share
// as //host/share; a path of another form (C:\dir, dir\name) is handed to the
// system as it stands, "/" read as "\".
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The face names these as the engine does; the system headers make them macros.
#undef LoadLibrary
#undef DeleteFile

#include <cstdint>
#include <string>
#include <string_view>

#include "../errors.h"
#include "../file.h"
#include "../folder.h"

namespace harvelin::platform {

namespace detail {

// A File's or Folder's native handle is its number in the handle table.
struct Handles {
    static NativeHandle Number(const File& file) { return file.m_handle; }
    static NativeHandle Number(const Folder& folder) { return folder.m_handle; }
    static void Set(File& file, NativeHandle number) { file.m_handle = number; }
    static void Set(Folder& folder, NativeHandle number) { folder.m_handle = number; }
    static std::atomic<uint64_t>& Device(const Folder& folder) { return folder.m_device; }
};

}  // namespace detail

}  // namespace harvelin::platform

namespace harvelin::platform::win32 {

// ---- handles ----

// Takes `handle` into the table and gives its number (>= 0), or kNoHandle when
// the table is full (the handle is then closed). `path` is the system path of a
// folder, kept so names inside it can be reached; "" for a file.
NativeHandle Adopt(HANDLE handle, std::wstring path = {});
HANDLE HandleOf(NativeHandle number);
// The position the sequential calls (Read, Write, Skip, Seek) read and write
// at: positioned calls never move it, so ReadAt can run beside them.
int64_t& PositionOf(NativeHandle number);
const std::wstring& PathOf(NativeHandle number);
// Whether the file still wears a new file's temporary marks (hidden), which
// go when it is named; giving it attributes of its own takes them off.
void SetTemporaryMarks(NativeHandle number, bool marked);
bool HasTemporaryMarks(NativeHandle number);
// Closes the handle and frees its number; false when CloseHandle failed.
bool Release(NativeHandle number);

// ---- text ----

// Strict conversions: false for text that is not well-formed.
bool Utf8ToWide(std::string_view utf8, std::wstring& wide);
bool WideToUtf8(std::wstring_view wide, std::string& utf8);

// ---- paths ----

// The system form of an engine path ("\\?\" before an absolute path too long
// for the plain form); false when the text is not UTF-8.
bool SystemPath(const std::string& path, std::wstring& system);
// The engine form of a system path.
std::string EnginePath(std::wstring_view system);
// `folder` (a system path) and `name` joined by one "\".
std::wstring Join(const std::wstring& folder, std::wstring_view name);

// ---- times and errors ----

uint64_t Ticks(const FILETIME& time);
FILETIME ToFileTime(uint64_t ticks);
uint64_t Ticks(const LARGE_INTEGER& time);

// The run-time error a Windows build raises for a system error, with the
// system's text as the reason.
Error FromWin32(DWORD code);
inline Error LastError() {
    return FromWin32(GetLastError());
}
// A path that is not UTF-8: a bad file name.
Error BadName();
// Windows refuses to write, empty or delete a read-only file, also for an
// administrator; Wine run as root lets the call through, so it is asked first.
bool IsReadOnly(const std::wstring& system);

}  // namespace harvelin::platform::win32
