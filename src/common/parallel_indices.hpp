// Runs body(i) for every i in [0, count) on the calling thread and up to one helper thread per
// further processor, and returns when all are done. A plain fork and join: the helpers are
// started for the call and joined before it returns, so every write of a task is visible to the
// caller afterwards (and race detectors see that order through the join). An exception thrown by
// a task is rethrown on the calling thread after the join. For a handful of coarse tasks, such
// as compressing pages or decompressing column chunks.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tolmek {

template <class Body>
void parallel_indices(std::size_t count, Body&& body) {
  const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t helpers = std::min(count, processors) - (count > 0 ? 1 : 0);
  if (helpers == 0) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_lock;
  auto work = [&] {
    try {
      for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) body(i);
    } catch (...) {
      std::lock_guard lock(failure_lock);
      if (!failure) failure = std::current_exception();
      next.store(count);  // the other workers stop at their next task
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tolmek
