#include "writer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "archive_format.h"
#include "cipher_binding.h"
#include "codepage.h"
#include "errors.h"
#include "file_looks.h"
#include "file_utils.h"
#include "messages.h"
#include "options.h"
#include "platform/platform.h"
#include "progress_steps.h"

namespace harvelin {

namespace {

constexpr int32_t kMaxNameLength = std::numeric_limits<int16_t>::max();
constexpr int64_t kMaxBlockSize = std::numeric_limits<int32_t>::max();

// What the second pass needs of one source: its path, made afresh from the
// pack list for each file into one reused string, and the size the first
// pass found.
struct SourceRecord {
    const std::string& path;
    int32_t size;
};

Error TooLargeError(const std::string& path) {
    return Error(kErrOverflow,
                 "ファイルが大きすぎます（2 GB 以上のファイルは結合できません）: " + path);
}

Error ShrunkError(const std::string& path) {
    return Error(kErrPastEndOfFile, std::string(messages::kPastEndOfFile) +
                                        "（結合中にファイルが小さくなりました）: " + path);
}

// The stored form of a native name: "/" becomes "\" and the text becomes code
// page 932. A native "\" would read back as a separator, so it cannot be
// stored; nor can a name the extractor would refuse to place in its
// destination (absolute, a drive, or with an empty, "." or ".." part).
bool IsStorableRelativeName(const std::string& name) {
    return name.find('\\') == std::string::npos && IsContainedRelativeName(name);
}

Error StoredName(const std::string& name, std::vector<uint8_t>& bytes) {
    if (!IsStorableRelativeName(name))
        return Error(kErrBadFileName);
    std::string stored = name;
    for (char& c : stored) {
        if (c == '/')
            c = '\\';
    }
    int32_t length = AnsiLength(stored);
    if (length < 0)
        return Error(kErrBadFileName);
    if (length > kMaxNameLength)
        return Error(kErrOverflow);
    if (!StringToBytes(stored, bytes))
        return Error(kErrBadFileName);
    return Error();
}

// What the first pass learns of each source beyond its name: its size and,
// with OptionTimes, its times and attribute word. The directory's bytes are
// made from this and the pack list again as they are written, so a pack of
// millions of files holds neither the directory nor a path per file.
struct SourceLooks {
    struct Stamp {
        platform::FileTimes times;
        uint32_t attributes;
    };
    std::vector<int32_t> sizes;
    std::vector<Stamp> stamps;  // only with OptionTimes
};

// First pass: every name, size, time and attribute word, before anything is
// written, so that a source the format cannot describe stops the run early.
// The files are looked at by several workers at once, each filling the
// entries of its own run; the entry reported is the first in list order that
// fails, with the failure a loop over the list would meet first.
class EntryLooker : public FileLooker {
  public:
    EntryLooker(const PackList& list, bool withTimes, SourceLooks& looks, size_t workers)
        : m_list(list), m_withTimes(withTimes), m_looks(looks), m_workers(workers) {}

    Error PathOf(size_t worker, size_t i, std::string& path) override {
        Worker& w = m_workers[worker];
        w.name.assign(m_list.name(i));
        Error e = StoredName(w.name, w.stored);
        if (e.failed())
            return e;
        w.directoryLength += static_cast<int64_t>(kEntryFixedSize + w.stored.size());
        m_list.PathOf(i, path);
        return Error();
    }

    // One look at each file gives its size, times and attributes together.
    Error Take(size_t, size_t i, const std::string& path, const Error& looked,
               const platform::FileInfo& info) override {
        if (looked.failed()) {
            Error e = looked;
            return e.WithPath(path);
        }
        // A folder, pipe or device has no contents a Windows file could hold.
        if (!info.isRegular)
            return Error(kErrPathFileAccess).WithReason("not a regular file").WithPath(path);
        if (info.size > kMaxBlockSize)
            return TooLargeError(path);
        m_looks.sizes[i] = static_cast<int32_t>(info.size);
        if (m_withTimes)
            m_looks.stamps[i] = {info.times, info.attributes};
        return Error();
    }

    int64_t directoryLength() const {
        int64_t length = static_cast<int64_t>(kArchiveHeaderSize);
        for (const Worker& w : m_workers)
            length += w.directoryLength;
        return length;
    }

  private:
    // Each worker's own, on lines of their own.
    struct alignas(64) Worker {
        std::string name;
        std::vector<uint8_t> stored;
        int64_t directoryLength = 0;
    };
    const PackList& m_list;
    const bool m_withTimes;
    SourceLooks& m_looks;
    std::vector<Worker> m_workers;
};

Error CollectEntries(const PackList& list, bool withTimes, platform::FolderCache& cache,
                     SourceLooks& looks, int64_t& directoryLength, CancelRequest* cancel) {
    const size_t count = list.size();
    looks.sizes.resize(count);
    if (withTimes)
        looks.stamps.resize(count);
    const size_t workers = LookWorkers(count);
    EntryLooker looker(list, withTimes, looks, workers);
    const LookEnd end = LookAtFiles(count, looker, workers, cancel, &cache);
    if (end.error.failed())
        return end.error;
    directoryLength = looker.directoryLength();
    return Error();
}

// Writes the header and the directory, in pieces of about a megabyte: one
// write for all but the largest directories, as when it was made whole.
Error WriteDirectory(platform::File& archive, const ArchiveHeader& header, const PackList& list,
                     const SourceLooks& looks) {
    constexpr size_t kPiece = size_t{1} << 20;
    std::vector<uint8_t> piece(kArchiveHeaderSize);
    piece.reserve(kPiece + kEntryFixedSize + static_cast<size_t>(kMaxNameLength));
    EncodeArchiveHeader(header, piece.data());
    EntryHeader entry;
    std::string name;
    for (size_t i = 0; i < list.size(); ++i) {
        name.assign(list.name(i));
        Error e = StoredName(name, entry.Name);
        if (e.failed())
            return e;
        entry.NameLength = static_cast<int16_t>(entry.Name.size());
        entry.Size = looks.sizes[i];
        if (!looks.stamps.empty()) {
            const SourceLooks::Stamp& stamp = looks.stamps[i];
            entry.CreationTime = stamp.times.creation;
            entry.LastAccessTime = stamp.times.lastAccess;
            entry.LastWriteTime = stamp.times.lastWrite;
            entry.Attributes = stamp.attributes;
        }
        AppendEntryHeader(piece, entry);
        if (piece.size() >= kPiece) {
            e = archive.Write(piece.data(), piece.size());
            if (e.failed())
                return e;
            piece.clear();
        }
    }
    return archive.Write(piece.data(), piece.size());
}

// Enciphered blocks move in pieces of about this many bytes (see CipherPieceLength).
constexpr size_t kCipherPieceTarget = size_t{1} << 17;

// Blocks up to this size gather in the output buffer; larger ones are copied
// straight from their file.
constexpr size_t kGatherLimit = size_t{64} << 10;
constexpr size_t kOutputBufferSize = size_t{1} << 20;

// The archive after its directory: small blocks gather in one buffer written
// when full, so many small files cost a few large writes. A file counts as
// done for the bar only once its last byte has been written, and a failure
// first writes out what came before it, so the bar's moves and the error
// reported are those of writing every block as it comes.
class ArchiveOutput {
  public:
    ArchiveOutput(platform::File& file, ProgressSteps& steps, uint8_t* buffer, int64_t offset,
                  CancelRequest* cancel)
        : m_file(file), m_steps(steps), m_buffer(buffer), m_start(offset), m_cancel(cancel) {}

    // The failure of a block, after the bytes before it went out (or failed
    // first, as they would have without the buffer).
    Error Fail(const Error& error) {
        Error e = Flush();
        return e.failed() ? e : error;
    }

    Error AppendBlock(platform::FolderCache& cache, const SourceRecord& source,
                      const CipherKey* key) {
        platform::File in;
        Error e = cache.OpenRead(source.path, in);
        if (e.failed())
            return Fail(e.WithPath(source.path));
        if (key != nullptr)
            e = AppendEnciphered(in, source, *key);
        else if (static_cast<size_t>(source.size) <= kGatherLimit)
            e = AppendGathered(in, source);
        else
            e = AppendCopied(in, source);
        if (e.failed())
            return e;
        FileDone();
        return Error();
    }

    Error Flush() {
        if (m_used == 0)
            return Error();
        size_t written = 0;
        Error e = m_file.Write(m_buffer, m_used, written);
        m_start += static_cast<int64_t>(written);
        if (e.failed()) {
            ReportWritten();
            return e;
        }
        m_used = 0;
        ReportWritten();
        return Error();
    }

  private:
    int64_t End() const { return m_start + static_cast<int64_t>(m_used); }

    void FileDone() {
        if (m_used == 0 && m_pending.empty())
            m_steps.FileDone();
        else
            m_pending.push_back(End());
    }

    // Files whose last byte is now in the archive.
    void ReportWritten() {
        size_t done = 0;
        while (done < m_pending.size() && m_pending[done] <= m_start) {
            m_steps.FileDone();
            ++done;
        }
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<ptrdiff_t>(done));
    }

    // Reads straight into the buffer; a block may run over into the next fill.
    Error AppendGathered(platform::File& in, const SourceRecord& source) {
        size_t left = static_cast<size_t>(source.size);
        while (left > 0) {
            if (m_used == kOutputBufferSize) {
                Error e = Flush();
                if (e.failed())
                    return e;
            }
            const size_t want = std::min(left, kOutputBufferSize - m_used);
            size_t got = 0;
            Error e = in.Read(m_buffer + m_used, want, got);
            m_used += got;
            if (e.failed())
                return Fail(e.WithPath(source.path));
            if (got < want)
                return Fail(ShrunkError(source.path));
            left -= want;
        }
        return Error();
    }

    // Piece by piece, so that a cancel is seen and the bar moves within a large file.
    Error AppendCopied(platform::File& in, const SourceRecord& source) {
        Error e = Flush();
        if (e.failed())
            return e;
        int64_t done = 0;
        while (done < source.size) {
            if (done > 0) {
                m_steps.Within(done, source.size);
                if (StopRequested(m_cancel))
                    return Error(kErrUserInterrupt);
            }
            const int64_t want = std::min<int64_t>(source.size - done, kProgressPiece);
            int64_t copied = 0;
            e = m_file.CopyFrom(in, want, copied);
            m_start += copied;
            done += copied;
            if (e.failed())
                return e;
            if (copied < want)
                return ShrunkError(source.path);
        }
        return Error();
    }

    // Each piece is read into the buffer and enciphered where it lies; a
    // piece longer than the buffer gets a buffer of its own.
    Error AppendEnciphered(platform::File& in, const SourceRecord& source, const CipherKey& key) {
        const int64_t fileStart = End();
        const size_t pieceLength = CipherPieceLength(key.length(), source.size, kCipherPieceTarget);
        std::unique_ptr<uint8_t[]> own;
        if (pieceLength > kOutputBufferSize) {
            Error e = Flush();
            if (e.failed())
                return e;
            own.reset(new (std::nothrow) uint8_t[pieceLength]);
            if (!own)
                return Error(kErrOutOfMemory);
        }
        size_t left = static_cast<size_t>(source.size);
        int64_t nextCheck = kProgressPiece;
        while (left > 0) {
            // Past each whole MiB of the file: the bar by the bytes written, and a check.
            const int64_t done = source.size - static_cast<int64_t>(left);
            if (done >= nextCheck) {
                nextCheck = (done / kProgressPiece + 1) * kProgressPiece;
                if (m_pending.empty())
                    m_steps.Within(m_start - fileStart, source.size);
                if (StopRequested(m_cancel))
                    return Error(kErrUserInterrupt);
            }
            const size_t want = std::min(left, pieceLength);
            if (!own && kOutputBufferSize - m_used < want) {
                Error e = Flush();
                if (e.failed())
                    return e;
            }
            uint8_t* piece = own ? own.get() : m_buffer + m_used;
            size_t got = 0;
            Error e = in.Read(piece, want, got);
            if (e.failed())
                return Fail(e.WithPath(source.path));
            if (got < want)
                return Fail(ShrunkError(source.path));
            e = CallVorlix(piece, static_cast<uint32_t>(want), key.bytes.data(), key.length(), 0);
            if (e.failed())
                return Fail(e);
            if (own) {
                e = m_file.Write(piece, want);
                if (e.failed())
                    return e;
                m_start += static_cast<int64_t>(want);
            } else {
                m_used += want;
            }
            left -= want;
        }
        return Error();
    }

    platform::File& m_file;
    ProgressSteps& m_steps;
    uint8_t* m_buffer;
    size_t m_used = 0;
    int64_t m_start;                 // archive offset of the buffer's first byte
    std::vector<int64_t> m_pending;  // end offsets of files done but not all written
    CancelRequest* m_cancel;
};

Error AppearedMeanwhile(const std::string& target) {
    return Error(kErrFileExists,
                 "結合中に同じ名前のファイルが作られたため、置き換えずに中止しました: " + target);
}

Error WriteAll(BusyWindow& window, const PackList& list, const std::string& targetPath,
               ExistingTarget existing, int32_t optionFlags, ProgressBar* progress,
               const std::string& password, CancelRequest* cancel) {
    ProgressSteps steps(progress, window);
    steps.Start(100.0 / static_cast<int32_t>(list.size()));

    const bool withCipher = WriterHasCipher(optionFlags);
    CipherKey key;
    if (withCipher) {
        std::string defaultKey = password.empty() ? DefaultKey() : std::string();
        if (!PrepareCipherKey(password, defaultKey, key)) {
            return Error(kErrBadFileName, messages::kPasswordNotAnsi);
        }
    }

    ArchiveHeader header;
    header.EntryCount = static_cast<int32_t>(list.size());
    header.OptionFlags = optionFlags;
    // A plain archive keeps Reserved2 0, byte for byte as ever.
    if (withCipher)
        header.Reserved2 = KeyCheckValue(key);
    SourceLooks looks;
    int64_t directoryLength = 0;
    platform::FolderCache cache;
    Error e =
        CollectEntries(list, WriterHasTimes(optionFlags), cache, looks, directoryLength, cancel);
    if (e.failed())
        return e;
    // Page-aligned, so that the writes copy whole cache lines where they can.
    std::unique_ptr<uint8_t, decltype(&std::free)> buffer(
        static_cast<uint8_t*>(std::aligned_alloc(4096, kOutputBufferSize)), &std::free);
    if (!buffer)
        return Error(kErrOutOfMemory);

    const size_t slash = targetPath.find_last_of('/');
    const std::string leaf = slash == std::string::npos ? targetPath : targetPath.substr(slash + 1);
    platform::Folder folder;
    e = platform::Folder::Open(slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : targetPath.substr(0, slash),
                               folder);
    platform::NewFile archive;
    if (e.ok())
        e = platform::NewFile::Prepare(folder, archive);
    if (e.failed())
        return e;

    e = WriteDirectory(archive.file(), header, list, looks);
    ArchiveOutput output(archive.file(), steps, buffer.get(), directoryLength, cancel);
    std::string path;
    for (size_t i = 0; e.ok() && i < looks.sizes.size(); ++i) {
        if (StopRequested(cancel)) {
            e = Error(kErrUserInterrupt);
        } else {
            list.PathOf(i, path);
            e = output.AppendBlock(cache, SourceRecord{path, looks.sizes[i]},
                                   withCipher ? &key : nullptr);
        }
    }
    if (e.ok())
        e = output.Flush();
    if (e.ok())
        e = existing == ExistingTarget::Replace ? archive.Replace(leaf, false) : archive.Name(leaf);
    if (e.number() == kErrFileExists)
        e = AppearedMeanwhile(targetPath);
    if (e.failed()) {
        archive.Discard();
        return e;
    }
    steps.Reset();
    return Error();
}

}  // namespace

bool WriteArchive(BusyWindow& window, Messages& messages, const std::vector<std::string>& folders,
                  const std::vector<std::string>& names, const std::string& targetPath,
                  ExistingTarget existing, int32_t optionFlags, ProgressBar* progress,
                  const std::string& password, CancelRequest* cancel) {
    if (folders.size() != names.size()) {
        // An archive of no entries is one no reader accepts.
        return WriteArchive(window, messages, PackList(), targetPath, existing, optionFlags,
                            progress, password, cancel);
    }
    return WriteArchive(window, messages, PackList(folders, names), targetPath, existing,
                        optionFlags, progress, password, cancel);
}

bool WriteArchive(BusyWindow& window, Messages& messages, const PackList& list,
                  const std::string& targetPath, ExistingTarget existing, int32_t optionFlags,
                  ProgressBar* progress, const std::string& password, CancelRequest* cancel) {
    window.SetEnabled(false);
    window.SetPointer(BusyWindow::Pointer::Hourglass);
    window.Repaint();

    // An archive of no entries is one no reader accepts.
    if (list.empty()) {
        window.SetPointer(BusyWindow::Pointer::Default);
        window.SetEnabled(true);
        return false;
    }

    Error e;
    if (list.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        e = Error(kErrOverflow);
    } else {
        e = WriteAll(window, list, targetPath, existing, optionFlags, progress, password, cancel);
    }
    // The design's box; the command line adds the source's path when it is
    // known. A stop the user asked for is no failure: the caller says it stopped.
    if (e.failed() && e.number() != kErrUserInterrupt)
        messages.ShowFileFailure(e.description(), "エラー番号 " + std::to_string(e.number()), e);
    window.SetPointer(BusyWindow::Pointer::Default);
    window.SetEnabled(true);
    return e.ok();
}

}  // namespace harvelin
