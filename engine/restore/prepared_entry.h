// What the restore's workers make of one entry ahead of the ordering thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "errors.h"
#include "overwrite_policy.h"
#include "platform/platform.h"
#include "restore_facts.h"

namespace harvelin {

// One entry's place in the window the workers work in, and what became of it.
struct PreparedEntry {
    enum class State : uint8_t { Empty, Pending, Passed, Ready, Failed, Named };
    size_t entry = SIZE_MAX;
    State state = State::Empty;
    std::shared_ptr<const platform::Folder> folder;  // where the file was made
    platform::NewFile file;
    bool exists = false;   // the name, looked at by the worker, was taken
    bool refused = false;  // a read-only file there, found before anything was made
    Error named;           // of the naming or the replacement, once Named
};
// The folder a worker opened last, known by its stored prefix.
struct WorkerFolder {
    std::string prefix;
    std::shared_ptr<const platform::Folder> folder;
};

// What a worker does with each entry of the span it took, beside the others
// and away from their shared state: the look at the name, the file made,
// and the naming where no question can come before it.
class AheadWork {
  public:
    AheadWork(const RestoreFacts& facts, const platform::Folder& destination,
              const OverwritePolicy& policy)
        : m_facts(facts), m_destination(destination), m_policy(policy) {}

    // Opens entry j's folder beneath the destination as the ordering thread
    // opens it, and outside the folders this run made looks at the name:
    // true when a file is to be prepared, and a refusal in slot.named when
    // the name is a read-only file to be replaced. A folder it cannot open,
    // and a name that exists where a question may still come, are left to
    // that thread. `named` says the worker names entry j's file itself.
    bool LookAtName(size_t j, bool named, WorkerFolder& cache, PreparedEntry& slot) const;
    // Makes entry j's file unnamed in the folder LookAtName opened, from the
    // `size` bytes of its block at `data`.
    PreparedEntry::State PrepareFile(size_t j, uint8_t* data, size_t size,
                                     PreparedEntry& slot) const;
    // Names the finished file of an entry that no question can come before,
    // as the entry step would: new where the worker found no file of its
    // name, else in place of the old file (Yes to all), which must not be
    // read-only.
    Error FinishPrepared(const EntryView& entry, PreparedEntry& slot) const;
    // A stop asked for, or being asked about: a worker names nothing then,
    // and leaves the entry to the ordering thread. Waits while the user is asked.
    bool StopAsked() const;

  private:
    const RestoreFacts& m_facts;
    const platform::Folder& m_destination;
    const OverwritePolicy& m_policy;
};

}  // namespace harvelin
