// JSON files: bytes written to a file and read through the mapped reader, newline-delimited or as
// one array. The first byte chooses the piece size; the file is read in one piece and in pieces
// of that size, and both reads must give the same frame (or the same message).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "formats/json/file_reader.hpp"
#include "fuzz_input.hpp"
#include "render/json_rows.hpp"

namespace {

constexpr std::size_t kPieceSizes[] = {1, 2, 3, 7, 16, 64, 256, 4096};

std::string load(const std::string& path, std::size_t piece_bytes) {
  auto frame = tolmek::read_json_file(path, {}, piece_bytes);
  if (!frame) return "error: " + frame.error();
  std::string shown = fmt::format("{} rows\n", frame->row_count);
  for (std::size_t c = 0; c < frame->schema->column_count(); ++c) {
    shown += fmt::format("{}:{}\n", frame->schema->column_names[c],
                         tolmek::type_name(frame->schema->column_types[c]));
  }
  return shown + tolmek::manager_to_json(*frame, ~0ull);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolmek::fuzz::ByteSource input(data, size);
  const std::size_t piece_bytes = kPieceSizes[input.byte() & 7];
  const std::string path =
      tolmek::fuzz::write_scratch("input.json", input.rest(), input.rest_size());
  const std::string whole = load(path, tolmek::kJsonBlockBytes);
  const std::string pieces = load(path, piece_bytes);
  if (whole != pieces) {
    std::fprintf(stderr, "one piece:\n%s\npieces of %zu bytes:\n%s\n", whole.c_str(), piece_bytes,
                 pieces.c_str());
    __builtin_trap();
  }
  return 0;
}
