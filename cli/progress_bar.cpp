#include "progress_bar.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>

#include "lorvex/lorvex.h"

namespace lorvex::cli {

namespace {
constexpr int kBarWidth = 30;
}

ProgressStyle ChooseProgressStyle(bool quiet, bool json) {
  if (quiet || json) return ProgressStyle::kNone;
  return isatty(STDERR_FILENO) != 0 ? ProgressStyle::kBar : ProgressStyle::kLines;
}

ProgressBar::ProgressBar(ProgressStyle style, std::string label)
    : style_(style), label_(std::move(label)), start_(std::chrono::steady_clock::now()) {
  if (style_ != ProgressStyle::kNone) Lorvex_SetProgressCallback(&ProgressBar::OnReport, this);
}

ProgressBar::~ProgressBar() {
  if (style_ == ProgressStyle::kNone) return;
  Lorvex_SetProgressCallback(nullptr, nullptr);
  if (drawn_ && style_ == ProgressStyle::kBar) std::fputc('\n', stderr);
}

void ProgressBar::OnReport(uint32_t done, uint32_t total, void* context) {
  static_cast<ProgressBar*>(context)->Show(done, total);
}

void ProgressBar::Show(uint32_t done, uint32_t total) {
  if (total == 0) return;
  const double fraction = static_cast<double>(done) / total;
  const int percent = static_cast<int>(fraction * 100.0);
  if (style_ == ProgressStyle::kLines) {
    const int tenth = percent / 10;
    if (tenth == last_tenth_) return;
    last_tenth_ = tenth;
    fmt::print(stderr, "{}: {}% ({} of {} bytes)\n", label_, percent, done, total);
    std::fflush(stderr);
    return;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double rate = seconds > 0 ? done / seconds : 0.0;  // bytes per second
  const double left = rate > 0 ? (total - done) / rate : 0.0;
  const int filled = static_cast<int>(fraction * kBarWidth);
  fmt::print(stderr, "\r{} [{:=<{}}{:<{}}] {:3}% {:7.1f} KB/s {:4.0f} s left ", label_, "", filled,
             "", kBarWidth - filled, percent, rate / 1024.0, left);
  std::fflush(stderr);
  drawn_ = true;
}

}  // namespace lorvex::cli
