// The pack list as the writer and the pack checks read it, compact for
// millions of files: every folder and name is kept once in one arena of text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace harvelin {

// Entry i is the file folder(i) + name(i): the folder ends in "/", the name
// uses "/" between its parts. An entry costs 24 bytes and its name; a folder
// repeated by the entries that follow it is kept once.
class PackList {
  public:
    PackList() = default;
    PackList(const std::vector<std::string>& folders, const std::vector<std::string>& names);

    void Add(std::string_view folder, std::string_view name);
    size_t size() const { return m_rows.size(); }
    bool empty() const { return m_rows.empty(); }
    std::string_view folder(size_t i) const { return m_folders[m_rows[i].folder]; }
    std::string_view name(size_t i) const { return m_rows[i].name; }
    // folder(i) + name(i) into `path`, reusing its memory.
    void PathOf(size_t i, std::string& path) const;

  private:
    // Copies the text into the arena; the view stays valid as long as the list.
    std::string_view Keep(std::string_view text);

    struct Row {
        std::string_view name;
        uint32_t folder;
    };
    std::vector<Row> m_rows;
    std::vector<std::string_view> m_folders;
    // Fixed chunks, never moved, so the views stay valid as text is added.
    std::vector<std::unique_ptr<char[]>> m_chunks;
    size_t m_chunkUsed = 0;
    size_t m_chunkLength = 0;
};

}  // namespace harvelin
