/*
 * Hands out indices from one atomic counter to the helper threads and the calling thread, which
 * run the same loop, and rethrows a caught exception only after joining the helpers.
 */
#include "on_every_core.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tavrelon {

void on_every_core(std::size_t count, const std::function<void(std::size_t)>& work) {
    if (count == 0) {
        return;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex failure_lock;
    const auto run = [&] {
        for (std::size_t i = next++; i < count && !failed; i = next++) {
            try {
                work(i);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failure_lock);
                if (!failure) {
                    failure = std::current_exception();
                }
                failed = true;
            }
        }
    };
    // hardware_concurrency() may return 0, so the max keeps the subtraction from wrapping; 8 cores
    // and a count of 3 give 2 helpers.
    const std::size_t helpers =
        std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), count) - 1;
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    try {
        for (std::size_t i = 0; i < helpers; ++i) {
            threads.emplace_back(run);
        }
    } catch (const std::system_error&) {
        // No more threads to be had: those started, and this one, share the work.
    }
    run();
    // The helpers hold this function's locals by reference, so they must end before it returns;
    // joining also makes `failure` readable without the lock.
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace tavrelon
