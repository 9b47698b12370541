// SPDX-License-Identifier: MIT OR Apache-2.0
#include "progress_bar.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "lorvex/lorvex.h"
#include "platform.h"

namespace lorvex::cli {

namespace {
// Turns byte counts from the library into progress text on stderr or on a report descriptor.
// Constructing a ProgressBar registers OnReport with the object as context; each report then
// passes through OnReport, which shifts it into the whole job's range, to Show, which picks the
// output by style. The text builders and ParseReportLine keep no state, while Show remembers the
// last tenth printed and whether a bar was drawn. The destructor unregisters the callback, so the
// object must outlive no call that could still report to it.
constexpr int kBarWidth = 30;
constexpr int kNarrowestBar = 5;

// from_chars stops at the first character that is not a digit, so the end check is what rejects
// "12x". Empty text, a sign and values beyond 32 bits fail through the error code.
bool ParseNumber(std::string_view text, uint32_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}
}  // namespace

ProgressOutput ChooseProgressOutput(bool quiet, bool json, int report_fd) {
  if (report_fd >= 0) return {ProgressStyle::kReport, report_fd};
  // The default style is kNone, with which ProgressBar never registers a callback.
  if (quiet || json) return {};
  return {IsTerminal(2) ? ProgressStyle::kBar : ProgressStyle::kLines};
}

std::string BarText(std::string_view label, uint32_t done, uint32_t total, double seconds,
                    int width) {
  const double fraction = total == 0 ? 0.0 : static_cast<double>(done) / total;
  const int percent = static_cast<int>(fraction * 100.0);
  const double rate = seconds > 0 ? done / seconds : 0.0;  // bytes per second
  const double left = rate > 0 ? (total - done) / rate : 0.0;
  const std::string tail =
      fmt::format(" {:3}% {:7.1f} KB/s {:4.0f} s left", percent, rate / 1024.0, left);
  // The bar gives way first, then the end of the line: a line as wide as the
  // terminal would wrap, and a redraw in place would then add lines.
  int bar = kBarWidth;
  if (width > 0) {
    // Taken off are the last column, then the space and two brackets around the bar. At width 50,
    // "flash" (5) and a 30-column tail leave 50 - 1 - 35 - 3 = 11 columns; at width 43 they leave
    // 4, too few for a bar.
    const int room = width - 1 - static_cast<int>(label.size() + tail.size()) - 3;
    bar = std::min(kBarWidth, room);
  }
  std::string text;
  if (bar >= kNarrowestBar) {
    const int filled = static_cast<int>(fraction * bar);
    // Empty strings padded to a given width draw both parts: at 30% of 30 columns, 9 equals signs
    // and 21 spaces.
    text = fmt::format("{} [{:=<{}}{:<{}}]{}", label, "", filled, "", bar - filled, tail);
  } else {
    text = fmt::format("{}{}", label, tail);
  }
  if (width > 0 && static_cast<int>(text.size()) > width - 1) {
    text.resize(static_cast<size_t>(std::max(0, width - 1)));
  }
  return text;
}

std::string PlainText(std::string_view label, uint32_t done, uint32_t total) {
  // Widened to 64 bits because done * 100 overflows 32 bits from 42,949,673 bytes on.
  const int percent = total == 0 ? 0 : static_cast<int>(uint64_t{done} * 100 / total);
  return fmt::format("{}: {}% ({} of {} bytes)", label, percent, done, total);
}

std::string ReportLine(std::string_view label, uint32_t done, uint32_t total) {
  return fmt::format("{} {} {}\n", label, done, total);
}

// The newline ReportLine adds must be stripped first, or the total does not parse. A label with a
// space in it fails too, as its second word is read as a number. The outputs may be partly set
// when this returns false.
bool ParseReportLine(std::string_view line, std::string& label, uint32_t& done, uint32_t& total) {
  const size_t first = line.find(' ');
  const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  label = line.substr(0, first);
  return ParseNumber(line.substr(first + 1, second - first - 1), done) &&
         ParseNumber(line.substr(second + 1), total);
}

ProgressBar::ProgressBar(ProgressOutput output, std::string label)
    : output_(output), label_(std::move(label)), start_(std::chrono::steady_clock::now()) {
  if (output_.style != ProgressStyle::kNone) {
    Lorvex_SetProgressCallback(&ProgressBar::OnReport, this);
  }
  if (output_.style == ProgressStyle::kBar) escapes_ = TerminalTakesEscapes();
}

ProgressBar::~ProgressBar() {
  if (output_.style == ProgressStyle::kNone) return;
  // Unregistered before the members go, since the library holds a pointer to this object.
  Lorvex_SetProgressCallback(nullptr, nullptr);
  if (drawn_ && output_.style == ProgressStyle::kBar) std::fputc('\n', stderr);
}

void LORVEX_CALL ProgressBar::OnReport(uint32_t done, uint32_t total, void* context) {
  auto* bar = static_cast<ProgressBar*>(context);
  if (bar->whole_ == 0) {
    bar->Show(done, total);
  } else {
    // With 1000 of 4000 bytes done earlier, a report of 500 shows as 1500 of 4000. The cap keeps
    // the sum within whole_; it needs base_ to be no larger than whole_, as the subtraction is
    // unsigned.
    bar->Show(bar->base_ + std::min(done, bar->whole_ - bar->base_), bar->whole_);
  }
}

void ProgressBar::Show(uint32_t done, uint32_t total) {
  if (total == 0) return;
  switch (output_.style) {
    case ProgressStyle::kNone:
      return;
    case ProgressStyle::kReport: {
      // One short write per report: the parent never sees half a line.
      WriteAll(output_.report_fd, ReportLine(label_, done, total));
      return;
    }
    case ProgressStyle::kLines: {
      // 1200 of 4000 gives 3. Reports within the same tenth print nothing, and last_tenth_ starts
      // at -1 so that the first report prints even at 0%.
      const int tenth = static_cast<int>(uint64_t{done} * 10 / total);
      if (tenth == last_tenth_) return;
      last_tenth_ = tenth;
      fmt::print(stderr, "{}\n", PlainText(label_, done, total));
      std::fflush(stderr);
      return;
    }
    case ProgressStyle::kBar: {
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
      // The width is asked at every redraw, so that the bar follows a resize.
      const int width = TerminalWidth();
      std::string text = BarText(label_, done, total, seconds, width);
      if (escapes_) {
        text += "\x1b[K";
      } else if (width > 0) {
        // Spaces wipe what a longer line before left, short of the last column.
        text.resize(std::max(text.size(), static_cast<size_t>(width - 1)), ' ');
      }
      fmt::print(stderr, "\r{}", text);
      std::fflush(stderr);
      drawn_ = true;
      return;
    }
  }
}

}  // namespace lorvex::cli
