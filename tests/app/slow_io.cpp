// A slow disk for the launch tests: preloaded into the program, it lets each
// read, write or kernel copy of a regular file take as long as it would at
// SLOW_IO_BYTES_PER_SECOND (default 64 MiB/s), so a run on a large file lasts
// long enough to watch. Sockets and pipes (the X connection) are not slowed.
//
//   LD_PRELOAD=libslow_io.so harvelin ...
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace {

bool IsRegular(int fd) {
    struct stat info;
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

void Pace(ssize_t bytes) {
    static const double rate = [] {
        const char* text = std::getenv("SLOW_IO_BYTES_PER_SECOND");
        const double value = text != nullptr ? std::atof(text) : 0;
        return value > 0 ? value : 64.0 * (1 << 20);
    }();
    if (bytes <= 0)
        return;
    const double seconds = static_cast<double>(bytes) / rate;
    struct timespec wait;
    wait.tv_sec = static_cast<time_t>(seconds);
    wait.tv_nsec = static_cast<long>((seconds - static_cast<double>(wait.tv_sec)) * 1e9);
    while (::nanosleep(&wait, &wait) != 0) {
    }
}

template <typename F>
F Next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    static auto real = Next<ssize_t (*)(int, void*, size_t)>("read");
    const ssize_t n = real(fd, buffer, count);
    if (IsRegular(fd))
        Pace(n);
    return n;
}

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
    static auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
    const ssize_t n = real(fd, buffer, count);
    if (IsRegular(fd))
        Pace(n);
    return n;
}

extern "C" ssize_t copy_file_range(int in, off_t* inOffset, int out, off_t* outOffset, size_t count,
                                   unsigned int flags) {
    static auto real =
        Next<ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned int)>("copy_file_range");
    const ssize_t n = real(in, inOffset, out, outOffset, count, flags);
    Pace(n);
    return n;
}

extern "C" ssize_t splice(int in, loff_t* inOffset, int out, loff_t* outOffset, size_t count,
                          unsigned int flags) {
    static auto real =
        Next<ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned int)>("splice");
    const ssize_t n = real(in, inOffset, out, outOffset, count, flags);
    if (IsRegular(in) || IsRegular(out))
        Pace(n);
    return n;
}
