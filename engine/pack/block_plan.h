// Where the bytes of each block lie in the output buffers, piece by piece:
// the one layout the readers fill and the writing thread writes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "options.h"

namespace harvelin::pack {

// A page-aligned output buffer, so that the writes copy whole cache lines where they can.
constexpr size_t kOutputBufferSize = size_t{1} << 20;
struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using OutputBuffer = std::unique_ptr<uint8_t, FreeDeleter>;
// Null when there is no memory for one.
OutputBuffer NewOutputBuffer();

// Plain blocks up to this size gather in the output buffer; larger ones
// move a progress piece at a time.
constexpr size_t kGatherLimit = size_t{64} << 10;
// Enciphered blocks move in pieces of about this many bytes (see CipherPieceLength).
constexpr size_t kCipherPieceTarget = size_t{1} << 17;

// How a block's bytes go from its file into the archive.
enum class BlockWay {
    Gathered,    // plain, up to kGatherLimit: after what the buffer holds,
                 // running over into the next buffer when it is full
    Copied,      // plain and larger: a progress piece at a time, each one
                 // written on its own (or copied by the kernel)
    Enciphered,  // in cipher pieces, each whole in one buffer
    Alone,       // in cipher pieces larger than a buffer, through a buffer
                 // of the block's own: no part of it lies in the output buffers
};

// One piece of a block.
struct PiecePlace {
    size_t length = 0;         // the block's bytes in this piece
    size_t at = 0;             // where they begin in the buffer being filled
    bool writeBefore = false;  // what the buffer holds goes out before the piece
    bool writeAfter = false;   // the buffer goes out right after the piece
    // What the buffer being filled holds once the piece is in it.
    size_t usedAfter() const { return writeAfter ? 0 : at + length; }
};

class BlockPlan {
  public:
    // `key` null for a plain archive.
    explicit BlockPlan(const CipherKey* key);

    BlockWay WayOf(int32_t size) const;
    // Whether any byte of the block lies in the output buffers.
    bool ThroughBuffers(int32_t size) const { return WayOf(size) != BlockWay::Alone; }

    // The piece of a `size`-byte block that starts `done` bytes into it,
    // when the buffer being filled holds `used` bytes. The pieces of a block
    // are placed one after another, each from the usedAfter() of the one
    // before, until `done` reaches `size`; an empty block has one piece of
    // no bytes, where its file is only opened.
    PiecePlace Place(int32_t size, int64_t done, size_t used) const;

  private:
    size_t CipherPiece(int32_t size) const;
    const CipherKey* m_key;
};

}  // namespace harvelin::pack
