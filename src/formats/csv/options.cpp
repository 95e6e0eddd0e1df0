/*
 * Reads a CsvReaderConfig from strict JSON in one of two shapes: an array of exactly four values
 * in kFields order, or an object keyed by those names. Either shape hands each value to read_field
 * by its index, which range-checks numbers through read_unsigned and stores them in the config.
 * Only the object form may carry the booleans quoted_fields and strict. When quoted_fields is
 * present, the four base keys are no longer required.
 */
#include "formats/csv/options.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <nlohmann/json.hpp>

#include "common/json_strict.hpp"

namespace tolmek {

namespace {

using Json = nlohmann::json;

// The index in this array is the field number that read_field switches on.
constexpr std::array<std::string_view, 4> kFields = {"delimiter", "quote_char", "has_header",
                                                     "chunk_size"};

// An unsigned integer no larger than max; `expected` names the target type in messages.
Result<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max,
                                    std::string_view expected) {
  // For example, 300 for a u8 field gives "invalid value: integer `300`, expected u8".
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > max)
      return fail(fmt::format("invalid value: integer `{}`, expected {}", number, expected));
    return number;
  }
  // A negative number such as -1 is reported as a value error rather than a type error; floats,
  // strings and other kinds fall through to the type error below.
  if (value.is_number_integer()) {  // only negative integers are stored as signed
    return fail(fmt::format("invalid value: integer `{}`, expected {}", value.get<std::int64_t>(),
                            expected));
  }
  return fail(fmt::format("invalid type: {}, expected {}", describe_json_kind(value), expected));
}

Status read_field(CsvReaderConfig& config, std::size_t field, const Json& value) {
  switch (field) {
    case 0:
    case 1: {
      auto byte = read_unsigned(value, std::numeric_limits<std::uint8_t>::max(), "u8");
      if (!byte) return fail(byte.error());
      (field == 0 ? config.delimiter : config.quote_char) = static_cast<std::uint8_t>(*byte);
      return {};
    }
    case 2:
      if (!value.is_boolean()) {
        return fail(fmt::format("invalid type: {}, expected a boolean", describe_json_kind(value)));
      }
      config.has_header = value.get<bool>();
      return {};
    // Index 3, chunk_size, which accepts the whole u64 range.
    default: {
      auto size = read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
      if (!size) return fail(size.error());
      config.chunk_size = *size;
      return {};
    }
  }
}

}  // namespace

Result<CsvReaderConfig> CsvReaderConfig::from_json_str(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return fail(parsed.error());
  const Json& root = *parsed;
  CsvReaderConfig config;
  if (root.is_array()) {
    // For example, a five-element array fails with "invalid length 5", and an array can never
    // carry quoted_fields or strict.
    if (root.size() != kFields.size()) {
      return fail(fmt::format("invalid length {}, expected struct CsvReaderConfig with 4 elements",
                              root.size()));
    }
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (auto read = read_field(config, i, root[i]); !read) return fail(read.error());
    }
    return config;
  }
  if (!root.is_object()) {
    return fail(
        fmt::format("invalid type: {}, expected struct CsvReaderConfig", describe_json_kind(root)));
  }
  // Faulty values are reported before absent keys, as a reader walking the object would.
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    auto it = root.find(kFields[i]);
    // An absent key keeps the value the config started with; whether it may be absent is decided
    // further down.
    if (it == root.end()) continue;
    if (auto read = read_field(config, i, *it); !read) return fail(read.error());
  }
  // strict alone does not lift the requirement on the four base keys; only quoted_fields does.
  for (std::string_view key : {std::string_view("quoted_fields"), std::string_view("strict")}) {
    auto it = root.find(key);
    if (it == root.end()) continue;
    if (!it->is_boolean()) {
      return fail(fmt::format("invalid type: {}, expected a boolean for `{}`",
                              describe_json_kind(*it), key));
    }
    (key == "strict" ? config.strict : config.quoted_fields) = it->get<bool>();
  }
  if (root.contains("quoted_fields")) return config;
  // Keys are checked in kFields order, so {"delimiter":44} fails with "missing field
  // `quote_char`".
  for (std::string_view field : kFields) {
    if (!root.contains(field)) return fail(fmt::format("missing field `{}`", field));
  }
  return config;
}

}  // namespace tolmek
