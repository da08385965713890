// Packs random trees with the writer and restores them with the extractor:
// contents, times and the read-only bit come back as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "archive_reader.h"
#include "extractor.h"
#include "fakes.h"
#include "options.h"
#include "platform/platform.h"
#include "writer.h"

namespace harvelin {
namespace {

using test::ReadBytes;
using test::RecordingProgress;
using test::RecordingWindow;
using test::ScriptedMessages;
using test::ScriptedQuestion;
using test::TempDir;
using test::WriteBytes;
namespace fs = std::filesystem;

// Parts of names: ASCII, kana (full and half width), kanji, among them those
// whose second code page 932 byte is 0x5C (表, ソ, 能).
const char* const kNameParts[] = {
    "readme", "data_01", "a",      "Mixed Case", "x.y.z", "ふぁいる",     "カタカナ", "ﾃｽﾄ",
    "漢字",   "表",      "ソース", "能力",       "資料①", "日本語の名前", "~tilde",   "-dash",
};

// One drawn file, used twice: Materialise writes it to disk from these fields, and the test later
// holds the restored copy against the same fields. The name serves as the path beneath the source
// root, the name given to the writer and the path beneath the destination.
struct SourceFile {
    std::string name;  // relative, "/" between parts
    std::string contents;
    bool readOnly = false;
    uint64_t access = 0;  // FILETIME values
    uint64_t write = 0;
};

// A tree of up to 40 files in nested folders, sizes 0 to 3 MiB, fixed by the seed.
std::vector<SourceFile> RandomTree(uint32_t seed) {
    // The generator's sequence depends on the seed alone, so names, sizes and contents repeat from
    // run to run. The times are counted back from the current clock and move with it.
    std::mt19937 rng(seed);
    // Gives 0 to n - 1. The argument must be above zero, since it is the divisor.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const int partCount = static_cast<int>(std::size(kNameParts));
    std::vector<SourceFile> files;
    std::set<std::string> used;
    // 5 to 39 files.
    int count = 5 + pick(35);
    const time_t now = std::time(nullptr);
    for (int i = 0; i < count; ++i) {
        SourceFile f;
        std::string name = "tree" + std::to_string(seed);
        // Adds none to three folder levels beneath the tree's own folder. Parts may repeat, so
        // files can share folders or nest equal names.
        for (int depth = pick(4); depth > 0; --depth)
            name += "/" + std::string(kNameParts[pick(partCount)]);
        // The index keeps each path unique even when the same parts are drawn again. The ".bin"
        // ending, which no folder part has, keeps a file from taking the place of a folder another
        // file needs.
        name += "/" + std::string(kNameParts[pick(partCount)]) + "_" + std::to_string(i) + ".bin";
        f.name = name;
        // Of ten kinds, 0 is an empty file, 1 to 7 give up to 4999 bytes, and 8 and 9 give up to
        // one byte below 3 MiB.
        int kind = pick(10);
        size_t size = kind == 0  ? 0
                      : kind < 8 ? static_cast<size_t>(pick(5000))
                                 : static_cast<size_t>(pick(3 << 20));
        f.contents.resize(size);
        for (char& c : f.contents)
            c = static_cast<char>(rng());
        f.readOnly = pick(4) == 0;
        // Access after write and within the last day, so that reading the
        // sources while packing leaves the access time alone (relatime).
        const int64_t writeSeconds = now - 86400 * (2 + pick(5000));
        // Between 2 and 5001 days back, so older than any access time drawn below, which lies 60
        // to 3659 seconds back.
        f.write = test::FileTimeAt(writeSeconds, pick(1000000000));
        const int64_t accessSeconds = now - 60 - pick(3600);
        f.access = test::FileTimeAt(accessSeconds, pick(1000000000));
        files.push_back(std::move(f));
    }
    return files;
}

// Writes the tree beneath root. Files that share a folder are fine, because create_directories
// accepts one that is already there.
void Materialise(const std::string& root, const std::vector<SourceFile>& files) {
    for (const SourceFile& f : files) {
        std::string path = root + "/" + f.name;
        fs::create_directories(test::PathOf(path).parent_path());
        WriteBytes(path, f.contents);
        // The times are set after the contents, as writing would move the write time again, and
        // the read-only bit comes last, once nothing more has to be written.
        test::SetTimesOf(path, f.access, f.write);
        if (f.readOnly)
            test::MakeReadOnly(path);
    }
}

TEST(RoundTrip, RandomTreesComeBackAsTheyWere) {
    // The flags go to the writer alone. The extractor gets only the password, so it has to learn
    // from the archive how the files were packed.
    struct Case {
        uint32_t seed;
        int32_t flags;
        std::string password;
    };
    const Case cases[] = {
        {1, 0, ""},
        {2, OptionCipher, ""},
        {3, OptionTimes, ""},
        {4, OptionCipher | OptionTimes, "pw"},
        {5, OptionCipher, "a password of more than forty bytes, so no spaces"},
        {6, OptionCipher | OptionTimes, "秘密の合言葉"},
        {7, OptionCipher | OptionTimes, "二十文字の漢字で作った長い長い長い長い合言葉です"},
        {8, OptionTimes, "ignored without the cipher"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed) + ", options " + std::to_string(c.flags));
        // A new folder for each case, so no case meets the files of another.
        TempDir tmp;
        const std::string src = tmp / "src", dest = tmp / "dest", archive = tmp / "a.pac";
        std::vector<SourceFile> files = RandomTree(c.seed);
        Materialise(src, files);

        // Parallel lists: folders[i] + names[i] is the path of file i on disk.
        std::vector<std::string> folders, names;
        for (const SourceFile& f : files) {
            folders.push_back(src + "/");
            names.push_back(f.name);
        }
        RecordingWindow window;
        ScriptedMessages messages;
        RecordingProgress progress;
        // A failed ASSERT ends the whole test, the remaining cases included, since nothing after
        // it makes sense without an archive.
        ASSERT_TRUE(WriteArchive(window, messages, folders, names, archive, ExistingTarget::Keep,
                                 c.flags, &progress, c.password))
            << (messages.shown.empty() ? "" : messages.shown[0].text);

        // What the archive carries, to tell the writer's part from the extractor's.
        std::map<std::string, DirectoryEntry> stored;
        {
            platform::File file;
            ArchiveDirectory directory;
            Error error;
            ASSERT_EQ(ReadArchiveDirectory(archive, file, directory, error), DirectoryStatus::Ok);
            for (const DirectoryEntry& e : directory.entries) {
                // Stored names have "\" between their parts; with "/" instead they match
                // SourceFile::name and can be looked up by it. Replacing single bytes needs an
                // encoding such as UTF-8, where 0x5C never occurs inside a longer character.
                std::string native = e.name;
                std::replace(native.begin(), native.end(), '\\', '/');
                stored[native] = e;
            }
        }

        fs::create_directory(test::PathOf(dest));
        ScriptedQuestion question;
        AnswerVariables answers;
        // The extractor gets its own copy, so the checks below use the path as first chosen.
        std::string destination = dest;
        ASSERT_EQ(ExtractArchive(window, messages, question, answers, archive, destination,
                                 &progress, c.password),
                  1);
        // The destination started empty, so there was no existing file to ask about.
        EXPECT_TRUE(question.asked.empty());

        std::set<std::string> expectedTree, restoredTree;
        for (const SourceFile& f : files) {
            // Adds the file and each folder above it: "tree1/a/b_0.bin" gives itself, "tree1/a"
            // and "tree1". The parent of a single relative part is empty, which ends the loop.
            // Comparing whole sets also catches anything extra left in the destination.
            for (fs::path p = test::PathOf(f.name); !p.empty(); p = p.parent_path())
                expectedTree.insert(test::TextOf(p));
        }
        for (auto& e : fs::recursive_directory_iterator(test::PathOf(dest))) {
            restoredTree.insert(test::TextOf(fs::relative(e.path(), test::PathOf(dest))));
        }
        EXPECT_EQ(restoredTree, expectedTree);

        for (const SourceFile& f : files) {
            SCOPED_TRACE(f.name);
            const std::string path = dest + "/" + f.name;
            const test::OnDisk st = test::LookAt(path);  // before reading moves the access time
            const bool writable = !st.readOnly;
            if (c.flags & OptionTimes) {
                EXPECT_EQ(st.lastWrite, f.write);
                // The disk is compared with the archive, then the archive with the source, so a
                // failure shows which half lost the access time.
                EXPECT_EQ(st.lastAccess, stored[f.name].lastAccessTime);
                EXPECT_EQ(stored[f.name].lastAccessTime, f.access);
                EXPECT_EQ(writable, !f.readOnly);
            } else {
                // Without OptionTimes even a file that was read-only in the source comes back
                // writable.
                EXPECT_TRUE(writable);
            }
            // Compared as a bool so that a failure does not print megabytes of binary contents.
            EXPECT_EQ(ReadBytes(path) == f.contents, true) << "contents differ";
        }
    }
}

}  // namespace
}  // namespace harvelin
