// UpdateWorker: runs one firmware update on a thread of its own. It reaches
// the window only through queued signals and the log.
#pragma once

#include <QByteArray>
#include <QThread>

class LogPane;

class UpdateWorker : public QThread {
  Q_OBJECT

 public:
  UpdateWorker(QByteArray firmware_path, LogPane& log, QObject* parent = nullptr)
      : QThread(parent), firmware_path_(std::move(firmware_path)), log_(log) {}

 signals:
  void UpdateStarted();
  void UpdateFinished(bool succeeded);

 protected:
  void run() override;

 private:
  const QByteArray firmware_path_;
  LogPane& log_;
};
