// Reads of native files stay within what the file's row counts allow, however far a damaged or
// hostile stream would inflate.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "formats/native/reader.hpp"
#include "support/temp_dir.hpp"
#include "support/tlmk_craft.hpp"

namespace craft = tolmek::fixtures::tlmk;
using tolmek::TlmkReader;
using tolmek::fixtures::TempDir;

// A stream that inflates far beyond what its row group's rows allow fails before the excess is
// stored, whether its header states its size or not: a small file declaring one row cannot make
// a read allocate gigabytes.
TEST(NativeBounds, StreamsLongerThanTheirRowsAllowFail) {
  TempDir dir;
  struct Case {
    const char* name;
    std::uint8_t code;
    bool declared;
    const char* limit;
  };
  const Case cases[] = {{"int declared", craft::Int64, true, "8 bytes"},
                        {"int streamed", craft::Int64, false, "8 bytes"},
                        {"bool declared", craft::Boolean, true, "1 bytes"},
                        {"text streamed", craft::Utf8, false, "2 bytes"},
                        {"text declared", craft::Utf8, true, "2 bytes"}};
  const std::uint64_t inflated = std::uint64_t{256} << 20;
  const std::string declared = craft::zstd_zeros(inflated, true);
  const std::string streamed = craft::zstd_zeros(inflated, false);
  const std::string offsets = craft::zstd_frame(std::string("\0\0\0\0\2\0\0\0", 8));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes =
        craft::row_group_header(1, 1) +
        craft::raw_chunk(0, c.code, c.declared ? declared : streamed,
                         craft::has_offsets(c.code) ? &offsets : nullptr) +
        craft::footer({{"x", c.code}}, 1);
    const std::string path = dir.write("bomb.tlmk", bytes);
    auto reader = TlmkReader::open(path);
    ASSERT_TRUE(reader.has_value());
    auto head = reader->read_head(1);
    ASSERT_FALSE(head.has_value());
    EXPECT_NE(head.error().find(std::string("more than the ") + c.limit), std::string::npos)
        << head.error();
    if (c.code == craft::Int64) EXPECT_FALSE(reader->sum_column("x").has_value());
  }
}
