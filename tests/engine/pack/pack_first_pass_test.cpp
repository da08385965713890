// The first pass: what each source is found to be before anything is written,
// and the directory made from it.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fakes.h"
#include "pack_support.h"
#include "platform/platform.h"
#include "writer.h"

namespace harvelin {
namespace {

using test::g_inject;
using test::Hex;
using test::Hooks;
using test::Inject;
using test::Listing;
using test::Pack;
using test::Parse;
using test::ParsedArchive;
using test::ReadBytes;
using test::RecordingWindow;
using test::ScriptedMessages;
using test::TempDir;
using test::ToHex;
using test::WriteBytes;

namespace fs = std::filesystem;

// Writes the number lowest byte first, as the archive's directory stores its times. The cast to
// char keeps the low 8 bits of each shifted value, so Le64(0x0102) is 02 01 and then six zero
// bytes.
std::string Le64(uint64_t v) {
    std::string s;
    for (int i = 0; i < 8; ++i)
        s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}

// Packs the same three files with flag 2 and with no flags, and compares the two archives. Header
// bytes 0 to 12, names, sizes and blocks must agree; only the flags byte at 13 and each entry's 28
// bytes of times and attributes may differ.
TEST(WriteArchive, TimesOptionStoresEachSourcesOwnTimesAndAttributes) {
    TempDir src;
    TempDir out;
    struct Case {
        const char* name;
        unsigned mode;  // on Windows: read-only without the owner's write bit
        long long writeSec;
        long writeNsec;
        // The plain file has 32; one without the owner's write bit has 1 more, 33, and one whose
        // name starts with a dot has 2 more, 34.
        uint32_t attributes;
    } cases[] = {
        {"plain.txt", 0644, 1600000000, 123456789, 32},
        {"locked.txt", 0444, 1200000000, 5, 33},
        {".hidden", 0600, 946684800, 999999999, 34},
    };
    std::vector<std::string> names;
    for (const Case& c : cases) {
        std::string path = src / c.name;
        WriteBytes(path, c.name);
        // The access time lies an hour before the write time and has its own fraction, so the two
        // fields cannot be swapped without the test noticing.
        test::SetTimesOf(path, test::FileTimeAt(c.writeSec - 3600, 700),
                         test::FileTimeAt(c.writeSec, c.writeNsec));
#ifdef _WIN32
        // Done last, because the file must still be writable while its bytes and times are set.
        if ((c.mode & 0200) == 0)
            test::MakeReadOnly(path);
        if (c.name[0] == '.')
            test::MakeHidden(path);
#else
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
#endif
        names.push_back(c.name);
    }
    // Times first: reading the files for the plain archive may move their access time.
    auto timed = Pack(src.path() + "/", names, out / "timed.pac", 2);
    auto plain = Pack(src.path() + "/", names, out / "plain.pac", 0);
    ASSERT_TRUE(plain->result);
    ASSERT_TRUE(timed->result);
    ParsedArchive p = Parse(ReadBytes(out / "plain.pac"));
    ParsedArchive t = Parse(ReadBytes(out / "timed.pac"));
    ASSERT_TRUE(p.complete);
    ASSERT_TRUE(t.complete);
    EXPECT_EQ(static_cast<uint8_t>(t.header[13]), 2);
    EXPECT_EQ(t.header.substr(0, 13), p.header.substr(0, 13));
    EXPECT_EQ(t.blocks, p.blocks);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Times count units of 100 ns, 10,000,000 to a second, and a smaller rest is cut off. For
        // plain.txt this is kTicksTo1970 + 16,000,000,001,234,567; the 5 ns of locked.txt give 0.
        uint64_t write = platform::kTicksTo1970 + static_cast<uint64_t>(c.writeSec) * 10000000 +
                         static_cast<uint64_t>(c.writeNsec / 100);
        // The 7 is the 700 ns set above, in units of 100 ns.
        uint64_t access =
            platform::kTicksTo1970 + static_cast<uint64_t>(c.writeSec - 3600) * 10000000 + 7;
        // The test does not set a creation time, so it takes the one the file system gave the
        // file.
        const uint64_t creation = test::LookAt(src / c.name).creation;
        std::string meta = Le64(creation) + Le64(access) + Le64(write) + Hex("00 00 00 00");
        // Three times of 8 bytes fill 0 to 23, so the attributes start at 24. The values here are
        // below 256 and need only the lowest of the four bytes.
        meta[24] = static_cast<char>(c.attributes);
        EXPECT_EQ(ToHex(t.entries[i].meta), ToHex(meta)) << c.name;
        EXPECT_EQ(p.entries[i].meta, std::string(28, '\0')) << c.name;
        EXPECT_EQ(t.entries[i].name, p.entries[i].name);
        EXPECT_EQ(t.entries[i].size, p.entries[i].size);
    }
}

// A directory of several megabytes is made again from the pack list as it is
// written, in pieces: every entry's name, size, times and attributes are
// those of its own source, across the pieces' edges and changes of folder.
TEST(WriteArchive, ALargeDirectoryWrittenInPiecesDescribesEverySource) {
    TempDir src;
    TempDir out;
    const std::vector<std::string> folderNames = {"a/", "b/", "c/"};
    std::vector<std::string> files;
    for (size_t f = 0; f < folderNames.size(); ++f) {
        fs::create_directory(src / folderNames[f]);
        for (int k = 0; k < 10; ++k) {
            const std::string name = "n" + std::to_string(k) + "_" + std::string(60, 'x');
            // Lengths run from 0 to 29, one for each file, so the size of an entry alone tells
            // which source it was made from.
            WriteBytes(src / (folderNames[f] + name), std::string(f * 10 + k, 'd'));
            files.push_back(folderNames[f] + name);
        }
    }
    for (int32_t flags : {0, 2}) {
        SCOPED_TRACE(flags);
        std::vector<std::string> folders;
        std::vector<std::string> names;
        std::vector<size_t> which;
        // An entry takes 34 bytes and its name of 63, so 40,000 of them make a directory of about
        // 3.9 MB from only 30 files.
        for (size_t i = 0; i < 40000; ++i) {
            // Entries 0 to 6 lie in a/, 7 to 13 in b/, 14 to 20 in c/, and 21 is in a/ again. The
            // file number repeats after 10 entries and the folders after 21, so all 30 files come
            // up within 210 entries.
            const size_t f = i / 7 % folderNames.size();  // a new folder every 7 entries
            const size_t k = i % 10;
            folders.push_back(src.path() + "/" + folderNames[f]);
            names.push_back(files[f * 10 + k].substr(2));
            which.push_back(f * 10 + k);
        }
        RecordingWindow window;
        ScriptedMessages messages;
        ASSERT_TRUE(WriteArchive(window, messages, folders, names, out / "big.pac",
                                 ExistingTarget::Replace, flags, nullptr, ""));
        const ParsedArchive a = Parse(ReadBytes(out / "big.pac"));
        ASSERT_TRUE(a.complete);
        ASSERT_EQ(a.entries.size(), names.size());
        std::vector<std::string> meta(files.size());
        for (size_t i = 0; i < names.size(); ++i) {
            const size_t w = which[i];
            ASSERT_EQ(a.entries[i].name, names[i]) << i;
            ASSERT_EQ(a.entries[i].size, w) << i;
            ASSERT_EQ(a.blocks[i], std::string(w, 'd')) << i;
            // The first entry of a source sets what its later entries must repeat.
            if (meta[w].empty())
                meta[w] = a.entries[i].meta;
            ASSERT_EQ(a.entries[i].meta, meta[w]) << i;
            // One check for both runs: without flags the 28 bytes must be zero, with flag 2 they
            // must not be.
            ASSERT_EQ(a.entries[i].meta == std::string(28, '\0'), flags == 0) << i;
        }
    }
}

// The file holds one byte and only its reported size is too large, so the refusal must come from
// the first pass: nothing is written and the output folder stays empty.
TEST(WriteArchive, TooLargeSourceIsNamedInTheBox) {
    TempDir src;
    TempDir out;
    WriteBytes(src / "big.bin", "x");
    Hooks hooks(Inject::StatSays2GiB, src / "big.bin");
    auto run = Pack(src.path() + "/", {"big.bin"}, out / "big.pac", 0);
    ASSERT_EQ(run->messages.shown.size(), 1u);
    const std::string& text = run->messages.shown[0].text;
    EXPECT_NE(text.find("大きすぎます"), std::string::npos) << text;
    EXPECT_NE(text.find(src / "big.bin"), std::string::npos) << text;
    EXPECT_EQ(g_inject.writes, 0);
    EXPECT_TRUE(Listing(out.path()).empty());
}

}  // namespace
}  // namespace harvelin
