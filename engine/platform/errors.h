// The one error type of Harvelin: a classic run-time error number and its
// Japanese description, carried from the failing call to the one place that
// shows it. It lives at the bottom, in the platform layer, where system
// failures become these numbers, so every layer above returns the same type.
#pragma once

#include <string>
#include <utility>

namespace harvelin {

enum ErrorNumber : int {
    kErrNone = 0,
    kErrOverflow = 6,         // オーバーフローしました。
    kErrOutOfMemory = 7,      // メモリが不足しています。
    kErrSubscript = 9,        // インデックスが有効範囲にありません。
    kErrUserInterrupt = 18,   // ユーザーによって割り込まれました。
    kErrBadFileName = 52,     // ファイル名または番号が不正です。
    kErrFileNotFound = 53,    // ファイルが見つかりません。
    kErrFileExists = 58,      // ファイルは既に存在します。
    kErrDiskFull = 61,        // ディスクの空き容量が不足しています。
    kErrPastEndOfFile = 62,   // ファイルにこれ以上データがありません。
    kErrPathFileAccess = 75,  // パス名が無効です。
    kErrPathNotFound = 76,    // パスが見つかりません。
    kErrEntryNotFound = 453,  // DLL エントリ ポイントが見つかりません。
    kErrGeneric = 51,         // 内部エラーです。
    kErrDeviceIo = 57,        // デバイス I/O エラーです。
};

class Error {
  public:
    Error() = default;
    // A known number gets its standard description; any other text may be given.
    explicit Error(int number);
    Error(int number, std::string description);

    bool ok() const { return m_number == kErrNone; }
    bool failed() const { return m_number != kErrNone; }
    int number() const { return m_number; }
    const std::string& description() const { return m_description; }
    // What the system said ("Permission denied") when the failure came from
    // it, and the file it concerns when that is known; "" otherwise. Shown on
    // a line after the box's own text (Messages::ShowFileFailure).
    const std::string& reason() const { return m_reason; }
    const std::string& path() const { return m_path; }
    Error& WithReason(std::string reason) {
        m_reason = std::move(reason);
        return *this;
    }
    Error& WithPath(std::string path) {
        m_path = std::move(path);
        return *this;
    }

    bool operator==(const Error& other) const { return m_number == other.m_number; }

  private:
    int m_number = kErrNone;
    std::string m_description;
    std::string m_reason;
    std::string m_path;
};

// The standard Japanese description of a run-time error number ("" for 0).
std::string ErrorDescription(int number);

// Maps errno to the run-time error a Windows build would have raised, with
// the system's text for it as the reason.
// `folderOfPathMissing` turns ENOENT into 76 (a folder of the path is missing)
// instead of 53 (the file itself is missing).
Error ErrorFromErrno(int err, bool folderOfPathMissing = false);
// As ErrorFromErrno, for the failure the calling thread's last system call
// left: errno, or on Windows GetLastError().
Error ErrorFromLastError();

}  // namespace harvelin
