/*
 * Loads an outside kernel library with dlopen and runs its binary Float64 kernels. Two
 * process-wide singletons, the library slot and the loaded flag, each sit behind their own shared
 * mutex. Loading stores the handle under the slot's exclusive lock and only then raises the flag.
 * Each kernel call holds the slot's shared lock until the kernel returns, so a new load waits for
 * running calls.
 */
#include "compute/gpu_loader.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <mutex>

namespace tolmek {

namespace {
using GpuKernel = std::int32_t (*)(const double*, const double*, std::uint64_t, double*);
}

GpuLibrarySlot& gpu_library() {
  // A function-local static is built once, on first use, and C++ makes that first construction
  // thread-safe.
  static GpuLibrarySlot slot;
  return slot;
}

GpuLoadedFlag& gpu_loaded() {
  static GpuLoadedFlag flag;
  return flag;
}

bool is_ready() {
  GpuLoadedFlag& flag = gpu_loaded();
  std::shared_lock lock(flag.lock);
  return flag.loaded;
}

Status load_gpu_library(const std::string& path) {
  // RTLD_NOW resolves every symbol at load time, so a library with unresolved dependencies fails
  // here rather than later inside a kernel call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return fail(fmt::format("Cannot load GPU library '{}': {}", path, why ? why : "unknown error"));
  }
  {
    GpuLibrarySlot& slot = gpu_library();
    std::unique_lock lock(slot.lock);
    slot.handle = handle;
  }
  // Raised only now, so a router that sees the flag always finds a handle.
  GpuLoadedFlag& flag = gpu_loaded();
  std::unique_lock lock(flag.lock);
  flag.loaded = true;
  return {};
}

Result<ColumnData> call_binary_op(std::span<const double> left, std::span<const double> right,
                                  std::uint64_t n, std::string_view symbol) {
  GpuLibrarySlot& slot = gpu_library();
  std::shared_lock lock(slot.lock);  // held through the kernel's run
  if (slot.handle == nullptr) return fail("GPU Library not loaded");
  // The kernel reads n values of each operand: shorter storage would be read past its end.
  if (left.size() < n || right.size() < n) {
    return fail(fmt::format("GPU operands hold {} and {} values for {} rows", left.size(),
                            right.size(), n));
  }
  ColumnData result = ColumnData::empty(ColumnType::Float64);
  // The output is zero-filled before the kernel runs, so a kernel that writes nothing yields
  // zeros.
  result.data.assign(n * sizeof(double), std::uint8_t{0});
  result.len = n;
  const std::string name(symbol);
  dlerror();  // clear any earlier failure so the one read below is this lookup's
  void* address = dlsym(slot.handle, name.c_str());
  if (address == nullptr) {
    const char* why = dlerror();
    return fail(fmt::format("Symbol \"{}\" not found in GPU DLL: {}", name,
                            why ? why : "no description from the loader"));
  }
  const auto kernel = reinterpret_cast<GpuKernel>(address);
  // Only a return value of exactly 1 counts as success.
  if (kernel(left.data(), right.data(), n, result.values<double>()) != 1) {
    return fail("GPU Kernel execution returned failure code.");
  }
  return result;
}

Result<ColumnData> call_binary_op(const ColumnData& left, const ColumnData& right,
                                  std::string_view symbol) {
  // Span lengths come from the storage bytes, not from len. A column of 16 bytes with len 3
  // therefore holds 2 doubles and is refused.
  return call_binary_op({left.values<double>(), left.data.size() / sizeof(double)},
                        {right.values<double>(), right.data.size() / sizeof(double)}, left.len,
                        symbol);
}

}  // namespace tolmek
