// The ordering loop of a restore: the entries one after another, in the
// order the user sees them, over the parts that do the work.
#include "extractor.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "archive_reader.h"
#include "block_copy.h"
#include "destination.h"
#include "entry_naming.h"
#include "errors.h"
#include "messages.h"
#include "naming_batch.h"
#include "options.h"
#include "overwrite_policy.h"
#include "platform/platform.h"
#include "prepared_ahead.h"
#include "progress_steps.h"
#include "restore_facts.h"
#include "stored_names.h"

namespace harvelin {

namespace {

class RestoreRun {
  public:
    RestoreRun(BusyWindow& window, Messages& messages, OverwriteQuestion& question,
               AnswerVariables& answers, const std::string& archivePath, std::string& destination,
               ProgressBar* progress, const RestorePassword& password,
               const std::vector<bool>* only, RestoreReport* report, CancelRequest* cancel,
               const RunOptions& run)
        : m_window(window),
          m_messages(messages),
          m_question(question),
          m_answers(answers),
          m_archivePath(archivePath),
          m_path(destination),
          m_password(password),
          m_only(only),
          m_report(report),
          m_cancel(cancel),
          m_run(run),
          m_durable(run.durability == Durability::On),
          m_destination(destination),
          m_steps(progress, window),
          m_naming(m_durable, report, m_steps, cancel, m_failure) {}

    int32_t Run();

  private:
    int32_t FormatErrorExit();
    int32_t ReadFailureExit(Error error);
    int32_t WrongPasswordExit();
    int32_t StoppedExit();
    int32_t FailureExit();
    int32_t SuccessExit();

    bool PrepareKey();
    void PrepareParts();
    void Remember(const Error& error) {
        if (error.failed()) {
            m_failure = error;
            m_entryFailure = error;
        }
    }
    bool FinishNamedAhead(size_t from);
    bool Stopped() const { return m_cancel != nullptr && m_cancel->stopped(); }
    bool StopInsideBlock();

    void ExtractEntry(size_t i);
    void RestoreEntry(size_t i, EntryView entry, int64_t blockStart);
    bool AskAbout(size_t i, EntryView& entry, bool& renamed);
    void WriteEntry(const EntryView& entry, size_t i, const platform::Folder& folder,
                    const std::string& leaf, int64_t blockStart, bool replacing);
    void WriteInPlace(const EntryView& entry, size_t i, const platform::Folder& folder,
                      const std::string& leaf, int64_t blockStart);
    Error CopyBlock(platform::File& out, size_t i, int32_t size, int64_t blockStart);
    void EntryDone(size_t i, const std::string& storedName, bool report = true);
    bool NameBatchInEntry();

    BusyWindow& m_window;
    Messages& m_messages;
    OverwriteQuestion& m_question;
    AnswerVariables& m_answers;
    const std::string& m_archivePath;
    std::string& m_path;
    const RestorePassword& m_password;
    const std::vector<bool>* m_only;
    RestoreReport* m_report;
    CancelRequest* m_cancel;
    const RunOptions m_run;

    bool m_durable;

    platform::File m_archive;
    ArchiveDirectory m_directory;
    EntryTable m_entries;
    StoredNames m_names;
    bool m_decipher = false;
    bool m_restoreTimes = false;
    CipherKey m_key;
    Destination m_destination;
    // Made once the folders are: what the entries are restored with.
    std::optional<OverwritePolicy> m_policy;
    std::optional<RestoreFacts> m_facts;
    std::optional<BlockCopier> m_copier;
    std::optional<PreparedAhead> m_ahead;

    Error m_failure;
    // The entry being restored: its latest failure, and whether it was written.
    Error m_entryFailure;
    bool m_entryWritten = false;
    ProgressSteps m_steps;
    EntryNaming m_naming;
    bool m_mayStopInside = true;
    size_t m_at = 0;                // the entry being restored
    bool m_stoppedInEntry = false;  // a stop inside its block discarded it
    // After a stop, the entries up to here are restored still: workers named
    // files as far as the one before it.
    size_t m_finishTo = 0;
    int64_t m_nextBlock = 0;  // where the next entry's block begins
    // Workers start after an entry the ordering thread wrote.
    bool m_writing = false;
};

int32_t RestoreRun::Run() {
    m_window.SetEnabled(false);
    m_window.SetPointer(BusyWindow::Pointer::Hourglass);
    m_window.Repaint();

    if (m_path.empty() || m_path.back() != '/')
        m_path += "/";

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
    if (status == DirectoryStatus::IoError)
        Remember(readError.failed() ? readError : Error(kErrDeviceIo));
    if (m_failure.failed())
        return StoppedExit();

    const int32_t flags = m_directory.header.OptionFlags;
    if (ReaderHasCipher(flags)) {
        m_decipher = true;
        if (!PrepareKey())
            return WrongPasswordExit();  // before any folder or file is made
    }
    if (ReaderHasTimes(flags))
        m_restoreTimes = true;
    if (m_failure.failed())
        return StoppedExit();

    m_names.Read(m_entries, m_only);
    // A stop asked for before anything is made makes nothing.
    if (StopRequested(m_cancel))
        return FailureExit();
    const Error folders = m_destination.MakeFolders(m_names);
    // A level that is there already is no failure.
    if (folders.failed() && folders.number() != kErrPathFileAccess) {
        Remember(folders);
        return StoppedExit();
    }
    PrepareParts();

    // A stop ends the run before the next entry, or inside one (which then
    // discards its file); what was restored before stays.
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (i >= m_finishTo && (Stopped() || StopRequested(m_cancel)) && !FinishNamedAhead(i))
            break;
        m_ahead->BeforeEntry(i, m_writing, m_nextBlock);
        m_at = i;
        ExtractEntry(i);
        m_writing = m_entryWritten;
        m_ahead->AfterEntry(i);
    }
    m_ahead->Stop();
    if (Stopped()) {
        m_naming.Discard();
        return FailureExit();
    }
    if (!m_naming.NameAll())
        return FailureExit();

    Remember(m_archive.Close());
    if (m_failure.failed())
        return FailureExit();
    return SuccessExit();
}

// The key of an enciphered archive, prepared from the password once (or by
// the restore command already): false when its check value is not the
// archive's. A password that makes no key is the run's failure.
bool RestoreRun::PrepareKey() {
    if (m_password.key) {
        m_key = *m_password.key;
    } else if (!PrepareCipherKey(m_password.text, DefaultKey(), m_key)) {
        Remember(Error(kErrBadFileName, messages::kPasswordNotAnsi));
        return true;
    }
    return KeyMatchesArchive(m_directory.header, m_key);
}

// The parts the entries are restored with, once the folders are made.
void RestoreRun::PrepareParts() {
    m_policy.emplace(m_answers, m_question, m_destination.EntriesInMadeFolders(m_entries, m_names));
    const CipherKey* key = m_decipher ? &m_key : nullptr;
    m_facts.emplace(RestoreFacts{m_archive, m_entries, m_names, m_only, m_directory.fileSize, key,
                                 m_restoreTimes, m_durable, m_cancel});
    m_nextBlock = m_directory.dataOffset;
    // The directory reader stops at block 0.
    m_copier.emplace(m_archive, m_entries, m_directory.fileSize, key, m_directory.dataOffset);
    const int threads = platform::FileMakingThreads(m_destination.folder(), m_run.threads);
    m_ahead.emplace(*m_facts, m_destination.folder(), *m_policy, WorkersBeside(threads));
    // As many release the files replaced as prepare the new ones.
    m_naming.oldFiles().SetWorkers(m_ahead->workers());
}

int32_t RestoreRun::FormatErrorExit() {
    m_messages.Show(messages::kWrongFormat, kProgramTitle, MsgIcon::Exclamation, MsgButtons::Ok);
    m_archive.Close();
    m_window.SetPointer(BusyWindow::Pointer::Default);
    m_window.SetEnabled(true);
    return 0;
}

int32_t RestoreRun::ReadFailureExit(Error error) {
    error.WithPath(m_archivePath);
    m_messages.ShowFileFailure(error.description() + "\r\n" + m_archivePath,
                               messages::kErrorNumberTitle + std::to_string(error.number()), error);
    return FailureExit();
}

// A failure before the first entry; the window shows only the result box.
int32_t RestoreRun::StoppedExit() {
    if (m_report != nullptr)
        m_report->Stopped(m_failure);
    return FailureExit();
}

// A key whose check value is not the archive's would write garbage of the
// right length, so nothing is written at all.
int32_t RestoreRun::WrongPasswordExit() {
    m_messages.Show(messages::kWrongPassword, kProgramTitle, MsgIcon::Exclamation, MsgButtons::Ok);
    return FailureExit();
}

int32_t RestoreRun::FailureExit() {
    m_naming.oldFiles().ReleaseAll();
    m_archive.Close();
    m_window.SetPointer(BusyWindow::Pointer::Default);
    m_window.SetEnabled(true);
    return 0;
}

int32_t RestoreRun::SuccessExit() {
    m_naming.oldFiles().ReleaseAll();
    m_steps.Reset();
    m_window.SetPointer(BusyWindow::Pointer::Default);
    m_window.SetEnabled(true);
    return 1;
}

// On a stop before entry `from` or inside the entry before it: true when
// workers named files from there on, which the run then restores up to.
bool RestoreRun::FinishNamedAhead(size_t from) {
    m_finishTo = std::max(m_finishTo, m_ahead->StopKeepingNamed(from));
    return m_finishTo > from;
}

// Inside a block: a stop there discards the file being written, unless
// workers have named files of later entries already.
bool RestoreRun::StopInsideBlock() {
    if (!m_mayStopInside || m_at < m_finishTo || !StopRequested(m_cancel))
        return false;
    if (FinishNamedAhead(m_at + 1))
        return false;
    m_stoppedInEntry = true;
    return true;
}

void RestoreRun::ExtractEntry(size_t i) {
    const EntryView entry = m_entries[i];
    // A Size below 0 reads nothing and leaves an empty file, as a Size of 0 does.
    const int32_t size = entry.size > 0 ? entry.size : 0;
    const int64_t blockStart = m_nextBlock;
    m_nextBlock += size;
    if (!m_facts->Wanted(i)) {
        EntryDone(i, std::string(), false);
        return;
    }
    m_policy->BeginEntry();
    m_entryFailure = Error();
    m_entryWritten = false;
    m_naming.ClearKey();
    // A new name chosen in the question replaces entry.name; the report keeps the stored one.
    const std::string storedName = m_report != nullptr ? std::string(entry.name) : std::string();

    Error named;
    if (!m_names.safe[i]) {
        // Never asked about and never written: its path would leave the destination.
        Remember(Error(kErrBadFileName));
    } else if (blockStart + size > m_directory.fileSize) {
        // The archive ends inside this block: there is nothing true to write.
        Remember(PastEndOfFile());
    } else if (m_ahead->NamedByWorker(i, named)) {
        // Looked at and written by its worker, as the ordering thread would have.
        Remember(named);
        m_entryWritten = named.ok();
    } else if (!m_policy->WritesNothing()) {
        RestoreEntry(i, entry, blockStart);
    }
    // A block that is not written is simply passed by: the next transfer
    // moves to its own block, so later entries stay aligned. An entry the
    // run stopped in is neither done nor reported.
    if (m_stoppedInEntry)
        return;
    EntryDone(i, storedName);
}

// The entry's folder is opened beneath the destination first: an entry whose
// folder cannot be reached there, a link on the way included, is not written.
// Then a file there is asked about or replaced; anything else is written new.
void RestoreRun::RestoreEntry(size_t i, EntryView entry, int64_t blockStart) {
    std::string leaf;
    Error error;
    const platform::Folder* folder = m_ahead->PreparedFolder(i, entry.name, leaf);
    if (folder == nullptr)
        folder = m_destination.EntryFolder(entry.name, leaf, error, m_naming.batch());
    if (folder == nullptr) {
        Remember(error);
        return;
    }
    // A name stored twice or typed may be one that waits in the batch. A
    // copy stored before this one that waits there is as good as made: this
    // one meets it without the batch being named, and, written, takes its
    // place in the batch. Restored times may have made that copy read-only,
    // which only the named file tells.
    const bool typed = m_policy->typedNameGiven();
    bool waiting = false;
    if (m_durable && m_names.storedTwice[i] && !typed && !m_restoreTimes) {
        m_naming.SetKey(BackslashesToSlashes(std::string(entry.name)));
        waiting = m_naming.batch().Holds(m_naming.key());
    } else if (m_durable && (m_names.storedTwice[i] || typed) && NameBatchInEntry()) {
        return;
    }
    if (m_policy->OnlyNew(i) || (!waiting && !m_ahead->SeenByWorker(i) && !folder->HasFile(leaf))) {
        WriteEntry(entry, i, *folder, leaf, blockStart, false);
        return;
    }
    bool renamed = false;
    if (m_policy->Asks() && !AskAbout(i, entry, renamed))
        return;
    if (!m_policy->Writes())
        return;
    if (!renamed) {
        WriteEntry(entry, i, *folder, leaf, blockStart, true);
        return;
    }
    const platform::Folder* typedFolder =
        m_destination.TypedFolder(std::string(entry.name), leaf, error);
    if (typedFolder == nullptr)
        Remember(error);
    else
        WriteEntry(entry, i, *typedFolder, leaf, blockStart, typedFolder->HasFile(leaf));
}

// Asks about the existing file of entry i; false when the run stopped
// before the question. While the user reads the question, the archive and
// the folders may change: what the workers made before is dropped, and made
// again after the answer. A question that answers at once lets them go on,
// and shows nothing the batch must be named for. After No to all nothing
// more is written; a typed name, the user's own choice taken as typed,
// takes the stored name's place.
bool RestoreRun::AskAbout(size_t i, EntryView& entry, bool& renamed) {
    m_policy->BeginQuestion(m_path + BackslashesToSlashes(std::string(entry.name)));
    if (!m_policy->AnswersAtOnce()) {
        m_ahead->Stop();
        if (NameBatchInEntry())
            return false;
    }
    m_policy->Ask();
    if (m_policy->WritesNothing())
        m_ahead->StopForGood();
    else if (m_policy->TypedName())
        m_ahead->Stop();
    m_policy->KnowAnswers();
    if (m_policy->TypedName()) {
        m_entries.Rename(i, m_policy->typed());
        entry = m_entries[i];
        renamed = true;
        m_policy->NoteTypedName();  // it may be anywhere, a made folder too
    }
    return true;
}

// The file is written unnamed in its folder and named only when complete: a
// new name is never taken over from a file that appeared meanwhile, an
// existing file is replaced in one step, and a failed write or a stopped run
// leaves nothing. Without stored attributes a replacement keeps the old
// file's mode and, where the process may set them, its owner and group.
void RestoreRun::WriteEntry(const EntryView& entry, size_t i, const platform::Folder& folder,
                            const std::string& leaf, int64_t blockStart, bool replacing) {
    if (replacing) {
        if (Error refused = RefuseReadOnly(folder, leaf); refused.failed()) {
            Remember(refused);
            return;
        }
    }
    platform::NewFile out;
    Error error;
    if (!m_ahead->TakePrepared(i, folder, out)) {
        error = platform::NewFile::Prepare(folder, out);
        if (error.failed()) {
            // A folder that takes no new file may still hold a writable file,
            // which emptying and writing replaces.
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
        m_naming.Hold(std::move(out), NamingBatch::Naming{leaf, replacing, !m_restoreTimes});
        m_entryWritten = true;
        return;
    }
    platform::ReplacedFile replaced;
    if (error.ok())
        error = replacing ? out.Replace(leaf, !m_restoreTimes, &replaced) : out.Name(leaf);
    m_naming.oldFiles().Add(std::move(replaced));
    if (error.failed()) {
        out.Discard();
        Remember(error);
        return;
    }
    m_entryWritten = true;
}

void RestoreRun::WriteInPlace(const EntryView& entry, size_t i, const platform::Folder& folder,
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

// Between the pieces of a large block the bar moves by the bytes written,
// and a stop is looked for. A cipher call that could not be made is the
// run's failure, its block written as read.
Error RestoreRun::CopyBlock(platform::File& out, size_t i, int32_t size, int64_t blockStart) {
    Error cipherFailure;
    Error error = m_copier->Copy(
        out, i, size, blockStart,
        [this](int64_t done, int64_t of) {
            m_steps.Within(done, of);
            return StopInsideBlock();
        },
        cipherFailure);
    Remember(cipherFailure);
    return error;
}

// The entry's report and step of the bar, now or with its batch.
void RestoreRun::EntryDone(size_t i, const std::string& storedName, bool report) {
    m_naming.EntryDone(i, storedName, m_entryFailure, m_entryWritten, m_entries[i].size,
                       m_ahead->preparedFolder(), report);
}

// True when the run stops before the entry at hand goes on, which is then
// neither written nor reported.
bool RestoreRun::NameBatchInEntry() {
    if (!m_naming.StopsBeforeEntry())
        return false;
    m_stoppedInEntry = true;
    return true;
}

}  // namespace

int32_t ExtractArchive(BusyWindow& window, Messages& messages, OverwriteQuestion& question,
                       AnswerVariables& answers, const std::string& archivePath,
                       std::string& destination, ProgressBar* progress,
                       const RestorePassword& password, const std::vector<bool>* only,
                       RestoreReport* report, CancelRequest* cancel, const RunOptions& run) {
    RestoreRun restore(window, messages, question, answers, archivePath, destination, progress,
                       password, only, report, cancel, run);
    return restore.Run();
}

}  // namespace harvelin
