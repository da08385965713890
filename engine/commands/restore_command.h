// The restore command, as the restore button, the rows dragged out of the
// contents list and the command line's restore all run it: the checks, the
// password, the destination folder, the run and its outcome.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "run/run_options.h"
#include "ui.h"

namespace harvelin {

// What the extraction runs with: the faces the run's own thread talks to.
struct RestoreRunFaces {
    BusyWindow& window;
    Messages& messages;
    OverwriteQuestion& question;
    ProgressBar* progress = nullptr;
    RestoreReport* report = nullptr;
};

// The steps a face adds to the command; each face owns its boxes.
class RestoreFace {
  public:
    virtual ~RestoreFace() = default;
    // The password to restore with, asked once the archive's header has been
    // looked at. False ends the command (after the face's own box).
    virtual bool Password(bool enciphered, std::string& password) = 0;
    // The password was refused with its box; it stays to be corrected.
    virtual void PasswordRefused() {}
    // Makes the folder the archive is restored into: every level of it, with
    // no result looked at. False ends the command (after the face's own box).
    virtual bool MakeDestination(std::string& destination);
    // Runs `extract` as the face runs a long job.
    virtual void Run(const std::function<void()>& extract) { extract(); }
};

struct RestoreCommand {
    std::string archive = {};
    std::string destination = {};  // gets the "/" the extractor appends
    // The restore button's checks of the archive and the destination; a
    // drag restores into a folder of its own and checks neither.
    bool checkInputs = true;
    const std::vector<bool>* only = nullptr;  // as ExtractArchive takes it
    CancelRequest* cancel = nullptr;
    RunOptions run = {};
};

enum class RestoreOutcome {
    Refused,   // a check or the face ended the command; nothing was changed
    Stopped,   // the run stopped at the user's request
    Restored,  // the extractor returned 1
    Failed,    // the extractor returned 0
};

// In order: with checkInputs, the unpack checks ("Packファイルが指定されていません。",
// "指定されたPackファイルが存在しません", "有効なドライブが指定されていません。"); one
// look at the archive's header; the face's password; for an enciphered
// archive the key, made once here and handed to the extractor: a password
// code page 932 cannot hold (its description titled "エラー番号 52", as
// packing shows it) or a key whose check value is not the one the archive
// carries ("パスワードが違います。") ends the command before anything is made;
// an archive that cannot be read, or carries no check value, passes and is
// the extractor's to deal with. Then the destination folder, the run, and
// the answer variables AnswerYes, YesToAll and NoToAll cleared, so no answer
// carries over to the next run. `messages` shows the checks' boxes; the run
// shows its own through `run`.
RestoreOutcome RunRestoreCommand(RestoreCommand& command, Messages& messages,
                                 AnswerVariables& answers, const RestoreRunFaces& run,
                                 RestoreFace& face);

}  // namespace harvelin
