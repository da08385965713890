/*
 * Works out what the names of an archive's entries say before a restore makes anything: which may
 * become paths, which occur twice and which folder prefixes the wanted ones need. Read fills safe
 * first, because FindStoredTwice sorts just the entries marked there. CompareAsStored and
 * SharedLevels both build on MismatchAsStored, so ordering, duplicate search and shared levels
 * treat "/" and "\" alike.
 */
#include "stored_names.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "file_utils.h"
#include "stored_name.h"

namespace harvelin {

namespace {

// Where two names first differ as they are stored ("/" and "\\" both
// separate, so they read alike), or the shorter one's length. Equal stretches
// are passed by memcmp, since deep names share long prefixes.
size_t MismatchAsStored(std::string_view a, std::string_view b) {
    constexpr size_t kStretch = 32;
    const size_t n = std::min(a.size(), b.size());
    size_t j = 0;
    while (j < n) {
        // Only whole stretches go to memcmp, so it never reads past the shorter name. A stretch
        // that differs just in its separators fails here and is walked byte by byte below, after
        // which memcmp is tried again.
        if (n - j >= kStretch && std::memcmp(a.data() + j, b.data() + j, kStretch) == 0) {
            j += kStretch;
            continue;
        }
        const size_t end = std::min(n, j + kStretch);
        for (; j < end; ++j) {
            if (a[j] != b[j] && !((a[j] == '/' || a[j] == '\\') && (b[j] == '/' || b[j] == '\\')))
                return j;
        }
    }
    return n;
}

}  // namespace

std::string BackslashesToSlashes(std::string text) {
    for (char& c : text) {
        if (c == '\\')
            c = '/';
    }
    return text;
}

bool IsSafeStoredName(const EntryView& entry) {
    return IsRestorableName(entry.name, entry.nameValid);
}

int CompareAsStored(std::string_view a, std::string_view b) {
    const size_t j = MismatchAsStored(a, b);
    if (j < a.size() && j < b.size()) {
        // Unsigned bytes keep the order the same whether char is signed or not. The two can't be
        // equal here, since a pair of separators never counts as a mismatch.
        const auto x = static_cast<unsigned char>(a[j] == '/' ? '\\' : a[j]);
        const auto y = static_cast<unsigned char>(b[j] == '/' ? '\\' : b[j]);
        return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

size_t LevelCount(std::string_view prefix) {
    size_t levels = 0;
    for (char c : prefix)
        levels += c == '\\' || c == '/';
    return levels;
}

size_t SharedLevels(std::string_view a, std::string_view b) {
    // A level counts only if its separator lies in the equal stretch: "a/b/" and "a\bc/" differ at
    // 3, and "a/b" holds one.
    return LevelCount(a.substr(0, MismatchAsStored(a, b)));
}

size_t LevelEnd(std::string_view prefix, size_t level) {
    for (size_t j = 0; j < prefix.size(); ++j) {
        // The count drops at separators only: for "a/b/" and level 1, position 1 lowers it to 0
        // and position 3 is returned.
        if ((prefix[j] == '\\' || prefix[j] == '/') && level-- == 0)
            return j;
    }
    return std::string_view::npos;
}

std::string_view FolderPart(std::string_view name) {
    const size_t slash = name.find_last_of(kSeparators);
    return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
}

std::string_view LeafPart(std::string_view name) {
    const size_t slash = name.find_last_of(kSeparators);
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

void StoredNames::Read(const EntryTable& entries, const std::vector<bool>* only) {
    safe.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const EntryView entry = entries[i];
        safe[i] = IsSafeStoredName(entry);
        if (!safe[i] || !IsWanted(only, i))
            continue;
        const size_t slash = entry.name.find_last_of(kSeparators);
        if (slash == std::string::npos)
            continue;
        // The separator stays on, so that LevelCount counts the last folder too: "a/b/c" gives
        // "a/b/", two levels.
        std::string prefix(entry.name.substr(0, slash + 1));
        if (folders.empty() || folders.back() != prefix)
            folders.push_back(std::move(prefix));
    }
    FindStoredTwice(entries);
}

// Found by sorting the indices of the entries by name, "/" read as "\\":
// 4 bytes an entry, where a table of the names would cost a copy of each.
void StoredNames::FindStoredTwice(const EntryTable& entries) {
    storedTwice.assign(entries.size(), false);
    std::vector<uint32_t> order;
    order.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        // Unsafe names stay out of the sort, so their storedTwice remains false.
        if (safe[i])
            order.push_back(static_cast<uint32_t>(i));
    }
    auto before = [&](uint32_t a, uint32_t b) {
        return CompareAsStored(entries.name(a), entries.name(b)) < 0;
    };
    std::sort(order.begin(), order.end(), before);
    for (size_t k = 1; k < order.size(); ++k) {
        // Sorted neighbours that are not in order must be equal. Three copies are all marked,
        // through two overlapping pairs.
        if (!before(order[k - 1], order[k]))
            storedTwice[order[k - 1]] = storedTwice[order[k]] = true;
    }
}

}  // namespace harvelin
