/*
 * Carries one pack from its checks through the face's options to the writer; each refusal returns
 * before WriteArchive is called, so the target is still untouched then.
 */
#include "pack_command.h"

#include "command_checks.h"
#include "writer.h"

namespace harvelin {

PackOutcome RunPackCommand(const PackCommand& command, Messages& messages, const PackRunFaces& run,
                           PackFace& face) {
    ExistingTarget existing;
    switch (CheckPackCommand(messages, command.list, command.target, existing, command.run)) {
        case PackCheck::Proceed:
            break;
        case PackCheck::Declined:
            return PackOutcome::Declined;
        case PackCheck::Refused:
            return PackOutcome::Refused;
    }
    int32_t optionFlags = 0;
    std::string password;
    if (!face.Options(command.list, optionFlags, password))
        return PackOutcome::Refused;
    bool written = false;
    // `written` is captured by reference and read below, so a face's Run must return only after
    // the job has ended.
    face.Run([&] {
        written = WriteArchive(run.window, run.messages, command.list, command.target, existing,
                               optionFlags, run.progress, password, command.cancel, run.report,
                               command.run);
    });
    // Tested before `written`, so a stop is reported as Stopped whatever the writer returned.
    if (command.cancel != nullptr && command.cancel->stopped())
        return PackOutcome::Stopped;
    return written ? PackOutcome::Packed : PackOutcome::Failed;
}

}  // namespace harvelin
