// The restore floor: makes the folders of a list, then creates and writes
// every file of it with its size in bytes, and does nothing else.
//
//   write_floor [-j THREADS] LIST DESTINATION
//
// LIST holds NUL-terminated records "SIZE NAME", NAME relative, "/" between
// its parts. The folders are made first, in list order, on one thread, as a
// restore makes them; the files are then shared among the threads.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>

#include "floor_common.h"

int main(int argc, char** argv) {
    const int threads = floor_bench::Threads(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: write_floor [-j THREADS] LIST DESTINATION\n");
        return 2;
    }
    const std::vector<std::string> records = floor_bench::ReadRecords(argv[1]);
    const std::string destination = std::string(argv[2]) + "/";
    std::vector<std::string> paths;
    std::vector<size_t> sizes;
    size_t largest = 0;
    std::set<std::string> folders;
    for (const std::string& record : records) {
        const size_t space = record.find(' ');
        if (space == std::string::npos) {
            std::fprintf(stderr, "bad record: %s\n", record.c_str());
            return 2;
        }
        sizes.push_back(std::stoull(record.substr(0, space)));
        largest = std::max(largest, sizes.back());
        const std::string name = record.substr(space + 1);
        for (size_t slash = name.find('/'); slash != std::string::npos;
             slash = name.find('/', slash + 1)) {
            const std::string folder = destination + name.substr(0, slash);
            if (folders.insert(folder).second && ::mkdir(folder.c_str(), 0777) != 0 &&
                errno != EEXIST) {
                std::perror(folder.c_str());
                return 1;
            }
        }
        paths.push_back(destination + name);
    }
    // Large files are written from one bounded buffer, again and again.
    constexpr size_t kBuffer = size_t{1} << 20;
    const std::string bytes(std::min(largest, kBuffer), 'x');
    const bool ok = floor_bench::RunAll(paths.size(), threads, [&](size_t i) {
        const int fd = ::open(paths[i].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            std::perror(paths[i].c_str());
            return false;
        }
        size_t done = 0;
        while (done < sizes[i]) {
            const ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), sizes[i] - done));
            if (n <= 0) {
                std::perror(paths[i].c_str());
                ::close(fd);
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return ::close(fd) == 0;
    });
    return ok ? 0 : 1;
}
