// Files named only once their data is on the disk, a batch at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "durability.h"
#include "old_files.h"
#include "platform/platform.h"

namespace harvelin {

// Finished files waiting for their names, in the order they are to be named,
// with what follows each naming. Naming the batch waits for the data of all
// of them at once (one wait per file system, not a flush per file), then
// names the files in order; the caller may start each file's writeback
// (File::StartWriteback) where that costs its thread nothing. A batch holds
// at most kMostOpen descriptors (its files and the folders kept for them: with
// those the restore's workers hold, well within the usual 1,024 a process),
// about kMostBytes of data, kMostItems items and kMostStandIns named
// stand-ins, so what a stop drops, what the system holds unwritten and what
// waits in memory stay bounded.
class NamingBatch {
  public:
    static constexpr size_t kMostOpen = 256;
    static constexpr int64_t kMostBytes = int64_t{64} << 20;
    static constexpr size_t kMostItems = 4096;
    // Named stand-ins take places among the few the process keeps for them.
    static constexpr size_t kMostStandIns = 64;

    struct Naming {
        std::string name;
        bool replace = false;  // NewFile::Replace, else NewFile::Name
        bool keepOwnerAndMode = false;
    };
    // Called in order, with the naming's failure (or the wait's); for an
    // entry without a file, with no failure.
    using Done = std::function<void(const Error& naming)>;

    NamingBatch() = default;
    ~NamingBatch() { Discard(); }
    NamingBatch(const NamingBatch&) = delete;
    NamingBatch& operator=(const NamingBatch&) = delete;

    // A complete file of `size` bytes, to be named so in its turn. A `key` (the entry's
    // stored name, for a name stored more than once) lets a later file of the
    // same key take the place of this one while both wait: the earlier file
    // is dropped unnamed, its Done still called in its turn, and the later one
    // is named as the earlier would have been (new or in place of the old),
    // so the batch ends where naming both in turn would have ended.
    void Add(platform::NewFile file, int64_t size, Naming naming, Done done, std::string key = {});
    // Whether a file added under `key` waits in the batch.
    bool Holds(const std::string& key) const { return m_keys.count(key) != 0; }
    // Something that follows the files added before it, in its turn.
    void Add(Done done);
    // Keeps what holds a waiting file's folder open until the batch is named
    // or dropped: a file is named through its folder's descriptor.
    void Keep(std::shared_ptr<const void> holder);
    bool empty() const { return m_items.empty(); }
    bool full() const {
        return m_files + m_kept.size() >= kMostOpen || m_bytes >= kMostBytes ||
               m_items.size() >= kMostItems || m_standIns >= kMostStandIns;
    }

    // Waits until every file's data is on the disk, names the files in order
    // and calls each Done. When the wait fails, no file of the batch is
    // named and each gets the failure. `stop`, when given, is asked between
    // two items: true drops the rest as Discard does, and NameAll returns false.
    // The files replaced go to `old`, when given, to be released there.
    bool NameAll(const std::function<bool()>& stop = nullptr, OldFiles* old = nullptr);
    // Drops every file unnamed, so nothing of them remains, and every Done uncalled.
    void Discard();

  private:
    struct Item {
        platform::NewFile file;
        Naming naming;
        Done done;
        uint64_t device = 0;
    };
    static Error WaitForData(std::vector<Item>& items);

    std::vector<std::shared_ptr<const void>> m_kept;  // outlives m_items
    std::vector<Item> m_items;
    std::unordered_map<std::string, size_t> m_keys;  // key -> its waiting item
    size_t m_files = 0;
    size_t m_standIns = 0;
    int64_t m_bytes = 0;
};

}  // namespace harvelin
