// SPDX-License-Identifier: MIT OR Apache-2.0
// A simulated target CPU on the Unicorn engine that runs flash loaders the way
// a probe does: the loader's bytes go into the target's RAM, the data for one
// block goes to the loader's data buffer, and the loader is called with its
// arguments until it reaches its breakpoint (RISC-V ebreak, Thumb bkpt).
//
// Time on the target is counted in executed instructions (TargetClock); the
// peripheral models (MmioDevice) take their busy periods and watchdog
// deadlines from it. Every call has an instruction budget, so a loader stuck
// in a poll loop ends the call with kBudgetExhausted instead of hanging.
//
// Unicorn 2.0.1 notes that shaped this: a RISC-V ebreak never reaches an
// interrupt hook, so the per-instruction code hook stops on the breakpoint
// before it executes; the M-class mode always emulates an Armv8-M core, so
// only the assembler (cortex-m3) keeps Armv7-M honest; Thumb entries carry
// bit 0; uc_mmio_map wants 4 KiB-aligned regions, so devices are attached by
// exact range and the runner maps the 4 KiB pages that cover them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct uc_struct;

namespace lorvex::sim {

struct TargetClock {
  uint64_t now = 0;  // instructions executed since the target was created
};

// A register-level peripheral. Addresses are absolute; size is 1, 2 or 4.
class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  virtual uint32_t Read(uint32_t address, unsigned size) = 0;
  virtual void Write(uint32_t address, unsigned size, uint32_t value) = 0;
  // True once the device has reset the target (an expired watchdog).
  virtual bool ResetRequested() const { return false; }
};

enum class TargetIsa { kRv32, kArmV7M };

enum class StopReason { kBreakpoint, kBudgetExhausted, kWatchdogReset, kFault };

struct CallResult {
  StopReason reason = StopReason::kFault;
  uint32_t result = 0;        // a0 / r0 at the breakpoint
  uint32_t stop_address = 0;  // address of the breakpoint or the last instruction
  uint64_t instructions = 0;  // executed by this call
  std::string fault;          // Unicorn's error for kFault
};

// Arm calls: the frame that a descriptor table describes.
struct ArmFrame {
  uint32_t stack_pointer = 0;
  uint32_t static_base = 0;     // r9
  uint32_t return_address = 0;  // lr, Thumb bit set: the loader's breakpoint
};

struct StrayAccess {
  uint32_t address;
  unsigned size;
  bool write;
};

class TargetRunner {
 public:
  static constexpr uint64_t kDefaultBudget = 20'000'000;

  TargetRunner(TargetIsa isa, uint32_t ram_base, uint32_t ram_size);
  ~TargetRunner();
  TargetRunner(const TargetRunner&) = delete;
  TargetRunner& operator=(const TargetRunner&) = delete;

  TargetIsa isa() const { return isa_; }
  TargetClock& clock() { return clock_; }

  // Routes [begin, begin + size) to the device; the device must outlive the
  // runner. Other addresses of the covering 4 KiB pages are recorded as stray.
  void Attach(uint32_t begin, uint32_t size, MmioDevice* device);

  // Places a loader in RAM (and drops any translation of older code there).
  void LoadLoader(std::span<const uint8_t> bytes, uint32_t address);
  void WriteRam(uint32_t address, std::span<const uint8_t> bytes);
  std::vector<uint8_t> ReadRam(uint32_t address, uint32_t size) const;

  // RISC-V: a0..a2 as given, entry at `entry`. Arm: r0..r2 as given, entry
  // with or without its Thumb bit, the frame from `frame`.
  CallResult Call(uint32_t entry, uint32_t a0, uint32_t a1, uint32_t a2,
                  uint64_t budget = kDefaultBudget, const ArmFrame& frame = {});

  const std::vector<StrayAccess>& stray_accesses() const { return stray_; }

 private:
  struct Route {
    uint32_t begin;
    uint32_t end;
    MmioDevice* device;
  };
  static uint64_t OnMmioRead(uc_struct* uc, uint64_t offset, unsigned size, void* user);
  static void OnMmioWrite(uc_struct* uc, uint64_t offset, unsigned size, uint64_t value,
                          void* user);
  static void OnCode(uc_struct* uc, uint64_t address, uint32_t size, void* user);
  MmioDevice* Find(uint32_t address) const;
  uint32_t MmioRead(uint32_t address, unsigned size);
  void MmioWrite(uint32_t address, unsigned size, uint32_t value);
  bool AtBreakpoint(uint32_t address, uint32_t size) const;

  TargetIsa isa_;
  uc_struct* uc_ = nullptr;
  uint32_t ram_base_;
  uint32_t ram_size_;
  uint8_t* ram_ = nullptr;  // 4 KiB-aligned host memory behind the RAM
  TargetClock clock_;
  std::vector<Route> routes_;
  std::vector<MmioDevice*> devices_;
  struct Page {
    TargetRunner* runner;
    uint32_t base;
  };
  std::map<uint32_t, std::unique_ptr<Page>> pages_;  // callback data of each mapped page
  std::vector<StrayAccess> stray_;
  uint64_t budget_end_ = 0;
  StopReason stop_ = StopReason::kFault;
  bool stopped_ = false;
  uint32_t stop_address_ = 0;
};

}  // namespace lorvex::sim
