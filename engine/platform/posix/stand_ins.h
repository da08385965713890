// Inside the platform layer: the named stand-ins' names, the folders they
// are cleared from, and what each file system refuses of the ways to name a
// file, learnt once per file system.
#pragma once

#include <cstddef>
#include <cstdint>

namespace harvelin::platform::detail {

constexpr size_t kStandInNameSize = 64;

// A fresh stand-in name of this process: ".hv<mark>-<n>.tmp".
void StandInName(char (&name)[kStandInNameSize]);

// The ways of naming a file that a file system refuses (or offers).
enum Refusal : uint32_t {
    kRefusesUnnamedFiles = 1,     // O_TMPFILE
    kRefusesRenameNoReplace = 2,  // renameat2 with RENAME_NOREPLACE
    kRefusesLinks = 4,            // a second name for a file
    kRefusesRename = 8,           // any rename
    kOffersLinks = 16,            // found to give second names
    kShowsHeldFiles = 32,         // a file renamed over while held stays in sight (NFS)
    kHoldsLookedAt = 64,          // whether it does is known
};
uint32_t Refused(uint64_t device);
void LearnRefused(uint64_t device, Refusal refusal);

// The device + 1 of the folder open as `fd`. The first time a process makes
// a file in a folder that was there before it started, the stand-ins of
// ended processes there are removed first.
uint64_t LookAtFolder(int fd);

}  // namespace harvelin::platform::detail
