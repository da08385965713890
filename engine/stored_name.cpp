/*
 * Combines a backslash test, a containment check and a code page length into yes-or-no answers
 * about names.
 */
#include "stored_name.h"

#include "codepage.h"
#include "file_utils.h"

namespace harvelin {

namespace {

bool HasNoBackslash(std::string_view name) {
    return name.find('\\') == std::string_view::npos;
}

}  // namespace

bool IsStorableName(std::string_view name) {
    // AnsiLength gives a negative length for text that code page 932 cannot hold.
    return !name.empty() && HasNoBackslash(name) && AnsiLength(name) >= 0;
}

bool IsStorableRelativeName(std::string_view name) {
    return HasNoBackslash(name) && IsContainedRelativeName(name);
}

bool IsRestorableName(std::string_view name, bool readAsAnsi) {
    return readAsAnsi && IsContainedRelativeName(name);
}

}  // namespace harvelin
