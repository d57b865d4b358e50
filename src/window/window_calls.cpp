#include "window_calls.h"

#include <QMetaObject>

#include <algorithm>
#include <atomic>

namespace tavrelon {

struct WindowCalls::Pending {
    std::function<void()> operation;
    std::exception_ptr error;
    bool done = false;
    bool failed = false;
    std::condition_variable finished;
};

struct WindowCalls::Worker {
    std::thread thread;
    std::atomic<bool> ended{false};
};

WindowCalls::WindowCalls() = default;

WindowCalls::~WindowCalls() {
    close();
    join_workers();
}

void WindowCalls::call(std::function<void()> operation) {
    auto pending = std::make_shared<Pending>();
    pending->operation = std::move(operation);
    std::unique_lock lock(mutex_);
    if (closed_) {
        throw WindowClosed();
    }
    pending_.push_back(pending);
    // Queued calls to one receiver run in the order posted.
    QMetaObject::invokeMethod(
        this,
        [this, pending] {
            {
                std::lock_guard guard(mutex_);
                if (closed_ || pending->failed) {
                    return;
                }
            }
            try {
                pending->operation();
            } catch (...) {
                pending->error = std::current_exception();
            }
            std::lock_guard guard(mutex_);
            pending->done = true;
            std::erase(pending_, pending);
            pending->finished.notify_all();
        },
        Qt::QueuedConnection);
    pending->finished.wait(lock, [&] { return pending->done || pending->failed; });
    if (!pending->done) {
        throw WindowClosed();
    }
    if (pending->error) {
        std::rethrow_exception(pending->error);
    }
}

void WindowCalls::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (const auto& pending : pending_) {
        pending->failed = true;
        pending->finished.notify_all();
    }
    pending_.clear();
}

void WindowCalls::start_worker(std::function<void()> body) {
    join_finished_workers();
    auto worker = std::make_unique<Worker>();
    Worker* self = worker.get();
    worker->thread = std::thread([self, body = std::move(body)] {
        try {
            body();
        } catch (...) {
            // A worker reports its own failures; nothing may escape a thread.
        }
        self->ended = true;
    });
    workers_.push_back(std::move(worker));
}

void WindowCalls::join_workers() {
    for (const auto& worker : workers_) {
        if (worker->thread.joinable()) {
            worker->thread.join();
        }
    }
    workers_.clear();
}

bool WindowCalls::worker_running() const {
    return std::any_of(workers_.begin(), workers_.end(),
                       [](const auto& worker) { return !worker->ended; });
}

void WindowCalls::join_finished_workers() {
    // A worker that has ended has nothing left to do, so joining it does not wait.
    std::erase_if(workers_, [](const std::unique_ptr<Worker>& worker) {
        if (!worker->ended) {
            return false;
        }
        worker->thread.join();
        return true;
    });
}

}  // namespace tavrelon
