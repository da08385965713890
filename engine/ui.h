// How the engine meets the window. The engine asks through these small
// interfaces; the app answers with widgets, the command line with the console,
// and the tests with recorders and scripted answerers.
#pragma once

#include <cstddef>
#include <string>

#include "errors.h"

namespace harvelin {

// The window that is busy while the engine works.
class BusyWindow {
public:
    enum class Pointer { Default = 0, Hourglass = 11 };
    virtual ~BusyWindow() = default;
    virtual void SetEnabled(bool enabled) = 0;
    virtual void SetPointer(Pointer pointer) = 0;
    virtual void Repaint() = 0;
};

// The progress bar; values are single-precision as the control takes them.
class ProgressBar {
public:
    virtual ~ProgressBar() = default;
    virtual void SetValue(float value) = 0;
    virtual void SetMax(float value) = 0;
    virtual void SetMin(float value) = 0;
};

enum class MsgIcon { None, Exclamation, Question };
enum class MsgButtons { Ok, YesNo };
enum class MsgAnswer { Ok, Yes, No };

constexpr const char* kProgramTitle = "Harvelin";

// Message boxes and the system beep.
class Messages {
public:
    virtual ~Messages() = default;
    virtual MsgAnswer Show(const std::string& text, const std::string& title, MsgIcon icon,
                           MsgButtons buttons) = 0;
    virtual void Beep() = 0;
    // A failure about one file (its path in `error`): the window shows `text`
    // under `title` as any box; the command line also names the path and the
    // system's reason.
    virtual void ShowFileFailure(const std::string& text, const std::string& title,
                                 const Error& error) {
        (void)error;
        Show(text, title, MsgIcon::Exclamation, MsgButtons::Ok);
    }
};

// The answers shared by the extractor, the overwrite question and the unpack
// command. All false or empty at program start.
struct AnswerVariables {
    bool AnswerYes = false;
    bool YesToAll = false;
    bool NoToAll = false;
    bool UseNewName = false;
    std::string ConflictPath;
    std::string NewFileName;
};

// The overwrite question. Called with ConflictPath set and UseNewName false;
// the implementation prepares its dialog afresh (box unticked, Yes to all
// enabled, the conflict and its name part shown), centres it over the main
// window, and returns when one of its four answers has set the variables.
class OverwriteQuestion {
public:
    virtual ~OverwriteQuestion() = default;
    virtual void Ask(AnswerVariables& answers) = 0;
};

// What became of each entry of a restore, told as it happens. `index`
// counts the entries from 0 in directory order; `storedName` is the name as
// stored ("\" between parts, "" when it is not code page 932). Optional:
// the window shows only the result box.
class RestoreReport {
public:
    virtual ~RestoreReport() = default;
    virtual void Restored(size_t index, const std::string& storedName) = 0;
    virtual void Skipped(size_t index, const std::string& storedName) = 0;
    virtual void Failed(size_t index, const std::string& storedName, const Error& error) = 0;
    // The run stopped before the first entry (a directory cut short, a folder
    // that cannot be made); nothing was restored.
    virtual void Stopped(const Error& error) = 0;
};

}  // namespace harvelin
