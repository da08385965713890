// The output: each block written where the block plan puts it, enciphered
// or not, with the bar and the checks of writing every block as it comes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fakes.h"
#include "pack_support.h"
#include "platform/platform.h"
#include "writer.h"

namespace harvelin {
namespace {

using test::CancellingProgress;
using test::CipherFolderGuard;
using test::ExpectAdvancesInOrder;
using test::ExpectBarNeverGoesBack;
using test::ExpectBusyProtocol;
using test::g_inject;
using test::Hex;
using test::Hooks;
using test::Inject;
using test::kMiB;
using test::Listing;
using test::Pack;
using test::PackRun;
using test::Parse;
using test::ParsedArchive;
using test::RandomBytes;
using test::ReadBytes;
using test::RecordingWindow;
using test::ScriptedMessages;
using test::TempDir;
using test::WriteBytes;

namespace fs = std::filesystem;

// Each block is enciphered by itself from a fresh sum, with the key made from
// the password; an empty file has an empty block; lengths do not change.
TEST(WriteArchive, CipherEnciphersEachBlockWithThePreparedKey) {
    TempDir src;
    TempDir out;
    const std::string spaces(40, ' ');
    const std::string long45 = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHI";
    struct Case {
        const char* label;
        std::string password;
        std::string key;
    } cases[] = {
        {"empty password: default key", "", "nretnaL_etiK" + spaces},
        {"short password", "abc", "cba" + spaces},
        {"45 bytes: no spaces", long45, std::string(long45.rbegin(), long45.rend())},
        {"kanji reversed by character", "表示", Hex("8E A6 95 5C") + spaces},
        // Keys whose 256 periods exceed the usual piece, and one too long to
        // cut the block into pieces at all.
        {"600 bytes", std::string(599, 'p') + "q", "q" + std::string(599, 'p')},
        {"270,000 bytes", "r" + std::string(269999, 's'), std::string(269999, 's') + "r"},
    };
    // The last file spans several pieces of the enciphering buffer.
    const std::vector<std::string> contents = {RandomBytes(1000, 1), "", "xyz",
                                               RandomBytes(400000, 2)};
    std::vector<std::string> names;
    for (size_t i = 0; i < contents.size(); ++i) {
        names.push_back("f" + std::to_string(i));
        WriteBytes(src / names.back(), contents[i]);
    }
    auto plain = Pack(src.path() + "/", names, out / "plain.pac", 0);
    ASSERT_TRUE(plain->result);
    const std::string plainBytes = ReadBytes(out / "plain.pac");
    for (const Case& c : cases) {
        auto run = Pack(src.path() + "/", names, out / "c.pac", 1, true, c.password);
        ASSERT_TRUE(run->result) << c.label;
        std::string bytes = ReadBytes(out / "c.pac");
        ASSERT_EQ(bytes.size(), plainBytes.size()) << c.label;
        ParsedArchive a = Parse(bytes);
        ASSERT_TRUE(a.complete) << c.label;
        EXPECT_EQ(static_cast<uint8_t>(a.header[13]), 1) << c.label;
        for (size_t i = 0; i < contents.size(); ++i) {
            EXPECT_TRUE(a.blocks[i] == test::ReferenceEncipher(contents[i], c.key))
                << c.label << ", file " << i;
        }
        // Everything before the blocks matches the plain archive but the flags
        // and the key check value.
        size_t blocksAt = bytes.size() - (1000 + 3 + 400000);
        std::string head = bytes.substr(0, blocksAt);
        head[13] = 0;
        EXPECT_NE(head.substr(17, 4), std::string(4, '\0')) << c.label;
        head.replace(17, 4, std::string(4, '\0'));
        EXPECT_EQ(head, plainBytes.substr(0, blocksAt)) << c.label;
    }
}

// The writer enciphers a block in pieces of whole multiples of 256 key lengths
// (about 128 KiB, or one period when that is longer): after 256 key lengths the
// key index is back at 0 and the sum has gained 256 times the key's byte sum,
// which is 0 modulo 256. Every block must equal one call over the whole block,
// for key lengths whose period does not divide the piece target and for
// lengths on either side of a period and of a piece.
TEST(WriteArchive, CipherPiecesGiveTheBytesOfOneCall) {
    struct Case {
        std::string password;
        std::string key;
    } cases[] = {
        {"abc", "cba" + std::string(40, ' ')},                       // 43
        {"1234567", "7654321" + std::string(40, ' ')},               // 47
        {std::string(510, 'x') + "y", "y" + std::string(510, 'x')},  // 511
        {std::string(512, 'x') + "y", "y" + std::string(512, 'x')},  // 513
        {std::string(599, 'p') + "q", "q" + std::string(599, 'p')},  // 600
    };
    for (const Case& c : cases) {
        const size_t period = 256 * c.key.size();
        const size_t piece = std::max<size_t>(1, (size_t{1} << 17) / period) * period;
        std::set<size_t> lengths = {1, period - 1, period, period + 1};
        for (size_t k : {1, 2}) {
            for (size_t d : {k * piece - 1, k * piece, k * piece + 1})
                lengths.insert(d);
        }
        SCOPED_TRACE("key length " + std::to_string(c.key.size()));
        TempDir src;
        TempDir out;
        std::vector<std::string> names;
        std::vector<std::string> contents;
        for (size_t n : lengths) {
            names.push_back("f" + std::to_string(n));
            contents.push_back(RandomBytes(n, static_cast<unsigned>(n)));
            WriteBytes(src / names.back(), contents.back());
        }
        auto run = Pack(src.path() + "/", names, out / "c.pac", 1, true, c.password);
        ASSERT_TRUE(run->result);
        ParsedArchive a = Parse(ReadBytes(out / "c.pac"));
        ASSERT_TRUE(a.complete);
        for (size_t i = 0; i < contents.size(); ++i) {
            EXPECT_TRUE(a.blocks[i] == test::ReferenceEncipher(contents[i], c.key))
                << contents[i].size() << " bytes";
        }
    }
}

TEST(WriteArchive, EmptyFilesNeverNeedTheCipherLibrary) {
    TempDir src;
    TempDir out;
    TempDir noLibrary;
    WriteBytes(src / "e1", "");
    WriteBytes(src / "e2", "");
    CipherFolderGuard guard(noLibrary.path());
    auto run = Pack(src.path() + "/", {"e1", "e2"}, out / "e.pac", 3);
    EXPECT_TRUE(run->result);
    EXPECT_TRUE(run->messages.shown.empty());
}

// A source that grew after its size was taken contributes exactly that size.
TEST(WriteArchive, ASourceThatGrewIsCopiedToItsRecordedSize) {
    TempDir src;
    TempDir out;
    for (int32_t flags : {0, 1}) {
        WriteBytes(src / "g", "grow");
        std::string bytes;
        {
            Hooks hooks(Inject::GrowOnOpen, src / "g");
            auto run = Pack(src.path() + "/", {"g"}, out / "g_inject.pac", flags);
            ASSERT_TRUE(run->result) << flags;
        }
        ParsedArchive a = Parse(ReadBytes(out / "g_inject.pac"));
        ASSERT_TRUE(a.complete) << flags;
        EXPECT_EQ(a.entries[0].size, 4u);
        std::string expected =
            flags ? test::ReferenceEncipher("grow", "nretnaL_etiK" + std::string(40, ' '))
                  : std::string("grow");
        EXPECT_EQ(a.blocks[0], expected) << flags;
    }
}

// Small blocks gather in one buffer and large ones are copied on their own;
// blocks of every size, some running over the buffer's edge, in two folders
// taken in turn, give exactly the bytes of the files, plain and enciphered.
TEST(WriteArchive, GatheredAndCopiedBlocksGiveTheFilesBytes) {
    TempDir src;
    TempDir out;
    fs::create_directory(src / "a");
    fs::create_directory(src / "b");
    const size_t sizes[] = {0, 1, 65535, 65536, 65537, 4095, 300000, 40000, 17, 1 << 20};
    std::vector<std::string> names;
    std::vector<std::string> contents;
    for (int i = 0; i < 60; ++i) {
        names.push_back(std::string(i % 2 ? "b/" : "a/") + std::to_string(i));
        contents.push_back(RandomBytes(sizes[i % std::size(sizes)], static_cast<unsigned>(i)));
        WriteBytes(src / names.back(), contents.back());
    }
    for (int32_t flags : {0, 1}) {
        auto run = Pack(src.path() + "/", names, out / "g_inject.pac", flags);
        ASSERT_TRUE(run->result) << flags;
        ParsedArchive a = Parse(ReadBytes(out / "g_inject.pac"));
        ASSERT_TRUE(a.complete) << flags;
        ASSERT_EQ(a.blocks.size(), contents.size());
        for (size_t i = 0; i < contents.size(); ++i) {
            const std::string expected =
                flags ? test::ReferenceEncipher(contents[i], "nretnaL_etiK" + std::string(40, ' '))
                      : contents[i];
            EXPECT_TRUE(a.blocks[i] == expected) << flags << " " << names[i];
        }
        EXPECT_EQ(run->progress.values.size(), 1u + 60u + 1u) << flags;
    }
}

// The disk fills part way through a buffer of gathered blocks: the bar has
// moved for exactly the files whose last byte was written, as when every
// block is written as it comes, and the run fails once with 61.
TEST(WriteArchive, DiskFullInsideAGatheredBufferCountsOnlyWrittenFiles) {
    TempDir src;
    TempDir out;
    constexpr size_t kCount = 100;  // one bar move per file
    constexpr size_t kSize = 20000;
    constexpr size_t kDirectory = 21 + kCount * (34 + 3);
    std::vector<std::string> names;
    for (size_t i = 0; i < kCount; ++i) {
        names.push_back(std::to_string(100 + i));
        WriteBytes(src / names.back(), std::string(kSize, static_cast<char>('a' + i % 26)));
    }
    struct Case {
        const char* what;
        size_t budget;
        int filesWritten;
    } cases[] = {
        {"inside the directory", 100, 0},
        {"at the directory's end", kDirectory, 0},
        {"at a file's end", kDirectory + 3 * kSize, 3},
        {"one byte short of a file's end", kDirectory + 3 * kSize - 1, 2},
        {"in the second buffer", kDirectory + 60 * kSize + 7, 60},
        {"one byte short of the end", kDirectory + kCount * kSize - 1, 99},
    };
    for (const Case& c : cases) {
        WriteBytes(out / "out.pac", "old");
        std::unique_ptr<PackRun> run;
        {
            Hooks hooks(Inject::WriteBudget, "");
            g_inject.budget = c.budget;
            run = Pack(src.path() + "/", names, out / "out.pac", 0);
        }
        EXPECT_FALSE(run->result) << c.what;
        ASSERT_EQ(run->messages.shown.size(), 1u) << c.what;
        EXPECT_EQ(run->messages.shown[0].title, "エラー番号 61") << c.what;
        EXPECT_EQ(run->progress.values.back(), static_cast<float>(c.filesWritten)) << c.what;
        ExpectBusyProtocol(run->window, c.filesWritten);
        EXPECT_EQ(Listing(out.path()), std::set<std::string>{"out.pac"}) << c.what;
        EXPECT_EQ(ReadBytes(out / "out.pac"), "old") << c.what;
    }
}

TEST(WriteArchive, ProgressMovesByTheNumberOfUpdates) {
    TempDir src;
    TempDir out;
    WriteBytes(src / "e", "");
    std::vector<float> twoHundred;
    for (int k = 0; k < 100; ++k)
        twoHundred.push_back(static_cast<float>(2 * ((k + 1) / 2)));
    struct Case {
        size_t files;
        std::vector<float> shown;
    } cases[] = {
        {1, {100}},
        {4, {25, 50, 75, 100}},
        {200, twoHundred},
    };
    for (const Case& c : cases) {
        auto run = Pack(src.path() + "/", std::vector<std::string>(c.files, "e"), out / "p.pac", 0);
        ASSERT_TRUE(run->result) << c.files;
        std::vector<std::string> events = {"value=0", "max=100", "min=0"};
        for (float v : c.shown)
            events.push_back("value=" + std::to_string(static_cast<int>(v)));
        events.push_back("value=0");
        EXPECT_EQ(run->progress.events, events) << c.files << " files";
        ExpectBusyProtocol(run->window, static_cast<int>(c.shown.size()));
    }
}

TEST(WriteArchive, WithoutProgressBarTheWindowIsRepaintedOnlyAtTheStart) {
    TempDir src;
    TempDir out;
    WriteBytes(src / "a", "a");
    auto run = Pack(src.path() + "/", {"a", "a", "a"}, out / "p.pac", 0, false);
    ASSERT_TRUE(run->result);
    ExpectBusyProtocol(run->window, 0);
}

// A stop leaves the old archive byte for byte and no temporary file beside
// it, shows no box, and gives the window back; whether it comes before the
// run, between two files or inside a large one, copied or enciphered.
TEST(WriteArchive, AStopKeepsTheOldTargetAndLeavesNoTemporaryFile) {
    TempDir src;
    WriteBytes(src / "a", RandomBytes(100 << 10, 1));  // copied whole: its step comes at once
    WriteBytes(src / "big", RandomBytes(3 * kMiB + 5, 2));
    WriteBytes(src / "c", "last");
    const std::vector<std::string> names = {"a", "big", "c"};
    const std::vector<std::string> folders(names.size(), src.path() + "/");
    const auto insideBig = [](float v) { return v > 33 && v < 67; };
    struct Case {
        const char* name;
        int32_t flags;
        std::function<bool(float)> when;  // none: asked before the run
        size_t valuesAfterStart;          // bar values after the first 0
    } cases[] = {
        {"before the run", 0, nullptr, 0},
        {"between two files", 0, [](float v) { return v == 33; }, 1},
        {"inside a copied file", 0, insideBig, 2},
        {"inside an enciphered file", 1, insideBig, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir out;
        WriteBytes(out / "p.pac", "the old archive");
        CancelRequest cancel;
        if (!c.when)
            cancel.Request();
        CancellingProgress progress(cancel, c.when);
        RecordingWindow window;
        ScriptedMessages messages;
        EXPECT_FALSE(WriteArchive(window, messages, folders, names, out / "p.pac",
                                  ExistingTarget::Replace, c.flags, &progress, "", &cancel));
        EXPECT_TRUE(cancel.stopped());
        EXPECT_TRUE(messages.shown.empty()) << "a stop is no failure to report";
        EXPECT_EQ(ReadBytes(out / "p.pac"), "the old archive");
        EXPECT_EQ(Listing(out.path()), (std::set<std::string>{"p.pac"}));
        EXPECT_EQ(window.events.back(), "enabled=1");
        EXPECT_EQ(window.pointer, BusyWindow::Pointer::Default);
        ExpectBarNeverGoesBack(progress.values, false);
        // The run stopped at the first check after the request.
        if (c.valuesAfterStart > 0) {
            EXPECT_EQ(progress.values.size(), 1 + c.valuesAfterStart);
        }
    }
}

// Between the design's steps the bar follows the bytes of a large file,
// never past that file's own step and without a repaint of its own; the
// design's values at its steps stay.
TEST(WriteArchive, TheBarMovesWithinALargeFileUpToItsOwnStep) {
    TempDir src;
    WriteBytes(src / "small", "12345");
    WriteBytes(src / "big", RandomBytes(5 * kMiB, 3));
    struct Case {
        const char* name;
        std::vector<std::string> names;
        int32_t flags;
        std::vector<float> values;  // empty: only the rules
        int steps;                  // the design's moves, each with its repaint
    } cases[] = {
        {"one file", {"big"}, 0, {0, 20, 40, 60, 80, 100, 0}, 1},
        {"among small files", {"small", "big", "small"}, 0, {0, 33, 40, 46, 53, 60, 67, 100, 0}, 3},
        {"one enciphered file", {"big"}, 1, {}, 1},
        {"enciphered among small files", {"small", "big", "small"}, 1, {}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir out;
        auto run = Pack(src.path() + "/", c.names, out / "p.pac", c.flags);
        ASSERT_TRUE(run->result);
        const std::vector<float>& values = run->progress.values;
        if (!c.values.empty()) {
            EXPECT_EQ(values, c.values);
        }
        ExpectBarNeverGoesBack(values);
        ExpectBusyProtocol(run->window, c.steps);
        ExpectAdvancesInOrder(run->progress.advances, static_cast<int64_t>(c.names.size()),
                              c.names.size() == 1 ? 0 : 1);
        // The large file's own range, 0 to 100 or 33 to 67, is crossed in several moves.
        const float from = c.names.size() == 1 ? 0 : 33;
        const float to = c.names.size() == 1 ? 100 : 67;
        EXPECT_GE(std::count_if(values.begin(), values.end(),
                                [&](float v) { return v > from && v < to; }),
                  3);
    }
}

}  // namespace
}  // namespace harvelin
