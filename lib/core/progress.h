// SPDX-License-Identifier: MIT OR Apache-2.0
// Progress of the long operations (firmware update, downloads, memory read),
// reported to the host through the one callback it registered. The check for
// "no callback" is inline so that an operation nobody watches pays one load
// and one branch per group or block.
#pragma once

#include <cstdint>

#include "lorvex/lorvex.h"

namespace lorvex::progress {

// The host's function, in the exports' calling convention.
using Callback = LorvexProgressCallback;

struct Listener {
  Callback callback = nullptr;
  void* context = nullptr;
};

Listener& CurrentListener();

inline void Report(uint32_t done, uint32_t total) {
  const Listener listener = CurrentListener();  // callback and context as one pair
  if (listener.callback != nullptr) listener.callback(done, total, listener.context);
}

}  // namespace lorvex::progress
