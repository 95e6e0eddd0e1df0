// Option texts: schema JSON, the name/type arrays of tolmek_create_block and the CSV reader
// options, each read on its own and then used together to load a small CSV file.
#include <cstddef>
#include <cstdint>

#include "core/schema.hpp"
#include "formats/csv/options.hpp"
#include "fuzz_input.hpp"
#include "tolmek.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string csv = [] {
    const char text[] = "a,b,c\n1,2.5,x\n-3,,\"y,z\"\n";
    return tolmek::fuzz::write_scratch("options.csv", text, sizeof(text) - 1);
  }();
  const auto texts = tolmek::fuzz::split_texts(data, size, 3);
  auto schema = tolmek::Schema::from_json_str(texts[0]);
  if (schema && schema->column_names.size() != schema->column_types.size()) {
    // Uneven arrays are the caller's business; reading them must still be safe.
    (void)schema->validate_block(schema->column_names, schema->column_types);
  }
  if (HyperBlock* block = tolmek_create_block(texts[0].c_str(), texts[1].c_str())) {
    tolmek_append_block(block);
    tolmek_reset();
  }
  (void)tolmek::CsvReaderConfig::from_json_str(texts[2]);
  if (HyperBlockManager* frame =
          tolmek_load_manager_csv(csv.c_str(), texts[0].c_str(), texts[2].c_str())) {
    (void)tolmek_manager_to_json(frame, 4);
    tolmek_free_manager(frame);
  }
  return 0;
}
