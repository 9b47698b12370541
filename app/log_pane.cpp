#include "log_pane.h"

#include <QMetaObject>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <cstdarg>
#include <cstdio>

QString LogPane::FormatLine(const QTime& time, const char* text) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d:%03d>> ", time.hour(), time.minute(),
                time.second(), time.msec());
  return QString::fromLocal8Bit(stamp) + QString::fromLocal8Bit(text) + QStringLiteral("\r\n");
}

void LogPane::Write(const char* format, ...) {
  if (format == nullptr) return;
  if (*format == '\0') {
    Append(QStringLiteral("\r\n"));
    return;
  }
  // A line longer than the buffer is cut at its end; none of the updater's
  // messages comes near it.
  char text[kLineBuffer];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  const QString line = FormatLine(QTime::currentTime(), text);
  const QByteArray bytes = line.toLocal8Bit();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  // Linux has no debugger output channel like the one the Windows build
  // writes to; standard output is the only other copy.
  Append(line);
}

void LogPane::Append(const QString& line) {
  QPlainTextEdit* control = control_.data();
  if (control == nullptr) return;
  QMetaObject::invokeMethod(
      control,
      [control, line] {
        QTextCursor cursor = control->textCursor();
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(line);
        cursor.movePosition(QTextCursor::End);
        control->setTextCursor(cursor);
      },
      Qt::AutoConnection);
}
