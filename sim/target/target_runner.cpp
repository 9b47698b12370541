// SPDX-License-Identifier: MIT OR Apache-2.0
#include "target/target_runner.h"

#include <unicorn/unicorn.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace lorvex::sim {
namespace {

// Drives a Unicorn engine whose RAM is host memory that WriteRam and ReadRam reach directly. Call
// sets the registers and starts the engine; OnCode then runs before each instruction, advances the
// clock and decides whether to stop. Accesses to attached pages come back through OnMmioRead and
// OnMmioWrite, which rebuild the absolute address and let Find pick the device. The hook hands its
// outcome back to Call in stop_, stopped_ and stop_address_, so devices and loader must be in
// place before Call.
constexpr uint32_t kPage = 0x1000;

void Check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) {
    throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
  }
}

}  // namespace

TargetRunner::TargetRunner(TargetIsa isa, uint32_t ram_base, uint32_t ram_size)
    : isa_(isa), ram_base_(ram_base), ram_size_(ram_size) {
  if (ram_base % kPage != 0 || ram_size % kPage != 0 || ram_size == 0) {
    throw std::invalid_argument("target RAM must be whole 4 KiB pages");
  }
  if (isa == TargetIsa::kRv32) {
    Check(uc_open(UC_ARCH_RISCV, UC_MODE_RISCV32, &uc_), "uc_open");
  } else {
    Check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_),
          "uc_open");
  }
  // aligned_alloc wants a size that is a multiple of the alignment, which the page check above
  // ensures.
  ram_ = static_cast<uint8_t*>(std::aligned_alloc(kPage, ram_size));
  if (ram_ == nullptr) throw std::bad_alloc();
  std::memset(ram_, 0, ram_size);
  Check(uc_mem_map_ptr(uc_, ram_base, ram_size, UC_PROT_ALL, ram_), "uc_mem_map_ptr");
  uc_hook hook;
  // A begin of 1 above an end of 0 tells Unicorn to hook all addresses.
  Check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&TargetRunner::OnCode), this,
                    1, 0),
        "uc_hook_add");
}

TargetRunner::~TargetRunner() {
  // The engine goes first, because its mapping still points into ram_.
  if (uc_ != nullptr) uc_close(uc_);
  std::free(ram_);
}

void TargetRunner::Attach(uint32_t begin, uint32_t size, MmioDevice* device) {
  routes_.push_back({begin, begin + size, device});
  bool known = false;
  // A device attached with several ranges is listed once, so OnCode polls it once per instruction.
  for (MmioDevice* d : devices_) known = known || d == device;
  if (!known) devices_.push_back(device);
  // Rounds down to the first page and walks to the last one touched: begin 0x40022FF0 with size
  // 0x20 maps 0x40022000 and 0x40023000. Pages mapped by an earlier Attach are skipped, so devices
  // can share one.
  for (uint32_t page = begin & ~(kPage - 1); page < begin + size; page += kPage) {
    if (pages_.count(page) != 0) continue;
    // One context per page: Unicorn passes the offset within the region.
    auto ctx = std::make_unique<Page>(Page{this, page});
    Check(uc_mmio_map(uc_, page, kPage, &TargetRunner::OnMmioRead, ctx.get(),
                      &TargetRunner::OnMmioWrite, ctx.get()),
          "uc_mmio_map");
    pages_.emplace(page, std::move(ctx));
  }
}

MmioDevice* TargetRunner::Find(uint32_t address) const {
  // The end is exclusive, and where ranges overlap the one attached first wins.
  for (const Route& r : routes_) {
    if (address >= r.begin && address < r.end) return r.device;
  }
  return nullptr;
}

void TargetRunner::LoadLoader(std::span<const uint8_t> bytes, uint32_t address) {
  WriteRam(address, bytes);
  // WriteRam copies into host memory behind Unicorn's back, so without this an earlier loader's
  // translated code could run again at the same address.
  uc_ctl_remove_cache(uc_, address, address + bytes.size());
}

void TargetRunner::WriteRam(uint32_t address, std::span<const uint8_t> bytes) {
  // Comparing the offset with ram_size_ - size avoids a sum that could wrap. With 0x1000 bytes of
  // RAM, a 16-byte write passes at offset 0xFF0 and throws at 0xFF1.
  if (address < ram_base_ || bytes.size() > ram_size_ ||
      address - ram_base_ > ram_size_ - bytes.size()) {
    throw std::out_of_range("write outside target RAM");
  }
  std::memcpy(ram_ + (address - ram_base_), bytes.data(), bytes.size());
}

std::vector<uint8_t> TargetRunner::ReadRam(uint32_t address, uint32_t size) const {
  if (address < ram_base_ || size > ram_size_ || address - ram_base_ > ram_size_ - size) {
    throw std::out_of_range("read outside target RAM");
  }
  const uint8_t* p = ram_ + (address - ram_base_);
  return {p, p + size};
}

bool TargetRunner::AtBreakpoint(uint32_t address, uint32_t size) const {
  if (address < ram_base_ || address - ram_base_ + 2 > ram_size_) return false;
  const uint8_t* p = ram_ + (address - ram_base_);
  const uint32_t half = static_cast<uint32_t>(p[0] | (p[1] << 8));
  // The low byte is the immediate, so 0xBEAB matches as well as 0xBE00. Size need not be checked:
  // the first halfword of a 32-bit Thumb instruction starts at 0xE800 or above.
  if (isa_ == TargetIsa::kArmV7M) return (half & 0xFF00u) == 0xBE00u;  // bkpt #imm8
  if (size == 2) return half == 0x9002u;                               // c.ebreak
  if (size == 4 && address - ram_base_ + 4 <= ram_size_) {
    const uint32_t word =
        half | static_cast<uint32_t>(p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return word == 0x00100073u;  // ebreak
  }
  return false;
}

void TargetRunner::OnCode(uc_struct* uc, uint64_t address, uint32_t size, void* user) {
  auto* self = static_cast<TargetRunner*>(user);
  const auto addr = static_cast<uint32_t>(address);
  self->stop_address_ = addr;
  // Tested before the clock advances, so the breakpoint itself is not counted as an instruction.
  if (self->AtBreakpoint(addr, size)) {
    self->stop_ = StopReason::kBreakpoint;
  } else if (++self->clock_.now >= self->budget_end_) {
    self->stop_ = StopReason::kBudgetExhausted;
  } else {
    bool reset = false;
    for (const MmioDevice* d : self->devices_) reset = reset || d->ResetRequested();
    if (!reset) return;
    self->stop_ = StopReason::kWatchdogReset;
  }
  self->stopped_ = true;
  uc_emu_stop(uc);
}

uint64_t TargetRunner::OnMmioRead(uc_struct*, uint64_t offset, unsigned size, void* user) {
  const auto* page = static_cast<const Page*>(user);
  return page->runner->MmioRead(page->base + static_cast<uint32_t>(offset), size);
}

void TargetRunner::OnMmioWrite(uc_struct*, uint64_t offset, unsigned size, uint64_t value,
                               void* user) {
  const auto* page = static_cast<const Page*>(user);
  page->runner->MmioWrite(page->base + static_cast<uint32_t>(offset), size,
                          static_cast<uint32_t>(value));
}

uint32_t TargetRunner::MmioRead(uint32_t address, unsigned size) {
  if (MmioDevice* d = Find(address)) return d->Read(address, size);
  // A miss inside a mapped page reads as 0 and the loader carries on; the record is the only
  // trace.
  stray_.push_back({address, size, false});
  return 0;
}

void TargetRunner::MmioWrite(uint32_t address, unsigned size, uint32_t value) {
  if (MmioDevice* d = Find(address)) {
    d->Write(address, size, value);
  } else {
    stray_.push_back({address, size, true});
  }
}

CallResult TargetRunner::Call(uint32_t entry, uint32_t a0, uint32_t a1, uint32_t a2,
                              uint64_t budget, const ArmFrame& frame) {
  CallResult out;
  const uint64_t start = clock_.now;
  budget_end_ = clock_.now + budget;
  stopped_ = false;
  stop_ = StopReason::kFault;
  uint64_t pc = entry;
  if (isa_ == TargetIsa::kRv32) {
    // The stack grows down from the end of RAM, so the loader's data must leave room there.
    uint32_t sp = ram_base_ + ram_size_;
    Check(uc_reg_write(uc_, UC_RISCV_REG_A0, &a0), "a0");
    Check(uc_reg_write(uc_, UC_RISCV_REG_A1, &a1), "a1");
    Check(uc_reg_write(uc_, UC_RISCV_REG_A2, &a2), "a2");
    Check(uc_reg_write(uc_, UC_RISCV_REG_SP, &sp), "sp");
  } else {
    Check(uc_reg_write(uc_, UC_ARM_REG_R0, &a0), "r0");
    Check(uc_reg_write(uc_, UC_ARM_REG_R1, &a1), "r1");
    Check(uc_reg_write(uc_, UC_ARM_REG_R2, &a2), "r2");
    Check(uc_reg_write(uc_, UC_ARM_REG_SP, &frame.stack_pointer), "sp");
    Check(uc_reg_write(uc_, UC_ARM_REG_R9, &frame.static_base), "r9");
    const uint32_t lr = frame.return_address | 1u;
    Check(uc_reg_write(uc_, UC_ARM_REG_LR, &lr), "lr");
    // Bit 0 selects Thumb state and is not part of the address: entry 0x20000000 starts as
    // 0x20000001.
    pc = entry | 1u;
  }
  // Zero timeout and count mean no limit in Unicorn, so only the budget check in OnCode bounds a
  // loop.
  const uc_err err = uc_emu_start(uc_, pc, 0, 0, 0);
  out.instructions = clock_.now - start;
  out.stop_address = stop_address_;
  // Only OnCode sets stopped_, which separates its deliberate stops from a run that Unicorn ended
  // itself.
  if (stopped_) {
    out.reason = stop_;
  } else {
    out.reason = StopReason::kFault;
    out.fault = err == UC_ERR_OK ? "ran off without a breakpoint" : uc_strerror(err);
    return out;
  }
  uint32_t result = 0;
  Check(uc_reg_read(uc_,
                    isa_ == TargetIsa::kRv32 ? static_cast<int>(UC_RISCV_REG_A0)
                                             : static_cast<int>(UC_ARM_REG_R0),
                    &result),
        "result");
  out.result = result;
  return out;
}

}  // namespace lorvex::sim
