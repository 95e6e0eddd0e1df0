// Parquet schema building: primitive fields (name, physical type, logical type, repetition) under
// one root group. The builders refuse what this writer cannot write or what the format forbids,
// such as a logical type on a physical type that cannot carry it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tolmek::parquet {

// Physical types, numbered as in the file format.
enum class PhysicalType : std::uint8_t {
  Boolean = 0,
  Int32 = 1,
  Int64 = 2,
  Int96 = 3,
  Float = 4,
  Double = 5,
  ByteArray = 6,
  FixedLenByteArray = 7,
};

enum class Repetition : std::uint8_t { Required = 0, Optional = 1, Repeated = 2 };

enum class TimeUnit : std::uint8_t { Millis, Micros, Nanos };

// The logical-type annotations this writer knows (a subset of the format's union).
struct LogicalType {
  enum class Kind : std::uint8_t { None, String, Date, Timestamp, Json };
  Kind kind = Kind::None;
  bool adjusted_to_utc = false;      // Timestamp only
  TimeUnit unit = TimeUnit::Micros;  // Timestamp only

  static LogicalType none() { return {}; }
  static LogicalType string() { return {Kind::String}; }
  static LogicalType json() { return {Kind::Json}; }
  static LogicalType date() { return {Kind::Date}; }
  static LogicalType timestamp(bool adjusted_to_utc, TimeUnit unit) {
    return {Kind::Timestamp, adjusted_to_utc, unit};
  }
};

// The legacy annotation that accompanies a logical type; -1 when there is none.
enum class ConvertedType : std::int32_t {
  None = -1,
  Utf8 = 0,
  Date = 6,
  TimestampMillis = 9,
  TimestampMicros = 10,
  Json = 19,
};

struct PrimitiveNode {
  std::string name;
  PhysicalType physical = PhysicalType::Int64;
  LogicalType logical;
  ConvertedType converted = ConvertedType::None;
  Repetition repetition = Repetition::Required;
};

// The root group and its primitive fields, in order; each field is one column.
struct SchemaDescriptor {
  std::string root_name;
  std::vector<PrimitiveNode> fields;
};

std::string_view physical_type_name(PhysicalType type);

// A primitive field. Errors: a physical type this writer has no column writer for, a repetition
// other than REQUIRED (the writer writes no definition or repetition levels), a logical type that
// the physical type cannot carry, or a timestamp unit other than MICROS or MILLIS.
Result<PrimitiveNode> build_primitive_type(std::string name, PhysicalType physical,
                                           LogicalType logical, Repetition repetition);

// The root group over the fields. Error: more fields than the format's 32-bit child count holds.
Result<SchemaDescriptor> build_group_type(std::string name, std::vector<PrimitiveNode> fields);

}  // namespace tolmek::parquet
