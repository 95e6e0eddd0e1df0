// Parquet schema building and its checks.
#include "formats/parquet/schema.hpp"

#include <cstdint>
#include <limits>

#include <fmt/core.h>

namespace tolmek::parquet {

// A value outside the named enumerators falls through to "UNKNOWN".
std::string_view physical_type_name(PhysicalType type) {
  switch (type) {
    case PhysicalType::Boolean: return "BOOLEAN";
    case PhysicalType::Int32: return "INT32";
    case PhysicalType::Int64: return "INT64";
    case PhysicalType::Int96: return "INT96";
    case PhysicalType::Float: return "FLOAT";
    case PhysicalType::Double: return "DOUBLE";
    case PhysicalType::ByteArray: return "BYTE_ARRAY";
    case PhysicalType::FixedLenByteArray: return "FIXED_LEN_BYTE_ARRAY";
  }
  return "UNKNOWN";
}

namespace {

// Only these five types have column writers; INT96, FLOAT and FIXED_LEN_BYTE_ARRAY are refused.
bool has_column_writer(PhysicalType type) {
  return type == PhysicalType::Boolean || type == PhysicalType::Int32 ||
         type == PhysicalType::Int64 || type == PhysicalType::Double ||
         type == PhysicalType::ByteArray;
}

// The legacy annotation of a logical type on a physical type, or an error when the pair is not
// allowed by the format.
Result<ConvertedType> converted_for(PhysicalType physical, const LogicalType& logical) {
  using Kind = LogicalType::Kind;
  // Each allowed pair returns at once; a mismatched pair breaks out of the switch to the common
  // error below.
  switch (logical.kind) {
    case Kind::None: return ConvertedType::None;
    case Kind::String:
    case Kind::Json:
      if (physical != PhysicalType::ByteArray) break;
      return logical.kind == Kind::String ? ConvertedType::Utf8 : ConvertedType::Json;
    case Kind::Date:
      if (physical != PhysicalType::Int32) break;
      return ConvertedType::Date;
    case Kind::Timestamp:
      if (physical != PhysicalType::Int64) break;
      if (logical.unit == TimeUnit::Micros) return ConvertedType::TimestampMicros;
      if (logical.unit == TimeUnit::Millis) return ConvertedType::TimestampMillis;
      // Only NANOS reaches here, the one unit left.
      return fail("the timestamp unit NANOS is not supported by this writer");
  }
  // Indexed by Kind, so the order must follow the enum: a Date on INT64 gives "logical type Date
  // cannot annotate physical type INT64".
  static constexpr const char* kNames[] = {"None", "String", "Date", "Timestamp", "Json"};
  return fail(fmt::format("logical type {} cannot annotate physical type {}",
                          kNames[static_cast<int>(logical.kind)], physical_type_name(physical)));
}

}  // namespace

Result<PrimitiveNode> build_primitive_type(std::string name, PhysicalType physical,
                                           LogicalType logical, Repetition repetition) {
  // The checks run physical type, then repetition, then logical type, so only the first failure is
  // reported.
  if (!has_column_writer(physical)) {
    return fail(fmt::format("physical type {} is not supported by this writer",
                            physical_type_name(physical)));
  }
  if (repetition != Repetition::Required) {
    return fail("only REQUIRED fields are supported by this writer");
  }
  auto converted = converted_for(physical, logical);
  if (!converted) return fail(std::move(converted.error()));
  return PrimitiveNode{std::move(name), physical, logical, *converted, repetition};
}

Result<SchemaDescriptor> build_group_type(std::string name, std::vector<PrimitiveNode> fields) {
  // The limit is the largest int32 because the root's child count is written as a 32-bit field.
  if (fields.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return fail(fmt::format("a group holds at most {} fields, not {}",
                            std::numeric_limits<std::int32_t>::max(), fields.size()));
  }
  return SchemaDescriptor{std::move(name), std::move(fields)};
}

}  // namespace tolmek::parquet
