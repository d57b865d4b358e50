#pragma once

#include <QObject>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "conversion.h"

namespace tavrelon {

// An operation on the window could not be carried out because the window's event loop has
// ended. A conversion reporting to the window stops at it.
class WindowClosed : public LogClosed {};

// The one place that knows about threads: runs operations that worker threads issue on the
// window's thread, in the order issued, each worker waiting for its operation; and starts and
// ends the workers. Once the event loop has ended (close()), every operation fails with
// WindowClosed instead of blocking, including one already waiting.
class WindowCalls : public QObject {
  public:
    WindowCalls();
    ~WindowCalls() override;

    // From a worker thread: carries out `operation` on the window's thread and waits for it.
    // Throws WindowClosed if the event loop has ended or ends before the operation runs.
    void call(std::function<void()> operation);

    // On the window's thread: starts a worker thread running `body`.
    void start_worker(std::function<void()> body);

    // On the window's thread, once the event loop has ended: fails every waiting and later
    // operation.
    void close();

    // On the window's thread: waits until every worker has ended. Call close() first, or a
    // worker waiting for the window would wait for ever.
    void join_workers();

    // Whether a worker is still running.
    bool worker_running() const;

  private:
    struct Pending;
    struct Worker;

    void join_finished_workers();

    mutable std::mutex mutex_;
    bool closed_ = false;
    std::vector<std::shared_ptr<Pending>> pending_;
    std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace tavrelon
