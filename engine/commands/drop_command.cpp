#include "drop_command.h"

#include <utility>

#include "file_looks.h"
#include "folder_scan.h"
#include "messages.h"
#include "platform/platform.h"
#include "stored_name.h"
#include "writer.h"

namespace harvelin {

namespace {

// Counts the boxes the folder scan shows, passing them on.
class CountingMessages : public Messages {
  public:
    explicit CountingMessages(Messages& inner) : m_inner(inner) {}
    MsgAnswer Show(const std::string& text, const std::string& title, MsgIcon icon,
                   MsgButtons buttons) override {
        ++count;
        return m_inner.Show(text, title, icon, buttons);
    }
    void Beep() override {
        ++count;
        m_inner.Beep();
    }
    void ShowFileFailure(const std::string& text, const std::string& title,
                         const Error& error) override {
        ++count;
        m_inner.ShowFileFailure(text, title, error);
    }
    int count = 0;

  private:
    Messages& m_inner;
};

bool FitsABlock(const platform::FileInfo& info) {
    return !info.isRegular || info.size <= kMaxSourceSize;
}

// One dropped file; false when it cannot be taken.
bool TakeFile(const std::string& path, size_t k, const platform::FileInfo& info,
              const DropRules& rules, DropTarget& target) {
    const std::string_view name = std::string_view(path).substr(k);
    if ((rules.plainFilesOnly && !info.isRegular) || !IsStorableName(name))
        return false;
    int64_t size = 0;
    if (rules.sizes) {
        // The length of the file the row names, looked at as it is added.
        platform::FileInfo now;
        if (platform::StatPath(path, now).failed() || !FitsABlock(now))
            return false;
        size = now.size;
    }
    target.Add(std::string_view(path).substr(0, k), name, size);
    return true;
}

// Every file beneath a dropped folder; false when one cannot be taken, named
// in `refused` (the folder itself when it is refused whole).
bool TakeFolder(BusyWindow& window, Messages& messages, const std::string& path, size_t k,
                const DropRules& rules, DropTarget& target, std::string& refused,
                const RunOptions& run) {
    CountingMessages scanMessages(messages);
    std::vector<std::string> found;
    ListFolderFiles(window, scanMessages, path, found, ScanMode::Files, false, run);
    if (rules.wholeFolders && scanMessages.count > 0)
        return false;
    if (found.empty() || found[0].empty())
        return true;
    // The files are looked at in one batch, on several threads; they then go
    // in in order, and the drop stops at the first that cannot be taken, as a
    // look at each in turn would.
    std::vector<platform::FileInfo> infos;
    size_t lookedUpTo = found.size();
    if (rules.sizes) {
        const LookEnd looked = LookAtPaths(found, infos, run);
        if (looked.error.failed())
            lookedUpTo = looked.index;
    }
    const std::string_view base = std::string_view(path).substr(0, k);
    for (size_t i = 0; i < found.size(); ++i) {
        std::string& full = found[i];
        const std::string_view name =
            full.size() > k ? std::string_view(full).substr(k) : std::string_view();
        if (i == lookedUpTo || !IsStorableName(name) || (rules.sizes && !FitsABlock(infos[i]))) {
            refused = std::move(full);
            return false;
        }
        target.Add(base, name, rules.sizes ? infos[i].size : 0);
        full = std::string();  // the list holds it now
    }
    return true;
}

}  // namespace

bool DropOntoPackList(BusyWindow& window, Messages& messages, const std::vector<std::string>& paths,
                      const DropRules& rules, DropTarget& target, std::string& refused,
                      const RunOptions& run) {
    for (std::string path : paths) {
        // File managers may send a folder with a trailing "/".
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        platform::FileInfo info;
        bool taken = platform::StatPath(path, info).ok();
        const size_t k = path.find_last_of('/') + 1;  // 0 without any "/"
        refused = path;
        if (taken && info.isDirectory)
            taken = TakeFolder(window, messages, path, k, rules, target, refused, run);
        else if (taken)
            taken = TakeFile(path, k, info, rules, target);
        if (!taken)
            return false;
    }
    refused.clear();
    return true;
}

void ShowDropRefusal(Messages& messages, const DropRules& rules, const std::string& refused) {
    platform::FileInfo info;
    if (rules.sizes && platform::StatPath(refused, info).ok() && !FitsABlock(info)) {
        const Error error = SourceTooLarge(refused);
        messages.ShowFileFailure(error.description(),
                                 messages::kErrorNumberTitle + std::to_string(error.number()),
                                 error);
        return;
    }
    messages.Show(std::string(rules.dropped ? messages::kCannotDrop : messages::kCannotAdd) +
                      "\r\n" + refused,
                  kProgramTitle, MsgIcon::Exclamation, MsgButtons::Ok);
}

}  // namespace harvelin
