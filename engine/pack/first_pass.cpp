/*
 * Checks the sources' names and files ahead of the writing, recording what the later passes need
 * and adding up the directory's length. LookAtSources sizes the shared arrays, then LookAtFiles
 * drives an EntryLooker: PathOf checks the name and gives the path, and Take judges the look at
 * that path and records it by entry index. Workers fill separate elements and keep separate sums,
 * which are added up only after a run without failure. ChangedSinceLook later compares an open
 * file with the recorded stamp and size.
 */
#include "pack/first_pass.h"

#include <algorithm>
#include <limits>

#include "archive_format.h"
#include "codepage.h"
#include "file_looks.h"
#include "file_utils.h"
#include "stored_name.h"

namespace harvelin::pack {

namespace {

constexpr int64_t kMaxBlockSize = std::numeric_limits<int32_t>::max();

// The files are looked at by several workers at once, each filling the
// entries of its own run.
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
        // Only the stored name's length is kept; WriteDirectory converts the name again, through
        // the same StoredName, so the bytes written match this sum.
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
        // A file of 2147483647 bytes still passes and one byte more fails, so the cast to int32_t
        // below loses nothing.
        if (info.size > kMaxBlockSize)
            return TooLargeError(path);
        m_looks.sizes[i] = static_cast<int32_t>(info.size);
        m_looks.changes[i] = info.changeStamp;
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
        // Both buffers are reused from entry to entry, which spares an allocation per file.
        std::string name;
        std::vector<uint8_t> stored;
        int64_t directoryLength = 0;
    };
    const PackList& m_list;
    const bool m_withTimes;
    SourceLooks& m_looks;
    std::vector<Worker> m_workers;
};

}  // namespace

Error StoredName(const std::string& name, std::vector<uint8_t>& bytes) {
    if (!IsStorableRelativeName(name))
        return Error(kErrBadFileName);
    std::string stored = name;
    for (char& c : stored) {
        if (c == '/')
            c = '\\';
    }
    // The limit counts code page 932 bytes, not UTF-8 ones: a hiragana letter is three bytes in
    // `name` but two here. WriteDirectory narrows this length to int16_t, hence the maximum of
    // 32767.
    int32_t length = AnsiLength(stored);
    if (length < 0)
        return Error(kErrBadFileName);
    if (length > kMaxNameLength)
        return Error(kErrOverflow);
    if (!StringToBytes(stored, bytes))
        return Error(kErrBadFileName);
    return Error();
}

Error TooLargeError(const std::string& path) {
    return Error(kErrOverflow,
                 "ファイルが大きすぎます（2 GB 以上のファイルは結合できません）: " + path);
}

Error LookAtSources(const PackList& list, bool withTimes, int threads, platform::FolderCache& cache,
                    SourceLooks& looks, int64_t& directoryLength, CancelRequest* cancel) {
    const size_t count = list.size();
    // Sized before the workers start, since Take assigns by index and a resize during the run
    // would move the elements. Without times `stamps` is not filled, and WriteDirectory takes an
    // empty one to mean that entries carry none.
    looks.sizes.resize(count);
    looks.changes.resize(count);
    if (withTimes)
        looks.stamps.resize(count);
    const size_t workers = LookWorkers(count, threads);
    EntryLooker looker(list, withTimes, looks, workers);
    const LookEnd end = LookAtFiles(count, looker, workers, cancel, &cache);
    if (end.error.failed())
        return end.error;
    directoryLength = looker.directoryLength();
    return Error();
}

bool ChangedSinceLook(platform::File& file, uint64_t changeStamp, int32_t size) {
    uint64_t now = 0;
    int64_t nowSize = 0;
    // A failed look at the stamp counts as unchanged, so it does not by itself mark the file.
    return file.Stamp(now, nowSize).ok() && (now != changeStamp || nowSize != size);
}

}  // namespace harvelin::pack
