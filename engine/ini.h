// One key of an INI (profile) file with the Windows rules: code page 932,
// section and key names matched without regard to case, values trimmed,
// everything else in the file kept as it was.
#pragma once

#include <optional>
#include <string>

namespace harvelin {

// Sets the key, creating the file, the section and the key as needed and
// replacing an existing value in place. The file is written beside and renamed
// over, so it is never left half written. Returns "1" or "0".
std::string WriteIniString(const std::string& section, const std::string& key,
                           const std::string& value, const std::string& path);

// The key's value with spaces trimmed and cut to 255 characters (code points,
// not bytes); `defaultValue` when the key is absent; "0" when nothing would be
// copied (an empty value or an empty default). As with the profile functions,
// only the first section of a name is searched and a value wrapped in a
// matching pair of quotes comes without them. A value that is not code page
// 932 reads as absent.
std::string ReadIniString(const std::string& section, const std::string& key,
                          const std::string& defaultValue, const std::string& path);

// The trimmed value when the key is present (possibly ""), else nothing.
std::optional<std::string> ReadIniValue(const std::string& section, const std::string& key,
                                        const std::string& path);

}  // namespace harvelin
