// The read-back check after a download: the flash as it comes back, piece by
// piece, against the bytes that were written from `base` on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lorvex::cli {

class FlashVerifier {
 public:
  // `probe` is the --probe number that the failure's advice names.
  FlashVerifier(uint32_t base, const std::vector<uint8_t>& written, int probe)
      : base_(base), written_(written), probe_(probe) {}

  // Fails with EX_IOERR at the first byte that differs, naming its address,
  // and at bytes past the end of what was written.
  void Take(const uint8_t* bytes, size_t count);
  // Fails with EX_IOERR unless every byte written came back.
  void Finish() const;

 private:
  uint32_t base_;
  const std::vector<uint8_t>& written_;
  int probe_;
  size_t checked_ = 0;
};

}  // namespace lorvex::cli
