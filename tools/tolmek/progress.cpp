/*
 * Shows a single self-erasing progress line on standard error. The constructor starts a ticker
 * thread only when standard error is a terminal, and records the object in `active`, which is
 * guarded by `active_mutex`. The ticker stays silent for one second. After that, every 200 ms it
 * rewrites the line with the elapsed time and the growth of this process's write count from
 * /proc/self/io, and it wipes the line when told to stop. `stop`, the destructor and
 * `clear_active` all end in `halt`, which sets `stop_` under `mutex_`, wakes the ticker and joins
 * it, so a second call finds nothing joinable and returns.
 */
#include "progress.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include <fmt/format.h>

namespace tolmek_cli {

namespace {

constexpr auto kQuietFor = std::chrono::seconds(1);
constexpr auto kEvery = std::chrono::milliseconds(200);

// The one line shown now; stopping it is serialised by its own mutex.
std::mutex active_mutex;
Progress* active = nullptr;

// Bytes this process has handed to write() so far ("wchar" of /proc/self/io), 0 when unknown.
std::uint64_t bytes_written() {
  // Each entry reads as a "key:" token and a number. An unreadable file ends the loop at once and
  // gives 0.
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return 0;
}

}  // namespace

std::string byte_text(double bytes) {
  constexpr const char* kUnits[] = {"B", "kB", "MB", "GB", "TB"};
  std::size_t unit = 0;
  // The 999.5 limit moves values that would round to "1000" up a unit: 1234567 becomes 1.234567
  // MB, shown as "1.2 MB", and 999.6 becomes "1.0 kB".
  while (bytes >= 999.5 && unit + 1 < std::size(kUnits)) {
    bytes /= 1000.0;
    ++unit;
  }
  if (unit == 0) return fmt::format("{:.0f} B", bytes);
  // Below 9.95 one decimal still fits three digits; 9.96 would print "10.0", so it takes the
  // whole-number form "10".
  if (bytes < 9.95) return fmt::format("{:.1f} {}", bytes, kUnits[unit]);
  return fmt::format("{:.0f} {}", bytes, kUnits[unit]);
}

Progress::Progress(std::string label, std::uint64_t input_bytes)
    : label_(std::move(label)), input_bytes_(input_bytes) {
  // Without a terminal no thread starts, so `halt` returns at once and `active` is left as it was.
  if (!isatty(STDERR_FILENO)) return;
  ticker_ = std::thread([this] { run(); });
  std::lock_guard lock(active_mutex);
  active = this;
}

Progress::~Progress() { stop(); }

void Progress::stop() {
  std::lock_guard lock(active_mutex);
  if (active == this) active = nullptr;
  halt();
}

void Progress::clear_active() {
  std::lock_guard lock(active_mutex);
  if (active != nullptr) active->halt();
  active = nullptr;
}

void Progress::halt() {
  if (!ticker_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  ticker_.join();
}

std::string Progress::line(double seconds, std::uint64_t written) const {
  std::string text = label_;
  if (input_bytes_ > 0) text += fmt::format(" ({})", byte_text(static_cast<double>(input_bytes_)));
  text += fmt::format("  {:.1f} s", seconds);
  if (written > 0) {
    text += fmt::format(", {} written ({}/s)", byte_text(static_cast<double>(written)),
                        byte_text(static_cast<double>(written) / seconds));
  }
  return text;
}

void Progress::run() {
  const auto start = std::chrono::steady_clock::now();
  // This is the baseline, so only writes made after construction are reported.
  const std::uint64_t written_before = bytes_written();
  std::unique_lock lock(mutex_);
  // A true result means `stop_` was set within the quiet second, so nothing is ever printed and
  // nothing needs wiping.
  if (wake_.wait_for(lock, kQuietFor, [this] { return stop_; })) return;
  bool shown = false;
  std::uint64_t own = 0;
  // The first line appears about 1.2 s in, so `seconds` is never zero in the rate division.
  while (!wake_.wait_for(lock, kEvery, [this] { return stop_; })) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The lines shown so far are this process's writes too: they do not count.
    const std::uint64_t now = bytes_written() - own;
    // "\x1b[K" clears what is left of a longer earlier line.
    const std::string text =
        "\r" + line(seconds, now > written_before ? now - written_before : 0) + "\x1b[K";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    own += text.size();
    shown = true;
  }
  // Only a line actually drawn is erased, so a short task leaves the terminal untouched.
  if (shown) {
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
  }
}

}  // namespace tolmek_cli
