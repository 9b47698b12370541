// SPDX-License-Identifier: MIT OR Apache-2.0
// -v: each library call the tool makes, with its arguments, its result and
// the time it took, on stderr so that stdout keeps the JSON document clean.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace lorvex::cli {

inline bool& TraceEnabled() {
  static bool enabled = false;
  return enabled;
}

template <typename... Args>
void Trace(fmt::format_string<Args...> format, Args&&... args) {
  if (!TraceEnabled()) return;
  fmt::print(stderr, "lorvex: {}\n", fmt::format(format, std::forward<Args>(args)...));
  std::fflush(stderr);
}

// Runs one library call and traces it as `call` (its name and arguments).
template <typename Call>
int32_t Traced(std::string_view call, Call&& run) {
  const auto start = std::chrono::steady_clock::now();
  const int32_t result = run();
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  Trace("{} = {} ({:.1f} ms)", call, result, took.count());
  return result;
}

}  // namespace lorvex::cli
