// The one guard every export runs its body in: nothing unwinds across the C boundary.
#pragma once

#include <cstdio>
#include <exception>
#include <utility>

namespace tolmek {

// Runs body() and returns its value; any exception (allocation failure included) becomes
// `failure`, with one line on standard error.
template <class R, class Body>
R guarded(R failure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "[TolmeK Core] Internal error: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "[TolmeK Core] Internal error: unknown exception\n");
  }
  return failure;
}

// The same for exports that return nothing.
template <class Body>
void guarded_void(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "[TolmeK Core] Internal error: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "[TolmeK Core] Internal error: unknown exception\n");
  }
}

}  // namespace tolmek
