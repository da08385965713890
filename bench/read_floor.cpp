// The pack floor: opens and reads every file of a list to its end, and does
// nothing else with the bytes.
//
//   read_floor [-j THREADS] LIST
//
// LIST holds NUL-terminated paths.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "floor_common.h"

int main(int argc, char** argv) {
    const int threads = floor_bench::Threads(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: read_floor [-j THREADS] LIST\n");
        return 2;
    }
    const std::vector<std::string> paths = floor_bench::ReadRecords(argv[1]);
    constexpr size_t kBuffer = size_t{1} << 20;
    const bool ok = floor_bench::RunAll(paths.size(), threads, [&](size_t i) {
        thread_local std::unique_ptr<char[]> buffer(new char[kBuffer]);
        const int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::perror(paths[i].c_str());
            return false;
        }
        ssize_t n;
        while ((n = ::read(fd, buffer.get(), kBuffer)) > 0) {
        }
        ::close(fd);
        return n == 0;
    });
    return ok ? 0 : 1;
}
