// A source rewritten while the program reads it: preloaded into the program,
// the first read of the file REWRITE_ON_READ names (by read, pread, the
// kernel copy or a splice, on any thread) is followed at once by a rewrite
// of the whole file in place with as many 'N' bytes, so the bytes read later
// are the new ones.
//
//   REWRITE_ON_READ=/path/file LD_PRELOAD=librewrite_on_read.so harvelin-cli ...
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace {

std::atomic<bool> g_done{false};

template <typename F>
F Next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

void AfterRead(int fd, ssize_t n) {
    const char* victim = std::getenv("REWRITE_ON_READ");
    if (n <= 0 || victim == nullptr || g_done.load())
        return;
    struct stat read {
    }, named{};
    if (::fstat(fd, &read) != 0 || ::stat(victim, &named) != 0 || read.st_ino != named.st_ino ||
        read.st_dev != named.st_dev || g_done.exchange(true)) {
        return;
    }
    const int out = ::open(victim, O_WRONLY);
    const std::string bytes(static_cast<size_t>(named.st_size), 'N');
    if (out >= 0 && ::pwrite(out, bytes.data(), bytes.size(), 0) < 0)
        std::abort();
    ::close(out);
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    static auto real = Next<ssize_t (*)(int, void*, size_t)>("read");
    const ssize_t n = real(fd, buffer, count);
    AfterRead(fd, n);
    return n;
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
    static auto real = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
    const ssize_t n = real(fd, buffer, count, offset);
    AfterRead(fd, n);
    return n;
}

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    return pread64(fd, buffer, count, offset);
}

extern "C" ssize_t copy_file_range(int in, off_t* inOffset, int out, off_t* outOffset, size_t count,
                                   unsigned int flags) {
    static auto real =
        Next<ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned int)>("copy_file_range");
    const ssize_t n = real(in, inOffset, out, outOffset, count, flags);
    AfterRead(in, n);
    return n;
}

extern "C" ssize_t splice(int in, loff_t* inOffset, int out, loff_t* outOffset, size_t count,
                          unsigned int flags) {
    static auto real =
        Next<ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned int)>("splice");
    const ssize_t n = real(in, inOffset, out, outOffset, count, flags);
    AfterRead(in, n);
    return n;
}
