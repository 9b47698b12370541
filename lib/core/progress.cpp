// SPDX-License-Identifier: MIT OR Apache-2.0
#include "core/progress.h"

#include "core/boundary.h"
#include "core/result_codes.h"
#include "lorvex/lorvex.h"

namespace lorvex::progress {

namespace {
Listener g_listener;
}

Listener& CurrentListener() {
  return g_listener;
}

}  // namespace lorvex::progress

// Replaces any earlier pair whole. A null callback turns reporting off, since Report tests it
// first; the context is kept as a bare pointer and handed back unchanged.
extern "C" LORVEX_API int32_t LORVEX_CALL
Lorvex_SetProgressCallback(LorvexProgressCallback callback, void* context) {
  return lorvex::Guarded(lorvex::kOk, [&]() -> int32_t {
    lorvex::progress::CurrentListener() = {callback, context};
    return lorvex::kOk;
  });
}
