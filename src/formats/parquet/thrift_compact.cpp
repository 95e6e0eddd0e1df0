// The Thrift compact protocol encoder (see the header for the wire rules).
#include "formats/parquet/thrift_compact.hpp"

namespace tolmek::parquet {

// Seven bits per byte, low bits first, with the high bit set on every byte but the last: 300
// becomes 0xAC 0x02.
void ThriftCompactWriter::varint(std::uint64_t value) {
  while (value >= 0x80) {
    out_.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out_.push_back(static_cast<std::uint8_t>(value));
}

void ThriftCompactWriter::field_header(std::int16_t id, CompactType type) {
  // Ids are written as deltas from the previous field in the same struct: id 5 after id 2 packs
  // delta 3 into the high nibble beside the type.
  const int delta = id - last_ids_.back();
  const auto type_bits = static_cast<std::uint8_t>(type);
  if (delta > 0 && delta <= 15) {
    out_.push_back(static_cast<std::uint8_t>(delta << 4 | type_bits));
  } else {
    // A delta of 0, a negative delta or one over 15 takes the long form: the type byte, then the
    // full id.
    out_.push_back(type_bits);
    zigzag(id);
  }
  last_ids_.back() = id;
}

void ThriftCompactWriter::field_i16(std::int16_t id, std::int16_t value) {
  field_header(id, CompactType::I16);
  zigzag(value);
}

void ThriftCompactWriter::field_i32(std::int16_t id, std::int32_t value) {
  field_header(id, CompactType::I32);
  zigzag(value);
}

void ThriftCompactWriter::field_i64(std::int16_t id, std::int64_t value) {
  field_header(id, CompactType::I64);
  zigzag(value);
}

void ThriftCompactWriter::field_bool(std::int16_t id, bool value) {
  // A bool field has no payload; its value is carried by the type code itself.
  field_header(id, value ? CompactType::BooleanTrue : CompactType::BooleanFalse);
}

void ThriftCompactWriter::field_binary(std::int16_t id, std::string_view bytes) {
  field_header(id, CompactType::Binary);
  element_binary(bytes);
}

void ThriftCompactWriter::begin_struct_field(std::int16_t id) {
  field_header(id, CompactType::Struct);
  last_ids_.push_back(0);
}

void ThriftCompactWriter::begin_list_field(std::int16_t id, CompactType element,
                                           std::uint32_t size) {
  field_header(id, CompactType::List);
  const auto type_bits = static_cast<std::uint8_t>(element);
  // Up to 14 elements fit the size in the high nibble; from 15 on the nibble is all ones and the
  // size follows as a varint.
  if (size < 15) {
    out_.push_back(static_cast<std::uint8_t>(size << 4 | type_bits));
  } else {
    out_.push_back(static_cast<std::uint8_t>(0xF0 | type_bits));
    varint(size);
  }
}

// List elements have no field header, only a fresh id scope starting at 0.
void ThriftCompactWriter::begin_struct_element() { last_ids_.push_back(0); }

void ThriftCompactWriter::element_binary(std::string_view bytes) {
  varint(bytes.size());
  out_.insert(out_.end(), bytes.begin(), bytes.end());
}

void ThriftCompactWriter::element_i32(std::int32_t value) { zigzag(value); }

void ThriftCompactWriter::end_struct() {
  out_.push_back(0);
  // The outermost scope is never popped, so the top-level stop byte leaves one scope for clear to
  // reset.
  if (last_ids_.size() > 1) last_ids_.pop_back();
}

void ThriftCompactWriter::clear() {
  out_.clear();
  // One scope at id 0, for the top-level struct.
  last_ids_.assign(1, 0);
}

}  // namespace tolmek::parquet
