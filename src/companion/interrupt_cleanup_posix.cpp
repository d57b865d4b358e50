// Interrupts on POSIX systems: SIGINT, SIGTERM and SIGHUP, taken by a watcher thread.
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <string_view>

#include "interrupt_cleanup.h"
#include "platform/file_replace.h"

namespace tavrelon {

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

}  // namespace tavrelon
