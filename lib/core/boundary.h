// SPDX-License-Identifier: MIT OR Apache-2.0
// The edge between the library and its caller, who may be C, C#, Python or
// anything else that loads it: nothing thrown inside may cross it. Each export
// runs its work through Guarded, which turns anything thrown below it (in
// practice a failed allocation) into the export's failure result: the lack of
// working memory where the export has a result for it, otherwise the one for
// a failed transfer. What the work had taken is released by its own
// destructors on the way out, and the links stay in a state their next call
// can use: an exception can only come from an allocation, which is made
// before the transfer it serves.
#pragma once

#include <type_traits>
#include <utility>

namespace lorvex {

template <typename Work>
std::invoke_result_t<Work> Guarded(std::invoke_result_t<Work> failure, Work&& work) noexcept {
  try {
    return std::forward<Work>(work)();
  } catch (...) {
    return failure;
  }
}

}  // namespace lorvex
