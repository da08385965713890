/*
 * Pins the byte layout of the archive header and the entry header by encoding structs and
 * comparing the result with hex written out by hand, then decoding bytes and checking the fields.
 * The archive header takes 21 bytes and an entry 34 bytes plus its name, both with little-endian
 * numbers. HeaderBytes and EntryNamed build the records, and Hex and ToHex let a mismatch show as
 * readable hex. The later tests turn to input that must be refused: entries that do not fit in the
 * bytes at hand and headers that break a rule.
 */
#include "archive_format.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "codepage.h"
#include "fakes.h"

namespace harvelin {
namespace {

using test::Hex;
using test::ToHex;

// Passes the array's size along because the encoded header holds zero bytes, at which a string
// built from the pointer alone would stop.
std::string HeaderBytes(const ArchiveHeader& header) {
    uint8_t out[kArchiveHeaderSize];
    EncodeArchiveHeader(header, out);
    return std::string(reinterpret_cast<char*>(out), sizeof out);
}

std::string AsText(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Sets the length beside the name because the struct keeps them as two fields. The cast to int16_t
// limits this helper to names of at most 32767 bytes; the other fields keep their defaults.
EntryHeader EntryNamed(const std::string& name) {
    EntryHeader entry;
    entry.Name.assign(name.begin(), name.end());
    entry.NameLength = static_cast<int16_t>(name.size());
    return entry;
}

// One empty a.txt, no options: 60 bytes.
const char* const kEmptyATxt =
    "70 61 63 6B  00 00 00 00  01  01 00 00 00  00 00 00 00  00 00 00 00"
    "05 00  61 2E 74 78 74  00 00 00 00"
    "00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00"
    "00 00 00 00";

TEST(ArchiveFormat, OneEmptyFileWithoutOptionsIsSixtyBytes) {
    ArchiveHeader header;
    header.EntryCount = 1;
    std::vector<uint8_t> bytes;
    std::string head = HeaderBytes(header);
    bytes.assign(head.begin(), head.end());
    AppendEntryHeader(bytes, EntryNamed("a.txt"));

    EXPECT_EQ(bytes.size(), 60u);
    EXPECT_EQ(ToHex(AsText(bytes)), ToHex(Hex(kEmptyATxt)));
}

TEST(ArchiveFormat, BothOptionsChangeOnlyTheFlagsAndTheTimeAndAttributeBytes) {
    ArchiveHeader header;
    header.EntryCount = 1;
    header.OptionFlags = 3;
    EntryHeader entry = EntryNamed("a.txt");
    // Each time has eight different bytes, so a swapped byte order or two exchanged fields would
    // show in the output.
    entry.CreationTime = 0x01D9A1B2C3D4E5F6ULL;
    entry.LastAccessTime = 0x0102030405060708ULL;
    entry.LastWriteTime = 0x8877665544332211ULL;
    entry.Attributes = 0x00000021;  // read-only + archive

    std::string head = HeaderBytes(header);
    std::vector<uint8_t> bytes(head.begin(), head.end());
    AppendEntryHeader(bytes, entry);

    const char* expected =
        "70 61 63 6B  00 00 00 00  01  01 00 00 00  03 00 00 00  00 00 00 00"
        "05 00  61 2E 74 78 74  00 00 00 00"
        "F6 E5 D4 C3 B2 A1 D9 01  08 07 06 05 04 03 02 01  11 22 33 44 55 66 77 88"
        "21 00 00 00";
    EXPECT_EQ(ToHex(AsText(bytes)), ToHex(Hex(expected)));

    std::string plain = Hex(kEmptyATxt);
    ASSERT_EQ(bytes.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        // Offset 13 is the low byte of OptionFlags. The entry starts at 21, its length and name
        // end at 28 and its Size at 32, so everything from 32 on is times and attributes.
        bool mayDiffer = i == 13 || i >= 32;
        if (!mayDiffer) {
            EXPECT_EQ(bytes[i], static_cast<uint8_t>(plain[i])) << "offset " << i;
        }
    }
}

TEST(ArchiveFormat, DecodesWhatItEncodesFromAnyAlignment) {
    ArchiveHeader header;
    header.Reserved1 = -2;
    header.FormatVersion = 0xFE;
    header.EntryCount = 0x01020304;
    header.OptionFlags = -1;
    header.Reserved2 = 0x7FFFFFFF;
    std::string head = HeaderBytes(header);
    EXPECT_EQ(ToHex(head), "70 61 63 6B FE FF FF FF FE 04 03 02 01 FF FF FF FF FF FF FF 7F");

    EntryHeader entry = EntryNamed("dir\\x");
    entry.Size = 0x7FFFFFFF;
    entry.CreationTime = 1;
    entry.LastAccessTime = 0xFFFFFFFFFFFFFFFFULL;
    entry.LastWriteTime = 0x0000000100000000ULL;
    entry.Attributes = 0x80000001u;

    // Put both records at an odd offset, so no field is aligned.
    std::vector<uint8_t> buffer(1 + head.size());
    buffer[0] = 0xAA;
    std::copy(head.begin(), head.end(), buffer.begin() + 1);
    AppendEntryHeader(buffer, entry);
    buffer.push_back(0xBB);  // whatever follows is not part of the entry

    ArchiveHeader h = DecodeArchiveHeader(buffer.data() + 1);
    EXPECT_EQ(h.Magic, header.Magic);
    EXPECT_EQ(h.Reserved1, -2);
    EXPECT_EQ(h.FormatVersion, 0xFE);
    EXPECT_EQ(h.EntryCount, 0x01020304);
    EXPECT_EQ(h.OptionFlags, -1);
    EXPECT_EQ(h.Reserved2, 0x7FFFFFFF);

    EntryHeader e;
    const uint8_t* at = buffer.data() + 1 + kArchiveHeaderSize;
    size_t available = buffer.size() - 1 - kArchiveHeaderSize;
    // 40 bytes are available and 39 belong to the entry, so the result must be the length consumed
    // and not the length offered.
    ASSERT_EQ(DecodeEntryHeader(at, available, e), kEntryFixedSize + 5);
    EXPECT_EQ(e.NameLength, 5);
    EXPECT_EQ(AsText(e.Name), "dir\\x");
    EXPECT_EQ(e.Size, 0x7FFFFFFF);
    EXPECT_EQ(e.CreationTime, 1u);
    EXPECT_EQ(e.LastAccessTime, 0xFFFFFFFFFFFFFFFFULL);
    EXPECT_EQ(e.LastWriteTime, 0x0000000100000000ULL);
    EXPECT_EQ(e.Attributes, 0x80000001u);
}

// The two kanji take two bytes each and .txt takes four, so the length is 8, although the name has
// six characters.
TEST(ArchiveFormat, NameLengthCountsCodePage932Bytes) {
    std::vector<uint8_t> name;
    ASSERT_TRUE(StringToBytes("漢字.txt", name));
    EntryHeader entry;
    entry.Name = name;
    entry.NameLength = static_cast<int16_t>(name.size());
    std::vector<uint8_t> bytes;
    AppendEntryHeader(bytes, entry);
    EXPECT_EQ(entry.NameLength, 8);
    EXPECT_EQ(bytes.size(), kEntryFixedSize + 8);
    EXPECT_EQ(ToHex(AsText(bytes).substr(0, 10)), "08 00 8A BF 8E 9A 2E 74 78 74");
}

TEST(ArchiveFormat, DecodeEntryRefusesEntriesThatDoNotFit) {
    std::vector<uint8_t> whole;
    AppendEntryHeader(whole, EntryNamed("abc"));
    EntryHeader e;
    // Tries every shorter length of the 37-byte entry, from nothing up to one byte missing; 0 can
    // stand for refusal because a real entry takes at least 34 bytes.
    for (size_t n = 0; n < whole.size(); ++n) {
        EXPECT_EQ(DecodeEntryHeader(whole.data(), n, e), 0u) << "available " << n;
    }
    EXPECT_EQ(DecodeEntryHeader(whole.data(), whole.size(), e), whole.size());

    struct Case {
        const char* lengthBytes;
        const char* why;
    } bad[] = {
        {"FF FF", "-1"},
        {"00 80", "-32768"},
        {"FF 7F", "32767, far beyond the bytes at hand"},
    };
    for (const Case& c : bad) {
        std::vector<uint8_t> bytes = whole;
        std::string len = Hex(c.lengthBytes);
        // The length is the entry's first field, low byte first, so FF 7F is 0x7FFF.
        bytes[0] = static_cast<uint8_t>(len[0]);
        bytes[1] = static_cast<uint8_t>(len[1]);
        // The extra 100 bytes make room, so the two negative lengths are refused for their value
        // and not because the buffer is short.
        bytes.resize(bytes.size() + 100, 0);
        EXPECT_EQ(DecodeEntryHeader(bytes.data(), bytes.size(), e), 0u) << c.why;
    }
    // A NameLength of 0 is an entry of its fixed fields alone.
    std::vector<uint8_t> empty;
    EntryHeader none;
    none.Size = 7;
    AppendEntryHeader(empty, none);
    ASSERT_EQ(empty.size(), kEntryFixedSize);
    for (size_t n = 0; n < empty.size(); ++n)
        EXPECT_EQ(DecodeEntryHeader(empty.data(), n, e), 0u) << "available " << n;
    // With filler after the entry, a decoder that took the following bytes as a name would return
    // more than 34 or leave Name filled.
    empty.resize(empty.size() + 10, 0xEE);
    ASSERT_EQ(DecodeEntryHeader(empty.data(), empty.size(), e), kEntryFixedSize);
    EXPECT_EQ(e.NameLength, 0);
    EXPECT_TRUE(e.Name.empty());
    EXPECT_EQ(e.Size, 7);
}

// The four fields are the signature, Reserved1, FormatVersion and EntryCount. Reserved2 and the
// high bits of OptionFlags are shown not to matter, so a rule added for either would refuse
// headers accepted here.
TEST(ArchiveFormat, HeaderRulesCheckExactlyTheFourFields) {
    const std::string valid = "70 61 63 6B 00 00 00 00 01 01 00 00 00 00 00 00 00 00 00 00 00";
    struct Case {
        size_t offset;
        const char* bytes;  // written over the valid header at offset
        bool accepted;
        const char* what;
    } cases[] = {
        {0, "", true, "the header as written"},
        {8, "07", true, "FormatVersion 7"},
        {8, "FF", true, "FormatVersion 255"},
        {9, "FF FF FF 7F", true, "EntryCount 2^31-1"},
        {17, "01 00 00 00", true, "Reserved2 1"},
        {17, "FF FF FF FF", true, "Reserved2 -1"},
        {13, "FC FF FF FF", true, "OptionFlags bits above bit 1"},
        {13, "07 00 00 80", true, "OptionFlags with both options and high bits"},
        {8, "00", false, "FormatVersion 0"},
        {9, "00 00 00 00", false, "EntryCount 0"},
        {9, "FF FF FF FF", false, "EntryCount -1"},
        {9, "00 00 00 80", false, "EntryCount -2^31"},
        {4, "01 00 00 00", false, "Reserved1 1"},
        {4, "00 00 00 80", false, "Reserved1 high bit"},
        {0, "50 41 43 4B", false, "PACK"},
        {0, "50 61 63 6B", false, "Pack"},
        {0, "70 61 63 6C", false, "pacl"},
        {0, "00 00 00 00", false, "no signature"},
    };
    for (const Case& c : cases) {
        std::string bytes = Hex(valid);
        std::string patch = Hex(c.bytes);
        // The patch replaces as many bytes as it holds, so the header stays at 21 bytes; the empty
        // patch of the first case changes nothing.
        bytes.replace(c.offset, patch.size(), patch);
        ASSERT_EQ(bytes.size(), kArchiveHeaderSize);
        ArchiveHeader h = DecodeArchiveHeader(reinterpret_cast<const uint8_t*>(bytes.data()));
        EXPECT_EQ(IsValidArchiveHeader(h), c.accepted) << c.what;
        EXPECT_EQ(HeaderBytes(h), bytes) << c.what;  // every field survives a round trip
    }
}

}  // namespace
}  // namespace harvelin
