// The engine's one way of reporting failure: a value, or a human-readable message.
#pragma once

#include <expected>
#include <string>

namespace tolmek {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace tolmek
