/*
 * Turns run-time error numbers into their Japanese texts and system errno values into those
 * numbers. A system failure passes through MapErrno, which picks the number; the Error constructor
 * then looks up the description, and ErrorFromErrno adds the system's own text as the reason.
 * Nothing is kept between calls.
 */
#include "errors.h"

#include <cerrno>
#include <system_error>

namespace harvelin {

std::string ErrorDescription(int number) {
    switch (number) {
        case kErrNone:
            return "";
        case 5:
            return "プロシージャの呼び出し、または引数が不正です。";
        case kErrOverflow:
            return "オーバーフローしました。";
        case kErrOutOfMemory:
            return "メモリが不足しています。";
        case kErrSubscript:
            return "インデックスが有効範囲にありません。";
        case kErrUserInterrupt:
            return "ユーザーによって割り込まれました。";
        case kErrGeneric:
            return "内部エラーです。";
        case kErrDeviceIo:
            return "デバイス I/O エラーです。";
        case kErrBadFileName:
            return "ファイル名または番号が不正です。";
        case kErrFileNotFound:
            return "ファイルが見つかりません。";
        case kErrFileExists:
            return "ファイルは既に存在します。";
        case kErrDiskFull:
            return "ディスクの空き容量が不足しています。";
        case kErrPastEndOfFile:
            return "ファイルにこれ以上データがありません。";
        case kErrPathFileAccess:
            return "パス名が無効です。";
        case kErrPathNotFound:
            return "パスが見つかりません。";
        case kErrEntryNotFound:
            return "DLL エントリ ポイントが見つかりません。";
        // A number without a case still gets a text, so only 0 yields an empty description.
        default:
            return "アプリケーション定義またはオブジェクト定義のエラーです。";
    }
}

Error::Error(int number) : m_number(number), m_description(ErrorDescription(number)) {}

// The number alone decides ok(): with 0 the object counts as success whatever text is given.
Error::Error(int number, std::string description)
    : m_number(number), m_description(std::move(description)) {}

namespace {

Error MapErrno(int err, bool folderOfPathMissing) {
    switch (err) {
        case 0:
            return Error();
        case ENOENT:
            return Error(folderOfPathMissing ? kErrPathNotFound : kErrFileNotFound);
        // A level of the path is a file: Windows says the path is not found.
        case ENOTDIR:
            return Error(kErrPathNotFound);
        case EACCES:
        case EPERM:
        // A taken name gives 75 here, not 58: CreateTempSibling retries on that 75, while
        // NewFile's naming steps test EEXIST themselves to return 58.
        case EEXIST:
        case EISDIR:
        case ELOOP:
        case EROFS:
        case ENOTEMPTY:
        case EBUSY:
        case ETXTBSY:
            return Error(kErrPathFileAccess);
        case ENOSPC:
#ifdef EDQUOT  // no quotas in MinGW's C library
        case EDQUOT:
#endif
        case EFBIG:
            return Error(kErrDiskFull);
        case ENOMEM:
            return Error(kErrOutOfMemory);
        case ENAMETOOLONG:
        case EILSEQ:
            return Error(kErrBadFileName);
        case EOVERFLOW:
            return Error(kErrOverflow);
        case EIO:
            return Error(kErrDeviceIo);
        default:
            return Error(kErrGeneric);
    }
}

}  // namespace

Error ErrorFromErrno(int err, bool folderOfPathMissing) {
    Error error = MapErrno(err, folderOfPathMissing);
    // Several errno values share one number, so the reason is made from err itself: EACCES and
    // EROFS both become 75 but keep different texts. Success gets no reason, since the system has
    // a text for 0 too.
    if (error.failed())
        error.WithReason(std::generic_category().message(err));
    return error;
}

// Windows keeps its own last error (win32/names_win32.cpp).
#ifndef _WIN32
Error ErrorFromLastError() {
    // errno must still be that of the failed call, so call this before anything else that may set
    // it.
    return ErrorFromErrno(errno);
}
#endif

}  // namespace harvelin
