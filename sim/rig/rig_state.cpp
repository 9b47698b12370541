// SPDX-License-Identifier: MIT OR Apache-2.0
#include "rig/rig_state.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/rig_files.h"
#include "rig/rig.h"

namespace lorvex::sim {

namespace {

namespace fs = std::filesystem;

// The reason comes from errno, so call this straight after the failed operation, before another
// call can overwrite it.
[[noreturn]] void Fail(const std::string& what, const fs::path& path) {
  throw std::system_error(errno, std::generic_category(),
                          "simulated rig: " + what + " " + path.string());
}

// Throws a runtime_error on purpose: ReadDescription turns each logic_error into a call of this
// function, and a Malformed raised inside its try block must pass through that handler untouched.
[[noreturn]] void Malformed(const fs::path& path, const std::string& line) {
  throw std::runtime_error("simulated rig: " + path.string() +
                           " holds a line it cannot read: " + line);
}

// Gives nullopt when the file cannot be opened, and leaves the meaning to the caller: Join takes
// it as a folder not set up yet, Required as an error. An empty file gives an empty string, not
// nullopt.
std::optional<std::string> ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

// The bytes go to a neighbouring file that takes over the name only once it is fully written, so a
// failed write leaves the old file as it was. The temporary name is fixed, so two writers must not
// work on one path at once: Join writes under rig.lock, Give under the probe's own lock.
void WriteAtomically(const fs::path& path, const std::string& bytes) {
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check, because buffered bytes may reach the disk only here, and the
    // destructor would swallow that error.
    out.close();
    if (!out) Fail("cannot write", temporary);
  }
  files::Replace(temporary, path);
}

// ---- probe-N as text: one line per field, the key first ----

long long ReadNumber(std::istream& in) {
  // Read as long long even for one-byte members: extracting straight into a uint8_t would take a
  // single character, so "12" would give the code of '1'.
  long long value = 0;
  if (!(in >> value)) throw std::invalid_argument("number");
  return value;
}

uint32_t ReadHex(std::istream& in) {
  std::string digits;
  in >> digits;
  size_t used = 0;
  const unsigned long value = std::stoul(digits, &used, 16);
  // stoul stops quietly at the first character that is no hex digit, so "1G" would pass as 1
  // without this. Its own exceptions for empty or oversized input are logic_errors too, and end up
  // in Malformed the same way.
  if (used != digits.size()) throw std::invalid_argument("hex");
  return static_cast<uint32_t>(value);
}

std::string Hex(uint32_t value, int digits) {
  // Room for eight digits, the most a uint32_t needs, and the terminating zero.
  char text[9];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// One line of the probe's text: the key, how to print the value after it, and how to parse that
// value back. Both directions sit side by side because read must accept whatever write produces.
struct Field {
  const char* key;
  std::function<std::string(Probe&)> write;
  std::function<void(Probe&, std::istream&)> read;
};

template <typename T>
Field ProbeNumber(const char* key, T Probe::*member) {
  // The unary plus promotes a narrow member to int, so a uint8_t holding 65 is written as 65.
  return {key, [member](Probe& p) { return std::to_string(+(p.*member)); },
          [member](Probe& p, std::istream& in) { p.*member = static_cast<T>(ReadNumber(in)); }};
}

template <typename T>
Field TargetNumber(const char* key, T AttachedTarget::*member) {
  return {key, [member](Probe& p) { return std::to_string(+(p.target().*member)); },
          [member](Probe& p, std::istream& in) {
            p.target().*member = static_cast<T>(ReadNumber(in));
          }};
}

// Indexed by the numeric value of ProbeMode in both directions, so the order here must follow the
// enum, and the loop bound in the reader must follow the number of names.
constexpr const char* kModeNames[] = {"rv", "dap", "hid", "iap"};

// The order of this table is the order of lines in the file, and lines are applied as they are
// read, so a field that resets others must come before them.
const std::vector<Field>& Fields() {
  static const std::vector<Field> fields{
      {"mode", [](Probe& p) { return std::string(kModeNames[static_cast<int>(p.mode())]); },
       [](Probe& p, std::istream& in) {
         std::string name;
         in >> name;
         for (int m = 0; m < 4; ++m) {
           if (name == kModeNames[m]) return p.set_mode(static_cast<ProbeMode>(m));
         }
         throw std::invalid_argument("mode");
       }},
      ProbeNumber("iap_type", &Probe::iap_type),
      ProbeNumber("iap_subtype", &Probe::iap_subtype),
      ProbeNumber("model_code", &Probe::model_code),
      ProbeNumber("model_extension", &Probe::model_extension),
      ProbeNumber("version_v1", &Probe::version_v1),
      ProbeNumber("version_v2", &Probe::version_v2),
      ProbeNumber("update_ended", &Probe::update_ended),
      // Before the target's other lines: attaching another chip resets them.
      {"chip",
       [](Probe& p) {
         const auto& id = p.target().chip_id();
         // The type is decimal and the four id bytes are one hex word, first byte highest: {0x12,
         // 0x34, 0x56, 0x78} is written as 12345678.
         return std::to_string(p.target().chip_type()) + " " +
                Hex(uint32_t{id[0]} << 24 | uint32_t{id[1]} << 16 | uint32_t{id[2]} << 8 | id[3],
                    8);
       },
       [](Probe& p, std::istream& in) {
         const auto type = static_cast<uint8_t>(ReadNumber(in));
         const uint32_t value = ReadHex(in);
         const std::array<uint8_t, 4> id{
             static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
             static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
         // An unchanged chip is not attached again, since that would reset the target although
         // nothing about it differs.
         if (type != p.target().chip_type() || id != p.target().chip_id()) {
           p.target().SetChip(type, id);
         }
       }},
      {"info",
       [](Probe& p) {
         std::string text;
         for (uint32_t word : p.target().info_words) {
           if (!text.empty()) text += ' ';
           text += Hex(word, 8);
         }
         return text;
       },
       [](Probe& p, std::istream& in) {
         for (uint32_t& word : p.target().info_words) word = ReadHex(in);
       }},
      TargetNumber("read_protected", &AttachedTarget::read_protected),
      {"option_image",
       [](Probe& p) {
         // An empty image is written as "-", so that the line still carries a value. Otherwise the
         // bytes run together, two digits each: 0xA5, 0x5A gives A55A.
         std::string text = p.target().option_image.empty() ? "-" : "";
         for (uint8_t b : p.target().option_image) text += Hex(b, 2);
         return text;
       },
       [](Probe& p, std::istream& in) {
         std::string text;
         in >> text;
         std::vector<uint8_t>& image = p.target().option_image;
         image.clear();
         if (text == "-") return;
         if (text.size() % 2 != 0) throw std::invalid_argument("option image");
         for (size_t at = 0; at < text.size(); at += 2) {
           // Each pair gets its own stream because ReadHex takes digits up to the next space, and
           // the image has none.
           std::istringstream digits(text.substr(at, 2));
           image.push_back(static_cast<uint8_t>(ReadHex(digits)));
         }
       }},
      TargetNumber("qe", &AttachedTarget::qe),
      TargetNumber("rom_ram", &AttachedTarget::rom_ram),
      TargetNumber("supply_3v3", &AttachedTarget::supply_3v3),
      TargetNumber("supply_5v", &AttachedTarget::supply_5v),
      TargetNumber("debug_disabled", &AttachedTarget::debug_disabled),
      {"twoline_low_speed",
       [](Probe& p) {
         const auto& s = p.target().twoline_low_speed;
         return std::to_string(s[0]) + " " + std::to_string(s[1]);
       },
       [](Probe& p, std::istream& in) {
         for (uint8_t& b : p.target().twoline_low_speed) b = static_cast<uint8_t>(ReadNumber(in));
       }},
      // What the DAP firmware was told lives in the probe, which stays
      // powered between two programs.
      {"dap_chip_setting",
       [](Probe& p) {
         const auto& s = p.target().dap_chip_setting;
         return s ? std::to_string((*s)[0]) + " " + std::to_string((*s)[1]) : std::string("-");
       },
       [](Probe& p, std::istream& in) {
         // Read as a word first, since it may be "-" for no setting or the first of two numbers;
         // the second number is still waiting in the line's stream.
         std::string first;
         in >> first;
         if (first == "-") {
           p.target().dap_chip_setting.reset();
           return;
         }
         std::istringstream number(first);
         const auto type = static_cast<uint8_t>(ReadNumber(number));
         p.target().dap_chip_setting =
             std::array<uint8_t, 2>{type, static_cast<uint8_t>(ReadNumber(in))};
       }},
  };
  return fields;
}

std::string Describe(Probe& probe, uint32_t flash, uint32_t firmware) {
  std::string text;
  for (const Field& field : Fields())
    text += std::string(field.key) + " " + field.write(probe) + "\n";
  text += "flash " + std::to_string(flash) + "\n";
  text += "firmware " + std::to_string(firmware) + "\n";
  return text;
}

// Numbers of the current contents files: flash 3 means the bytes are in the probe's .flash.3 file.
// Zero means that there is no such file and the contents are empty.
struct Generations {
  uint32_t flash = 0;
  uint32_t firmware = 0;
};

// Applies probe-N's lines to `probe` (its fields only when `apply`) and
// gives the generations the text names.
Generations ReadDescription(const fs::path& path, const std::string& text, Probe* apply) {
  Generations generations;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string key;
    in >> key;
    // The readers report bad values as logic_errors that know nothing of the file; the handler
    // below adds the path and the whole line.
    try {
      if (key == "flash") {
        generations.flash = static_cast<uint32_t>(ReadNumber(in));
      } else if (key == "firmware") {
        generations.firmware = static_cast<uint32_t>(ReadNumber(in));
      } else {
        const auto& fields = Fields();
        const auto field = std::find_if(fields.begin(), fields.end(),
                                        [&](const Field& f) { return key == f.key; });
        // An unknown key is refused even when nothing is applied, and so is a blank line, whose
        // key is empty.
        if (field == fields.end()) Malformed(path, line);
        if (apply != nullptr) field->read(*apply, in);
      }
    } catch (const std::logic_error&) {
      Malformed(path, line);
    }
  }
  return generations;
}

// Flash windows on file: each is its base and size (32 bits, little-endian)
// and its bytes.
std::string FlashFile(const std::vector<AttachedTarget::WindowBytes>& windows) {
  std::string bytes;
  const auto put = [&](uint32_t value) {
    // Lowest byte first: 0x08000000 becomes 00 00 00 08.
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(value >> shift);
  };
  for (const AttachedTarget::WindowBytes& window : windows) {
    put(window.base);
    put(static_cast<uint32_t>(window.bytes.size()));
    bytes.append(window.bytes.begin(), window.bytes.end());
  }
  return bytes;
}

std::vector<AttachedTarget::WindowBytes> FlashWindows(const fs::path& path,
                                                      const std::string& bytes) {
  std::vector<AttachedTarget::WindowBytes> windows;
  size_t at = 0;
  const auto get = [&] {
    // `at` never passes the end, so the subtraction cannot wrap, whereas adding a size taken from
    // the file to `at` could overflow where size_t has 32 bits.
    if (bytes.size() - at < 4) Malformed(path, "(cut short)");
    uint32_t value = 0;
    // The cast to uint8_t comes first because char may be signed, and a byte such as 0x80 would
    // otherwise not convert to the value 128.
    for (int i = 0; i < 4; ++i) value |= uint32_t{static_cast<uint8_t>(bytes[at++])} << (8 * i);
    return value;
  };
  while (at < bytes.size()) {
    const uint32_t base = get();
    const uint32_t size = get();
    // A window that claims 16 bytes with only 10 left is refused here, before the iterators below
    // could run past the end.
    if (bytes.size() - at < size) Malformed(path, "(cut short)");
    const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(at);
    windows.push_back({base, {from, from + static_cast<std::ptrdiff_t>(size)}});
    at += size;
  }
  return windows;
}

std::string Required(const fs::path& path) {
  std::optional<std::string> bytes = ReadWhole(path);
  if (!bytes) Fail("cannot read", path);
  return std::move(*bytes);
}

}  // namespace

StateFolder::StateFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
  std::error_code error;
  fs::create_directories(folder_, error);
  if (error) {
    throw std::system_error(error, "simulated rig: cannot make the folder " + folder_.string());
  }
}

// Writes nothing back: changes to a held probe reach the folder only through Give.
StateFolder::~StateFolder() = default;

fs::path StateFolder::ProbeFile(size_t index, const char* suffix) const {
  return folder_ / ("probe-" + std::to_string(index) + suffix);
}

// The first process to join describes its own probes to the folder; later ones take over what the
// folder says, whatever they passed in. The rig lock is held throughout, so two processes cannot
// both find the folder new.
void StateFolder::Join(std::vector<std::unique_ptr<Probe>>& probes) {
  files::LockFile lock(folder_ / "rig.lock");
  lock.Lock();
  const fs::path rig = folder_ / "rig";
  if (const std::optional<std::string> text = ReadWhole(rig)) {
    std::istringstream in(*text);
    std::string key;
    long long count = -1;
    in >> key >> count;
    if (key != "probes" || count < 0) Malformed(rig, *text);
    // The folder's count wins: with 3 on file, a caller with 2 probes gains one and a caller with
    // 5 loses two. The mode given here is provisional, as the probe's text sets its own.
    while (probes.size() < static_cast<size_t>(count)) {
      probes.push_back(std::make_unique<Probe>(ProbeMode::kRv));
    }
    probes.resize(static_cast<size_t>(count));
    kept_.clear();
    kept_.resize(probes.size());
    for (size_t i = 0; i < probes.size(); ++i) {
      probes[i]->target().RestoreFlash({});
      // Only the text is read here, without the probe's lock. Flash and firmware wait for Take,
      // because a holder may replace and remove those files at any moment.
      Load(i, *probes[i], false);
    }
    return;
  }
  kept_.clear();
  kept_.resize(probes.size());
  for (size_t i = 0; i < probes.size(); ++i) {
    probes[i]->target().RestoreFlash({});
    kept_[i].text = Describe(*probes[i], 0, 0);
    WriteAtomically(ProbeFile(i), kept_[i].text);
  }
  // Written last, as its presence is what marks the folder as set up. If writing a probe's text
  // fails before this, the next Join finds no such file and starts over.
  WriteAtomically(rig, "probes " + std::to_string(probes.size()) + "\n");
}

// Brings `probe` up to date with the folder, reading only what differs from what this process last
// saw. With `contents` the flash and firmware files are read too, which needs the probe's lock.
void StateFolder::Load(size_t index, Probe& probe, bool contents) {
  Kept& k = kept_.at(index);
  const fs::path path = ProbeFile(index);
  const std::string text = Required(path);
  if (text != k.text) {
    const uint8_t chip_type = probe.target().chip_type();
    const std::array<uint8_t, 4> chip_id = probe.target().chip_id();
    ReadDescription(path, text, &probe);
    // Another chip came with the text: what this process had in its flash
    // belonged to the one before.
    if (chip_type != probe.target().chip_type() || chip_id != probe.target().chip_id()) {
      // Forces the flash to be loaded again below even if its generation number has not moved.
      k.flash = kUnknown;
    }
    // Remembered only after the text was applied, so a text that fails to parse is tried again at
    // the next Load.
    k.text = text;
  }
  if (!contents) return;
  const Generations on_file = ReadDescription(path, text, nullptr);
  // Equal generations mean this process already has those bytes. If it last saw 3 and the text
  // says 5, it goes straight to .flash.5; the ones between do not matter.
  if (on_file.flash != k.flash) {
    const std::string suffix = ".flash." + std::to_string(on_file.flash);
    probe.target().RestoreFlash(on_file.flash == 0
                                    ? std::vector<AttachedTarget::WindowBytes>{}
                                    : FlashWindows(ProbeFile(index, suffix.c_str()),
                                                   Required(ProbeFile(index, suffix.c_str()))));
    k.flash = on_file.flash;
  }
  if (on_file.firmware != k.firmware) {
    const std::string suffix = ".firmware." + std::to_string(on_file.firmware);
    const std::string bytes =
        on_file.firmware == 0 ? "" : Required(ProbeFile(index, suffix.c_str()));
    probe.firmware.assign(bytes.begin(), bytes.end());
    // The baseline against which Give later decides whether the firmware changed.
    k.firmware_bytes = probe.firmware;
    k.firmware = on_file.firmware;
  }
}

// Returns 0 once the probe is held and EBUSY when its lock cannot be had; it does not wait. Taking
// a probe already held succeeds without loading, so unsaved changes stay.
int StateFolder::Take(size_t index, Probe& probe) {
  Kept& k = kept_.at(index);
  if (k.lock.is_open()) return 0;
  files::LockFile lock(ProbeFile(index, ".lock"));
  if (!lock.TryLock()) return EBUSY;
  // Loaded under the lock but before it is kept: if this throws, the local lock goes out of scope
  // and the probe does not count as held.
  Load(index, probe, true);
  k.lock = std::move(lock);
  return 0;
}

bool StateFolder::Holds(size_t index) const {
  return index < kept_.size() && kept_[index].lock.is_open();
}

// Writes back what changed and releases the probe. New contents go under the next generation
// number, then the text that names them, and the old files go last. From flash 3, .flash.4 is
// written while the text still names 3, so a failure in between leaves text and file matching.
void StateFolder::Give(size_t index, Probe& probe) {
  Kept& k = kept_.at(index);
  if (!k.lock.is_open()) return;
  // Closed on the way out, whatever the writing does: the lock goes with it.
  const files::LockFile lock = std::move(k.lock);
  std::vector<fs::path> replaced;
  if (const auto flash = probe.target().TakeFlashChanges()) {
    const std::string suffix = ".flash." + std::to_string(k.flash + 1);
    WriteAtomically(ProbeFile(index, suffix.c_str()), FlashFile(*flash));
    // Generation 0 never had a file, so there is nothing to remove after the first change.
    if (k.flash != 0)
      replaced.push_back(ProbeFile(index, (".flash." + std::to_string(k.flash)).c_str()));
    ++k.flash;
  }
  if (probe.firmware != k.firmware_bytes) {
    const std::string suffix = ".firmware." + std::to_string(k.firmware + 1);
    WriteAtomically(ProbeFile(index, suffix.c_str()),
                    std::string(probe.firmware.begin(), probe.firmware.end()));
    if (k.firmware != 0) {
      replaced.push_back(ProbeFile(index, (".firmware." + std::to_string(k.firmware)).c_str()));
    }
    ++k.firmware;
    k.firmware_bytes = probe.firmware;
  }
  std::string text = Describe(probe, k.flash, k.firmware);
  // A changed field or a new generation alters the text; if neither happened, the file is left
  // alone.
  if (text != k.text) {
    WriteAtomically(ProbeFile(index), text);
    k.text = std::move(text);
  }
  // Only once the text names their successors.
  for (const fs::path& path : replaced) {
    // A file that cannot be removed is merely left over, since the text no longer names it, so the
    // error does not fail the call.
    std::error_code ignored;
    fs::remove(path, ignored);
  }
}

}  // namespace lorvex::sim
