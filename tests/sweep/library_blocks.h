// SPDX-License-Identifier: MIT OR Apache-2.0
// The heap blocks that the library under test holds. The test program
// replaces the global operator new and delete; a block counts as the
// library's when the call that asked for it returns into the library's own
// code (its functions, and the templates and inline code compiled into it).
// Blocks that libstdc++ or a C library takes on the library's behalf are not
// seen: the count covers the library's own work buffers and objects.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lorvex::test::library_blocks {

// Starts telling the library's blocks apart; call once the library is
// loaded. Blocks taken before are not counted.
void Watch();

// A point in the sequence of the library's allocations.
uint64_t Mark();

// The library's blocks taken after `mark` and not yet released.
size_t LiveSince(uint64_t mark);

// The n-th allocation the library asks for from now (counted from 1) fails:
// the throwing forms throw std::bad_alloc, the nothrow forms give null.
void FailAllocation(uint64_t n);

}  // namespace lorvex::test::library_blocks
