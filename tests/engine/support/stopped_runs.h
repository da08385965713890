// The ways a run held in the middle of a file is ended, for the pack's and
// the restore's tests alike.
#pragma once

#include <signal.h>

namespace harvelin::test {

// Killed, when nothing the run holds can be cleaned up, or by a signal that
// lets it remove its named stand-in first (the file system refusing unnamed
// files); each over a new name and over an old file.
struct StoppedRunCase {
    const char* what;
    bool namedStandIn;  // for StartHeldMidFile
    int signal;
    bool replacing;
};

inline constexpr StoppedRunCase kStoppedRunCases[] = {
    {"new, killed", false, SIGKILL, false},
    {"replacing, killed", false, SIGKILL, true},
    {"new, named stand-in, SIGTERM", true, SIGTERM, false},
    {"replacing, named stand-in, SIGTERM", true, SIGTERM, true},
    {"new, named stand-in, SIGINT", true, SIGINT, false},
    {"replacing, named stand-in, SIGINT", true, SIGINT, true},
    {"new, named stand-in, SIGHUP", true, SIGHUP, false},
    {"replacing, named stand-in, SIGHUP", true, SIGHUP, true},
};

}  // namespace harvelin::test
