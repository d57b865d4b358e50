// Interrupts on Windows: Ctrl-C, Ctrl-Break and closing the console, through a console handler.
#include <atomic>
#include <string_view>

#include "interrupt_cleanup.h"
#include "platform/file_replace.h"
#include "platform/windows_api.h"

namespace tavrelon {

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

}  // namespace tavrelon
