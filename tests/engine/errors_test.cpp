#include <gtest/gtest.h>

#include <cerrno>

#include "errors.h"

namespace harvelin {

TEST(ErrorFromErrno, MapsAsAWindowsBuildWould) {
    struct Case {
        int err;
        bool folderMissing;
        int number;
    } cases[] = {
        {ENOENT, false, 53}, {ENOENT, true, 76},  {EACCES, false, 75},  {EPERM, false, 75},
        {EEXIST, false, 75}, {EISDIR, false, 75}, {ENOTDIR, false, 76}, {EROFS, false, 75},
        {ENOSPC, false, 61}, {EDQUOT, false, 61}, {ENOMEM, false, 7},   {ENAMETOOLONG, false, 52},
    };
    for (const Case& c : cases) {
        Error e = ErrorFromErrno(c.err, c.folderMissing);
        EXPECT_EQ(e.number(), c.number) << "errno " << c.err;
        EXPECT_FALSE(e.description().empty()) << "errno " << c.err;
    }
    EXPECT_TRUE(ErrorFromErrno(0).ok());
    EXPECT_EQ(Error(53).description(), "ファイルが見つかりません。");
}

}  // namespace harvelin
