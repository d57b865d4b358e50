#pragma once

#include <filesystem>
#include <thread>

namespace tavrelon {

// While it lives, Ctrl-C, SIGTERM or SIGHUP end the program without leaving a temporary file
// beside the workbook `target`: the earlier workbook stays as it was, or the new one is already
// complete. Create it before any other thread starts, since threads inherit its signal mask.
// On Windows it does nothing yet.
class InterruptCleanup {
  public:
    explicit InterruptCleanup(std::filesystem::path target);
    ~InterruptCleanup();
    InterruptCleanup(const InterruptCleanup&) = delete;
    InterruptCleanup& operator=(const InterruptCleanup&) = delete;

  private:
    std::jthread watcher_;
};

}  // namespace tavrelon
