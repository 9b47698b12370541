// The read-back check that ends `lorvex flash`, fed the flash as the memory
// read hands it over: in pieces whose edges fall anywhere.
#include "flash_verify.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "failure.h"

namespace lorvex::cli {
namespace {

std::vector<uint8_t> Written() {
  std::vector<uint8_t> bytes(300);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 1);
  return bytes;
}

// Runs the check over `back` in pieces of `piece` bytes; the failure's
// sentence, or "" when it passed.
std::string Check(const std::vector<uint8_t>& written, const std::vector<uint8_t>& back,
                  size_t piece) {
  try {
    FlashVerifier verifier(0x08000000, written, 2);
    for (size_t at = 0; at < back.size(); at += piece) {
      verifier.Take(back.data() + at, std::min(piece, back.size() - at));
    }
    verifier.Finish();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.exit_code(), EX_IOERR);
    return failure.what();
  }
  return "";
}

TEST(FlashVerifier, FindsTheFirstWrongByteWhereverItLies) {
  const std::vector<uint8_t> written = Written();
  for (const size_t piece : {size_t{1}, size_t{64}, size_t{299}, size_t{300}}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(Check(written, written, piece), "");
    for (const size_t wrong : {size_t{0}, size_t{63}, size_t{64}, size_t{298}, size_t{299}}) {
      std::vector<uint8_t> back = written;
      back[wrong] ^= 0x01;
      const std::string sentence = Check(written, back, piece);
      EXPECT_NE(sentence.find(fmt::format("at 0x{:08X} holds", 0x08000000 + wrong)),
                std::string::npos)
          << sentence;
      EXPECT_NE(sentence.find("--probe 2"), std::string::npos) << sentence;
    }
  }
}

TEST(FlashVerifier, FailsWhenTooFewOrTooManyBytesComeBack) {
  const std::vector<uint8_t> written = Written();
  const std::vector<uint8_t> short_back(written.begin(), written.end() - 1);
  EXPECT_NE(Check(written, short_back, 64).find("299 of the 300 bytes"), std::string::npos);
  std::vector<uint8_t> long_back = written;
  long_back.push_back(0xFF);
  EXPECT_NE(Check(written, long_back, 64).find("more bytes came back"), std::string::npos);
}

}  // namespace
}  // namespace lorvex::cli
