#include "extractor.h"
#include "messages.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "archive_reader.h"
#include "cipher_binding.h"
#include "errors.h"
#include "file_utils.h"
#include "options.h"
#include "platform/platform.h"

namespace harvelin {

namespace {

// Classic "input past end of file": a block that the archive's length cannot hold.
constexpr int kErrPastEndOfFile = 62;

Error PastEndOfFile() {
    return Error(kErrPastEndOfFile, "ファイルの終わりを越えて読み込もうとしました。");
}

std::string BackslashesToSlashes(std::string text) {
    for (char& c : text) {
        if (c == '\\')
            c = '/';
    }
    return text;
}

// A stored name decides a path, so it must stay below the destination: no
// empty name, no leading separator, no drive ("X:" at the start), no empty,
// "." or ".." part, whichever of "\" and "/" separates the parts, and no NUL,
// which would cut the path short. The name is decoded text, so the second
// byte of a kanji such as 表 (95 5C) is never taken for a separator.
bool IsSafeStoredName(const DirectoryEntry& entry) {
    const std::string& name = entry.name;
    if (!entry.nameValid || name.empty())
        return false;
    if (name.find('\0') != std::string::npos)
        return false;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        return false;
    }
    size_t start = 0;
    while (true) {
        size_t end = name.find_first_of("\\/", start);
        std::string_view part(name.data() + start,
                              (end == std::string::npos ? name.size() : end) - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

class Extraction {
  public:
    Extraction(BusyWindow& window, Messages& messages, OverwriteQuestion& question,
               AnswerVariables& answers, const std::string& archivePath, std::string& destination,
               ProgressBar* progress, const std::string& password)
        : m_window(window),
          m_messages(messages),
          m_question(question),
          m_answers(answers),
          m_archivePath(archivePath),
          m_destination(destination),
          m_progress(progress),
          m_password(password) {}

    int32_t Run();

  private:
    int32_t FormatErrorExit();
    int32_t FailureExit();
    int32_t SuccessExit();

    void Remember(const Error& error) {
        if (error.failed())
            m_failure = error;
    }

    void CollectFolders();
    void CreateFolders();
    void ExtractEntry(size_t i);
    void WriteEntry(const DirectoryEntry& entry, const std::string& target, int32_t size,
                    int64_t blockStart, bool replacing);
    Error CopyBlock(platform::File& out, int32_t size, int64_t blockStart);
    void ApplyTimes(const DirectoryEntry& entry, const std::string& target);
    void SkipBlock(int32_t size, int64_t blockStart);
    void AdvanceProgress();

    BusyWindow& m_window;
    Messages& m_messages;
    OverwriteQuestion& m_question;
    AnswerVariables& m_answers;
    const std::string& m_archivePath;
    std::string& m_destination;
    ProgressBar* m_progress;
    const std::string& m_password;

    platform::File m_archive;
    ArchiveDirectory m_directory;
    std::vector<bool> m_safeName;
    std::vector<std::string> m_folders;
    Error m_failure;

    bool m_decipher = false;
    bool m_restoreTimes = false;
    bool m_progressOn = false;
    CipherKey m_key;

    // 64-bit, so that any entry count the format allows restores.
    int64_t m_done = 0;
    int64_t m_shown = 0;
    double m_step = 0;

    int64_t m_nextBlock = 0;  // where the next entry's block begins
    int64_t m_position = -1;  // the archive's read position, -1 when unknown
};

int32_t Extraction::Run() {
    m_window.SetEnabled(false);
    m_window.SetPointer(BusyWindow::Pointer::Hourglass);
    m_window.Repaint();

    if (m_destination.empty() || m_destination.back() != '/')
        m_destination += "/";

    // Header and directory. A file that cannot be opened has no valid header
    // either, so it takes the format-error exit like any other non-archive.
    Error readError;
    DirectoryStatus status = ReadArchiveDirectory(m_archivePath, m_archive, m_directory, readError);
    if (status == DirectoryStatus::NotArchive ||
        (status != DirectoryStatus::Ok && !IsValidArchiveHeader(m_directory.header))) {
        return FormatErrorExit();
    }

    if (m_progress != nullptr) {
        m_progress->SetValue(0);
        m_progress->SetMax(100);
        m_progress->SetMin(0);
        m_progressOn = true;
        m_step = 100.0 / static_cast<double>(m_directory.header.EntryCount);
    }

    // A directory cut short is never restored in part: nothing is made yet.
    if (status == DirectoryStatus::Truncated)
        Remember(PastEndOfFile());
    if (status == DirectoryStatus::IoError) {
        Remember(readError.failed() ? readError : Error(kErrDeviceIo));
    }
    if (m_failure.failed())
        return FailureExit();

    // Key.
    int32_t flags = m_directory.header.OptionFlags;
    if (ReaderHasCipher(flags)) {
        m_decipher = true;
        if (!PrepareCipherKey(m_password, DefaultKey(), m_key))
            Remember(Error(kErrBadFileName));
    }
    if (ReaderHasTimes(flags))
        m_restoreTimes = true;
    if (m_failure.failed())
        return FailureExit();

    CollectFolders();
    if (m_failure.failed())
        return FailureExit();

    CreateFolders();
    if (m_failure.failed() && m_failure.number() != kErrPathFileAccess)
        return FailureExit();
    m_failure = Error();

    m_nextBlock = m_directory.dataOffset;
    for (size_t i = 0; i < m_directory.entries.size(); ++i)
        ExtractEntry(i);

    Error closeError = m_archive.Close();
    Remember(closeError);
    if (m_failure.failed())
        return FailureExit();
    return SuccessExit();
}

int32_t Extraction::FormatErrorExit() {
    m_messages.Show(messages::kWrongFormat, kProgramTitle, MsgIcon::Exclamation,
                    MsgButtons::Ok);
    m_archive.Close();
    m_window.SetPointer(BusyWindow::Pointer::Default);
    m_window.SetEnabled(true);
    return 0;
}

int32_t Extraction::FailureExit() {
    m_archive.Close();
    m_window.SetPointer(BusyWindow::Pointer::Default);
    m_window.SetEnabled(true);
    return 0;
}

int32_t Extraction::SuccessExit() {
    if (m_progressOn)
        m_progress->SetValue(0);
    m_window.SetPointer(BusyWindow::Pointer::Default);
    m_window.SetEnabled(true);
    return 1;
}

// Folder prefixes in order of first appearance; a prefix equal to the one
// appended just before is not appended again. Unsafe names contribute none.
void Extraction::CollectFolders() {
    const auto& entries = m_directory.entries;
    m_safeName.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        m_safeName[i] = IsSafeStoredName(entries[i]);
        if (!m_safeName[i])
            continue;
        size_t slash = entries[i].name.rfind('\\');
        if (slash == std::string::npos)
            continue;
        std::string prefix = entries[i].name.substr(0, slash + 1);
        if (m_folders.empty() || m_folders.back() != prefix)
            m_folders.push_back(std::move(prefix));
    }
}

// Every level of every prefix, left to right. A level that exists already
// fails with 75, which the caller tolerates when it is the latest failure.
void Extraction::CreateFolders() {
    for (const std::string& prefix : m_folders) {
        for (size_t pos = prefix.find('\\'); pos != std::string::npos;
             pos = prefix.find('\\', pos + 1)) {
            Remember(platform::CreateFolder(m_destination +
                                            BackslashesToSlashes(prefix.substr(0, pos + 1))));
        }
    }
}

void Extraction::ExtractEntry(size_t i) {
    DirectoryEntry& entry = m_directory.entries[i];
    // A Size below 0 reads nothing and leaves an empty file, as a Size of 0 does.
    const int32_t size = entry.size > 0 ? entry.size : 0;
    const int64_t blockStart = m_nextBlock;
    m_nextBlock += size;
    m_answers.AnswerYes = true;

    if (!m_safeName[i]) {
        // Never asked about and never written: its path would leave the destination.
        Remember(Error(kErrBadFileName));
    } else if (blockStart + size > m_directory.fileSize) {
        // The archive ends inside this block: there is nothing true to write.
        Remember(PastEndOfFile());
    } else {
        std::string target = m_destination + BackslashesToSlashes(entry.name);
        bool renamed = false;
        bool exists = FileExists(target);
        if (exists && m_answers.YesToAll) {
            // Replaced below without a question.
        } else if (exists && !m_answers.NoToAll) {
            m_answers.ConflictPath = target;
            m_answers.UseNewName = false;
            m_question.Ask(m_answers);
            if (m_answers.AnswerYes && m_answers.UseNewName) {
                // The user's own choice, taken as typed.
                entry.name = m_answers.NewFileName;
                renamed = true;
            }
        }
        if (!m_answers.NoToAll && m_answers.AnswerYes) {
            if (renamed)
                target = m_destination + entry.name;
            WriteEntry(entry, target, size, blockStart, renamed ? FileExists(target) : exists);
        } else {
            SkipBlock(size, blockStart);
        }
    }
    AdvanceProgress();
}

// An existing file is replaced by a complete new one renamed over it, so a
// failed write keeps the old contents. A new file is written in place and
// removed again when its write fails.
void Extraction::WriteEntry(const DirectoryEntry& entry, const std::string& target, int32_t size,
                            int64_t blockStart, bool replacing) {
    platform::File out;
    std::string written = target;
    Error error;
    if (replacing) {
        platform::FileInfo info;
        if (platform::StatPath(target, info).ok() &&
            (info.attributes & platform::kAttrReadOnly) != 0) {
            // Windows refuses to delete a read-only file, and so do we.
            error = Error(kErrPathFileAccess);
        } else {
            error = platform::CreateTempSibling(target, written, out);
        }
    } else {
        error = platform::File::CreateNew(target, out);
    }
    if (error.failed()) {
        Remember(error);
        SkipBlock(size, blockStart);
        return;
    }

    error = CopyBlock(out, size, blockStart);
    Error closeError = out.Close();
    if (error.ok())
        error = closeError;
    if (error.ok() && replacing)
        error = platform::RenameOver(written, target);
    if (error.failed()) {
        platform::DeleteFile(written);
        Remember(error);
        return;
    }
    if (m_restoreTimes)
        ApplyTimes(entry, target);
}

// The entry's block into `out`. Deciphering takes the whole block in one call,
// since the key stream starts afresh with every call; a plain block is moved
// by the kernel without passing through a buffer here.
Error Extraction::CopyBlock(platform::File& out, int32_t size, int64_t blockStart) {
    if (size == 0)
        return Error();
    if (m_position != blockStart) {
        Error e = m_archive.Seek(blockStart);
        if (e.failed())
            return e;
        m_position = blockStart;
    }
    m_position = -1;  // known again only when the whole block has moved
    if (!m_decipher) {
        int64_t copied = 0;
        Error e = out.CopyFrom(m_archive, size, copied);
        if (e.failed())
            return e;
        if (copied != size)
            return PastEndOfFile();
    } else {
        std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
        if (!buffer)
            return Error(kErrOutOfMemory);
        size_t got = 0;
        Error e = m_archive.Read(buffer.get(), static_cast<size_t>(size), got);
        if (e.failed())
            return e;
        if (got != static_cast<size_t>(size))
            return PastEndOfFile();
        // Without the cipher library the block is written as read, still
        // enciphered, and the run reports the failure at its end.
        Remember(CallVorlix(buffer.get(), static_cast<uint32_t>(size), m_key.bytes.data(),
                            m_key.length(), 1));
        e = out.Write(buffer.get(), static_cast<size_t>(size));
        if (e.failed())
            return e;
    }
    m_position = blockStart + size;
    return Error();
}

// After the file is closed; like SetFileTime and SetFileAttributesA before
// them, the results are not examined. Linux keeps no settable birth time.
void Extraction::ApplyTimes(const DirectoryEntry& entry, const std::string& target) {
    platform::FileTimes times;
    times.creation = entry.creationTime;
    times.lastAccess = entry.lastAccessTime;
    times.lastWrite = entry.lastWriteTime;
    platform::SetFileTimes(target, times);
    platform::SetAttributes(target, entry.attributes);
}

// A skipped entry still moves past its block, so later entries stay aligned.
void Extraction::SkipBlock(int32_t size, int64_t blockStart) {
    if (size == 0)
        return;
    if (m_position == blockStart) {
        Error e = m_archive.Skip(size);
        m_position = e.ok() ? blockStart + size : -1;
    }
    // With the position unknown, the next transfer seeks to its block anyway.
}

void Extraction::AdvanceProgress() {
    if (!m_progressOn)
        return;
    ++m_done;
    double reached = static_cast<double>(m_done) * m_step;
    if (reached > static_cast<double>(m_shown)) {
        ++m_shown;
        m_progress->SetValue(static_cast<float>(RoundHalfEven(reached)));
        m_window.Repaint();
    }
}

}  // namespace

int32_t ExtractArchive(BusyWindow& window, Messages& messages, OverwriteQuestion& question,
                       AnswerVariables& answers, const std::string& archivePath,
                       std::string& destination, ProgressBar* progress,
                       const std::string& password) {
    Extraction run(window, messages, question, answers, archivePath, destination, progress,
                   password);
    return run.Run();
}

}  // namespace harvelin
