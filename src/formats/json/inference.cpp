/*
 * Infers column types from JSON records in two ways. infer_json_schema walks the first non-blank
 * lines, parses each as an object and merges every value into a nested field tree through absorb
 * and absorb_fields, which call each other and fail on any mix of kinds other than Int64 with
 * Float64. FieldKinds instead keeps a flat table of names and kinds, widening each field to the
 * least kind that holds all its values; tables built per piece are merged in file order, and
 * fields() turns a kind never seen into Utf8. Both keep fields in the order their names are first
 * seen.
 */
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
  // The index is built from the fields already there, so a field list carried across records
  // resolves names by hash instead of by scanning.
  explicit FieldIndex(std::vector<Field>& fields) : fields_(fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) index_.emplace(fields[i].name, i);
  }

  // The field of that name, added with type Null when first seen.
  Field& find_or_add(std::string_view name) {
    // The slot is the current size only when the name is new, and the push_back right after keeps
    // that index in step with the vector.
    auto [it, added] = index_.try_emplace(std::string(name), fields_.size());
    if (added) fields_.push_back(Field{std::string(name), DataType::of(TypeId::Null)});
    return fields_[it->second];
  }

 private:
  std::vector<Field>& fields_;
  std::unordered_map<std::string, std::size_t> index_;
};

// An unsigned integer, which simdjson reports only when it exceeds Int64, maps to Float64 like a
// double.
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

// Declared ahead because absorb and absorb_fields recurse into each other.
Status absorb(DataType& into, element value, const std::string& path);

Status absorb_fields(std::vector<Field>& fields, simdjson::dom::object object,
                     const std::string& prefix) {
  FieldIndex index(fields);
  for (auto [key, value] : object) {
    Field& field = index.find_or_add(key);
    // Paths join with dots, e.g. "p" then "p.q"; list items append "[]", as in "l[]".
    const std::string path = prefix.empty() ? std::string(key) : fmt::format("{}.{}", prefix, key);
    if (auto merged = absorb(field.type, value, path); !merged) return merged;
  }
  return {};
}

// Merges the kind of one value into the type seen so far for its field.
Status absorb(DataType& into, element value, const std::string& path) {
  const TypeId seen = scalar_type(value.type());
  // A null never changes the type, so a field null in every record stays Null.
  if (seen == TypeId::Null) return {};
  if (into.id == TypeId::Null) {
    into = DataType::of(seen);
    // A new list gets its single "item" child, typed by the items merged below.
    if (seen == TypeId::List) into.children.push_back(Field{"item", DataType::of(TypeId::Null)});
  } else if (into.id != seen) {
    // Int64 and Float64 in either order give Float64 and return at once, since scalars have no
    // children; e.g. 1 then 2.5.
    const bool numeric = (into.id == TypeId::Int64 || into.id == TypeId::Float64) &&
                         (seen == TypeId::Int64 || seen == TypeId::Float64);
    if (!numeric) {
      return fail(fmt::format("Incompatible types for field '{}': {} and {}", path,
                              columnar::type_display(into), kind_name(value.type())));
    }
    into = DataType::of(TypeId::Float64);
    return {};
  }
  // A struct, new or seen before, merges its fields into the same child list.
  if (seen == TypeId::Struct) return absorb_fields(into.children, value.get_object(), path);
  if (seen == TypeId::List) {
    for (element item : value.get_array()) {
      if (auto merged = absorb(into.children[0].type, item, path + "[]"); !merged) return merged;
    }
  }
  return {};
}

}  // namespace

namespace {

// The kind of one value as FieldKinds sees it: Null, Boolean, Int64, Float64, Utf8 or Json.
TypeId value_kind(element_type kind) {
  switch (kind) {
    case element_type::ARRAY:
    case element_type::OBJECT: return TypeId::Json;
    default: return scalar_type(kind);
  }
}

// The least kind that holds values of both: Null < Boolean, Int64 < Float64 < Utf8 < Json, and
// Boolean with a number is Utf8.
TypeId wider(TypeId a, TypeId b) {
  if (a == b || b == TypeId::Null) return a;
  if (a == TypeId::Null) return b;
  if (a == TypeId::Json || b == TypeId::Json) return TypeId::Json;
  const auto numeric = [](TypeId id) { return id == TypeId::Int64 || id == TypeId::Float64; };
  if (numeric(a) && numeric(b)) return TypeId::Float64;
  return TypeId::Utf8;
}

}  // namespace

void FieldKinds::widen(std::string_view name, TypeId kind) {
  std::size_t slot;
  // Records usually list their fields in the same order: try the next expected one first.
  if (cursor_ < names_.size() && names_[cursor_] == name) {
    slot = cursor_;
  } else if (auto found = index_.find(name); found != index_.end()) {
    slot = found->second;
  } else {
    // A new name is appended, which keeps first-seen order.
    slot = names_.size();
    names_.emplace_back(name);
    kinds_.push_back(TypeId::Null);
    index_.emplace(std::string(name), slot);
  }
  // The cursor follows the slot found even after a hash hit, so a reordered record resumes the
  // fast path from there.
  cursor_ = slot + 1;
  kinds_[slot] = wider(kinds_[slot], kind);
}

void FieldKinds::absorb(simdjson::dom::object record) {
  // Each record starts expecting the first known field.
  cursor_ = 0;
  for (auto [key, value] : record) widen(key, value_kind(value.type()));
}

void FieldKinds::merge(const FieldKinds& later) {
  cursor_ = 0;
  // The later table's names are widened in its order; names new to this table are appended after
  // its own, so merging pieces left to right gives file order.
  for (std::size_t i = 0; i < later.names_.size(); ++i) widen(later.names_[i], later.kinds_[i]);
}

std::vector<Field> FieldKinds::fields() const {
  std::vector<Field> fields;
  fields.reserve(names_.size());
  for (std::size_t i = 0; i < names_.size(); ++i) {
    // A field seen only as null or absent gets Utf8, every row null.
    const TypeId kind = kinds_[i] == TypeId::Null ? TypeId::Utf8 : kinds_[i];
    fields.push_back(Field{names_[i], DataType::of(kind)});
  }
  return fields;
}

Result<std::vector<Field>> infer_json_schema(std::string_view bytes, std::size_t max_records) {
  std::vector<Field> fields;
  RecordParser parser;
  // number counts every line, blank ones included, so faults name file lines; records counts only
  // non-blank lines against max_records.
  LineCursor lines{bytes.data(), bytes.data() + bytes.size()};
  std::string_view line;
  std::size_t records = 0;
  for (std::size_t number = 1; records < max_records && lines.next(line); ++number) {
    // Each line is checked for UTF-8 before it is parsed.
    if (std::string fault = describe_utf8_fault(line); !fault.empty()) {
      return fail(fmt::format("Failed to read JSON record: {} at line {}", fault, number));
    }
    const std::string_view record_text = trim_blank(line);
    if (record_text.empty()) continue;
    ++records;
    auto record = parser.parse(record_text, bytes.data() + bytes.size());
    if (!record) return fail(fmt::format("{} at line {}", record.error(), number));
    // An empty prefix makes top-level paths bare field names.
    if (auto merged = absorb_fields(fields, *record, ""); !merged) {
      return fail(fmt::format("{} at line {}", merged.error(), number));
    }
  }
  return fields;
}

}  // namespace tolmek::ndjson
