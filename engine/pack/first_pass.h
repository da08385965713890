// The pack's first pass: every name, size, time and attribute word, before
// anything is written, so that a source the format cannot describe stops
// the run early.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "errors.h"
#include "pack_list.h"
#include "platform/platform.h"
#include "ui.h"

namespace harvelin::pack {

// A stored name's bytes at most.
constexpr int32_t kMaxNameLength = std::numeric_limits<int16_t>::max();

// The stored form of a native name: "/" becomes "\" and the text becomes code
// page 932; a name IsStorableRelativeName refuses fails.
Error StoredName(const std::string& name, std::vector<uint8_t>& bytes);

// The failure of a source of 2 GiB or more, which no block can hold.
Error TooLargeError(const std::string& path);

// What the first pass learns of each source beyond its name: its size and,
// with OptionTimes, its times and attribute word. The directory's bytes are
// made from this and the pack list again as they are written, so a pack of
// millions of files holds neither the directory nor a path per file.
struct SourceLooks {
    struct Stamp {
        platform::FileTimes times;
        uint32_t attributes;
    };
    std::vector<int32_t> sizes;
    std::vector<uint64_t> changes;  // each file's change stamp, to see it rewritten meanwhile
    std::vector<Stamp> stamps;      // only with OptionTimes
};

// Looks at every source of `list` on up to `threads` threads; the failure returned is
// that of the first entry in list order that fails, as a loop over the list
// would meet it. `directoryLength` is then the header's and the directory's
// bytes. `cache` is the calling thread's, kept open for the second pass.
Error LookAtSources(const PackList& list, bool withTimes, int threads, platform::FolderCache& cache,
                    SourceLooks& looks, int64_t& directoryLength, CancelRequest* cancel);

// Whether the open file is no longer the one the first pass looked at: its
// change stamp or its size differ. Its bytes in the archive may then be part
// old, part new. One look at the open file, once its bytes are read: a
// change before the open or during the reads moves the stamp as well.
bool ChangedSinceLook(platform::File& file, uint64_t changeStamp, int32_t size);

}  // namespace harvelin::pack
