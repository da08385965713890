#include "console.h"

#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#include <termios.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "file_utils.h"

namespace harvelin::cli {

namespace {

bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// Whether a backslash before `next` would read as the start of an escape.
bool StartsEscape(unsigned char next) {
    return next == 't' || next == 'n' || next == 'r' || (next >= '0' && next <= '7') ||
           next == '\\' || IsControl(next);
}

}  // namespace

std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += '\\';
            if (i + 1 < text.size() && StartsEscape(static_cast<unsigned char>(text[i + 1])))
                out += '\\';
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (IsControl(c)) {
            const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)),
                                  static_cast<char>('0' + ((c >> 3) & 7)),
                                  static_cast<char>('0' + (c & 7))};
            out.append(octal, sizeof octal);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Windows has its own console calls (console_win32.cpp).
#ifndef _WIN32
void WriteErr(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

bool ReadLine(int fd, std::string& line, const CancelRequest* cancel) {
    line.clear();
    bool any = false;
    for (;;) {
        // A Ctrl+C that comes just before the read would not interrupt it,
        // so the wait looks at the request now and then as well.
        if (cancel != nullptr) {
            struct pollfd ready = {fd, POLLIN, 0};
            while (!cancel->requested() && ::poll(&ready, 1, 100) == 0) {
            }
            if (cancel->requested())
                return false;
        }
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        any = true;
        if (c == '\n')
            break;
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return any;
}

namespace {

// The terminal's settings while echo is off, given back on Ctrl+C too, so an
// interrupted prompt never leaves the user's shell without echo.
struct termios g_savedTerminal;
volatile sig_atomic_t g_echoOff = 0;

void RestoreTerminalAndReraise(int sig) {
    if (g_echoOff)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

Error ReadPassword(std::string& password, bool& entered) {
    password.clear();
    entered = false;
    if (!::isatty(STDIN_FILENO)) {
        entered = ReadLine(STDIN_FILENO, password);
        return Error();
    }
    if (::tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0)
        return ErrorFromErrno(errno);
    struct termios quiet = g_savedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    struct sigaction restore {};
    restore.sa_handler = RestoreTerminalAndReraise;
    sigemptyset(&restore.sa_mask);
    struct sigaction oldInt {
    }, oldTerm{}, oldQuit{};
    ::sigaction(SIGINT, &restore, &oldInt);
    ::sigaction(SIGTERM, &restore, &oldTerm);
    ::sigaction(SIGQUIT, &restore, &oldQuit);
    // Echo goes off before the prompt appears, so nothing typed is ever shown.
    g_echoOff = 1;
    Error error;
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
        error = ErrorFromErrno(errno);
    } else {
        WriteErr("パスワード: ");
        entered = ReadLine(STDIN_FILENO, password);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
        WriteErr("\n");
    }
    g_echoOff = 0;
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    ::sigaction(SIGQUIT, &oldQuit, nullptr);
    return error;
}
#endif

void ConsoleProgress::SetValue(float value) {
    float span = m_max - m_min;
    int percent = span > 0 ? static_cast<int>(std::lround((value - m_min) * 100.0f / span)) : 0;
    if (percent == m_shown)
        return;
    m_shown = percent;
    char line[64];
    std::snprintf(line, sizeof line, "\r%s %3d%%", m_label.c_str(), percent);
    WriteErr(line);
    m_drawn = true;
}

void ConsoleProgress::Finish() {
    if (!m_drawn)
        return;
    WriteErr("\r\033[K");
    m_drawn = false;
    m_shown = -1;
}

namespace {

// Message texts break lines with CR LF, as the boxes do; a console wants LF.
// Every other control byte (a path's own, say) is shown as Printable shows it.
std::string ConsoleText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", start)) {
        out += Printable(std::string_view(text).substr(start, at - start));
        out += '\n';
        start = at + 2;
    }
    out += Printable(std::string_view(text).substr(start));
    return out;
}

}  // namespace

MsgAnswer ConsoleMessages::Show(const std::string& text, const std::string& title, MsgIcon,
                                MsgButtons buttons) {
    ++m_shown;
    if (buttons == MsgButtons::YesNo) {
        if (m_answerYes)
            return MsgAnswer::Yes;
        WriteErr(ConsoleText(title) + ": " + ConsoleText(text) + "\n");
        return MsgAnswer::No;
    }
    WriteErr(ConsoleText(title) + ": " + ConsoleText(text) + "\n");
    return MsgAnswer::Ok;
}

void ConsoleMessages::ShowFileFailure(const std::string&, const std::string& title,
                                      const Error& error) {
    ++m_shown;
    std::string line = ConsoleText(title) + ": " + ConsoleText(error.description()) + "\n";
    if (!error.path().empty())
        line += Printable(error.path()) + (error.reason().empty() ? "" : ": ");
    line += Printable(error.reason());
    if (!error.path().empty() || !error.reason().empty())
        line += "\n";
    WriteErr(line);
}

void ConsoleMessages::Beep() {
    if (::isatty(STDERR_FILENO))
        WriteErr("\a");
}

// The input has ended: this file and every later one that exists are kept,
// as without a terminal, and new files are still written.
void ConsoleQuestion::NobodyAnswers(AnswerVariables& a) {
    WriteErr("\n");
    m_mode = OverwriteMode::None;
    ApplyOverwriteAnswer(a, OverwriteAnswer::No);
}

void ConsoleQuestion::Ask(AnswerVariables& a) {
    if (m_mode == OverwriteMode::All) {
        ApplyOverwriteAnswer(a, OverwriteAnswer::YesToAll);
        return;
    }
    if (m_mode == OverwriteMode::None) {
        ApplyOverwriteAnswer(a, OverwriteAnswer::No);
        return;
    }
    if (m_progress != nullptr)
        m_progress->Finish();
    for (;;) {
        WriteErr("下記のファイルが既に存在しています。上書き保存しますか？\n" +
                 Printable(a.ConflictPath) +
                 "\n[y]はい [a]すべてはい [n]いいえ [N]すべていいえ [r]別名で保存 > ");
        std::string reply;
        if (!ReadLine(STDIN_FILENO, reply, m_cancel)) {
            NobodyAnswers(a);
            return;
        }
        if (reply == "y") {
            ApplyOverwriteAnswer(a, OverwriteAnswer::Yes);
            return;
        }
        if (reply == "a") {
            ApplyOverwriteAnswer(a, OverwriteAnswer::YesToAll);
            return;
        }
        if (reply == "n") {
            ApplyOverwriteAnswer(a, OverwriteAnswer::No);
            return;
        }
        if (reply == "N") {
            ApplyOverwriteAnswer(a, OverwriteAnswer::NoToAll);
            return;
        }
        if (reply == "r") {
            // The dialog's other-name box starts with the name part of the
            // conflict; an empty reply keeps it, as pressing Yes would.
            std::string shown = FileNameOf(a.ConflictPath);
            WriteErr("別名で保存 [" + Printable(shown) + "] > ");
            std::string name;
            if (!ReadLine(STDIN_FILENO, name, m_cancel)) {
                NobodyAnswers(a);
                return;
            }
            ApplyOverwriteAnswer(a, OverwriteAnswer::YesWithNewName, name.empty() ? shown : name);
            return;
        }
    }
}

}  // namespace harvelin::cli
