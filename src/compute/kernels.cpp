/*
 * Comparison and arithmetic kernels over runs of values, each public entry point forwarding to one
 * template body. The runtime operator becomes a compile-time constant once, through with_op or a
 * switch. parallel_ranges then cuts the index range, and visit_aligned or Run::visit hands each
 * piece back as contiguous spans plus the offset `at` of their first entry. Each piece writes only
 * out[at] onward, so pieces never share output entries. Masks are allocated at full length and
 * given huge-page advice before any piece fills them in place.
 */
#include "compute/kernels.hpp"

#include "common/huge_pages.hpp"

#include <fmt/format.h>

#include <cmath>
#include <span>

namespace tolmek {

namespace {

// The loops below take the operator as a template argument so that each is one tight loop.
template <CompareOp Op, class T>
inline std::uint8_t holds(T a, T b) {
  // Each branch yields 0 or 1 as a byte. For doubles, any comparison involving NaN gives 0, except
  // Ne, which gives 1.
  if constexpr (Op == CompareOp::Eq) return a == b;
  if constexpr (Op == CompareOp::Ne) return a != b;
  if constexpr (Op == CompareOp::Gt) return a > b;
  if constexpr (Op == CompareOp::Ge) return a >= b;
  if constexpr (Op == CompareOp::Lt) return a < b;
  if constexpr (Op == CompareOp::Le) return a <= b;
}

template <CompareOp Op, class T>
void compare_piece(std::span<const T> a, std::span<const T> b, std::uint8_t* out) {
  // Reads b[i] for every i below a.size(), so b must be at least as long as a.
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = holds<Op>(a[i], b[i]);
}

template <CompareOp Op, class T>
void compare_piece_scalar(std::span<const T> a, T b, std::uint8_t* out) {
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = holds<Op>(a[i], b);
}

// Calls fn with the operator as a compile-time constant.
template <class Fn>
void with_op(CompareOp op, const Fn& fn) {
  // There is no default case: an operator value outside these six leaves fn uncalled.
  switch (op) {
    case CompareOp::Eq: fn(std::integral_constant<CompareOp, CompareOp::Eq>{}); break;
    case CompareOp::Ne: fn(std::integral_constant<CompareOp, CompareOp::Ne>{}); break;
    case CompareOp::Gt: fn(std::integral_constant<CompareOp, CompareOp::Gt>{}); break;
    case CompareOp::Ge: fn(std::integral_constant<CompareOp, CompareOp::Ge>{}); break;
    case CompareOp::Lt: fn(std::integral_constant<CompareOp, CompareOp::Lt>{}); break;
    case CompareOp::Le: fn(std::integral_constant<CompareOp, CompareOp::Le>{}); break;
  }
}

template <class T>
Result<MiVector<std::uint8_t>> compare_columns(const Run<T>& left, const Run<T>& right,
                                               CompareOp op) {
  // Only the column-against-column form checks lengths. The scalar form has a single run, so its
  // mask length is simply that run's length.
  if (left.size() != right.size()) {
    return fail(fmt::format("Filter length mismatch: {} vs {}", left.size(), right.size()));
  }
  MiVector<std::uint8_t> mask(left.size());
  // The advice is given on the freshly sized buffer, before the parallel pieces start writing it.
  advise_huge_pages(mask.data(), mask.size());
  std::uint8_t* out = mask.data();
  with_op(op, [&](auto code) {
    // Every piece captures `out` by reference and writes only its own [at, at + a.size()) stretch,
    // so pieces need no locking.
    parallel_ranges(left.size(), [&](std::uint64_t begin, std::uint64_t end) {
      visit_aligned(left, right, begin, end,
                    [&](std::span<const T> a, std::span<const T> b, std::uint64_t at) {
                      // decltype(code)::value recovers the operator from the integral_constant
                      // that with_op passed in. This lets compare_piece be instantiated once per
                      // operator.
                      compare_piece<decltype(code)::value>(a, b, out + at);
                    });
    });
  });
  return mask;
}

template <class T>
MiVector<std::uint8_t> compare_scalar(const Run<T>& values, CompareOp op, T scalar) {
  MiVector<std::uint8_t> mask(values.size());
  advise_huge_pages(mask.data(), mask.size());
  std::uint8_t* out = mask.data();
  with_op(op, [&](auto code) {
    parallel_ranges(values.size(), [&](std::uint64_t begin, std::uint64_t end) {
      values.visit(begin, end, [&](std::span<const T> a, std::uint64_t at) {
        compare_piece_scalar<decltype(code)::value>(a, scalar, out + at);
      });
    });
  });
  return mask;
}

// Division by zero follows IEEE 754 and gives an infinity or NaN rather than an error. Mod uses
// fmod, so its result keeps the sign of a[i], e.g. fmod(-7, 3) is -1.
template <ArithOp Op>
void arithmetic_piece(std::span<const double> a, std::span<const double> b, double* out) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if constexpr (Op == ArithOp::Add) out[i] = a[i] + b[i];
    if constexpr (Op == ArithOp::Sub) out[i] = a[i] - b[i];
    if constexpr (Op == ArithOp::Mul) out[i] = a[i] * b[i];
    if constexpr (Op == ArithOp::Div) out[i] = a[i] / b[i];
    if constexpr (Op == ArithOp::Mod) out[i] = std::fmod(a[i], b[i]);
  }
}

template <ArithOp Op>
void arithmetic_run(const Run<double>& left, const Run<double>& right, std::span<double> out) {
  double* target = out.data();
  // The range is taken from out.size(), not from the runs, so run entries past the end of out are
  // never read.
  parallel_ranges(out.size(), [&](std::uint64_t begin, std::uint64_t end) {
    visit_aligned(left, right, begin, end,
                  [&](std::span<const double> a, std::span<const double> b, std::uint64_t at) {
                    arithmetic_piece<Op>(a, b, target + at);
                  });
  });
}

}  // namespace

Result<MiVector<std::uint8_t>> compare_f64_col(const Run<double>& left, const Run<double>& right,
                                               CompareOp op) {
  return compare_columns(left, right, op);
}

Result<MiVector<std::uint8_t>> compare_i64_col(const Run<std::int64_t>& left,
                                               const Run<std::int64_t>& right, CompareOp op) {
  return compare_columns(left, right, op);
}

MiVector<std::uint8_t> compare_f64_scalar(const Run<double>& values, CompareOp op, double scalar) {
  return compare_scalar(values, op, scalar);
}

// The scalar comes before the operator here, the reverse of compare_f64_scalar, while both forward
// in the (values, op, scalar) order.
MiVector<std::uint8_t> compare_i64_scalar(const Run<std::int64_t>& values, std::int64_t scalar,
                                          CompareOp op) {
  return compare_scalar(values, op, scalar);
}

void arithmetic_f64(const Run<double>& left, const Run<double>& right, ArithOp op,
                    std::span<double> out) {
  // Same dispatch as with_op, written out for ArithOp. An unlisted value matches no case and
  // leaves out unwritten.
  switch (op) {
    case ArithOp::Add: arithmetic_run<ArithOp::Add>(left, right, out); break;
    case ArithOp::Sub: arithmetic_run<ArithOp::Sub>(left, right, out); break;
    case ArithOp::Mul: arithmetic_run<ArithOp::Mul>(left, right, out); break;
    case ArithOp::Div: arithmetic_run<ArithOp::Div>(left, right, out); break;
    case ArithOp::Mod: arithmetic_run<ArithOp::Mod>(left, right, out); break;
  }
}

}  // namespace tolmek
