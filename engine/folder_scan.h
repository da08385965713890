// Turns a dropped folder into the flat list of every file beneath it.
#pragma once

#include <string>
#include <vector>

#include "run/run_options.h"
#include "ui.h"

namespace harvelin {

enum class ScanMode { Files = 0, Folders = -1 };

// Lists every file (or folder) under `folder`, depth-first, each folder in
// name order as the platform lists it (Windows' NTFS order), "." and ".."
// only skipped. `result` gets one full path
// per entry, or one empty text when nothing was found or the scan failed.
// A path that is not a folder beeps and leaves `result` alone. A folder that
// fails shows "エラーっス" with "[" number "]", its description and the path
// that failed (the entry, or the folder that would not open), and the walk
// goes on through its parent. The pointer shows busy only when `showBusy`.
// The walk runs on run.threads threads: itself and the listers beside it.
void ListFolderFiles(BusyWindow& window, Messages& messages, const std::string& folder,
                     std::vector<std::string>& result, ScanMode mode, bool showBusy,
                     const RunOptions& run = {});

// The recursive walk: appends what it finds under `folder` to the tables.
void ScanFolder(Messages& messages, std::string folder, std::vector<std::string>& files,
                std::vector<std::string>& folders, const RunOptions& run = {});

}  // namespace harvelin
