#include "folder_scan.h"

#include <cstdint>
#include <new>
#include <set>
#include <stdexcept>
#include <utility>

#include "codepage.h"
#include "errors.h"
#include "platform/platform.h"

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

// A name that code page 932 cannot hold, or that holds "\" (the separator of
// stored names), could never be stored in an archive or restored, so it fails
// its folder as an unusable name does on Windows.
bool IsUsableName(const std::string& name) {
    return name.find('\\') == std::string::npos && AnsiLength(name) >= 0;
}

// A failed walk names the path that failed: the entry, or the folder itself.
Error WalkFolder(std::string folder, std::vector<std::string>& files,
                 std::vector<std::string>& folders, EnteredFolders& entered, Messages& messages,
                 std::string& failedPath);

Error WalkEntries(const std::string& folder, std::vector<std::string>& files,
                  std::vector<std::string>& folders, EnteredFolders& entered, Messages& messages,
                  std::string& failedPath) {
    std::vector<platform::FolderEntry> entries;
    // A listing that breaks off part way still gives the entries read before.
    // Each entry's attributes are read afresh, relative to the open folder.
    Error listing = platform::ListFolderInfo(folder, entries);
    if (listing.failed())
        failedPath = folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;

    for (const platform::FolderEntry& entry : entries) {
        const std::string& name = entry.name;
        if (name == "." || name == "..")
            continue;
        std::string fullPath = folder + name;
        if (!IsUsableName(name)) {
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
            Error inner = WalkFolder(fullPath, files, folders, entered, messages, innerPath);
            if (inner.failed())
                ShowScanFailure(messages, inner, innerPath);
        } else if (info.isRegular) {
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
                 std::string& failedPath) {
    try {
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
        return WalkEntries(folder, files, folders, entered, messages, failedPath);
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
                std::vector<std::string>& folders) {
    EnteredFolders entered;
    FolderId id;
    if (FolderIdOf(folder, id).ok())
        entered.insert(id);
    std::string failedPath;
    Error e = WalkFolder(std::move(folder), files, folders, entered, messages, failedPath);
    if (e.failed())
        ShowScanFailure(messages, e, failedPath);
}

void ListFolderFiles(BusyWindow& window, Messages& messages, const std::string& folder,
                     std::vector<std::string>& result, ScanMode mode, bool showBusy) {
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
        ScanFolder(messages, folder, files, folders);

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
