// The stored names of a restore's entries as paths beneath its destination.
#include "restore/stored_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive_format.h"
#include "archive_reader.h"

namespace harvelin {
namespace {

int Sign(int value) {
    return value < 0 ? -1 : value > 0 ? 1 : 0;
}

// "/" and "\" separate alike, in the order, the shared levels and the
// level ends, across the stretches compared a block at a time too.
TEST(StoredNames, BothSeparatorsReadAlike) {
    const std::string deep(40, 'x');
    struct Case {
        std::string a;
        std::string b;
        int order;
        size_t shared;
    } cases[] = {
        {"a\\b\\", "a/b/", 0, 2},
        {"a/", "a\\", 0, 1},
        {"a\\b\\c\\", "a\\b\\", 1, 2},
        {"a\\x\\", "a\\y\\", -1, 1},
        {"ab\\", "a\\", 1, 0},
        {deep + "\\a\\", deep + "/b\\", -1, 1},
        {deep + "\\" + deep + "\\", deep + "/" + deep + "/", 0, 2},
        {"", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " | " + c.b);
        EXPECT_EQ(Sign(CompareAsStored(c.a, c.b)), c.order);
        EXPECT_EQ(Sign(CompareAsStored(c.b, c.a)), -c.order);
        EXPECT_EQ(SharedLevels(c.a, c.b), c.shared);
    }
    EXPECT_EQ(LevelCount("a\\bc/d\\"), 3u);
    EXPECT_EQ(LevelEnd("a\\bc/d\\", 0), 1u);
    EXPECT_EQ(LevelEnd("a\\bc/d\\", 1), 4u);
    EXPECT_EQ(LevelEnd("a\\bc/d\\", 2), 6u);
    EXPECT_EQ(LevelEnd("a\\bc/d\\", 3), std::string_view::npos);
    EXPECT_EQ(FolderPart("a\\b/c.txt"), "a\\b");
    EXPECT_EQ(LeafPart("a\\b/c.txt"), "c.txt");
    EXPECT_EQ(FolderPart("c.txt"), "");
    EXPECT_EQ(LeafPart("c.txt"), "c.txt");
    EXPECT_EQ(BackslashesToSlashes("a\\b/c"), "a/b/c");
}

EntryTable Table(const std::vector<std::string>& names) {
    EntryTable table;
    table.Reserve(names.size(), false);
    for (const std::string& name : names) {
        EntryHeader header;
        header.Name.assign(name.begin(), name.end());
        header.NameLength = static_cast<int16_t>(name.size());
        table.Add(header);
    }
    return table;
}

// Unsafe names are neither restored nor counted; a name stored twice is
// found however its separators are written; the folders come in order of
// first appearance, a folder just before not repeated, only those of the
// entries restored; the second byte of 表 is no separator.
TEST(StoredNames, SafeNamesCopiesAndFoldersInOrder) {
    const EntryTable entries = Table({"a\\1", "a\\2", "b/3", "a\\1", "..\\evil", "a/1", "c\\d\\4",
                                      "top", "\x95\x5C.txt", "c:\\5"});
    const std::vector<bool> safe{true, true, true, true, false, true, true, true, true, false};
    const std::vector<bool> twice{true, false, false, true,  false,
                                  true, false, false, false, false};

    StoredNames all;
    all.Read(entries, nullptr);
    EXPECT_EQ(all.safe, safe);
    EXPECT_EQ(all.storedTwice, twice);
    EXPECT_EQ(all.folders, (std::vector<std::string>{"a\\", "b/", "a\\", "a/", "c\\d\\"}));

    const std::vector<bool> only{true, false, false, false, true, false, true};
    StoredNames chosen;
    chosen.Read(entries, &only);
    EXPECT_EQ(chosen.safe, safe);
    EXPECT_EQ(chosen.storedTwice, twice) << "a copy counts whether it is chosen or not";
    EXPECT_EQ(chosen.folders, (std::vector<std::string>{"a\\", "c\\d\\"}));
}

}  // namespace
}  // namespace harvelin
