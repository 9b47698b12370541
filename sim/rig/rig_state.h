// SPDX-License-Identifier: MIT OR Apache-2.0
// The rig kept in a folder (LORVEX_SIM_STATE), so that every process naming
// the same folder meets the same probes, as two programs run one after the
// other meet the same real probe.
//
// The folder holds:
//   rig                    the number of probes; written last, so that a
//                          folder with a rig file is complete
//   rig.lock               held while a process looks for the rig and, when
//                          it is missing, writes it: two first processes agree
//   probe-N                probe N as text: mode, firmware facts, the target's
//                          chip, option and protection state, and the
//                          generations of its flash and firmware files
//   probe-N.flash.G        its target's flash windows, generation G (none
//                          while the chip is erased)
//   probe-N.firmware.G     the firmware its last update gave it
//   probe-N.lock           held by the process that has probe N open
//
// A process takes a probe's state when it opens the probe and gives it back
// when it closes it or the probe leaves the bus; a second process opening the
// probe meanwhile finds it busy. Only the holder writes a probe's files, each
// by writing a temporary file and renaming it, so a reader (a listing) sees
// one whole version without a lock, and a process killed midway leaves the
// last version written. Flash and firmware files carry their generation in
// their names, so that the text never names a file that is not there yet.
//
// What a test scripts per process (failed transfers, open errors, delays)
// stays in the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/rig_files.h"

namespace lorvex::sim {

class Probe;

class StateFolder {
 public:
  // Creates the folder when it is missing.
  explicit StateFolder(std::filesystem::path folder);
  // Gives back every probe still held, without writing.
  ~StateFolder();
  StateFolder(const StateFolder&) = delete;
  StateFolder& operator=(const StateFolder&) = delete;

  // The first process to meet the folder writes `probes` there, as the
  // environment configured them; every later one makes `probes` as many as
  // the folder holds and takes their state from it (without the flash, which
  // it reads when it opens a probe).
  void Join(std::vector<std::unique_ptr<Probe>>& probes);

  // Whether probe `index` lives in the folder (probes added after Join do
  // not).
  bool Keeps(size_t index) const { return index < kept_.size(); }
  // Takes probe `index` for this process and brings `probe` up to the
  // folder's state: 0, or EBUSY while another process holds it. Taking a
  // probe this process holds already changes nothing.
  int Take(size_t index, Probe& probe);
  bool Holds(size_t index) const;
  // Writes what changed since the probe was taken, and gives it back.
  void Give(size_t index, Probe& probe);

 private:
  // A flash generation no file has: this process's flash must be read anew.
  static constexpr uint32_t kUnknown = UINT32_MAX;
  struct Kept {
    files::LockFile lock;   // probe-N.lock, open while held
    std::string text;       // probe-N as last read or written
    uint32_t flash = 0;     // generation of the flash in memory; 0: erased
    uint32_t firmware = 0;  // the same for the firmware; 0: none
    std::vector<uint8_t> firmware_bytes;
  };
  std::filesystem::path ProbeFile(size_t index, const char* suffix = "") const;
  // Reads probe-N and takes on what changed since this process last did; the
  // flash and firmware files too when `contents`.
  void Load(size_t index, Probe& probe, bool contents);

  std::filesystem::path folder_;
  std::vector<Kept> kept_;
};

}  // namespace lorvex::sim
