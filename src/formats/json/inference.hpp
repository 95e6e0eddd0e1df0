// Schema inference for JSON records: the strict rules of read_json_bytes (infer_json_schema) and
// the widening ones of the file reader (FieldKinds).
//
// Strict rules: fields appear in the order their names are first seen; integers give Int64; numbers
// with a fraction or exponent (or integers beyond the Int64 range) give Float64, also for a field
// that holds integers too; true/false give Boolean; strings Utf8; a field that is only ever null
// gives Null; objects give Struct (their fields merged the same way) and arrays List (their items
// merged). Any other mix of kinds in one field is an error.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"
#include "formats/json/record_batch.hpp"

namespace tolmek::ndjson {

// Infers the schema from at most max_records records (non-blank lines) from the start of the
// buffer. Line faults: "Failed to read JSON record: {}" (not UTF-8), "Not valid JSON: {}",
// "Expected JSON record to be an object, found {}"; each names its line.
Result<std::vector<columnar::Field>> infer_json_schema(std::string_view bytes,
                                                       std::size_t max_records);

// The column types of a file's records, gathered record by record (or piece by piece, then merged
// in file order) over every record. Fields appear in the order their names are first seen. Each
// field takes the widest kind of its values: integers give Int64; Int64 with numbers that have a
// fraction or exponent, or integers beyond the Int64 range, give Float64; true/false Boolean;
// strings Utf8; any other mix of scalar kinds Utf8 (numbers and booleans then kept as their JSON
// text); an object or array in any record gives Json (every value then kept as its JSON text).
// A field that is only ever null or absent gives Utf8, every row null.
class FieldKinds {
 public:
  void absorb(simdjson::dom::object record);
  // Widens by the kinds seen in a later part of the file; its new names come after these.
  void merge(const FieldKinds& later);
  // The fields so far, with the types their columns take.
  std::vector<columnar::Field> fields() const;

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>{}(name);
    }
  };

  // Widens the field of that name, added when first seen, by one kind.
  void widen(std::string_view name, columnar::TypeId kind);

  std::vector<std::string> names_;
  std::vector<columnar::TypeId> kinds_;  // columnar::TypeId::Null until a value is seen
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index_;
  std::size_t cursor_ = 0;  // where the next key of a record is expected
};

}  // namespace tolmek::ndjson
