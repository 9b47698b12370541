// SPDX-License-Identifier: MIT OR Apache-2.0
#include "log_pane.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace lorvex::tarnwick {

namespace {

// Turns a printf-style message into one time-stamped line, prints it and hands it to the sink.
// Write passes its arguments through WriteV, which stamps the current time; FormatLine brings its
// own time and returns the line instead. Both end in BuildLine, so the layout and the cut are the
// same.
constexpr char kLineEnd[] = "\r\n";
constexpr size_t kLineEndLength = sizeof kLineEnd - 1;

// Builds the line in `line` (kLineBuffer bytes) and returns its length. A
// text too long for the buffer is cut so that the line still ends in CR LF.
size_t BuildLine(char* line, const LocalTime& time, const char* format, va_list args) {
  constexpr size_t kRoom = LogPane::kLineBuffer - kLineEndLength;  // text and zero
  int stamp = std::snprintf(line, kRoom, "%02d:%02d:%02d:%03d>> ", time.hour, time.minute,
                            time.second, time.millisecond);
  if (stamp < 0) stamp = 0;
  size_t length = static_cast<size_t>(stamp) < kRoom ? static_cast<size_t>(stamp) : kRoom - 1;
  const int text = std::vsnprintf(line + length, kRoom - length, format, args);
  if (text > 0) {
    // vsnprintf returns the length it wanted, not what it wrote, hence the clamp. With a
    // 15-character stamp, 5103 bytes remain; a 6000-character text counts as 5102, and the line
    // ends at 5119 characters plus its zero.
    length +=
        static_cast<size_t>(text) < kRoom - length ? static_cast<size_t>(text) : kRoom - length - 1;
  }
  // Copies the terminating zero too, since the sink takes the line as a C string.
  std::memcpy(line + length, kLineEnd, sizeof kLineEnd);
  return length + kLineEndLength;
}

size_t BuildLineOf(char* line, const LocalTime& time, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const size_t length = BuildLine(line, time, format, args);
  va_end(args);
  return length;
}

}  // namespace

LocalTime LocalTime::Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm parts{};
#if defined(_WIN32)
  localtime_s(&parts, &seconds);
#else
  localtime_r(&seconds, &parts);
#endif
  // Taken from the same `now` as the seconds, so the milliseconds belong to the second shown.
  const auto since_second = now - std::chrono::time_point_cast<std::chrono::seconds>(now);
  LocalTime time;
  time.hour = parts.tm_hour;
  time.minute = parts.tm_min;
  time.second = parts.tm_sec;
  time.millisecond =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(since_second).count());
  return time;
}

std::string LogPane::FormatLine(const LocalTime& time, const char* text) {
  char line[kLineBuffer];
  const size_t length = BuildLineOf(line, time, "%s", text);
  return std::string(line, length);
}

void LogPane::Write(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteV(format, args);
  va_end(args);
}

void LogPane::WriteV(const char* format, va_list args) {
  if (format == nullptr) return;
  if (*format == '\0') {
    if (sink_) sink_(kLineEnd);
    return;
  }
  char line[kLineBuffer];
  const size_t length = BuildLine(line, LocalTime::Now(), format, args);
  std::fwrite(line, 1, length, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  // `line` lives on this stack: a sink that defers its work must copy the text first.
  if (sink_) sink_(line);
}

}  // namespace lorvex::tarnwick
