// Open files: what may be opened for reading.
#include "platform/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fakes.h"

namespace harvelin::platform {
namespace {

using test::TempDir;

TEST(FileOpenRead, RefusesAPipe) {
    TempDir dir;
    const std::string pipe = dir / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // On Linux, O_RDWR opens a pipe without waiting for a peer. The descriptor also counts as a
    // writer, so a plain read-only open of the pipe would return instead of blocking.
    int holder = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    File in;
    EXPECT_EQ(File::OpenRead(pipe, in).number(), 75);
    EXPECT_FALSE(in.isOpen());
    ::close(holder);
}

}  // namespace
}  // namespace harvelin::platform
