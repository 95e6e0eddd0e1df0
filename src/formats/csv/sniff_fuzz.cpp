// Sniffing: any bytes as a CSV file. A sniff that succeeds names every column once, and the
// schema and reader options it answers with load the file, unless the loader finds the file
// itself at fault (a quoted field never closed), which samples cannot always see.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "formats/csv/loading.hpp"
#include "formats/csv/sniff.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = tolmek::fuzz::write_scratch("input.csv", data, size);
  const auto sniff = tolmek::sniff_csv_file(path);
  if (!sniff) return 0;
  const tolmek::Schema& schema = sniff->schema;
  const std::set<std::string> names(schema.column_names.begin(), schema.column_names.end());
  if (schema.column_names.empty() || schema.column_types.size() != schema.column_names.size() ||
      names.size() != schema.column_names.size() || names.contains("")) {
    std::fprintf(stderr, "bad schema: %s\n", schema.to_json_str().c_str());
    __builtin_trap();
  }
  const std::string options = tolmek::csv_sniff_reader_options(*sniff);
  auto frame = tolmek::load_csv_manager(path, schema.to_json_str(), options);
  if (!frame && !frame.error().starts_with("CRITICAL: Failed to read blocks from CSV: ")) {
    std::fprintf(stderr, "%s %s\ndoes not load: %s\n", schema.to_json_str().c_str(),
                 options.c_str(), frame.error().c_str());
    __builtin_trap();
  }
  return 0;
}
