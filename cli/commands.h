// The three commands of harvelin-cli, each following the window command it
// stands for: pack is a drop on the pack list plus the pack button, list is a
// drop on the contents list, restore is the restore button. Each returns the
// exit status: 0 success, 1 failure or refusal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console.h"
#include "errors.h"
#include "run/run_options.h"

namespace harvelin::cli {

struct PackRequest {
    bool cipher = false;
    bool times = false;
    bool readPassword = false;
    bool force = false;
    bool quiet = false;
    Durability durability = kDefaultDurability;
    std::string archive;
    std::vector<std::string> paths;
};
int Pack(const PackRequest& request);

struct ListRequest {
    bool longFormat = false;
    std::string archive;
};
int List(const ListRequest& request);

struct RestoreRequest {
    bool readPassword = false;
    bool quiet = false;
    OverwriteMode overwrite = OverwriteMode::None;
    RunOptions run;
    std::string archive;
    std::string destination;
};
int Restore(const RestoreRequest& request);

// The path made absolute against the working folder, "." and ".." parts
// resolved by their text and trailing "/" removed (except for "/" itself),
// so its last part is the name a drop of it would store.
Error AbsolutePath(const std::string& path, std::string& absolute);

// A FILETIME as ISO 8601 in UTC with all seven decimals of its 100 ns ticks,
// for example 2024-01-02T03:04:05.1234567Z.
std::string FormatFileTime(uint64_t fileTime);

}  // namespace harvelin::cli
