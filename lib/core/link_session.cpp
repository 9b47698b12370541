// SPDX-License-Identifier: MIT OR Apache-2.0
#include "core/link_session.h"

#include "core/boundary.h"
#include "core/result_codes.h"

namespace lorvex {

namespace {
LinkSession g_session;
}

LinkSession& Session() {
  return g_session;
}

}  // namespace lorvex

// Stores the index without a range check and touches no link; the session holds it for whichever
// later call reads it.
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_SetLinkIndex(int32_t link_index) {
  return lorvex::Guarded(lorvex::kOk, [&]() -> int32_t {
    lorvex::Session().link_index = link_index;
    return lorvex::kOk;
  });
}
