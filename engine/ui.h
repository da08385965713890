// How the engine meets the window. The engine asks through these small
// interfaces; the app answers with widgets, the command line with the console,
// and the tests with recorders and scripted answerers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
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
    // Optional, beside the bar's values: `files` of the run's files or
    // entries are finished and `bytes` bytes of the next one are handled.
    // Told at the start, after every file and at every piece of one, on the
    // run's thread, and never waited on, so it only takes note.
    virtual void Advance(int64_t files, int64_t bytes) {
        (void)files;
        (void)bytes;
    }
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
    // A failure about one file (its path in `error`): `text` under `title` as
    // any box, then the path and the system's reason on a line of their own.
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

// The answers to the overwrite question: its four buttons, and Yes with a
// name typed in its box.
enum class OverwriteAnswer { Yes, YesToAll, No, NoToAll, YesWithNewName };

// Sets the variables as the answer does; `newName` is the typed name of
// YesWithNewName. The one place an answer is given its meaning.
inline void ApplyOverwriteAnswer(AnswerVariables& a, OverwriteAnswer answer,
                                 const std::string& newName = {}) {
    switch (answer) {
        case OverwriteAnswer::Yes:
            a.AnswerYes = true;
            a.NoToAll = false;
            break;
        case OverwriteAnswer::YesWithNewName:
            a.UseNewName = true;
            a.AnswerYes = true;
            a.NoToAll = false;
            a.NewFileName = newName;
            break;
        case OverwriteAnswer::YesToAll:
            a.YesToAll = true;
            a.NoToAll = false;
            break;
        case OverwriteAnswer::No:
            a.AnswerYes = false;
            a.YesToAll = false;
            break;
        case OverwriteAnswer::NoToAll:
            a.NoToAll = true;
            a.AnswerYes = false;
            a.YesToAll = false;
            break;
    }
}

// The overwrite question. Called with ConflictPath set and UseNewName false;
// the implementation prepares its dialog afresh (box unticked, Yes to all
// enabled, the conflict and its name part shown), centres it over the main
// window, and returns when one of its four answers has set the variables.
class OverwriteQuestion {
  public:
    virtual ~OverwriteQuestion() = default;
    virtual void Ask(AnswerVariables& answers) = 0;
    // True when Ask shows nothing and waits for nobody: its answer is decided
    // beforehand and is never No to all or a typed name, so it changes
    // nothing for the names that follow. A restore then goes on around such
    // a question instead of pausing for it.
    virtual bool AnswersAtOnce() const { return false; }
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

// What a restore's entries came to, as the command line and the result box
// count them.
struct RestoreCounts {
    int64_t restored = 0;
    int64_t skipped = 0;
    int64_t failed = 0;
    bool reachedEntries() const { return restored + skipped + failed > 0; }
    // "復元 3 件、スキップ 1 件、失敗 1 件"
    std::string Line() const {
        return "復元 " + std::to_string(restored) + " 件、スキップ " + std::to_string(skipped) +
               " 件、失敗 " + std::to_string(failed) + " 件";
    }
};

// What a pack noticed of its sources. Optional: the run itself goes on as
// without it.
class PackReport {
  public:
    virtual ~PackReport() = default;
    // Entry `index`'s file, at `path`, changed while it was packed (written,
    // cut or grown after the first look): its block in the archive has the
    // size first seen, and its bytes may be part old, part new. Told in list
    // order, once the archive is in place.
    virtual void Changed(size_t index, const std::string& path) = 0;
};

// A request to stop a run early: the window's Escape or close box, or the
// command line's SIGINT. The writer and the extractor poll it at each file
// and each 1 MiB of a file, and stop there as after a failure, without its
// box: the pack keeps the old archive and leaves no temporary file, the
// restore removes only the file it was writing. Made on one thread, polled
// on the run's.
class CancelRequest {
  public:
    // Stop at the next check. One lock-free store, so a signal handler may call it.
    void Request() { m_requested.store(true); }
    // While the user is asked whether to stop, the run waits at its next
    // check, so nothing more is written before the answer.
    void Hold() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held.store(true);
    }
    void Release(bool stop) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (stop)
                m_requested.store(true);
            m_held.store(false);
        }
        m_released.notify_all();
    }
    // Returns once nobody is being asked whether to stop.
    void WaitWhileHeld() {
        if (m_held.load()) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_released.wait(lock, [this] { return !m_held.load(); });
        }
    }
    // For the engine at each check: true when the run is to stop here, and
    // from then on stopped() says so.
    bool StopHere() {
        WaitWhileHeld();
        if (!m_requested.load())
            return false;
        m_stopped.store(true);
        return true;
    }
    // A stop has been asked for (the run may not have reached a check yet).
    bool requested() const { return m_requested.load(); }
    // The run ended at a check because of the request.
    bool stopped() const { return m_stopped.load(); }
    // Ready for the next run.
    void Reset() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requested.store(false);
        m_held.store(false);
        m_stopped.store(false);
    }

  private:
    static_assert(std::atomic<bool>::is_always_lock_free, "Request() must be signal-safe");
    std::atomic<bool> m_requested{false};
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_stopped{false};
    std::mutex m_mutex;
    std::condition_variable m_released;
};

// True when `cancel` is given and asks the run to stop here.
inline bool StopRequested(CancelRequest* cancel) {
    return cancel != nullptr && cancel->StopHere();
}

}  // namespace harvelin
