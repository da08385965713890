#include "folder_scan.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <utility>

#include "codepage.h"
#include "errors.h"
#include "platform/platform.h"
#include "run/worker_pool.h"
#include "stored_name.h"

namespace harvelin {

namespace {

// A folder's identity. Each folder is entered at most once per scan, so no
// arrangement of links (a link back into a folder being walked, or many links
// to one folder) makes the scan longer than the tree it covers.
using FolderId = std::pair<uint64_t, uint64_t>;
using EnteredFolders = std::set<FolderId>;

// The path that failed, when there is one, goes on a line of its own after
// the description, so the user knows which file to rename or look for.
void ShowScanFailure(Messages& messages, const Error& error, const std::string& path) {
    std::string text =
        "エラーっス\r\n[" + std::to_string(error.number()) + "]\r\n" + error.description();
    if (!path.empty())
        text += "\r\n" + path;
    messages.Show(text, kProgramTitle, MsgIcon::None, MsgButtons::Ok);
}

Error FolderIdOf(const std::string& path, FolderId& id) {
    platform::FileInfo info;
    Error e = platform::StatPath(path, info);
    if (e.failed())
        return e;
    id = {info.device, info.inode};
    return Error();
}

// Where a folder comes in the walk: the index of each entry on the way down
// to it. Places compare in walk order: a folder before its contents, its
// contents before the entries after it in its parent.
using WalkPlace = std::vector<uint32_t>;

// Entries held in listings made ahead and not yet taken; workers wait for
// the walk beyond this, so memory stays bounded however wide the tree.
constexpr size_t kMostEntriesAhead = 16384;

// Folder listings made ahead of the walk by worker threads: reading a folder
// and the attributes of its entries is the scan's cost. The walk takes each
// folder's listing from here in its own order, or lists the folder itself
// when no worker has it; every decision (what is entered, listed or reported)
// stays the walk's, so the result is the one-thread walk's.
class ListingsAhead {
  public:
    ListingsAhead(size_t workers, const FolderId* root) {
        if (root != nullptr)
            m_queued.insert(*root);
        // Workers the system does not give leave more for the walk to list.
        m_workers = m_pool.Start(
            workers, [this](size_t) { Work(); },
            [this] {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_stop = true;
                }
                m_workCv.notify_all();
            });
    }
    ~ListingsAhead() { m_pool.Stop(); }
    ListingsAhead(const ListingsAhead&) = delete;
    ListingsAhead& operator=(const ListingsAhead&) = delete;

    // The listing of `folder` (ending in "/") at `place`, as ListFolderInfo
    // gives it: made ahead by a worker, or made here.
    Error Take(const WalkPlace& place, const std::string& folder,
               std::vector<platform::FolderEntry>& entries) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_taken = place;
            m_anyTaken = true;
            // The walk goes forward only: what lies before it is never taken.
            m_waiting.erase(m_waiting.begin(), m_waiting.lower_bound(place));
            for (auto it = m_made.begin(); it != m_made.end() && it->first < place;) {
                m_held -= it->second.entries.size();
                it = m_made.erase(it);
            }
            for (;;) {
                auto made = m_made.find(place);
                if (made != m_made.end()) {
                    Listing listing = std::move(made->second);
                    m_held -= listing.entries.size();
                    m_made.erase(made);
                    lock.unlock();
                    m_workCv.notify_one();  // there is room for one more
                    if (listing.folder == folder) {
                        entries = std::move(listing.entries);
                        return listing.error;
                    }
                    break;
                }
                if (m_making.count(place) == 0) {
                    m_waiting.erase(place);
                    break;
                }
                if (CanMake())
                    MakeOne(lock);
                else
                    m_doneCv.wait(lock);
            }
        }
        Error listed = platform::ListFolderInfo(folder, entries);
        size_t queued = 0;
        try {
            std::vector<InnerFolder> inner = InnerFolders(place, folder, entries);
            std::lock_guard<std::mutex> lock(m_mutex);
            queued = Queue(inner);
        } catch (const std::bad_alloc&) {
            // Queueing is only a head start; the walk lists those itself.
        }
        Wake(queued);
        return listed;
    }

  private:
    struct Listing {
        std::string folder;
        Error error;
        std::vector<platform::FolderEntry> entries;
    };
    struct InnerFolder {
        WalkPlace place;
        std::string folder;
        FolderId id;
    };

    // The folders the walk may enter from a listing. Only folder names are
    // looked at closely: a folder listed that the walk never enters costs
    // time, not results.
    static std::vector<InnerFolder> InnerFolders(
        const WalkPlace& place, const std::string& folder,
        const std::vector<platform::FolderEntry>& entries) {
        std::vector<InnerFolder> inner;
        for (size_t i = 0; i < entries.size(); ++i) {
            const platform::FolderEntry& entry = entries[i];
            if (entry.name == "." || entry.name == "..")
                continue;
            if (entry.statError.failed())
                break;  // the walk ends this folder here
            if (!entry.info.isDirectory || !IsStorableName(entry.name))
                continue;
            InnerFolder f;
            f.place = place;
            f.place.push_back(static_cast<uint32_t>(i));
            f.folder = folder + entry.name + "/";
            f.id = {entry.info.device, entry.info.inode};
            inner.push_back(std::move(f));
        }
        return inner;
    }

    // Under the lock. A folder met again through a link is listed once.
    // Gives the number of folders queued.
    size_t Queue(std::vector<InnerFolder>& inner) {
        size_t queued = 0;
        for (InnerFolder& f : inner) {
            if (m_queued.insert(f.id).second) {
                m_waiting.emplace(std::move(f.place), std::move(f.folder));
                ++queued;
            }
        }
        return queued;
    }

    // One worker for each folder queued: waking them all for each listing
    // made has many threads fight over the lock for one folder.
    void Wake(size_t folders) {
        for (size_t i = 0; i < std::min(folders, m_workers); ++i)
            m_workCv.notify_one();
    }

    // Lists the earliest waiting folder; under the lock, which it lets go
    // while listing. Workers do this, and so does the walk while the folder
    // it needs is being listed.
    void MakeOne(std::unique_lock<std::mutex>& lock) {
        // The earliest folder in walk order first: the walk needs it soonest.
        auto first = m_waiting.begin();
        WalkPlace place = first->first;
        Listing listing;
        listing.folder = std::move(first->second);
        m_waiting.erase(first);
        try {
            m_making.insert(place);
        } catch (const std::bad_alloc&) {
            return;
        }
        lock.unlock();
        bool made = true;
        size_t queued = 0;
        std::vector<InnerFolder> inner;
        try {
            listing.error = platform::ListFolderInfo(listing.folder, listing.entries);
            inner = InnerFolders(place, listing.folder, listing.entries);
        } catch (const std::bad_alloc&) {
            made = false;
        } catch (const std::length_error&) {
            made = false;
        }
        lock.lock();
        m_making.erase(place);
        // A place the walk has passed is not wanted any more.
        if (made && !(m_anyTaken && place < m_taken)) {
            try {
                const size_t count = listing.entries.size();
                m_made.emplace(place, std::move(listing));
                m_held += count;
                queued = Queue(inner);
            } catch (const std::bad_alloc&) {
            }
        }
        m_doneCv.notify_all();
        // This thread takes the next folder itself if it goes on working.
        Wake(queued > 0 ? queued - 1 : 0);
    }

    bool CanMake() const { return !m_waiting.empty() && m_held < kMostEntriesAhead; }

    void Work() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_workCv.wait(lock, [this] { return m_stop || CanMake(); });
            if (m_stop)
                return;
            MakeOne(lock);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_workCv;  // workers wait for a folder and for room
    std::condition_variable m_doneCv;  // the walk waits for a listing being made
    std::map<WalkPlace, std::string> m_waiting;
    std::set<WalkPlace> m_making;
    std::map<WalkPlace, Listing> m_made;
    std::set<FolderId> m_queued;
    size_t m_held = 0;
    WalkPlace m_taken;
    bool m_anyTaken = false;
    bool m_stop = false;
    size_t m_workers = 0;
    WorkerPool m_pool;  // last, so the workers end before what they use goes
};

// A failed walk names the path that failed: the entry, or the folder itself.
Error WalkFolder(std::string folder, std::vector<std::string>& files,
                 std::vector<std::string>& folders, EnteredFolders& entered, Messages& messages,
                 std::string& failedPath, ListingsAhead* ahead, WalkPlace& place);

Error WalkEntries(const std::string& folder, std::vector<std::string>& files,
                  std::vector<std::string>& folders, EnteredFolders& entered, Messages& messages,
                  std::string& failedPath, ListingsAhead* ahead, WalkPlace& place) {
    std::vector<platform::FolderEntry> entries;
    // A listing that breaks off part way still gives the entries read before.
    // Each entry's attributes are read afresh, relative to the open folder.
    Error listing = ahead != nullptr ? ahead->Take(place, folder, entries)
                                     : platform::ListFolderInfo(folder, entries);
    if (listing.failed())
        failedPath = folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;

    for (size_t index = 0; index < entries.size(); ++index) {
        const platform::FolderEntry& entry = entries[index];
        const std::string& name = entry.name;
        if (name == "." || name == "..")
            continue;
        std::string fullPath = folder + name;
        if (!IsStorableName(name)) {
            failedPath = fullPath;
            return Error(kErrBadFileName);
        }
        if (entry.statError.failed()) {
            failedPath = fullPath;
            return entry.statError;
        }
        const platform::FileInfo& info = entry.info;

        if (info.isDirectory) {
            const FolderId id{info.device, info.inode};
            // A folder entered before, by another path or on the way down to
            // here: its files are listed once already, so it is passed over
            // without a word.
            if (!entered.insert(id).second)
                continue;

            folders.push_back(fullPath);
            std::string innerPath;
            if (ahead != nullptr)
                place.push_back(static_cast<uint32_t>(index));
            Error inner =
                WalkFolder(fullPath, files, folders, entered, messages, innerPath, ahead, place);
            if (ahead != nullptr)
                place.pop_back();
            if (inner.failed())
                ShowScanFailure(messages, inner, innerPath);
        } else if (info.isRegular && !platform::IsStandInName(name)) {
            // A stand-in is a file being written, or one a killed run left,
            // never the user's: it is passed over.
            files.push_back(fullPath);
        }
        // Sockets, pipes and devices hold no file contents to store, and
        // opening a pipe would wait for a writer forever: they are passed over.
    }
    return listing;
}

// Walks one folder; never throws. A failure ends this folder only and is
// returned for the caller to show, and the caller goes on.
Error WalkFolder(std::string folder, std::vector<std::string>& files,
                 std::vector<std::string>& folders, EnteredFolders& entered, Messages& messages,
                 std::string& failedPath, ListingsAhead* ahead, WalkPlace& place) {
    try {
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
        return WalkEntries(folder, files, folders, entered, messages, failedPath, ahead, place);
    } catch (const std::bad_alloc&) {
        failedPath.clear();
        return Error(kErrOutOfMemory);
    } catch (const std::length_error&) {
        failedPath.clear();
        return Error(kErrOutOfMemory);
    }
}

}  // namespace

void ScanFolder(Messages& messages, std::string folder, std::vector<std::string>& files,
                std::vector<std::string>& folders, const RunOptions& run) {
    EnteredFolders entered;
    FolderId id;
    const bool known = FolderIdOf(folder, id).ok();
    if (known)
        entered.insert(id);
    std::string failedPath;
    WalkPlace place;
    // One thread walks and lists as it goes; more list folders ahead of it.
    const size_t workers = WorkersBeside(run.threads);
    if (workers == 0) {
        Error e = WalkFolder(std::move(folder), files, folders, entered, messages, failedPath,
                             nullptr, place);
        if (e.failed())
            ShowScanFailure(messages, e, failedPath);
        return;
    }
    ListingsAhead ahead(workers, known ? &id : nullptr);
    Error e =
        WalkFolder(std::move(folder), files, folders, entered, messages, failedPath, &ahead, place);
    if (e.failed())
        ShowScanFailure(messages, e, failedPath);
}

void ListFolderFiles(BusyWindow& window, Messages& messages, const std::string& folder,
                     std::vector<std::string>& result, ScanMode mode, bool showBusy,
                     const RunOptions& run) {
    auto fail = [&](const Error& e, const std::string& path) {
        ShowScanFailure(messages, e, path);
        if (showBusy)
            window.SetPointer(BusyWindow::Pointer::Default);
        result.assign(1, std::string());
    };

    platform::FileInfo info;
    Error e = platform::StatPath(folder, info);
    if (e.failed()) {
        fail(e, folder);
        return;
    }
    if (!info.isDirectory) {
        messages.Beep();
        return;
    }
    if (showBusy)
        window.SetPointer(BusyWindow::Pointer::Hourglass);

    try {
        std::vector<std::string> files;
        std::vector<std::string> folders;
        ScanFolder(messages, folder, files, folders, run);

        std::vector<std::string>& found = mode == ScanMode::Folders ? folders : files;
        if (found.empty()) {
            result.assign(1, std::string());
            window.SetPointer(BusyWindow::Pointer::Default);
            return;
        }
        result = std::move(found);
    } catch (const std::bad_alloc&) {
        fail(Error(kErrOutOfMemory), std::string());
        return;
    } catch (const std::length_error&) {
        fail(Error(kErrOutOfMemory), std::string());
        return;
    }
    if (showBusy)
        window.SetPointer(BusyWindow::Pointer::Default);
}

}  // namespace harvelin
