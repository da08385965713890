// Restores every entry of an archive into a folder.
#pragma once

#include <cstdint>
#include <string>

#include "ui.h"

namespace harvelin {

// Returns 1 on success, 0 on the format error (after its message,
// "ファイル形式が違います。"), on a key that does not match the check value of an
// enciphered archive (after "パスワードが違います。", with nothing made), or on
// any other failure (no message). A "/" is appended
// to `destination` when it lacks one. Existing files are asked about through
// `question`, whose answers live in `answers`.
int32_t ExtractArchive(BusyWindow& window, Messages& messages, OverwriteQuestion& question,
                       AnswerVariables& answers, const std::string& archivePath,
                       std::string& destination, ProgressBar* progress,
                       const std::string& password);

}  // namespace harvelin
