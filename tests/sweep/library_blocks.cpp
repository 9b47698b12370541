// SPDX-License-Identifier: MIT OR Apache-2.0
#include "sweep/library_blocks.h"

#include <link.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "lorvex/lorvex.h"

namespace lorvex::test::library_blocks {

namespace {

// The library's executable segment; empty until Watch.
std::atomic<uintptr_t> g_code_begin{0};
std::atomic<uintptr_t> g_code_end{0};

// Live blocks of the library. Nothing here may allocate: every allocation of
// the process comes through. A spin lock, since the library frees blocks on
// threads of its own (the HID writes).
struct Live {
  void* block;
  uint64_t serial;
};
constexpr size_t kMostLive = 4096;
Live g_live[kMostLive];
size_t g_live_count = 0;
uint64_t g_serial = 0;
std::atomic_flag g_lock = ATOMIC_FLAG_INIT;

class Lock {
 public:
  Lock() {
    while (g_lock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~Lock() { g_lock.clear(std::memory_order_release); }
};

bool InLibrary(const void* caller) {
  const auto at = reinterpret_cast<uintptr_t>(caller);
  return at >= g_code_begin.load(std::memory_order_relaxed) &&
         at < g_code_end.load(std::memory_order_relaxed);
}

// The serial of the allocation to fail; 0: none.
uint64_t g_fail_serial = 0;

void* Take(size_t size, const void* caller) {
  const bool ours = InLibrary(caller);
  if (ours) {
    const Lock lock;
    if (g_fail_serial != 0 && g_serial + 1 == g_fail_serial) {
      g_fail_serial = 0;
      ++g_serial;
      return nullptr;
    }
  }
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr || !ours) return block;
  const Lock lock;
  // More live blocks than the table holds would be a leak in itself; the
  // count then stays above any mark for good.
  if (g_live_count < kMostLive) g_live[g_live_count++] = {block, ++g_serial};
  return block;
}

void Give(void* block) {
  if (block == nullptr) return;
  {
    const Lock lock;
    for (size_t i = 0; i < g_live_count; ++i) {
      if (g_live[i].block != block) continue;
      g_live[i] = g_live[--g_live_count];
      break;
    }
  }
  std::free(block);
}

int FindCode(dl_phdr_info* info, size_t, void* data) {
  const auto target = reinterpret_cast<uintptr_t>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
    const uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
    const uintptr_t end = begin + segment.p_memsz;
    if (target < begin || target >= end) continue;
    g_code_begin = begin;
    g_code_end = end;
    return 1;
  }
  return 0;
}

}  // namespace

void Watch() {
  dl_iterate_phdr(FindCode, reinterpret_cast<void*>(&Lorvex_Reset));
}

uint64_t Mark() {
  const Lock lock;
  return g_serial;
}

size_t LiveSince(uint64_t mark) {
  const Lock lock;
  size_t count = 0;
  for (size_t i = 0; i < g_live_count; ++i) count += g_live[i].serial > mark ? 1 : 0;
  return count;
}

void FailAllocation(uint64_t n) {
  const Lock lock;
  g_fail_serial = g_serial + n;
}

}  // namespace lorvex::test::library_blocks

namespace blocks = lorvex::test::library_blocks;

void* operator new(size_t size) {
  void* block = blocks::Take(size, __builtin_return_address(0));
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void* operator new[](size_t size) {
  void* block = blocks::Take(size, __builtin_return_address(0));
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return blocks::Take(size, __builtin_return_address(0));
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return blocks::Take(size, __builtin_return_address(0));
}
void operator delete(void* block) noexcept {
  blocks::Give(block);
}
void operator delete[](void* block) noexcept {
  blocks::Give(block);
}
void operator delete(void* block, size_t) noexcept {
  blocks::Give(block);
}
void operator delete[](void* block, size_t) noexcept {
  blocks::Give(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  blocks::Give(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  blocks::Give(block);
}
