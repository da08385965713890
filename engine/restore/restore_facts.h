// What every part of a restore reads once the archive's directory, its key
// and the destination's folders are known, and none of them changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive_reader.h"
#include "options.h"
#include "platform/platform.h"
#include "stored_names.h"
#include "ui.h"

namespace harvelin {

struct RestoreFacts {
    platform::File& archive;
    const EntryTable& entries;
    const StoredNames& names;
    const std::vector<bool>* only;
    int64_t fileSize;
    const CipherKey* key;  // null when the blocks are not enciphered
    bool restoreTimes;
    bool durable;  // files are named a batch at a time, once their data is on the disk
    CancelRequest* cancel;

    bool Wanted(size_t i) const { return IsWanted(only, i); }
    // Wanted, with a name that stays beneath the destination.
    bool Restored(size_t i) const { return Wanted(i) && names.safe[i]; }
};

}  // namespace harvelin
