// Native files: raw bytes, or a valid file (written from the CSV text of the input) truncated
// and with bits flipped, through inspection, head, schema, column sums, queries and the Parquet
// export. Nothing may crash or read outside the mapped file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "tolmek.h"

namespace {

// The file the reads see: the raw input, or a valid file damaged as the input says.
std::vector<std::uint8_t> make_file(tolmek::fuzz::ByteSource& input) {
  const std::uint8_t mode = input.byte();
  if (mode % 2 == 1) return {input.rest(), input.rest() + input.rest_size()};
  const int flips = input.byte() % 8;
  std::vector<std::uint32_t> positions;
  for (int i = 0; i < flips; ++i) positions.push_back(input.u32());
  const std::uint32_t truncate = input.u32();
  const std::string csv = tolmek::fuzz::write_scratch("seed.csv", input.rest(), input.rest_size());
  const std::string path = tolmek::fuzz::scratch_dir() + "/seed.tlmk";
  std::vector<std::uint8_t> bytes;
  if (HyperBlockManager* frame = tolmek_load_manager_csv(csv.c_str(), "", "")) {
    if (tolmek_to_tlmk(frame, path.c_str()) == 1) {
      std::ifstream in(path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      ::unlink(path.c_str());
    }
    tolmek_free_manager(frame);
  }
  if (bytes.empty()) return bytes;
  for (std::uint32_t position : positions)
    bytes[(position / 8) % bytes.size()] ^= 1u << position % 8;
  if (truncate % 4 == 1) bytes.resize(truncate / 4 % bytes.size());
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolmek::fuzz::ByteSource input(data, size);
  const std::vector<std::uint8_t> file = make_file(input);
  const std::string path = tolmek::fuzz::write_scratch("input.tlmk", file.data(), file.size());
  const std::string parquet = tolmek::fuzz::scratch_dir() + "/out.parquet";

  (void)tolmek_inspect_file_lazy(path.c_str(), "");
  (void)tolmek_read_head(path.c_str(), 3);
  // (Not every row: a few hundred bytes of zstd may stand for millions of rows of zeros.)
  (void)tolmek_read_head_json(path.c_str(), 1000);
  (void)tolmek_read_schema(path.c_str());
  for (const char* column : {"a", "b", "c", ""}) (void)tolmek_column_sum(path.c_str(), column);
  (void)tolmek_query_sql(path.c_str(), "SELECT COUNT(*) FROM t");
  (void)tolmek_query_sql(path.c_str(), "SELECT * FROM t LIMIT 4");
  (void)tolmek_export_to_parquet(path.c_str(), parquet.c_str());
  ::unlink(parquet.c_str());
  return 0;
}
