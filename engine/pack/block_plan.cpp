/*
 * Works out where a block's next piece goes by arithmetic alone: the key and the block's size
 * choose its way, and that way, the bytes done and the buffer's fill give the piece's length,
 * position and flushes. Nothing changes between calls, so the caller carries `done` and the fill
 * forward, and two walks over the same blocks agree.
 */
#include "pack/block_plan.h"

#include <algorithm>

#include "cipher_binding.h"
#include "progress_steps.h"

namespace harvelin::pack {

// A Copied piece read ahead must fit whole in one emptied buffer.
static_assert(kProgressPiece <= static_cast<int64_t>(kOutputBufferSize));

OutputBuffer NewOutputBuffer() {
    return OutputBuffer(static_cast<uint8_t*>(std::aligned_alloc(4096, kOutputBufferSize)));
}

BlockPlan::BlockPlan(const CipherKey* key) : m_key(key) {}

size_t BlockPlan::CipherPiece(int32_t size) const {
    return CipherPieceLength(m_key->length(), size, kCipherPieceTarget);
}

BlockWay BlockPlan::WayOf(int32_t size) const {
    if (m_key != nullptr)
        return CipherPiece(size) <= kOutputBufferSize ? BlockWay::Enciphered : BlockWay::Alone;
    return static_cast<size_t>(size) <= kGatherLimit ? BlockWay::Gathered : BlockWay::Copied;
}

PiecePlace BlockPlan::Place(int32_t size, int64_t done, size_t used) const {
    PiecePlace piece;
    piece.at = used;
    if (size <= 0)
        return piece;
    const size_t left = static_cast<size_t>(size - done);
    switch (WayOf(size)) {
        case BlockWay::Gathered:
            // With 20 KiB of room, a 60 KiB block gets a 20 KiB piece, then 40 KiB at the start of
            // the next buffer.
            piece.writeBefore = used == kOutputBufferSize;
            piece.length = std::min(left, kOutputBufferSize - (piece.writeBefore ? 0 : used));
            break;
        case BlockWay::Enciphered:
            piece.length = std::min(left, CipherPiece(size));
            // A cipher piece is enciphered by one call in place, so it is not split; the buffer
            // goes out part full instead.
            piece.writeBefore = kOutputBufferSize - used < piece.length;
            break;
        case BlockWay::Copied:
            piece.length = std::min(left, static_cast<size_t>(kProgressPiece));
            piece.writeBefore = used != 0;
            piece.writeAfter = true;
            break;
        case BlockWay::Alone:
            piece.length = std::min(left, CipherPiece(size));
            piece.writeBefore = used != 0;
            piece.writeAfter = true;
            break;
    }
    if (piece.writeBefore)
        piece.at = 0;
    return piece;
}

}  // namespace harvelin::pack
