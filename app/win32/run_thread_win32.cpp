/*
 * Keeps a window answering while one worker runs. The worker's calls reach the window's thread as
 * sent messages, answered by the nested message loop here. A WM_QUIT or an exception met on the
 * way is kept and passed on after the worker is stopped.
 */
#include "run_thread_win32.h"

#include <atomic>
#include <cerrno>
#include <exception>
#include <system_error>

#include "run/worker_pool.h"

namespace harvelin::win32ui {

void OnWindowThread(HWND window, const std::function<void()>& call) {
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
        call();
        return;
    }
    // Only the address of `call` travels; SendMessageW returns after the message is handled, so
    // the caller's function outlives its use.
    SendMessageW(window, kCallOnWindowThread, 0,
                 reinterpret_cast<LPARAM>(const_cast<std::function<void()>*>(&call)));
}

void RunOffWindowThread(HWND window, const std::function<void()>& work,
                        const std::function<bool(MSG&)>& filter,
                        const std::function<void()>& stop) {
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    WorkerPool worker;
    const size_t started = worker.Start(1, [&](size_t) {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // Set before the post, so the loop woken by kRunEnded finds `done` true and ends.
        done = true;
        PostMessageW(window, kRunEnded, 0, 0);
    });
    if (started == 0)
        throw std::system_error(EAGAIN, std::generic_category(), "RunOffWindowThread");
    bool quit = false;
    int quitCode = 0;
    MSG msg;
    while (!done) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            quit = true;
            quitCode = static_cast<int>(msg.wParam);
            if (stop)
                stop();
            // The loop goes on after WM_QUIT, since the worker may still be waiting for a sent
            // call.
            continue;
        }
        if (got < 0)
            break;
        if (filter && filter(msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    worker.Stop();
    if (quit)
        PostQuitMessage(quitCode);
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace harvelin::win32ui
