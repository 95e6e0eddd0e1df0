#include "formats/csv/quoted.hpp"

#include <algorithm>
#include <array>

namespace tolmek {

namespace {

struct NoSink {
  void begin_record(std::size_t) {}
  void field(std::string_view, bool, bool) {}
  void end_record() {}
};

// Bytes of text looked at to tell the state at a guessed chunk boundary.
constexpr std::size_t kGuessWindow = std::size_t{64} << 10;

// One reading of the window: the first record start found, and how often a quote stood where
// RFC 4180 does not allow one.
struct Reading {
  std::size_t record_start = SIZE_MAX;
  std::size_t faults = 0;
};

Reading read_window(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t to,
                    bool inside, std::uint8_t delimiter, std::uint8_t quote) {
  Reading reading;
  const std::uint8_t* data = bytes.data();
  for (std::size_t i = from; i < to; ++i) {
    const std::uint8_t c = data[i];
    if (c == quote) {
      if (!inside) {
        // An opening quote stands at a field start, or right after a closing quote (escape).
        if (i > from && data[i - 1] != delimiter && data[i - 1] != '\n' && data[i - 1] != quote)
          ++reading.faults;
      } else if (i + 1 < bytes.size()) {
        const std::uint8_t next = data[i + 1];
        if (next != delimiter && next != '\n' && next != '\r' && next != quote) ++reading.faults;
      }
      inside = !inside;
    } else if (c == '\n' && !inside && reading.record_start == SIZE_MAX) {
      reading.record_start = i + 1;
    }
  }
  return reading;
}

}  // namespace

QuotedScanEnd quoted_record_end(std::span<const std::uint8_t> bytes, std::size_t pos,
                                std::uint8_t delimiter, std::uint8_t quote) {
  NoSink sink;
  // Empty lines before the record belong to no record: they are passed over, not taken for it.
  const std::size_t size = bytes.size();
  for (;;) {
    if (pos < size && bytes[pos] == '\n') {
      ++pos;
    } else if (pos < size && bytes[pos] == '\r' && (pos + 1 == size || bytes[pos + 1] == '\n')) {
      pos += pos + 1 == size ? 1 : 2;
    } else {
      break;
    }
  }
  if (pos >= size) return {size};
  return scan_quoted_records(bytes, pos, pos + 1, delimiter, quote, sink);
}

std::size_t guess_record_start(std::span<const std::uint8_t> bytes, std::size_t from,
                               std::uint8_t delimiter, std::uint8_t quote) {
  if (from >= bytes.size()) return bytes.size();
  const std::size_t to = std::min(bytes.size(), from + kGuessWindow);
  const Reading outside = read_window(bytes, from, to, false, delimiter, quote);
  const Reading inside = read_window(bytes, from, to, true, delimiter, quote);
  const Reading& taken = inside.faults < outside.faults ? inside : outside;
  if (taken.record_start != SIZE_MAX) return taken.record_start;
  // No record end in the window: read on from the window's end in the state taken.
  bool in_quotes = &taken == &inside;
  for (std::size_t i = from; i < to; ++i) in_quotes ^= bytes[i] == quote;
  for (std::size_t i = to; i < bytes.size(); ++i) {
    if (bytes[i] == quote) in_quotes = !in_quotes;
    if (bytes[i] == '\n' && !in_quotes) return i + 1;
  }
  return bytes.size();
}

}  // namespace tolmek
