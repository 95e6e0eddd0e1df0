// Tuning: the engine's memory budget, chunk size, queue depth and thread count, from the machine.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "common/saturating.hpp"
#include "runtime/system_profile.hpp"

namespace tolmek {

inline constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

struct EngineConfig {
  std::string profile_name;
  std::uint64_t memory_budget = 0;  // bytes
  std::uint64_t chunk_size = 0;     // bytes: 16, 32 or 64 MiB
  std::uint64_t queue_depth = 0;    // blocks between producers and the native writer
  std::uint64_t threads = 0;
  bool gpu_detected = false;
  bool turbo = false;

  // compute_engine_config, then the tuning lines on standard output.
  static EngineConfig calculate_from_profile(const SystemProfile& profile, bool manual,
                                             double ratio);
};

// The tiering itself, without printing: a pure function of its arguments.
EngineConfig compute_engine_config(const SystemProfile& profile, bool manual, double ratio);
// The three or four "[tolmeK] ..." tuning lines (each ending in a line feed).
std::string tuning_lines(const SystemProfile& profile, const EngineConfig& config);
// Of a configuration of `threads` threads, how many the input side keeps (the readers of a bulk
// copy) while the rest compress: 1 up to 2, 2 up to 5, 3 up to 9, 4 up to 14, 5 up to 20, 8 up to
// 30, 10 up to 45, 20 up to 70, then threads / 3.
std::uint64_t reserved_threads(std::uint64_t threads);

// global_config: computed once, at first use, from the machine; replaceable under its mutex.
struct GlobalConfig {
  std::mutex mutex;
  EngineConfig config;
};
GlobalConfig& global_config();

// A copy of the current configuration, taken under the mutex.
EngineConfig global_config_snapshot();
// The one-line JSON system report.
std::string system_report_json(const EngineConfig& config);

}  // namespace tolmek
