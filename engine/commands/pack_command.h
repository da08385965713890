// The pack command, as the pack button and the command line's pack run it:
// the checks, the options, the run and its outcome.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "pack_list.h"
#include "run/run_options.h"
#include "ui.h"

namespace harvelin {

// What the writer runs with: the faces the run's own thread talks to.
struct PackRunFaces {
    BusyWindow& window;
    Messages& messages;
    ProgressBar* progress = nullptr;
    PackReport* report = nullptr;
};

// The steps a face adds to the command; each face owns its boxes.
class PackFace {
  public:
    virtual ~PackFace() = default;
    // The option word and the password, once every check has passed. False
    // ends the command (after the face's own box).
    virtual bool Options(const PackList& list, int32_t& optionFlags, std::string& password) = 0;
    // Runs `write` as the face runs a long job.
    virtual void Run(const std::function<void()>& write) { write(); }
};

struct PackCommand {
    const PackList& list;
    std::string target = {};
    CancelRequest* cancel = nullptr;
    RunOptions run = {};
};

enum class PackOutcome {
    Declined,  // the user did not want the existing target replaced
    Refused,   // a check or the face ended the command; nothing was written
    Stopped,   // the run stopped at the user's request
    Packed,    // the writer returned true
    Failed,    // the writer returned false, after its own box
};

// The pack checks (CheckPackCommand, with `messages`), the face's options,
// then WriteArchive on the list, replacing the target only when the user
// agreed to it.
PackOutcome RunPackCommand(const PackCommand& command, Messages& messages, const PackRunFaces& run,
                           PackFace& face);

}  // namespace harvelin
