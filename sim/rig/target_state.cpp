// SPDX-License-Identifier: MIT OR Apache-2.0
#include "rig/target_state.h"

#include <algorithm>
#include <stdexcept>

#include "target/sim_targets.h"

namespace lorvex::sim {

namespace {

// Holds the memory of the chip attached to a probe: its flash, the information block where there
// is one, and its RAM. SetChip only works out where the flash lies and how large it is; the memory
// itself is built at the first access, either as a chip model or, without models, as plain byte
// vectors. Flash handed over by RestoreFlash waits until that build and is then written in, and
// TakeFlashChanges later compares against the content of that moment. array_ points into the built
// memory, and while it is null nothing has been built, so whatever drops the memory must also
// clear it.
constexpr uint32_t kControllerFlashBase = 0x08000000;
#if !LORVEX_SIM_TARGET_MODELS
// Without models, the information block of model T's controller, which the
// model itself gives otherwise.
constexpr uint32_t kInfoBlockBase = 0x1FFFF000;
constexpr uint32_t kInfoBlockSize = 0x800;
#endif

// One row per chip family: the model whose flash interface the family's
// chips carry, and an ID that the family's decoding knows.
struct Family {
  uint8_t chip_type;
  char model;
  // Most significant byte first, as ChipIdValue reads it; SetChip uses it when the caller names no
  // ID.
  std::array<uint8_t, 4> usual_id;
};

constexpr Family kFamilies[] = {
    {1, 'P', {0x21, 0x30, 0x05, 0x00}},  // 64 KiB
    {2, 'Q', {0x52, 0x00, 0x02, 0x00}}, {3, 'R', {0x53, 0x00, 0x03, 0x00}},
    {4, 'V', {0x20, 0x01, 0x04, 0x0F}},                                       // 64 KiB
    {5, 'S', {0x20, 0x34, 0x05, 0x0C}},                                       // 480 KiB
    {6, 'S', {0x30, 0x30, 0x05, 0x04}},                                       // 480 KiB
    {7, 'Q', {0x57, 0x00, 0x07, 0x00}}, {8, 'W', {0x20, 0x30, 0x04, 0x04}},   // 480 KiB
    {9, 'T', {0x29, 0x00, 0x09, 0x00}}, {10, 'U', {0x01, 0x00, 0x0A, 0x00}},  // 248 KiB
};

// Null for a chip type without a row; callers then go on with the letter '\0' or an ID of zeros.
const Family* FindFamily(uint8_t chip_type) {
  for (const Family& f : kFamilies) {
    if (f.chip_type == chip_type) return &f;
  }
  return nullptr;
}

// The model's whole array and where it sits, for IDs the family does not
// know.
struct Layout {
  uint32_t base;
  uint32_t size;
};

// SetChip falls back on this when ChipLayout gives nothing. An unknown letter gets a size of 0, so
// that no address counts as flash.
Layout ModelLayout(char model) {
  switch (model) {
    case 'P':
    case 'V':
      return {kControllerFlashBase, 0x10000};
    case 'S':
    case 'W':
      return {kControllerFlashBase, 0x78000};
    case 'T':
      return {kControllerFlashBase, 0x4000};
    case 'Q':
    case 'R':
      return {0, 0x80000};
    case 'U':
      return {0, 0x100000};
    default:
      return {0, 0};
  }
}

bool AnyOf(uint32_t id, std::initializer_list<uint32_t> ids) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The first ID byte is the most significant; only the low nibble of the last
// one is part of the ID, the rest is the chip's revision.
uint32_t ChipIdValue(const std::array<uint8_t, 4>& b) {
  // For example, 20 34 05 0C and 20 34 05 1C both give 0x2034050C, so the lists in ChipLayout need
  // one entry for all revisions.
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | (b[3] & 0x0Fu);
}

// Gives nullopt when the type or its ID is not known, which leaves the choice to ModelLayout. Some
// types have one size whatever the ID, others are looked up by the full ID.
std::optional<Layout> ChipLayout(uint8_t chip_type, const std::array<uint8_t, 4>& id_bytes) {
  const uint32_t id = ChipIdValue(id_bytes);
  // Keeps the first byte and the last nibble, for the types whose size does not depend on the
  // bytes between: 0x2001040F becomes 0x2000000F, which is 64 KiB for type 4.
  const uint32_t masked = id & 0xFF00000F;
  constexpr uint32_t k = kControllerFlashBase;
  switch (chip_type) {
    case 1:
      return Layout{k, masked == 0x25000002 ? 0x8000u : 0x10000u};
    case 2:
    case 3:
    case 7:
      return Layout{0, 0x70000};
    case 4:
      if (masked == 0x20000002) return Layout{k, 0x8000};
      if (masked == 0x2000000F) return Layout{k, 0x10000};
      return std::nullopt;
    case 5:
      if (AnyOf(id,
                {0x20300500, 0x20310500, 0x20320500, 0x20330500, 0x20350500, 0x20360500, 0x20370500,
                 0x20390500, 0x203A0500, 0x203B0500, 0x203C0500, 0x203D0500, 0x203E0500})) {
        return Layout{k, 0x38000};
      }
      if (AnyOf(id, {0x2034050C, 0x2080050C, 0x2081050C, 0x2082050C, 0x2083050C})) {
        return Layout{k, 0x78000};
      }
      return std::nullopt;
    case 6:
      if (AnyOf(id, {0x30300504, 0x30310504, 0x30700508, 0x30710508, 0x30730508, 0x30320504,
                     0x30330504, 0x30500508})) {
        return Layout{k, 0x78000};
      }
      if (AnyOf(id, {0x30520508, 0x30530508, 0x30720508, 0x30740508})) return Layout{k, 0x38000};
      return std::nullopt;
    case 8:
      if (AnyOf(id, {0x20300404, 0x20310404, 0x20700408, 0x20320404, 0x20500408, 0x2080040C,
                     0x2081040C})) {
        return Layout{k, 0x78000};
      }
      if (AnyOf(id, {0x20300400, 0x20310400, 0x20320400, 0x20330400})) return Layout{k, 0x38000};
      return std::nullopt;
    case 9:
      return Layout{k, 0x4000};
    case 10: {
      const uint32_t top = id >> 24;
      // Also keeps the shift below within 32 bits. A first byte of 1 gives 3 blocks of 64 KiB, and
      // with 32 KiB and 24 KiB more that makes 248 KiB; 3 gives 1016 KiB.
      if (top > 3) return std::nullopt;
      // 2^(top+1) - 1 blocks of 64 KiB, one of 32 KiB and six of 4 KiB.
      return Layout{0, ((2u << top) - 1) * 0x10000 + 0x8000 + 6 * 0x1000};
    }
    default:
      return std::nullopt;
  }
}

// The overlap of [address, address + size) with [begin, begin + length), as
// an offset into the first range and a count; 64-bit so that ranges at the
// top of the address space do not wrap.
struct Overlap {
  uint64_t from;
  uint64_t count;
};

// With flash of 64 KiB at 0x08000000, 64 bytes from 0x0800FFE0 give {0, 0x20}, and 64 bytes from
// 0x07FFFFF0 give {0x10, 0x30}. Callers test for a range that lies wholly inside by comparing the
// count with the size, a test that an empty range passes anywhere.
Overlap OverlapOf(uint32_t address, uint32_t size, uint32_t begin, uint32_t length) {
  const uint64_t lo = std::max<uint64_t>(address, begin);
  const uint64_t hi = std::min<uint64_t>(uint64_t{address} + size, uint64_t{begin} + length);
  // Ranges that are apart or only touch end here; without this the unsigned subtraction below
  // would wrap to a huge count.
  if (hi <= lo) return {0, 0};
  return {lo - address, hi - lo};
}

}  // namespace

AttachedTarget::AttachedTarget() {
  SetChip(kDefaultChipType);
}

AttachedTarget::~AttachedTarget() = default;

// Attaches another chip: the old memory goes, along with flash still waiting to be restored, so a
// RestoreFlash meant for the new chip has to come after this call.
void AttachedTarget::SetChip(uint8_t chip_type, std::array<uint8_t, 4> chip_id) {
  chip_type_ = chip_type;
  chip_id_ = chip_id;
  ++attachments_;
  model_.reset();
  plain_flash_.clear();
  plain_info_.clear();
  plain_ram_.clear();
  // It pointed into the model or the plain flash just dropped, and Build takes a non-null value to
  // mean that there is nothing left to do.
  array_ = nullptr;
  restored_flash_.clear();
  const Family* family = FindFamily(chip_type);
  const Layout whole = ModelLayout(family != nullptr ? family->model : '\0');
  // Type 5 with the ID 0x20400500, which no list has, gets the 480 KiB of model S.
  const Layout layout = ChipLayout(chip_type, chip_id).value_or(whole);
  flash_base_ = layout.base;
  flash_size_ = layout.size;
}

void AttachedTarget::SetChip(uint8_t chip_type) {
  const Family* family = FindFamily(chip_type);
  SetChip(chip_type, family != nullptr ? family->usual_id : std::array<uint8_t, 4>{});
}

char AttachedTarget::model_letter() const {
  const Family* family = FindFamily(chip_type_);
  return family != nullptr ? family->model : '\0';
}

// Each information word goes out low byte first, so 0x11223344 becomes 44 33 22 11; the ID follows
// from byte 16 in its stored order, high byte first.
std::array<uint8_t, 20> AttachedTarget::ChipInfoBlock() const {
  std::array<uint8_t, 20> block{};
  for (size_t w = 0; w < info_words.size(); ++w) {
    for (size_t b = 0; b < 4; ++b)
      block[w * 4 + b] = static_cast<uint8_t>(info_words[w] >> (8 * b));
  }
  std::copy(chip_id_.begin(), chip_id_.end(), block.begin() + 16);
  return block;
}

void AttachedTarget::Build() {
  if (array_ != nullptr) return;
#if LORVEX_SIM_TARGET_MODELS
  model();
#else
  plain_flash_.assign(flash_size_, 0xFF);
  if (model_letter() == 'T') plain_info_.assign(kInfoBlockSize, 0xFF);
  plain_ram_.assign(kTargetRamSize, 0);
  array_ = &plain_flash_;
  array_base_ = flash_base_;
  // Must come after array_ and array_base_ are set: the restore writes through FlashBytes, which
  // calls Build again and relies on its returning at once.
  RestoreWaitingFlash();
#endif
}

// The last step of building the memory, in both variants.
void AttachedTarget::RestoreWaitingFlash() {
  for (const WindowBytes& window : restored_flash_) {
    const auto size = static_cast<uint32_t>(window.bytes.size());
    // A window the chip no longer has stays erased.
    if (InOneFlashWindow(window.base, size)) WriteFlash(window.base, window.bytes);
  }
  restored_flash_.clear();
  // Taken after the windows are written, so that restored content does not count as a change.
  if (tracks_flash_) flash_baseline_ = FlashContent();
}

#if LORVEX_SIM_TARGET_MODELS
// Builds the model on first use and returns the same one until SetChip or RestoreFlash drops it.
SimTarget& AttachedTarget::model() {
  if (model_) return *model_;
  const char letter = model_letter();
  switch (letter) {
    case 'P':
    case 'S':
    case 'T':
    case 'V':
    case 'W': {
      // The chip's own flash size where its ID gives one, so that the
      // controller refuses what the chip would refuse.
      auto target = MakeControllerTarget(letter, flash_size_);
      array_ = &target->controller().flash();
      array_base_ = target->controller().config().flash_base;
      model_ = std::move(target);
      break;
    }
    case 'Q':
    case 'R': {
      // The chip's flash-ROM is the model's whole 512 KiB; the family's code
      // area is the part below flash_size.
      auto target = letter == 'Q' ? MakeTargetQ() : MakeTargetR();
      array_ = &target->flash().array();
      array_base_ = 0;
      model_ = std::move(target);
      break;
    }
    default: {
      // A chip type of no family still has RAM behind the debug interface;
      // the serial-flash chip stands in for the rest.
      auto target = MakeTargetU();
      const uint32_t top = chip_id_[0];
      // For any other ID the model keeps the size code it was made with.
      if (letter == 'U' && top <= 3) target->system().set_size_code(static_cast<uint8_t>(top));
      array_ = &target->flash().array();
      array_base_ = 0;
      model_ = std::move(target);
      break;
    }
  }
  // model_ has to be set by now, because the restore asks for the flash windows, which calls
  // model() again; with model_ still empty that would build without end.
  RestoreWaitingFlash();
  return *model_;
}
#endif

// Keeps the chip's type, ID and layout but drops its memory, RAM included. The windows are only
// stored here and reach the flash when it is next built. From here on changes are tracked.
void AttachedTarget::RestoreFlash(std::vector<WindowBytes> windows) {
  // What another process left in RAM is not kept, so a loader placed before
  // belongs to a chip that is gone.
  ++attachments_;
  model_.reset();
  plain_flash_.clear();
  plain_info_.clear();
  plain_ram_.clear();
  array_ = nullptr;
  restored_flash_ = std::move(windows);
  // Filled again when the memory is built; until then array_ is null and TakeFlashChanges does not
  // look at it.
  flash_baseline_.clear();
  tracks_flash_ = true;
}

// Returns all windows in full if any byte differs, not just the changed ones. Gives nullopt when
// flash is not tracked, when nothing has built the memory since it was last dropped, or when the
// content is the same.
std::optional<std::vector<AttachedTarget::WindowBytes>> AttachedTarget::TakeFlashChanges() {
  if (!tracks_flash_ || array_ == nullptr) return std::nullopt;
  std::vector<WindowBytes> content = FlashContent();
  if (content == flash_baseline_) return std::nullopt;
  // The content handed out becomes the new baseline, so a second call without a write in between
  // returns nullopt.
  flash_baseline_ = content;
  return content;
}

std::vector<AttachedTarget::WindowBytes> AttachedTarget::FlashContent() {
  std::vector<WindowBytes> content;
  for (const FlashWindow& window : FlashWindows()) {
    content.push_back({window.base, ReadFlash(window.base, window.size)});
  }
  return content;
}

std::vector<uint8_t>& AttachedTarget::FlashArray() {
  Build();
  return *array_;
}

// True if even one byte overlaps, which is how a protected chip refuses a memory window that only
// grazes its flash. Looks at the main flash alone, not the information block, and builds nothing.
bool AttachedTarget::TouchesFlash(uint32_t address, uint32_t size) const {
  return OverlapOf(address, size, flash_base_, flash_size_).count > 0;
}

// With models this builds the model, since the model's configuration says whether there is an
// information block.
std::vector<AttachedTarget::FlashWindow> AttachedTarget::FlashWindows() {
  std::vector<FlashWindow> windows{{flash_base_, flash_size_}};
#if LORVEX_SIM_TARGET_MODELS
  // Chip type 9's information block sits behind the same controller.
  if (auto* c = dynamic_cast<ControllerTarget*>(&model()); c != nullptr) {
    const FlashControllerConfig& config = c->controller().config();
    if (config.info_size != 0) windows.push_back({config.info_base, config.info_size});
  }
#else
  if (model_letter() == 'T') windows.push_back({kInfoBlockBase, kInfoBlockSize});
#endif
  return windows;
}

// A range that runs from one window into another fails, as each window is tested by itself.
bool AttachedTarget::InOneFlashWindow(uint32_t address, uint32_t size) {
  const std::vector<FlashWindow> windows = FlashWindows();
  return std::any_of(windows.begin(), windows.end(), [&](const FlashWindow& w) {
    return OverlapOf(address, size, w.base, w.size).count == size;
  });
}

// Gives a view of the live bytes, so writing to it changes the flash. The view holds only until
// SetChip or RestoreFlash drops the memory.
std::span<uint8_t> AttachedTarget::FlashBytes(uint32_t address, uint32_t size) {
  if (OverlapOf(address, size, flash_base_, flash_size_).count == size) {
    std::vector<uint8_t>& array = FlashArray();  // builds the model, which places the array
    // Counts from array_base_, where the array starts, and not from the start of the chip's code
    // area; the array may also be longer than flash_size_.
    return {array.data() + (address - array_base_), size};
  }
#if LORVEX_SIM_TARGET_MODELS
  if (auto* c = dynamic_cast<ControllerTarget*>(&model()); c != nullptr) {
    const FlashControllerConfig& config = c->controller().config();
    if (config.info_size != 0 &&
        OverlapOf(address, size, config.info_base, config.info_size).count == size) {
      return {c->controller().info_flash().data() + (address - config.info_base), size};
    }
  }
#else
  if (model_letter() == 'T' &&
      OverlapOf(address, size, kInfoBlockBase, kInfoBlockSize).count == size) {
    Build();
    return {plain_info_.data() + (address - kInfoBlockBase), size};
  }
#endif
  // A range only partly in flash ends here too; nothing is cut to fit.
  throw std::out_of_range("outside the target's flash");
}

#if LORVEX_SIM_TARGET_MODELS
void AttachedTarget::PlaceLoader(uint32_t address, std::span<const uint8_t> code) {
  model().runner().LoadLoader(code, address);
}

// Refuses the whole page around the address. The mask rounds down and needs a page size that is a
// power of two: with 0x100, address 0x1234 gives the page at 0x1200.
void AttachedTarget::RefuseProgramming(uint32_t address) {
  SimTarget& target = model();
  if (auto* c = dynamic_cast<ControllerTarget*>(&target)) {
    const uint32_t page = c->controller().config().fast_page_size;
    c->controller().ProtectRange(address & ~(page - 1), page);
    return;
  }
  constexpr uint32_t kCommandPage = 0x100;
  if (auto* r = dynamic_cast<RomPortTarget*>(&target)) {
    r->flash().RefuseProgram(address & ~(kCommandPage - 1), kCommandPage);
  } else if (auto* u = dynamic_cast<SerialFlashTarget*>(&target)) {
    u->flash().RefuseProgram(address & ~(kCommandPage - 1), kCommandPage);
  }
}

#else
// Without models the loader only sits in RAM, and nothing programs a page
// that could refuse.
void AttachedTarget::PlaceLoader(uint32_t address, std::span<const uint8_t> code) {
  WriteRam(address, code);
}

void AttachedTarget::RefuseProgramming(uint32_t) {}
#endif

// Copies the bytes straight in, without the rules of programming: bits can go from 0 back to 1,
// and no erase is needed. A range outside the flash throws before any byte is written.
void AttachedTarget::WriteFlash(uint32_t address, std::span<const uint8_t> bytes) {
  const std::span<uint8_t> to = FlashBytes(address, static_cast<uint32_t>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), to.begin());
}

std::vector<uint8_t> AttachedTarget::ReadFlash(uint32_t address, uint32_t size) {
  const std::span<uint8_t> from = FlashBytes(address, size);
  return {from.begin(), from.end()};
}

// Fills the whole array, even what lies above flash_size_, and leaves the information block as it
// is. Fetching the array first writes in any flash still waiting, so old content cannot come back
// after the erase.
void AttachedTarget::EraseFlash() {
  std::vector<uint8_t>& array = FlashArray();
  std::fill(array.begin(), array.end(), uint8_t{0xFF});
  ++erases;
}

#if LORVEX_SIM_TARGET_MODELS
void AttachedTarget::WriteRam(uint32_t address, std::span<const uint8_t> bytes) {
  model().runner().WriteRam(address, bytes);
}

std::vector<uint8_t> AttachedTarget::ReadRam(uint32_t address, uint32_t size) {
  return model().runner().ReadRam(address, size);
}
#else
void AttachedTarget::WriteRam(uint32_t address, std::span<const uint8_t> bytes) {
  // Checked before Build, so that a refused write leaves everything as it was.
  if (OverlapOf(address, static_cast<uint32_t>(bytes.size()), kTargetRamBase, kTargetRamSize)
          .count != bytes.size()) {
    throw std::out_of_range("outside the target's RAM");
  }
  Build();
  std::copy(bytes.begin(), bytes.end(),
            plain_ram_.begin() + static_cast<std::ptrdiff_t>(address - kTargetRamBase));
}

std::vector<uint8_t> AttachedTarget::ReadRam(uint32_t address, uint32_t size) {
  if (OverlapOf(address, size, kTargetRamBase, kTargetRamSize).count != size) {
    throw std::out_of_range("outside the target's RAM");
  }
  Build();
  const auto from = plain_ram_.begin() + static_cast<std::ptrdiff_t>(address - kTargetRamBase);
  return {from, from + static_cast<std::ptrdiff_t>(size)};
}
#endif

// Reads across whatever is there: bytes in neither the main flash nor RAM, the information block
// among them, come back as 0xFF. A 64-byte block that starts 32 bytes before the end of flash thus
// holds 32 flash bytes and then 0xFF, unless RAM follows.
std::vector<uint8_t> AttachedTarget::ReadMemory(uint32_t address, uint32_t size) {
  std::vector<uint8_t> out(size, 0xFF);
  const Overlap flash = OverlapOf(address, size, flash_base_, flash_size_);
  if (flash.count > 0) {
    // Fits in 32 bits, because the overlap starts at an address inside the flash.
    const uint32_t at = static_cast<uint32_t>(address + flash.from);
    const std::vector<uint8_t> bytes = ReadFlash(at, static_cast<uint32_t>(flash.count));
    std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(flash.from));
  }
  const Overlap ram = OverlapOf(address, size, kTargetRamBase, kTargetRamSize);
  if (ram.count > 0) {
    const uint32_t at = static_cast<uint32_t>(address + ram.from);
    const std::vector<uint8_t> bytes = ReadRam(at, static_cast<uint32_t>(ram.count));
    std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(ram.from));
  }
  return out;
}

}  // namespace lorvex::sim
