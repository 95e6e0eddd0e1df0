// compression_pool: the task arena the native writer compresses columns in.
#pragma once

#include <cstdint>

#include <oneapi/tbb/task_arena.h>

namespace tolmek {

// Worker count for a configured thread count t: max(t - reserved_threads(t), 1).
std::uint64_t compression_pool_size(std::uint64_t threads);

// Created on first use from global_config's thread count and kept for the process's life.
// Threads working in it are named "CompPool-{slot}".
oneapi::tbb::task_arena& compression_pool();

}  // namespace tolmek
