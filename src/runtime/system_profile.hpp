// What the engine knows of the machine it runs on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolmek {

struct SystemProfile {
  std::string system_name = "Unknown";
  std::optional<std::string> gpu_name;  // label of the first sensor that names a dedicated GPU
  std::uint64_t total_memory = 0;       // bytes
  std::uint64_t logical_cpus = 0;

  // Profiles the running machine; never fails (missing facts become "Unknown", none or 0).
  static SystemProfile detect();
};

// The first label that, upper-cased, contains NVIDIA, GEFORCE, RADEON, AMD or INTEL ARC.
std::optional<std::string> find_gpu_label(const std::vector<std::string>& sensor_labels);

}  // namespace tolmek
