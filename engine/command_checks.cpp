/*
 * Checks a pack or restore command before any work starts and tells the user in a message box why
 * it can't go ahead. The pack check runs from cheap tests to costly ones, the list, the target's
 * name, a trial file beside the target and then each source, and stops at the first that fails.
 * The restore side has two separate checks: one for the paths, and one that tries the password
 * against the archive's header alone. They return only a verdict, so a caller has no message left
 * to show for a refusal.
 */
#include "command_checks.h"

#include "archive_format.h"
#include "file_utils.h"
#include "messages.h"
#include "options.h"
#include "platform/platform.h"

namespace harvelin {

namespace {

void Warn(Messages& messages, const std::string& text) {
    messages.Show(text, kProgramTitle, MsgIcon::Exclamation, MsgButtons::Ok);
}

// A file of our own in the target's folder tells whether the archive can be
// created there, without touching what the target holds now.
Error ProbeTargetFolder(const std::string& target) {
    if (platform::IsExistingFolder(target))
        return Error(kErrPathFileAccess);
    std::string probePath;
    platform::File probe;
    Error error = platform::CreateTempSibling(target, probePath, probe);
    if (error.failed())
        return error;
    // The probe is closed before it is deleted, and the delete is tried even when the close
    // failed, so that no stray file stays behind. If both fail, the close error is the one
    // reported.
    error = probe.Close();
    Error removed = platform::DeleteFile(probePath);
    return error.failed() ? error : removed;
}

}  // namespace

// Only the space character is trimmed; tabs stay. For " a b " first is 1 and last is 3, so 3
// characters from index 1 give "a b".
std::string TrimSpaces(const std::string& text) {
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return "";
    size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

PackCheck CheckPackCommand(Messages& messages, const std::vector<std::string>& folders,
                           const std::vector<std::string>& names, const std::string& target) {
    if (names.empty()) {
        Warn(messages, messages::kNothingRegistered);
        return PackCheck::Refused;
    }
    // The question is asked only when the target exists, and any answer but Yes counts as
    // declining.
    if (FileExists(target) &&
        messages.Show(target + messages::kAlreadyExists, kProgramTitle, MsgIcon::Question,
                      MsgButtons::YesNo) != MsgAnswer::Yes) {
        return PackCheck::Declined;
    }
    // Trimming serves this test only; the target is used elsewhere with its spaces.
    if (TrimSpaces(target).empty()) {
        Warn(messages, messages::kNoTargetName);
        return PackCheck::Refused;
    }
    if (Error error = ProbeTargetFolder(target); error.failed()) {
        messages.Show(error.description(), "[" + std::to_string(error.number()) + "]",
                      MsgIcon::Exclamation, MsgButtons::Ok);
        return PackCheck::Refused;
    }
    // One look at each source; the target is known by its device and inode.
    platform::FileInfo targetInfo;
    const bool targetExists = platform::StatPath(target, targetInfo).ok();
    platform::FolderCache cache;  // the sources of one folder come one after another
    for (size_t i = 0; i < names.size(); ++i) {
        // The two lists run in parallel, and each folder must already end in its separator because
        // the parts are simply joined.
        const std::string source = folders[i] + names[i];
        platform::FileInfo info;
        const bool present = cache.Stat(source, info).ok() && !info.isDirectory;
        // Comparing device and inode finds the target under a different spelling of its path, and
        // also through another hard link to it.
        const bool isTarget = targetExists && present && info.device == targetInfo.device &&
                              info.inode == targetInfo.inode;
        if (!present || isTarget) {
            Warn(messages, messages::kMissingSource + source);
            return PackCheck::Refused;
        }
    }
    return PackCheck::Proceed;
}

bool CheckUnpackCommand(Messages& messages, const std::string& archivePath,
                        const std::string& destination) {
    if (archivePath.empty()) {
        Warn(messages, messages::kNoPackFile);
        return false;
    }
    if (!FileExists(archivePath)) {
        Warn(messages, messages::kPackFileMissing);
        return false;
    }
    // Only a destination that starts with "/" passes: "/home/a" gives "/", while "out" gives "o"
    // and is refused, as is an empty one.
    std::string drive = destination.substr(0, destination.empty() ? 0 : 1);
    if (drive != "/" || !IsValidDrive(drive)) {
        Warn(messages, messages::kNoValidDrive);
        return false;
    }
    return true;
}

bool CheckRestorePassword(Messages& messages, const std::string& archivePath,
                          const std::string& password) {
    platform::File file;
    uint8_t bytes[kArchiveHeaderSize];
    size_t got = 0;
    // True here means only that there is no objection to the password: an archive that can't be
    // opened, or is shorter than a header, passes without a message.
    if (platform::File::OpenRead(archivePath, file).failed() ||
        file.Read(bytes, sizeof bytes, got).failed() || got != sizeof bytes) {
        return true;
    }
    const ArchiveHeader header = DecodeArchiveHeader(bytes);
    if (!IsValidArchiveHeader(header) || !ReaderHasCipher(header.OptionFlags))
        return true;
    CipherKey key;
    if (!PrepareCipherKey(password, DefaultKey(), key)) {
        // The box that packing shows for the same password.
        messages.Show(messages::kPasswordNotAnsi,
                      messages::kErrorNumberTitle + std::to_string(kErrBadFileName),
                      MsgIcon::Exclamation, MsgButtons::Ok);
        return false;
    }
    if (!KeyMatchesArchive(header, key)) {
        Warn(messages, messages::kWrongPassword);
        return false;
    }
    return true;
}

}  // namespace harvelin
