// The GPU hook, driven through stand-in kernel libraries built with the tests. Each test runs in
// a process of its own (ctest), so each starts with nothing loaded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "compute/router.hpp"
#include "compute/gpu_loader.hpp"
#include "support/frame_builder.hpp"
#include "tolmek.h"

using namespace tolmek;
using namespace tolmek::fixtures;

namespace {

// A column of n rows holding 0.5, 1.5, 2.5, ...
ColumnData ramp(std::uint64_t n) {
  ColumnData column = ColumnData::empty(ColumnType::Float64);
  column.data.resize(n * sizeof(double));
  double* values = column.values<double>();
  for (std::uint64_t i = 0; i < n; ++i) values[i] = static_cast<double>(i) + 0.5;
  column.len = n;
  return column;
}

}  // namespace

TEST(GpuOffload, NothingIsLoadedAtFirst) {
  EXPECT_FALSE(is_ready());
  auto result = call_binary_op(float_column({1}), float_column({2}), "gpu_add_f64");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "GPU Library not loaded");
}

TEST(GpuOffload, LoaderRefusesAMissingFileAndStaysUnloaded) {
  auto loaded = load_gpu_library("/nonexistent/libkernels.so");
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().find("/nonexistent/libkernels.so"), std::string::npos);
  EXPECT_FALSE(is_ready());
}

TEST(GpuOffload, KernelsRunMissingSymbolsAndFailuresAreReported) {
  ASSERT_TRUE(load_gpu_library(TOLMEK_TEST_GPU_KERNELS));
  EXPECT_TRUE(is_ready());
  const ColumnData a = float_column({1.0, 2.0, 3.0}), b = float_column({0.5, 0.25, -1.0});
  auto sum = call_binary_op(a, b, "gpu_add_f64");
  ASSERT_TRUE(sum);
  EXPECT_EQ(values_of<double>(*sum), (std::vector<double>{1.5, 2.25, 2.0}));
  EXPECT_EQ(sum->dtype, ColumnType::Float64);

  auto missing = call_binary_op(a, b, "gpu_mul_f64");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("Symbol \"gpu_mul_f64\" not found in GPU DLL: ", 0), 0u)
      << missing.error();
  EXPECT_GT(missing.error().size(), std::string("Symbol \"gpu_mul_f64\" not found in GPU DLL: ").size());

  auto failed = call_binary_op(a, b, "gpu_div_f64");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "GPU Kernel execution returned failure code.");
}

TEST(GpuOffload, AKernelThatWritesNothingYieldsZeros) {
  ASSERT_TRUE(load_gpu_library(TOLMEK_TEST_GPU_SILENT));
  auto out = call_binary_op(float_column({1, 2}), float_column({3, 4}), "gpu_mul_f64");
  ASSERT_TRUE(out);
  EXPECT_EQ(values_of<double>(*out), (std::vector<double>{0.0, 0.0}));
}

TEST(GpuOffload, OperandsShorterThanTheRowCountAreRefused) {
  ASSERT_TRUE(load_gpu_library(TOLMEK_TEST_GPU_KERNELS));
  ColumnData a = float_column({1, 2, 3}), b = float_column({1, 2});
  b.len = 3;
  EXPECT_FALSE(call_binary_op(a, b, "gpu_add_f64"));
}

TEST(GpuOffload, ShortColumnsStayOnTheCpuWhenALibraryIsReady) {
  ASSERT_TRUE(load_gpu_library(TOLMEK_TEST_GPU_KERNELS));
  auto quotient = compute_div(float_column({1, 9}), float_column({2, 3}));  // GPU div would fail
  ASSERT_TRUE(quotient);
  EXPECT_EQ(values_of<double>(*quotient), (std::vector<double>{0.5, 3.0}));
}

// Kernel calls share the library; loading takes it exclusively and only then raises the flag.
TEST(GpuOffload, ConcurrentCallsAndLoading) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int k = 0; k < 200; ++k) {
        if (t == 0 && k == 50) ASSERT_TRUE(load_gpu_library(TOLMEK_TEST_GPU_KERNELS));
        const bool ready = is_ready();
        auto out = call_binary_op(float_column({1, 2}), float_column({3, 4}), "gpu_sub_f64");
        if (ready) {
          ASSERT_TRUE(out);
          EXPECT_EQ(values_of<double>(*out), (std::vector<double>{-2.0, -2.0}));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(is_ready());
}

// The routing at the threshold of 50,000,000 rows, through the exports (about 1.2 GB of
// columns; skipped unless TOLMEK_SLOW_TESTS is set).
TEST(GpuOffloadSlow, FiftyMillionRowsGoToTheLibrary) {
  if (std::getenv("TOLMEK_SLOW_TESTS") == nullptr) GTEST_SKIP() << "set TOLMEK_SLOW_TESTS=1";
  auto frame = own(new_frame_handle(frame_of_column(ramp(kGpuThreshold), "x")));
  ASSERT_TRUE(frame);
  // Without a library, the CPU computes.
  auto cpu = own(tolmek_series_add(frame.get(), "x", frame.get(), "x"));
  ASSERT_TRUE(cpu);
  EXPECT_EQ(cpu->blocks[0].columns[0].values<double>()[kGpuThreshold - 1],
            2.0 * (static_cast<double>(kGpuThreshold - 1) + 0.5));
  cpu.reset();

  ASSERT_TRUE(load_gpu_library(TOLMEK_TEST_GPU_KERNELS));
  auto gpu = own(tolmek_series_sub(frame.get(), "x", frame.get(), "x"));
  ASSERT_TRUE(gpu);
  EXPECT_EQ(gpu->row_count, kGpuThreshold);
  gpu.reset();
  testing::internal::CaptureStderr();
  EXPECT_EQ(tolmek_series_mul(frame.get(), "x", frame.get(), "x"), nullptr);
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_EQ(line.rfind("[TolmeK Compute] Mul Failed: Symbol \"gpu_mul_f64\" not found in GPU DLL: ", 0), 0u) << line;
  testing::internal::CaptureStderr();
  EXPECT_EQ(tolmek_series_div(frame.get(), "x", frame.get(), "x"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[TolmeK Compute] Div Failed: GPU Kernel execution returned failure code.\n");
  // One row fewer stays on the CPU, where division works.
  auto shorter = own(tolmek_slice_manager(frame.get(), 1, kGpuThreshold));
  ASSERT_TRUE(shorter);
  auto cpu_div = own(tolmek_series_div(shorter.get(), "x", shorter.get(), "x"));
  ASSERT_TRUE(cpu_div);
  // Modulo never goes to the library.
  auto mod = own(tolmek_series_mod(frame.get(), "x", frame.get(), "x"));
  ASSERT_TRUE(mod);

  // The silent library proves that the additions ran there: it leaves the zeros.
  ASSERT_TRUE(load_gpu_library(TOLMEK_TEST_GPU_SILENT));
  auto zeros = own(tolmek_series_add(frame.get(), "x", frame.get(), "x"));
  ASSERT_TRUE(zeros);
  EXPECT_EQ(zeros->blocks[0].columns[0].values<double>()[12345], 0.0);
}
