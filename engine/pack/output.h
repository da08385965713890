// The archive as the writing thread writes it: the header and the
// directory, then each block where the block plan puts it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive_format.h"
#include "errors.h"
#include "pack/block_plan.h"
#include "pack/first_pass.h"
#include "pack/readers.h"
#include "pack_list.h"
#include "platform/platform.h"
#include "progress_steps.h"
#include "ui.h"

namespace harvelin::pack {

// Writes the header and the directory, in pieces of about a megabyte: one
// write for all but the largest directories.
Error WriteDirectory(platform::File& archive, const ArchiveHeader& header, const PackList& list,
                     const SourceLooks& looks);

// What the second pass needs of one source: the size the first pass found,
// and its path, made from the pack list into one reused string only when
// the file is opened here or named in a failure (readers read most files).
class SourceRecord {
  public:
    SourceRecord(const PackList& list, size_t index, int32_t size, uint64_t changeStamp,
                 std::string& path)
        : size(size), changeStamp(changeStamp), m_list(list), m_index(index), m_path(path) {}
    const std::string& path() const {
        if (!m_made) {
            m_list.PathOf(m_index, m_path);
            m_made = true;
        }
        return m_path;
    }
    const int32_t size;
    const uint64_t changeStamp;

  private:
    const PackList& m_list;
    size_t m_index;
    std::string& m_path;
    mutable bool m_made = false;
};

class BlockSource;

// The blocks after the directory: small blocks gather in one buffer written
// when full, so many small files cost a few large writes. A file counts as
// done for the bar only once its last byte has been written, and a failure
// first writes out what came before it, so the bar's moves and the error
// reported are those of writing every block as it comes.
//
// With `ahead`, the blocks that lie in the output buffers are read by its
// readers into the pool's buffers, and the output moves from one such
// buffer to the next each time it writes one out. A piece that could not be
// read there stops the readers, and from that byte on the output reads for
// itself, so it meets the failure itself in its place.
class ArchiveOutput {
  public:
    ArchiveOutput(platform::File& file, ProgressSteps& steps, const BlockPlan& plan,
                  uint8_t* buffer, int64_t offset, const CipherKey* key, CancelRequest* cancel,
                  ReadAhead* ahead)
        : m_file(file),
          m_steps(steps),
          m_plan(plan),
          m_buffer(ahead != nullptr ? nullptr : buffer),
          m_ownBuffer(buffer),
          m_start(offset),
          m_key(key),
          m_cancel(cancel),
          m_ahead(ahead) {}

    // Entry `entry`'s block, after the one before it.
    Error AppendBlock(platform::FolderCache& cache, const SourceRecord& source, size_t entry);
    // Writes out what the buffer holds.
    Error Flush();

    // The entries whose files changed while they were packed, in list order.
    const std::vector<size_t>& changed() const { return m_changed; }

  private:
    int64_t End() const { return m_start + static_cast<int64_t>(m_used); }
    Error Fail(const Error& error);
    void FileDone();
    void ReportWritten();
    bool ChangedWhileRead(platform::FolderCache& cache, BlockSource& in);
    Error AppendPieces(BlockSource& in, BlockWay way, bool ahead);
    void ReadHereOn(BlockSource& in);
    bool TakeAhead(const BlockSource& in, const PiecePlace& place, int64_t offset);
    Error TakeEmpty(BlockSource& in);
    Error TakePiece(BlockSource& in, const PiecePlace& place, int64_t offset, bool enciphered);
    Error CopyPiece(BlockSource& in, int64_t want);
    Error WriteAlone(BlockSource& in, size_t want, int64_t offset, std::unique_ptr<uint8_t[]>& own);

    platform::File& m_file;
    ProgressSteps& m_steps;
    const BlockPlan& m_plan;
    uint8_t* m_buffer;  // null while the next buffer from the readers is not yet taken
    uint8_t* m_ownBuffer;
    size_t m_used = 0;
    int64_t m_start;                 // archive offset of the buffer's first byte
    std::vector<int64_t> m_pending;  // end offsets of files done but not all written
    const CipherKey* m_key;
    CancelRequest* m_cancel;
    ReadAhead* m_ahead;
    // Of the block being written: the pieces taken from the readers, and
    // what the last one's reader saw.
    size_t m_aheadPieces = 0;
    bool m_lastAheadChanged = false;
    std::vector<size_t> m_changed;
};

}  // namespace harvelin::pack
