#include "pack_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace harvelin {
namespace {

// Folders and names read back as added, across the arena's chunk edges and
// for a text longer than a chunk; a folder repeated by the entries after it
// is the same text, kept once.
TEST(PackList, GivesBackEveryFolderAndName) {
    std::vector<std::string> folders;
    std::vector<std::string> names;
    for (int i = 0; i < 50000; ++i) {
        folders.push_back("/src/folder" + std::to_string(i / 100) + "/");
        names.push_back("sub/" + std::string(static_cast<size_t>(i % 61), 'n') + std::to_string(i));
    }
    folders.push_back("/src/");
    names.push_back(std::string(3u << 20, 'L'));
    folders.push_back("/src/");
    names.push_back("");
    const PackList list(folders, names);
    ASSERT_EQ(list.size(), names.size());
    std::string path;
    for (size_t i = 0; i < list.size(); ++i) {
        ASSERT_EQ(list.folder(i), folders[i]) << i;
        ASSERT_EQ(list.name(i), names[i]) << i;
        list.PathOf(i, path);
        ASSERT_EQ(path, folders[i] + names[i]) << i;
    }
    EXPECT_EQ(list.folder(0).data(), list.folder(99).data());
    EXPECT_NE(list.folder(99).data(), list.folder(100).data());
    EXPECT_TRUE(PackList().empty());
}

}  // namespace
}  // namespace harvelin
