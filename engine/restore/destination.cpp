#include "destination.h"

#include <memory>
#include <string>
#include <utility>

#include "folder_levels.h"
#include "naming_batch.h"
#include "stored_names.h"

namespace harvelin {

// Each folder the stored names need is made once, relative to the folder
// above it, and never through a link: a level is known by the text of its
// prefix, and a level made or tried before is not made again, so the cost
// grows with the length of the names, not with the square of their depth,
// and what is kept grows with the prefixes, not with their levels. The
// failures are those of making every level of every prefix in turn: a level
// tried before gives again what it gave (75 when it is there, made by this
// run or not), so only the latest failure counts as it would. A level that
// exists already fails with 75, which the caller tolerates when it is the
// latest failure; a file where a folder belongs makes the levels below it
// not found (76), and a link there refuses them (75).
Error Destination::MakeFolders(const StoredNames& names) {
    Error latest;
    auto remember = [&latest](const Error& e) {
        if (e.failed())
            latest = e;
    };
    m_openError = platform::Folder::Open(m_path, m_folder);
    if (m_openError.failed()) {
        m_openError.WithPath(m_path);
        // A destination that is missing could not be made: say why.
        if (std::string cause = platform::MissingFolderCause(m_path); !cause.empty())
            m_openError.WithReason(cause);
        return m_openError;
    }
    FolderLevels levels;
    platform::Folder held;  // the level last made or opened, known by its prefix
    std::string_view heldText;
    size_t heldLevels = 0;
    auto levelPath = [&](std::string_view prefix, size_t end) {
        return m_path + BackslashesToSlashes(std::string(prefix.substr(0, end + 1)));
    };
    for (const std::string& prefix : names.folders) {
        const size_t count = LevelCount(prefix);
        size_t shared = 0;
        const FolderLevels::Prefix* nearest = levels.Nearest(prefix, shared);
        if (shared > 0) {
            const uint32_t state = levels.StateAt(*nearest, shared - 1);
            // A level that is there fails with 75 again; that failure is
            // never shown, since the phase tolerates it.
            remember(state >= FolderLevels::kFailed ? levels.Failure(state)
                                                    : Error(kErrPathFileAccess));
            if (shared == count) {
                if (state == FolderLevels::kMade)
                    m_made.insert(prefix);
                continue;
            }
        }
        levels.Begin(nearest, shared);
        // The folder of the shared levels: held, one step below it, or opened anew.
        const platform::Folder* above = &m_folder;
        size_t start = 0;
        bool reached = true;
        if (shared > 0) {
            const size_t end = LevelEnd(prefix, shared - 1);
            const std::string_view text(prefix.data(), end + 1);
            start = end + 1;
            if (!held.isOpen() || heldLevels != shared || CompareAsStored(heldText, text) != 0) {
                const size_t up = shared > 1 ? LevelEnd(prefix, shared - 2) + 1 : 0;
                platform::Folder next;
                Error e;
                if (shared == 1) {
                    e = m_folder.OpenBeneath(prefix.substr(0, end), next);
                } else if (held.isOpen() && heldLevels == shared - 1 &&
                           CompareAsStored(heldText, text.substr(0, up)) == 0) {
                    e = held.OpenBeneath(prefix.substr(up, end - up), next);
                } else {
                    e = m_folder.OpenBeneath(BackslashesToSlashes(prefix.substr(0, end)), next);
                }
                held = std::move(next);
                heldText = text;
                heldLevels = shared;
                if (e.failed()) {
                    e.WithPath(levelPath(prefix, end));
                    remember(e);
                    levels.Add(shared, 0, &e);
                    reached = false;
                }
            }
            above = &held;
        }
        for (size_t level = shared; reached && level < count; ++level) {
            const size_t pos = prefix.find_first_of(kSeparators, start);
            const bool last = level + 1 == count;
            const std::string name = prefix.substr(start, pos - start);
            Error made = above->MakeFolder(name);
            if (made.failed())
                made.WithPath(levelPath(prefix, pos));
            remember(made);
            if (made.ok())
                levels.Add(level, FolderLevels::kMade);
            else if (made.number() == kErrPathFileAccess)
                levels.Add(level, FolderLevels::kThere);
            else
                levels.Add(level, 0, &made);
            if (last) {
                if (made.ok())
                    m_made.insert(prefix);
                break;
            }
            platform::Folder next;
            Error e = above->OpenBeneath(name, next);
            held = std::move(next);
            heldText = std::string_view(prefix.data(), pos + 1);
            heldLevels = level + 1;
            above = &held;
            if (e.failed()) {
                e.WithPath(levelPath(prefix, pos));
                remember(e);
                levels.Add(level + 1, 0, &e);
                break;
            }
            start = pos + 1;
        }
        levels.Keep(prefix);
    }
    return latest;
}

// The open folder of a stored name beneath the destination, and its last
// part. The folder above it stays open too, so the folders of one parent,
// however deep, are each one short step from it.
const platform::Folder* Destination::EntryFolder(std::string_view storedName, std::string& leaf,
                                                 Error& error, NamingBatch& batch) {
    const size_t slash = storedName.find_last_of(kSeparators);
    leaf = slash == std::string::npos ? storedName : storedName.substr(slash + 1);
    if (!m_folder.isOpen()) {
        error = m_openError.failed() ? m_openError : Error(kErrPathNotFound);
        return nullptr;
    }
    if (slash == std::string::npos)
        return &m_folder;
    const std::string_view prefix(storedName.data(), slash);
    if (m_entryFolder.isOpen() && m_entryPrefix == prefix)
        return &m_entryFolder;
    if (!batch.empty() && m_entryFolder.isOpen())
        batch.Keep(std::make_shared<const platform::Folder>(std::move(m_entryFolder)));
    m_entryFolder.Close();
    m_entryPrefix.clear();
    const size_t up = prefix.find_last_of(kSeparators);
    const platform::Folder* parent = &m_folder;
    if (up != std::string_view::npos) {
        const std::string_view parentPrefix = prefix.substr(0, up);
        if (!m_parentFolder.isOpen() || m_parentPrefix != parentPrefix) {
            m_parentPrefix.assign(parentPrefix);
            error = m_folder.OpenBeneath(BackslashesToSlashes(m_parentPrefix), m_parentFolder);
            if (error.failed()) {
                error.WithPath(m_path + BackslashesToSlashes(m_parentPrefix) + "/");
                m_parentPrefix.clear();
                return nullptr;
            }
        }
        parent = &m_parentFolder;
    }
    error = parent->OpenBeneath(prefix.substr(up == std::string_view::npos ? 0 : up + 1),
                                m_entryFolder);
    if (error.failed()) {
        error.WithPath(m_path + BackslashesToSlashes(std::string(prefix)) + "/");
        return nullptr;
    }
    m_entryPrefix.assign(prefix);
    return &m_entryFolder;
}

// Once the folders are made: which entries lie in one of them with a name
// stored once. Entries of one folder follow one another, so each folder's
// prefix is looked up about once.
std::vector<bool> Destination::EntriesInMadeFolders(const EntryTable& entries,
                                                    const StoredNames& names) const {
    std::vector<bool> marks(entries.size(), false);
    std::string_view last;
    bool lastMade = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!names.safe[i] || names.storedTwice[i])
            continue;
        const std::string_view name = entries.name(i);
        const size_t slash = name.find_last_of(kSeparators);
        if (slash == std::string::npos)
            continue;
        const std::string_view prefix(name.data(), slash + 1);
        if (prefix != last) {
            last = prefix;
            lastMade = m_made.count(prefix) != 0;
        }
        marks[i] = lastMade;
    }
    return marks;
}

const platform::Folder* Destination::TypedFolder(const std::string& typedName, std::string& leaf,
                                                 Error& error) {
    const std::string target = m_path + typedName;
    const size_t slash = target.rfind('/');
    leaf = target.substr(slash + 1);
    error = platform::Folder::Open(target.substr(0, slash + 1), m_typedFolder);
    return error.ok() ? &m_typedFolder : nullptr;
}

}  // namespace harvelin
