/*
 * Converts the archive header and the entry headers between their structs and the bytes of a .pac
 * file. Encoders and decoders go through the same offset constants and the same small put and get
 * helpers, so both directions agree on the layout. Decoding the archive header accepts any 21
 * bytes and leaves judging them to IsValidArchiveHeader, while decoding an entry checks lengths
 * itself, because the name in its middle makes its size vary. No state is kept between calls.
 */
#include "archive_format.h"

#include <cstring>

namespace harvelin {

namespace {

// Byte by byte, so the layout is the same on every host, whatever its byte
// order or alignment rules.
void Put16(uint8_t* p, uint16_t v) {
    // The low byte goes first: 0x1234 is stored as 34 12.
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Get32(const uint8_t* p) {
    uint32_t v = 0;
    // Starts at the highest byte and shifts it up as lower ones join, so 15 00 00 00 (hex) gives
    // 21.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}
uint64_t Get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Field offsets of ArchiveHeader.
constexpr size_t kMagicAt = 0;
constexpr size_t kReserved1At = 4;
constexpr size_t kFormatVersionAt = 8;
// The one-byte version before it puts this field and the two after it at odd offsets, 9, 13 and
// 17; the last ends at 21, the header's size.
constexpr size_t kEntryCountAt = 9;
constexpr size_t kOptionFlagsAt = 13;
constexpr size_t kReserved2At = 17;

// Offsets of the fixed fields of EntryHeader after its Name.
constexpr size_t kSizeAfterName = 0;
constexpr size_t kCreationAfterName = 4;
constexpr size_t kLastAccessAfterName = 12;
constexpr size_t kLastWriteAfterName = 20;
constexpr size_t kAttributesAfterName = 28;
constexpr size_t kFixedAfterName = 32;
// 2 bytes of NameLength plus 32 after the name make 34; a field added on one side only stops the
// build.
static_assert(2 + kFixedAfterName == kEntryFixedSize);

}  // namespace

void EncodeArchiveHeader(const ArchiveHeader& header, uint8_t out[kArchiveHeaderSize]) {
    std::memcpy(out + kMagicAt, header.Magic.data(), 4);
    // The casts keep the bit pattern, so a negative value survives the round trip: -1 is written
    // as FF FF FF FF and read back as -1.
    Put32(out + kReserved1At, static_cast<uint32_t>(header.Reserved1));
    out[kFormatVersionAt] = header.FormatVersion;
    Put32(out + kEntryCountAt, static_cast<uint32_t>(header.EntryCount));
    Put32(out + kOptionFlagsAt, static_cast<uint32_t>(header.OptionFlags));
    Put32(out + kReserved2At, static_cast<uint32_t>(header.Reserved2));
}

ArchiveHeader DecodeArchiveHeader(const uint8_t in[kArchiveHeaderSize]) {
    ArchiveHeader header;
    std::memcpy(header.Magic.data(), in + kMagicAt, 4);
    header.Reserved1 = static_cast<int32_t>(Get32(in + kReserved1At));
    header.FormatVersion = in[kFormatVersionAt];
    header.EntryCount = static_cast<int32_t>(Get32(in + kEntryCountAt));
    header.OptionFlags = static_cast<int32_t>(Get32(in + kOptionFlagsAt));
    header.Reserved2 = static_cast<int32_t>(Get32(in + kReserved2At));
    return header;
}

// EntryCount is signed, so a stored count with its top bit set is negative and refused.
// OptionFlags and Reserved2 play no part.
bool IsValidArchiveHeader(const ArchiveHeader& header) {
    static constexpr std::array<uint8_t, 4> kMagic{'p', 'a', 'c', 'k'};
    return header.Magic == kMagic && header.Reserved1 == 0 && header.FormatVersion != 0 &&
           header.EntryCount >= 1;
}

void AppendEntryHeader(std::vector<uint8_t>& out, const EntryHeader& entry) {
    size_t at = out.size();
    // Resizing may move the buffer, so the write pointer is taken only afterwards. A 5-byte name
    // adds 39 bytes.
    out.resize(at + kEntryFixedSize + entry.Name.size());
    uint8_t* p = out.data() + at;
    // Space is sized from Name, not from this field, so the caller must keep the two equal or a
    // reader will look for the later fields in the wrong place.
    Put16(p, static_cast<uint16_t>(entry.NameLength));
    p += 2;
    // An empty vector may give a null pointer, which memcpy must not receive even for zero bytes.
    if (!entry.Name.empty())
        std::memcpy(p, entry.Name.data(), entry.Name.size());
    p += entry.Name.size();
    Put32(p + kSizeAfterName, static_cast<uint32_t>(entry.Size));
    Put64(p + kCreationAfterName, entry.CreationTime);
    Put64(p + kLastAccessAfterName, entry.LastAccessTime);
    Put64(p + kLastWriteAfterName, entry.LastWriteTime);
    Put32(p + kAttributesAfterName, entry.Attributes);
}

size_t DecodeEntryHeader(const uint8_t* in, size_t available, EntryHeader& entry) {
    if (available < 2)
        return 0;
    auto nameLength = static_cast<int16_t>(Get16(in));
    if (nameLength < 0)
        return 0;
    size_t n = static_cast<size_t>(nameLength);
    // The first check keeps this subtraction from wrapping. A 5-byte name needs 37 bytes here: 38
    // available leaves 36 and is refused, 39 passes. No field of entry has been written yet, so a
    // refusal leaves it unchanged.
    if (available - 2 < n + kFixedAfterName)
        return 0;
    entry.NameLength = nameLength;
    entry.Name.assign(in + 2, in + 2 + n);
    const uint8_t* p = in + 2 + n;
    // A negative Size is passed on as it is; WalkArchiveDirectory counts it as an empty block.
    entry.Size = static_cast<int32_t>(Get32(p + kSizeAfterName));
    entry.CreationTime = Get64(p + kCreationAfterName);
    entry.LastAccessTime = Get64(p + kLastAccessAfterName);
    entry.LastWriteTime = Get64(p + kLastWriteAfterName);
    entry.Attributes = Get32(p + kAttributesAfterName);
    return kEntryFixedSize + n;
}

}  // namespace harvelin
