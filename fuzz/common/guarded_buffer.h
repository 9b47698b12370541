// SPDX-License-Identifier: MIT OR Apache-2.0
// A buffer of an exact size with inaccessible pages on both sides, so that
// any write or read just past either end faults at once, however large the
// buffer (the sanitizer's red zones around a heap block are small beside an
// image buffer of megabytes).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"

namespace lorvex::fuzz {

class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t size) : size_(size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t inner = (size + page - 1) / page * page;
    mapped_size_ = inner + 2 * page;
    void* mapped = mmap(nullptr, mapped_size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    FUZZ_CHECK(mapped != MAP_FAILED, "cannot map %zu bytes", mapped_size_);
    mapped_ = static_cast<uint8_t*>(mapped);
    FUZZ_CHECK(mprotect(mapped_ + page, inner, PROT_READ | PROT_WRITE) == 0, "mprotect failed");
    // The block ends where the guard page after it begins.
    data_ = mapped_ + page + (inner - size);
  }
  ~GuardedBuffer() { munmap(mapped_, mapped_size_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  size_t size_;
  size_t mapped_size_ = 0;
  uint8_t* mapped_ = nullptr;
  uint8_t* data_ = nullptr;
};

}  // namespace lorvex::fuzz
