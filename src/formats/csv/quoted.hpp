// Quoted CSV fields, one byte at a time: the rules of quoted mode in their simplest form. The
// vectorised chunk parser takes this path for text its fast scan cannot read (a quote inside an
// unquoted field, text after a closing quote), and the sniffer, the file probe and chunk planning
// read records with it.
//
// The rules (RFC 4180, lenient as Python's csv module and pandas are):
// - A field that begins with the quote byte runs to its closing quote; delimiters, LF and CR
//   inside it are data, and a doubled quote inside it is one quote.
// - Text after the closing quote, up to the next delimiter or line end, is appended to the field
//   as it stands (`"ab"cd` reads as abcd); a quote there, or anywhere in a field that does not
//   begin with one, is data. Both mark the field as malformed, which strict loads refuse.
// - A record ends at a LF outside quotes; a CR just before that LF is not data.
// - A line that is empty (or holds only a CR) is skipped, not read as a record.
// - A quote still open at the end of the text is an unterminated field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace tolmek {

struct QuotedScanEnd {
  std::size_t end = 0;              // just after the last record read
  bool unterminated = false;        // the text ended inside a quoted field
  std::size_t unterminated_at = 0;  // offset of the record that holds the open quote
};

// Reads records from bytes[pos, ...): calls sink.begin_record(offset) at each record's start,
// sink.field(text, quoted, malformed) for each field and sink.end_record() at its end. `text`
// points into the bytes, or into scratch storage valid until the next call. The scan stops at the
// end of the first record that ends at or beyond `stop_at` (a record end is the position after its
// LF), or at the end of the bytes, where a last record without a LF still counts.
template <class Sink>
QuotedScanEnd scan_quoted_records(std::span<const std::uint8_t> bytes, std::size_t pos,
                                  std::size_t stop_at, std::uint8_t delimiter, std::uint8_t quote,
                                  Sink& sink) {
  const std::uint8_t* const data = bytes.data();
  const std::size_t size = bytes.size();
  std::string scratch;
  while (pos < size) {
    // Blank lines are no records.
    if (data[pos] == '\n') {
      ++pos;
      if (pos >= stop_at) return {pos};
      continue;
    }
    if (data[pos] == '\r' && pos + 1 < size && data[pos + 1] == '\n') {
      pos += 2;
      if (pos >= stop_at) return {pos};
      continue;
    }
    if (data[pos] == '\r' && pos + 1 == size) return {size};
    const std::size_t record_start = pos;
    sink.begin_record(record_start);
    for (;;) {
      // One field, starting at pos.
      bool malformed = false;
      bool quoted = false;
      std::string_view text;
      if (data[pos] == quote) {
        quoted = true;
        std::size_t at = pos + 1;
        std::size_t run = at;  // start of the text not yet copied to scratch
        bool copied = false;
        for (;;) {
          const void* hit = at < size ? std::memchr(data + at, quote, size - at) : nullptr;
          if (hit == nullptr) return {size, true, record_start};
          const std::size_t q =
              static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data);
          if (q + 1 < size && data[q + 1] == quote) {  // a doubled quote: one quote of data
            if (!copied) scratch.clear();
            scratch.append(reinterpret_cast<const char*>(data + run), q + 1 - run);
            copied = true;
            at = q + 2;
            run = at;
            continue;
          }
          if (copied) {
            scratch.append(reinterpret_cast<const char*>(data + run), q - run);
            text = scratch;
          } else {
            text = std::string_view(reinterpret_cast<const char*>(data + run), q - run);
          }
          pos = q + 1;
          break;
        }
        // Text after the closing quote joins the field.
        std::size_t after = pos;
        while (after < size && data[after] != delimiter && data[after] != '\n') ++after;
        std::size_t after_end = after;
        if (after < size && data[after] == '\n' && after_end > pos && data[after_end - 1] == '\r')
          --after_end;
        if (after_end == size && after_end > pos && data[after_end - 1] == '\r') --after_end;
        if (after_end > pos) {
          if (text.data() != scratch.data()) scratch.assign(text);
          scratch.append(reinterpret_cast<const char*>(data + pos), after_end - pos);
          text = scratch;
          malformed = true;
        }
        pos = after;
      } else {
        std::size_t at = pos;
        while (at < size && data[at] != delimiter && data[at] != '\n') {
          if (data[at] == quote) malformed = true;
          ++at;
        }
        std::size_t end = at;
        if (end > pos && data[end - 1] == '\r' && (at == size || data[at] == '\n')) --end;
        text = std::string_view(reinterpret_cast<const char*>(data + pos), end - pos);
        pos = at;
      }
      sink.field(text, quoted, malformed);
      if (pos < size && data[pos] == delimiter) {
        ++pos;
        if (pos == size) {  // a delimiter ending the text leaves one empty field
          sink.field(std::string_view(), false, false);
          sink.end_record();
          return {pos};
        }
        continue;
      }
      if (pos < size) ++pos;  // the LF
      sink.end_record();
      break;
    }
    if (pos >= stop_at) return {pos};
  }
  return {pos};
}

// Where the first record at or after `pos` ends (just after its LF, or the end of the bytes; empty
// lines before it are passed over), read by the rules above; `unterminated` when a quote is still
// open at the end of the bytes.
QuotedScanEnd quoted_record_end(std::span<const std::uint8_t> bytes, std::size_t pos,
                                std::uint8_t delimiter, std::uint8_t quote);

// A guess at where a record starts at or after `from` (just after a LF outside quotes), read
// from a window of the text there and not from the start of the file: of the two states the
// text at `from` can be in (inside or outside a quoted field), the one under which the window's
// quotes stand where RFC 4180 allows fewer times is taken. Readers check the guess (see
// parse_csv_quoted_chunk) and read on from the real record end when it was wrong.
std::size_t guess_record_start(std::span<const std::uint8_t> bytes, std::size_t from,
                               std::uint8_t delimiter, std::uint8_t quote);

}  // namespace tolmek
