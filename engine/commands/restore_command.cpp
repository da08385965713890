/*
 * Takes a restore from its checks to an outcome, with the input and password refusals placed
 * before the destination folder is made. The header probed here decides whether a key is prepared.
 * That key travels with the password into ExtractArchive, which then does not derive it a second
 * time.
 */
#include "restore_command.h"

#include <optional>
#include <utility>

#include "archive_reader.h"
#include "command_checks.h"
#include "extractor.h"
#include "file_utils.h"
#include "messages.h"
#include "options.h"

namespace harvelin {

namespace {

// The key an enciphered archive is restored with, or none for a plain one
// (or one that cannot be read). False after the refusal's box.
bool PrepareArchiveKey(Messages& messages, bool enciphered, const ArchiveHeader& header,
                       const std::string& password, std::optional<CipherKey>& prepared) {
    if (!enciphered)
        return true;
    CipherKey key;
    if (!PrepareCipherKey(password, DefaultKey(), key)) {
        // The box that packing shows for the same password.
        messages.Show(messages::kPasswordNotAnsi,
                      messages::kErrorNumberTitle + std::to_string(kErrBadFileName),
                      MsgIcon::Exclamation, MsgButtons::Ok);
        return false;
    }
    if (!KeyMatchesArchive(header, key)) {
        messages.Show(messages::kWrongPassword, kProgramTitle, MsgIcon::Exclamation,
                      MsgButtons::Ok);
        return false;
    }
    // Set only after both checks have passed, so `prepared` stays empty on a refusal as it does
    // for a plain archive.
    prepared = std::move(key);
    return true;
}

}  // namespace

bool RestoreFace::MakeDestination(std::string& destination) {
    // A folder that could not be made is met by the extractor, which opens the destination itself.
    MakeFolderPath(destination);
    return true;
}

RestoreOutcome RunRestoreCommand(RestoreCommand& command, Messages& messages,
                                 AnswerVariables& answers, const RestoreRunFaces& run,
                                 RestoreFace& face) {
    if (command.checkInputs && !CheckUnpackCommand(messages, command.archive, command.destination))
        return RestoreOutcome::Refused;
    ArchiveHeader header;
    // The flags are read only when the probe succeeded; otherwise the archive counts as plain here
    // and no key is made.
    const bool enciphered =
        ProbeArchiveHeader(command.archive, header) && ReaderHasCipher(header.OptionFlags);
    std::string text;
    if (!face.Password(enciphered, text))
        return RestoreOutcome::Refused;
    std::optional<CipherKey> key;
    if (!PrepareArchiveKey(messages, enciphered, header, text, key)) {
        face.PasswordRefused();
        return RestoreOutcome::Refused;
    }
    if (!face.MakeDestination(command.destination))
        return RestoreOutcome::Refused;

    // `text` and `*key` may be moved from here, so neither can be used below. Without a key the
    // extractor gets the text alone, and derives the key itself if it finds the archive
    // enciphered.
    const RestorePassword password =
        key ? RestorePassword(std::move(text), std::move(*key)) : RestorePassword(text);
    int32_t result = 0;
    face.Run([&] {
        result = ExtractArchive(run.window, run.messages, run.question, answers, command.archive,
                                command.destination, run.progress, password, command.only,
                                run.report, command.cancel, command.run);
    });
    // Cleared before the stop is tested, so a stopped run leaves no answer behind either.
    answers.AnswerYes = false;
    answers.YesToAll = false;
    answers.NoToAll = false;
    if (command.cancel != nullptr && command.cancel->stopped())
        return RestoreOutcome::Stopped;
    return result != 0 ? RestoreOutcome::Restored : RestoreOutcome::Failed;
}

}  // namespace harvelin
