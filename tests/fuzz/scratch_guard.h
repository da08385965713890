// A guard in the platform's system-call table for the archive fuzz target:
// every call that names a path, or a path relative to a descriptor, must stay
// inside the scratch folder, and anything else aborts the process with the
// call and the path, which the fuzzer reports as a crash.
#pragma once

#include <string>

namespace harvelin::fuzz {

struct ScratchPaths {
    std::string root;         // the scratch folder itself, looked at only
    std::string archive;      // read only: the input
    std::string destination;  // the restore's folder: anything goes beneath it
};

// Wraps every entry of platform::SysCalls() once; later calls only change
// the paths. Besides the scratch folder only the cipher library and the
// settings files the default key is read from may be read; they are taken
// from the environment as it is at the first call.
void InstallScratchGuard(const ScratchPaths& paths);

}  // namespace harvelin::fuzz
