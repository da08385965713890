// Packs a list of files into one archive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui.h"

namespace harvelin {

// Entry i is the file folders[i] + names[i]; folders end in "/", names use
// "/" between their parts and are stored with "\". The archive is written to a
// temporary file beside `targetPath` and renamed over it only when complete,
// so a failure leaves whatever was at the target before. Returns false on a
// failure, after showing its description in a box titled "エラー番号 " and the
// number. The window is disabled with the hourglass while it runs.
bool WriteArchive(BusyWindow& window, Messages& messages, const std::vector<std::string>& folders,
                  const std::vector<std::string>& names, const std::string& targetPath,
                  int32_t optionFlags, ProgressBar* progress, const std::string& password);

}  // namespace harvelin
