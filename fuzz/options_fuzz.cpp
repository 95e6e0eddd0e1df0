// Option texts: schema JSON and the name/type arrays of tolmek_create_block.
#include <cstddef>
#include <cstdint>

#include "engine/core/schema.hpp"
#include "fuzz_input.hpp"
#include "tolmek.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto texts = tolmek::fuzz::split_texts(data, size, 2);
  auto schema = tolmek::HyperSchema::from_json_str(texts[0]);
  if (schema && schema->column_names.size() != schema->column_types.size()) {
    // Uneven arrays are the caller's business; reading them must still be safe.
    (void)schema->validate_block(schema->column_names, schema->column_types);
  }
  if (HyperBlock* block = tolmek_create_block(texts[0].c_str(), texts[1].c_str())) {
    tolmek_append_block(block);
    tolmek_reset();
  }
  return 0;
}
