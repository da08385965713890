// The .pac archive: a 21-byte ArchiveHeader, EntryCount EntryHeaders, then
// every entry's data block back to back, in directory order. Little-endian,
// no padding anywhere, no trailer, no checksum, no stored offset.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace harvelin {

// ArchiveHeader, 21 bytes at offset 0.
//   offset  width  field
//   0       4      Magic          "pack" (70 61 63 6B); case matters
//   4       4      Reserved1      int32, 0; readers require 0
//   8       1      FormatVersion  uint8, written 1; readers refuse only 0
//   9       4      EntryCount     int32, readers require >= 1
//   13      4      OptionFlags    int32; bit 0 cipher, bit 1 times; others ignored
//   17      4      Reserved2      int32; 0 in a plain archive; in an enciphered one
//                                  the key check value (KeyCheckValue), 0 meaning none
struct ArchiveHeader {
    std::array<uint8_t, 4> Magic{'p', 'a', 'c', 'k'};
    int32_t Reserved1 = 0;
    uint8_t FormatVersion = 1;
    int32_t EntryCount = 0;
    int32_t OptionFlags = 0;
    int32_t Reserved2 = 0;
};
constexpr size_t kArchiveHeaderSize = 21;

// EntryHeader, 34 + NameLength bytes, one per file.
//   offset  width  field
//   0       2      NameLength      int16, N = bytes of Name, written 1..32767; a
//                                  reader takes 0 too (an entry with no usable name)
//   2       N      Name            code page 932 bytes, "\" between parts, no terminator
//   2+N     4      Size            int32, bytes of the data block, 0..2147483647
//   6+N     8      CreationTime    FILETIME (100 ns ticks since 1601, UTC)
//   14+N    8      LastAccessTime  FILETIME
//   22+N    8      LastWriteTime   FILETIME
//   30+N    4      Attributes      uint32, Windows attribute word
// With OptionTimes clear the last 28 bytes are zero.
struct EntryHeader {
    int16_t NameLength = 0;
    std::vector<uint8_t> Name;
    int32_t Size = 0;
    uint64_t CreationTime = 0;
    uint64_t LastAccessTime = 0;
    uint64_t LastWriteTime = 0;
    uint32_t Attributes = 0;
};
constexpr size_t kEntryFixedSize = 34;

void EncodeArchiveHeader(const ArchiveHeader& header, uint8_t out[kArchiveHeaderSize]);
ArchiveHeader DecodeArchiveHeader(const uint8_t in[kArchiveHeaderSize]);

// The four reader rules: Magic exactly "pack", Reserved1 0, FormatVersion not
// 0, EntryCount at least 1. The caller shows "ファイル形式が違います。".
bool IsValidArchiveHeader(const ArchiveHeader& header);

// Appends the entry's bytes; NameLength is written as given.
void AppendEntryHeader(std::vector<uint8_t>& out, const EntryHeader& entry);

// Decodes the entry that starts at `in`, with `available` bytes there.
// Returns the bytes it took, or 0 when the bytes end before the entry does
// or NameLength is below 0 (the entry's length is then unknown).
size_t DecodeEntryHeader(const uint8_t* in, size_t available, EntryHeader& entry);

}  // namespace harvelin
