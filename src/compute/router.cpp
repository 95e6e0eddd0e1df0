/*
 * Every public compute_* call hands a fixed Operation and its two operands to route, and the
 * ColumnData overloads first wrap each operand with column_ref. route checks the operands in a
 * fixed order: lengths first, then types. It then sends the work to the GPU library when the
 * operation has a GPU symbol, the column is long enough and is_ready() reports true. Otherwise it
 * fills a newly allocated Float64 column with the CPU kernel.
 */
#include "compute/router.hpp"

#include <fmt/format.h>

#include "common/huge_pages.hpp"
#include "compute/gpu_loader.hpp"
#include "compute/kernels.hpp"

namespace tolmek {

namespace {

struct Operation {
  ArithOp op;
  const char* name;        // as written in messages
  // MOD is the only operation below with a null symbol, so it never reaches run_on_gpu.
  const char* gpu_symbol;  // null: always on the CPU
};

constexpr Operation kAdd{ArithOp::Add, "ADD", "gpu_add_f64"};
constexpr Operation kSub{ArithOp::Sub, "SUB", "gpu_sub_f64"};
constexpr Operation kMul{ArithOp::Mul, "MUL", "gpu_mul_f64"};
constexpr Operation kDiv{ArithOp::Div, "DIV", "gpu_div_f64"};
constexpr Operation kMod{ArithOp::Mod, "MOD", nullptr};

// The GPU takes plain arrays: a column of one piece is passed in place, one of several pieces
// is gathered first.
Result<ColumnData> run_on_gpu(const ColumnRef& left, const ColumnRef& right, const char* symbol) {
  // These copies are declared at this scope because the spans returned by the lambda point into
  // them, and those spans must stay valid until call_binary_op returns.
  ColumnData left_copy, right_copy;
  auto doubles = [](const ColumnRef& column, ColumnData& copy) -> std::span<const double> {
    // A column split into several pieces is not contiguous, so it is flattened into the copy and
    // the span covers the copy's bytes divided by 8.
    if (column.pieces.size() > 1) {
      copy = flatten(column);
      return {copy.values<double>(), copy.data.size() / sizeof(double)};
    }
    // A column with no pieces gives an empty span rather than reading front().
    if (column.pieces.empty()) return {};
    const auto& piece = column.pieces.front();
    return {reinterpret_cast<const double*>(piece.data()), piece.size() / sizeof(double)};
  };
  const std::span<const double> a = doubles(left, left_copy);
  const std::span<const double> b = doubles(right, right_copy);
  // left.len is passed as the row count for both spans; route has already rejected columns of
  // unequal len.
  return call_binary_op(a, b, left.len, symbol);
}

Result<ColumnData> route(const Operation& op, const ColumnRef& left, const ColumnRef& right) {
  // Lengths are checked before types, so two columns that differ in both report the length
  // mismatch.
  if (left.len != right.len) {
    return fail(
        fmt::format("{} Error: Column length mismatch ({} vs {})", op.name, left.len, right.len));
  }
  if (left.dtype != ColumnType::Float64 || right.dtype != ColumnType::Float64) {
    return fail(fmt::format("{} Error: Operands must be Float64. Got ({}, {}). Please cast first.",
                            op.name, type_name(left.dtype), type_name(right.dtype)));
  }
  // A GPU result, including a failure, is returned as is.
  if (op.gpu_symbol != nullptr && left.len >= kGpuThreshold && is_ready()) {
    return run_on_gpu(left, right, op.gpu_symbol);
  }
  // The CPU path sizes its output from byte counts rather than len, so it checks again that both
  // operands hold the same number of doubles.
  const std::uint64_t n = left.byte_count() / sizeof(double);
  const std::uint64_t m = right.byte_count() / sizeof(double);
  if (n != m) {
    return fail(
        fmt::format("Compute Error: Length mismatch in {} operation ({} vs {})", op.name, n, m));
  }
  ColumnData out = ColumnData::empty(ColumnType::Float64);
  out.data.resize(n * sizeof(double));
  // The huge-page hint is given after the resize and before the kernel writes the buffer.
  advise_huge_pages(out.data.data(), out.data.size());
  out.len = n;
  arithmetic_f64(left.values<double>(), right.values<double>(), op.op,
                 {out.values<double>(), static_cast<std::size_t>(n)});
  return out;
}

}  // namespace

Result<ColumnData> compute_add(const ColumnRef& l, const ColumnRef& r) { return route(kAdd, l, r); }
Result<ColumnData> compute_sub(const ColumnRef& l, const ColumnRef& r) { return route(kSub, l, r); }
Result<ColumnData> compute_mul(const ColumnRef& l, const ColumnRef& r) { return route(kMul, l, r); }
Result<ColumnData> compute_div(const ColumnRef& l, const ColumnRef& r) { return route(kDiv, l, r); }
Result<ColumnData> compute_mod(const ColumnRef& l, const ColumnRef& r) { return route(kMod, l, r); }

Result<ColumnData> compute_add(const ColumnData& l, const ColumnData& r) {
  return route(kAdd, column_ref(l), column_ref(r));
}
Result<ColumnData> compute_sub(const ColumnData& l, const ColumnData& r) {
  return route(kSub, column_ref(l), column_ref(r));
}
Result<ColumnData> compute_mul(const ColumnData& l, const ColumnData& r) {
  return route(kMul, column_ref(l), column_ref(r));
}
Result<ColumnData> compute_div(const ColumnData& l, const ColumnData& r) {
  return route(kDiv, column_ref(l), column_ref(r));
}
Result<ColumnData> compute_mod(const ColumnData& l, const ColumnData& r) {
  return route(kMod, column_ref(l), column_ref(r));
}

}  // namespace tolmek
