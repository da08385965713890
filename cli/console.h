// The console side of the engine's interfaces: the busy window and the
// progress bar become a progress line on standard error, message boxes become
// lines on standard error, and the overwrite question is asked on the terminal.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "errors.h"
#include "ui.h"

namespace harvelin::cli {

// A name or path as the command line shows it, so that no stored name can
// split a line or reach the terminal as a control sequence: \t, \n and \r by
// name, every other byte below 0x20 and 0x7F as three octal digits (ESC is
// \033). A backslash is doubled only where it would otherwise read as the
// start of an escape (before t, n, r, an octal digit, a backslash or a
// control byte), so stored separators show as stored: photos\a.jpg.
std::string Printable(std::string_view text);

// Writes all of `text` to standard error, unbuffered, so messages and the
// progress line interleave in the order they happen.
void WriteErr(std::string_view text);

// Reads one line from `fd` a byte at a time, so nothing meant for a later
// read (the next answer) is swallowed. The line ends are dropped. False at
// the end of the input with nothing read, and when a signal interrupts the
// read after `cancel` was requested (the answer then counts as none).
bool ReadLine(int fd, std::string& line, const CancelRequest* cancel = nullptr);

// The password: from the terminal without echo when standard input is one,
// otherwise one line of standard input. An empty line is the empty password
// (the default key); `entered` is false when the input ended before any line.
// Fails only when the terminal cannot be switched.
Error ReadPassword(std::string& password, bool& entered);

// Nothing to disable on a console; the engine's repaint only matters to the
// progress line, which draws itself when its value changes.
class ConsoleWindow : public BusyWindow {
  public:
    void SetEnabled(bool) override {}
    void SetPointer(Pointer) override {}
    void Repaint() override {}
};

// "結合  45%" redrawn in place on standard error. Only made when standard
// error is a terminal and --quiet is not given.
class ConsoleProgress : public ProgressBar {
  public:
    explicit ConsoleProgress(std::string label) : m_label(std::move(label)) {}
    ~ConsoleProgress() override { Finish(); }
    void SetValue(float value) override;
    void SetMax(float value) override { m_max = value; }
    void SetMin(float value) override { m_min = value; }
    // Clears the line once the engine is done, before the result message.
    void Finish();

  private:
    std::string m_label;
    float m_min = 0;
    float m_max = 100;
    int m_shown = -1;
    bool m_drawn = false;
};

// A box becomes "title: text" on standard error, its CR LF line breaks as
// line ends and anything else in it shown as Printable does. The
// only Yes/No box the commands raise is the replace question of the pack
// command, which nobody can answer on a console: it is answered by --force.
class ConsoleMessages : public Messages {
  public:
    explicit ConsoleMessages(bool answerYes = false) : m_answerYes(answerYes) {}
    MsgAnswer Show(const std::string& text, const std::string& title, MsgIcon icon,
                   MsgButtons buttons) override;
    void Beep() override;
    // The box's line, then the file's path and the system's reason.
    void ShowFileFailure(const std::string& text, const std::string& title,
                         const Error& error) override;
    int shownCount() const { return m_shown; }

  private:
    bool m_answerYes;
    int m_shown = 0;
};

enum class OverwriteMode { Ask, All, None };

// The overwrite dialog's five answers. Ask reads them from standard input
// (y, a, n, N, r); All answers Yes to all at the first question; None answers
// No to each question, so new files are still written.
// A Ctrl+C while a question waits ends it as an ended input does, and the
// run then stops at its next check.
class ConsoleQuestion : public OverwriteQuestion {
  public:
    explicit ConsoleQuestion(OverwriteMode mode, const CancelRequest* cancel = nullptr)
        : m_mode(mode), m_cancel(cancel) {}
    void Ask(AnswerVariables& answers) override;
    // The progress line the question is asked under: it is ended first, so
    // the question starts a line of its own.
    void SetProgress(ConsoleProgress* progress) { m_progress = progress; }
    bool AnswersAtOnce() const override { return m_mode != OverwriteMode::Ask; }

  private:
    void NobodyAnswers(AnswerVariables& answers);
    OverwriteMode m_mode;
    const CancelRequest* m_cancel;
    ConsoleProgress* m_progress = nullptr;
};

}  // namespace harvelin::cli
