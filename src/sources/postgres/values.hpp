// PostgreSQL values as the server sends them, decoded into the engine's column encodings.
//
// Each result column gets a plan: the column type it becomes and how its values are read. Values
// arrive either in the binary wire format (fixed, exact encodings: big-endian integers and IEEE
// floats, days and microseconds since 2000-01-01, base-10000 numerics) or in the text format,
// which is the server's output text (dates and times in the ISO style). A value that cannot be
// read gives nothing, and the caller stores it as a null.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/types.hpp"

namespace tolmek::pg {

using Oid = std::uint32_t;

// How the values of one result column are read.
enum class ValueKind : std::uint8_t {
  Bool,
  Int2,
  Int4,
  Int8,
  Float4,
  Float8,
  Numeric,
  Money,
  Date,
  Timestamp,    // without time zone, taken as UTC
  TimestampTz,  // an instant; stored as UTC
  Text,         // text-like types whose binary form is their text (text, varchar, json, ...)
  Jsonb,
  Uuid,
  Other,  // every other type: read in text form only, kept as the server prints it
};

struct ColumnPlan {
  ColumnType type;
  ValueKind kind;
};

// The column type and value reading for a result column of this type OID.
ColumnPlan plan_for_type(Oid oid);

// Whether the kind has an exact binary decoding below (every kind but Other).
bool has_binary_form(ValueKind kind);

// The wire format of a whole result.
enum class WireFormat : std::uint8_t { Text = 0, Binary = 1 };

// Infinite dates and timestamps become the extremes of the 64-bit range.
inline constexpr std::int64_t kPlusInfinity = INT64_MAX;
inline constexpr std::int64_t kMinusInfinity = INT64_MIN;

// Bool, as 0 or 1.
std::optional<std::uint8_t> decode_bool(std::string_view value, WireFormat format);
// Int2, Int4, Int8, widened to 64 bits.
std::optional<std::int64_t> decode_integer(std::string_view value, ValueKind kind,
                                           WireFormat format);
// Float4 (widened), Float8, Numeric and Money as the nearest double. Money values count units of
// 10^-money_digits (the server's number of fractional money digits).
std::optional<double> decode_float(std::string_view value, ValueKind kind, WireFormat format,
                                   int money_digits);
// Days since 1970-01-01.
std::optional<std::int64_t> decode_date(std::string_view value, WireFormat format);
// Timestamp and TimestampTz as microseconds since 1970-01-01 00:00:00 UTC.
std::optional<std::int64_t> decode_timestamp(std::string_view value, ValueKind kind,
                                             WireFormat format);
// Text, Jsonb, Uuid and Other: appends the value's text to out; false when it cannot be read.
bool decode_text(std::string_view value, ValueKind kind, WireFormat format,
                 MiVector<std::uint8_t>& out);

// The nearest double to a decimal text ("-12.5", "1e3", "NaN", "Infinity", "-Infinity").
std::optional<double> parse_decimal(std::string_view text);

}  // namespace tolmek::pg
