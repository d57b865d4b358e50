#include "interrupt_cleanup.h"

#include <cstdlib>
#include <iostream>

#include "file_replace.h"

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#include <time.h>
#endif

namespace tavrelon {

#ifndef _WIN32
namespace {

sigset_t interrupting_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    return signals;
}

}  // namespace

// The signals are blocked in every thread and taken by one watcher with sigtimedwait, so the
// cleanup runs as ordinary code rather than in a signal handler.
InterruptCleanup::InterruptCleanup(std::filesystem::path target) {
    const sigset_t signals = interrupting_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    watcher_ = std::jthread([signals, target = std::move(target)](std::stop_token stop) {
        const timespec poll{0, 100'000'000};
        while (!stop.stop_requested()) {
            const int signal = sigtimedwait(&signals, nullptr, &poll);
            if (signal > 0) {
                // The temporary file goes; whatever the rename has or has not done yet, the
                // target is then the earlier file or the complete new one.
                remove_temporary_files(replaced_file(target).parent_path());
                std::cerr << "转换已中断\n" << std::flush;
                std::_Exit(128 + signal);
            }
        }
    });
}

InterruptCleanup::~InterruptCleanup() {
    watcher_.request_stop();
    watcher_.join();
    const sigset_t signals = interrupting_signals();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}
#else
InterruptCleanup::InterruptCleanup(std::filesystem::path) {}
InterruptCleanup::~InterruptCleanup() = default;
#endif

}  // namespace tavrelon
