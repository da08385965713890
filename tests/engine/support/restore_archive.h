// Archives built byte by byte for the restore's tests, and one restore of
// them into a fresh folder.
#pragma once

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "extractor.h"
#include "fakes.h"
#include "options.h"
#include "platform/platform.h"
#include "ui.h"

namespace harvelin::test {

namespace fs = std::filesystem;

constexpr size_t kMiB = size_t{1} << 20;

inline void PutLE(std::string& out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The key bytes for an ASCII password: reversed, then 40 spaces below 40 bytes.
inline std::string KeyFor(const std::string& password) {
    std::string text = password.empty() ? DefaultKey() : password;
    std::reverse(text.begin(), text.end());
    if (password.size() < 40)
        text += std::string(40, ' ');
    return text;
}

// The extractor deciphers larger blocks in pieces of whole multiples of 256
// key lengths, about 1 MiB, or one period when that is longer.
inline size_t PieceLength(size_t keyLength) {
    const size_t period = 256 * keyLength;
    return std::max<size_t>(1, (size_t{1} << 20) / period) * period;
}

inline std::string RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (char& c : out)
        c = static_cast<char>(rng());
    return out;
}

struct Entry {
    Entry(std::string storedName, std::string contents)
        : name(std::move(storedName)), data(std::move(contents)) {}
    Entry& WithSize(int32_t value) {
        size = value;
        return *this;
    }
    Entry& WithTimes(uint64_t c, uint64_t a, uint64_t w, uint32_t attr) {
        creation = c;
        access = a;
        write = w;
        attributes = attr;
        return *this;
    }

    std::string name;  // code page 932 bytes, "\" between parts
    std::string data;
    std::optional<int32_t> size;        // Size field when it should differ from data
    std::optional<int16_t> nameLength;  // NameLength field when it should differ from name
    uint64_t creation = 0;
    uint64_t access = 0;
    uint64_t write = 0;
    uint32_t attributes = 0;
};

struct Archive {
    std::string magic = "pack";
    int32_t reserved1 = 0;
    uint8_t version = 1;
    std::optional<int32_t> entryCount;
    int32_t flags = 0;
    int32_t reserved2 = 0;
    std::string key;  // enciphers every block when flags has bit 0
    std::vector<Entry> entries;

    std::string Bytes() const {
        std::string out = magic;
        PutLE(out, static_cast<uint32_t>(reserved1), 4);
        out.push_back(static_cast<char>(version));
        PutLE(out, static_cast<uint32_t>(entryCount.value_or(static_cast<int32_t>(entries.size()))),
              4);
        PutLE(out, static_cast<uint32_t>(flags), 4);
        PutLE(out, static_cast<uint32_t>(reserved2), 4);
        for (const Entry& e : entries) {
            PutLE(out,
                  static_cast<uint16_t>(e.nameLength.value_or(static_cast<int16_t>(e.name.size()))),
                  2);
            out += e.name;
            PutLE(out, static_cast<uint32_t>(e.size.value_or(static_cast<int32_t>(e.data.size()))),
                  4);
            PutLE(out, e.creation, 8);
            PutLE(out, e.access, 8);
            PutLE(out, e.write, 8);
            PutLE(out, e.attributes, 4);
        }
        for (const Entry& e : entries)
            out += (flags & 1) && !e.data.empty() ? ReferenceEncipher(e.data, key) : e.data;
        return out;
    }
};

// ---- one restore into a fresh folder ----

// The destination sits one level inside the temporary folder, so anything a
// stored name writes above it shows up in the temporary folder's listing.
struct Restore {
    TempDir tmp;
    std::string archive = tmp / "archive.pac";
    std::string dest = tmp / "outer/dest";
    RecordingWindow window;
    ScriptedMessages messages;
    ScriptedQuestion question;
    AnswerVariables answers;
    RecordingProgress progress;
    RunOptions run;

    Restore() { fs::create_directories(PathOf(dest)); }

    int32_t Run(const std::string& bytes, const std::string& password = "",
                bool withProgress = true) {
        WriteBytes(archive, bytes);
        return RunOnFile(password, withProgress);
    }
    int32_t RunOnFile(const std::string& password = "", bool withProgress = true) {
        std::string destination = dest;
        return ExtractArchive(window, messages, question, answers, archive, destination,
                              withProgress ? &progress : nullptr, password, nullptr, nullptr,
                              nullptr, run);
    }
    std::string At(const std::string& relative) const { return dest + "/" + relative; }

    // Every path below `root`, folders with a trailing "/", sorted.
    static std::vector<std::string> Tree(const std::string& root) {
        std::vector<std::string> out;
        for (auto it = fs::recursive_directory_iterator(PathOf(root));
             it != fs::recursive_directory_iterator(); ++it) {
            std::string rel = TextOf(fs::relative(it->path(), PathOf(root)));
            out.push_back(it->is_directory() && !it->is_symlink() ? rel + "/" : rel);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> DestTree() const { return Tree(dest); }
    // The temporary folder outside the destination must never gain anything.
    void ExpectNothingOutsideDest() const {
        std::vector<std::string> outside;
        for (const std::string& rel : Tree(tmp.path())) {
            if (rel.rfind("outer/dest/", 0) != 0 || rel == "outer/dest/")
                outside.push_back(rel);
        }
        EXPECT_EQ(outside, (std::vector<std::string>{"archive.pac", "outer/", "outer/dest/"}))
            << "outside the destination";
    }
    // The protocol of every exit: enabled again with the default pointer.
    void ExpectWindowRestored() const {
        ASSERT_GE(window.events.size(), 5u);
        EXPECT_EQ(std::vector<std::string>(window.events.begin(), window.events.begin() + 3),
                  (std::vector<std::string>{"enabled=0", "pointer=11", "repaint"}));
        EXPECT_EQ(std::vector<std::string>(window.events.end() - 2, window.events.end()),
                  (std::vector<std::string>{"pointer=0", "enabled=1"}));
        EXPECT_TRUE(window.enabled);
        EXPECT_EQ(window.pointer, BusyWindow::Pointer::Default);
    }
};

#ifndef _WIN32
// A file's time as the archive stores it.
inline uint64_t FileTimeOf(const struct timespec& ts) {
    return platform::TimespecToFileTime(ts);
}
#endif

inline bool Exists(const std::string& path) {
    return fs::exists(fs::symlink_status(PathOf(path)));
}

// Every outcome a restore reports, as text in order.
class RecordingReport : public RestoreReport {
  public:
    void Restored(size_t i, const std::string& name) override {
        events.push_back("restored " + std::to_string(i) + " " + name);
    }
    void Skipped(size_t i, const std::string& name) override {
        events.push_back("skipped " + std::to_string(i) + " " + name);
    }
    void Failed(size_t i, const std::string& name, const Error& error) override {
        events.push_back("failed " + std::to_string(i) + " " + name + " " +
                         std::to_string(error.number()) + " " + error.reason());
    }
    void Stopped(const Error& error) override {
        events.push_back("stopped " + std::to_string(error.number()) + " " + error.path());
    }
    std::vector<std::string> events;
};

}  // namespace harvelin::test
