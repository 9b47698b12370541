// Shows the library's progress reports on stderr while a long operation runs:
// a redrawn bar with percent, speed and time left on a terminal, a plain line
// per tenth of the work otherwise (logs and pipes get no control characters).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace lorvex::cli {

enum class ProgressStyle { kNone, kBar, kLines };

// The style for stderr as it is: none when quiet or writing JSON.
ProgressStyle ChooseProgressStyle(bool quiet, bool json);

// Registers itself with the library for its lifetime.
class ProgressBar {
 public:
  ProgressBar(ProgressStyle style, std::string label);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

 private:
  static void OnReport(uint32_t done, uint32_t total, void* context);
  void Show(uint32_t done, uint32_t total);

  ProgressStyle style_;
  std::string label_;
  std::chrono::steady_clock::time_point start_;
  int last_tenth_ = -1;
  bool drawn_ = false;
};

}  // namespace lorvex::cli
