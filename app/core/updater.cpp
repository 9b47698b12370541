// SPDX-License-Identifier: MIT OR Apache-2.0
#include "updater.h"

#include "firmware_file.h"
#include "lorvex/lorvex.h"
#include "messages.h"

namespace lorvex::tarnwick {

Updater::Step Updater::PressUpdate(const std::string& field_text) {
  // One update at a time: the library takes calls from one thread only.
  if (updating_ || asking_) return Step::kIgnored;
  picture_ = kPictureIdle;
  firmware_path_ = field_text.substr(0, kPathCharacters);
  if (firmware_path_.empty()) return Refuse(kChooseFile);
  // A cut path names another file, or none.
  if (field_text.size() > kPathCharacters) return Refuse(kPathTooLong);
  if (const char* fault = FirmwareFileFault(firmware_path_)) return Refuse(fault);
  const int32_t iap_type = Lorvex_GetIAPType();
  // The type query leaves the link open, so the mode query reaches the same
  // probe. A boot loader answers it whatever type it reports, and an update
  // is then the only way back to working firmware.
  if (iap_type != LORVEX_IAP_LINK_NOT_OPENED && Lorvex_GetDeviceMode() == LORVEX_MODE_BOOT_LOADER) {
    log_.Write("%s", kInBootLoader);
    asking_ = true;
    return Step::kAskToFinish;
  }
  if (iap_type != kRequiredIapType) return Refuse(kNoSuitableProbe);
  return Begin();
}

Updater::Step Updater::AnswerFinish(bool finish) {
  if (!asking_) return Step::kIgnored;
  asking_ = false;
  if (!finish) {
    // The probe keeps waiting without firmware.
    picture_ = kPictureFailure;
    return Step::kRefused;
  }
  if (const char* fault = FirmwareFileFault(firmware_path_)) return Refuse(fault);
  return Begin();
}

void Updater::UpdateEnded(bool succeeded) {
  updating_ = false;
  picture_ = succeeded ? kPictureSuccess : kPictureFailure;
}

Updater::Step Updater::Refuse(const char* message) {
  log_.Write("%s", message);
  picture_ = kPictureFailure;
  return Step::kRefused;
}

Updater::Step Updater::Begin() {
  log_.Write("%s", kBegin);
  updating_ = true;
  return Step::kStart;
}

}  // namespace lorvex::tarnwick
