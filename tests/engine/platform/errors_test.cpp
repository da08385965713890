#include <gtest/gtest.h>

#include <cerrno>

#include "errors.h"
#include "messages.h"

namespace harvelin {

TEST(ErrorFromErrno, MapsAsAWindowsBuildWould) {
    struct Case {
        int err;
        bool folderMissing;
        int number;
    } cases[] = {
        {ENOENT, false, 53}, {ENOENT, true, 76},  {EACCES, false, 75},       {EPERM, false, 75},
        {EEXIST, false, 75}, {EISDIR, false, 75}, {ENOTDIR, false, 76},      {EROFS, false, 75},
        {ENOSPC, false, 61}, {ENOMEM, false, 7},  {ENAMETOOLONG, false, 52},
#ifdef EDQUOT  // no quotas in MinGW's C library
        {EDQUOT, false, 61},
#endif
    };
    for (const Case& c : cases) {
        Error e = ErrorFromErrno(c.err, c.folderMissing);
        EXPECT_EQ(e.number(), c.number) << "errno " << c.err;
        EXPECT_FALSE(e.description().empty()) << "errno " << c.err;
    }
    EXPECT_TRUE(ErrorFromErrno(0).ok());
    EXPECT_EQ(Error(53).description(), "ファイルが見つかりません。");
    // The system's own words travel along for the command line.
    EXPECT_EQ(ErrorFromErrno(EACCES).reason(), "Permission denied");
    EXPECT_EQ(ErrorFromErrno(ENOSPC).reason(), "No space left on device");
    EXPECT_EQ(Error(75).reason(), "");
}

// Error 62 has one text, from the table of messages, wherever it arises.
TEST(ErrorDescription, PastEndOfFileIsTheOneTextOfTheMessages) {
    EXPECT_EQ(Error(62).description(), messages::kPastEndOfFile);
    EXPECT_EQ(ErrorDescription(kErrPastEndOfFile), "ファイルにこれ以上データがありません。");
}

}  // namespace harvelin
