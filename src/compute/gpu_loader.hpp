// The hook for an outside GPU kernel library that adds, subtracts, multiplies and divides long
// runs of doubles.
//
// The library exports "gpu_add_f64", "gpu_sub_f64", "gpu_mul_f64" and "gpu_div_f64", each
//   int32_t fn(const double* a, const double* b, uint64_t n, double* out)
// returning 1 on success; out arrives filled with zeros. Nothing opens a library unless
// load_gpu_library is called, so by default every operation runs on the CPU.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/types.hpp"

namespace tolmek {

// gpu_library: the slot of the loaded library (a dlopen handle; never closed).
struct GpuLibrarySlot {
  std::shared_mutex lock;
  void* handle = nullptr;
};
GpuLibrarySlot& gpu_library();

// gpu_loaded: raised only after gpu_library holds a handle.
struct GpuLoadedFlag {
  std::shared_mutex lock;
  bool loaded = false;
};
GpuLoadedFlag& gpu_loaded();

// Whether a kernel library is loaded and may be used.
bool is_ready();

// Opens the kernel library at `path`, stores it in gpu_library under its exclusive lock, then
// raises gpu_loaded. A library already in the slot is replaced once running kernel calls have
// returned (the old handle stays open: threads may still hold symbols from it).
Status load_gpu_library(const std::string& path);

// Runs the named kernel over the first n values of both operands into a new Float64 column.
// Errors: "GPU Library not loaded", "Symbol \"{}\" not found in GPU DLL: {}",
// "GPU Kernel execution returned failure code.", and an operand shorter than n values.
Result<ColumnData> call_binary_op(std::span<const double> left, std::span<const double> right,
                                  std::uint64_t n, std::string_view symbol);
Result<ColumnData> call_binary_op(const ColumnData& left, const ColumnData& right,
                                  std::string_view symbol);

}  // namespace tolmek
