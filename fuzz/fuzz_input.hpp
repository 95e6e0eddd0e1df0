// Helpers shared by the fuzz targets: cutting one input into the texts an export takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tolmek::fuzz {

// Splits the input at NUL bytes into at most `parts` texts (the last keeps any further NULs
// out: they are dropped), so every text is a valid C string.
inline std::vector<std::string> split_texts(const std::uint8_t* data, std::size_t size, std::size_t parts) {
  std::vector<std::string> texts(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      if (texts.size() < parts) texts.emplace_back();
      continue;
    }
    texts.back().push_back(static_cast<char>(data[i]));
  }
  texts.resize(parts);
  return texts;
}

}  // namespace tolmek::fuzz
