// SPDX-License-Identifier: MIT OR Apache-2.0
// Shows the library's progress reports while a long operation runs: a
// redrawn bar with percent, speed and time left on a terminal, a plain line
// per tenth of the work otherwise (logs and pipes get no control characters),
// or, in a child of a gang run, one machine-readable line per report on a
// descriptor its parent reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "lorvex/lorvex.h"

namespace lorvex::cli {

enum class ProgressStyle { kNone, kBar, kLines, kReport };

struct ProgressOutput {
  ProgressStyle style = ProgressStyle::kNone;
  int report_fd = -1;  // kReport: where the lines go
};

// With a report descriptor, reports go there whatever else is asked;
// otherwise none when quiet or writing JSON, and by what stderr is.
ProgressOutput ChooseProgressOutput(bool quiet, bool json, int report_fd);

// "flash [=========                     ]  30%   120.5 KB/s    4 s left",
// narrowed to fit in `width` columns less one (0: as wide as it comes).
std::string BarText(std::string_view label, uint32_t done, uint32_t total, double seconds,
                    int width = 0);
// "flash: 30% (1200 of 4000 bytes)"
std::string PlainText(std::string_view label, uint32_t done, uint32_t total);
// A report line as a gang child writes it: "flash 1200 4000". Parses one
// back; false for a line of another shape.
std::string ReportLine(std::string_view label, uint32_t done, uint32_t total);
bool ParseReportLine(std::string_view line, std::string& label, uint32_t& done, uint32_t& total);

// Registers itself with the library for its lifetime.
class ProgressBar {
 public:
  ProgressBar(ProgressOutput output, std::string label);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // For a job the tool does in several library calls: the reports that
  // follow count from `done` bytes of a job of `whole` bytes.
  void Continue(uint32_t done, uint32_t whole) {
    base_ = done;
    whole_ = whole;
  }

 private:
  static void LORVEX_CALL OnReport(uint32_t done, uint32_t total, void* context);
  void Show(uint32_t done, uint32_t total);

  ProgressOutput output_;
  std::string label_;
  std::chrono::steady_clock::time_point start_;
  int last_tenth_ = -1;
  bool drawn_ = false;
  bool escapes_ = true;  // kBar: the terminal erases to the end of a line
  uint32_t base_ = 0;
  uint32_t whole_ = 0;
};

}  // namespace lorvex::cli
