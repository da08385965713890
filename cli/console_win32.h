// The Windows console beside the command line's POSIX calls: Ctrl+C and
// Ctrl+Break reach a sigaction handler for SIGINT through
// SetConsoleCtrlHandler, and a handler set back to SIG_DFL ends the program
// with the status a shell gives a process ended by the signal (130).
#pragma once

#include <signal.h>

using sigset_t = int;

struct sigaction {
    void (*sa_handler)(int) = SIG_DFL;
    sigset_t sa_mask = 0;
    int sa_flags = 0;
};

inline int sigemptyset(sigset_t* set) {
    *set = 0;
    return 0;
}

// SIGINT only; any other signal is left to the C library's signal().
int sigaction(int signal, const struct sigaction* action, struct sigaction* previous);

namespace harvelin::cli {

// UTF-8 arguments in place of the ANSI ones, and a console that shows UTF-8
// output and draws the progress line's control sequence.
void PrepareConsole(int& argc, char**& argv);

// What the console's control handler does with a control event: Ctrl+C and
// Ctrl+Break (CTRL_C_EVENT, CTRL_BREAK_EVENT) go to the SIGINT handler that
// sigaction set, and are taken (true); anything else, or no handler, is left
// to the system, which ends the program.
bool TakeControlEvent(unsigned long event);

}  // namespace harvelin::cli
