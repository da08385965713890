// Facts of the running program and its user, and libraries loaded by name.
#include <dlfcn.h>
#include <limits.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

#include "inside.h"
#include "system.h"

namespace harvelin::platform {

std::string ProgramFolder() {
    char buf[PATH_MAX];
    // readlink writes no terminating null, so the string below is built from its count. Without a
    // readable /proc the answer is the current folder, ".".
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string exe(buf, static_cast<size_t>(n));
    return ParentOf(exe);
}

int ProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Fails when the kernel's mask is wider than cpu_set_t; the count then comes from
    // hardware_concurrency, which may be 0, hence the floor of 1.
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

unsigned CurrentUserId() {
    return static_cast<unsigned>(::geteuid());
}

std::string UserConfigFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/')
        return config;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/')
        return std::string();
    std::string folder = home;
    // HOME=/home/u gives /home/u/.config, and HOME=/ gives /.config.
    if (folder.back() != '/')
        folder += '/';
    return folder + ".config";
}

void* LoadLibrary(const std::string& fileOrPath) {
    // RTLD_NOW makes a library with an unresolved symbol fail here, not at some later call.
    return SysCalls().dlopen(fileOrPath.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindSymbol(void* library, const char* name) {
    return SysCalls().dlsym(library, name);
}

}  // namespace harvelin::platform
