// Data-parallel kernels over runs of values: comparisons into masks and element-wise arithmetic.
//
// Each kernel is a small loop over spans, with the operator chosen once outside the loop so the
// loop vectorises; parallel_ranges cuts the index range and every piece writes only its own
// range of the output. Entry i of an output always comes from entries i of the inputs.
#pragma once

#include <cstdint>

#include "common/mi_alloc.hpp"
#include "common/result.hpp"
#include "compute/parallel.hpp"

namespace tolmek {

// Operator codes 0 to 5: ==, !=, >, >=, <, <=, the left operand first.
enum class CompareOp : std::uint8_t { Eq = 0, Ne = 1, Gt = 2, Ge = 3, Lt = 4, Le = 5 };

enum class ArithOp : std::uint8_t { Add, Sub, Mul, Div, Mod };

// One byte a row, 1 where the comparison holds. Error "Filter length mismatch: {} vs {}" when
// the runs differ in length.
Result<MiVector<std::uint8_t>> compare_f64_col(const Run<double>& left, const Run<double>& right,
                                               CompareOp op);
Result<MiVector<std::uint8_t>> compare_i64_col(const Run<std::int64_t>& left,
                                               const Run<std::int64_t>& right, CompareOp op);
MiVector<std::uint8_t> compare_f64_scalar(const Run<double>& values, CompareOp op, double scalar);
MiVector<std::uint8_t> compare_i64_scalar(const Run<std::int64_t>& values, std::int64_t scalar,
                                          CompareOp op);

// out[i] = left[i] op right[i] over the first out.size() entries (both runs at least that long),
// as plain IEEE 754 arithmetic; Mod is fmod.
void arithmetic_f64(const Run<double>& left, const Run<double>& right, ArithOp op,
                    std::span<double> out);

}  // namespace tolmek
