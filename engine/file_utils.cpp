#include "file_utils.h"

#include <climits>
#include <cmath>

#include "platform/platform.h"

namespace harvelin {

bool FileExists(const std::string& path) {
    return platform::IsExistingFile(path);
}

std::string FileNameOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return path;
    return path.substr(slash + 1);
}

bool IsContainedRelativeName(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos)
        return false;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        return false;
    }
    size_t start = 0;
    while (true) {
        size_t end = name.find_first_of("\\/", start);
        std::string_view part =
            name.substr(start, end == std::string_view::npos ? end : end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

bool MakeFolderPath(const std::string& path) {
    std::string work = path;
    if (work.empty() || work.back() != '/')
        work += '/';

    // Continue on failure: a level that cannot be made has no effect, the next
    // level is still tried, and only the latest failure decides the result.
    int latestFailure = kErrNone;
    size_t previousSlash = std::string::npos;
    // Index 0 is the root "/" of an absolute path, which is never created.
    for (size_t i = 0; i < work.size(); ++i) {
        if (work[i] != '/')
            continue;
        if (i == 0) {
            previousSlash = 0;
            continue;
        }
        std::string level = work.substr(0, i + 1);
        Error e = platform::CreateFolder(level);
        if (e.failed()) {
            int number = e.number();
            // Linux says "not a folder" (75) where a file stands on the way;
            // Windows says the path is not found (76), and so do we, so that a
            // path that cannot exist is not reported as made.
            if (number == kErrPathFileAccess && previousSlash != std::string::npos &&
                !platform::IsExistingFolder(work.substr(0, previousSlash + 1))) {
                number = kErrPathNotFound;
            }
            latestFailure = number;
        }
        previousSlash = i;
    }
    return latestFailure == kErrNone || latestFailure == kErrPathFileAccess ||
           latestFailure == kErrBadFileName;
}

bool IsValidDrive(std::string& text) {
    return platform::IsDriveRoot(text);
}

int RoundHalfEven(double value) {
    if (std::isnan(value))
        return 0;
    double whole = std::floor(value);
    double fraction = value - whole;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0))
        whole += 1.0;
    // Positions far outside any screen are held at the ends of int, not wrapped.
    if (whole >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (whole <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(whole);
}

}  // namespace harvelin
