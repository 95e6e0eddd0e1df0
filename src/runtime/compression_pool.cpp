#include "runtime/compression_pool.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <oneapi/tbb/task_scheduler_observer.h>

#include "runtime/engine_config.hpp"

namespace tolmek {

namespace {

// Names each thread "CompPool-{slot}" while it works in the arena and gives it back its old
// name when it leaves: oneTBB shares its workers between arenas.
class PoolThreadNamer : public oneapi::tbb::task_scheduler_observer {
 public:
  explicit PoolThreadNamer(oneapi::tbb::task_arena& arena) : task_scheduler_observer(arena) {
    observe(true);
  }
  ~PoolThreadNamer() override { observe(false); }

  void on_scheduler_entry(bool is_worker) override {
    if (!is_worker) return;  // the calling host thread keeps its name
    char previous[16] = {};
    pthread_getname_np(pthread_self(), previous, sizeof previous);
    saved_name() = previous;
    const int slot = oneapi::tbb::this_task_arena::current_thread_index();
    const std::string name = fmt::format("CompPool-{}", slot);
    pthread_setname_np(pthread_self(), name.c_str());
  }
  void on_scheduler_exit(bool is_worker) override {
    if (!is_worker) return;
    pthread_setname_np(pthread_self(), saved_name().c_str());
  }

 private:
  static std::string& saved_name() {
    thread_local std::string name;
    return name;
  }
};

struct CompressionPool {
  oneapi::tbb::task_arena arena;
  std::unique_ptr<PoolThreadNamer> namer;

  // `size` worker slots plus one for the thread that hands work in: that thread would otherwise
  // only wait for the pool, so it takes columns too.
  explicit CompressionPool(int size) : arena(size + 1, 1) {
    arena.initialize();
    namer = std::make_unique<PoolThreadNamer>(arena);
  }
};

CompressionPool& create_pool() {
  try {
    const std::uint64_t threads = global_config_snapshot().threads;
    // Never destroyed: worker threads may still hold the observer while the process exits.
    static CompressionPool* pool =
        new CompressionPool(static_cast<int>(compression_pool_size(threads)));
    return *pool;
  } catch (const std::exception&) {
    std::fputs("Failed to build compression thread pool\n", stderr);
    std::abort();
  }
}

}  // namespace

std::uint64_t compression_pool_size(std::uint64_t threads) {
  const std::uint64_t reserve = reserved_threads(threads);
  return threads > reserve ? threads - reserve : 1;
}

oneapi::tbb::task_arena& compression_pool() {
  static CompressionPool& pool = create_pool();
  return pool.arena;
}

}  // namespace tolmek
