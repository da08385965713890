// Counts the threads a program starts: preloaded into it, every thread made
// through pthread_create is counted, and at the program's exit the count is
// written to the file COUNT_THREADS_TO names.
//
//   COUNT_THREADS_TO=/path/count LD_PRELOAD=libcount_threads.so harvelin-cli ...
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<int> g_started{0};

struct WriteAtExit {
    ~WriteAtExit() {
        const char* path = std::getenv("COUNT_THREADS_TO");
        if (path == nullptr)
            return;
        if (std::FILE* file = std::fopen(path, "w")) {
            std::fprintf(file, "%d\n", g_started.load());
            std::fclose(file);
        }
    }
} g_writeAtExit;

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create next = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    const int result = next(thread, attr, start, arg);
    if (result == 0)
        ++g_started;
    return result;
}
