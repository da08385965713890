#include "prepared_entry.h"

#include <memory>
#include <utility>

#include "block_copy.h"
#include "stored_names.h"

namespace harvelin {

bool AheadWork::StopAsked() const {
    if (m_facts.cancel == nullptr)
        return false;
    m_facts.cancel->WaitWhileHeld();
    return m_facts.cancel->requested();
}

bool AheadWork::LookAtName(size_t j, bool named, WorkerFolder& cache, PreparedEntry& slot) const {
    const std::string_view name = m_facts.entries.name(j);
    const size_t slash = name.find_last_of(kSeparators);
    std::shared_ptr<const platform::Folder> folder;
    if (slash == std::string::npos) {
        folder = std::shared_ptr<const platform::Folder>(std::shared_ptr<void>(), &m_destination);
    } else {
        const std::string_view prefix(name.data(), slash);
        if (cache.folder == nullptr || cache.prefix != prefix) {
            cache.folder.reset();
            cache.prefix.assign(prefix);
            auto opened = std::make_shared<platform::Folder>();
            if (m_destination.OpenBeneath(BackslashesToSlashes(cache.prefix), *opened).failed())
                return false;
            cache.folder = std::move(opened);
        }
        folder = cache.folder;
    }
    const std::string leaf(name.substr(slash + 1));
    slot.exists = !m_policy.OnlyNew(j) && folder->HasFile(leaf);
    // After Yes to all a file for an existing name is never thrown away: the
    // worker replaces it, or, where names wait for the disk in batches, the
    // ordering thread's batch does.
    if (slot.exists && !((named || m_facts.durable) && m_policy.ReplacesAll()))
        return false;
    // A file that is not to be replaced is refused before one is made for it.
    if (slot.exists && (slot.named = RefuseReadOnly(*folder, leaf)).failed()) {
        slot.refused = true;
        return false;
    }
    slot.folder = std::move(folder);
    return true;
}

PreparedEntry::State AheadWork::PrepareFile(size_t j, uint8_t* data, size_t size,
                                            PreparedEntry& slot) const {
    const EntryView entry = m_facts.entries[j];
    platform::NewFile out;
    Error error = platform::NewFile::Prepare(*slot.folder, out);
    // A cipher call that fails here is met again in order, where the
    // library may have come back meanwhile.
    if (error.ok() && size > 0 && m_facts.key != nullptr)
        error = DecipherInPlace(*m_facts.key, data, size);
    if (error.ok() && size > 0)
        error = out.file().Write(data, size);
    if (error.ok() && m_facts.restoreTimes)
        ApplyTimes(entry, out.file());
    if (error.failed()) {
        out.Discard();
        return PreparedEntry::State::Failed;
    }
    // Its batch waits for the disk: the writing starts here, beside the others.
    if (m_facts.durable)
        out.file().StartWriteback();
    slot.file = std::move(out);
    return PreparedEntry::State::Ready;
}

Error AheadWork::FinishPrepared(const EntryView& entry, PreparedEntry& slot) const {
    const std::string leaf(LeafPart(entry.name));
    if (!slot.exists)
        return slot.file.Name(leaf);
    if (Error refused = RefuseReadOnly(*slot.folder, leaf); refused.failed())
        return refused;
    return slot.file.Replace(leaf, !m_facts.restoreTimes);
}

}  // namespace harvelin
