/*
 * Checks how an archive's directory is read, by building archives byte for byte in a temporary
 * folder and handing them to ReadArchiveDirectory or ReadEntryTable. Item, EntryBytes and Archive
 * lay out the bytes: the header, then all the entry headers, then the data blocks in the same
 * order. The tests tell apart Ok, NotArchive when no acceptable header can be read, Truncated when
 * the entries do not fit in the file, and IoError when a read fails after the header. The last
 * tests put ReadHook in place of the system read, to count reads or make them fail.
 */
#include "archive_reader.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fakes.h"

namespace harvelin {
namespace {

using test::Hex;
using test::TempDir;
using test::ToHex;
using test::WriteBytes;

// One entry to be written: its stored name, its data block and the fields of its header. With size
// left at -2 the header matches the data; any other value is stored as given, which lets a test
// write a size that does not match.
struct Item {
    std::string nameBytes;  // as stored, code page 932
    std::string data;
    uint64_t times[3] = {0, 0, 0};
    uint32_t attributes = 0;
    int32_t size = -2;  // -2: the data's length
};

std::string HeaderBytes(int32_t count, int32_t flags) {
    ArchiveHeader h;
    h.EntryCount = count;
    h.OptionFlags = flags;
    uint8_t out[kArchiveHeaderSize];
    EncodeArchiveHeader(h, out);
    return std::string(reinterpret_cast<char*>(out), sizeof out);
}

std::string EntryBytes(const Item& item) {
    EntryHeader e;
    e.Name.assign(item.nameBytes.begin(), item.nameBytes.end());
    e.NameLength = static_cast<int16_t>(item.nameBytes.size());
    e.Size = item.size == -2 ? static_cast<int32_t>(item.data.size()) : item.size;
    e.CreationTime = item.times[0];
    e.LastAccessTime = item.times[1];
    e.LastWriteTime = item.times[2];
    e.Attributes = item.attributes;
    std::vector<uint8_t> out;
    AppendEntryHeader(out, e);
    return std::string(out.begin(), out.end());
}

// Goes through the items twice because all entry headers come before the first data block.
// dataOffset receives the place between the two, where block zero starts; an item with no data
// adds nothing after it.
std::string Archive(const std::vector<Item>& items, int32_t flags, size_t* dataOffset = nullptr) {
    std::string bytes = HeaderBytes(static_cast<int32_t>(items.size()), flags);
    for (const Item& item : items)
        bytes += EntryBytes(item);
    if (dataOffset != nullptr)
        *dataOffset = bytes.size();
    for (const Item& item : items)
        bytes += item.data;
    return bytes;
}

std::vector<Item> ThreeFiles() {
    std::vector<Item> items(3);
    items[0].nameBytes = "a.txt";
    items[0].data = "abc";
    items[0].times[0] = 0x01D9000000000001ULL;
    items[0].times[1] = 0x01D9000000000002ULL;
    items[0].times[2] = 0x01D9000000000003ULL;
    items[0].attributes = 0x21;
    // The character 表 is stored as 95 5C, and its second byte equals the backslash, so a reader
    // that looked for separators in the raw bytes would split it.
    items[1].nameBytes = Hex("64 69 72 5C 95 5C 2E 74 78 74");  // dir\表.txt
    items[2].nameBytes = Hex("CC A7 B2 D9");                    // ﾌｧｲﾙ
    items[2].data = "12345";
    return items;
}

TEST(ArchiveReader, ReadsTheDirectoryAndStopsAtBlockZero) {
    TempDir dir;
    size_t dataOffset = 0;
    std::string bytes = Archive(ThreeFiles(), 3, &dataOffset);
    ASSERT_EQ(dataOffset, 21u + (34 + 5) + (34 + 10) + (34 + 4));
    WriteBytes(dir / "a.pac", bytes);

    platform::File file;
    ArchiveDirectory d;
    Error error;
    ASSERT_EQ(ReadArchiveDirectory(dir / "a.pac", file, d, error), DirectoryStatus::Ok);
    EXPECT_TRUE(error.ok());
    EXPECT_EQ(d.header.EntryCount, 3);
    EXPECT_EQ(d.header.OptionFlags, 3);
    ASSERT_EQ(d.entries.size(), 3u);
    EXPECT_EQ(d.entries[0].name, "a.txt");
    EXPECT_EQ(d.entries[0].size, 3);
    EXPECT_EQ(d.entries[0].creationTime, 0x01D9000000000001ULL);
    EXPECT_EQ(d.entries[0].lastAccessTime, 0x01D9000000000002ULL);
    EXPECT_EQ(d.entries[0].lastWriteTime, 0x01D9000000000003ULL);
    EXPECT_EQ(d.entries[0].attributes, 0x21u);
    EXPECT_EQ(d.entries[1].name, "dir\\表.txt");
    EXPECT_EQ(d.entries[1].size, 0);
    EXPECT_EQ(d.entries[2].name, "ﾌｧｲﾙ");
    EXPECT_EQ(d.entries[2].size, 5);
    for (const DirectoryEntry& e : d.entries)
        EXPECT_TRUE(e.nameValid) << e.name;
    // The directory ends at 142 and the blocks add 3, 0 and 5 bytes, so blocksEnd and fileSize are
    // both 150.
    EXPECT_EQ(d.dataOffset, static_cast<int64_t>(dataOffset));
    EXPECT_EQ(d.blocksEnd, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(d.fileSize, static_cast<int64_t>(bytes.size()));

    // The file is left open at block zero, so a caller can go on to read the data without seeking;
    // asking for 16 bytes gives the 8 that remain.
    ASSERT_TRUE(file.isOpen());
    char rest[16] = {};
    size_t got = 0;
    ASSERT_TRUE(file.Read(rest, sizeof rest, got).ok());
    EXPECT_EQ(std::string(rest, got), "abc12345");
}

TEST(ArchiveReader, TimesAreReadWhateverTheFlagsSay) {
    // With bit 1 clear the 28 bytes are still consumed, and read as stored.
    TempDir dir;
    std::vector<Item> items = ThreeFiles();
    size_t dataOffset = 0;
    std::string bytes = Archive(items, 0, &dataOffset);
    WriteBytes(dir / "a.pac", bytes);
    platform::File file;
    ArchiveDirectory d;
    Error error;
    ASSERT_EQ(ReadArchiveDirectory(dir / "a.pac", file, d, error), DirectoryStatus::Ok);
    EXPECT_EQ(d.entries[0].lastWriteTime, 0x01D9000000000003ULL);
    EXPECT_EQ(d.dataOffset, static_cast<int64_t>(dataOffset));
}

// Files with the wrong content and paths that cannot be opened as a file all give NotArchive; the
// error number is 0 for the first kind and set for the second. In each case the file must be
// closed and the entries empty.
TEST(ArchiveReader, RefusesWhatIsNotAnArchive) {
    TempDir dir;
    std::string valid = Archive(ThreeFiles(), 0);
    std::string capitals = valid;
    capitals.replace(0, 4, "PACK");
    // 100 bytes follow this header in its case below, so it is refused for its EntryCount and not
    // for its length.
    std::string noEntries = HeaderBytes(0, 0);
    std::filesystem::create_directory(dir / "folder.pac");
    struct Case {
        std::string name;
        bool write;
        std::string bytes;
        int error;
        const char* what;
    } cases[] = {
        {"empty.pac", true, "", 0, "empty file"},
        {"short.pac", true, valid.substr(0, 20), 0, "20 bytes"},
        {"capitals.pac", true, capitals, 0, "PACK"},
        {"none.pac", true, noEntries + std::string(100, '\0'), 0, "EntryCount 0"},
        {"folder.pac", false, "", 75, "a folder"},
        {"missing.pac", false, "", 53, "no such file"},
        {"no/such/folder.pac", false, "", 76, "no such folder"},
    };
    for (const Case& c : cases) {
        if (c.write)
            WriteBytes(dir / c.name, c.bytes);
        platform::File file;
        ArchiveDirectory d;
        Error error;
        EXPECT_EQ(ReadArchiveDirectory(dir / c.name, file, d, error), DirectoryStatus::NotArchive)
            << c.what;
        EXPECT_EQ(error.number(), c.error) << c.what;
        EXPECT_FALSE(file.isOpen()) << c.what;
        EXPECT_TRUE(d.entries.empty()) << c.what;
    }
}

TEST(ArchiveReader, EveryCutInsideTheDirectoryIsTruncated) {
    TempDir dir;
    size_t dataOffset = 0;
    std::string bytes = Archive(ThreeFiles(), 3, &dataOffset);
    // Starts at 21, where the header is whole but no entry is, and ends one byte before the last
    // entry is complete. A shorter file is NotArchive instead, as the 20-byte case above shows.
    // The header read before the cut stays in the result.
    for (size_t cut = kArchiveHeaderSize; cut < dataOffset; ++cut) {
        WriteBytes(dir / "cut.pac", bytes.substr(0, cut));
        platform::File file;
        ArchiveDirectory d;
        Error error;
        EXPECT_EQ(ReadArchiveDirectory(dir / "cut.pac", file, d, error), DirectoryStatus::Truncated)
            << "cut at " << cut;
        EXPECT_EQ(d.header.EntryCount, 3) << "cut at " << cut;
        EXPECT_FALSE(file.isOpen()) << "cut at " << cut;
    }
    // A whole directory with its blocks cut short is for the caller to judge.
    WriteBytes(dir / "cut.pac", bytes.substr(0, dataOffset + 1));
    platform::File file;
    ArchiveDirectory d;
    Error error;
    ASSERT_EQ(ReadArchiveDirectory(dir / "cut.pac", file, d, error), DirectoryStatus::Ok);
    EXPECT_EQ(d.fileSize, static_cast<int64_t>(dataOffset + 1));
    EXPECT_EQ(d.blocksEnd, static_cast<int64_t>(bytes.size()));
}

TEST(ArchiveReader, CraftedLengthsAreTruncatedWithoutHugeAllocations) {
    TempDir dir;
    Item one;
    one.nameBytes = "a.txt";
    std::string entry = EntryBytes(one);
    // Builds a file of 124 bytes: 21 of header, the 39-byte entry with its length replaced, and 64
    // zeros. 103 bytes follow the header, so the longest name that fits is 103 - 34 = 69, or 45 in
    // hex; 46 is one too many.
    auto withNameLength = [&](const char* lengthHex) {
        std::string e = entry;
        e.replace(0, 2, Hex(lengthHex));
        return HeaderBytes(1, 0) + e + std::string(64, '\0');
    };
    struct Case {
        std::string bytes;
        const char* what;
    } cases[] = {
        {HeaderBytes(0x7FFFFFFF, 0) + entry, "EntryCount 2^31-1 on a tiny file"},
        {HeaderBytes(0x7FFFFFFF, 0) + std::string(35 * 1000, 'x'), "EntryCount 2^31-1, 35 KB"},
        {HeaderBytes(2, 0) + entry, "one entry short"},
        {withNameLength("FF FF"), "NameLength -1"},
        {withNameLength("00 80"), "NameLength -32768"},
        {withNameLength("FF 7F"), "NameLength 32767 past the end"},
        {withNameLength("46 00"), "NameLength one byte past the end"},
    };
    // The check on capacity keeps a huge EntryCount from deciding how much is allocated. With
    // 35,000 bytes after the header at most 1029 entries of 34 bytes fit, so the table may have
    // room for no more than that.
    for (const Case& c : cases) {
        WriteBytes(dir / "bad.pac", c.bytes);
        platform::File file;
        ArchiveDirectory d;
        Error error;
        EXPECT_EQ(ReadArchiveDirectory(dir / "bad.pac", file, d, error), DirectoryStatus::Truncated)
            << c.what;
        // The table is reserved only for what the file's length can hold.
        EXPECT_LE(d.entries.capacity() * 34, c.bytes.size() - 21) << c.what;
    }
    // 34 + 69 bytes are exactly what follows the header.
    WriteBytes(dir / "bad.pac", withNameLength("45 00"));
    platform::File file;
    ArchiveDirectory d;
    Error error;
    EXPECT_EQ(ReadArchiveDirectory(dir / "bad.pac", file, d, error), DirectoryStatus::Ok);
    EXPECT_EQ(d.dataOffset, d.fileSize);
}

// A name that cannot be decoded comes back empty with nameValid false, but its entry and size
// stay. Dropping it would shift the later entries and misplace their blocks.
TEST(ArchiveReader, AnUndecodableNameKeepsItsPlace) {
    TempDir dir;
    std::vector<Item> items(3);
    items[0].nameBytes = Hex("80 FF 41");
    items[0].data = "xy";
    items[1].nameBytes = Hex("95");  // a lead byte with nothing after it
    items[2].nameBytes = "b.txt";
    items[2].data = "z";
    std::string bytes = Archive(items, 0);
    WriteBytes(dir / "a.pac", bytes);
    platform::File file;
    ArchiveDirectory d;
    Error error;
    ASSERT_EQ(ReadArchiveDirectory(dir / "a.pac", file, d, error), DirectoryStatus::Ok);
    ASSERT_EQ(d.entries.size(), 3u);
    EXPECT_FALSE(d.entries[0].nameValid);
    EXPECT_EQ(d.entries[0].name, "");
    EXPECT_EQ(d.entries[0].size, 2);
    EXPECT_FALSE(d.entries[1].nameValid);
    EXPECT_TRUE(d.entries[2].nameValid);
    EXPECT_EQ(d.entries[2].name, "b.txt");
    EXPECT_EQ(d.entries[2].size, 1);
    EXPECT_EQ(d.blocksEnd, static_cast<int64_t>(bytes.size()));
}

// A NameLength of 0 is an entry of 34 bytes with an empty name, not the end
// of the directory: the entries after it and every block keep their places,
// for both tables, and a directory of zero bytes reads as such entries.
TEST(ArchiveReader, AZeroNameLengthIsAnEntryOfItsOwn) {
    TempDir dir;
    std::vector<Item> items(3);
    items[0].nameBytes = "a.txt";
    items[0].data = "ab";
    // No name is set, so this entry is only its 34 fixed bytes, yet its three bytes of data still
    // count towards blocksEnd.
    items[1].data = "xyz";
    items[1].attributes = 0x20;
    items[2].nameBytes = "b.txt";
    items[2].data = "q";
    size_t dataOffset = 0;
    const std::string bytes = Archive(items, 2, &dataOffset);
    ASSERT_EQ(dataOffset, 21u + 39 + 34 + 39);
    WriteBytes(dir / "a.pac", bytes);
    platform::File file;
    ArchiveDirectory d;
    Error error;
    ASSERT_EQ(ReadArchiveDirectory(dir / "a.pac", file, d, error), DirectoryStatus::Ok);
    ASSERT_EQ(d.entries.size(), 3u);
    EXPECT_EQ(d.entries[1].name, "");
    EXPECT_EQ(d.entries[1].size, 3);
    EXPECT_EQ(d.entries[1].attributes, 0x20u);
    EXPECT_EQ(d.entries[2].name, "b.txt");
    EXPECT_EQ(d.dataOffset, static_cast<int64_t>(dataOffset));
    EXPECT_EQ(d.blocksEnd, static_cast<int64_t>(bytes.size()));
    EntryTable table;
    // The same file and directory objects are used again here and below, so each read must replace
    // what the one before it left behind.
    ASSERT_EQ(ReadEntryTable(dir / "a.pac", file, d, table, error), DirectoryStatus::Ok);
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[1].name, "");
    EXPECT_EQ(table[1].size, 3);
    EXPECT_EQ(table[2].name, "b.txt");

    // 68 zero bytes are two entries of 34, each with a name length and a size of 0, so the blocks
    // end where the file does.
    WriteBytes(dir / "zeros.pac", HeaderBytes(2, 0) + std::string(68, '\0'));
    ASSERT_EQ(ReadArchiveDirectory(dir / "zeros.pac", file, d, error), DirectoryStatus::Ok);
    ASSERT_EQ(d.entries.size(), 2u);
    EXPECT_EQ(d.entries[0].name, "");
    EXPECT_EQ(d.entries[1].name, "");
    EXPECT_EQ(d.blocksEnd, d.fileSize);
}

// The restore's compact table gives what the full table gives, entry by
// entry: names across the arena's chunk edges, undecodable names, sizes, and
// times and attributes exactly when the archive carries OptionTimes (else 0);
// a cut-short directory keeps the entries read in full, and a name the user
// typed replaces one without moving the others.
TEST(EntryTable, HoldsWhatTheFullTableHolds) {
    std::vector<Item> items = ThreeFiles();
    items.push_back({Hex("80 FF 41"), "xy"});
    items.push_back({"", "e"});
    // About 3 MiB of names: the arena's chunks fill up several times.
    for (int i = 0; i < 30000; ++i) {
        Item item;
        item.nameBytes = "folder\\" + std::string(90, 'n') + std::to_string(i);
        item.data = std::string(static_cast<size_t>(i % 3), 'd');
        item.times[0] = 1000 + static_cast<uint64_t>(i);
        item.times[1] = 2000 + static_cast<uint64_t>(i);
        item.times[2] = 3000 + static_cast<uint64_t>(i);
        item.attributes = 0x20 | static_cast<uint32_t>(i & 1);
        items.push_back(item);
    }
    // Bit 1, the value 2, decides whether times and attributes are kept, so 0 has it clear and 2
    // and 3 have it set.
    for (int32_t flags : {0, 2, 3}) {
        for (bool cut : {false, true}) {
            SCOPED_TRACE("flags " + std::to_string(flags) + (cut ? ", cut short" : ""));
            TempDir dir;
            size_t dataOffset = 0;
            std::string bytes = Archive(items, flags, &dataOffset);
            // The last entry is 34 + 102 = 136 bytes long, so taking 100 away tears that entry
            // alone and leaves the 30,004 before it whole.
            if (cut)
                bytes.resize(dataOffset - 100);
            WriteBytes(dir / "a.pac", bytes);
            platform::File file;
            ArchiveDirectory full;
            Error error;
            const DirectoryStatus status = ReadArchiveDirectory(dir / "a.pac", file, full, error);
            ArchiveDirectory compact;
            EntryTable table;
            ASSERT_EQ(ReadEntryTable(dir / "a.pac", file, compact, table, error), status);
            EXPECT_EQ(compact.dataOffset, full.dataOffset);
            EXPECT_EQ(compact.blocksEnd, full.blocksEnd);
            EXPECT_TRUE(compact.entries.empty());
            ASSERT_EQ(table.size(), full.entries.size());
            // The full table gives the stored times whatever the flags say, so the value expected
            // of the compact one has to be switched to 0 here.
            const bool times = (flags & 2) != 0;
            for (size_t i = 0; i < table.size(); ++i) {
                const EntryView got = table[i];
                const DirectoryEntry& want = full.entries[i];
                ASSERT_EQ(got.name, want.name) << i;
                ASSERT_EQ(got.nameValid, want.nameValid) << i;
                ASSERT_EQ(got.size, want.size) << i;
                ASSERT_EQ(got.creationTime, times ? want.creationTime : 0) << i;
                ASSERT_EQ(got.lastAccessTime, times ? want.lastAccessTime : 0) << i;
                ASSERT_EQ(got.lastWriteTime, times ? want.lastWriteTime : 0) << i;
                ASSERT_EQ(got.attributes, times ? want.attributes : 0) << i;
            }
            const std::string typed(2u << 20, 't');  // longer than a chunk
            // Renames two neighbours, one of them to 2 MiB of text, then checks the first and last
            // entries, whose names must not have changed.
            table.Rename(1, typed);
            table.Rename(2, "new.txt");
            EXPECT_EQ(table[1].name, typed);
            EXPECT_EQ(table[2].name, "new.txt");
            EXPECT_EQ(table[0].name, full.entries[0].name);
            EXPECT_EQ(table[table.size() - 1].name, full.entries.back().name);
        }
    }
}

TEST(ArchiveReader, ANegativeSizeAddsNothingToTheBlocks) {
    TempDir dir;
    std::vector<Item> items(2);
    items[0].nameBytes = "neg";
    // The negative size is kept as read in the entry but counts as 0 in the sum, so the blocks end
    // 4 bytes after dataOffset; adding -5 would put the end before the data starts.
    items[0].size = -5;
    items[1].nameBytes = "pos";
    items[1].data = "1234";
    size_t dataOffset = 0;
    WriteBytes(dir / "a.pac", Archive(items, 0, &dataOffset));
    platform::File file;
    ArchiveDirectory d;
    Error error;
    ASSERT_EQ(ReadArchiveDirectory(dir / "a.pac", file, d, error), DirectoryStatus::Ok);
    EXPECT_EQ(d.entries[0].size, -5);
    EXPECT_EQ(d.blocksEnd, static_cast<int64_t>(dataOffset) + 4);
}

// Each read of a file goes through `ReadHook`, which asks `g_readHook` first:
// false fails the read as a device error does.
int g_reads = 0;
// ReadHook calls this without testing for null, so no read may go through the hook before a
// ScopedReadHook has set it.
bool (*g_readHook)() = nullptr;
#ifdef _WIN32
BOOL WINAPI ReadHook(HANDLE h, void* buf, DWORD count, DWORD* got, OVERLAPPED* at) {
    if (!g_readHook()) {
        // ReadFile reports failure by FALSE with the cause in the thread's last error, so the code
        // has to be set before returning.
        SetLastError(ERROR_CRC);
        return FALSE;
    }
    return ::ReadFile(h, buf, count, got, at);
}
class ScopedReadHook {
  public:
    explicit ScopedReadHook(bool (*hook)())
        : m_swap(&platform::win32::Win32CallTable::ReadFile, &ReadHook) {
        g_readHook = hook;
    }

  private:
    test::ScopedWin32Call<decltype(&::ReadFile)> m_swap;
};
#else
ssize_t ReadHook(int fd, void* buf, size_t count) {
    if (!g_readHook()) {
        errno = EIO;
        return -1;
    }
    // Calls the system's read directly; going through the table would lead back to this function.
    return ::read(fd, buf, count);
}
class ScopedReadHook {
  public:
    explicit ScopedReadHook(bool (*hook)()) : m_swap(&platform::SysCallTable::read, &ReadHook) {
        g_readHook = hook;
    }

  private:
    test::ScopedSysCall<decltype(platform::SysCallTable::read)> m_swap;
};
#endif

bool CountingRead() {
    ++g_reads;
    return true;
}

TEST(ArchiveReader, ALargeDirectoryIsReadInFewReads) {
    TempDir dir;
    const int count = 100000;
    std::string bytes = HeaderBytes(count, 0);
    std::string data;
    for (int i = 0; i < count; ++i) {
        Item item;
        item.nameBytes = "folder\\sub\\file" + std::to_string(i) + ".txt";
        item.size = i % 7;
        bytes += EntryBytes(item);
        data.append(static_cast<size_t>(i % 7), static_cast<char>('a' + i % 26));
    }
    const size_t dataOffset = bytes.size();
    bytes += data;
    WriteBytes(dir / "big.pac", bytes);

    platform::File file;
    ArchiveDirectory d;
    Error error;
    g_reads = 0;
    {
        ScopedReadHook counting(&CountingRead);
        ASSERT_EQ(ReadArchiveDirectory(dir / "big.pac", file, d, error), DirectoryStatus::Ok);
    }
    EXPECT_LT(g_reads, 100);  // one read per field would be 600,000
    ASSERT_EQ(d.entries.size(), static_cast<size_t>(count));
    EXPECT_EQ(d.entries.capacity(), static_cast<size_t>(count)) << "reserved once, never grown";
    EXPECT_EQ(d.entries[12345].name, "folder\\sub\\file12345.txt");
    EXPECT_EQ(d.entries[count - 1].size, (count - 1) % 7);
    EXPECT_EQ(d.dataOffset, static_cast<int64_t>(dataOffset));
    EXPECT_EQ(d.blocksEnd, static_cast<int64_t>(bytes.size()));

    // The sizes run 0, 1, 2 and so on and the letters advance with them, so the blocks begin with
    // bccdddee. Reading that next shows the file was left at block zero even though the directory
    // came in large reads.
    std::string first(8, '\0');
    size_t got = 0;
    ASSERT_TRUE(file.Read(first.data(), first.size(), got).ok());
    EXPECT_EQ(first.substr(0, got), data.substr(0, 8));
}

int g_readsLeft = 0;
// Compares before it decrements, so with g_readsLeft at 1 the first read succeeds and the ones
// after it fail.
bool ReadThenFail() {
    return g_readsLeft-- > 0;
}

TEST(ArchiveReader, AReadErrorInTheDirectoryIsAnIoError) {
    TempDir dir;
    WriteBytes(dir / "a.pac", Archive(ThreeFiles(), 0));
    platform::File file;
    ArchiveDirectory d;
    Error error;
    g_readsLeft = 1;  // the header
    ScopedReadHook failing(&ReadThenFail);
    EXPECT_EQ(ReadArchiveDirectory(dir / "a.pac", file, d, error), DirectoryStatus::IoError);
    EXPECT_TRUE(error.failed());
    EXPECT_FALSE(file.isOpen());

    g_readsLeft = 0;  // already the header
    // A failure on the first read means there is no header to judge, so the status is NotArchive,
    // as for a file with the wrong content; the error being set is what tells the two apart.
    EXPECT_EQ(ReadArchiveDirectory(dir / "a.pac", file, d, error), DirectoryStatus::NotArchive);
    EXPECT_TRUE(error.failed());
}

}  // namespace
}  // namespace harvelin
