/*
 * Gathers finished files and callbacks, then waits for all their data before any file gets its
 * name. Add and Keep fill the batch; NameAll moves it into locals, waits, then goes through the
 * items in the order added, naming each file and calling its Done. Discard empties the batch
 * without naming or calling anything.
 */
#include "naming_batch.h"

#include <algorithm>
#include <utility>

namespace harvelin {

void NamingBatch::Add(platform::NewFile file, int64_t size, Naming naming, Done done,
                      std::string key) {
    if (!key.empty()) {
        const auto [at, added] = m_keys.try_emplace(std::move(key), m_items.size());
        if (!added) {
            Item& earlier = m_items[at->second];
            // The earlier copy never gets the name, so the later one cannot count on finding it:
            // if the first was to be new and the second to replace it, the second is now named as
            // new.
            naming.replace = earlier.naming.replace;
            if (earlier.file.isStandIn())
                --m_standIns;
            earlier.file.Discard();
            --m_files;
            // This is the index the push_back below fills, so a third copy supersedes this one.
            // The earlier item stays in m_items for its Done.
            at->second = m_items.size();
        }
    }
    Item item;
    // Where its file system is unknown the file is waited for on its own.
    item.device = file.fileSystem();
    if (item.device == 0)
        item.device = UINT64_MAX;
    if (file.isStandIn())
        ++m_standIns;
    item.file = std::move(file);
    item.naming = std::move(naming);
    item.done = std::move(done);
    m_items.push_back(std::move(item));
    ++m_files;
    m_bytes += size;
}

void NamingBatch::Add(Done done) {
    Item item;
    item.done = std::move(done);
    m_items.push_back(std::move(item));
}

void NamingBatch::Keep(std::shared_ptr<const void> holder) {
    // Only the last holder is compared, so folders A, A, B, A keep three holders.
    if (holder != nullptr && (m_kept.empty() || m_kept.back() != holder))
        m_kept.push_back(std::move(holder));
}

// One syncfs per file system the files lie on: once it returns, their data,
// already on its way, is on the disk, with the sizes that make it readable.
Error NamingBatch::WaitForData(std::vector<Item>& items) {
    std::vector<uint64_t> done;
    for (Item& item : items) {
        // Callback-only items and superseded files have nothing to wait for.
        if (!item.file.file().isOpen())
            continue;
        if (item.device == UINT64_MAX) {
            Error e = item.file.file().SyncData();
            if (e.failed())
                return e;
            continue;
        }
        // Files on devices 5, 5 and 9 cost two syncs.
        if (std::find(done.begin(), done.end(), item.device) != done.end())
            continue;
        Error e = item.file.file().SyncFileSystem();
        if (e.failed())
            return e;
        done.push_back(item.device);
    }
    return Error();
}

bool NamingBatch::NameAll(const std::function<bool()>& stop, OldFiles* old) {
    // Taken out first: a Done may add to the next batch.
    // The folders first: they outlive the files named through them.
    std::vector<std::shared_ptr<const void>> kept = std::move(m_kept);
    std::vector<Item> items = std::move(m_items);
    m_items.clear();
    m_keys.clear();
    m_kept.clear();
    m_files = 0;
    m_standIns = 0;
    m_bytes = 0;
    const Error waited = WaitForData(items);
    for (Item& item : items) {
        // The first item goes through without asking, so each call settles at least one.
        if (&item != &items.front() && stop && stop()) {
            for (Item& rest : items)
                rest.file.Discard();
            return false;
        }
        Error named;
        if (item.file.file().isOpen()) {
            // A failed wait becomes the failure of every file here, and none is named.
            named = waited;
            platform::ReplacedFile replaced;
            if (named.ok()) {
                named = item.naming.replace
                            ? item.file.Replace(item.naming.name, item.naming.keepOwnerAndMode,
                                                old != nullptr ? &replaced : nullptr)
                            : item.file.Name(item.naming.name);
            }
            if (named.failed())
                item.file.Discard();
            // OldFiles::Add ignores a replaced file that holds nothing, so Name needs no case of
            // its own.
            if (old != nullptr)
                old->Add(std::move(replaced));
        }
        if (item.done)
            item.done(named);
    }
    return true;
}

void NamingBatch::Discard() {
    for (Item& item : m_items)
        item.file.Discard();
    // Items go before m_kept, whose folders must outlast them.
    m_items.clear();
    m_keys.clear();
    m_kept.clear();
    m_files = 0;
    m_standIns = 0;
    m_bytes = 0;
}

}  // namespace harvelin
