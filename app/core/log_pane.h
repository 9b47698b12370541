// SPDX-License-Identifier: MIT OR Apache-2.0
// LogPane: the updater's log writer. Each line is stamped with the local
// time, written to standard output and handed to the window, which appends it
// to its log control. It may be called from any thread: the window's sink is
// called on the writer's thread and must carry the line over to the window
// thread itself.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <functional>
#include <string>

namespace lorvex::tarnwick {

struct LocalTime {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;

  static LocalTime Now();
};

class LogPane {
 public:
  // One line, time stamp and line end included, with its terminating zero.
  static constexpr size_t kLineBuffer = 5120;

  // Receives every line as written ("hh:mm:ss:mmm>> text\r\n", or a bare
  // "\r\n"), in the local 8-bit code page.
  using Sink = std::function<void(const char* line)>;

  // The line for `text` at `time`, as Write builds it.
  static std::string FormatLine(const LocalTime& time, const char* text);

  explicit LogPane(Sink sink = {}) : sink_(std::move(sink)) {}
  // Set before any thread writes.
  void SetSink(Sink sink) { sink_ = std::move(sink); }

  // printf-style. A null format writes nothing; an empty one a bare line end,
  // which goes to the window only.
#if defined(__GNUC__)
  void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
#else
  void Write(const char* format, ...);
#endif
  void WriteV(const char* format, va_list args);

 private:
  Sink sink_;
};

}  // namespace lorvex::tarnwick
