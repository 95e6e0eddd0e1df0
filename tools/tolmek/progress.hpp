// Progress on standard error for work that takes more than about a second, shown only when
// standard error is a terminal (never when it is piped or redirected).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace tolmek_cli {

// "1.2 GB", "812 MB", "4.0 kB", "17 B": decimal units, three significant digits at most.
std::string byte_text(double bytes);

// One progress line at a time. The C interface reports no progress of its own, so the line shows
// what the tool can see from outside: the time, the size of the input, and the bytes this process
// has written so far (a conversion's output grows while the work runs).
class Progress {
 public:
  // `input_bytes` is the size of the input, 0 when unknown.
  Progress(std::string label, std::uint64_t input_bytes);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Stops the line and wipes it from the terminal; later calls do nothing.
  void stop();

  // Stops the line now on screen, if any, so that a message that follows starts on a clean line.
  static void clear_active();

 private:
  void run();
  void halt();  // stops the ticker, which wipes its line; the caller holds active_mutex
  std::string line(double seconds, std::uint64_t written) const;

  std::string label_;
  std::uint64_t input_bytes_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread ticker_;
};

}  // namespace tolmek_cli
