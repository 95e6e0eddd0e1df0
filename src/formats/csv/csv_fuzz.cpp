// CSV: bytes through the memory-mapped parallel reader. The leading bytes choose the delimiter,
// the header flag, the chunk size and the schema; the file is read once on one worker and once on
// two, and both reads must give the same frame (or both fail).
#include <oneapi/tbb/task_arena.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "formats/csv/loading.hpp"
#include "fuzz_input.hpp"
#include "render/json_rows.hpp"

namespace {

constexpr std::uint8_t kDelimiters[] = {',', ';', '\t', '|', ' ', '"', '\n', 0};
constexpr std::uint64_t kChunkSizes[] = {0, 1, 2, 3, 7, 16, 64, 1 << 20};
const char* const kSchemas[] = {
    "",
    "{}",
    R"({"column_names":["a"],"column_types":["Utf8"]})",
    R"({"column_names":["a","b"],"column_types":["Int64","Float64"]})",
    R"({"column_names":["a","b","c"],"column_types":["Boolean","Date","Timestamp"]})",
    R"({"column_names":["a","b","c"],"column_types":["Utf8","Int64","Json"]})",
    R"({"column_names":["a","b"],"column_types":["Float64","Utf8"]})",
    R"({"column_names":[],"column_types":[]})",
};

std::string load(const std::string& path, const std::string& schema, const std::string& config,
                 int workers) {
  tbb::task_arena arena(workers);
  return arena.execute([&] {
    auto frame = tolmek::load_csv_manager(path, schema, config);
    if (!frame) return "error: " + frame.error();
    return fmt::format("{} rows\n{}", frame->row_count, tolmek::manager_to_json(*frame, ~0ull));
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolmek::fuzz::ByteSource input(data, size);
  const std::uint8_t delimiter_choice = input.byte();
  const std::uint8_t flags = input.byte();
  const std::uint8_t delimiter =
      delimiter_choice < 8 ? kDelimiters[delimiter_choice] : delimiter_choice;
  const bool header = flags & 1;
  const std::uint64_t chunk = kChunkSizes[(flags >> 1) & 7];
  const char* schema = kSchemas[(flags >> 4) & 7];
  const std::string config =
      fmt::format(R"({{"delimiter": {}, "quote_char": 34, "has_header": {}, "chunk_size": {}}})",
                  delimiter, header, chunk);
  const std::string path =
      tolmek::fuzz::write_scratch("input.csv", input.rest(), input.rest_size());
  const std::string one = load(path, schema, config, 1);
  const std::string two = load(path, schema, config, 2);
  if (one != two) {
    std::fprintf(stderr, "one worker:\n%s\ntwo workers:\n%s\n", one.c_str(), two.c_str());
    __builtin_trap();
  }
  return 0;
}
