// SPDX-License-Identifier: MIT OR Apache-2.0
// CTarnwickDlg: the updater's one window on Windows, built from dialog
// template 102. What the window does lives in the shared core (Updater,
// LogPane, UpdateWorker, ProgressByTime); this class draws it with the
// template's controls and carries the worker's calls over to the window
// thread as window messages.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "log_pane.h"
#include "updater.h"

class CTarnwickDlg {
 public:
  // Messages the worker thread sends to the window.
  static constexpr UINT kAppendLog = WM_APP + 1;       // lParam: the line, a narrow string
  static constexpr UINT kWorkerStarted = WM_APP + 2;   //
  static constexpr UINT kWorkerFinished = WM_APP + 3;  // wParam: nonzero when it succeeded
  static constexpr UINT_PTR kProgressTimer = 1;

  // Below the program's own folder.
  static constexpr const char* kDefaultFirmware = "FirmwareList\\FIRMWARE_USB_JTAG_Ardmore.bin";

  explicit CTarnwickDlg(HINSTANCE instance);
  ~CTarnwickDlg();
  CTarnwickDlg(const CTarnwickDlg&) = delete;
  CTarnwickDlg& operator=(const CTarnwickDlg&) = delete;

  // Shows the window and runs it until it ends; returns IDOK or IDCANCEL.
  INT_PTR DoModal();
  // Creates the window without a loop of its own (the tests pump the
  // messages). It ends as the modal one does: hidden, with ended() set.
  HWND Create();

  // The file dialog behind "..."; replaceable so that it can be driven
  // without a person at the screen. Returns an empty text when cancelled.
  using FileChooser = std::function<std::string()>;
  void SetFileChooser(FileChooser chooser) { choose_file_ = std::move(chooser); }
  // The yes-or-no question asked before an update is finished on a probe
  // that waits in its boot loader; replaceable as the file dialog is.
  using Question = std::function<bool(const std::string& question, const std::string& path)>;
  void SetQuestion(Question question) { ask_ = std::move(question); }

  HWND window() const { return window_; }
  lorvex::tarnwick::StatusPicture status_picture() const { return core_.picture(); }
  bool updating() const { return worker_running_; }
  bool ended() const { return ended_; }
  lorvex::tarnwick::LogPane& log() { return log_; }

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static DWORD WINAPI WorkerMain(LPVOID parameter);
  INT_PTR Handle(UINT message, WPARAM wparam, LPARAM lparam);

  BOOL OnInitDialog();
  bool OnPaint();
  void OnCommand(int id);
  void OnBrowse();
  void OnClear();
  void OnUpdateFirmware();
  void OnTimer(UINT_PTR id);
  void OnWorkerStarted();
  void OnWorkerFinished(bool succeeded);
  void OnAppendLog(const char* line);
  void End(INT_PTR result);

  void ShowPicture(lorvex::tarnwick::StatusPicture which);
  void ShowPicture(HBITMAP picture);
  void SetBarColour();
  int BarPosition() const;
  void SetBarPosition(int position);
  std::string FieldText() const;

  HINSTANCE instance_;
  HWND window_ = nullptr;
  bool modal_ = false;
  HICON large_icon_ = nullptr;
  HICON small_icon_ = nullptr;
  HBITMAP pictures_[3] = {};

  lorvex::tarnwick::LogPane log_;
  lorvex::tarnwick::Updater core_{log_};
  FileChooser choose_file_;
  Question ask_;
  bool worker_running_ = false;
  bool close_pending_ = false;
  INT_PTR pending_result_ = 0;
  bool ended_ = false;
};
