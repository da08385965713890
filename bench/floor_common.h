// Shared by the two floor programs: the list they are given, the thread
// count and a pool that hands out one list entry at a time.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace floor_bench {

// A list file of NUL-terminated records.
inline std::vector<std::string> ReadRecords(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path);
        std::exit(2);
    }
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> records;
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] == '\0') {
            records.emplace_back(all, start, i - start);
            start = i + 1;
        }
    }
    return records;
}

// "-j N" as the first two arguments, else 1; removes them from argv.
inline int Threads(int& argc, char**& argv) {
    if (argc >= 3 && std::strcmp(argv[1], "-j") == 0) {
        const int n = std::atoi(argv[2]);
        if (n < 1) {
            std::fprintf(stderr, "-j wants a thread count of at least 1\n");
            std::exit(2);
        }
        argc -= 2;
        argv += 2;
        return n;
    }
    return 1;
}

// Runs work(i) for every i below count on `threads` threads, each taking the
// next index; false when any call failed.
template <class Work>
bool RunAll(size_t count, int threads, Work work) {
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    auto loop = [&] {
        for (size_t i = next++; i < count; i = next++) {
            if (!work(i))
                ok = false;
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(loop);
    loop();
    for (std::thread& t : pool)
        t.join();
    return ok;
}

}  // namespace floor_bench
