#include "extractor.h"
#include "messages.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive_reader.h"
#include "cipher_binding.h"
#include "errors.h"
#include "file_utils.h"
#include "naming_batch.h"
#include "options.h"
#include "platform/platform.h"
#include "progress_steps.h"
#include "stored_name.h"
#include "worker_threads.h"

namespace harvelin {

namespace {

// A block that the archive's length cannot hold.
Error PastEndOfFile() {
    return Error(kErrPastEndOfFile);
}

// A safe stored name may separate its parts with "/" as well as "\"; both
// make a path, so both split it here, and no part is ever handed on with a
// separator inside, which the system would resolve through links.
constexpr const char* kSeparators = "\\/";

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
bool IsSafeStoredName(const EntryView& entry) {
    return IsRestorableName(entry.name, entry.nameValid);
}

// Where two names first differ as they are stored ("/" and "\\" both
// separate, so they read alike), or the shorter one's length. Equal stretches
// are passed by memcmp, since deep names share long prefixes.
size_t MismatchAsStored(std::string_view a, std::string_view b) {
    constexpr size_t kStretch = 32;
    const size_t n = std::min(a.size(), b.size());
    size_t j = 0;
    while (j < n) {
        if (n - j >= kStretch && std::memcmp(a.data() + j, b.data() + j, kStretch) == 0) {
            j += kStretch;
            continue;
        }
        const size_t end = std::min(n, j + kStretch);
        for (; j < end; ++j) {
            if (a[j] != b[j] && !((a[j] == '/' || a[j] == '\\') && (b[j] == '/' || b[j] == '\\')))
                return j;
        }
    }
    return n;
}

// Orders names as they are stored: "/" and "\\" both separate, so they compare alike.
int CompareAsStored(std::string_view a, std::string_view b) {
    const size_t j = MismatchAsStored(a, b);
    if (j < a.size() && j < b.size()) {
        const auto x = static_cast<unsigned char>(a[j] == '/' ? '\\' : a[j]);
        const auto y = static_cast<unsigned char>(b[j] == '/' ? '\\' : b[j]);
        return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The folder levels of a prefix: one per separator, each ending a level.
size_t LevelCount(std::string_view prefix) {
    size_t levels = 0;
    for (char c : prefix)
        levels += c == '\\' || c == '/';
    return levels;
}

// The levels two prefixes share from their start, "/" and "\\" read alike.
size_t SharedLevels(std::string_view a, std::string_view b) {
    return LevelCount(a.substr(0, MismatchAsStored(a, b)));
}

// Where the level `level` (from 0) of a prefix ends: the position of its separator.
size_t LevelEnd(std::string_view prefix, size_t level) {
    for (size_t j = 0; j < prefix.size(); ++j) {
        if ((prefix[j] == '\\' || prefix[j] == '/') && level-- == 0)
            return j;
    }
    return std::string_view::npos;
}

// What making the folders of the prefixes treated so far found, level by
// level, kept as runs of levels alike for each prefix that brought new
// levels, so it costs a few words a prefix however deep its names go. A
// prefix's levels shared with an earlier one are those of the earlier one
// with the most of them in common: the one before or after it in name order.
class FolderLevels {
  public:
    // A level was made by this run, or was there already (75); any other
    // value is a failure, kFailed + its index in m_failures.
    static constexpr uint32_t kMade = 0;
    static constexpr uint32_t kThere = 1;
    static constexpr uint32_t kFailed = 2;

    struct Run {
        uint32_t from;  // the first level of the run
        uint32_t state;
    };
    struct Prefix {
        std::string_view text;
        uint32_t first;  // its runs in m_runs
        uint32_t count;
    };

    // The earlier prefix sharing the most levels with `text`, and how many.
    const Prefix* Nearest(std::string_view text, size_t& shared) const {
        shared = 0;
        const Prefix* nearest = nullptr;
        auto at = m_prefixes.lower_bound(text);
        if (at != m_prefixes.end()) {
            shared = SharedLevels(text, at->text);
            nearest = &*at;
        }
        if (at != m_prefixes.begin()) {
            const Prefix& before = *std::prev(at);
            const size_t levels = SharedLevels(text, before.text);
            if (nearest == nullptr || levels > shared) {
                shared = levels;
                nearest = &before;
            }
        }
        return shared > 0 ? nearest : nullptr;
    }
    uint32_t StateAt(const Prefix& prefix, size_t level) const {
        const Run* first = m_runs.data() + prefix.first;
        const Run* end = first + prefix.count;
        const Run* at = std::upper_bound(first, end, level,
                                         [](size_t l, const Run& run) { return l < run.from; });
        return (at - 1)->state;
    }
    const Error& Failure(uint32_t state) const { return m_failures[state - kFailed]; }

    // A new prefix's runs: those of `from` for its first `levels` levels,
    // then what Add gives, until Keep.
    void Begin(const Prefix* from, size_t levels) {
        m_start = m_runs.size();
        if (from == nullptr)
            return;
        for (uint32_t k = 0; k < from->count; ++k) {
            const Run run = m_runs[from->first + k];
            if (run.from >= levels)
                break;
            m_runs.push_back(run);
        }
    }
    // A failure like the one before it, by number, extends its run: below a
    // level that cannot be reached every level fails alike.
    void Add(size_t level, uint32_t state, const Error* failure = nullptr) {
        if (m_runs.size() > m_start) {
            const uint32_t last = m_runs.back().state;
            if (failure == nullptr ? last == state : last >= kFailed && Failure(last) == *failure)
                return;
        }
        if (failure != nullptr) {
            state = kFailed + static_cast<uint32_t>(m_failures.size());
            m_failures.push_back(*failure);
        }
        m_runs.push_back({static_cast<uint32_t>(level), state});
    }
    void Keep(std::string_view text) {
        m_prefixes.insert(Prefix{text, static_cast<uint32_t>(m_start),
                                 static_cast<uint32_t>(m_runs.size() - m_start)});
    }

  private:
    struct ByName {
        using is_transparent = void;
        static std::string_view Text(const Prefix& p) { return p.text; }
        static std::string_view Text(std::string_view t) { return t; }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            return CompareAsStored(Text(a), Text(b)) < 0;
        }
    };
    std::set<Prefix, ByName> m_prefixes;
    std::vector<Run> m_runs;
    std::vector<Error> m_failures;
    size_t m_start = 0;
};

// Blocks up to this length are read together with the small blocks that
// follow them, up to kBatchLength bytes in one read: a restore of many small
// files then costs about one read per megabyte instead of one per file.
constexpr int32_t kSmallBlock = 64 << 10;
constexpr size_t kBatchLength = size_t{1} << 20;

// Enciphered blocks move in pieces of about this many bytes (see CipherPieceLength).
constexpr size_t kCipherPieceTarget = size_t{1} << 20;

// A worker takes up to this many consecutive small entries of one folder at
// a time, whose blocks it reads together: the workers then mostly make their
// files in different folders, and seldom wait on one folder's lock.
constexpr size_t kRunEntries = 128;
// Entries prepared ahead of the one this thread is at and left unnamed, per
// worker and at most: each holds an open file, so this bounds descriptors.
constexpr size_t kAheadPerWorker = 32;
constexpr size_t kMostAhead = 256;
// Entries a worker may be ahead when it names their files itself, per worker
// and at most; a named file holds nothing open.
constexpr size_t kNamedAheadPerWorker = 512;
constexpr size_t kMostNamedAhead = 4096;
// Workers waiting for the window to move are woken one at a time, once per
// this many entries.
constexpr size_t kWakeEvery = 16;
// A worker gives out what it made this many entries at a time.
constexpr size_t kPublishEvery = 16;
// This thread, waiting for an entry, first watches this many times for the
// workers to give states out, each time for up to this many loads (some
// microseconds), before it sleeps.
constexpr int kWatchRounds = 4;
constexpr int kWatchLoads = 4000;

class Extraction {
  public:
    Extraction(BusyWindow& window, Messages& messages, OverwriteQuestion& question,
               AnswerVariables& answers, const std::string& archivePath, std::string& destination,
               ProgressBar* progress, const RestorePassword& password,
               const std::vector<bool>* only, RestoreReport* report, CancelRequest* cancel,
               Durability durability)
        : m_window(window),
          m_messages(messages),
          m_question(question),
          m_answers(answers),
          m_archivePath(archivePath),
          m_destination(destination),
          m_password(password),
          m_only(only),
          m_report(report),
          m_cancel(cancel),
          m_durable(durability == Durability::On),
          m_steps(progress, window) {}

    int32_t Run();

  private:
    int32_t FormatErrorExit();
    int32_t ReadFailureExit(Error error);
    int32_t WrongPasswordExit();
    int32_t StoppedExit();
    int32_t FailureExit();
    int32_t SuccessExit();

    bool Wanted(size_t i) const {
        return m_only == nullptr || (i < m_only->size() && (*m_only)[i]);
    }

    void Remember(const Error& error) {
        if (error.failed()) {
            m_failure = error;
            m_entryFailure = error;
        }
    }

    void CollectFolders();
    void CreateFolders();
    const platform::Folder* EntryFolder(std::string_view storedName, std::string& leaf,
                                        Error& error);
    bool IsInFolderMadeByThisRun(size_t i) const;
    void MarkEntriesInMadeFolders();
    void ExtractEntry(size_t i);
    void WriteEntry(const EntryView& entry, size_t i, const platform::Folder& folder,
                    const std::string& leaf, int64_t blockStart, bool replacing);
    void WriteInPlace(const EntryView& entry, size_t i, const platform::Folder& folder,
                      const std::string& leaf, int64_t blockStart);
    void ReportEntry(size_t i, const std::string& storedName, const Error& failure, bool written);
    void EntryDone(size_t i, const std::string& storedName, bool report = true);
    bool NameBatch();
    bool NameBatchInEntry();
    Error CopyBlock(platform::File& out, size_t i, int32_t size, int64_t blockStart);
    Error CopySmallBlock(platform::File& out, size_t i, int32_t size, int64_t blockStart);
    Error DecipherBlock(platform::File& out, int32_t size, int64_t blockStart);
    Error FillBatch(size_t i, int64_t blockStart);
    Error MoveTo(int64_t blockStart);
    Error ReserveBuffer(size_t length);
    static void ApplyTimes(const EntryView& entry, platform::File& out);

    // Workers make each small entry's file unnamed in its folder, written,
    // deciphered and stamped; this thread still does everything in entry
    // order that can be seen: the look at the name, the question, the
    // naming, the report and the bar. A file it does not name is dropped and
    // leaves nothing. Once a worker meets a failure, or No to all is chosen,
    // the workers stop and the run goes on entry by entry, as it would have.
    //
    // Naming one file after another here would make this thread the limit,
    // so a worker finishes an entry itself where no entry before it, back to
    // the one this thread is at, could bring a question that waits for the
    // user (m_nameBelow) and its name is stored once: whatever the user
    // answers later changes nothing before that point. In a folder this run
    // made the name can only be new; elsewhere the worker looks at it
    // first, as this thread would, and names the file or, after Yes to all,
    // puts it in place of the old one. For a name that exists otherwise it
    // prepares nothing: it is asked about or kept, and this thread makes it
    // if the answer wants it.
    // A stop keeps every named file: the run goes on to the last of them and
    // stops there (FinishNamedAhead), so what stays is what a sequential run
    // stopped there leaves.
    struct Prepared {
        enum class State : uint8_t { Empty, Pending, Passed, Ready, Failed, Named };
        size_t entry = SIZE_MAX;
        State state = State::Empty;
        std::shared_ptr<const platform::Folder> folder;  // where the file was made
        platform::NewFile file;
        bool exists = false;   // the name, looked at by the worker, was taken
        bool refused = false;  // a read-only file there, found before anything was made
        Error named;           // of the naming or the replacement, once Named
    };
    struct WorkerFolder {
        std::string prefix;
        std::shared_ptr<const platform::Folder> folder;
    };
    struct Span {
        size_t first = 0;
        size_t end = 0;
        int64_t blockStart = 0;
        size_t length = 0;
    };
    void StartWorkers(size_t from, int64_t blockStart);
    void StopWorkers();
    void Work();
    bool TakeSpan(std::unique_lock<std::mutex>& lock, Span& run);
    bool MayTake(size_t j) const;
    bool MayAsk(size_t k) const;
    bool WorkerFinishes(size_t j) const { return j < m_nameBelow.load(std::memory_order_relaxed); }
    // What the workers may go by: a question that answers at once changes
    // no new name after it, and after Yes to all an existing file is
    // replaced without one.
    void KnowAnswers() {
        m_atOnce = m_question.AnswersAtOnce();
        m_replaceAll.store(m_answers.YesToAll, std::memory_order_relaxed);
    }
    void AdvanceNameLimit();
    bool LookAtName(size_t j, WorkerFolder& cache, Prepared& slot);
    Prepared::State PrepareFile(size_t j, uint8_t* data, size_t size, Prepared& slot);
    bool StopAsked() const;
    bool IsPreparedByWorkers(size_t i) const { return !m_workers.empty() && ForWorkers(i); }
    // Workers take the small entries whose names are stored once: whether a
    // name stored twice exists depends on the entries before it, so its look
    // is this thread's alone, as is a large entry.
    bool ForWorkers(size_t i) const {
        return m_entries[i].size <= kSmallBlock && !m_storedTwice[i];
    }
    // Workers are started only for an entry they can take, from i on.
    bool WorkAhead(size_t i) {
        m_workScan = std::max(m_workScan, i);
        while (m_workScan < m_entries.size() && !ForWorkers(m_workScan))
            ++m_workScan;
        return m_workScan < m_entries.size();
    }
    void AwaitPrepared(size_t i);
    void ReleasePrepared(size_t i);
    const platform::Folder* PreparedFolder(size_t i, std::string_view storedName,
                                           std::string& leaf);
    bool TakePrepared(size_t i, const platform::Folder& folder, platform::NewFile& out);
    bool NamedByWorker(size_t i);
    bool SeenByWorker(size_t i) const;
    Error FinishPrepared(const EntryView& entry, Prepared& slot);
    bool FinishNamedAhead(size_t from);

    bool Stopped() const { return m_cancel != nullptr && m_cancel->stopped(); }
    // Inside a block: a stop there discards the file being written, unless
    // workers have named files of later entries already.
    bool StopInsideBlock() {
        if (!m_mayStopInside || m_at < m_finishTo || !StopRequested(m_cancel))
            return false;
        if (FinishNamedAhead(m_at + 1))
            return false;
        m_stoppedInEntry = true;
        return true;
    }

    BusyWindow& m_window;
    Messages& m_messages;
    OverwriteQuestion& m_question;
    AnswerVariables& m_answers;
    const std::string& m_archivePath;
    std::string& m_destination;
    const RestorePassword& m_password;
    const std::vector<bool>* m_only;
    RestoreReport* m_report;
    CancelRequest* m_cancel;
    // Files are named a batch at a time once their data is on the disk; the
    // entry's file waits in m_unnamed until the entry is done.
    bool m_durable;
    NamingBatch m_batch;
    platform::NewFile m_unnamed;
    NamingBatch::Naming m_unnamedAs;
    std::string m_unnamedKey;  // its stored name, when a copy of it may wait

    platform::File m_archive;
    ArchiveDirectory m_directory;
    EntryTable m_entries;
    // Every entry is placed beneath the destination as opened once, never
    // through a link found there.
    platform::Folder m_destFolder;
    Error m_destError;
    // Entries of one folder follow one another, so the folder of the
    // previous entry stays open, known by its stored prefix.
    platform::Folder m_entryFolder;
    std::string m_entryPrefix;
    platform::Folder m_parentFolder;  // the folder above m_entryFolder
    std::string m_parentPrefix;
    // The folders this run made (their stored prefixes): nothing was in them
    // before, so a name there that is stored once needs no look before it is
    // written, until the user types a name of their own.
    std::unordered_set<std::string_view> m_madeFolders;
    std::vector<bool> m_storedTwice;
    std::vector<bool> m_inMadeFolder;  // see MarkEntriesInMadeFolders
    bool m_typedName = false;
    platform::Folder m_typedFolder;  // of a name the user typed
    std::vector<bool> m_safeName;
    std::vector<std::string> m_folders;
    Error m_failure;
    // The entry being restored: its latest failure, and whether it was written.
    Error m_entryFailure;
    bool m_entryWritten = false;

    bool m_decipher = false;
    bool m_restoreTimes = false;
    CipherKey m_key;
    ProgressSteps m_steps;
    bool m_mayStopInside = true;
    size_t m_at = 0;                // the entry being restored
    bool m_stoppedInEntry = false;  // a stop inside its block discarded it
    // After a stop, the entries up to here are restored still: workers named
    // files as far as the one before it.
    size_t m_finishTo = 0;

    int64_t m_nextBlock = 0;  // where the next entry's block begins
    int64_t m_position = -1;  // the archive's read position, -1 when unknown

    // One buffer for the run: the batch of small blocks, or a cipher piece.
    std::unique_ptr<uint8_t[]> m_buffer;
    size_t m_bufferLength = 0;
    int64_t m_batchStart = 0;  // archive offset of m_buffer[0] while a batch is held
    size_t m_batchLength = 0;  // 0 when no batch is held

    std::vector<std::thread> m_workers;
    int m_threads = 1;
    size_t m_workScan = 0;  // see WorkAhead
    // Workers start after an entry this thread wrote: a run that only keeps
    // files, or goes on after a No, does not start them for nothing.
    bool m_writing = false;
    // False once the rest of the run goes entry by entry.
    bool m_workersWanted = false;
    std::mutex m_lock;
    std::condition_variable m_prepared;     // a slot is done
    std::condition_variable m_windowMoved;  // an entry was named or passed
    std::vector<Prepared> m_slots;          // entry i in m_slots[i % size]
    size_t m_openAhead = 0;                 // entries ahead that may wait unnamed
    std::atomic<bool> m_halt{false};
    std::atomic<uint32_t> m_publishes{0};  // how often workers gave states out
    bool m_atOnce = false;                 // see KnowAnswers
    std::atomic<bool> m_replaceAll{false};
    // Guarded by m_lock: the next entry a worker takes, where its block
    // begins, and the entry this thread is at; workers stay below it plus
    // the slots' number, and below it plus m_openAhead unless they name the
    // files themselves.
    size_t m_takeEntry = 0;
    int64_t m_takeBlock = 0;
    size_t m_current = 0;
    // Workers name the files of entries below this; this thread alone
    // moves it, looking at entries from m_current on as far as m_askScan.
    std::atomic<size_t> m_nameBelow{0};
    size_t m_askScan = 0;
    std::shared_ptr<const platform::Folder> m_preparedFolder;  // the entry's, from a worker

  public:
    ~Extraction() { StopWorkers(); }
};

int32_t Extraction::Run() {
    m_window.SetEnabled(false);
    m_window.SetPointer(BusyWindow::Pointer::Hourglass);
    m_window.Repaint();

    if (m_destination.empty() || m_destination.back() != '/')
        m_destination += "/";

    // Header and directory. A file that cannot be opened or read is not of the
    // wrong format: its own failure is shown. The format error is for a file
    // that reads but breaks the header's rules.
    Error readError;
    DirectoryStatus status =
        ReadEntryTable(m_archivePath, m_archive, m_directory, m_entries, readError);
    if ((status == DirectoryStatus::NotArchive && readError.failed()) ||
        (status == DirectoryStatus::IoError && readError.number() != kErrOutOfMemory)) {
        return ReadFailureExit(readError);
    }
    if (status == DirectoryStatus::NotArchive ||
        (status != DirectoryStatus::Ok && !IsValidArchiveHeader(m_directory.header))) {
        return FormatErrorExit();
    }

    m_steps.Start(100.0 / static_cast<double>(m_directory.header.EntryCount));

    // A directory cut short is never restored in part: nothing is made yet.
    if (status == DirectoryStatus::Truncated)
        Remember(PastEndOfFile());
    if (status == DirectoryStatus::IoError) {
        Remember(readError.failed() ? readError : Error(kErrDeviceIo));
    }
    if (m_failure.failed())
        return StoppedExit();

    // Key.
    int32_t flags = m_directory.header.OptionFlags;
    if (ReaderHasCipher(flags)) {
        m_decipher = true;
        bool prepared = true;
        if (m_password.key)
            m_key = *m_password.key;
        else
            prepared = PrepareCipherKey(m_password.text, DefaultKey(), m_key);
        if (!prepared)
            Remember(Error(kErrBadFileName, messages::kPasswordNotAnsi));
        else if (!KeyMatchesArchive(m_directory.header, m_key))
            return WrongPasswordExit();  // before any folder or file is made
    }
    if (ReaderHasTimes(flags))
        m_restoreTimes = true;
    if (m_failure.failed())
        return StoppedExit();

    CollectFolders();
    if (m_failure.failed())
        return StoppedExit();

    // A stop asked for before anything is made makes nothing.
    if (StopRequested(m_cancel))
        return FailureExit();
    CreateFolders();
    if (m_failure.failed() && m_failure.number() != kErrPathFileAccess)
        return StoppedExit();
    m_failure = Error();
    MarkEntriesInMadeFolders();

    m_nextBlock = m_directory.dataOffset;
    m_position = m_directory.dataOffset;  // the directory reader stops at block 0
    // A stop ends the run before the next entry, or inside one (which then
    // discards its file); what was restored before stays.
    m_threads = WorkerThreads();
    m_workersWanted = m_threads > 1 && m_entries.size() > 1;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (i >= m_finishTo && (Stopped() || StopRequested(m_cancel)) && !FinishNamedAhead(i))
            break;
        if (m_workersWanted && m_workers.empty() && m_writing && WorkAhead(i))
            StartWorkers(i, m_nextBlock);
        if (IsPreparedByWorkers(i))
            AwaitPrepared(i);
        m_at = i;
        ExtractEntry(i);
        m_writing = m_entryWritten;
        ReleasePrepared(i);
    }
    StopWorkers();
    if (Stopped()) {
        m_unnamed.Discard();
        m_batch.Discard();
        return FailureExit();
    }
    if (!NameBatch())
        return FailureExit();

    Error closeError = m_archive.Close();
    Remember(closeError);
    if (m_failure.failed())
        return FailureExit();
    return SuccessExit();
}

int32_t Extraction::FormatErrorExit() {
    m_messages.Show(messages::kWrongFormat, kProgramTitle, MsgIcon::Exclamation, MsgButtons::Ok);
    m_archive.Close();
    m_window.SetPointer(BusyWindow::Pointer::Default);
    m_window.SetEnabled(true);
    return 0;
}

int32_t Extraction::ReadFailureExit(Error error) {
    error.WithPath(m_archivePath);
    m_messages.ShowFileFailure(error.description() + "\r\n" + m_archivePath,
                               messages::kErrorNumberTitle + std::to_string(error.number()), error);
    return FailureExit();
}

// A failure before the first entry; the window shows only the result box.
int32_t Extraction::StoppedExit() {
    if (m_report != nullptr)
        m_report->Stopped(m_failure);
    return FailureExit();
}

// A key whose check value is not the archive's would write garbage of the
// right length, so nothing is written at all.
int32_t Extraction::WrongPasswordExit() {
    m_messages.Show(messages::kWrongPassword, kProgramTitle, MsgIcon::Exclamation, MsgButtons::Ok);
    return FailureExit();
}

int32_t Extraction::FailureExit() {
    m_archive.Close();
    m_window.SetPointer(BusyWindow::Pointer::Default);
    m_window.SetEnabled(true);
    return 0;
}

int32_t Extraction::SuccessExit() {
    m_steps.Reset();
    m_window.SetPointer(BusyWindow::Pointer::Default);
    m_window.SetEnabled(true);
    return 1;
}

// Folder prefixes in order of first appearance; a prefix equal to the one
// appended just before is not appended again. Unsafe names contribute none.
void Extraction::CollectFolders() {
    m_safeName.resize(m_entries.size());
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const EntryView entry = m_entries[i];
        m_safeName[i] = IsSafeStoredName(entry);
        if (!m_safeName[i] || !Wanted(i))
            continue;
        size_t slash = entry.name.find_last_of(kSeparators);
        if (slash == std::string::npos)
            continue;
        std::string prefix(entry.name.substr(0, slash + 1));
        if (m_folders.empty() || m_folders.back() != prefix)
            m_folders.push_back(std::move(prefix));
    }
    // A name stored twice meets its own first copy: it is looked at as usual.
    // Found by sorting the indices of the entries by name, "/" read as "\\":
    // 4 bytes an entry, where a table of the names would cost a copy of each.
    m_storedTwice.assign(m_entries.size(), false);
    std::vector<uint32_t> order;
    order.reserve(m_entries.size());
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_safeName[i])
            order.push_back(static_cast<uint32_t>(i));
    }
    auto before = [&](uint32_t a, uint32_t b) {
        return CompareAsStored(m_entries.name(a), m_entries.name(b)) < 0;
    };
    std::sort(order.begin(), order.end(), before);
    for (size_t k = 1; k < order.size(); ++k) {
        if (!before(order[k - 1], order[k]))
            m_storedTwice[order[k - 1]] = m_storedTwice[order[k]] = true;
    }
}

// Each folder the stored names need is made once, relative to the folder
// above it, and never through a link: a level is known by the text of its
// prefix, and a level made or tried before is not made again, so the cost
// grows with the length of the names, not with the square of their depth,
// and what is kept grows with the prefixes, not with their levels. The
// failures are those of making every level of every prefix in turn: a level
// tried before gives again what it gave (75 when it is there, made by this
// run or not), so only the latest failure counts as it would. A level that
// exists already fails with 75, which the caller tolerates when it is the
// latest failure; a file where a folder belongs makes the levels below it
// not found (76), and a link there refuses them (75).
void Extraction::CreateFolders() {
    m_destError = platform::Folder::Open(m_destination, m_destFolder);
    if (m_destError.failed()) {
        m_destError.WithPath(m_destination);
        // A destination that is missing could not be made: say why.
        if (std::string cause = platform::MissingFolderCause(m_destination); !cause.empty())
            m_destError.WithReason(cause);
        Remember(m_destError);
        return;
    }
    FolderLevels levels;
    platform::Folder held;  // the level last made or opened, known by its prefix
    std::string_view heldText;
    size_t heldLevels = 0;
    auto levelPath = [&](std::string_view prefix, size_t end) {
        return m_destination + BackslashesToSlashes(std::string(prefix.substr(0, end + 1)));
    };
    for (const std::string& prefix : m_folders) {
        const size_t count = LevelCount(prefix);
        size_t shared = 0;
        const FolderLevels::Prefix* nearest = levels.Nearest(prefix, shared);
        if (shared > 0) {
            const uint32_t state = levels.StateAt(*nearest, shared - 1);
            // A level that is there fails with 75 again; that failure is
            // never shown, since the phase tolerates it.
            Remember(state >= FolderLevels::kFailed ? levels.Failure(state)
                                                    : Error(kErrPathFileAccess));
            if (shared == count) {
                if (state == FolderLevels::kMade)
                    m_madeFolders.insert(prefix);
                continue;
            }
        }
        levels.Begin(nearest, shared);
        // The folder of the shared levels: held, one step below it, or opened anew.
        const platform::Folder* above = &m_destFolder;
        size_t start = 0;
        bool reached = true;
        if (shared > 0) {
            const size_t end = LevelEnd(prefix, shared - 1);
            const std::string_view text(prefix.data(), end + 1);
            start = end + 1;
            if (!held.isOpen() || heldLevels != shared || CompareAsStored(heldText, text) != 0) {
                const size_t up = shared > 1 ? LevelEnd(prefix, shared - 2) + 1 : 0;
                platform::Folder next;
                Error e;
                if (shared == 1) {
                    e = m_destFolder.OpenBeneath(prefix.substr(0, end), next);
                } else if (held.isOpen() && heldLevels == shared - 1 &&
                           CompareAsStored(heldText, text.substr(0, up)) == 0) {
                    e = held.OpenBeneath(prefix.substr(up, end - up), next);
                } else {
                    e = m_destFolder.OpenBeneath(BackslashesToSlashes(prefix.substr(0, end)), next);
                }
                held = std::move(next);
                heldText = text;
                heldLevels = shared;
                if (e.failed()) {
                    e.WithPath(levelPath(prefix, end));
                    Remember(e);
                    levels.Add(shared, 0, &e);
                    reached = false;
                }
            }
            above = &held;
        }
        for (size_t level = shared; reached && level < count; ++level) {
            const size_t pos = prefix.find_first_of(kSeparators, start);
            const bool last = level + 1 == count;
            const std::string name = prefix.substr(start, pos - start);
            Error made = above->MakeFolder(name);
            if (made.failed())
                made.WithPath(levelPath(prefix, pos));
            Remember(made);
            if (made.ok())
                levels.Add(level, FolderLevels::kMade);
            else if (made.number() == kErrPathFileAccess)
                levels.Add(level, FolderLevels::kThere);
            else
                levels.Add(level, 0, &made);
            if (last) {
                if (made.ok())
                    m_madeFolders.insert(prefix);
                break;
            }
            platform::Folder next;
            Error e = above->OpenBeneath(name, next);
            held = std::move(next);
            heldText = std::string_view(prefix.data(), pos + 1);
            heldLevels = level + 1;
            above = &held;
            if (e.failed()) {
                e.WithPath(levelPath(prefix, pos));
                Remember(e);
                levels.Add(level + 1, 0, &e);
                break;
            }
            start = pos + 1;
        }
        levels.Keep(prefix);
    }
}

// The open folder of a stored name beneath the destination, and its last
// part. The folder above it stays open too, so the folders of one parent,
// however deep, are each one short step from it.
const platform::Folder* Extraction::EntryFolder(std::string_view storedName, std::string& leaf,
                                                Error& error) {
    const size_t slash = storedName.find_last_of(kSeparators);
    leaf = slash == std::string::npos ? storedName : storedName.substr(slash + 1);
    if (!m_destFolder.isOpen()) {
        error = m_destError.failed() ? m_destError : Error(kErrPathNotFound);
        return nullptr;
    }
    if (slash == std::string::npos)
        return &m_destFolder;
    const std::string_view prefix(storedName.data(), slash);
    if (m_entryFolder.isOpen() && m_entryPrefix == prefix)
        return &m_entryFolder;
    if (!m_batch.empty() && m_entryFolder.isOpen())
        m_batch.Keep(std::make_shared<const platform::Folder>(std::move(m_entryFolder)));
    m_entryFolder.Close();
    m_entryPrefix.clear();
    const size_t up = prefix.find_last_of(kSeparators);
    const platform::Folder* parent = &m_destFolder;
    if (up != std::string_view::npos) {
        const std::string_view parentPrefix = prefix.substr(0, up);
        if (!m_parentFolder.isOpen() || m_parentPrefix != parentPrefix) {
            m_parentPrefix.assign(parentPrefix);
            error = m_destFolder.OpenBeneath(BackslashesToSlashes(m_parentPrefix), m_parentFolder);
            if (error.failed()) {
                error.WithPath(m_destination + BackslashesToSlashes(m_parentPrefix) + "/");
                m_parentPrefix.clear();
                return nullptr;
            }
        }
        parent = &m_parentFolder;
    }
    error = parent->OpenBeneath(prefix.substr(up == std::string_view::npos ? 0 : up + 1),
                                m_entryFolder);
    if (error.failed()) {
        error.WithPath(m_destination + BackslashesToSlashes(std::string(prefix)) + "/");
        return nullptr;
    }
    m_entryPrefix.assign(prefix);
    return &m_entryFolder;
}

// True when entry i lies in a folder this run made and its name is stored
// once: no file of that name can be there unless another program made it
// meanwhile, and then naming the new file fails instead of replacing it.
bool Extraction::IsInFolderMadeByThisRun(size_t i) const {
    return !m_typedName && m_inMadeFolder[i];
}

// Once the folders are made: which entries lie in one of them with a name
// stored once. Entries of one folder follow one another, so each folder's
// prefix is looked up about once.
void Extraction::MarkEntriesInMadeFolders() {
    m_inMadeFolder.assign(m_entries.size(), false);
    std::string_view last;
    bool lastMade = false;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (!m_safeName[i] || m_storedTwice[i])
            continue;
        const std::string_view name = m_entries.name(i);
        const size_t slash = name.find_last_of(kSeparators);
        if (slash == std::string::npos)
            continue;
        const std::string_view prefix(name.data(), slash + 1);
        if (prefix != last) {
            last = prefix;
            lastMade = m_madeFolders.count(prefix) != 0;
        }
        m_inMadeFolder[i] = lastMade;
    }
}

// The entry's folder is opened beneath the destination first: an entry whose
// folder cannot be reached there, a link on the way included, is not written.
// Then the design's order: a file there is asked about or replaced; anything
// else is written new. Once No to all has been chosen nothing is written, so
// nothing is looked at either.
void Extraction::ExtractEntry(size_t i) {
    EntryView entry = m_entries[i];
    // A Size below 0 reads nothing and leaves an empty file, as a Size of 0 does.
    const int32_t size = entry.size > 0 ? entry.size : 0;
    const int64_t blockStart = m_nextBlock;
    m_nextBlock += size;
    if (!Wanted(i)) {
        EntryDone(i, std::string(), false);
        return;
    }
    m_answers.AnswerYes = true;
    m_entryFailure = Error();
    m_entryWritten = false;
    m_unnamedKey.clear();
    // A new name chosen in the question replaces entry.name; the report keeps the stored one.
    const std::string storedName = m_report != nullptr ? std::string(entry.name) : std::string();

    if (!m_safeName[i]) {
        // Never asked about and never written: its path would leave the destination.
        Remember(Error(kErrBadFileName));
    } else if (blockStart + size > m_directory.fileSize) {
        // The archive ends inside this block: there is nothing true to write.
        Remember(PastEndOfFile());
    } else if (NamedByWorker(i)) {
        // Looked at and written by its worker, as this thread would have.
    } else if (!m_answers.NoToAll) {
        std::string leaf;
        Error error;
        const platform::Folder* folder = PreparedFolder(i, entry.name, leaf);
        if (folder == nullptr)
            folder = EntryFolder(entry.name, leaf, error);
        // A name stored twice or typed may be one that waits in the batch. A
        // copy stored before this one that waits there is as good as made:
        // this one meets it without the batch being named, and, written,
        // takes its place in the batch. Restored times may have made that
        // copy read-only, which only the named file tells.
        bool waiting = false;
        if (folder != nullptr && m_durable && m_storedTwice[i] && !m_typedName && !m_restoreTimes) {
            m_unnamedKey = BackslashesToSlashes(std::string(entry.name));
            waiting = m_batch.Holds(m_unnamedKey);
        } else if (folder != nullptr && m_durable && (m_storedTwice[i] || m_typedName) &&
                   NameBatchInEntry()) {
            return;
        }
        if (folder == nullptr) {
            Remember(error);
        } else if (IsInFolderMadeByThisRun(i) ||
                   (!waiting && !SeenByWorker(i) && !folder->HasFile(leaf))) {
            // A name that appeared meanwhile is never taken over: naming fails.
            WriteEntry(entry, i, *folder, leaf, blockStart, false);
        } else {
            bool renamed = false;
            if (!m_answers.YesToAll) {
                m_answers.ConflictPath =
                    m_destination + BackslashesToSlashes(std::string(entry.name));
                m_answers.UseNewName = false;
                // While the user reads the question, the archive and the
                // folders may change: what the workers made before is
                // dropped, and made again after the answer. A question that
                // answers at once lets them go on, and shows nothing the
                // batch must be named for. After No to all nothing more is
                // written; a typed name changes the entries.
                if (!m_question.AnswersAtOnce()) {
                    StopWorkers();
                    if (NameBatchInEntry())
                        return;
                }
                m_question.Ask(m_answers);
                if (m_answers.NoToAll || (m_answers.AnswerYes && m_answers.UseNewName))
                    StopWorkers();
                KnowAnswers();
                m_workersWanted = m_workersWanted && !m_answers.NoToAll;
                if (m_answers.AnswerYes && m_answers.UseNewName) {
                    // The user's own choice, taken as typed.
                    m_entries.Rename(i, m_answers.NewFileName);
                    entry = m_entries[i];
                    renamed = true;
                    m_typedName = true;  // it may be anywhere, a made folder too
                }
            }
            if (!m_answers.NoToAll && m_answers.AnswerYes) {
                if (!renamed) {
                    WriteEntry(entry, i, *folder, leaf, blockStart, true);
                } else {
                    // Like the destination, a typed path is the user's: it is
                    // taken as it reads, links and all.
                    const std::string target = m_destination + std::string(entry.name);
                    const size_t slash = target.rfind('/');
                    leaf = target.substr(slash + 1);
                    error = platform::Folder::Open(target.substr(0, slash + 1), m_typedFolder);
                    if (error.failed()) {
                        Remember(error);
                    } else {
                        WriteEntry(entry, i, m_typedFolder, leaf, blockStart,
                                   m_typedFolder.HasFile(leaf));
                    }
                }
            }
        }
    }
    // A block that is not written is simply passed by: the next transfer
    // moves to its own block, so later entries stay aligned. An entry the
    // run stopped in is neither done nor reported.
    if (m_stoppedInEntry)
        return;
    EntryDone(i, storedName);
}

void Extraction::ReportEntry(size_t i, const std::string& storedName, const Error& failure,
                             bool written) {
    if (failure.failed())
        m_report->Failed(i, storedName, failure);
    else if (written)
        m_report->Restored(i, storedName);
    else
        m_report->Skipped(i, storedName);
}

// The entry's report and step of the bar. While files wait in the batch,
// they follow its naming, in entry order, with the naming's outcome.
void Extraction::EntryDone(size_t i, const std::string& storedName, bool report) {
    if (!m_unnamed.file().isOpen() && m_batch.empty()) {
        if (report && m_report != nullptr)
            ReportEntry(i, storedName, m_entryFailure, m_entryWritten);
        m_steps.FileDone();
        return;
    }
    NamingBatch::Done done = [this, i, storedName, report, failure = m_entryFailure,
                              written = m_entryWritten](const Error& named) mutable {
        if (named.failed()) {
            m_failure = named;
            failure = named;
            written = false;
        }
        if (report && m_report != nullptr)
            ReportEntry(i, storedName, failure, written);
        m_steps.FileDone();
    };
    if (m_unnamed.file().isOpen()) {
        m_batch.Keep(m_preparedFolder);  // the folder a worker opened, when it made the file
        m_batch.Add(std::move(m_unnamed), std::max<int64_t>(m_entries[i].size, 0),
                    std::move(m_unnamedAs), std::move(done), std::exchange(m_unnamedKey, {}));
    } else
        m_batch.Add(std::move(done));
    if (m_batch.full())
        NameBatch();
}

// A stop asked for while the names move the bar is met between two entries,
// where a run without batches meets it: the entries after it stay unnamed.
bool Extraction::NameBatch() {
    return m_batch.empty() || m_batch.NameAll([this] { return StopRequested(m_cancel); });
}

// Names the batch before the entry at hand goes on. The names moved the bar,
// and a stop asked for meanwhile is met here as it would have been before the
// entry: true when the run stops so, the entry neither written nor reported.
bool Extraction::NameBatchInEntry() {
    if (m_batch.empty())
        return false;
    if (NameBatch() && !StopRequested(m_cancel))
        return false;
    m_stoppedInEntry = true;
    return true;
}

// Windows refuses to delete a read-only file, and so do we.
Error RefuseReadOnly(const platform::Folder& folder, const std::string& leaf) {
    platform::FileInfo info;
    if (folder.Stat(leaf, info).ok() && (info.attributes & platform::kAttrReadOnly) != 0)
        return Error(kErrPathFileAccess).WithReason("the existing file is read-only");
    return Error();
}

// The file is written unnamed in its folder and named only when complete: a
// new name is never taken over from a file that appeared meanwhile, an
// existing file is replaced in one step, and a failed write or a stopped run
// leaves nothing. Without stored attributes a replacement keeps the old
// file's mode and, where the process may set them, its owner and group.
void Extraction::WriteEntry(const EntryView& entry, size_t i, const platform::Folder& folder,
                            const std::string& leaf, int64_t blockStart, bool replacing) {
    if (replacing) {
        if (Error refused = RefuseReadOnly(folder, leaf); refused.failed()) {
            Remember(refused);
            return;
        }
    }
    platform::NewFile out;
    Error error;
    if (!TakePrepared(i, folder, out)) {
        error = platform::NewFile::Prepare(folder, out);
        if (error.failed()) {
            // A folder that takes no new file may still hold a writable file,
            // which emptying and writing replaces in place.
            if (replacing && error.number() == kErrPathFileAccess) {
                WriteInPlace(entry, i, folder, leaf, blockStart);
            } else {
                Remember(error);
            }
            return;
        }
        const int32_t size = entry.size > 0 ? entry.size : 0;
        // Its bytes move the bar, which must show the entries before it.
        if (size > kProgressPiece && NameBatchInEntry())
            return;  // `out` leaves nothing
        error = CopyBlock(out.file(), i, size, blockStart);
        if (error.ok() && m_restoreTimes)
            ApplyTimes(entry, out.file());
        // A large file's writing starts at once; small ones go with their batch.
        if (error.ok() && m_durable && size > kSmallBlock)
            out.file().StartWriteback();
    }
    if (error.ok() && m_durable) {
        // Named with its batch once the entry is done (EntryDone).
        m_unnamed = std::move(out);
        m_unnamedAs = NamingBatch::Naming{leaf, replacing, !m_restoreTimes};
        m_entryWritten = true;
        return;
    }
    if (error.ok())
        error = replacing ? out.Replace(leaf, !m_restoreTimes) : out.Name(leaf);
    if (error.failed()) {
        out.Discard();
        Remember(error);
        return;
    }
    m_entryWritten = true;
}

void Extraction::WriteInPlace(const EntryView& entry, size_t i, const platform::Folder& folder,
                              const std::string& leaf, int64_t blockStart) {
    platform::File out;
    Error error = folder.OpenToOverwrite(leaf, out);
    // Emptied already, the file could not be put back: a stop waits for its end.
    m_mayStopInside = false;
    if (error.ok())
        error = CopyBlock(out, i, entry.size > 0 ? entry.size : 0, blockStart);
    m_mayStopInside = true;
    if (error.ok() && m_restoreTimes)
        ApplyTimes(entry, out);
    Error closeError = out.Close();
    if (error.ok())
        error = closeError;
    Remember(error);
    m_entryWritten = error.ok();
}

Error Extraction::CopyBlock(platform::File& out, size_t i, int32_t size, int64_t blockStart) {
    if (size == 0)
        return Error();
    if (size <= kSmallBlock)
        return CopySmallBlock(out, i, size, blockStart);
    if (m_decipher)
        return DecipherBlock(out, size, blockStart);

    // A plain block is moved by the kernel without passing through a buffer here.
    Error e = MoveTo(blockStart);
    if (e.failed())
        return e;
    m_position = -1;  // known again only when the whole block has moved
    // Piece by piece, so that a stop is seen and the bar moves within a large file.
    int64_t done = 0;
    while (done < size) {
        if (done > 0) {
            m_steps.Within(done, size);
            if (StopInsideBlock())
                return Error(kErrUserInterrupt);
        }
        const int64_t want = std::min<int64_t>(size - done, kProgressPiece);
        int64_t copied = 0;
        e = out.CopyFrom(m_archive, want, copied);
        if (e.failed())
            return e;
        if (copied != want)
            return PastEndOfFile();
        done += copied;
    }
    m_position = blockStart + size;
    return Error();
}

// A small block comes from the batch in memory, read first when the batch
// does not hold it; deciphered there in one call (each block is used once).
Error Extraction::CopySmallBlock(platform::File& out, size_t i, int32_t size, int64_t blockStart) {
    auto held = [&] {
        return m_batchLength > 0 && blockStart >= m_batchStart &&
               blockStart + size <= m_batchStart + static_cast<int64_t>(m_batchLength);
    };
    if (!held()) {
        Error e = FillBatch(i, blockStart);
        if (e.failed())
            return e;
        if (!held())
            return PastEndOfFile();  // the archive shrank during the run
    }
    uint8_t* data = m_buffer.get() + (blockStart - m_batchStart);
    // Without the cipher library the block is written as read, still
    // enciphered, and the run reports the failure at its end.
    if (m_decipher) {
        Remember(
            CallVorlix(data, static_cast<uint32_t>(size), m_key.bytes.data(), m_key.length(), 1));
    }
    return out.Write(data, static_cast<size_t>(size));
}

// Reads block i and the small blocks that follow it, as far as one batch
// holds; the directory gives their sizes, and blocks lie one after another.
Error Extraction::FillBatch(size_t i, int64_t blockStart) {
    m_batchLength = 0;
    Error e = ReserveBuffer(kBatchLength);
    if (e.failed())
        return e;
    int64_t end = blockStart;
    for (size_t j = i; j < m_entries.size(); ++j) {
        const int64_t size = std::max<int32_t>(m_entries[j].size, 0);
        if (size > kSmallBlock || end - blockStart + size > static_cast<int64_t>(kBatchLength))
            break;
        end += size;
    }
    end = std::min(end, m_directory.fileSize);
    e = MoveTo(blockStart);
    if (e.failed())
        return e;
    size_t got = 0;
    e = m_archive.Read(m_buffer.get(), static_cast<size_t>(end - blockStart), got);
    if (e.failed()) {
        m_position = -1;
        return e;
    }
    m_position = blockStart + static_cast<int64_t>(got);
    m_batchStart = blockStart;
    m_batchLength = got;
    return Error();
}

// A larger enciphered block passes through one piece buffer, piece by piece.
// A cipher call that cannot be made leaves the whole block as read (no later
// piece is tried), which is then written so and remembered.
Error Extraction::DecipherBlock(platform::File& out, int32_t size, int64_t blockStart) {
    const size_t pieceLength = CipherPieceLength(m_key.length(), size, kCipherPieceTarget);
    m_batchLength = 0;  // the piece takes the batch's buffer
    Error e = ReserveBuffer(pieceLength);
    if (e.failed())
        return e;
    e = MoveTo(blockStart);
    if (e.failed())
        return e;
    m_position = -1;  // known again only when the whole block has moved
    bool decipher = true;
    size_t left = static_cast<size_t>(size);
    int64_t nextCheck = kProgressPiece;
    while (left > 0) {
        // Past each whole MiB of the block: the bar by the bytes written, and a check.
        const int64_t done = size - static_cast<int64_t>(left);
        if (done >= nextCheck) {
            nextCheck = (done / kProgressPiece + 1) * kProgressPiece;
            m_steps.Within(done, size);
            if (StopInsideBlock())
                return Error(kErrUserInterrupt);
        }
        const size_t want = std::min(left, pieceLength);
        size_t got = 0;
        e = m_archive.Read(m_buffer.get(), want, got);
        if (e.failed())
            return e;
        if (got != want)
            return PastEndOfFile();
        if (decipher) {
            e = CallVorlix(m_buffer.get(), static_cast<uint32_t>(want), m_key.bytes.data(),
                           m_key.length(), 1);
            if (e.failed()) {
                Remember(e);
                decipher = false;
            }
        }
        e = out.Write(m_buffer.get(), want);
        if (e.failed())
            return e;
        left -= want;
    }
    m_position = blockStart + size;
    return Error();
}

// Seeks only when the archive is not at the block already.
Error Extraction::MoveTo(int64_t blockStart) {
    if (m_position == blockStart)
        return Error();
    Error e = m_archive.Seek(blockStart);
    m_position = e.ok() ? blockStart : -1;
    return e;
}

Error Extraction::ReserveBuffer(size_t length) {
    if (m_bufferLength >= length)
        return Error();
    length = std::max(length, kBatchLength);
    m_buffer.reset();
    m_bufferLength = 0;
    m_buffer.reset(new (std::nothrow) uint8_t[length]);
    if (!m_buffer)
        return Error(kErrOutOfMemory);
    m_bufferLength = length;
    return Error();
}

// On the finished file; like SetFileTime and SetFileAttributesA, the
// results are not examined. Linux keeps no settable birth time.
void Extraction::ApplyTimes(const EntryView& entry, platform::File& out) {
    platform::FileTimes times;
    times.creation = entry.creationTime;
    times.lastAccess = entry.lastAccessTime;
    times.lastWrite = entry.lastWriteTime;
    out.SetTimes(times);
    out.SetAttributes(entry.attributes);
}

// ---- workers ----

// Workers for the entries from `from` on, whose first block begins at `blockStart`.
void Extraction::StartWorkers(size_t from, int64_t blockStart) {
    const size_t threads = static_cast<size_t>(m_threads);
    if (m_slots.empty()) {
        m_slots = std::vector<Prepared>(std::min(kMostNamedAhead, kNamedAheadPerWorker * threads));
        m_openAhead = std::min(kMostAhead, kAheadPerWorker * threads);
    }
    m_takeEntry = from;
    m_takeBlock = blockStart;
    m_current = from;
    // The answers may have changed what can be asked: looked at afresh.
    m_askScan = from;
    KnowAnswers();
    AdvanceNameLimit();
    m_halt = false;
    for (int t = 0; t < m_threads; ++t) {
        try {
            m_workers.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            break;  // fewer workers, or none: the run goes on entry by entry
        }
    }
    if (m_workers.empty())
        m_workersWanted = false;
}

// Joins the workers and drops every file they made that was not named; the
// named ones stay, to be reported in their turn.
void Extraction::StopWorkers() {
    if (m_workers.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_halt = true;
    }
    m_windowMoved.notify_all();
    for (std::thread& worker : m_workers)
        worker.join();
    m_workers.clear();
    for (Prepared& slot : m_slots) {
        if (slot.state == Prepared::State::Named)
            continue;
        slot.file.Discard();
        slot.folder.reset();
        slot.state = Prepared::State::Empty;
    }
}

// Called on a stop before entry `from` or inside the entry before it: the
// files workers named from there on are complete, so rather than leave a
// gap before them, the run restores the entries up to the last of them
// (making the ones between itself, with no look and no question, as none
// can come there) and stops after it. True when there is such a file.
bool Extraction::FinishNamedAhead(size_t from) {
    StopWorkers();
    m_workersWanted = false;
    for (const Prepared& slot : m_slots) {
        if (slot.state == Prepared::State::Named && slot.entry >= from)
            m_finishTo = std::max(m_finishTo, slot.entry + 1);
    }
    return m_finishTo > from;
}

// A question that changes what comes after it can come at entry k only
// when this thread looks at its name and the question waits for the user;
// after No to all nothing is named at all.
bool Extraction::MayAsk(size_t k) const {
    return m_answers.NoToAll || (Wanted(k) && m_safeName[k] && !m_answers.YesToAll && !m_atOnce &&
                                 !IsInFolderMadeByThisRun(k));
}

// Moves m_nameBelow to the first entry from m_current on that may bring a
// question, within the window. Under m_lock, on this thread.
void Extraction::AdvanceNameLimit() {
    m_askScan = std::max(m_askScan, m_current);
    const size_t end = std::min(m_entries.size(), m_current + m_slots.size());
    while (m_askScan < end && !MayAsk(m_askScan))
        ++m_askScan;
    // Named in batches, every file is named here.
    m_nameBelow.store(m_durable ? m_current : m_askScan, std::memory_order_relaxed);
}

// Under m_lock: entry j is within the window, and either near enough to
// wait unnamed or to be named by its worker.
bool Extraction::MayTake(size_t j) const {
    if (j >= m_current + m_slots.size())
        return false;
    return j < m_current + m_openAhead || WorkerFinishes(j);
}

// The folder part of a stored name, "" for none.
std::string_view FolderPart(std::string_view name) {
    const size_t slash = name.find_last_of(kSeparators);
    return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
}

// The next run of consecutive small entries of one folder, at most
// kRunEntries and one batch of bytes, all within the window; the entries not
// for workers are passed over (this thread writes them). False when every entry is
// taken or on a halt.
bool Extraction::TakeSpan(std::unique_lock<std::mutex>& lock, Span& run) {
    const EntryTable& entries = m_entries;
    for (;;) {
        if (m_halt)
            return false;
        while (m_takeEntry < entries.size() && !ForWorkers(m_takeEntry)) {
            m_takeBlock += std::max<int32_t>(entries[m_takeEntry].size, 0);
            ++m_takeEntry;
        }
        if (m_takeEntry >= entries.size())
            return false;
        if (MayTake(m_takeEntry))
            break;
        m_windowMoved.wait(lock);
    }
    run.first = m_takeEntry;
    run.blockStart = m_takeBlock;
    run.length = 0;
    const std::string_view folder = FolderPart(entries.name(run.first));
    // Entries that wait for this thread's look share the narrow window
    // among all workers.
    const size_t most = WorkerFinishes(run.first)
                            ? kRunEntries
                            : std::clamp(m_openAhead / static_cast<size_t>(m_threads),
                                         2 * kPublishEvery, kRunEntries);
    while (m_takeEntry < entries.size() && m_takeEntry - run.first < most && MayTake(m_takeEntry)) {
        const int32_t size = std::max<int32_t>(entries[m_takeEntry].size, 0);
        if (!ForWorkers(m_takeEntry) || run.length + static_cast<size_t>(size) > kBatchLength)
            break;
        if (m_takeEntry > run.first && FolderPart(entries.name(m_takeEntry)) != folder)
            break;
        Prepared& slot = m_slots[m_takeEntry % m_slots.size()];
        slot.entry = m_takeEntry;
        slot.state = Prepared::State::Pending;
        slot.exists = false;
        slot.refused = false;
        slot.named = Error();
        run.length += static_cast<size_t>(size);
        m_takeBlock += size;
        ++m_takeEntry;
    }
    run.end = m_takeEntry;
    return true;
}

// A stop asked for, or being asked about: a worker names nothing then, and
// leaves the entry to this thread. Waits while the user is asked.
bool Extraction::StopAsked() const {
    if (m_cancel == nullptr)
        return false;
    m_cancel->WaitWhileHeld();
    return m_cancel->requested();
}

void Extraction::Work() {
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kBatchLength]);
    WorkerFolder cache;
    Span run;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_lock);
            if (!TakeSpan(lock, run))
                return;
        }
        // The names are looked at first, and only the blocks of the files
        // to be made are read: a span of names that are all kept costs no read.
        Prepared::State states[kRunEntries];
        size_t offset = 0;
        size_t readFrom = run.length;
        size_t readTo = 0;
        for (size_t j = run.first; j < run.end; ++j) {
            const size_t size = static_cast<size_t>(std::max<int32_t>(m_entries[j].size, 0));
            Prepared::State& state = states[j - run.first];
            state = Prepared::State::Passed;
            if (!m_halt.load(std::memory_order_relaxed) && Wanted(j) && m_safeName[j] &&
                run.blockStart + static_cast<int64_t>(offset + size) <= m_directory.fileSize &&
                LookAtName(j, cache, m_slots[j % m_slots.size()])) {
                state = Prepared::State::Pending;
                readFrom = std::min(readFrom, offset);
                readTo = offset + size;
            } else if (m_slots[j % m_slots.size()].refused) {
                state = Prepared::State::Named;  // refused before anything was made
            }
            offset += size;
        }
        // What cannot be read here is left to the ordering thread, which
        // then meets the failure itself, in its place.
        size_t got = 0;
        if (readFrom < readTo &&
            (buffer == nullptr || m_archive
                                      .ReadAt(buffer.get() + readFrom, readTo - readFrom,
                                              run.blockStart + static_cast<int64_t>(readFrom), got)
                                      .failed())) {
            got = 0;
        }
        got += readFrom;
        // The states are given out kPublishEvery entries at a time: one lock
        // and one wake-up for each, and the ordering thread goes on through
        // the span's first entries while its last ones are made.
        offset = 0;
        size_t published = run.first;
        for (size_t j = run.first; j < run.end; ++j) {
            Prepared& slot = m_slots[j % m_slots.size()];
            const EntryView entry = m_entries[j];
            const size_t size = static_cast<size_t>(std::max<int32_t>(entry.size, 0));
            Prepared::State& state = states[j - run.first];
            if (state == Prepared::State::Pending) {
                state = Prepared::State::Passed;
                if (!m_halt.load(std::memory_order_relaxed) && offset + size <= got)
                    state = PrepareFile(j, buffer.get() + offset, size, slot);
                if (state != Prepared::State::Ready)
                    slot.folder.reset();
            }
            if (state == Prepared::State::Ready && WorkerFinishes(j) &&
                !m_halt.load(std::memory_order_relaxed) && !StopAsked()) {
                slot.named = FinishPrepared(entry, slot);
                if (slot.named.failed())
                    slot.file.Discard();
                state = Prepared::State::Named;
            }
            offset += size;
            if (j + 1 - published == kPublishEvery || j + 1 == run.end) {
                {
                    std::lock_guard<std::mutex> lock(m_lock);
                    for (; published <= j; ++published)
                        m_slots[published % m_slots.size()].state = states[published - run.first];
                    m_publishes.fetch_add(1, std::memory_order_relaxed);
                }
                m_prepared.notify_one();
            }
        }
    }
}

// Opens entry j's folder beneath the destination as the ordering thread
// opens it, and outside the folders this run made looks at the name: true
// when a file is to be prepared, and a refusal in slot.named when the name
// is a read-only file to be replaced. A folder it cannot open, and a name
// that exists where a question may still come, are left to that thread.
bool Extraction::LookAtName(size_t j, WorkerFolder& cache, Prepared& slot) {
    const std::string_view name = m_entries.name(j);
    const size_t slash = name.find_last_of(kSeparators);
    std::shared_ptr<const platform::Folder> folder;
    if (slash == std::string::npos) {
        folder = std::shared_ptr<const platform::Folder>(std::shared_ptr<void>(), &m_destFolder);
    } else {
        const std::string_view prefix(name.data(), slash);
        if (cache.folder == nullptr || cache.prefix != prefix) {
            cache.folder.reset();
            cache.prefix.assign(prefix);
            auto opened = std::make_shared<platform::Folder>();
            if (m_destFolder.OpenBeneath(BackslashesToSlashes(cache.prefix), *opened).failed())
                return false;
            cache.folder = std::move(opened);
        }
        folder = cache.folder;
    }
    const std::string leaf(name.substr(slash + 1));
    slot.exists = !IsInFolderMadeByThisRun(j) && folder->HasFile(leaf);
    // After Yes to all a file for an existing name is never thrown away: the
    // worker replaces it, or, where names wait for the disk in batches, this
    // thread's batch does.
    if (slot.exists &&
        !((WorkerFinishes(j) || m_durable) && m_replaceAll.load(std::memory_order_relaxed)))
        return false;
    // A file that is not to be replaced is refused before one is made for it.
    if (slot.exists && (slot.named = RefuseReadOnly(*folder, leaf)).failed()) {
        slot.refused = true;
        return false;
    }
    slot.folder = std::move(folder);
    return true;
}

// Makes entry j's file unnamed in the folder LookAtName opened.
Extraction::Prepared::State Extraction::PrepareFile(size_t j, uint8_t* data, size_t size,
                                                    Prepared& slot) {
    const EntryView entry = m_entries[j];
    platform::NewFile out;
    Error error = platform::NewFile::Prepare(*slot.folder, out);
    // A cipher call that fails here is met again in order, where the
    // library may have come back meanwhile.
    if (error.ok() && size > 0 && m_decipher) {
        error =
            CallVorlix(data, static_cast<uint32_t>(size), m_key.bytes.data(), m_key.length(), 1);
    }
    if (error.ok() && size > 0)
        error = out.file().Write(data, size);
    if (error.ok() && m_restoreTimes)
        ApplyTimes(entry, out.file());
    if (error.failed()) {
        out.Discard();
        return Prepared::State::Failed;
    }
    // Its batch waits for the disk: the writing starts here, beside the others.
    if (m_durable)
        out.file().StartWriteback();
    slot.file = std::move(out);
    return Prepared::State::Ready;
}

// Names the finished file of an entry that no question can come before, as
// the entry step would: new where the worker found no file of its name,
// else in place of the old file (Yes to all), which must not be read-only.
Error Extraction::FinishPrepared(const EntryView& entry, Prepared& slot) {
    const std::string leaf(entry.name.substr(entry.name.find_last_of(kSeparators) + 1));
    if (!slot.exists)
        return slot.file.Name(leaf);
    if (Error refused = RefuseReadOnly(*slot.folder, leaf); refused.failed())
        return refused;
    return slot.file.Replace(leaf, !m_restoreTimes);
}

void Extraction::AwaitPrepared(size_t i) {
    Prepared& slot = m_slots[i % m_slots.size()];
    auto done = [&] { return slot.entry == i && slot.state > Prepared::State::Pending; };
    std::unique_lock<std::mutex> lock(m_lock);
    if (done())
        return;
    // This thread waits: every worker that can take entries goes on.
    if (m_takeEntry < m_entries.size() && MayTake(m_takeEntry))
        m_windowMoved.notify_all();
    // Workers give states out every few microseconds where an entry costs
    // them little more than a look: watching for that spares this thread a
    // sleep and a wake-up each time it catches up with them.
    for (int round = 0; round < kWatchRounds; ++round) {
        const uint32_t seen = m_publishes.load(std::memory_order_relaxed);
        lock.unlock();
        for (int k = 0; k < kWatchLoads && m_publishes.load(std::memory_order_relaxed) == seen;
             ++k) {
        }
        lock.lock();
        if (done())
            return;
    }
    m_prepared.wait(lock, done);
}

// Entry i is done with: its slot is free and the window moves past it.
void Extraction::ReleasePrepared(size_t i) {
    m_preparedFolder.reset();
    if (m_slots.empty())
        return;
    platform::NewFile unnamed;
    std::shared_ptr<const platform::Folder> folder;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Prepared& slot = m_slots[i % m_slots.size()];
        if (slot.entry == i) {
            unnamed = std::move(slot.file);
            folder = std::move(slot.folder);
            slot.state = Prepared::State::Empty;
        }
        if (m_workers.empty())
            return;
        m_current = i + 1;
        AdvanceNameLimit();
    }
    // Room for one more span: one worker is enough to take it. A wider
    // window is woken into less often, each time for a longer span.
    if ((i + 1) % std::max(kWakeEvery, m_openAhead / 4) == 0)
        m_windowMoved.notify_one();
}

// The folder a worker made entry i's file in, which is then the entry's folder.
const platform::Folder* Extraction::PreparedFolder(size_t i, std::string_view storedName,
                                                   std::string& leaf) {
    if (m_slots.empty() || !ForWorkers(i))
        return nullptr;
    const Prepared& slot = m_slots[i % m_slots.size()];
    if (slot.entry != i ||
        (slot.state != Prepared::State::Ready && slot.state != Prepared::State::Named))
        return nullptr;
    const size_t slash = storedName.find_last_of(kSeparators);
    leaf = std::string(slash == std::string_view::npos ? storedName : storedName.substr(slash + 1));
    m_preparedFolder = slot.folder;  // kept while the entry is written, workers or not
    return m_preparedFolder.get();
}

// Entry i's prepared file when a worker made it in `folder`. A failure there
// stops the workers: from this entry on the run goes one entry after
// another, so what a full disk or a refusal leaves is what it always left.
bool Extraction::TakePrepared(size_t i, const platform::Folder& folder, platform::NewFile& out) {
    if (!IsPreparedByWorkers(i))
        return false;
    Prepared& slot = m_slots[i % m_slots.size()];
    if (slot.entry != i)
        return false;
    if (slot.state == Prepared::State::Failed) {
        StopWorkers();
        m_workersWanted = false;
        return false;
    }
    if (slot.state != Prepared::State::Ready || slot.folder.get() != &folder)
        return false;
    out = std::move(slot.file);
    return true;
}

// True when entry i's worker found a file of its name. The run removes no
// file, so it is there still, and this thread need not look again.
bool Extraction::SeenByWorker(size_t i) const {
    if (!IsPreparedByWorkers(i))
        return false;
    const Prepared& slot = m_slots[i % m_slots.size()];
    return slot.entry == i && slot.state == Prepared::State::Passed && slot.exists;
}

// True when a worker finished entry i, whose outcome is then taken as this
// thread's own. A failed naming stops the workers as a failed write does; a
// read-only file refused before anything was made changes nothing else.
bool Extraction::NamedByWorker(size_t i) {
    if (m_slots.empty() || !ForWorkers(i))
        return false;
    Prepared& slot = m_slots[i % m_slots.size()];
    if (slot.entry != i || slot.state != Prepared::State::Named)
        return false;
    Error error = std::move(slot.named);
    slot.named = Error();
    Remember(error);
    m_entryWritten = error.ok();
    if (error.failed() && !slot.refused) {
        StopWorkers();
        m_workersWanted = false;
    }
    return true;
}

}  // namespace

int32_t ExtractArchive(BusyWindow& window, Messages& messages, OverwriteQuestion& question,
                       AnswerVariables& answers, const std::string& archivePath,
                       std::string& destination, ProgressBar* progress,
                       const RestorePassword& password, const std::vector<bool>* only,
                       RestoreReport* report, CancelRequest* cancel, Durability durability) {
    Extraction run(window, messages, question, answers, archivePath, destination, progress,
                   password, only, report, cancel, durability);
    return run.Run();
}

}  // namespace harvelin
