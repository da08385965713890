// A drop onto the pack list, as the window's list and the command line's
// pack take it: a file by its file name, a folder by every file beneath it
// named from the folder's parent, the base folder being the dropped path up
// to its last "/".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run/run_options.h"
#include "ui.h"

namespace harvelin {

// Where the files of a drop go, in order.
class DropTarget {
  public:
    virtual ~DropTarget() = default;
    // `size` is the file's length when the drop looks at sizes, else 0.
    virtual void Add(std::string_view folder, std::string_view name, int64_t size) = 0;
};

// What the face's list holds apart from the names, and so what it refuses.
struct DropRules {
    // The list shows each file's size: it is looked at as the file is taken,
    // and a file too large for a block is refused at the drop.
    bool sizes = false;
    // A dropped path that is no folder must be a plain file (a pipe would
    // block the writer).
    bool plainFilesOnly = false;
    // A folder whose scan showed a box is refused whole, instead of giving
    // the part that was scanned.
    bool wholeFolders = false;
    // The refusal says "ドロップ" for a drop, "追加" for files added otherwise.
    bool dropped = true;
};

// Takes the paths in order (a trailing "/" a file manager sends ignored),
// each file whose name IsStorableName holds, and stops at the first it
// cannot take: false, with that path in `refused`. What was taken before
// stays in `target`. The folder scan shows its own boxes. Folders are scanned
// and looked at on run.threads threads.
bool DropOntoPackList(BusyWindow& window, Messages& messages, const std::vector<std::string>& paths,
                      const DropRules& rules, DropTarget& target, std::string& refused,
                      const RunOptions& run = {});

// The refusal of `refused`: a file too large for a block with the box the
// pack command would show for it when the rules look at sizes, otherwise
// "ドロップできないファイルが含まれています。" (or its "追加" form) over the path.
void ShowDropRefusal(Messages& messages, const DropRules& rules, const std::string& refused);

}  // namespace harvelin
