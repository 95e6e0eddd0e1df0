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

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.hpp"
#include "common/mi_alloc.hpp"
#include "common/result.hpp"

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

namespace tolmek::tlmk {

using ByteView = std::span<const std::uint8_t>;
using Bytes = MiVector<std::uint8_t>;

inline constexpr std::string_view kRowGroupMarker = "RG0";
inline constexpr std::string_view kFooterMagic = "TMK0";
inline constexpr std::size_t kRowGroupHeaderSize = 3 + 8 + 4;
inline constexpr std::size_t kFooterHeaderSize = 4 + 8 + 4;  // also the smallest valid file
inline constexpr std::size_t kMaxNameBytes = 65535;
inline constexpr std::size_t kStagingBytes = 32 * 1024;
inline constexpr int kZstdLevel = 1;

// The dtype code of a column: the discriminant of its HyperType. Codes 7 to 255 are invalid but
// may be met in files; readers carry them as raw bytes.
enum class TlmkType : std::uint8_t {
  Int64 = 0,
  Float64 = 1,
  Boolean = 2,
  Utf8 = 3,
  Date = 4,
  Timestamp = 5,
  Json = 6,
};

inline std::uint8_t type_code(HyperType type) { return static_cast<std::uint8_t>(type); }

// Whether a chunk of this code carries an offsets stream: every code but 0, 1, 2, 4 and 5.
inline bool has_offsets_stream(std::uint8_t code) { return !(code < 6 && ((0x37u >> code) & 1u)); }

// The type name of a code ("Int64" .. "Json"), or "Unknown" above 6.
std::string_view code_name(std::uint8_t code);

// ---- Footer -----------------------------------------------------------------------------------

struct FooterColumn {
  std::string name;  // empty when the stored bytes are not valid UTF-8
  std::uint8_t dtype = 0;
};

struct Footer {
  std::uint64_t offset = 0;  // position of the magic; row groups occupy [0, offset)
  std::uint64_t total_rows = 0;
  std::vector<FooterColumn> columns;
};

// The footer bytes for a schema; names are cut to their first 65,535 bytes. names and codes are
// paired by position; extra entries of the longer list are left out.
Bytes encode_footer(std::span<const std::string> names, std::span<const std::uint8_t> codes,
                    std::uint64_t total_rows);

// True when "TMK0" occurs in the footer bytes only at offset 0, so that the backward scan of a
// reader finds this footer and not a later occurrence inside a name, a length or the row total.
bool footer_is_unambiguous(ByteView footer);

// Position of the last "TMK0" in the bytes (the one nearest the end), if any: the backward scan
// every reader uses to find the footer.
std::optional<std::size_t> find_footer_magic(ByteView bytes);

// Position of the footer magic found by the backward scan. Errors: "File too small" (under 16
// bytes), "Footer TMK0 not found (Invalid format)", "Footer corrupted" (under 16 bytes from the
// magic to the end).
Result<std::uint64_t> locate_footer(ByteView file);

// locate_footer, then the footer's fields; a column entry that runs past the end of the file is
// an error.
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

// Walks row groups and their chunks inside [0, footer offset). The walk ends at the first
// position that does not start with "RG0" (or leaves fewer than 3 bytes before the footer).
// Headers and chunk lengths that run past the footer, and a chunk count above the footer's
// column count, are errors.
class RowGroupWalker {
 public:
  RowGroupWalker(ByteView file, const Footer& footer);

  // The next row group's header, or nothing when the walk has ended. Call next_chunk exactly
  // header.num_cols times (or skip_chunks) before asking for the next row group.
  Result<std::optional<RowGroupHeader>> next_row_group();
  // The next chunk of the current row group, with its compressed streams as views into the file.
  Result<ChunkView> next_chunk();
  // Steps over the remaining chunks of the current row group.
  Status skip_chunks();

  std::uint64_t position() const { return position_; }

 private:
  Result<ByteView> take(std::uint64_t length, const char* what);

  ByteView region_;  // [0, footer offset)
  std::uint64_t footer_columns_;
  std::uint64_t position_ = 0;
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

// Decompresses one complete frame (zstd verifies the content checksum when present). Errors are
// zstd's text, or "Truncated zstd frame" when the input ends inside the frame.
Result<Bytes> decompress_frame(ByteView frame);

// Decompresses one frame piece by piece through a small buffer, handing each piece (in order) to
// consume; pieces have arbitrary lengths. For scans that need each byte once.
template <class Consume>
Status decompress_frame_each(ByteView frame, Consume&& consume);

// ---- Implementation details of the template above ---------------------------------------------

class ZstdStreamDecoder {
 public:
  explicit ZstdStreamDecoder(ByteView frame);
  ZstdStreamDecoder(const ZstdStreamDecoder&) = delete;
  ZstdStreamDecoder& operator=(const ZstdStreamDecoder&) = delete;
  ~ZstdStreamDecoder();
  // The next decompressed piece; an empty piece once the frame is complete.
  Result<ByteView> next();

 private:
  ZSTD_DCtx_s* context_ = nullptr;
  ByteView input_;
  std::size_t consumed_ = 0;
  bool done_ = false;
  std::vector<std::uint8_t> buffer_;
};

template <class Consume>
Status decompress_frame_each(ByteView frame, Consume&& consume) {
  ZstdStreamDecoder decoder(frame);
  while (true) {
    auto piece = decoder.next();
    if (!piece) return fail(std::move(piece.error()));
    if (piece->empty()) return {};
    consume(*piece);
  }
}

}  // namespace tolmek::tlmk
