// Reading an ArrowSchema of the Arrow C data interface: its format strings, children and names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"

struct ArrowSchema;

namespace tolmek::arrow {

// The Arrow types this engine tells apart. Only some of them can be ingested; the others are
// recognised so that they can be refused by name.
enum class Kind : std::uint8_t {
  Null,
  Boolean,
  Int8,
  UInt8,
  Int16,
  UInt16,
  Int32,
  UInt32,
  Int64,
  UInt64,
  Float16,
  Float32,
  Float64,
  Binary,
  LargeBinary,
  BinaryView,
  Utf8,
  LargeUtf8,
  Utf8View,
  Decimal,
  FixedSizeBinary,
  Date32,
  Date64,
  Time32,
  Time64,
  Timestamp,
  Duration,
  Interval,
  List,
  LargeList,
  ListView,
  LargeListView,
  FixedSizeList,
  Struct,
  Map,
  Union,
  RunEndEncoded,
  Dictionary,
};

enum class TimeUnit : std::uint8_t { Second, Millisecond, Microsecond, Nanosecond };

struct DataType {
  Kind kind = Kind::Null;
  TimeUnit unit = TimeUnit::Second;  // Time32, Time64, Timestamp, Duration
  std::string name;                  // the type as Arrow prints it: "Timestamp(Millisecond, None)"
  std::vector<std::string> field_names;  // Struct: one per child
  std::vector<DataType> children;        // Struct fields, List items, Dictionary values, ...
  // Buffers the C data interface gives an array of this type (-1: variable, as for views).
  std::int64_t buffer_count = 0;
};

// Reads the type that the schema describes. Errors describe what is wrong with the schema
// (released, a missing format, an unknown format string, children that do not fit it).
Result<DataType> read_schema_type(const ArrowSchema& schema);

}  // namespace tolmek::arrow
