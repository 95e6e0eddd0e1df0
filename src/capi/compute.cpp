// Exports of the compute family: filters, element-wise arithmetic and aggregates.
#include "tolmek.h"

#include <cstdio>
#include <string>

#include "capi/export_guard.hpp"
#include "capi/ffi_text.hpp"
#include "capi/handles.hpp"
#include "compute/aggregate.hpp"
#include "compute/column_access.hpp"
#include "compute/filter.hpp"
#include "compute/router.hpp"

using namespace tolmek;

namespace {

// Compute errors are whole lines; an empty one is a failure that prints nothing.
void print_line(const std::string& message) {
  if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
}

// Shared tail of both filter exports: a failed mask prints its error line and yields null, and a
// good one is moved into frame_of_mask and wrapped by new_frame_handle.
HyperBlockManager* mask_frame(Result<MiVector<std::uint8_t>> mask) {
  if (!mask) {
    print_line(mask.error());
    return nullptr;
  }
  return new_frame_handle(frame_of_mask(std::move(*mask)));
}

using Router = Result<ColumnData> (*)(const ColumnRef&, const ColumnRef&);

// One entry describes one element-wise export, so run_series serves all five; only the addition
// entry sets both flags.
struct SeriesExport {
  // Computes the result column from the two borrowed columns.
  Router router;
  // Name given to the single column of the result frame.
  const char* result_name;
  const char* failure_word;  // "[TolmeK Compute] {word} Failed: ..."
  bool long_alignment_line;  // the addition words its alignment line in full
  bool reports_missing;      // the addition prints a missing column
};

// Common path of the series exports: check both handles, require equal row counts, convert both
// names, borrow both columns, run the router and wrap its column in a new frame. Every failure
// returns null, and the flags in op decide which failures print a line.
HyperBlockManager* run_series(const SeriesExport& op, const HyperBlockManager* left,
                              const char* left_name, const HyperBlockManager* right,
                              const char* right_name) {
  // Null handles are rejected before guarded runs, with nothing printed.
  if (left == nullptr || right == nullptr) return nullptr;
  return guarded<HyperBlockManager*>(nullptr, [&]() -> HyperBlockManager* {
    // Rows are compared before the names are read, so a 10-row left and 12-row right print "Left
    // 10 vs Right 12", or the longer wording for addition, even when a name is also null.
    if (left->row_count != right->row_count) {
      const auto l = static_cast<unsigned long long>(left->row_count);
      const auto r = static_cast<unsigned long long>(right->row_count);
      if (op.long_alignment_line) {
        std::fprintf(stderr,
                     "[TolmeK Compute] Alignment Error: Left has %llu rows, Right has %llu rows.\n",
                     l, r);
      } else {
        std::fprintf(stderr, "[TolmeK Compute] Alignment Error: Left %llu vs Right %llu\n", l, r);
      }
      return nullptr;
    }
    // A name that cstr_to_string rejects returns null with no line printed.
    auto a_name = cstr_to_string(left_name);
    if (!a_name) return nullptr;
    auto b_name = cstr_to_string(right_name);
    if (!b_name) return nullptr;
    auto a = borrow_column(*left, *a_name);
    if (!a) {
      // Only addition prints why a column could not be borrowed; the other four fail silently
      // here.
      if (op.reports_missing) print_line(a.error());
      return nullptr;
    }
    auto b = borrow_column(*right, *b_name);
    if (!b) {
      if (op.reports_missing) print_line(b.error());
      return nullptr;
    }
    // Router failures print for every operation, e.g. "[TolmeK Compute] Div Failed: ..." for the
    // division entry.
    auto result = op.router(*a, *b);
    if (!result) {
      std::fprintf(stderr, "[TolmeK Compute] %s Failed: %s\n", op.failure_word,
                   result.error().c_str());
      return nullptr;
    }
    // The router's column is moved into frame_of_column under the entry's name, e.g. "result_sub"
    // for subtraction.
    return new_frame_handle(frame_of_column(std::move(*result), op.result_name));
  });
}

// Shared body of the six aggregate exports. A null handle or name, a rejected name, a failed
// aggregate and a caught exception all return 0.0, so the value alone cannot tell a real zero from
// a failure.
double run_aggregate(const HyperBlockManager* frame, const char* name, Aggregate kind) {
  if (frame == nullptr || name == nullptr) return 0.0;
  return guarded<double>(0.0, [&]() -> double {
    auto column_name = cstr_to_string(name);
    if (!column_name) return 0.0;
    // Only a failed aggregate prints a line, and that line names the column.
    auto value = aggregate_column(*frame, *column_name, kind);
    if (!value) {
      std::fprintf(stderr, "[TolmeK Aggregation] Error extracting '%s': %s\n", column_name->c_str(),
                   value.error().c_str());
      return 0.0;
    }
    return *value;
  });
}

// Addition alone uses the long alignment wording and reports columns it cannot borrow.
constexpr SeriesExport kAdd{compute_add, "result_add", "Add", true, true};
constexpr SeriesExport kSub{compute_sub, "result_sub", "Sub", false, false};
constexpr SeriesExport kMul{compute_mul, "result_mul", "Mul", false, false};
constexpr SeriesExport kDiv{compute_div, "result_div", "Div", false, false};
constexpr SeriesExport kMod{compute_mod, "result_mod", "Mod", false, false};

}  // namespace

extern "C" {

HyperBlockManager* tolmek_filter_compare(const HyperBlockManager* left, const char* left_name,
                                         const HyperBlockManager* right, const char* right_name,
                                         int32_t op) {
  // An op code that compare_op_from_code does not accept, or a null handle, returns null before
  // guarded runs and prints nothing.
  const auto code = compare_op_from_code(op);
  if (!code || left == nullptr || right == nullptr) return nullptr;
  return guarded<HyperBlockManager*>(nullptr, [&]() -> HyperBlockManager* {
    // Unlike the series exports, this mismatch line gives no row counts.
    if (left->row_count != right->row_count) {
      std::fprintf(stderr, "[TolmeK Filter] Error: Row count mismatch in comparison.\n");
      return nullptr;
    }
    auto a = cstr_to_string(left_name);
    if (!a) return nullptr;
    auto b = cstr_to_string(right_name);
    if (!b) return nullptr;
    // The names are converted only after the row check passes; the mask from filter_compare then
    // goes through mask_frame.
    return mask_frame(filter_compare(*left, *a, *right, *b, *code));
  });
}

HyperBlockManager* tolmek_filter_compare_scalar(const HyperBlockManager* frame, const char* name,
                                                int64_t int_value, int32_t value_kind, int32_t op,
                                                double float_value) {
  const auto code = compare_op_from_code(op);
  if (!code || frame == nullptr) return nullptr;
  return guarded<HyperBlockManager*>(nullptr, [&]() -> HyperBlockManager* {
    auto column_name = cstr_to_string(name);
    if (!column_name) return nullptr;
    // Both the integer and the floating value travel with value_kind; filter_compare_scalar
    // decides which one it reads.
    const ScalarValue value{int_value, float_value, value_kind};
    return mask_frame(filter_compare_scalar(*frame, *column_name, value, *code));
  });
}

// Keeps the rows of data selected by the column mask_name of mask; the result is moved into a new
// heap HyperBlockManager rather than passing through new_frame_handle.
HyperBlockManager* tolmek_apply_filter(const HyperBlockManager* data, const HyperBlockManager* mask,
                                       const char* mask_name) {
  if (data == nullptr || mask == nullptr) return nullptr;
  return guarded<HyperBlockManager*>(nullptr, [&]() -> HyperBlockManager* {
    auto column_name = cstr_to_string(mask_name);
    if (!column_name) return nullptr;
    auto filtered = apply_filter(*data, *mask, *column_name);
    if (!filtered) {
      print_line(filtered.error());
      return nullptr;
    }
    return new HyperBlockManager(std::move(*filtered));
  });
}

// The five series exports differ only in the SeriesExport entry they pass.
HyperBlockManager* tolmek_series_add(const HyperBlockManager* left, const char* left_name,
                                     const HyperBlockManager* right, const char* right_name) {
  return run_series(kAdd, left, left_name, right, right_name);
}
HyperBlockManager* tolmek_series_sub(const HyperBlockManager* left, const char* left_name,
                                     const HyperBlockManager* right, const char* right_name) {
  return run_series(kSub, left, left_name, right, right_name);
}
HyperBlockManager* tolmek_series_mul(const HyperBlockManager* left, const char* left_name,
                                     const HyperBlockManager* right, const char* right_name) {
  return run_series(kMul, left, left_name, right, right_name);
}
HyperBlockManager* tolmek_series_div(const HyperBlockManager* left, const char* left_name,
                                     const HyperBlockManager* right, const char* right_name) {
  return run_series(kDiv, left, left_name, right, right_name);
}
HyperBlockManager* tolmek_series_mod(const HyperBlockManager* left, const char* left_name,
                                     const HyperBlockManager* right, const char* right_name) {
  return run_series(kMod, left, left_name, right, right_name);
}

// Codes: -1 for a null handle, -2 for a rejected name, and -3 for both a failed null_count and a
// caught exception, so those last two cannot be told apart.
int64_t tolmek_null_count(const HyperBlockManager* frame, const char* column) {
  if (frame == nullptr) return -1;
  return guarded<int64_t>(-3, [&]() -> int64_t {
    auto name = cstr_to_string(column);
    if (!name) return -2;
    auto nulls = null_count(*frame, *name);
    return nulls ? static_cast<int64_t>(*nulls) : -3;
  });
}

double tolmek_agg_count(const HyperBlockManager* frame, const char* name) {
  return run_aggregate(frame, name, Aggregate::Count);
}
double tolmek_agg_sum(const HyperBlockManager* frame, const char* name) {
  return run_aggregate(frame, name, Aggregate::Sum);
}
double tolmek_agg_mean(const HyperBlockManager* frame, const char* name) {
  return run_aggregate(frame, name, Aggregate::Mean);
}
double tolmek_agg_min(const HyperBlockManager* frame, const char* name) {
  return run_aggregate(frame, name, Aggregate::Min);
}
double tolmek_agg_max(const HyperBlockManager* frame, const char* name) {
  return run_aggregate(frame, name, Aggregate::Max);
}
double tolmek_agg_std(const HyperBlockManager* frame, const char* name) {
  return run_aggregate(frame, name, Aggregate::Std);
}

}  // extern "C"
