#include "writer.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "archive_format.h"
#include "errors.h"
#include "messages.h"
#include "options.h"
#include "pack/block_plan.h"
#include "pack/first_pass.h"
#include "pack/output.h"
#include "pack/readers.h"
#include "platform/platform.h"
#include "progress_steps.h"
#include "run/worker_pool.h"

namespace harvelin {

namespace {

Error AppearedMeanwhile(const std::string& target) {
    return Error(kErrFileExists,
                 "結合中に同じ名前のファイルが作られたため、置き換えずに中止しました: " + target);
}

Error WriteAll(BusyWindow& window, const PackList& list, const std::string& targetPath,
               ExistingTarget existing, int32_t optionFlags, ProgressBar* progress,
               const std::string& password, CancelRequest* cancel, PackReport* report,
               const RunOptions& run) {
    ProgressSteps steps(progress, window);
    steps.Start(100.0 / static_cast<int32_t>(list.size()));

    const bool withCipher = WriterHasCipher(optionFlags);
    CipherKey key;
    if (withCipher) {
        std::string defaultKey = password.empty() ? DefaultKey() : std::string();
        if (!PrepareCipherKey(password, defaultKey, key)) {
            return Error(kErrBadFileName, messages::kPasswordNotAnsi);
        }
    }

    ArchiveHeader header;
    header.EntryCount = static_cast<int32_t>(list.size());
    header.OptionFlags = optionFlags;
    // A plain archive keeps Reserved2 0.
    if (withCipher)
        header.Reserved2 = KeyCheckValue(key);
    pack::SourceLooks looks;
    int64_t directoryLength = 0;
    platform::FolderCache cache;
    Error e = pack::LookAtSources(list, WriterHasTimes(optionFlags), run.threads, cache, looks,
                                  directoryLength, cancel);
    if (e.failed())
        return e;
    pack::OutputBuffer buffer = pack::NewOutputBuffer();
    if (!buffer)
        return Error(kErrOutOfMemory);

    const size_t slash = targetPath.find_last_of('/');
    const std::string leaf = slash == std::string::npos ? targetPath : targetPath.substr(slash + 1);
    platform::Folder folder;
    e = platform::Folder::Open(slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : targetPath.substr(0, slash),
                               folder);
    platform::NewFile archive;
    if (e.ok())
        e = platform::NewFile::Prepare(folder, archive);
    if (e.failed())
        return e;

    // The readers read ahead, beside this thread, while the directory is written.
    const CipherKey* blockKey = withCipher ? &key : nullptr;
    const pack::BlockPlan plan(blockKey);
    pack::ReadAhead ahead(list, looks, plan, blockKey);
    ahead.Start(WorkersBeside(run.threads));
    e = pack::WriteDirectory(archive.file(), header, list, looks);
    pack::ArchiveOutput output(archive.file(), steps, plan, buffer.get(), directoryLength, blockKey,
                               cancel, ahead.running() ? &ahead : nullptr);
    std::string path;
    for (size_t i = 0; e.ok() && i < looks.sizes.size(); ++i) {
        if (StopRequested(cancel)) {
            e = Error(kErrUserInterrupt);
        } else {
            e = output.AppendBlock(
                cache, pack::SourceRecord(list, i, looks.sizes[i], looks.changes[i], path), i);
        }
    }
    if (e.ok())
        e = output.Flush();
    ahead.Stop();
    // Named only once on the disk: a power cut then leaves the old target or the whole archive.
    if (e.ok() && run.durability == Durability::On)
        e = archive.file().SyncData();
    if (e.ok())
        e = existing == ExistingTarget::Replace ? archive.Replace(leaf, false) : archive.Name(leaf);
    if (e.number() == kErrFileExists)
        e = AppearedMeanwhile(targetPath);
    if (e.failed()) {
        archive.Discard();
        return e;
    }
    steps.Reset();
    if (report != nullptr) {
        for (size_t i : output.changed()) {
            list.PathOf(i, path);
            report->Changed(i, path);
        }
    }
    return Error();
}

}  // namespace

bool WriteArchive(BusyWindow& window, Messages& messages, const std::vector<std::string>& folders,
                  const std::vector<std::string>& names, const std::string& targetPath,
                  ExistingTarget existing, int32_t optionFlags, ProgressBar* progress,
                  const std::string& password, CancelRequest* cancel, PackReport* report,
                  const RunOptions& run) {
    if (folders.size() != names.size()) {
        // An archive of no entries is one no reader accepts.
        return WriteArchive(window, messages, PackList(), targetPath, existing, optionFlags,
                            progress, password, cancel, report, run);
    }
    return WriteArchive(window, messages, PackList(folders, names), targetPath, existing,
                        optionFlags, progress, password, cancel, report, run);
}

bool WriteArchive(BusyWindow& window, Messages& messages, const PackList& list,
                  const std::string& targetPath, ExistingTarget existing, int32_t optionFlags,
                  ProgressBar* progress, const std::string& password, CancelRequest* cancel,
                  PackReport* report, const RunOptions& run) {
    window.SetEnabled(false);
    window.SetPointer(BusyWindow::Pointer::Hourglass);
    window.Repaint();

    // An archive of no entries is one no reader accepts.
    if (list.empty()) {
        window.SetPointer(BusyWindow::Pointer::Default);
        window.SetEnabled(true);
        return false;
    }

    Error e;
    if (list.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        e = Error(kErrOverflow);
    } else {
        e = WriteAll(window, list, targetPath, existing, optionFlags, progress, password, cancel,
                     report, run);
    }
    // The design's box, and the source's path and the system's reason when
    // known. A stop the user asked for is no failure: the caller says it stopped.
    if (e.failed() && e.number() != kErrUserInterrupt)
        messages.ShowFileFailure(e.description(), "エラー番号 " + std::to_string(e.number()), e);
    window.SetPointer(BusyWindow::Pointer::Default);
    window.SetEnabled(true);
    return e.ok();
}

Error SourceTooLarge(const std::string& path) {
    return pack::TooLargeError(path);
}

}  // namespace harvelin
