#pragma once

#include <functional>
#include <string_view>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#endif

namespace tavrelon {

// What an interrupted program says on standard error.
inline constexpr std::string_view interrupted_line = "转换已中断\n";

// While it lives, Ctrl-C, SIGTERM or SIGHUP (on Windows Ctrl-C, Ctrl-Break or closing the
// console) end the program without leaving a temporary file: each earlier workbook stays as it
// was, or the new one is already complete. It says "转换已中断" on standard error unless that
// would have to wait, runs `last_words` and exits. Create it before any other thread starts,
// since threads inherit its signal mask; at most one lives at a time.
class InterruptCleanup {
  public:
    explicit InterruptCleanup(std::function<void()> last_words = {});
    ~InterruptCleanup();
    InterruptCleanup(const InterruptCleanup&) = delete;
    InterruptCleanup& operator=(const InterruptCleanup&) = delete;

  private:
    std::function<void()> last_words_;
#ifndef _WIN32
    sigset_t previous_mask_;
    std::jthread watcher_;
#endif
};

}  // namespace tavrelon
