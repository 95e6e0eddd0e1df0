/* A stand-in GPU kernel library for the tests: plain CPU loops behind the kernel symbols.
 * Built twice:
 * - default: gpu_add_f64 and gpu_sub_f64 compute, gpu_div_f64 reports failure (returns 0) and
 *   gpu_mul_f64 is missing;
 * - with SILENT_KERNELS: every kernel returns success without writing anything. */
#include <stdint.h>

#define KERNEL __attribute__((visibility("default"))) int32_t

#ifdef SILENT_KERNELS
KERNEL gpu_add_f64(const double* a, const double* b, uint64_t n, double* out) {
  (void)a, (void)b, (void)n, (void)out;
  return 1;
}
KERNEL gpu_sub_f64(const double* a, const double* b, uint64_t n, double* out) {
  return gpu_add_f64(a, b, n, out);
}
KERNEL gpu_mul_f64(const double* a, const double* b, uint64_t n, double* out) {
  return gpu_add_f64(a, b, n, out);
}
KERNEL gpu_div_f64(const double* a, const double* b, uint64_t n, double* out) {
  return gpu_add_f64(a, b, n, out);
}
#else
KERNEL gpu_add_f64(const double* a, const double* b, uint64_t n, double* out) {
  for (uint64_t i = 0; i < n; ++i) out[i] = a[i] + b[i];
  return 1;
}
KERNEL gpu_sub_f64(const double* a, const double* b, uint64_t n, double* out) {
  for (uint64_t i = 0; i < n; ++i) out[i] = a[i] - b[i];
  return 1;
}
KERNEL gpu_div_f64(const double* a, const double* b, uint64_t n, double* out) {
  (void)a, (void)b, (void)n, (void)out;
  return 0;
}
#endif
