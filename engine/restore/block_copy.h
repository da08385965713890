// The bytes of a restore's entries: each block copied from the archive into
// its file, deciphered on the way when the archive is enciphered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "archive_reader.h"
#include "errors.h"
#include "options.h"
#include "platform/platform.h"

namespace harvelin {

// Blocks up to this length are read together with the small blocks that
// follow them, up to kBatchLength bytes in one read: a restore of many small
// files then costs about one read per megabyte instead of one per file.
constexpr int32_t kSmallBlock = 64 << 10;
constexpr size_t kBatchLength = size_t{1} << 20;

// A block that the archive's length cannot hold.
inline Error PastEndOfFile() {
    return Error(kErrPastEndOfFile);
}

// Deciphers `size` bytes at `data` in one call.
Error DecipherInPlace(const CipherKey& key, uint8_t* data, size_t size);

// On the finished file; like SetFileTime and SetFileAttributesA, the
// results are not examined. Linux keeps no settable birth time.
void ApplyTimes(const EntryView& entry, platform::File& out);

// Copies blocks in entry order from one archive, keeping track of its read
// position so that blocks that follow one another need no seek.
class BlockCopier {
  public:
    // Told between two pieces of a large block with the bytes done of its
    // size: true stops the copy there.
    using Between = std::function<bool(int64_t done, int64_t size)>;

    // `key` is null for an archive that is not enciphered; `position` is
    // where the archive is read from now.
    BlockCopier(platform::File& archive, const EntryTable& entries, int64_t fileSize,
                const CipherKey* key, int64_t position)
        : m_archive(archive),
          m_entries(entries),
          m_fileSize(fileSize),
          m_key(key),
          m_position(position) {}

    // Entry i's block of `size` bytes at `blockStart` into `out`. Without
    // the cipher library a block is written as read, still enciphered, and
    // the failure goes to `cipherFailure` while the copy goes on.
    Error Copy(platform::File& out, size_t i, int32_t size, int64_t blockStart,
               const Between& between, Error& cipherFailure);

  private:
    Error CopySmallBlock(platform::File& out, size_t i, int32_t size, int64_t blockStart,
                         Error& cipherFailure);
    Error CopyLargeBlock(platform::File& out, int32_t size, int64_t blockStart,
                         const Between& between);
    Error DecipherBlock(platform::File& out, int32_t size, int64_t blockStart,
                        const Between& between, Error& cipherFailure);
    Error FillBatch(size_t i, int64_t blockStart);
    Error MoveTo(int64_t blockStart);
    Error ReserveBuffer(size_t length);

    platform::File& m_archive;
    const EntryTable& m_entries;
    const int64_t m_fileSize;
    const CipherKey* m_key;
    int64_t m_position;  // -1 when unknown

    // One buffer for the run: the batch of small blocks, or a cipher piece.
    std::unique_ptr<uint8_t[]> m_buffer;
    size_t m_bufferLength = 0;
    int64_t m_batchStart = 0;  // archive offset of m_buffer[0] while a batch is held
    size_t m_batchLength = 0;  // 0 when no batch is held
};

}  // namespace harvelin
