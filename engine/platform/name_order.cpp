// The collation of names: no system call, the same on every system.
#include "name_order.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "listing.h"

namespace harvelin::platform {

namespace {

// Simple uppercase of one UTF-16 code unit, for every letter with a case that
// code page 932 can hold: ASCII, Greek, Cyrillic, the full-width Latin letters
// and the small Roman numerals. Names with other characters cannot be stored
// in an archive, so their order only has to be a fixed one.
uint16_t SimpleUpper(uint16_t c) {
    if (c >= u'a' && c <= u'z')
        return c - 0x20;
    if (c < 0x80)
        return c;
    if (c == 0x03C2)  // final sigma
        return 0x03A3;
    if ((c >= 0x03B1 && c <= 0x03C1) || (c >= 0x03C3 && c <= 0x03C9))
        return c - 0x20;
    if (c >= 0x0430 && c <= 0x044F)
        return c - 0x20;
    if (c >= 0x0450 && c <= 0x045F)  // ё and the rest of that row
        return c - 0x50;
    if (c >= 0x2170 && c <= 0x217F)  // ⅰ..ⅿ
        return c - 0x10;
    if (c >= 0xFF41 && c <= 0xFF5A)  // ａ..ｚ
        return c - 0x20;
    return c;
}

}  // namespace

// The name's UTF-16 code units, each uppercased. A byte that is not part of
// well-formed UTF-8 stands for itself as a lone low surrogate (0xDC00 + byte),
// so every name has a key and distinct byte strings stay apart.
void NameOrderKey(const std::string& name, std::u16string& key) {
    key.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    const size_t n = name.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        uint32_t cp = 0;
        size_t len = 0;
        if (b < 0x80) {
            cp = b;
            len = 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            cp = b & 0x1F;
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            cp = b & 0x0F;
            len = 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            cp = b & 0x07;
            len = 4;
        }
        bool good = len != 0 && i + len <= n;
        for (size_t k = 1; good && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                good = false;
            else
                cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if (good && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                     (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
            good = false;
        if (!good) {
            key.push_back(static_cast<char16_t>(0xDC00 + b));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            key.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            key.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            key.push_back(static_cast<char16_t>(SimpleUpper(static_cast<uint16_t>(cp))));
        }
        i += len;
    }
}

std::u16string NameOrderKey(const std::string& name) {
    std::u16string key;
    NameOrderKey(name, key);
    return key;
}

bool NameOrderBefore(const std::string& a, const std::string& b) {
    std::u16string ka;
    std::u16string kb;
    NameOrderKey(a, ka);
    NameOrderKey(b, kb);
    if (ka != kb)
        return ka < kb;
    return a < b;
}

void SortByName(std::vector<FolderEntry>& entries) {
    // Each key made once, not once per comparison.
    std::vector<std::pair<std::u16string, size_t>> keys(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        NameOrderKey(entries[i].name, keys[i].first);
        keys[i].second = i;
    }
    std::sort(keys.begin(), keys.end(), [&](const auto& x, const auto& y) {
        if (x.first != y.first)
            return x.first < y.first;
        return entries[x.second].name < entries[y.second].name;
    });
    std::vector<FolderEntry> sorted;
    sorted.reserve(entries.size());
    for (const auto& key : keys)
        sorted.push_back(std::move(entries[key.second]));
    entries = std::move(sorted);
}

}  // namespace harvelin::platform
