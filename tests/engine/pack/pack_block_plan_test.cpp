// The block plan: where each piece of a block lies in the output buffers,
// the one layout the readers fill and the writing thread writes out.
#include "pack/block_plan.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace harvelin::pack {
namespace {

constexpr size_t kFull = kOutputBufferSize;
constexpr size_t kMiB = size_t{1} << 20;

CipherKey KeyOf(size_t length) {
    CipherKey key;
    key.bytes.assign(length, 'k');
    return key;
}

// A piece as the table writes it: length, place, and the writes around it.
struct Piece {
    size_t length;
    size_t at;
    bool before;
    bool after;
    bool operator==(const Piece&) const = default;
};

void PrintTo(const Piece& p, std::ostream* os) {
    *os << "{" << p.length << " at " << p.at << (p.before ? ", write before" : "")
        << (p.after ? ", write after" : "") << "}";
}

// Every piece of one block, from a buffer that holds `used` bytes.
std::vector<Piece> Walk(const BlockPlan& plan, int32_t size, size_t used) {
    std::vector<Piece> pieces;
    int64_t done = 0;
    do {
        const PiecePlace p = plan.Place(size, done, used);
        pieces.push_back({p.length, p.at, p.writeBefore, p.writeAfter});
        used = p.usedAfter();
        done += static_cast<int64_t>(p.length);
    } while (done < size);
    return pieces;
}

TEST(BlockPlan, EachWayLaysItsPiecesWhereTheOutputWritesThem) {
    // A 43-byte key repeats after 11,008 bytes: pieces of 11 periods. One of
    // 5,000 bytes repeats after more than a buffer, so its pieces are longer
    // than one, except in a block shorter than a period.
    constexpr size_t kShortPiece = 11 * 256 * 43;
    constexpr size_t kLongPiece = 256 * 5000;
    struct Case {
        const char* what;
        std::optional<size_t> keyLength;
        int32_t size;
        size_t used;
        BlockWay way;
        std::vector<Piece> pieces;
    } cases[] = {
        {"small plain block after others", {}, 100, 5000, BlockWay::Gathered, {{100, 5000, 0, 0}}},
        {"plain block over a buffer's edge",
         {},
         30,
         kFull - 10,
         BlockWay::Gathered,
         {{10, kFull - 10, 0, 0}, {20, 0, 1, 0}}},
        {"plain block after a full buffer", {}, 5, kFull, BlockWay::Gathered, {{5, 0, 1, 0}}},
        {"plain block at the gather limit",
         {},
         65536,
         kFull - 65536,
         BlockWay::Gathered,
         {{65536, kFull - 65536, 0, 0}}},
        {"empty block after a full buffer", {}, 0, kFull, BlockWay::Gathered, {{0, kFull, 0, 0}}},
        {"plain block past the gather limit", {}, 65537, 7, BlockWay::Copied, {{65537, 0, 1, 1}}},
        {"large plain block",
         {},
         3 * kMiB + 5,
         0,
         BlockWay::Copied,
         {{kMiB, 0, 0, 1}, {kMiB, 0, 0, 1}, {kMiB, 0, 0, 1}, {5, 0, 0, 1}}},
        {"enciphered block of several pieces",
         43,
         400000,
         0,
         BlockWay::Enciphered,
         {{kShortPiece, 0, 0, 0},
          {kShortPiece, kShortPiece, 0, 0},
          {kShortPiece, 2 * kShortPiece, 0, 0},
          {400000 - 3 * kShortPiece, 3 * kShortPiece, 0, 0}}},
        {"enciphered piece that just fits",
         43,
         kShortPiece,
         kFull - kShortPiece,
         BlockWay::Enciphered,
         {{kShortPiece, kFull - kShortPiece, 0, 0}}},
        {"enciphered piece never split over two buffers",
         43,
         kShortPiece,
         kFull - kShortPiece + 1,
         BlockWay::Enciphered,
         {{kShortPiece, 0, 1, 0}}},
        {"empty enciphered block", 43, 0, kFull, BlockWay::Enciphered, {{0, kFull, 0, 0}}},
        {"short block, long key", 5000, 100, 300, BlockWay::Enciphered, {{100, 300, 0, 0}}},
        {"block outside the buffers",
         5000,
         static_cast<int32_t>(2 * kLongPiece + 9),
         300,
         BlockWay::Alone,
         {{kLongPiece, 0, 1, 1}, {kLongPiece, 0, 0, 1}, {9, 0, 0, 1}}},
        {"block of a key too long to cut it",
         270000,
         static_cast<int32_t>(2 * kMiB),
         0,
         BlockWay::Alone,
         {{2 * kMiB, 0, 0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<CipherKey> key =
            c.keyLength ? std::optional<CipherKey>(KeyOf(*c.keyLength)) : std::nullopt;
        const BlockPlan plan(key ? &*key : nullptr);
        EXPECT_EQ(plan.WayOf(c.size), c.way);
        EXPECT_EQ(plan.ThroughBuffers(c.size), c.way != BlockWay::Alone);
        EXPECT_EQ(Walk(plan, c.size, c.used), c.pieces);
    }
}

// Over sizes around every edge, each block's pieces follow one another from
// its first byte to its last, none runs past its buffer, a write comes only
// after bytes to write, and an enciphered piece starts where the cipher is
// fresh again, so that pieces give the bytes of one call.
TEST(BlockPlan, PiecesTileTheBlockInsideTheirBuffers) {
    const std::vector<size_t> keyLengths = {0, 43, 600, 5000};
    const std::vector<size_t> sizes = {0,     1,        4095,    65535,        65536,
                                       65537, 121087,   121088,  121089,       kMiB - 1,
                                       kMiB,  kMiB + 1, 1280000, 2 * kMiB + 3, 5 * kMiB + 17};
    const std::vector<size_t> useds = {0, 1, 65536, kFull - 121088, kFull - 1, kFull};
    for (size_t keyLength : keyLengths) {
        const CipherKey key = KeyOf(keyLength);
        const BlockPlan plan(keyLength > 0 ? &key : nullptr);
        for (size_t size : sizes) {
            for (size_t used : useds) {
                SCOPED_TRACE("key " + std::to_string(keyLength) + ", size " + std::to_string(size) +
                             ", after " + std::to_string(used));
                const int32_t blockSize = static_cast<int32_t>(size);
                const bool alone = !plan.ThroughBuffers(blockSize);
                size_t at = used;
                int64_t done = 0;
                do {
                    const PiecePlace p = plan.Place(blockSize, done, at);
                    ASSERT_TRUE(p.length > 0 || size == 0);
                    EXPECT_TRUE(!p.writeBefore || at > 0) << "a write of nothing";
                    EXPECT_EQ(p.at, p.writeBefore ? 0 : alone ? 0 : at);
                    EXPECT_LE(p.at + p.length, alone ? size : kFull);
                    if (keyLength > 0) {
                        EXPECT_EQ(done % static_cast<int64_t>(256 * keyLength), 0);
                    }
                    at = p.usedAfter();
                    done += static_cast<int64_t>(p.length);
                } while (done < blockSize);
                EXPECT_EQ(done, blockSize);
            }
        }
    }
}

}  // namespace
}  // namespace harvelin::pack
