// SPDX-License-Identifier: MIT OR Apache-2.0
// Writes the sample firmware image the demo offers by default: a made-up
// program of 48 KiB (a vector table followed by pseudo-random code words), so
// that the demo never needs an image from elsewhere.
#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
    return 2;
  }
  constexpr size_t kSize = 48 * 1024;
  std::vector<uint8_t> image(kSize);
  uint32_t state = 0x2545F491;
  for (size_t i = 0; i < kSize; i += 4) {
    uint32_t word;
    if (i == 0) {
      word = 0x20005000;  // initial stack pointer
    } else if (i < 0x40) {
      word = 0x00000101 + static_cast<uint32_t>(i) * 2;  // handler addresses
    } else {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      word = state;
    }
    for (int b = 0; b < 4; ++b)
      image[i + static_cast<size_t>(b)] = static_cast<uint8_t>(word >> (8 * b));
  }
  FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) return 1;
  const bool ok = std::fwrite(image.data(), 1, image.size(), out) == image.size();
  return std::fclose(out) == 0 && ok ? 0 : 1;
}
