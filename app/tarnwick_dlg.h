// SPDX-License-Identifier: MIT OR Apache-2.0
// CTarnwickDlg: the updater's one window.
#pragma once

#include <QDialog>
#include <QTimer>
#include <functional>
#include <memory>

#include "log_pane.h"
#include "status_pictures.h"
#include "updater.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QThread;

class CTarnwickDlg : public QDialog {
  Q_OBJECT

 public:
  // Where the firmware file is looked for by default, below `program_folder`.
  static constexpr const char* kDefaultFirmware = "FirmwareList/FIRMWARE_USB_JTAG_Ardmore.bin";
  explicit CTarnwickDlg(const QString& program_folder, QWidget* parent = nullptr);
  ~CTarnwickDlg() override;

  // The file dialog behind "..."; replaceable so that it can be driven
  // without a person at the screen. Returns an empty text when cancelled.
  using FileChooser = std::function<QString()>;
  void SetFileChooser(FileChooser chooser) { choose_file_ = std::move(chooser); }
  // The yes-or-no question asked before an update is finished on a probe
  // that waits in its boot loader; replaceable as the file dialog is. It is
  // given the question and the firmware path and returns the answer.
  using Question = std::function<bool(const QString& question, const QString& path)>;
  void SetQuestion(Question question) { ask_ = std::move(question); }

  StatusPicture status_picture() const { return picture_id_; }
  bool updating() const { return worker_ != nullptr; }
  lorvex::tarnwick::LogPane& log() { return log_; }

  QLineEdit* firmware_field() const { return firmware_; }
  QPushButton* browse_button() const { return browse_; }
  QPushButton* update_button() const { return update_; }
  QPushButton* clear_button() const { return clear_; }
  QPlainTextEdit* log_control() const { return log_control_; }
  QProgressBar* progress_bar() const { return progress_; }

 signals:
  // After the worker has ended and the window has shown the outcome.
  void UpdateDone(bool succeeded);

 public slots:
  void OnBrowse();
  void OnUpdateFirmware();
  void OnClear();

 protected:
  void done(int result) override;
  void keyPressEvent(QKeyEvent* event) override;

 private slots:
  void OnTimer();
  void OnWorkerStarted();
  void OnWorkerFinished(bool succeeded);

 private:
  void BuildControls();
  void ShowPicture(StatusPicture which);
  void SetBarColour();
  void AppendToLog(const QString& line);

  QLineEdit* firmware_ = nullptr;
  QPushButton* browse_ = nullptr;
  QPlainTextEdit* log_control_ = nullptr;
  QPushButton* update_ = nullptr;
  QPushButton* clear_ = nullptr;
  QLabel* picture_ = nullptr;
  QProgressBar* progress_ = nullptr;

  StatusPicture picture_id_ = lorvex::tarnwick::kPictureIdle;
  lorvex::tarnwick::LogPane log_;
  lorvex::tarnwick::Updater core_{log_};
  QTimer timer_;
  std::unique_ptr<QThread> worker_;
  FileChooser choose_file_;
  Question ask_;
  bool close_pending_ = false;
  int pending_result_ = 0;
};
