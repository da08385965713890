// The one rule for names that go into an archive and come out of one.
#include "stored_name.h"

#include <gtest/gtest.h>

#include <string>

namespace harvelin {
namespace {

TEST(StoredName, OneRuleForTheListTheWriterAndTheExtractor) {
    struct Case {
        std::string name;
        bool storable;    // the drop and the folder scan
        bool relative;    // the writer
        bool restorable;  // the extractor, the name read as code page 932
    };
    const Case cases[] = {
        {"a.txt", true, true, true},
        {"photos/sub/b.jpg", true, true, true},
        {"表.txt", true, true, true},  // 95 5C: a kanji, not a separator
        {"", false, false, false},
        {"a\\b", false, false, true},             // a stored name's separator
        {"\xF0\x9F\x98\x80", false, true, true},  // not code page 932
        {"\xC2\xA5", false, true, true},          // ¥ would come back as "\"
        {"C:x", true, false, false},
        {"../x", true, false, false},
        {"a/./b", true, false, false},
        {"a//b", true, false, false},
        {"/abs", true, false, false},
        {std::string("x\0y", 3), true, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsStorableName(c.name), c.storable) << c.name;
        EXPECT_EQ(IsStorableRelativeName(c.name), c.relative) << c.name;
        EXPECT_EQ(IsRestorableName(c.name, true), c.restorable) << c.name;
        EXPECT_FALSE(IsRestorableName(c.name, false)) << c.name;
    }
}

}  // namespace
}  // namespace harvelin
