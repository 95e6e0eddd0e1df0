// Column transforms in place: type casts, rounding and null filling (the Frame
// methods cast_column, round_column and fill_na are built on these).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "core/types.hpp"

namespace tolmek {

// Text read as an integer: optional sign and decimal digits, surrounding whitespace ignored,
// within the 64-bit range. Nothing for any other text.
std::optional<std::int64_t> parse_int64_text(std::string_view text);
// Text read as a double: optional sign, digits with an optional fraction and exponent, or
// inf, infinity and nan in any letter case; surrounding whitespace ignored. Too large a
// magnitude gives an infinity, too small a zero. Nothing for any other text.
std::optional<double> parse_float64_text(std::string_view text);

// Whether a column of type from may be cast to type to (equal types included).
bool cast_admitted(ColumnType from, ColumnType to);

// A copy of the column converted to target: same mask, len = rows. Errors for pairs without a
// conversion and for columns whose data does not hold their rows.
Result<ColumnData> convert_column(const ColumnData& column, ColumnType target, std::uint64_t rows);

// Every Float64 value v becomes round(v * 10^decimals) / 10^decimals, halfway cases away from
// zero; other types are left as they are.
void round_values(ColumnData& column, std::int32_t decimals);

// Rows whose mask byte is 0 get the fill value (Float64) or its Int64 conversion (Int64) and
// become valid. Columns without a mask, and other types, are left unchanged.
void kernel_fill_nulls(ColumnData& column, double value);

}  // namespace tolmek
