#include "commands.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <optional>

#include "archive_format.h"
#include "archive_reader.h"
#include "codepage.h"
#include "command_checks.h"
#include "extractor.h"
#include "file_utils.h"
#include "folder_scan.h"
#include "messages.h"
#include "options.h"
#include "platform/platform.h"
#include "writer.h"

namespace harvelin::cli {

namespace {

using namespace messages;

constexpr const char* kArchiveCut = "アーカイブが途中で切れています（";
constexpr const char* kBytesMissing = " バイト足りません）";
constexpr const char* kExtraBytesBefore = "アーカイブの後ろに余分なデータが ";
constexpr const char* kExtraBytesAfter = " バイトあります";
constexpr const char* kSharedStoredName = "同じ名前で格納されるファイルが複数あります: ";

// The status of a run stopped by Ctrl+C, as a shell reports a process ended by SIGINT.
constexpr int kInterruptedStatus = 128 + SIGINT;

// Ctrl+C during a run asks it to stop at its next check, as the window's
// Escape does, so the run's own cleanup happens (no temporary archive, no
// half-written file). A second one ends the program at once, after removing
// any named temporary file, as an interrupt outside a run does. No
// SA_RESTART: a question waiting on the terminal is ended by it.
CancelRequest g_cancel;
struct sigaction g_previousInterrupt;

void RequestCancel(int signal) {
    if (!g_cancel.requested()) {
        g_cancel.Request();
        return;
    }
    platform::RemoveTemporaryFiles();
    struct sigaction ending {};
    ending.sa_handler = SIG_DFL;
    sigemptyset(&ending.sa_mask);
    ::sigaction(signal, &ending, nullptr);
    ::raise(signal);
}

class InterruptCancels {
  public:
    InterruptCancels() {
        g_cancel.Reset();
        struct sigaction action {};
        action.sa_handler = RequestCancel;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(SIGINT, &action, &g_previousInterrupt);
    }
    ~InterruptCancels() { ::sigaction(SIGINT, &g_previousInterrupt, nullptr); }
    InterruptCancels(const InterruptCancels&) = delete;
    InterruptCancels& operator=(const InterruptCancels&) = delete;
};

// Told as the other outcomes are, "Harvelin: 処理を中止しました。".
int Stopped() {
    WriteErr(std::string(kProgramTitle) + ": " + kCancelled + "\n");
    return kInterruptedStatus;
}

bool ShowsProgress(bool quiet) {
    return !quiet && ::isatty(STDERR_FILENO);
}

void Warn(Messages& messages, const std::string& text) {
    messages.Show(text, kProgramTitle, MsgIcon::Exclamation, MsgButtons::Ok);
}

// Counts the boxes the folder scan shows, so a folder that could not be read
// in full stops the command instead of packing part of it in silence.
class CountingMessages : public Messages {
  public:
    explicit CountingMessages(Messages& inner) : m_inner(inner) {}
    MsgAnswer Show(const std::string& text, const std::string& title, MsgIcon icon,
                   MsgButtons buttons) override {
        ++count;
        return m_inner.Show(text, title, icon, buttons);
    }
    void Beep() override {
        ++count;
        m_inner.Beep();
    }
    int count = 0;

  private:
    Messages& m_inner;
};

// A name the archive can hold: code page 932 text with no "\" of its own.
bool IsStorableName(const std::string& name) {
    return name.find('\\') == std::string::npos && AnsiLength(name) > 0;
}

// One dropped path, as the pack list's drop handler adds it: a file by its
// file name, a folder by every file beneath it named from the folder's
// parent, the base folder being the path up to its last "/". A path that is
// not a plain file is refused (a pipe would block the writer forever); the
// scan lists plain files only.
bool AddDroppedPath(const std::string& path, BusyWindow& window, Messages& messages,
                    PackList& list) {
    auto refuse = [&](const std::string& which) {
        Warn(messages, std::string(kCannotDrop) + "\r\n" + which);
        return false;
    };
    platform::FileInfo info;
    if (platform::StatPath(path, info).failed())
        return refuse(path);
    size_t k = path.find_last_of('/');
    std::string base = path.substr(0, k + 1);
    if (!info.isDirectory) {
        std::string name = path.substr(k + 1);
        if (!info.isRegular || !IsStorableName(name))
            return refuse(path);
        list.Add(base, name);
        return true;
    }
    CountingMessages scanMessages(messages);
    std::vector<std::string> found;
    ListFolderFiles(window, scanMessages, path, found, ScanMode::Files, false);
    if (scanMessages.count > 0)
        return refuse(path);
    if (found.empty() || found[0].empty())
        return true;
    for (std::string& full : found) {
        const std::string name = full.substr(k + 1);
        if (!IsStorableName(name))
            return refuse(full);
        list.Add(base, name);
        full = std::string();  // the list holds it now
    }
    return true;
}

void AppendHex8(std::string& out, uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08" PRIX32, value);
    out += text;
}

bool WriteOut(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The password after --password: the end of the input before any line is
// a refusal, and an empty line says that the default key is used.
bool ReadGivenPassword(Messages& messages, std::string& password, Error& error) {
    bool entered = false;
    error = ReadPassword(password, entered);
    if (error.failed())
        return false;
    if (!entered) {
        Warn(messages, kNoPasswordEntered);
        return false;
    }
    if (password.empty())
        messages.Show(kDefaultKeyUsed, kProgramTitle, MsgIcon::None, MsgButtons::Ok);
    return true;
}

// Two entries of one stored name restore as one file (the later is asked
// about, or kept out without a terminal), so each such name is said once, when
// the list reaches it the second time. The entries are sorted by name (then by
// place) as indices, so the look costs 8 bytes an entry, not a copy of each name.
void WarnSharedNames(Messages& messages, const PackList& list) {
    std::vector<size_t> order(list.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return list.name(a) < list.name(b); });
    std::vector<size_t> seconds;
    for (size_t k = 1; k < order.size(); ++k) {
        const std::string_view name = list.name(order[k]);
        if (name == list.name(order[k - 1]) && (k < 2 || name != list.name(order[k - 2])))
            seconds.push_back(order[k]);
    }
    order = std::vector<size_t>();
    std::sort(seconds.begin(), seconds.end());
    for (size_t i : seconds) {
        std::string stored(list.name(i));
        std::replace(stored.begin(), stored.end(), '/', '\\');
        messages.Show(kSharedStoredName + stored, kProgramTitle, MsgIcon::Exclamation,
                      MsgButtons::Ok);
    }
}

// Each entry's failure as it happens, and the count line at the end.
class ConsoleReport : public RestoreReport, public RestoreCounts {
  public:
    ConsoleReport(Messages& messages, ConsoleProgress* progress)
        : m_messages(messages), m_progress(progress) {}
    void Restored(size_t, const std::string&) override { ++restored; }
    void Skipped(size_t, const std::string&) override { ++skipped; }
    void Failed(size_t index, const std::string& storedName, const Error& error) override {
        ++failed;
        std::string line = storedName.empty()
                               ? "項目 " + std::to_string(index + 1) + " (名前を表示できません)"
                               : Printable(storedName);
        line += ": " + std::string(kErrorNumberTitle) + std::to_string(error.number()) + ": " +
                error.description();
        // The folder or file it concerns, when that is not the entry itself.
        if (!error.path().empty() && !error.reason().empty())
            line += " (" + Printable(error.path()) + ": " + Printable(error.reason()) + ")";
        else if (!error.reason().empty())
            line += " (" + error.reason() + ")";
        // The line goes above the progress line, which draws itself again.
        if (m_progress != nullptr)
            m_progress->Finish();
        WriteErr(line + "\n");
    }
    void Stopped(const Error& error) override {
        m_messages.ShowFileFailure(error.description(),
                                   kErrorNumberTitle + std::to_string(error.number()), error);
    }

  private:
    Messages& m_messages;
    ConsoleProgress* m_progress;
};

// Each source that changed while it was packed, on a line of its own.
class ConsolePackReport : public PackReport {
  public:
    explicit ConsolePackReport(ConsoleProgress* progress) : m_progress(progress) {}
    void Changed(size_t, const std::string& path) override {
        ++changed;
        if (m_progress != nullptr)
            m_progress->Finish();
        WriteErr(std::string(kProgramTitle) + ": " + kFileChanged + Printable(path) + "\n");
    }
    int64_t changed = 0;

  private:
    ConsoleProgress* m_progress;
};

bool ArchiveIsEnciphered(const std::string& path) {
    platform::File file;
    if (platform::File::OpenRead(path, file).failed())
        return false;
    uint8_t bytes[kArchiveHeaderSize];
    size_t got = 0;
    if (file.Read(bytes, sizeof bytes, got).failed() || got != sizeof bytes)
        return false;
    ArchiveHeader header = DecodeArchiveHeader(bytes);
    return IsValidArchiveHeader(header) && ReaderHasCipher(header.OptionFlags);
}

}  // namespace

Error AbsolutePath(const std::string& path, std::string& absolute) {
    std::string joined = path;
    if (path.empty() || path[0] != '/') {
        std::string cwd(4096, '\0');
        while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
            if (errno != ERANGE)
                return ErrorFromErrno(errno, true);
            cwd.resize(cwd.size() * 2);
        }
        cwd.resize(cwd.find('\0'));
        joined = cwd + "/" + path;
    }
    absolute = std::filesystem::path(joined).lexically_normal().string();
    while (absolute.size() > 1 && absolute.back() == '/')
        absolute.pop_back();
    return Error();
}

std::string FormatFileTime(uint64_t fileTime) {
    uint64_t seconds = fileTime / 10000000;
    uint32_t ticks = static_cast<uint32_t>(fileTime % 10000000);
    uint64_t secondOfDay = seconds % 86400;
    // Days counted from 0000-03-01 instead of 1601-01-01, so leap days end each era.
    int64_t z = static_cast<int64_t>(seconds / 86400) + 584694;
    int64_t era = z / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[64];
    std::snprintf(text, sizeof text,
                  "%04" PRId64 "-%02" PRId64 "-%02" PRId64 "T%02u:%02u:%02u.%07uZ", year, month,
                  day, static_cast<unsigned>(secondOfDay / 3600),
                  static_cast<unsigned>(secondOfDay / 60 % 60),
                  static_cast<unsigned>(secondOfDay % 60), ticks);
    return text;
}

int Pack(const PackRequest& request) {
    ConsoleWindow window;
    ConsoleMessages messages(request.force);
    auto runtimeFailure = [&](const Error& error) {
        messages.Show(error.description(), "[" + std::to_string(error.number()) + "]",
                      MsgIcon::Exclamation, MsgButtons::Ok);
        return 1;
    };

    PackList list;
    for (const std::string& given : request.paths) {
        std::string path;
        if (Error error = AbsolutePath(given, path); error.failed())
            return runtimeFailure(error);
        if (!AddDroppedPath(path, window, messages, list))
            return 1;
    }

    // The target is made absolute like the sources, so a source that is the
    // target itself is known; an empty name stays empty for the check.
    std::string target = request.archive;
    if (!TrimSpaces(target).empty()) {
        if (Error error = AbsolutePath(request.archive, target); error.failed())
            return runtimeFailure(error);
    }
    ExistingTarget existing;
    switch (CheckPackCommand(messages, list, target, existing)) {
        case PackCheck::Proceed:
            break;
        case PackCheck::Declined:
            WriteErr("置き換えるには --force を付けてください。\n");
            return 1;
        case PackCheck::Refused:
            return 1;
    }
    WarnSharedNames(messages, list);

    int32_t optionFlags = 0;
    std::string password;
    if (request.cipher) {
        optionFlags += OptionCipher;
        if (request.readPassword) {
            Error error;
            if (!ReadGivenPassword(messages, password, error))
                return error.failed() ? runtimeFailure(error) : 1;
        }
    }
    if (request.times)
        optionFlags += OptionTimes;

    bool written;
    std::optional<ConsoleProgress> progress;
    if (ShowsProgress(request.quiet))
        progress.emplace("結合");
    ConsoleProgress* bar = progress ? &*progress : nullptr;
    ConsolePackReport report(bar);
    {
        InterruptCancels interrupt;
        written = WriteArchive(window, messages, list, target, existing, optionFlags, bar, password,
                               &g_cancel, &report, request.durability);
    }
    progress.reset();
    if (g_cancel.stopped())
        return Stopped();
    if (!written) {
        Warn(messages, kPackFailed);
        return 1;
    }
    if (!request.quiet) {
        messages.Show(kPackSucceeded, kProgramTitle, MsgIcon::None, MsgButtons::Ok);
    }
    // The archive is whole, but what it holds of a changed file may be torn.
    return report.changed > 0 ? 1 : 0;
}

// The directory is read in large pieces and each entry printed as it is
// decoded, with the reader's rules (the header's four, a count the file's
// length cannot hold, a NameLength below 0, a directory cut short) but
// without a table of entries, so memory stays the same whatever the archive's
// size and listing costs little more than reading the directory. A directory
// that turns out not to be whole is refused after the entries read in full.
int List(const ListRequest& request) {
    ConsoleMessages messages;
    auto failure = [&](const Error& error) {
        messages.ShowFileFailure(error.description(),
                                 kErrorNumberTitle + std::to_string(error.number()), error);
        return 1;
    };
    const Error pastEnd(kErrPastEndOfFile);
    // Output goes out in pieces of about this many bytes.
    constexpr size_t kFlushAt = size_t{64} << 10;

    platform::File file;
    ArchiveDirectory directory;
    Error error;
    std::string out;
    std::string name;
    char number[16];
    bool started = false;
    bool writeFailed = false;
    auto print = [&](const EntryHeader& entry) {
        if (!started) {
            // The header is read by now.
            started = true;
            out.reserve(kFlushAt + (size_t{1} << 10));
            if (request.longFormat)
                out += "OptionFlags\t" + std::to_string(directory.header.OptionFlags) + "\n";
        }
        // A name that is not code page 932 is listed empty, as the reader
        // gives it, and so is a name stored with no bytes.
        if (!FromAnsi(std::string_view(reinterpret_cast<const char*>(entry.Name.data()),
                                       entry.Name.size()),
                      name)) {
            name.clear();
        }
        out.append(number, std::to_chars(number, number + sizeof number, entry.Size).ptr);
        out += '\t';
        if (request.longFormat) {
            out += FormatFileTime(entry.CreationTime);
            out += '\t';
            out += FormatFileTime(entry.LastAccessTime);
            out += '\t';
            out += FormatFileTime(entry.LastWriteTime);
            out += '\t';
            AppendHex8(out, entry.Attributes);
            out += '\t';
        }
        out += Printable(name);
        out += '\n';
        if (out.size() >= kFlushAt) {
            writeFailed = !WriteOut(out);
            out.clear();
        }
        return !writeFailed;
    };
    const DirectoryStatus status =
        WalkArchiveDirectory(request.archive, file, directory, error, print);
    file.Close();
    // The entries read in full are listed whatever comes after them.
    if (writeFailed || !WriteOut(out))
        return 1;
    switch (status) {
        case DirectoryStatus::Ok:
            break;
        // An archive that cannot be opened or read is named, with the system's reason.
        case DirectoryStatus::NotArchive:
            if (error.failed())
                return failure(error.WithPath(request.archive));
            Warn(messages, kWrongFormat);
            return 1;
        case DirectoryStatus::Truncated:
            return failure(pastEnd);
        case DirectoryStatus::IoError:
            return failure(error.WithPath(request.archive));
    }
    // A whole archive is exactly its header, its directory and every block.
    if (directory.blocksEnd > directory.fileSize) {
        messages.Show(
            kArchiveCut + std::to_string(directory.blocksEnd - directory.fileSize) + kBytesMissing,
            kProgramTitle, MsgIcon::Exclamation, MsgButtons::Ok);
        return 1;
    }
    if (directory.blocksEnd < directory.fileSize) {
        messages.Show(kExtraBytesBefore + std::to_string(directory.fileSize - directory.blocksEnd) +
                          kExtraBytesAfter,
                      kProgramTitle, MsgIcon::None, MsgButtons::Ok);
    }
    return 0;
}

int Restore(const RestoreRequest& request) {
    ConsoleWindow window;
    ConsoleMessages messages;
    ConsoleQuestion question(request.overwrite, &g_cancel);
    AnswerVariables answers;
    // What the first question would answer, known before any file is looked
    // at: every replacement can then be made in parallel from the start.
    answers.YesToAll = request.overwrite == OverwriteMode::All;
    auto runtimeFailure = [&](const Error& error) {
        messages.Show(error.description(), "-エラー番号 " + std::to_string(error.number()),
                      MsgIcon::Exclamation, MsgButtons::Ok);
        return 1;
    };

    // Relative paths are taken from the working folder, as a shell user
    // expects; only an empty destination has no drive.
    std::string archive;
    if (!request.archive.empty()) {
        if (Error error = AbsolutePath(request.archive, archive); error.failed())
            return runtimeFailure(error);
    }
    std::string destination;
    if (!request.destination.empty()) {
        if (Error error = AbsolutePath(request.destination, destination); error.failed())
            return runtimeFailure(error);
    }
    if (!CheckUnpackCommand(messages, archive, destination))
        return 1;
    // As in the window, the password only counts for an enciphered archive;
    // nobody is asked for one that would not be used.
    std::string password;
    if (request.readPassword && ArchiveIsEnciphered(archive)) {
        Error error;
        if (!ReadGivenPassword(messages, password, error))
            return error.failed() ? runtimeFailure(error) : 1;
    }
    if (!CheckRestorePassword(messages, archive, password))
        return 1;
    MakeFolderPath(destination);

    std::optional<ConsoleProgress> progress;
    if (ShowsProgress(request.quiet))
        progress.emplace("復元");
    ConsoleProgress* bar = progress ? &*progress : nullptr;
    question.SetProgress(bar);
    ConsoleReport report(messages, bar);
    int32_t result;
    {
        InterruptCancels interrupt;
        result = ExtractArchive(window, messages, question, answers, archive, destination, bar,
                                password, nullptr, &report, &g_cancel, request.run);
    }
    progress.reset();
    if (report.reachedEntries() && (!request.quiet || result == 0))
        WriteErr(report.Line() + "\n");
    if (g_cancel.stopped())
        return Stopped();
    if (result == 0) {
        Warn(messages, kRestoreFailed);
        return 1;
    }
    if (!request.quiet) {
        messages.Show(kRestoreSucceeded, kProgramTitle, MsgIcon::None, MsgButtons::Ok);
    }
    return 0;
}

}  // namespace harvelin::cli
