// LogPane: the updater's log. Each line is stamped with the local time,
// written to standard output and appended to the log control. It may be
// called from any thread; the control is only ever touched on the window
// thread.
#pragma once

#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QTime>

class LogPane {
 public:
  // The line for `text` at `time`: "hh:mm:ss:mmm>> text\r\n".
  static QString FormatLine(const QTime& time, const char* text);

  explicit LogPane(QPlainTextEdit* control = nullptr) : control_(control) {}
  void Attach(QPlainTextEdit* control) { control_ = control; }

  // printf-style. A null format writes nothing; an empty one a bare line end.
  void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  static constexpr size_t kLineBuffer = 5120;
  void Append(const QString& line);

  QPointer<QPlainTextEdit> control_;
};
