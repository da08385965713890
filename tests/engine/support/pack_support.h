// What the pack's tests share: a run of WriteArchive with its recorders, the
// archive taken apart again, and failures injected into its system calls.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cipher_binding.h"
#include "fakes.h"
#include "writer.h"

namespace harvelin::test {

constexpr size_t kMiB = size_t{1} << 20;

struct PackRun {
    RecordingWindow window;
    ScriptedMessages messages;
    RecordingProgress progress;
    bool result = false;
};

// Packs `names` found in `folder` (which ends in "/").
std::unique_ptr<PackRun> Pack(const std::string& folder, const std::vector<std::string>& names,
                              const std::string& target, int32_t flags, bool withProgress = true,
                              const std::string& password = "");

struct ParsedEntry {
    std::string name;
    uint32_t size = 0;
    std::string meta;  // the 28 bytes of times and attributes
};
struct ParsedArchive {
    std::string header;
    std::vector<ParsedEntry> entries;
    std::vector<std::string> blocks;
    bool complete = false;  // every byte accounted for, nothing left over
};

uint32_t Le32(const std::string& s, size_t at);
// The archive taken apart: its header, directory and blocks.
ParsedArchive Parse(const std::string& bytes);

// The names in `folder`.
std::set<std::string> Listing(const std::string& folder);

// The window was taken for the run and given back, with `progressRepaints`
// repaints between.
void ExpectBusyProtocol(const RecordingWindow& w, int progressRepaints);

// `n` bytes from a fixed seed.
std::string RandomBytes(size_t n, unsigned seed);

// The cipher library looked for in `folder` for the life of the object.
class CipherFolderGuard {
  public:
    explicit CipherFolderGuard(const std::string& folder) {
        SetCipherSearchFolderForTests(EngineFolder(folder));
    }
    ~CipherFolderGuard() { SetCipherSearchFolderForTests(EngineFolder(HARVELIN_BIN_DIR)); }
};

// ---- failure injection ----

enum class Inject {
    None,
    DeleteOnOpen,      // the victim vanishes between the two passes
    RefuseOnOpen,      // the victim cannot be opened for reading
    ShrinkOnOpen,      // the victim loses bytes between the two passes
    GrowOnOpen,        // the victim gains bytes between the two passes
    StatSays2GiB,      // the victim reports 2^31 bytes
    StatSaysMaxInt32,  // the victim reports 2^31 - 1 bytes
    WriteFailsFirst,   // disk full at the first write
    WriteFailsSecond,  // disk full after the first write
    WriteFailsThird,   // disk full after two writes
    WriteBudget,       // disk full once `budget` bytes are written, mid-write too
    CopyRangeFails,    // disk full while the kernel copies a block
    SpliceFails,       // disk full while the kernel moves a block out of its pipe
    LibraryHidden,     // the loader's standard search finds no cipher library
};

struct InjectState {
    Inject inject = Inject::None;
    std::string victim;
    std::string refused{};  // a second source that cannot be opened, whatever `inject` says
    int creates = 0;
    int writes = 0;
    size_t budget = 0;
    size_t written = 0;
};
extern InjectState g_inject;
// Sources opened for reading on threads other than the one that packs.
extern std::atomic<int> g_readsElsewhere;

// Installs every hook for one case; each passes through unless its case asks.
class Hooks {
  public:
    Hooks(Inject inject, std::string victim);
    ~Hooks();
    Hooks(const Hooks&) = delete;
    Hooks& operator=(const Hooks&) = delete;

  private:
    struct Swaps;
    std::unique_ptr<Swaps> m_swaps;
};

}  // namespace harvelin::test
