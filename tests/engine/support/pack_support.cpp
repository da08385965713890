/*
 * Runs the archive writer against recording fakes and takes archive bytes apart again for the
 * tests to check. Parse takes the entry count from the fixed header, walks the directory, then
 * cuts out the blocks by the sizes it found there, with Le32 decoding the 32-bit fields. The
 * remaining helpers list a folder, check the window's event order and make repeatable data.
 */
#include "pack_support.h"

#include <algorithm>
#include <filesystem>
#include <random>

#include "platform/platform.h"

namespace harvelin::test {

namespace fs = std::filesystem;

std::unique_ptr<PackRun> Pack(const std::string& folder, const std::vector<std::string>& names,
                              const std::string& target, int32_t flags, bool withProgress,
                              const std::string& password) {
    auto run = std::make_unique<PackRun>();
    // The writer takes a folder for each name, so the one folder is repeated to keep both lists
    // the same length.
    std::vector<std::string> folders(names.size(), folder);
    run->result =
        WriteArchive(run->window, run->messages, folders, names, target, ExistingTarget::Replace,
                     flags, withProgress ? &run->progress : nullptr, password);
    return run;
}

uint32_t Le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    // Starts at the highest byte: 01 02 00 00 gives 0x0201, or 513. The caller makes sure four
    // bytes exist at `at`.
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
}

ParsedArchive Parse(const std::string& bytes) {
    ParsedArchive a;
    if (bytes.size() < 21)
        return a;
    a.header = bytes.substr(0, 21);
    uint32_t count = Le32(bytes, 9);
    size_t at = 21;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 2 > bytes.size())
            return a;
        size_t n = static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8;
        // An entry takes 2 bytes of name length, the name, 4 of size and 28 of meta. A first entry
        // with a 5-byte name runs from 21 to 60.
        if (at + 34 + n > bytes.size())
            return a;
        ParsedEntry e;
        e.name = bytes.substr(at + 2, n);
        e.size = Le32(bytes, at + 2 + n);
        e.meta = bytes.substr(at + 6 + n, 28);
        a.entries.push_back(e);
        at += 34 + n;
    }
    for (const ParsedEntry& e : a.entries) {
        // A cut-off block ends the parse with `complete` still false, keeping the blocks read so
        // far.
        if (at + e.size > bytes.size())
            return a;
        a.blocks.push_back(bytes.substr(at, e.size));
        at += e.size;
    }
    a.complete = at == bytes.size();
    return a;
}

std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(PathOf(folder))) {
        names.insert(TextOf(entry.path().filename()));
    }
    return names;
}

void ExpectBusyProtocol(const RecordingWindow& w, int progressRepaints) {
    // The opening repaint is separate from the progress ones, so progressRepaints = 2 expects
    // three repaints and seven events in all.
    std::vector<std::string> expected = {"enabled=0", "pointer=11", "repaint"};
    for (int i = 0; i < progressRepaints; ++i)
        expected.push_back("repaint");
    expected.push_back("pointer=0");
    expected.push_back("enabled=1");
    EXPECT_EQ(w.events, expected);
    EXPECT_TRUE(w.enabled);
    EXPECT_EQ(w.pointer, BusyWindow::Pointer::Default);
}

std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen());
    return s;
}

}  // namespace harvelin::test
