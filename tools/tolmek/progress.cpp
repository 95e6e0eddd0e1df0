#include "progress.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include <fmt/format.h>

namespace tolmek_cli {

namespace {
constexpr auto kQuietFor = std::chrono::seconds(1);
constexpr auto kEvery = std::chrono::milliseconds(200);
}  // namespace

Progress::Progress(std::string label, double total, std::string unit)
    : label_(std::move(label)), unit_(std::move(unit)), total_(total) {
  if (isatty(STDERR_FILENO)) ticker_ = std::thread([this] { run(); });
}

Progress::~Progress() {
  if (!ticker_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  ticker_.join();
}

void Progress::run() {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  if (wake_.wait_for(lock, kQuietFor, [this] { return stop_; })) return;
  bool shown = false;
  while (!wake_.wait_for(lock, kEvery, [this] { return stop_; })) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double done = done_.load(std::memory_order_relaxed);
    std::string line = fmt::format("\r{}: {:.1f} s", label_, elapsed);
    if (done > 0) {
      line += fmt::format(", {:.0f}", done);
      if (total_ > 0) line += fmt::format(" of {:.0f}", total_);
      line += fmt::format(" {} ({:.0f} {}/s)", unit_, done / elapsed, unit_);
    } else if (total_ > 0) {
      line += fmt::format(", {:.0f} {} in", total_, unit_);
    }
    std::fputs(line.c_str(), stderr);
    std::fputs("\x1b[K", stderr);  // clear what is left of a longer earlier line
    std::fflush(stderr);
    shown = true;
  }
  if (shown) {
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
  }
}

}  // namespace tolmek_cli
