/*
 * Profiles the running Linux machine. The system name comes from os-release, or from uname. Memory
 * and CPU count come from sysconf. A GPU label is found by listing the hwmon sensor labels, device
 * by device, and passing them to find_gpu_label. Every read tolerates absence: a file that can't
 * be read gives an empty line, and a directory that can't be opened gives no entries. So detect
 * returns defaults instead of failing.
 */
#include "runtime/system_profile.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

namespace tolmek {

namespace {

namespace fs = std::filesystem;

// The result is empty when the file can't be opened or is empty.
std::string read_first_line(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The distribution's name from os-release, else the kernel's name.
std::string detect_system_name() {
  std::ifstream in("/etc/os-release");
  for (std::string line; std::getline(in, line);) {
    // Only lines that start exactly with NAME= count, so keys like PRETTY_NAME are skipped.
    if (line.rfind("NAME=", 0) != 0) continue;
    std::string value = line.substr(5);
    // A value that opens with a quote loses its first and last characters, so NAME="Foo Linux"
    // gives Foo Linux.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) {
      value = value.substr(1, value.size() - 2);
    }
    // An empty value keeps the search going through later lines.
    if (!value.empty()) return value;
  }
  utsname names{};
  // The fallback is the kernel name from uname. "Unknown" is used if uname fails or returns an
  // empty name.
  if (uname(&names) == 0 && names.sysname[0] != '\0') return names.sysname;
  return "Unknown";
}

// Numeric order of names like hwmon2, hwmon10, temp1_input, temp12_input.
std::uint64_t trailing_number(std::string_view text) {
  // Every digit in the name is appended, not only the trailing ones. So "temp12_input" gives 12
  // and "hwmon10" gives 10, and hwmon10 sorts after hwmon2.
  std::uint64_t value = 0;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c)))
      value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

std::vector<fs::path> sorted_entries(const fs::path& dir, std::string_view prefix,
                                     std::string_view suffix) {
  std::vector<fs::path> out;
  std::error_code ec;
  // Because of the error_code overload, a directory that can't be opened gives an empty list
  // rather than an exception.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(suffix)) out.push_back(entry.path());
  }
  // The sort key is the number in the file name. std::ranges::sort is not stable, so names with
  // the same number can come out in any order.
  std::ranges::sort(out, {},
                    [](const fs::path& p) { return trailing_number(p.filename().string()); });
  return out;
}

// Labels of the hardware-monitoring sensors, device by device: "{device} {sensor label}".
std::vector<std::string> sensor_labels() {
  std::vector<std::string> labels;
  for (const fs::path& device : sorted_entries("/sys/class/hwmon", "hwmon", "")) {
    const std::string device_name = read_first_line(device / "name");
    const auto inputs = sorted_entries(device, "temp", "_input");
    // A device with no temperature inputs still contributes its bare name, as long as it has one.
    if (inputs.empty() && !device_name.empty()) labels.push_back(device_name);
    for (const fs::path& input : inputs) {
      std::string file = input.filename().string();
      // The "_input" suffix, six characters long, is guaranteed by the filter, so temp3_input
      // becomes temp3_label.
      file.replace(file.size() - 6, 6, "_label");
      const std::string label = read_first_line(device / file);
      // When the label file is missing or empty, the device name stands alone.
      labels.push_back(label.empty() ? device_name : device_name + " " + label);
    }
  }
  return labels;
}

}  // namespace

std::optional<std::string> find_gpu_label(const std::vector<std::string>& sensor_labels) {
  static constexpr std::array<std::string_view, 5> kVendors = {"NVIDIA", "GEFORCE", "RADEON", "AMD",
                                                               "INTEL ARC"};
  for (const std::string& label : sensor_labels) {
    std::string upper = label;
    // Matching ignores case because the comparison uses an upper-cased copy, but the original
    // label is returned. "AMD" matches any label containing those three letters in a row, in any
    // case.
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
    for (std::string_view vendor : kVendors) {
      // Labels are checked in order, so the first label matching any vendor wins.
      if (upper.find(vendor) != std::string::npos) return label;
    }
  }
  return std::nullopt;
}

SystemProfile SystemProfile::detect() {
  SystemProfile profile;
  profile.system_name = detect_system_name();
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  // sysconf reports failure as -1, and memory then stays 0.
  if (pages > 0 && page_size > 0) {
    profile.total_memory =
        static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
  }
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  profile.logical_cpus =
      cpus > 0 ? static_cast<std::uint64_t>(cpus) : std::thread::hardware_concurrency();
  profile.gpu_name = find_gpu_label(sensor_labels());
  return profile;
}

}  // namespace tolmek
