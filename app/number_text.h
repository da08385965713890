// Texts the window shows and reads back: the status-bar counts, the size
// column, and the option values of Setting.ini.
#pragma once

#include <cstdint>
#include <string>

namespace harvelin {

// The "##,##0" pattern: decimal digits, "," between each group of three, at
// least one digit. The separator is fixed (the Japanese locale's), not taken
// from the machine, so the status bar reads the same everywhere.
std::string FormatGrouped(int64_t value);

// The leading decimal number of a text, as a size column is read back: an
// optional sign and digits; anything else (or nothing) counts as 0.
int64_t LeadingNumber(const std::string& text);

// An option value of Setting.ini: on when the text is a number (optional
// sign, digits, optional fraction) other than 0. A text that is not a number
// at all, such as "yes", reads as off.
bool OptionValueIsOn(const std::string& text);

}  // namespace harvelin
