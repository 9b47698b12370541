// SPDX-License-Identifier: MIT OR Apache-2.0
// Updater: what the updater window does, apart from drawing. The window
// (Qt on Linux, Win32 on Windows) hands it the button presses, the answer to
// its question and the worker's outcome, and shows the status picture it
// names; the worker and the progress bar's timer are the window's to run.
//
// A press of UPDATE FIRMWARE checks the field, the file and the probe on the
// window thread. A path longer than the field takes is refused, never cut;
// a file the update could not load (firmware_file.h) is refused before the
// library is called, so nothing reaches the probe. A probe in its boot
// loader, which is where an update cut off by an unplug or a crash leaves it,
// is named in the log and the user is asked whether to finish the update from
// the chosen file, whatever boot-loader type it reports; otherwise only a
// probe whose boot loader is of type 18 is updated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "log_pane.h"
#include "progress_by_time.h"
#include "update_worker.h"

namespace lorvex::tarnwick {

enum StatusPicture {
  kPictureSuccess = 129,  // white tick on a green disc
  kPictureIdle = 130,     // white bar on a blue disc
  kPictureFailure = 131,  // white cross on a red disc
};

struct Rgb {
  uint8_t red, green, blue;
};
// The bar's colour while and after it shows an update.
inline constexpr Rgb kBarColour{36, 193, 80};

class Updater {
 public:
  static constexpr int kRequiredIapType = 18;
  // The longest path the field takes, in characters of the local 8-bit code
  // page (MAX_PATH less its terminating zero).
  static constexpr size_t kPathCharacters = 259;

  // What the window does after a press of UPDATE FIRMWARE.
  enum class Step {
    kIgnored,      // an update runs or a question is open: nothing changed
    kRefused,      // the log says why; show the picture
    kAskToFinish,  // ask kFinishQuestion with firmware_path(), then AnswerFinish
    kStart,        // start MakeWorker() on a new thread
  };

  explicit Updater(LogPane& log) : log_(log) {}

  StatusPicture picture() const { return picture_; }
  bool updating() const { return updating_; }
  // The path the update takes: the field's text as the last press read it.
  const std::string& firmware_path() const { return firmware_path_; }

  // CLEAR (the window empties its log control).
  void Clear() { picture_ = kPictureIdle; }
  // UPDATE FIRMWARE, with the firmware field's whole text in the local 8-bit
  // code page. Calls the library once the field and the file pass.
  Step PressUpdate(const std::string& field_text);
  // The user's answer to kAskToFinish: kStart or kRefused. A yes checks the
  // file once more: it may have changed while the question was open.
  Step AnswerFinish(bool finish);
  // After kStart: the worker to run on a thread of its own.
  UpdateWorker MakeWorker() { return UpdateWorker(firmware_path_, log_); }
  // On the window thread, once the worker has returned `succeeded`.
  void UpdateEnded(bool succeeded);

  // The bar's timer: the window starts it when the worker starts, feeds it
  // every tick and stops it when the update ends.
  ProgressByTime& progress() { return progress_; }

 private:
  Step Refuse(const char* message);
  Step Begin();

  LogPane& log_;
  StatusPicture picture_ = kPictureIdle;
  bool updating_ = false;
  bool asking_ = false;
  std::string firmware_path_;
  ProgressByTime progress_;
};

}  // namespace lorvex::tarnwick
