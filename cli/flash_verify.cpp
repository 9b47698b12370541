/*
 * Compares flash contents, arriving in pieces of any size, with the bytes written. Take must get
 * the pieces in address order, since a running count is its only position; Finish comes last and
 * catches a short read-back. The written bytes are held by reference and must outlive the
 * verifier.
 */
#include "flash_verify.h"

#include <fmt/format.h>

#include "failure.h"

namespace lorvex::cli {

void FlashVerifier::Take(const uint8_t* bytes, size_t count) {
  // Subtracting cannot wrap, as checked_ never passes the size.
  if (count > written_.size() - checked_) {
    throw Failure(EX_IOERR, fmt::format("Verify failed: more bytes came back than the {} written. "
                                        "Flash again.",
                                        written_.size()));
  }
  for (size_t i = 0; i < count; ++i, ++checked_) {
    // checked_ still points at the differing byte here, which gives its address.
    if (bytes[i] == written_[checked_]) continue;
    throw Failure(EX_IOERR,
                  fmt::format("Verify failed: the flash at 0x{:08X} holds {:02X} where {:02X} was "
                              "written. Flash again; if it fails again, the chip's flash may be "
                              "worn or protected (see `lorvex --probe {} protect status`).",
                              base_ + checked_, bytes[i], written_[checked_], probe_));
  }
}

void FlashVerifier::Finish() const {
  if (checked_ == written_.size()) return;
  throw Failure(EX_IOERR, fmt::format("Verify failed: {} of the {} bytes written came back. "
                                      "Flash again.",
                                      checked_, written_.size()));
}

}  // namespace lorvex::cli
