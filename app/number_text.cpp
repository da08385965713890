/*
 * Turns integers into grouped text and reads numbers back from text with hand-written scans. The
 * functions share no state and can be called in any order. Malformed text yields 0 or false
 * instead of an error.
 */
#include "number_text.h"

#include <cctype>
#include <limits>

namespace harvelin {

std::string FormatGrouped(int64_t value) {
    const bool negative = value < 0;
    // Work in unsigned so the most negative value has a magnitude too.
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    std::string out;
    const size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        // n - i digits are still to be written, so 1234567 gets commas at i = 1 and i = 4:
        // 1,234,567. Without i > 0, 123456 would start with a comma.
        if (i > 0 && (n - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return negative ? "-" + out : out;
}

int64_t LeadingNumber(const std::string& text) {
    size_t i = 0;
    // Only spaces are skipped; a leading tab makes the result 0.
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 10;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (value > kLimit)
            break;  // far beyond any file size; keep what fits
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

bool OptionValueIsOn(const std::string& text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    bool anyDigit = false;
    bool nonZero = false;
    // Advances the caller's position and shares both flags across the two calls, so "0.5" counts
    // as non-zero.
    auto digitsFrom = [&](size_t& pos) {
        for (; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos) {
            anyDigit = true;
            if (text[pos] != '0')
                nonZero = true;
        }
    };
    digitsFrom(i);
    if (i < text.size() && text[i] == '.') {
        ++i;
        digitsFrom(i);
    }
    // Rejects "." for having no digit and "1 " for its trailing space; "5." and ".5" pass.
    if (!anyDigit || i != text.size())
        return false;
    return nonZero;
}

}  // namespace harvelin
