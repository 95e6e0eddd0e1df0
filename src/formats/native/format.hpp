// The native columnar file (extension tlmk): the one codec that writers, readers, inspection and
// the Parquet export share.
//
// Layout (all integers unsigned little-endian, no padding):
//   file       = row group* footer
//   row group  = "RG0" num_rows:u64 num_cols:u32 chunk{num_cols}
//   chunk      = column_index:u16 dtype:u8 [offsets_len:u64 offsets] data_len:u64 data
//                (the offsets stream is present exactly when has_offsets_stream(dtype))
//   footer     = "TMK0" total_rows:u64 num_cols:u32 entry{num_cols}, running to the file's end
//   entry      = name_len:u16 name dtype:u8
// Every stream is one zstd frame (level 1, no dictionary, content checksum). An offsets stream
// decompresses to num_rows + 1 u32 values starting at 0; a data stream holds num_rows values.
// There is no header and no footer length: readers find the footer by scanning backwards from the
// end for "TMK0" and walk the row groups from offset 0.
//
// Every decoding function here is bounds-checked against the byte range it is given: corrupt or
// truncated input yields an error, never a read outside that range.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/mi_alloc.hpp"
#include "common/result.hpp"
#include "core/types.hpp"

struct ZSTD_CCtx_s;

namespace tolmek::tlmk {

using ByteView = std::span<const std::uint8_t>;
using Bytes = MiVector<std::uint8_t>;

static_assert(std::endian::native == std::endian::little, "the file layout is little-endian");

// Appends an unsigned integer in the layout's byte order.
template <std::unsigned_integral T>
void append_le(Bytes& out, T value) {
  const std::size_t at = out.size();
  out.resize(at + sizeof value);
  std::memcpy(out.data() + at, &value, sizeof value);
}

inline constexpr std::string_view kRowGroupMarker = "RG0";
inline constexpr std::string_view kFooterMagic = "TMK0";
inline constexpr std::size_t kRowGroupHeaderSize = 3 + 8 + 4;
inline constexpr std::size_t kFooterHeaderSize = 4 + 8 + 4;  // also the smallest valid file
inline constexpr std::size_t kMaxNameBytes = 65535;
inline constexpr std::size_t kStagingBytes = 32 * 1024;
inline constexpr int kZstdLevel = 1;

// The dtype code of a column is the discriminant of its ColumnType (core/types.hpp). Codes 7 to
// 255 are invalid but may be met in files; readers carry them as raw bytes.
inline std::uint8_t type_code(ColumnType type) { return static_cast<std::uint8_t>(type); }

// Whether a chunk of this code carries an offsets stream: every code but 0, 1, 2, 4 and 5.
inline bool has_offsets_stream(std::uint8_t code) { return !(code < 6 && ((0x37u >> code) & 1u)); }

// The type name of a code ("Int64" .. "Json"), or "Unknown" above 6.
std::string_view code_name(std::uint8_t code);

// ---- Footer -----------------------------------------------------------------------------------

inline constexpr std::size_t kMinFooterEntrySize = 2 + 1;  // an empty name and its dtype

struct FooterColumn {
  std::string name;       // as the reading caller decoded the stored bytes
  std::uint8_t code = 0;  // the stored dtype byte, unchecked
};

struct Footer {
  std::uint64_t offset = 0;  // position of the magic; row groups occupy [0, offset)
  std::uint64_t total_rows = 0;
  std::uint32_t declared_columns = 0;  // num_cols as stored
  std::vector<FooterColumn> columns;   // the entries read, in order
  bool complete() const { return columns.size() == declared_columns; }
};

// Where the decoding of a footer stopped short. The decoding itself never fails: each reader
// words these in its own terms, and decides whether the entries before the fault are enough.
enum class FooterFault : std::uint8_t {
  None,
  FileTooSmall,  // fewer than 16 bytes in all
  NoMagic,       // "TMK0" occurs nowhere in the bytes
  Truncated,     // fewer than 16 bytes run from the magic to the end
  NameLength,    // the bytes end inside the name length of entry columns.size()
  Name,          // the bytes end inside that entry's name
  Code,          // the bytes end where that entry's dtype byte should be
};

struct FooterScan {
  Footer footer;  // the fixed fields and every whole entry before the fault, names as stored
  FooterFault fault = FooterFault::None;
  bool magic = false;             // whether the decoded bytes start with "TMK0"
  std::uint64_t entry_bytes = 0;  // bytes after the fixed part, where the entries lie
  std::string cut_name;           // with fault Code: the name of the entry that lacks its dtype
};

// The footer bytes for a schema; names are cut to their first 65,535 bytes (the writer refuses
// longer names before it gets here). names and codes are paired by position; extra entries of
// the longer list are left out.
Bytes encode_footer(std::span<const std::string> names, std::span<const std::uint8_t> codes,
                    std::uint64_t total_rows);

// True when "TMK0" occurs in the footer bytes only at offset 0, so that the backward scan of a
// reader finds this footer and not a later occurrence inside a name, a length or the row total.
bool footer_is_unambiguous(ByteView footer);

// Position of the last "TMK0" in the bytes (the one nearest the end), if any: the backward scan
// every reader uses to find the footer.
std::optional<std::size_t> find_footer_magic(ByteView bytes);

// Decodes the footer held in `bytes`, which start where its magic should be and end where the
// file (or the part of it that was read) ends. Entries are read until num_cols is reached or the
// bytes end; the declared count never sizes a reservation beyond what the bytes can hold. The
// magic itself is not required (see FooterScan::magic). Faults: Truncated, NameLength, Name, Code.
FooterScan scan_footer(ByteView bytes);

// Finds the footer of a whole file (or of its tail) by the backward scan and decodes it;
// footer.offset is the position of the magic in `file`. Faults: FileTooSmall, NoMagic, then as
// scan_footer.
FooterScan scan_file_footer(ByteView file);

// The footer of a whole file, strictly: scan_file_footer, with every fault an error. Errors:
// "File too small" (under 16 bytes), "Footer TMK0 not found (Invalid format)", "Footer corrupted"
// (under 16 bytes from the magic to the end), "Footer corrupted: ..." for a column count the
// file cannot hold or an entry that runs past its end. A name that is not UTF-8 reads as "".
Result<Footer> read_footer(ByteView file);

// ---- Row groups and chunks --------------------------------------------------------------------

struct RowGroupHeader {
  std::uint64_t start = 0;  // position of "RG0"
  std::uint64_t num_rows = 0;
  std::uint32_t num_cols = 0;
};

struct ChunkView {
  std::uint16_t column_index = 0;
  std::uint8_t dtype = 0;
  ByteView offsets;  // compressed; empty when the code carries no offsets stream
  ByteView data;     // compressed
};

// The field of the row-group layout at which a walk stopped.
enum class LayoutField : std::uint8_t {
  RowCount,       // a row group's num_rows runs past the footer
  ColumnCount,    // its num_cols runs past the footer
  ChunkCount,     // it holds more chunks than the footer has columns
  ChunkHeader,    // a chunk's column index and dtype run past the footer
  OffsetsLength,  // a chunk's offsets stream length ...
  OffsetsStream,  // ... or the stream itself
  DataLength,
  DataStream,
  NoChunkLeft,  // a chunk was asked for after the last one of its row group
};

// Where a walk stopped, for each reader to word in its own terms (describe_layout_fault is the
// native reader's wording).
struct LayoutFault {
  LayoutField field = LayoutField::RowCount;
  std::uint64_t at = 0;   // where the field starts; for a row group's own fields, where it starts
  std::uint64_t end = 0;  // where the row groups end: the footer's offset
  std::uint64_t footer_columns = 0;
  RowGroupHeader group;  // the row group walked; num_cols is set for ChunkCount
  ChunkView partial;     // what was read of the chunk: its header, and its offsets once taken
};

template <class T>
using Walked = std::expected<T, LayoutFault>;

// "Corrupted file: {what} at offset {at} runs past the footer at {end}", "Corrupted file: row group
// at offset {} has {} chunks, footer has {} columns" or "Corrupted file: no chunk left in this row
// group".
std::string describe_layout_fault(const LayoutFault& fault);

// Walks row groups and their chunks inside [0, footer offset). The walk ends at the first
// position that does not start with "RG0" (or leaves fewer than 3 bytes before the footer).
// Headers and chunk lengths that run past the footer, and a chunk count above the footer's
// column count, are faults. The native reader and the Parquet conversion both walk with it.
class RowGroupWalker {
 public:
  RowGroupWalker(ByteView file, const Footer& footer);

  // The next row group's header, or nothing when the walk has ended. Call next_chunk exactly
  // header.num_cols times (or skip_chunks) before asking for the next row group.
  Walked<std::optional<RowGroupHeader>> next_row_group();
  // The next chunk of the current row group, with its compressed streams as views into the file.
  Walked<ChunkView> next_chunk();
  // Steps over the remaining chunks of the current row group.
  Walked<void> skip_chunks();

  std::uint64_t position() const { return position_; }

 private:
  bool take(std::uint64_t length, ByteView& out);
  // A length field and the stream it announces, into `stream`; the fault when either runs past
  // the footer.
  std::optional<LayoutFault> take_stream(LayoutField length_field, LayoutField stream_field,
                                         ByteView& stream, const ChunkView& partial);
  LayoutFault fault(LayoutField field, std::uint64_t at, const ChunkView& partial = {}) const;

  ByteView region_;  // [0, footer offset)
  std::uint64_t footer_columns_;
  std::uint64_t position_ = 0;
  RowGroupHeader group_;
  std::uint32_t chunks_left_ = 0;
};

// ---- zstd streams -----------------------------------------------------------------------------

// A streaming zstd compressor at level 1, content checksum on, writing one frame into a growable
// byte array through a 32 KiB staging buffer. Every error is zstd's own text.
class ZstdStreamEncoder {
 public:
  ZstdStreamEncoder() = default;
  ZstdStreamEncoder(ZstdStreamEncoder&& other) noexcept;
  ZstdStreamEncoder& operator=(ZstdStreamEncoder&&) = delete;
  ~ZstdStreamEncoder();

  // pledged_size: the exact number of bytes that will be fed; it is recorded in the frame header
  // so that decoders can size their buffer, and zstd checks it when the frame ends.
  static Result<ZstdStreamEncoder> create(std::uint64_t pledged_size);
  Status feed(ByteView bytes);
  Result<Bytes> finish();

 private:
  Status drain(int directive, ByteView input);

  ZSTD_CCtx_s* context_ = nullptr;
  Bytes output_;
  std::vector<std::uint8_t> staging_;
};

// The bytes a data stream of `rows` rows holds when its code has fixed-width values (8 bytes a
// row, Boolean 1), saturated at the largest 64-bit value. Codes with an offsets stream have no
// fixed width: their data length is the last offset.
std::uint64_t fixed_stream_bytes(std::uint8_t code, std::uint64_t rows);
// The bytes of the offsets stream of `rows` rows: rows + 1 u32 values, saturated.
std::uint64_t offsets_stream_bytes(std::uint64_t rows);
// The text length that a decompressed offsets stream states: its last whole value (0 if none).
std::uint64_t stated_text_bytes(ByteView offsets);

// Decompresses one complete frame (zstd verifies the content checksum when present) that may
// hold at most `limit` bytes: the length the chunk's rows allow (rows × width, or the text length
// its last offset states). A frame that would hold more fails before its excess is stored, so a
// small damaged or hostile file cannot make a reader allocate more than a good file of its row
// count would. Errors are zstd's text, "Truncated zstd frame" when the input ends inside the
// frame, or "Stream holds more than the N bytes its rows allow".
Result<Bytes> decompress_frame(ByteView frame, std::uint64_t limit);

}  // namespace tolmek::tlmk
