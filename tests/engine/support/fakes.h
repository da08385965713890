// Test stand-ins for the window side of the engine: recorders that keep every
// call in order, scripted answerers, temporary folders and system-call swaps.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "answers.h"
#include "platform/platform.h"
#ifdef _WIN32  // each implementation's table of the calls it makes
#include "platform/win32/calls_win32.h"
#else
#include "platform/posix/sys_calls.h"
#endif
#include "ui.h"

namespace harvelin::test {

// Records the busy-window protocol as text events: "enabled=0", "pointer=11",
// "repaint".
class RecordingWindow : public BusyWindow {
  public:
    void SetEnabled(bool enabled) override {
        this->enabled = enabled;
        events.push_back(enabled ? "enabled=1" : "enabled=0");
    }
    void SetPointer(Pointer p) override {
        pointer = p;
        events.push_back("pointer=" + std::to_string(static_cast<int>(p)));
    }
    void Repaint() override {
        ++repaints;
        events.push_back("repaint");
    }
    bool enabled = true;
    Pointer pointer = Pointer::Default;
    int repaints = 0;
    std::vector<std::string> events;
};

// Records every value set, and the calls in order as "value=25", "max=100", "min=0".
class RecordingProgress : public ProgressBar {
  public:
    void SetValue(float v) override {
        value = v;
        values.push_back(v);
        events.push_back("value=" + Format(v));
    }
    void SetMax(float v) override { events.push_back("max=" + Format(v)); }
    void SetMin(float v) override { events.push_back("min=" + Format(v)); }
    void Advance(int64_t files, int64_t bytes) override { advances.emplace_back(files, bytes); }
    float value = 0;
    std::vector<float> values;
    std::vector<std::string> events;
    std::vector<std::pair<int64_t, int64_t>> advances;  // files finished, bytes of the next

  private:
    static std::string Format(float v) {
        std::string s = std::to_string(v);
        s.erase(s.find_last_not_of('0') + 1);
        if (!s.empty() && s.back() == '.')
            s.pop_back();
        return s;
    }
};

// A bar that asks `cancel` to stop when it is set to a value `when` holds
// for, as a user who presses Escape on seeing the bar there.
class CancellingProgress : public RecordingProgress {
  public:
    CancellingProgress(CancelRequest& cancel, std::function<bool(float)> when)
        : m_cancel(cancel), m_when(std::move(when)) {}
    void SetValue(float v) override {
        RecordingProgress::SetValue(v);
        if (m_when && m_when(v))
            m_cancel.Request();
    }

  private:
    CancelRequest& m_cancel;
    std::function<bool(float)> m_when;
};

// The values a bar showed after its start: never lower than the one before,
// each within 0 to 100, and the last one 0 (the reset after success) unless
// `endsAtZero` is false.
// The run told its position from (0, 0) to (`files`, 0), never going back,
// and at least three times inside the file or entry at `within`.
inline void ExpectAdvancesInOrder(const std::vector<std::pair<int64_t, int64_t>>& advances,
                                  int64_t files, int64_t within) {
    ASSERT_FALSE(advances.empty());
    EXPECT_EQ(advances.front(), std::make_pair(int64_t{0}, int64_t{0}));
    EXPECT_EQ(advances.back(), std::make_pair(files, int64_t{0}));
    for (size_t i = 1; i < advances.size(); ++i)
        EXPECT_GE(advances[i], advances[i - 1]) << "advance " << i;
    EXPECT_GE(std::count_if(advances.begin(), advances.end(),
                            [&](const auto& a) { return a.first == within && a.second > 0; }),
              3);
}

inline void ExpectBarNeverGoesBack(const std::vector<float>& values, bool endsAtZero = true) {
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.front(), 0);
    const size_t end = endsAtZero ? values.size() - 1 : values.size();
    if (endsAtZero) {
        EXPECT_EQ(values.back(), 0);
    }
    for (size_t i = 1; i < end; ++i) {
        EXPECT_GE(values[i], values[i - 1]) << "value " << i;
        EXPECT_LE(values[i], 100) << "value " << i;
    }
}

struct ShownMessage {
    std::string text;
    std::string title;
    MsgIcon icon;
    MsgButtons buttons;
};

// Keeps every box shown; answers from a script (Ok for Ok boxes, then the
// queued answers for Yes/No boxes, No when the queue is empty).
class ScriptedMessages : public Messages {
  public:
    MsgAnswer Show(const std::string& text, const std::string& title, MsgIcon icon,
                   MsgButtons buttons) override {
        shown.push_back({text, title, icon, buttons});
        if (buttons == MsgButtons::Ok)
            return MsgAnswer::Ok;
        if (answers.empty())
            return MsgAnswer::No;
        MsgAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    void Beep() override { ++beeps; }
    std::deque<MsgAnswer> answers;
    std::vector<ShownMessage> shown;
    int beeps = 0;
};

// Answers each question from a script, setting the variables exactly as the
// dialog's buttons do; records every ConflictPath asked about.
class ScriptedQuestion : public OverwriteQuestion {
  public:
    void Ask(AnswerVariables& a) override {
        asked.push_back(a.ConflictPath);
        useNewNameAtAsk.push_back(a.UseNewName);
        ASSERT_FALSE(script.empty()) << "unexpected question for " << a.ConflictPath;
        auto [answer, name] = script.front();
        script.pop_front();
        ApplyOverwriteAnswer(a, answer, name);
    }
    std::deque<std::pair<Answer, std::string>> script;
    std::vector<std::string> asked;
    std::vector<bool> useNewNameAtAsk;
};

// The command line's all and none: the same answer to every question, given
// at once with nothing shown.
class StandingQuestion : public OverwriteQuestion {
  public:
    explicit StandingQuestion(Answer answer) : m_answer(answer) {}
    void Ask(AnswerVariables& a) override {
        asked.push_back(a.ConflictPath);
        ApplyOverwriteAnswer(a, m_answer);
    }
    bool AnswersAtOnce() const override { return true; }
    std::vector<std::string> asked;

  private:
    Answer m_answer;
};

// A fresh folder under the system's temporary folder, removed afterwards
// (write bits are given back first, so read-only leftovers go too).
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    // path() + "/" + relative
    std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }

  private:
    std::string m_path;
};

// HARVELIN_THREADS for one scope, so a test runs the same work on 1, 2 or 8 threads.
class ScopedThreads {
  public:
    explicit ScopedThreads(int threads);
    ~ScopedThreads();
    ScopedThreads(const ScopedThreads&) = delete;
    ScopedThreads& operator=(const ScopedThreads&) = delete;
};

// An environment variable set or removed for the tests of what the engine
// reads from it (the Windows runtime has no setenv).
void SetEnv(const char* name, const std::string& value);
void UnsetEnv(const char* name);

// A path of the engine's (UTF-8 text) as std::filesystem takes it, and back
// with "/" between parts: a plain std::string would be read in the ANSI code
// page on Windows.
inline std::filesystem::path PathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string TextOf(const std::filesystem::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

// A folder of the system's own form as the engine names it absolutely: the
// same text on POSIX, "/C:/dir" for "C:/dir" on Windows.
inline std::string EngineFolder(const std::string& folder) {
#ifdef _WIN32
    if (folder.size() > 1 && folder[1] == ':')
        return "/" + folder;
#endif
    return folder;
}

// File helpers for fixtures.
void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);
// What the system itself says of a file, asked without the platform layer so
// that a test checks the layer rather than repeating it: FILETIME values
// (the creation time is the last write where the file system keeps none) and
// whether no one may write it.
struct OnDisk {
    uint64_t creation = 0;
    uint64_t lastAccess = 0;
    uint64_t lastWrite = 0;
    bool readOnly = false;
};
OnDisk LookAt(const std::string& path);
// Last access and last write set on a fixture file (FILETIME values).
void SetTimesOf(const std::string& path, uint64_t lastAccess, uint64_t lastWrite);
// No one may write the file any more: no write bit, or the read-only attribute.
void MakeReadOnly(const std::string& path);
// Hidden as each system has it: a dot name already is on POSIX, Windows keeps
// the attribute.
void MakeHidden(const std::string& path);
// FILETIME of `seconds` after 1970 plus `nanoseconds`, truncated to ticks.
inline uint64_t FileTimeAt(int64_t seconds, int64_t nanoseconds) {
    return platform::kTicksTo1970 + static_cast<uint64_t>(seconds) * 10000000u +
           static_cast<uint64_t>(nanoseconds) / 100u;
}
// Bytes from hex text; spaces and line breaks are ignored ("70 61 63 6B").
std::string Hex(const std::string& hex);
std::string ToHex(const std::string& bytes);
// The running-sum cipher, adding direction, from a fresh sum: written out here
// so fixtures never lean on the library under test.
std::string ReferenceEncipher(std::string data, const std::string& key);

#ifndef _WIN32
// Replaces one entry of the system-call table for the life of the object.
// What the platform layer learnt of a file system's refusals meanwhile is
// forgotten at both ends: those refusals were the test's.
template <class F>
class ScopedSysCall {
  public:
    ScopedSysCall(F platform::SysCallTable::*member, F replacement)
        : m_member(member), m_saved(platform::SysCalls().*member) {
        platform::SysCalls().*member = replacement;
        platform::ForgetRefusals();
    }
    ~ScopedSysCall() {
        platform::SysCalls().*m_member = m_saved;
        platform::ForgetRefusals();
    }
    ScopedSysCall(const ScopedSysCall&) = delete;
    ScopedSysCall& operator=(const ScopedSysCall&) = delete;

  private:
    F platform::SysCallTable::*m_member;
    F m_saved;
};
#else
// Replaces one entry of the Win32 call table for the life of the object.
template <class F>
class ScopedWin32Call {
  public:
    ScopedWin32Call(F platform::win32::Win32CallTable::*member, F replacement)
        : m_member(member), m_saved(platform::win32::Calls().*member) {
        platform::win32::Calls().*member = replacement;
    }
    ~ScopedWin32Call() { platform::win32::Calls().*m_member = m_saved; }
    ScopedWin32Call(const ScopedWin32Call&) = delete;
    ScopedWin32Call& operator=(const ScopedWin32Call&) = delete;

  private:
    F platform::win32::Win32CallTable::*m_member;
    F m_saved;
};
#endif

// File systems that refuse ways of naming a file, for the system-call table's
// openat, renameat2 and linkat: unnamed files (O_TMPFILE, so the named
// stand-in is used), renames that replace nothing, every rename, second
// names. Each refusal given is counted in NamingRefusals().
struct NamingRefusalCounts {
    std::atomic<int> unnamed{0};
    std::atomic<int> noReplace{0};
    std::atomic<int> links{0};
    std::atomic<int> renames{0};
    void Reset() { unnamed = noReplace = links = renames = 0; }
};
NamingRefusalCounts& NamingRefusals();
int OpenatWithoutTmpfile(int dirfd, const char* path, int flags, mode_t mode);
int RenameRefusingNoReplace(int fromDirfd, const char* from, int toDirfd, const char* to,
                            unsigned flags);
int RenameRefusingAll(int fromDirfd, const char* from, int toDirfd, const char* to, unsigned flags);
int LinkRefused(int fromDirfd, const char* from, int toDirfd, const char* to, int flags);
using OpenatFn = int (*)(int, const char*, int, mode_t);
using RenameFn = int (*)(int, const char*, int, const char*, unsigned);
using LinkFn = int (*)(int, const char*, int, const char*, int);

#ifdef _WIN32
// Windows names a new file from a hidden temporary alone.
constexpr bool kWaysOfNaming[] = {true};
class NamedStandInOnly {
  public:
    explicit NamedStandInOnly(bool) {}
};
#else
// An unnamed file, and the named stand-in of a file system that refuses them
// (NamedStandInOnly(true) refuses them for its life).
constexpr bool kWaysOfNaming[] = {true, false};
class NamedStandInOnly {
  public:
    explicit NamedStandInOnly(bool on) {
        if (on)
            m_swap.emplace(&platform::SysCallTable::openat, &OpenatWithoutTmpfile);
    }

  private:
    std::optional<ScopedSysCall<OpenatFn>> m_swap;
};
#endif

bool IsPipe(int fd);
// How many of this process's descriptors hold a file whose last name is gone
// and whose inode is `inode`.
int HoldsOnRemoved(ino_t inode);

// Forks a child that runs `work` with every move of 1,000 bytes or more into a
// file (write, copy_file_range, a splice out of a pipe) stopped halfway and held
// there, unnamed files refused when `namedStandIn`. Returns the child once it is
// held, or -1 (the child reaped) when it never reached such a move.
pid_t StartHeldMidFile(bool namedStandIn, const std::function<void()>& work);

// Forks a child that swaps system calls with `arm` and runs `work`; a swapped
// call that reaches the moment a test wants calls HoldChild, which tells the
// parent and stops the child there for good. Returns the child once held, or
// -1 (the child reaped) when it never was.
pid_t StartHeldChild(const std::function<void()>& arm, const std::function<void()>& work);
[[noreturn]] void HoldChild();

}  // namespace harvelin::test
