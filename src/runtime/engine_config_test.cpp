// Tuning as a pure function of synthetic machine profiles.
#include <gtest/gtest.h>

#include <cmath>

#include "runtime/engine_config.hpp"
#include "runtime/quarantine.hpp"
#include "runtime/compression_pool.hpp"

#include <oneapi/tbb/parallel_for.h>
#include <pthread.h>

#include <atomic>

using namespace tolmek;

namespace {
// The memory size is truncated to whole bytes, and no GPU is set unless one is passed.
// tuning_lines prints "Testix" as the system name.
SystemProfile machine(double gib, std::uint64_t cpus, std::optional<std::string> gpu = std::nullopt) {
  SystemProfile profile;
  profile.system_name = "Testix";
  profile.total_memory = static_cast<std::uint64_t>(gib * static_cast<double>(kGiB));
  profile.logical_cpus = cpus;
  profile.gpu_name = std::move(gpu);
  return profile;
}
}  // namespace

TEST(EngineConfig, TierTable) {
  struct Case {
    double gib;
    std::uint64_t cpus;
    bool manual;
    double ratio;
    const char* profile;
    double budget_gib;
    std::uint64_t chunk_mib, queue_depth, threads;
    bool turbo;
  };
  const double kNaN = std::nan("");
  // Traces: {8, 16} gives threads 15 and a depth of 32, which is inside 4 .. 60. {128, 64} gives
  // 70.4 GiB with 64 MiB chunks; 57672 MiB / 256 truncates to 225. {0.5, 2, 10%} uses the 0.4 GiB
  // floor; its depth of 6 is clamped to 4, the most allowed with a single thread.
  for (const Case& c : std::vector<Case>{
           {4, 2, false, 0, "Survival (Low RAM)", 1, 16, 4, 1, false},
           {4, 8, false, 0, "Survival (Low RAM)", 1, 16, 16, 7, false},
           {1, 1, false, 0, "Survival (Low RAM)", 1, 16, 4, 1, false},
           {8, 4, false, 0, "Conservative (8GB Standard)", 2, 16, 12, 3, false},
           {8, 16, false, 0, "Conservative (8GB Standard)", 2, 16, 32, 15, false},
           {16, 8, false, 0, "Balanced (Mid-Range)", 7.2, 32, 46, 7, true},
           {64, 8, false, 0, "Balanced (Mid-Range)", 28.8, 64, 92, 7, true},
           {128, 64, false, 0, "High-Performance (Workstation)", 70.4, 64, 225, 63, true},
           {32, 8, true, 0.9, "Manual Override (45.0%)", 14.4, 32, 92, 7, true},
           {32, 8, true, kNaN, "Manual Override (45.0%)", 14.4, 32, 92, 7, true},
           {32, 8, true, 0.01, "Manual Override (1.0%)", 1, 16, 16, 7, false},
           {0.5, 2, true, 0.1, "Manual Override (10.0%)", 0.4, 16, 4, 1, false},
       }) {
    const EngineConfig config = compute_engine_config(machine(c.gib, c.cpus), c.manual, c.ratio);
    const std::string label = std::string(c.profile) + " " + std::to_string(c.gib);
    EXPECT_EQ(config.profile_name, c.profile) << label;
    // The budget is compared in GiB with a small tolerance, because 0.45 * total goes through a
    // double before saturation.
    EXPECT_NEAR(static_cast<double>(config.memory_budget) / static_cast<double>(kGiB), c.budget_gib, 1e-6) << label;
    EXPECT_EQ(config.chunk_size, c.chunk_mib * kMiB) << label;
    EXPECT_EQ(config.queue_depth, c.queue_depth) << label;
    EXPECT_EQ(config.threads, c.threads) << label;
    EXPECT_EQ(config.turbo, c.turbo) << label;
    // machine() sets no GPU, so every tier reports none.
    EXPECT_FALSE(config.gpu_detected);
  }
}

TEST(EngineConfig, TuningLines) {
  // On a lite configuration with a GPU, the TIP line follows the GPU line. The turbo profile below
  // prints no tip.
  const SystemProfile lite = machine(4, 2, "amdgpu edge");
  const EngineConfig lite_config = compute_engine_config(lite, false, 0);
  EXPECT_TRUE(lite_config.gpu_detected);
  EXPECT_EQ(tuning_lines(lite, lite_config),
            "[tolmeK] System Detected: Testix | RAM: 4.00 GB | Cores: 2\n"
            "[tolmeK] 🎮 Dedicated GPU Detected: amdgpu edge\n"
            "[tolmeK] 💡 TIP: Run 'tolmek gpu --update' to unlock GPU acceleration.\n"
            "[tolmeK] Profile: Survival (Low RAM) | Budget: 1.00 GB | Threads: 1\n"
            "[tolmeK] 🛡️ LITE (Sync Buffer) | ChunkSize: 16 MB | QueueDepth: 4 blocks\n");
  const SystemProfile turbo = machine(16, 8, "NVIDIA GeForce");
  EXPECT_EQ(tuning_lines(turbo, compute_engine_config(turbo, false, 0)),
            "[tolmeK] System Detected: Testix | RAM: 16.00 GB | Cores: 8\n"
            "[tolmeK] 🎮 Dedicated GPU Detected: NVIDIA GeForce\n"
            "[tolmeK] Profile: Balanced (Mid-Range) | Budget: 7.20 GB | Threads: 7\n"
            "[tolmeK] 🚀 TURBO (Async Buffer) | ChunkSize: 32 MB | QueueDepth: 46 blocks\n");
  EXPECT_EQ(system_report_json(compute_engine_config(turbo, false, 0)),
            R"x({"profile": "Balanced (Mid-Range)", "ram_budget_gb": 7.20, "threads": 7, )x"
            R"x("gpu_detected": true, "io_chunk_mb": 32, "mode_turbo": true})x");
}

TEST(EngineConfig, GpuLabelsAndConversions) {
  // Labels are scanned in list order and each vendor is matched ignoring case. So "Radeon RX" wins
  // over the later "nvidia" and is returned with its own casing.
  EXPECT_EQ(find_gpu_label({"coretemp Core 0", "Radeon RX", "nvidia"}), "Radeon RX");
  EXPECT_EQ(find_gpu_label({"intel arc a770"}), "intel arc a770");
  EXPECT_EQ(find_gpu_label({"coretemp", "acpitz"}), std::nullopt);
  // Negative and NaN inputs give 0, too-large inputs give the maximum, and fractions are truncated
  // toward zero.
  EXPECT_EQ(saturating_u64(-1.0), 0u);
  EXPECT_EQ(saturating_u64(std::nan("")), 0u);
  EXPECT_EQ(saturating_u64(1e30), UINT64_MAX);
  EXPECT_EQ(saturating_u64(2.9), 2u);
  // Only sanity is checked on the live machine, since its values are not known in advance.
  const SystemProfile here = SystemProfile::detect();
  EXPECT_GT(here.total_memory, 0u);
  EXPECT_GT(here.logical_cpus, 0u);
  EXPECT_FALSE(here.system_name.empty());
}

TEST(CompressionPool, SizesFromThreadCount) {
  // The pool size is threads minus reserved_threads, with at least 1. For example, 8 - 3 = 5 and
  // 100 - 33 = 67. For 1 to 3 threads the reserve reaches or leaves only one, so the size is 1.
  for (auto [threads, size] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {1, 1}, {2, 1}, {3, 1}, {5, 3}, {6, 3}, {8, 5}, {14, 10}, {20, 15}, {30, 22}, {45, 35},
           {70, 50}, {100, 67}}) {
    EXPECT_EQ(compression_pool_size(threads), size) << threads;
  }
}

TEST(CompressionPool, WorkersAreNamedWhileInside) {
  std::atomic<int> named{0};
  compression_pool().execute([&] {
    oneapi::tbb::parallel_for(0, 64, [&](int) {
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      if (std::string(name).rfind("CompPool-", 0) == 0) named.fetch_add(1);
    });
  });
  // The calling thread works too and keeps its own name; a single worker may find the loop
  // already done, so workers are only required to show up where the pool has several.
  if (compression_pool_size(global_config_snapshot().threads) > 1) EXPECT_GT(named.load(), 0);
}

TEST(Quarantine, DumpsRecordsInFixedOrder) {
  QuarantineManager log;
  EXPECT_EQ(log.dump_json(), "[]");
  // Records come back in insertion order. Quotes inside raw content are escaped, and a row index
  // of 0 and empty text still print.
  log.add({"a.csv", 7, "x,\"y\"", "bad", Severity::Critical});
  log.add({"b", 0, "", "w", Severity::Warning});
  EXPECT_EQ(log.dump_json(),
            "[\n  {\n    \"source_id\": \"a.csv\",\n    \"row_index\": 7,\n    \"raw_content\": "
            "\"x,\\\"y\\\"\",\n    \"reason\": \"bad\",\n    \"severity\": \"Critical\"\n  },\n  {\n"
            "    \"source_id\": \"b\",\n    \"row_index\": 0,\n    \"raw_content\": \"\",\n"
            "    \"reason\": \"w\",\n    \"severity\": \"Warning\"\n  }\n]");
  // After clear the log is empty again and dumps as "[]".
  log.clear();
  EXPECT_EQ(log.dump_json(), "[]");
}
