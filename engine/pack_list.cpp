/*
 * Copies each folder and name into chunked text and keeps only views of it, from which a full path
 * is joined when asked for.
 */
#include "pack_list.h"

#include <algorithm>
#include <cstring>

namespace harvelin {

namespace {

// Text is kept in chunks of this many bytes; a longer text gets its own.
constexpr size_t kChunk = size_t{1} << 20;

}  // namespace

PackList::PackList(const std::vector<std::string>& folders, const std::vector<std::string>& names) {
    // Entries pair up by index; what the longer vector has beyond the shorter is ignored.
    const size_t count = std::min(folders.size(), names.size());
    m_rows.reserve(count);
    for (size_t i = 0; i < count; ++i)
        Add(folders[i], names[i]);
}

std::string_view PackList::Keep(std::string_view text) {
    // A text never spans chunks: with 100 bytes left, a 101-byte name starts a new one and those
    // 100 stay unused.
    if (m_chunks.empty() || m_chunkLength - m_chunkUsed < text.size()) {
        m_chunkLength = std::max(kChunk, text.size());
        m_chunks.emplace_back(new char[m_chunkLength]);
        m_chunkUsed = 0;
    }
    char* at = m_chunks.back().get() + m_chunkUsed;
    // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
    if (!text.empty())
        std::memcpy(at, text.data(), text.size());
    m_chunkUsed += text.size();
    return std::string_view(at, text.size());
}

void PackList::Add(std::string_view folder, std::string_view name) {
    // Only the last folder is compared: A, A, B, A stores three folders, and the rows get 0, 0, 1,
    // 2.
    if (m_folders.empty() || m_folders.back() != folder)
        m_folders.push_back(Keep(folder));
    m_rows.push_back({Keep(name), static_cast<uint32_t>(m_folders.size() - 1)});
}

void PackList::PathOf(size_t i, std::string& path) const {
    const std::string_view f = folder(i);
    const std::string_view n = name(i);
    path.assign(f.data(), f.size());
    path.append(n.data(), n.size());
}

}  // namespace harvelin
