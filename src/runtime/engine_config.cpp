/*
 * Derives the engine's tuning from a machine profile and keeps one process-wide copy.
 * compute_engine_config first picks a memory budget, either from the manual ratio or from a RAM
 * tier, and then derives everything else from that budget: the chunk size, turbo mode and queue
 * depth, plus a thread count taken from the CPU count. tuning_lines formats the report, and
 * calculate_from_profile prints it. global_config builds its configuration once, from a live
 * detect(), which prints the report at that moment. global_config_snapshot copies the
 * configuration under the same mutex that guards any replacement.
 */
#include "runtime/engine_config.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tolmek {

// Examples: 8 threads fall in the "up to 9" step and keep 3. 100 threads pass every step and keep
// 100 / 3 = 33.
std::uint64_t reserved_threads(std::uint64_t threads) {
  if (threads <= 2) return 1;
  if (threads <= 5) return 2;
  if (threads <= 9) return 3;
  if (threads <= 14) return 4;
  if (threads <= 20) return 5;
  if (threads <= 30) return 8;
  if (threads <= 45) return 10;
  if (threads <= 70) return 20;
  return threads / 3;
}

EngineConfig compute_engine_config(const SystemProfile& profile, bool manual, double ratio) {
  const std::uint64_t total = profile.total_memory;
  const double total_d = static_cast<double>(total);
  EngineConfig config;
  if (manual) {
    // A NaN ratio means 45%, and larger ratios are capped at 45%. Nothing bounds the ratio from
    // below except the floor on the next line, so a negative ratio saturates to 0 and the floor
    // wins.
    const double r = std::isnan(ratio) ? 0.45 : std::min(ratio, 0.45);
    // The floor is 1 GiB, or 80% of RAM on machines with at most 1 GiB. Example: 32 GiB at 1%
    // gives 0.32 GiB, which is raised to 1 GiB. The label still reads "1.0%".
    const std::uint64_t floor = total <= kGiB ? saturating_u64(0.8 * total_d) : kGiB;
    config.profile_name = fmt::format("Manual Override ({:.1f}%)", r * 100.0);
    config.memory_budget = std::max(floor, saturating_u64(r * total_d));
  } else if (total <= 4 * kGiB) {
    config.profile_name = "Survival (Low RAM)";
    config.memory_budget = kGiB;
  } else if (total <= 8 * kGiB) {
    config.profile_name = "Conservative (8GB Standard)";
    config.memory_budget = 2 * kGiB;
  } else if (total <= 64 * kGiB) {
    config.profile_name = "Balanced (Mid-Range)";
    config.memory_budget = saturating_u64(0.45 * total_d);
  } else {
    config.profile_name = "High-Performance (Workstation)";
    config.memory_budget = saturating_u64(0.55 * total_d);
  }
  const std::uint64_t budget = config.memory_budget;
  // One CPU is left over. With 0 or 1 CPUs the value is still 1, so 4 * threads below is never
  // under 4 and the clamp's bounds stay ordered.
  config.threads = std::max<std::uint64_t>(profile.logical_cpus, 2) - 1;
  // The chunk depends on the budget, not on RAM. A 2 GiB budget gets 16 MiB, a 7.2 GiB budget gets
  // 32 MiB, and 28.8 GiB gets 64 MiB.
  config.chunk_size = budget <= 2 * kGiB ? 16 * kMiB : budget <= 16 * kGiB ? 32 * kMiB : 64 * kMiB;
  config.turbo = budget > 4 * kGiB;
  const std::uint64_t usable =
      config.turbo ? saturating_u64(0.8 * static_cast<double>(budget)) : budget;
  // Each queue slot is counted as four chunks. Example: a 7.2 GiB turbo budget leaves 5.76 GiB
  // usable; 5898 MiB / (4 * 32 MiB) truncates to 46.
  const std::uint64_t depth = usable / (4 * config.chunk_size);
  // Turbo takes at least 10 slots and has no upper limit. Lite is clamped to 4 .. 4 * threads. For
  // example, 8 GiB with 4 CPUs gives 2048 / 64 = 32, which is cut to 12.
  config.queue_depth = config.turbo ? std::max<std::uint64_t>(depth, 10)
                                    : std::clamp<std::uint64_t>(depth, 4, 4 * config.threads);
  config.gpu_detected = profile.gpu_name.has_value();
  return config;
}

std::string tuning_lines(const SystemProfile& profile, const EngineConfig& config) {
  std::string out = fmt::format(
      "[tolmeK] System Detected: {} | RAM: {:.2f} GB | Cores: {}\n", profile.system_name,
      static_cast<double>(profile.total_memory) / static_cast<double>(kGiB), profile.logical_cpus);
  if (profile.gpu_name) {
    out += fmt::format("[tolmeK] 🎮 Dedicated GPU Detected: {}\n", *profile.gpu_name);
    // The tip is shown only when a GPU was found and turbo is off.
    if (!config.turbo)
      out += "[tolmeK] 💡 TIP: Run 'tolmek gpu --update' to unlock GPU acceleration.\n";
  }
  out += fmt::format(
      "[tolmeK] Profile: {} | Budget: {:.2f} GB | Threads: {}\n", config.profile_name,
      static_cast<double>(config.memory_budget) / static_cast<double>(kGiB), config.threads);
  out += fmt::format("[tolmeK] {} | ChunkSize: {} MB | QueueDepth: {} blocks\n",
                     config.turbo ? "🚀 TURBO (Async Buffer)" : "🛡️ LITE (Sync Buffer)",
                     config.chunk_size / kMiB, config.queue_depth);
  return out;
}

EngineConfig EngineConfig::calculate_from_profile(const SystemProfile& profile, bool manual,
                                                  double ratio) {
  EngineConfig config = compute_engine_config(profile, manual, ratio);
  const std::string lines = tuning_lines(profile, config);
  // The output is flushed so the report appears before any later output.
  std::fwrite(lines.data(), 1, lines.size(), stdout);
  std::fflush(stdout);
  return config;
}

GlobalConfig& global_config() {
  // A function-local static: concurrent first users wait while one thread computes it.
  static GlobalConfig global{
      {}, EngineConfig::calculate_from_profile(SystemProfile::detect(), false, 0.0)};
  return global;
}

EngineConfig global_config_snapshot() {
  GlobalConfig& global = global_config();
  std::lock_guard lock(global.mutex);
  return global.config;
}

std::string system_report_json(const EngineConfig& config) {
  // The doubled braces are fmt's escape for a literal brace. The budget is shown in GiB to two
  // decimals, and the booleans print as true or false.
  return fmt::format(
      "{{\"profile\": \"{}\", \"ram_budget_gb\": {:.2f}, \"threads\": {}, \"gpu_detected\": {}, "
      "\"io_chunk_mb\": {}, \"mode_turbo\": {}}}",
      config.profile_name, static_cast<double>(config.memory_budget) / static_cast<double>(kGiB),
      config.threads, config.gpu_detected, config.chunk_size / kMiB, config.turbo);
}

}  // namespace tolmek
