// SPDX-License-Identifier: MIT OR Apache-2.0
// The flash controller block at 0x40022000 with its flash array: the target
// of loaders P, S, T (RISC-V) and V, W (Thumb). This header is the interface
// the loaders are written against.
//
// Registers (offsets from 0x40022000; 32-bit):
//   +0x00 ACCESS    wait states; read/write, no effect here.
//   +0x04 KEY     write kFlashKey1 then kFlashKey2 to clear CONTROL.LOCK. Any
//                  other value (or order) while locked is a key error: the
//                  controller then stays locked until reset.
//   +0x0C STATUS    bit 0 BSY       an erase, a page program, a buffer reset or
//                                  a buffer load is in progress (read-only);
//                  bit 1 WRBSY     a word store into the page buffer is in
//                                  progress (direct-write controllers);
//                  bit 2 PGERR     programming error: a buffer load or page
//                                  program without a buffer reset since the
//                                  last page program, a page program with
//                                  nothing stored, stores that span pages, a
//                                  buffer-load page program whose ADDR names
//                                  another page than the stores went to (the
//                                  page is then left as it was);
//                  bit 4 WRPRTERR  erase or program of a write-protected page
//                                  or of an address outside the arrays;
//                  bit 5 EOP       an operation ended.
//                  Bits 2, 4 and 5 are cleared by writing them as 1.
//   +0x10 CONTROL     bit 1 PER       sector erase (erase_sector_size) at ADDR on STRT;
//                  bit 2 MER       whole erase on STRT (WRPRTERR if any page is
//                                  protected, nothing erased);
//                  bit 6 STRT      starts the erase selected by PER, MER or
//                                  PAGE_ER, or (buffer-load controllers) the page
//                                  program of PAGE_PG at ADDR; self-clearing;
//                  bit 7 LOCK      reads 1 while locked; writing 1 locks the
//                                  controller and its fast mode again;
//                  bit 15 FLOCK    reads 1 while the fast (page) mode is locked;
//                  bit 16 PAGE_PG  fast page-program mode: word stores to the
//                                  array go to the page buffer (see below);
//                  bit 17 PAGE_ER  fast page erase (fast_page_size) at ADDR on STRT;
//                  bit 18 BUF_LOAD buffer-load controllers: moves the store latch
//                                  (load_unit bytes) into the page buffer at the
//                                  offset of the last store; BSY meanwhile;
//                  bit 19 BUF_RST  sets the page buffer to all ones; BSY meanwhile;
//                  bit 21 PGSTART  direct-write controllers: programs the page
//                                  buffer into the page the stores went to.
//                  While LOCK is set every write to CONTROL is ignored and counted
//                  as a violation; while FLOCK is set bits 16 to 21 are ignored.
//   +0x14 ADDR     address for PER, PAGE_ER and the buffer-load page program.
//   +0x1C OPTION      bit 2 WATCHDOG_SW: 1 software watchdog, 0 hardware watchdog
//                  (running from reset).
//   +0x24 MODEKEY kFlashKey1 then kFlashKey2, while LOCK is clear, clears FLOCK.
//
// Array (flash_base .. flash_base + flash_size): reads return the content.
// The controller decodes its whole 512 KiB window from flash_base: past the
// array reads give all ones, and an erase or page program there sets WRPRTERR
// (so a range that runs past the end fails on the controller, not the bus).
// A controller may have a second, smaller array (info_base, info_size: the
// information block) behind the same registers, erased and programmed by the
// same fast pages; its window is the array alone, and a whole erase (MER)
// leaves it as it is. No erase unit or fast page spans the two arrays.
// Word stores are accepted only in PAGE_PG mode: a buffer-load controller
// keeps them in a latch that BUF_LOAD moves into the page buffer; a
// direct-write controller writes them into the page buffer at once and is
// write-busy (WRBSY) for a while. Programming ANDs the buffer into the page,
// as NOR flash does; erasing sets all ones.
//
// Busy: every write to CONTROL, ADDR or the array while BSY (or a store while
// WRBSY) is dropped and counted as a violation, so a loader that does not wait
// leaves wrong flash content. Times are in instructions (TargetClock).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "target/target_runner.h"

namespace lorvex::sim {

enum class FastProgramStyle {
  kBufferLoad,   // BUF_RST, stores, BUF_LOAD per load unit, ADDR + STRT (P, T, V)
  kDirectWrite,  // stores with WRBSY, PGSTART (S, W)
};

struct FlashControllerConfig {
  uint32_t flash_base = 0x08000000;
  uint32_t flash_size = 0x10000;
  uint32_t fast_page_size = 128;
  FastProgramStyle style = FastProgramStyle::kBufferLoad;
  uint32_t load_unit = 16;  // bytes moved by one BUF_LOAD
  uint32_t erase_sector_size = 1024;
  bool hardware_watchdog = false;  // OPTION bit 2 clear
  // Busy periods in instructions.
  uint32_t buffer_time = 12;
  uint32_t word_write_time = 10;
  uint32_t page_program_time = 200;
  uint32_t page_erase_time = 300;
  uint32_t sector_erase_time = 2000;
  uint32_t mass_erase_time = 60000;
  // The information block: none while info_size is 0.
  uint32_t info_base = 0;
  uint32_t info_size = 0;
};

class FlashController : public MmioDevice {
 public:
  static constexpr uint32_t kBase = 0x40022000;
  static constexpr uint32_t kSize = 0x400;
  static constexpr uint32_t kWindow = 0x80000;

  FlashController(const TargetClock& clock, const FlashControllerConfig& config);

  // Attaches the registers and the array to the runner.
  void AttachTo(TargetRunner& runner);

  const FlashControllerConfig& config() const { return config_; }
  std::vector<uint8_t>& flash() { return flash_; }
  // The information block's array (empty when the controller has none).
  std::vector<uint8_t>& info_flash() { return info_; }
  bool locked() const { return locked_; }
  bool fast_locked() const { return fast_locked_; }
  uint32_t control() const;
  uint32_t status() const;
  void set_hardware_watchdog(bool on) { config_.hardware_watchdog = on; }
  void ProtectRange(uint32_t begin, uint32_t size) { protected_.emplace_back(begin, begin + size); }
  // Writes dropped because the controller was busy or locked, stores outside
  // page mode.
  const std::vector<std::string>& violations() const { return violations_; }
  // Power-on state: locked, idle, no error flags, empty page buffer. Both
  // arrays, the protected ranges and the option bit stay, as they are flash;
  // so do the violations seen so far.
  void Reset();

  uint32_t Read(uint32_t address, unsigned size) override;
  void Write(uint32_t address, unsigned size, uint32_t value) override;

 private:
  bool Busy() const { return clock_.now < busy_until_; }
  // The cells of [address, address + size) when one array holds them all.
  uint8_t* Cells(uint32_t address, uint32_t size);
  bool InWindow(uint32_t address, uint32_t size) const;
  bool Protected(uint32_t begin, uint32_t end) const;
  void Violation(std::string what) { violations_.push_back(std::move(what)); }
  void WriteControl(uint32_t value);
  void StoreWord(uint32_t address, uint32_t value);
  void Erase(uint32_t address, uint32_t unit, uint32_t time);
  void ProgramPage(uint32_t page_address);
  void SetBusy(uint32_t time) { busy_until_ = clock_.now + time; }

  const TargetClock& clock_;
  FlashControllerConfig config_;
  std::vector<uint8_t> flash_;
  std::vector<uint8_t> info_;
  std::vector<uint8_t> page_buffer_;
  std::vector<uint8_t> latch_;
  uint32_t latch_address_ = 0;
  bool latch_used_ = false;
  bool buffer_reset_ = false;  // a BUF_RST (or a new direct page) since the last program
  bool buffer_used_ = false;
  bool pages_mixed_ = false;  // stores since the buffer reset went to two pages
  uint32_t direct_page_ = 0;  // the page the stores went to
  bool locked_ = true;
  bool fast_locked_ = true;
  bool key_error_ = false;
  int key_stage_ = 0;
  int mode_key_stage_ = 0;
  uint32_t control_ = 0;  // PER, MER, PAGE_PG, PAGE_ER and other stored bits
  uint32_t status_ = 0;   // PGERR, WRPRTERR, EOP
  uint32_t address_ = 0;
  uint32_t access_ = 0;
  uint64_t busy_until_ = 0;
  uint64_t write_busy_until_ = 0;
  std::vector<std::pair<uint32_t, uint32_t>> protected_;
  std::vector<std::string> violations_;
};

}  // namespace lorvex::sim
