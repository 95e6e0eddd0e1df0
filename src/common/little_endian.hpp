// Little-endian integers in byte buffers, read without assuming the buffer is aligned.
#pragma once

#include <concepts>
#include <cstdint>

namespace tolmek {

// The unsigned integer stored at `at` in little-endian byte order.
template <std::unsigned_integral T>
T load_le(const std::uint8_t* at) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(T{at[i]} << (8 * i));
  return value;
}

}  // namespace tolmek
