// The chunk parser of quoted mode. A vectorised scan reads well-formed text: each 64-byte block
// gives bit masks of its quotes and separators, and the prefix XOR of the quote bits marks the
// bytes inside quoted fields, so only separators outside quotes end fields. Text the fast scan
// cannot read as RFC 4180 (a quote inside an unquoted field, text after a closing quote, a
// quoted field still open at the planned end of the chunk) is read again from the chunk's start
// by the byte-at-a-time reader of formats/csv/quoted.hpp, which may read on past that end.
#include <emmintrin.h>
#include <fmt/format.h>

#include <cstring>
#include <optional>
#include <string>

#include "formats/csv/parser.hpp"
#include "formats/csv/quoted.hpp"
#include "formats/csv/slice_builder.hpp"

namespace tolmek {

namespace {

using csv_detail::SliceBuilder;

struct BlockBits {
  std::uint64_t quotes = 0;
  std::uint64_t separators = 0;  // delimiters and line feeds
};

inline BlockBits block_bits(const std::uint8_t* p, __m128i delimiter, __m128i line_feed,
                            __m128i quote) {
  BlockBits bits;
  for (int lane = 0; lane < 4; ++lane) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * lane));
    const __m128i separators =
        _mm_or_si128(_mm_cmpeq_epi8(bytes, delimiter), _mm_cmpeq_epi8(bytes, line_feed));
    const auto shift = 16 * lane;
    bits.separators |=
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(separators)))
        << shift;
    bits.quotes |= static_cast<std::uint64_t>(
                       static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, quote))))
                   << shift;
  }
  return bits;
}

// Bit i of the result is the XOR of bits 0 .. i.
inline std::uint64_t prefix_xor(std::uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// Walks the fields of file[pos, limit). run() returns false where the fast scan cannot go on.
class QuotedFieldScanner {
 public:
  QuotedFieldScanner(std::span<const std::uint8_t> file, std::size_t limit,
                     const QuotedParseOptions& options, std::size_t columns, SliceBuilder& builder)
      : text_(file.data()),
        limit_(limit),
        end_(reinterpret_cast<const char*>(file.data() + file.size())),
        delimiter_(options.delimiter),
        quote_(options.quote),
        columns_(columns),
        builder_(builder) {}

  bool run(std::size_t pos) {
    const __m128i delimiter = _mm_set1_epi8(static_cast<char>(delimiter_));
    const __m128i line_feed = _mm_set1_epi8('\n');
    const __m128i quote = _mm_set1_epi8(static_cast<char>(quote_));
    field_start_ = pos;
    builder_.set_record_start(pos);
    std::size_t base = pos;
    for (; limit_ - base >= 64; base += 64) {
      if (!on_block(base, block_bits(text_ + base, delimiter, line_feed, quote))) return false;
    }
    if (base < limit_) {
      alignas(16) std::uint8_t tail[64] = {};
      const std::size_t rest = limit_ - base;
      std::memcpy(tail, text_ + base, rest);
      BlockBits bits = block_bits(tail, delimiter, line_feed, quote);
      const std::uint64_t keep = (std::uint64_t{1} << rest) - 1;
      bits.quotes &= keep;
      bits.separators &= keep;
      if (!on_block(base, bits)) return false;
    }
    if (inside_ != 0) return false;
    return finish_last_line();
  }

 private:
  [[gnu::always_inline]] bool on_block(std::size_t base, BlockBits bits) {
    if ((bits.quotes | inside_) == 0) {  // no quote in or before this block: every separator counts
      after_boundary_ = bits.separators >> 63;
      return on_separators(base, bits.separators);
    }
    const std::uint64_t inside = prefix_xor(bits.quotes) ^ inside_;
    const std::uint64_t separators = bits.separators & ~inside;
    // A quote that opens (the bytes after it are inside) stands at a field start, or right after
    // a quote, where it is the second of a doubled quote.
    const std::uint64_t opening = bits.quotes & inside;
    const std::uint64_t allowed = ((separators | bits.quotes) << 1) | after_boundary_;
    if ((opening & ~allowed) != 0) return false;
    after_boundary_ = (separators | bits.quotes) >> 63;
    inside_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(inside) >> 63);
    return on_separators(base, separators);
  }

  [[gnu::always_inline]] bool on_separators(std::size_t base, std::uint64_t mask) {
    // The scan state lives in locals: stores into column storage could otherwise alias the
    // members and force them to be read again after every cell.
    const std::uint8_t* const text = text_;
    const FieldContext context{quote_, columns_, end_};
    const std::uint8_t delimiter = delimiter_;
    SliceBuilder& builder = builder_;
    std::size_t field_start = field_start_;
    std::size_t column = column_;
    bool ok = true;
    while (mask != 0) {
      const std::size_t at = base + static_cast<std::size_t>(__builtin_ctzll(mask));
      mask &= mask - 1;
      const char* field = reinterpret_cast<const char*>(text + field_start);
      std::size_t length = at - field_start;
      if (text[at] == delimiter) {
        if (!cell(context, builder, column, field, length)) {
          ok = false;
          break;
        }
        ++column;
      } else {
        if (length > 0 && field[length - 1] == '\r') --length;
        if (column == 0 && length == 0) {  // an empty line is no record
          field_start = at + 1;
          builder.set_record_start(field_start);
          continue;
        }
        if (!cell(context, builder, column, field, length)) {
          ok = false;
          break;
        }
        builder.end_quoted_row(column + 1);
        column = 0;
        builder.set_record_start(at + 1);
      }
      field_start = at + 1;
    }
    field_start_ = field_start;
    column_ = column;
    return ok;
  }

  struct FieldContext {
    std::uint8_t quote;
    std::size_t columns;
    const char* end;  // the end of the file: fields may be read (not used) up to here
  };

  // One field, quotes and all; false for a quoted field that does not end with its quote.
  [[gnu::always_inline]] bool cell(const FieldContext& context, SliceBuilder& builder,
                                   std::size_t column, const char* field, std::size_t length) {
    const std::uint8_t quote = context.quote;
    const bool quoted = length != 0 && static_cast<std::uint8_t>(field[0]) == quote;
    if (!quoted) {
      if (column < context.columns) builder.quoted_cell(column, field, length, false, context.end);
      return true;
    }
    if (length < 2 || static_cast<std::uint8_t>(field[length - 1]) != quote) return false;
    if (column >= context.columns) return true;
    const char* content = field + 1;
    const std::size_t size = length - 2;
    if (std::memchr(content, quote, size) == nullptr) {
      builder.quoted_cell(column, content, size, true, context.end);
      return true;
    }
    unescaped_cell(builder, column, content, size);
    return true;
  }

  // A quoted field with doubled quotes inside: every second quote is data.
  [[gnu::noinline]] void unescaped_cell(SliceBuilder& builder, std::size_t column,
                                        const char* content, std::size_t size) {
    scratch_.clear();
    for (std::size_t i = 0; i < size; ++i) {
      scratch_.push_back(content[i]);
      if (static_cast<std::uint8_t>(content[i]) == quote_) ++i;
    }
    builder.quoted_cell(column, scratch_.data(), scratch_.size(), true,
                        scratch_.data() + scratch_.size());
  }

  // Text after the last separator (a last line without a line feed) is a final record.
  bool finish_last_line() {
    std::size_t length = limit_ - field_start_;
    const char* field = reinterpret_cast<const char*>(text_ + field_start_);
    if (length > 0 && field[length - 1] == '\r') --length;
    if (column_ == 0 && length == 0) return true;
    if (!cell({quote_, columns_, end_}, builder_, column_, field, length)) return false;
    builder_.end_quoted_row(column_ + 1);
    return true;
  }

  const std::uint8_t* text_;
  std::size_t limit_;
  const char* end_;  // the end of the file: fields may be read (not used) up to here
  std::uint8_t delimiter_;
  std::uint8_t quote_;
  std::size_t columns_;
  SliceBuilder& builder_;
  std::size_t field_start_ = 0;
  std::size_t column_ = 0;
  std::uint64_t inside_ = 0;          // all ones while the scan is inside a quoted field
  std::uint64_t after_boundary_ = 1;  // bit 0: the byte before the block ended a field or quote
  std::string scratch_;
};

// The byte-at-a-time reader's cells, into the block.
struct BuilderSink {
  SliceBuilder& builder;
  std::size_t columns;
  const char* file_begin;
  const char* file_end;
  std::size_t column = 0;

  void begin_record(std::size_t offset) {
    builder.set_record_start(offset);
    column = 0;
  }
  void field(std::string_view text, bool quoted, bool malformed) {
    if (column < columns) {
      // Text copied out of the file may be read only to its own end.
      const bool in_file = text.data() >= file_begin && text.data() < file_end;
      builder.quoted_cell(column, text.data(), text.size(), quoted,
                          in_file ? file_end : text.data() + text.size());
      if (malformed) builder.malformed_cell(column, text);
    }
    ++column;
  }
  void end_record() { builder.end_quoted_row(column); }
};

}  // namespace

Result<QuotedChunk> parse_csv_quoted_chunk(std::span<const std::uint8_t> file, std::size_t start,
                                           std::size_t end, const SchemaRef& schema,
                                           const QuotedParseOptions& options) {
  if (!schema) return fail("No schema to parse against");
  const Schema& s = *schema;
  if (s.column_names.size() != s.column_types.size()) {
    return fail(fmt::format("Schema has {} column names but {} column types", s.column_names.size(),
                            s.column_types.size()));
  }
  end = std::min(end, file.size());
  QuotedChunk chunk;
  std::size_t pos = start;
  if (options.skip_header && pos < file.size()) {
    const QuotedScanEnd header = quoted_record_end(file, pos, options.delimiter, options.quote);
    if (header.unterminated) chunk.unterminated_at = header.unterminated_at;
    pos = header.end;
  }
  const std::size_t columns = s.column_names.size();
  std::optional<SliceBuilder> builder;
  builder.emplace(s, end > pos ? end - pos : 0, options.max_text_bytes);
  builder->set_strict(options.strict);
  chunk.end = std::max(pos, end);
  if (pos < end) {
    QuotedFieldScanner fast(file, end, options, columns, *builder);
    if (!fast.run(pos)) {
      builder.emplace(s, end - pos, options.max_text_bytes);
      builder->set_strict(options.strict);
      const auto* begin = reinterpret_cast<const char*>(file.data());
      BuilderSink sink{*builder, columns, begin, begin + file.size()};
      const QuotedScanEnd scan =
          scan_quoted_records(file, pos, end, options.delimiter, options.quote, sink);
      if (scan.unterminated) chunk.unterminated_at = scan.unterminated_at;
      chunk.end = scan.end;
    }
  }
  chunk.bad_cells = std::move(builder->bad_cells());
  auto block = builder->finish();
  if (!block) return fail(std::move(block.error()));
  chunk.block = std::move(*block);
  return chunk;
}

}  // namespace tolmek
