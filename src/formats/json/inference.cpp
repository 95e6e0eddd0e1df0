#include "formats/json/inference.hpp"

#include <unordered_map>

#include <fmt/format.h>

#include "common/utf8_text.hpp"
#include "formats/json/records.hpp"

namespace tolmek::ndjson {

using columnar::DataType;
using columnar::Field;
using columnar::TypeId;
using simdjson::dom::element;
using simdjson::dom::element_type;

namespace {

// Fields of one struct (or of the record) with a name index, so that wide records stay linear.
class FieldIndex {
 public:
  explicit FieldIndex(std::vector<Field>& fields) : fields_(fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) index_.emplace(fields[i].name, i);
  }

  // The field of that name, added with type Null when first seen.
  Field& find_or_add(std::string_view name) {
    auto [it, added] = index_.try_emplace(std::string(name), fields_.size());
    if (added) fields_.push_back(Field{std::string(name), DataType::of(TypeId::Null)});
    return fields_[it->second];
  }

 private:
  std::vector<Field>& fields_;
  std::unordered_map<std::string, std::size_t> index_;
};

TypeId scalar_type(element_type kind) {
  switch (kind) {
    case element_type::INT64: return TypeId::Int64;
    case element_type::UINT64:
    case element_type::DOUBLE: return TypeId::Float64;
    case element_type::STRING: return TypeId::Utf8;
    case element_type::BOOL: return TypeId::Boolean;
    case element_type::ARRAY: return TypeId::List;
    case element_type::OBJECT: return TypeId::Struct;
    case element_type::NULL_VALUE: break;
  }
  return TypeId::Null;
}

Status absorb(DataType& into, element value, const std::string& path);

Status absorb_fields(std::vector<Field>& fields, simdjson::dom::object object,
                     const std::string& prefix) {
  FieldIndex index(fields);
  for (auto [key, value] : object) {
    Field& field = index.find_or_add(key);
    const std::string path = prefix.empty() ? std::string(key) : fmt::format("{}.{}", prefix, key);
    if (auto merged = absorb(field.type, value, path); !merged) return merged;
  }
  return {};
}

// Merges the kind of one value into the type seen so far for its field.
Status absorb(DataType& into, element value, const std::string& path) {
  const TypeId seen = scalar_type(value.type());
  if (seen == TypeId::Null) return {};
  if (into.id == TypeId::Null) {
    into = DataType::of(seen);
    if (seen == TypeId::List) into.children.push_back(Field{"item", DataType::of(TypeId::Null)});
  } else if (into.id != seen) {
    const bool numeric = (into.id == TypeId::Int64 || into.id == TypeId::Float64) &&
                         (seen == TypeId::Int64 || seen == TypeId::Float64);
    if (!numeric) {
      return fail(fmt::format("Incompatible types for field '{}': {} and {}", path,
                              columnar::type_display(into), kind_name(value.type())));
    }
    into = DataType::of(TypeId::Float64);
    return {};
  }
  if (seen == TypeId::Struct) return absorb_fields(into.children, value.get_object(), path);
  if (seen == TypeId::List) {
    for (element item : value.get_array()) {
      if (auto merged = absorb(into.children[0].type, item, path + "[]"); !merged) return merged;
    }
  }
  return {};
}

}  // namespace

Result<std::vector<Field>> infer_json_schema(std::string_view bytes, std::size_t max_records) {
  std::vector<Field> fields;
  RecordParser parser;
  LineCursor lines{bytes.data(), bytes.data() + bytes.size()};
  std::string_view line;
  std::size_t records = 0;
  for (std::size_t number = 1; records < max_records && lines.next(line); ++number) {
    if (std::string fault = describe_utf8_fault(line); !fault.empty()) {
      return fail(fmt::format("Failed to read JSON record: {} at line {}", fault, number));
    }
    const std::string_view record_text = trim_blank(line);
    if (record_text.empty()) continue;
    ++records;
    auto record = parser.parse(record_text, bytes.data() + bytes.size());
    if (!record) return fail(fmt::format("{} at line {}", record.error(), number));
    if (auto merged = absorb_fields(fields, *record, ""); !merged) {
      return fail(fmt::format("{} at line {}", merged.error(), number));
    }
  }
  return fields;
}

}  // namespace tolmek::ndjson
