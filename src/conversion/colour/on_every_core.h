#pragma once

#include <cstddef>
#include <functional>

namespace tavrelon {

// Runs work(i) for every i below `count`, on one thread a core (this thread among them), each
// thread taking the next i in turn until none are left. Returns when all are done; if any
// threw, the first exception is thrown again, and no i is started after it.
void on_every_core(std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace tavrelon
