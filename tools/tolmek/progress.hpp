// Progress on standard error for work that takes more than about a second, shown only when
// standard error is a terminal (never when it is piped or redirected).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace tolmek_cli {

class Progress {
 public:
  // `total` is the amount of work in `unit`s ("MB", "rows"), 0 when unknown; callers that can
  // count their work report it with advance(), others show elapsed time against the total.
  Progress(std::string label, double total, std::string unit);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void advance(double amount) { done_.fetch_add(amount, std::memory_order_relaxed); }

 private:
  void run();

  std::string label_, unit_;
  double total_;
  std::atomic<double> done_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread ticker_;
};

}  // namespace tolmek_cli
