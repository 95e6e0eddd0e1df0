// Integrity of native files: every bit of a small file is flipped in turn, and every read of the
// damaged file either fails or returns exactly the values written. The zstd streams carry content
// checksums; the framing (markers, lengths, codes, footer) has none, and where a flip there goes
// unnoticed it is listed by region rather than hidden.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "formats/native/reader.hpp"
#include "support/frame_builder.hpp"
#include "support/tlmk_test_files.hpp"
#include "tolmek.h"

using namespace tolmek;
using namespace tolmek::fixtures;

namespace {

enum class Region { RowGroupHeader, ChunkHeader, StreamLength, Stream, Footer };

const char* region_name(Region region) {
  switch (region) {
    case Region::RowGroupHeader: return "row group header";
    case Region::ChunkHeader: return "chunk index/type";
    case Region::StreamLength: return "stream length";
    case Region::Stream: return "zstd stream";
    case Region::Footer: return "footer";
  }
  return "?";
}

std::uint64_t le64(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | bytes[at + i];
  return value;
}

// The region of every byte of a well-formed file, from its layout.
std::vector<Region> regions_of(const std::vector<std::uint8_t>& bytes, std::uint64_t footer) {
  std::vector<Region> regions(bytes.size(), Region::Footer);
  std::size_t at = 0;
  const auto mark = [&](std::size_t n, Region region) {
    for (std::size_t i = 0; i < n; ++i) regions[at + i] = region;
    at += n;
  };
  while (at < footer) {
    const std::uint32_t cols = bytes[at + 11] | bytes[at + 12] << 8;
    mark(tlmk::kRowGroupHeaderSize, Region::RowGroupHeader);
    for (std::uint32_t c = 0; c < cols; ++c) {
      const std::uint8_t code = bytes[at + 2];
      mark(3, Region::ChunkHeader);
      for (int stream = tlmk::has_offsets_stream(code) ? 2 : 1; stream > 0; --stream) {
        const std::uint64_t length = le64(bytes, at);
        mark(8, Region::StreamLength);
        mark(length, Region::Stream);
      }
    }
  }
  return regions;
}

struct Reads {
  std::string head;
  std::string schema;
  std::string sum_i;
  std::string sum_f;
  std::string count;
};

// What each read gives, or "error" for a read that reports a failure.
Reads read_all(const std::string& path) {
  Reads reads;
  auto reader = TlmkReader::open(path);
  if (!reader) return {"error", "error", "error", "error", "error"};
  auto head = reader->read_head(100);
  reads.head = head ? head->to_json_string() : "error";
  reads.schema = reader->get_schema_json();
  auto sum_i = reader->sum_column("i");
  reads.sum_i = sum_i ? std::to_string(*sum_i) : "error";
  auto sum_f = reader->sum_column("f");
  reads.sum_f = sum_f ? std::to_string(*sum_f) : "error";
  const char* count = tolmek_query_sql(path.c_str(), "SELECT COUNT(*)");
  reads.count = count ? count : "error";
  return reads;
}

}  // namespace

TEST(TlmkIntegrity, EveryBitFlipFailsOrReadsTheWrittenValues) {
  TempDir dir;
  const std::string path = dir.file("small.tlmk");
  HyperBlockManager* frame = make_frame(
      {make_block({"i", "f", "t", "b"}, {int_column({1, -2, 3}), float_column({0.5, 1.5, -4.25}),
                                         text_column({"ab", "", "déf"}), bool_column({1, 0, 1})}),
       make_block({"i", "f", "t", "b"},
                  {int_column({40}), float_column({8.0}), text_column({"z"}), bool_column({0})})});
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(tolmek_to_tlmk(frame, path.c_str()), 1);
  tolmek_free_manager(frame);
  const std::vector<std::uint8_t> good = read_bytes(path);
  const Reads expected = read_all(path);
  ASSERT_NE(expected.head, "error");
  ASSERT_EQ(expected.sum_i, std::to_string(42.0));
  auto footer = tlmk::read_footer(good);
  ASSERT_TRUE(footer.has_value());
  const std::vector<Region> regions = regions_of(good, footer->offset);

  const std::string damaged = dir.file("damaged.tlmk");
  std::map<Region, std::map<std::string, int>> silent;  // region -> read -> wrong answers
  for (std::size_t bit = 0; bit < good.size() * 8; ++bit) {
    std::vector<std::uint8_t> bytes = good;
    bytes[bit / 8] ^= static_cast<std::uint8_t>(1u << bit % 8);
    write_bytes(damaged, bytes);
    const Reads got = read_all(damaged);
    const Region region = regions[bit / 8];
    const auto check = [&](const char* read, const std::string& value, const std::string& want) {
      if (value != "error" && value != want) ++silent[region][read];
    };
    check("head", got.head, expected.head);
    check("schema", got.schema, expected.schema);
    check("sum i", got.sum_i, expected.sum_i);
    check("sum f", got.sum_f, expected.sum_f);
    check("count", got.count, expected.count);
  }
  for (const auto& [region, reads] : silent) {
    for (const auto& [read, count] : reads) {
      std::printf("unnoticed flips: %-17s %-7s %d\n", region_name(region), read.c_str(), count);
    }
  }
  // The streams carry checksums: no flip inside one may go unnoticed.
  EXPECT_EQ(silent.count(Region::Stream), 0u);
}
