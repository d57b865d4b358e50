#include "interrupt_cleanup.h"

#include <atomic>
#include <string_view>

#include "file_replace.h"

#ifdef _WIN32
#include "windows_api.h"
#else
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#endif

namespace tavrelon {

namespace {

constexpr std::string_view interrupted_line = "转换已中断\n";

}  // namespace

#ifndef _WIN32
namespace {

// Sent to the watcher alone, to wake it when the program no longer needs it.
constexpr int wake_signal = SIGUSR1;

sigset_t watched_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, wake_signal);
    return signals;
}

// The line goes out only if standard error takes it at once: a full pipe that nobody reads
// must not keep an interrupted program alive. A line this short is written whole or not at
// all once poll() says there is room.
void say_interrupted() {
    pollfd error_output{STDERR_FILENO, POLLOUT, 0};
    if (::poll(&error_output, 1, 0) == 1 && (error_output.revents & POLLOUT) != 0) {
        [[maybe_unused]] const ssize_t written =
            ::write(STDERR_FILENO, interrupted_line.data(), interrupted_line.size());
    }
}

}  // namespace

// The signals are blocked in every thread and taken by one watcher with sigwaitinfo, so the
// cleanup runs as ordinary code rather than in a signal handler. The watcher sleeps until a
// signal comes; the destructor wakes it with a signal of its own instead of letting it poll.
InterruptCleanup::InterruptCleanup(std::function<void()> last_words)
    : last_words_(std::move(last_words)) {
    const sigset_t signals = watched_signals();
    pthread_sigmask(SIG_BLOCK, &signals, &previous_mask_);
    watcher_ = std::jthread([this, signals](std::stop_token stop) {
        for (;;) {
            const int signal = sigwaitinfo(&signals, nullptr);
            if (signal == wake_signal) {
                if (stop.stop_requested()) {
                    return;
                }
            } else if (signal > 0) {
                remove_temporary_files_and_exit(128 + signal, [this] {
                    say_interrupted();
                    if (last_words_) {
                        last_words_();
                    }
                });
            }
        }
    });
}

InterruptCleanup::~InterruptCleanup() {
    watcher_.request_stop();
    pthread_kill(watcher_.native_handle(), wake_signal);
    watcher_.join();
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}
#else
namespace {

// The console handler is a plain function without a context pointer: it finds the last words
// of the cleanup that is alive, if any, here.
std::atomic<const std::function<void()>*>& active_last_words() {
    static std::atomic<const std::function<void()>*> last_words{nullptr};
    return last_words;
}

// Standard error gets the line when it is a console or a file; a pipe might be full with no one
// reading it, which must not keep an interrupted program alive.
void say_interrupted() {
    const HANDLE error_output = GetStdHandle(STD_ERROR_HANDLE);
    if (error_output == nullptr || error_output == INVALID_HANDLE_VALUE ||
        GetFileType(error_output) == FILE_TYPE_PIPE) {
        return;
    }
    DWORD written = 0;
    WriteFile(error_output, interrupted_line.data(), static_cast<DWORD>(interrupted_line.size()),
              &written, nullptr);
}

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    const std::function<void()>* last_words = active_last_words().load();
    // The status Windows gives a program that Ctrl-C ends.
    remove_temporary_files_and_exit(static_cast<int>(STATUS_CONTROL_C_EXIT), [last_words] {
        say_interrupted();
        if (last_words != nullptr && *last_words) {
            (*last_words)();
        }
    });
}

}  // namespace

InterruptCleanup::InterruptCleanup(std::function<void()> last_words)
    : last_words_(std::move(last_words)) {
    active_last_words().store(&last_words_);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

InterruptCleanup::~InterruptCleanup() {
    SetConsoleCtrlHandler(on_console_event, FALSE);
    active_last_words().store(nullptr);
}
#endif

}  // namespace tavrelon
