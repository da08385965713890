/*
 * Refuses a restore over an existing file marked read-only.
 */
#include "overwrite_policy.h"

namespace harvelin {

Error RefuseReadOnly(const platform::Folder& folder, const std::string& leaf) {
    platform::FileInfo info;
    // A failed Stat, as for a missing file, refuses nothing.
    if (folder.Stat(leaf, info).ok() && (info.attributes & platform::kAttrReadOnly) != 0)
        return Error(kErrPathFileAccess).WithReason("the existing file is read-only");
    return Error();
}

}  // namespace harvelin
