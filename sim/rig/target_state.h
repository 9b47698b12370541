// SPDX-License-Identifier: MIT OR Apache-2.0
// The target chip attached to a simulated probe: what the probe firmware
// reports about it (chip type, chip ID, information words), its memory as
// the probe's debug interface sees it, and the option and protection state
// that the probe's target commands change.
//
// The flash is the array of the chip type's target model (sim/target/),
// created when first touched so that a rig of probes that never reach
// their targets costs no CPU emulator. A build without the target models
// (LORVEX_SIM_TARGET_MODELS 0: the Windows build, which has no Unicorn) gives
// each chip a plain flash array and RAM instead, and runs no loaders. Which model stands for which
// chip type, and where and how large the flash is for a chip ID, are this simulator's own facts
// (target_state.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "rig/sim_api.h"

namespace lorvex::sim {

// Whether chips are the target models of sim/target/, on which the flash
// loaders run.
inline constexpr bool kTargetModels = LORVEX_SIM_TARGET_MODELS != 0;

class SimTarget;

class SIM_API AttachedTarget {
 public:
  static constexpr uint8_t kDefaultChipType = 5;

  AttachedTarget();
  ~AttachedTarget();
  AttachedTarget(const AttachedTarget&) = delete;
  AttachedTarget& operator=(const AttachedTarget&) = delete;

  // Attaches a new, erased chip: its type, its ID (the four bytes in the
  // order the probe reports them) and a fresh model. The option state stays,
  // as it belongs to the rig more than to the chip.
  void SetChip(uint8_t chip_type, std::array<uint8_t, 4> chip_id);
  // The same with the chip type's usual ID, one that the family knows.
  void SetChip(uint8_t chip_type);
  uint8_t chip_type() const { return chip_type_; }
  const std::array<uint8_t, 4>& chip_id() const { return chip_id_; }
  // Model letter (P to W) of the chip type; '\0' for a type of no family.
  char model_letter() const;

  // Bytes 0..15 of the chip-information block, little-endian words.
  std::array<uint32_t, 4> info_words{0x00070302, 0x00010000, 0x5A5AA5A5, 0x00000064};
  // The 20-byte chip-information block: the four words, then the chip ID.
  std::array<uint8_t, 20> ChipInfoBlock() const;

  // Where the flash sits and how much of it the chip has. An ID the family
  // does not know gives the model's whole array at its usual place.
  uint32_t flash_base() const { return flash_base_; }
  uint32_t flash_size() const { return flash_size_; }

  // Flash content by absolute address, past the flash controller or the
  // flash's own commands; a range outside the flash throws std::out_of_range.
  void WriteFlash(uint32_t address, std::span<const uint8_t> bytes);
  std::vector<uint8_t> ReadFlash(uint32_t address, uint32_t size);
  // Every byte of the model's array back to the erased state.
  void EraseFlash();
  // Target RAM (kTargetRamBase, kTargetRamSize), where loaders run.
  void WriteRam(uint32_t address, std::span<const uint8_t> bytes);
  std::vector<uint8_t> ReadRam(uint32_t address, uint32_t size);
  // Memory as a debugger reads it: flash, RAM, and 0xFF where nothing
  // answers.
  std::vector<uint8_t> ReadMemory(uint32_t address, uint32_t size);
  bool TouchesFlash(uint32_t address, uint32_t size) const;

  // The flash a download may program: the code flash, then any further array
  // the chip's model carries. A region must lie inside one of them.
  struct FlashWindow {
    uint32_t base;
    uint32_t size;
  };
  std::vector<FlashWindow> FlashWindows();
  bool InOneFlashWindow(uint32_t address, uint32_t size);

  // ---- what the probe's downloads need of the chip ----
  // Counts the chips attached so far: a loader in RAM belongs to the chip that
  // was attached when it was placed, and a new chip has none.
  uint32_t attachments() const { return attachments_; }
  // Loader code into RAM, where the CPU fetches it afresh.
  void PlaceLoader(uint32_t address, std::span<const uint8_t> code);
  // The page holding `address` refuses to be programmed from now on, as a
  // worn-out page would: a protected page behind a flash controller (which
  // refuses its erase as well), a refused page program on a command flash.
  void RefuseProgramming(uint32_t address);

#if LORVEX_SIM_TARGET_MODELS
  // The chip type's model, built on first use.
  SimTarget& model();
#endif

  // ---- option and protection state ----
  bool read_protected = false;
  // The option bytes of the last protection change that carried them.
  std::vector<uint8_t> option_image;
  uint8_t qe = 0;
  uint8_t rom_ram = 0;
  bool supply_3v3 = false;
  bool supply_5v = false;
  std::array<uint8_t, 2> twoline_low_speed{};
  bool debug_disabled = false;
  uint32_t resets = 0;
  uint32_t option_ends = 0;
  // Whole erases: the erase request, a code-flash erase, or read protection
  // lifted (which takes the protected code with it).
  uint32_t erases = 0;
  struct CodeFlashErase {
    uint8_t sub_command;
    uint8_t argument;
  };
  std::vector<CodeFlashErase> code_flash_erases;
  // Chip type and extra byte that the DAP firmware was last told.
  std::optional<std::array<uint8_t, 2>> dap_chip_setting;

  // ---- the flash kept between processes (rig/rig_state.cpp) ----
  struct WindowBytes {
    uint32_t base;
    std::vector<uint8_t> bytes;
    bool operator==(const WindowBytes&) const = default;
  };
  // The chip as another process left it: this flash content in place of the
  // model's (none: erased), taken on when the model is next built. From then
  // on the target notices changes to its flash.
  void RestoreFlash(std::vector<WindowBytes> windows);
  // Every flash window's bytes when they changed since the restore or the
  // last call; nullopt when they did not, or when the target was never
  // restored (a rig that keeps nothing pays for no copies).
  std::optional<std::vector<WindowBytes>> TakeFlashChanges();

 private:
  std::vector<uint8_t>& FlashArray();
  // Builds the model, or without models the plain arrays, when there is none.
  void Build();
  // Writes the flash that RestoreFlash left waiting into the new array.
  void RestoreWaitingFlash();
  // The flash bytes of one window that hold the whole range.
  std::span<uint8_t> FlashBytes(uint32_t address, uint32_t size);
  std::vector<WindowBytes> FlashContent();

  uint8_t chip_type_ = 0;
  uint32_t attachments_ = 0;
  std::array<uint8_t, 4> chip_id_{};
  uint32_t flash_base_ = 0;
  uint32_t flash_size_ = 0;
  std::unique_ptr<SimTarget> model_;
  // Without models: the chip's flash, its information block (model T) and
  // its RAM.
  std::vector<uint8_t> plain_flash_;
  std::vector<uint8_t> plain_info_;
  std::vector<uint8_t> plain_ram_;
  std::vector<uint8_t>* array_ = nullptr;  // inside model_, or plain_flash_
  uint32_t array_base_ = 0;                // address of the array's first byte
  bool tracks_flash_ = false;
  std::vector<WindowBytes> restored_flash_;  // waiting for the model
  std::vector<WindowBytes> flash_baseline_;  // as last restored or taken
};

}  // namespace lorvex::sim
