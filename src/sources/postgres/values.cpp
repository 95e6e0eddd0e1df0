/*
 * Decodes single PostgreSQL result values, sent in text or binary wire format, into the engine's
 * encodings: 0 or 1 for booleans, 64-bit integers, doubles, days or microseconds since 1970, or
 * text bytes appended to a buffer. plan_for_type picks a ColumnPlan from the column's type OID.
 * The public decode_* functions then branch on WireFormat and the plan's ValueKind, and hand the
 * work to the helpers in the anonymous namespace. Binary values have their length checked before
 * read_big_endian runs, because it reads without bounds checks. Text dates and times go through a
 * TextCursor that must consume the whole string, and unreadable input gives nullopt, or false from
 * decode_text.
 */
#include "sources/postgres/values.hpp"

#include <fmt/format.h>

#include <bit>
#include <charconv>
#include <limits>
#include <string>

#include "core/calendar.hpp"

namespace tolmek::pg {

namespace {

// Days and microseconds from 1970-01-01 to 2000-01-01, the server's epoch.
constexpr std::int64_t kServerEpochDays = 10957;
// Shifts binary timestamps, which count from 2000, onto the 1970 base used by every decoded
// timestamp.
constexpr std::int64_t kServerEpochMicros = kServerEpochDays * kMicrosPerDay;

// The server's dates span 4714 BC to 5874897 AD; nothing wider is read from text.
constexpr std::int64_t kMaxTextYear = 5874898;

// Folds the first sizeof(T) bytes, most significant first, into an unsigned value, then casts to T
// so that the top bit becomes the sign. The caller must ensure bytes holds at least sizeof(T)
// bytes. For example, 0xFF 0xFE read as int16 gives 0xFFFE, which is -2.
template <class T>
T read_big_endian(std::string_view bytes) {
  using U = std::make_unsigned_t<T>;
  U value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    value = static_cast<U>((value << 8) | static_cast<std::uint8_t>(bytes[i]));
  }
  return static_cast<T>(value);
}

// Succeeds only when from_chars consumes the entire text, so "12abc", an empty string, leading
// whitespace or a leading '+' give nullopt, as does an out-of-range value.
template <class T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// The value's size must equal width exactly, and any width other than 2 or 4 reads 8 bytes; the
// result is sign-extended to 64 bits.
std::optional<std::int64_t> binary_integer(std::string_view value, std::size_t width) {
  if (value.size() != width) return std::nullopt;
  switch (width) {
    case 2: return read_big_endian<std::int16_t>(value);
    case 4: return read_big_endian<std::int32_t>(value);
    default: return read_big_endian<std::int64_t>(value);
  }
}

// A base-10000 numeric: digit count, weight of the first digit, sign, display scale, digits.
std::optional<double> binary_numeric(std::string_view value) {
  // The 8-byte header holds ndigits, weight, sign and a display scale; the scale is never read.
  if (value.size() < 8) return std::nullopt;
  const auto ndigits = read_big_endian<std::uint16_t>(value);
  const auto weight = read_big_endian<std::int16_t>(value.substr(2));
  const auto sign = read_big_endian<std::uint16_t>(value.substr(4));
  // Checking the total length here keeps every digit read in the loop below within the value.
  if (value.size() != 8 + 2 * std::size_t{ndigits}) return std::nullopt;
  switch (sign) {
    case 0xC000: return std::numeric_limits<double>::quiet_NaN();
    case 0xD000: return std::numeric_limits<double>::infinity();
    case 0xF000: return -std::numeric_limits<double>::infinity();
    case 0x0000:
    case 0x4000: break;
    default: return std::nullopt;
  }
  // No digits encode zero; the negative sign word still gives -0.0.
  if (ndigits == 0) return sign == 0x4000 ? -0.0 : 0.0;
  // The digits as one decimal integer scaled by a power of ten, rounded once by the parser.
  std::string text = sign == 0x4000 ? "-" : "";
  text.reserve(text.size() + 4 * ndigits + 8);
  for (std::size_t i = 0; i < ndigits; ++i) {
    const auto digit = read_big_endian<std::int16_t>(value.substr(8 + 2 * i));
    if (digit < 0 || digit > 9999) return std::nullopt;
    fmt::format_to(std::back_inserter(text), "{:04}", digit);
  }
  // Example: weight 0 with digits 12 and 3400 builds "00123400e-4", which is 12.34. Weight -1 with
  // the single digit 5 builds "0005e-4", which is 0.0005.
  fmt::format_to(std::back_inserter(text), "e{}", 4 * (int{weight} - int{ndigits} + 1));
  return parse_decimal(text);
}

// Money is a count of the smallest currency unit.
std::optional<double> money_from_units(bool negative, std::string_view digits, int money_digits) {
  // A text with no digits at all, such as "$", is unreadable rather than zero.
  if (digits.empty()) return std::nullopt;
  std::string text = negative ? "-" : "";
  text.append(digits);
  // Example: digits "123456" with 2 money digits become "123456e-2", which is 1234.56.
  fmt::format_to(std::back_inserter(text), "e-{}", money_digits);
  return parse_decimal(text);
}

// The text form prints every digit of the count with the locale's symbols around and between
// them; a minus sign or parentheses mark a negative amount.
std::optional<double> text_money(std::string_view value, int money_digits) {
  std::string digits;
  bool negative = false;
  // Every other character is ignored, so grouping and decimal separators both vanish. The decimal
  // point's position comes only from money_digits.
  for (char c : value) {
    if (c >= '0' && c <= '9') digits.push_back(c);
    if (c == '-' || c == '(') negative = true;
  }
  return money_from_units(negative, digits, money_digits);
}

std::optional<double> binary_money(std::string_view value, int money_digits) {
  auto units = binary_integer(value, 8);
  if (!units) return std::nullopt;
  const bool negative = *units < 0;
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(*units) : static_cast<std::uint64_t>(*units);
  return money_from_units(negative, std::to_string(magnitude), money_digits);
}

// Reads the ISO date and time forms of the server's output, left to right.
struct TextCursor {
  std::string_view text;
  // Index of the next unread character; it never passes text.size().
  std::size_t at = 0;

  bool done() const { return at == text.size(); }
  bool eat(char c) {
    if (at < text.size() && text[at] == c) return ++at, true;
    return false;
  }
  // Between min and max decimal digits; their count goes to width when asked.
  std::optional<std::int64_t> digits(std::size_t min, std::size_t max,
                                     std::size_t* width = nullptr) {
    std::int64_t value = 0;
    std::size_t count = 0;
    // Callers pass max of at most 7, so value cannot overflow. Digits read before a failure stay
    // consumed, and callers then abandon the cursor.
    while (at < text.size() && count < max && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + (text[at++] - '0');
      ++count;
    }
    if (count < min) return std::nullopt;
    if (width != nullptr) *width = count;
    return value;
  }
};

// Drops a trailing " BC" and reports whether it was there.
bool strip_era(std::string_view& text) {
  constexpr std::string_view kBc = " BC";
  // Only the exact suffix " BC", with one space, counts.
  if (text.ends_with(kBc)) {
    text.remove_suffix(kBc.size());
    return true;
  }
  return false;
}

std::optional<std::int64_t> read_civil_date(TextCursor& cursor, bool before_christ) {
  auto year = cursor.digits(1, 7);
  if (!year || !cursor.eat('-')) return std::nullopt;
  auto month = cursor.digits(2, 2);
  if (!month || !cursor.eat('-')) return std::nullopt;
  auto day = cursor.digits(2, 2);
  // The range check on year precedes days_from_civil. Year 0 is rejected because the text form
  // goes from 1 BC straight to 1 AD.
  if (!day || *year > kMaxTextYear || *year == 0) return std::nullopt;
  // 1 BC is year 0 of the proleptic calendar.
  const std::int64_t civil_year = before_christ ? 1 - *year : *year;
  const auto m = static_cast<unsigned>(*month);
  const auto d = static_cast<unsigned>(*day);
  // The day's upper bound is left to the round trip below, which catches any day past the end of
  // its month.
  if (m < 1 || m > 12 || d < 1) return std::nullopt;
  const std::int64_t days = days_from_civil(civil_year, m, d);
  const CivilDate back = civil_from_days(days);
  if (back.month != m || back.day != d) return std::nullopt;  // 2023-02-30 and the like
  return days;
}

// Microseconds since midnight of "HH:MM:SS[.ffffff]".
std::optional<std::int64_t> read_time_of_day(TextCursor& cursor) {
  auto hour = cursor.digits(2, 2);
  if (!hour || *hour > 23 || !cursor.eat(':')) return std::nullopt;
  auto minute = cursor.digits(2, 2);
  if (!minute || *minute > 59 || !cursor.eat(':')) return std::nullopt;
  auto second = cursor.digits(2, 2);
  if (!second || *second > 59) return std::nullopt;
  // Example: 12:00:00 gives 43200 seconds, which is 43,200,000,000 microseconds.
  std::int64_t micros = ((*hour * 60 + *minute) * 60 + *second) * kMicrosPerSecond;
  if (cursor.eat('.')) {
    std::size_t width = 0;
    auto fraction = cursor.digits(1, 6, &width);
    if (!fraction) return std::nullopt;
    // Pads the fraction to microseconds: ".5" has width 1 and becomes 500000. A seventh digit is
    // left unread, so the caller's done() check fails.
    for (std::size_t i = width; i < 6; ++i) *fraction *= 10;
    micros += *fraction;
  }
  return micros;
}

// Seconds east of UTC of "+HH[:MM[:SS]]" or "-HH[:MM[:SS]]".
std::optional<std::int64_t> read_utc_offset(TextCursor& cursor) {
  std::int64_t sign = 1;
  if (cursor.eat('-')) {
    sign = -1;
  } else if (!cursor.eat('+')) {
    return std::nullopt;
  }
  auto hours = cursor.digits(2, 2);
  if (!hours) return std::nullopt;
  std::int64_t seconds = *hours * 3600;
  // Minutes and then seconds are optional. A ':' not followed by two digits fails. Example:
  // "+05:41:16" gives 5*3600 + 41*60 + 16 = 20476.
  for (std::int64_t unit : {60, 1}) {
    if (!cursor.eat(':')) break;
    auto part = cursor.digits(2, 2);
    if (!part) return std::nullopt;
    seconds += *part * unit;
  }
  return sign * seconds;
}

std::optional<std::int64_t> text_infinity(std::string_view value) {
  // Only these exact lowercase words count.
  if (value == "infinity") return kPlusInfinity;
  if (value == "-infinity") return kMinusInfinity;
  return std::nullopt;
}

std::optional<std::int64_t> text_date(std::string_view value) {
  if (auto infinite = text_infinity(value)) return infinite;
  // The era suffix is removed first, so the date parser sees only digits. In a timestamp the
  // suffix follows the offset.
  const bool bc = strip_era(value);
  TextCursor cursor{value};
  auto days = read_civil_date(cursor, bc);
  if (!days || !cursor.done()) return std::nullopt;
  return days;
}

std::optional<std::int64_t> text_timestamp(std::string_view value, bool with_zone) {
  if (auto infinite = text_infinity(value)) return infinite;
  const bool bc = strip_era(value);
  TextCursor cursor{value};
  auto days = read_civil_date(cursor, bc);
  if (!days || !cursor.eat(' ')) return std::nullopt;
  auto time = read_time_of_day(cursor);
  if (!time) return std::nullopt;
  std::int64_t offset = 0;
  // A zoned timestamp must carry an offset. An unzoned one that carries an offset leaves text
  // unread and fails at done().
  if (with_zone) {
    auto zone = read_utc_offset(cursor);
    if (!zone) return std::nullopt;
    // Subtracting the offset converts local time to UTC: 08:30 at -03:30 becomes 12:00.
    offset = *zone * kMicrosPerSecond;
  }
  if (!cursor.done()) return std::nullopt;
  std::int64_t micros = 0;
  // Years more than about 292,000 from 1970 overflow 64-bit microseconds, even though dates that
  // far out are accepted.
  if (__builtin_mul_overflow(*days, kMicrosPerDay, &micros) ||
      __builtin_add_overflow(micros, *time - offset, &micros)) {
    return std::nullopt;
  }
  return micros;
}

void append_bytes(MiVector<std::uint8_t>& out, std::string_view bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void append_uuid(MiVector<std::uint8_t>& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 16; ++i) {
    // Hyphens placed before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 hex grouping. The caller must
    // pass exactly 16 bytes.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    const auto byte = static_cast<std::uint8_t>(bytes[i]);
    out.push_back(static_cast<std::uint8_t>(kHex[byte >> 4]));
    out.push_back(static_cast<std::uint8_t>(kHex[byte & 15]));
  }
}

}  // namespace

ColumnPlan plan_for_type(Oid oid) {
  // Any OID not listed becomes a Utf8 column of kind Other.
  switch (oid) {
    case 16: return {ColumnType::Boolean, ValueKind::Bool};
    case 20: return {ColumnType::Int64, ValueKind::Int8};
    case 21: return {ColumnType::Int64, ValueKind::Int2};
    case 23: return {ColumnType::Int64, ValueKind::Int4};
    case 700: return {ColumnType::Float64, ValueKind::Float4};
    case 701: return {ColumnType::Float64, ValueKind::Float8};
    case 1700: return {ColumnType::Float64, ValueKind::Numeric};
    case 790: return {ColumnType::Float64, ValueKind::Money};
    case 1082: return {ColumnType::Date, ValueKind::Date};
    case 1114: return {ColumnType::Timestamp, ValueKind::Timestamp};
    case 1184: return {ColumnType::Timestamp, ValueKind::TimestampTz};
    // This type's binary form is its text, so it uses the Text kind, which has no version byte,
    // unlike Jsonb.
    case 114: return {ColumnType::Json, ValueKind::Text};
    case 3802: return {ColumnType::Json, ValueKind::Jsonb};
    // text, varchar, bpchar, name, unknown
    case 25:
    case 1043:
    case 1042:
    case 19:
    case 705: return {ColumnType::Utf8, ValueKind::Text};
    case 2950: return {ColumnType::Utf8, ValueKind::Uuid};
    default: return {ColumnType::Utf8, ValueKind::Other};
  }
}

// Other has no binary decoder, so binary bytes of such a column would be appended unchanged by
// decode_text.
bool has_binary_form(ValueKind kind) { return kind != ValueKind::Other; }

std::optional<double> parse_decimal(std::string_view text) { return parse_number<double>(text); }

std::optional<std::uint8_t> decode_bool(std::string_view value, WireFormat format) {
  if (format == WireFormat::Binary) {
    if (value.size() != 1) return std::nullopt;
    // Any nonzero byte reads as true.
    return value[0] != 0 ? 1 : 0;
  }
  if (value == "t") return 1;
  if (value == "f") return 0;
  return std::nullopt;
}

std::optional<std::int64_t> decode_integer(std::string_view value, ValueKind kind,
                                           WireFormat format) {
  // Text is parsed as 64-bit whatever the kind, so a text value is not checked against the 2- or
  // 4-byte range.
  if (format == WireFormat::Text) return parse_number<std::int64_t>(value);
  switch (kind) {
    case ValueKind::Int2: return binary_integer(value, 2);
    case ValueKind::Int4: return binary_integer(value, 4);
    default: return binary_integer(value, 8);
  }
}

std::optional<double> decode_float(std::string_view value, ValueKind kind, WireFormat format,
                                   int money_digits) {
  const bool binary = format == WireFormat::Binary;
  switch (kind) {
    case ValueKind::Float4: {
      // The text is parsed as a float and then widened, so "0.1" gives the nearest float to 0.1,
      // not the nearest double.
      if (!binary) return parse_number<float>(value);
      if (value.size() != 4) return std::nullopt;
      return std::bit_cast<float>(read_big_endian<std::uint32_t>(value));
    }
    case ValueKind::Float8: {
      if (!binary) return parse_number<double>(value);
      if (value.size() != 8) return std::nullopt;
      return std::bit_cast<double>(read_big_endian<std::uint64_t>(value));
    }
    case ValueKind::Numeric: return binary ? binary_numeric(value) : parse_decimal(value);
    case ValueKind::Money:
      return binary ? binary_money(value, money_digits) : text_money(value, money_digits);
    default: return std::nullopt;
  }
}

std::optional<std::int64_t> decode_date(std::string_view value, WireFormat format) {
  if (format == WireFormat::Text) return text_date(value);
  auto days = binary_integer(value, 4);
  if (!days) return std::nullopt;
  // The infinity sentinels are mapped before the epoch shift, so they never get shifted.
  if (*days == INT32_MAX) return kPlusInfinity;
  if (*days == INT32_MIN) return kMinusInfinity;
  // Example: binary 0, which is 2000-01-01, gives 10957.
  return *days + kServerEpochDays;
}

std::optional<std::int64_t> decode_timestamp(std::string_view value, ValueKind kind,
                                             WireFormat format) {
  if (format == WireFormat::Text) return text_timestamp(value, kind == ValueKind::TimestampTz);
  auto micros = binary_integer(value, 8);
  if (!micros) return std::nullopt;
  if (*micros == INT64_MAX) return kPlusInfinity;
  if (*micros == INT64_MIN) return kMinusInfinity;
  std::int64_t since_1970 = 0;
  // Adding the epoch can overflow only near the extremes, and that gives nullopt.
  if (__builtin_add_overflow(*micros, kServerEpochMicros, &since_1970)) return std::nullopt;
  return since_1970;
}

bool decode_text(std::string_view value, ValueKind kind, WireFormat format,
                 MiVector<std::uint8_t>& out) {
  if (format == WireFormat::Binary) {
    if (kind == ValueKind::Jsonb) {
      // Version 1 is the only binary jsonb form: a version byte, then the JSON text.
      if (value.empty() || value[0] != 1) return false;
      value.remove_prefix(1);
    } else if (kind == ValueKind::Uuid) {
      if (value.size() != 16) return false;
      append_uuid(out, value);
      return true;
    }
  }
  // Text-format values of every kind, and binary Text and Other values, are appended byte for
  // byte.
  append_bytes(out, value);
  return true;
}

}  // namespace tolmek::pg
