// Packs a list of files into one archive.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "pack_list.h"
#include "run/run_options.h"
#include "ui.h"

namespace harvelin {

// What may become of a file at the target when the archive is complete.
enum class ExistingTarget {
    Keep,     // none was there when the pack command looked: one that appears
              // meanwhile is kept, and the run fails
    Replace,  // the user agreed to replace it
};

// Entry i is the file folders[i] + names[i]; folders end in "/", names use
// "/" between their parts and are stored with "\". The archive is written as
// an unnamed file in the target's folder and named only when complete, so a
// failure or a stopped run leaves whatever was at the target before and
// nothing else. Returns false on a failure, after showing its description in
// a box titled "エラー番号 " and the number. The window is disabled with the
// hourglass while it runs.
//
// `cancel`, when given, is checked at each file and each 1 MiB of a file; a
// stop there returns false with no box, the target as it was and nothing
// else left, and cancel->stopped() true.
//
// `report`, when given, hears of each source that changed while it was
// read, once the archive is named; the run still returns true.
//
// `run` says how many threads read the sources, this one included, and,
// with its durability On, that the archive is named only once its data is
// on the disk; a failure to get it there leaves the target as it was.
bool WriteArchive(BusyWindow& window, Messages& messages, const std::vector<std::string>& folders,
                  const std::vector<std::string>& names, const std::string& targetPath,
                  ExistingTarget existing, int32_t optionFlags, ProgressBar* progress,
                  const std::string& password, CancelRequest* cancel = nullptr,
                  PackReport* report = nullptr, const RunOptions& run = {});
// The same from a pack list held compactly.
bool WriteArchive(BusyWindow& window, Messages& messages, const PackList& list,
                  const std::string& targetPath, ExistingTarget existing, int32_t optionFlags,
                  ProgressBar* progress, const std::string& password,
                  CancelRequest* cancel = nullptr, PackReport* report = nullptr,
                  const RunOptions& run = {});

// A source larger than a block can hold (2 GiB or more) is refused with
// this failure, its path named, before anything is written.
constexpr int64_t kMaxSourceSize = std::numeric_limits<int32_t>::max();
Error SourceTooLarge(const std::string& path);

}  // namespace harvelin
