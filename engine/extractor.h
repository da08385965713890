// Restores the entries of an archive into a folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "options.h"
#include "run/run_options.h"
#include "ui.h"

namespace harvelin {

// The password a restore deciphers with, and the key made of it when the
// restore command has made it already, so that it is made once a restore.
struct RestorePassword {
    // Not explicit: a password as typed is one, its key made by the run.
    RestorePassword(const std::string& text) : text(text) {}
    RestorePassword(const char* text) : text(text) {}
    RestorePassword(std::string text, CipherKey key) : text(std::move(text)), key(std::move(key)) {}
    std::string text;
    std::optional<CipherKey> key;
};

// Returns 1 on success, 0 on the format error (after its message,
// "ファイル形式が違います。"), on an archive that cannot be opened or read (after
// a box of its failure and path), on a key that does not match the check
// value of an enciphered archive (after "パスワードが違います。", with nothing
// made), or on any other failure (no message). A "/" is appended to
// `destination` when it lacks one. Existing files are asked about through
// `question`, whose answers live in `answers`. With `only`, just the entries
// whose index it marks are restored (and their folders made); the others are
// passed by as if absent. `report`, when given, hears what became of each
// restored entry.
//
// `cancel`, when given, is checked before the folders are made, at each
// entry and at each 1 MiB of an entry; a stop there returns 0 with no
// message and cancel->stopped() true. Every file restored before stays,
// the file being written is removed, and an old file it was to replace is
// kept as it was. The entry stopped in is not reported.
//
// `run` says how many threads do the work and whether the files wait for
// the disk. With durability On, files are named a batch at a time, once the data of
// the whole batch is on the disk, and each entry's report and step of the bar
// come when its batch is named: a stop then keeps the entries reported and
// drops the files of the batch still waiting (at most NamingBatch's bounds),
// so what stays is what a run without it leaves stopped at the first entry of
// that batch; a stop asked for while a batch is named is met between two of
// its entries, and a killed run leaves the same as a stop there. The batch is named before a
// question is asked, before a file of more than 1 MiB is written (whose bytes move the bar), before
// a name stored twice or typed is looked at, and at the end.
int32_t ExtractArchive(BusyWindow& window, Messages& messages, OverwriteQuestion& question,
                       AnswerVariables& answers, const std::string& archivePath,
                       std::string& destination, ProgressBar* progress,
                       const RestorePassword& password, const std::vector<bool>* only = nullptr,
                       RestoreReport* report = nullptr, CancelRequest* cancel = nullptr,
                       const RunOptions& run = {});

}  // namespace harvelin
