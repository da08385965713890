// The pack and unpack commands' checks before the engine runs, shared by the
// window and the command line.
#pragma once

#include <string>

#include "pack_list.h"
#include "run/run_options.h"
#include "ui.h"
#include "writer.h"

namespace harvelin {

enum class PackCheck {
    Proceed,   // every check passed: call WriteArchive
    Declined,  // the user did not want the existing target replaced
    Refused,   // a check failed and said so in a box
};

// In order: an empty list ("ファイルが登録されていません。"); an existing target
// (asks "置き換えますか？"; nothing is deleted, the writer replaces it only when
// the new archive is complete); an empty target name; a probe of the target's
// folder with a file of our own and a look at the target's name, so that a
// folder that cannot take the archive, or a name it cannot have (one too long,
// a folder or a read-only file there), is refused before anything is written
// (a failure shows its description titled "[n]", with the folder or the target
// and the system's reason);
// every source present, the first missing one named — a source that is the
// target itself (the same folder entry) counts as missing, since it is about
// to be replaced. `existing` says whether the user agreed to replace a target
// that is there now; without that, the writer keeps one that appears later.
// The sources are looked at on run.threads threads.
PackCheck CheckPackCommand(Messages& messages, const PackList& list, const std::string& target,
                           ExistingTarget& existing, const RunOptions& run = {});

// The unpack command's checks, in order: no archive chosen
// ("Packファイルが指定されていません。"), the archive gone
// ("指定されたPackファイルが存在しません"), no valid drive — on Linux the root "/"
// that starts an absolute destination ("有効なドライブが指定されていません。").
// False after showing the message; nothing is changed either way.
bool CheckUnpackCommand(Messages& messages, const std::string& archivePath,
                        const std::string& destination);

// The text without leading and trailing spaces.
std::string TrimSpaces(const std::string& text);

}  // namespace harvelin
