#include "command_checks.h"

#include <cerrno>

#include "file_looks.h"
#include "file_utils.h"
#include "messages.h"
#include "platform/platform.h"

namespace harvelin {

namespace {

void Warn(Messages& messages, const std::string& text) {
    messages.Show(text, kProgramTitle, MsgIcon::Exclamation, MsgButtons::Ok);
}

std::string FolderPartOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// An unnamed file of our own in the target's folder tells whether the archive
// can be made there, without touching what the target holds now and without
// leaving anything behind, whenever the run stops; a look at the target's
// name tells whether the archive could take it. Each failure names the folder
// or the target it concerns.
Error ProbeTargetFolder(const std::string& target, ExistingTarget existing) {
    if (platform::IsExistingFolder(target))
        return ErrorFromErrno(EISDIR).WithPath(target);
    const std::string folderPath = FolderPartOf(target);
    platform::Folder folder;
    Error error = platform::Folder::Open(folderPath, folder);
    platform::NewFile probe;
    if (error.ok())
        error = platform::NewFile::Prepare(folder, probe);
    probe.Discard();
    if (error.failed())
        return error.WithPath(folderPath);
    const size_t slash = target.find_last_of('/');
    error = platform::CheckNewName(folder,
                                   slash == std::string::npos ? target : target.substr(slash + 1),
                                   existing == ExistingTarget::Replace);
    return error.failed() ? error.WithPath(target) : error;
}

// The target is a source only when it is the same folder entry: the same
// folder (known by device and inode, whatever path leads there) and the same
// name. A link to a source, or another name of its data, is a different entry,
// and replacing it never touches the source.
class TargetEntry {
  public:
    explicit TargetEntry(const std::string& target) {
        const size_t slash = target.find_last_of('/');
        m_name = slash == std::string::npos ? target : target.substr(slash + 1);
        m_known = platform::StatPath(FolderPartOf(target), m_folder).ok();
    }
    bool Is(const std::string& source) const {
        const size_t slash = source.find_last_of('/');
        if (!m_known || source.compare(slash == std::string::npos ? 0 : slash + 1,
                                       std::string::npos, m_name) != 0)
            return false;
        platform::FileInfo folder;
        return platform::StatPath(FolderPartOf(source), folder).ok() &&
               folder.device == m_folder.device && folder.inode == m_folder.inode;
    }

  private:
    std::string m_name;
    platform::FileInfo m_folder;
    bool m_known = false;
};

// Every source present and none the target itself, looked at by several
// workers; the first that is not is the one named.
class SourceLooker : public FileLooker {
  public:
    SourceLooker(const PackList& list, const TargetEntry& target)
        : m_list(list), m_target(target) {}
    Error PathOf(size_t, size_t i, std::string& path) override {
        m_list.PathOf(i, path);
        return Error();
    }
    Error Take(size_t, size_t, const std::string& path, const Error& looked,
               const platform::FileInfo& info) override {
        if (looked.failed() || info.isDirectory || m_target.Is(path))
            return Error(kErrFileNotFound);
        return Error();
    }

  private:
    const PackList& m_list;
    const TargetEntry& m_target;
};

}  // namespace

std::string TrimSpaces(const std::string& text) {
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return "";
    size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

PackCheck CheckPackCommand(Messages& messages, const PackList& list, const std::string& target,
                           ExistingTarget& existing, const RunOptions& run) {
    existing = ExistingTarget::Keep;
    if (list.empty()) {
        Warn(messages, messages::kNothingRegistered);
        return PackCheck::Refused;
    }
    if (FileExists(target)) {
        if (messages.Show(target + messages::kAlreadyExists, kProgramTitle, MsgIcon::Question,
                          MsgButtons::YesNo) != MsgAnswer::Yes) {
            return PackCheck::Declined;
        }
        existing = ExistingTarget::Replace;
    }
    if (TrimSpaces(target).empty()) {
        Warn(messages, messages::kNoTargetName);
        return PackCheck::Refused;
    }
    if (Error error = ProbeTargetFolder(target, existing); error.failed()) {
        messages.ShowFileFailure(error.description(), "[" + std::to_string(error.number()) + "]",
                                 error);
        return PackCheck::Refused;
    }
    // One look at each source, and at its folder only when it has the target's name.
    const TargetEntry targetEntry(target);
    SourceLooker looker(list, targetEntry);
    const LookEnd end = LookAtFiles(list.size(), looker, LookWorkers(list.size(), run.threads));
    if (end.error.failed()) {
        std::string source;
        list.PathOf(end.index, source);
        Warn(messages, messages::kMissingSource + source);
        return PackCheck::Refused;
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
    std::string drive = platform::DrivePartOf(destination);
    if (drive.empty() || !IsValidDrive(drive)) {
        Warn(messages, messages::kNoValidDrive);
        return false;
    }
    return true;
}

}  // namespace harvelin
