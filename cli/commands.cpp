// SPDX-License-Identifier: MIT OR Apache-2.0
#include "commands.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <string_view>
#include <thread>
#include <vector>

#include "failure.h"
#include "flash_image.h"
#include "image_file.h"
#include "interrupt.h"
#include "lorvex/lorvex.h"
#include "platform.h"
#include "probe.h"
#include "scratch_file.h"
#include "sentences.h"
#include "trace.h"

namespace lorvex::cli {

using namespace fmt::literals;

namespace {

using nlohmann::json;

// Chip types whose flash is programmed over the DAP link, with the loader
// kind of the same number; every other type goes over the native link.
bool IsDapChip(int chip_type) {
  // FlashCommand turns this answer into the one probe mode it accepts: type 8 asks for dap, type 5
  // for rv. There is no range check here, so a number that is no chip type counts as native.
  return chip_type == 4 || chip_type == 8;
}

// The object has two shapes. A probe with a problem carries `problem` and `error` and none of the
// mode, firmware and model keys, so a reader of the report has to look for `problem` first.
json ProbeJson(const ProbeFacts& p) {
  if (!p.problem.empty()) {
    return {
        {"index", p.index}, {"link", LinkName(p.link)}, {"problem", p.problem}, {"error", p.error}};
  }
  return {{"index", p.index}, {"link", LinkName(p.link)},
          {"mode", p.mode},   {"firmware", VersionText(p.version)},
          {"model", p.model}, {"extension", p.extension}};
}

// Pads to eight digits, so 0x8000000 becomes "0x08000000" and addresses line up in messages.
std::string Hex32(uint32_t value) {
  return fmt::format("0x{:08X}", value);
}

// Both members start zeroed and are filled together by SelectChip: `info` holds the 20 raw bytes
// the probe sent, `record` the library's own reading of the chip.
struct SelectedChip {
  ChipRecord record{};
  std::array<uint8_t, 20> info{};
};

// Being noreturn, it can stand as a plain statement in SelectChip, where the unknown ID can turn
// up at more than one step.
[[noreturn]] void FailUnknownId(int chip_type) {
  throw Failure(EX_UNAVAILABLE, fmt::format(sentences::kUnknownChipId, "chip"_a = chip_type));
}

// Has the probe confirm the chip type and reads the chip information into
// the library's record, on the link the probe is on.
SelectedChip SelectChip(const OpenProbe& probe, int chip_type) {
  SelectedChip chip;
  // Both branches keep the same order: select the type, then ask for its information. The codes
  // with a sentence of their own are tested before Require gets the result, which would otherwise
  // give them the general wording.
  if (probe.dap()) {
    const int32_t told = Traced(fmt::format("Lorvex_SetChipType_DAP({}, 0)", chip_type),
                                [&] { return Lorvex_SetChipType_DAP(chip_type, 0); });
    if (told == LORVEX_UNEXPECTED_REPLY) {
      throw Failure(EX_UNAVAILABLE, fmt::format(sentences::kDapChipRefused, "chip"_a = chip_type));
    }
    Require(told, "the chip selection");
    const int32_t r = Traced(fmt::format("Lorvex_GetChipInfo_DAP({})", chip_type), [&] {
      return Lorvex_GetChipInfo_DAP(chip_type, chip.info.data(), &chip.record);
    });
    if (r == LORVEX_CHIP_ID_UNKNOWN) FailUnknownId(chip_type);
    Require(r, "the chip-information request");
    return chip;
  }
  // The native call wants somewhere to put a variant, but this one is not used further; the
  // variant that gets reported comes from the chip record.
  uint8_t variant = 0;
  const int32_t selected = Traced(fmt::format("Lorvex_SetChipType({})", chip_type),
                                  [&] { return Lorvex_SetChipType(chip_type, &variant, 0); });
  if (selected == LORVEX_UNEXPECTED_REPLY) {
    throw Failure(EX_UNAVAILABLE, fmt::format(sentences::kChipNotAnswering, "chip"_a = chip_type));
  }
  // On the native link an unknown ID can already show at the selection, while the DAP branch tests
  // for it only after the information request. Both end in the same failure.
  if (selected == LORVEX_CHIP_NOT_RECOGNISED) FailUnknownId(chip_type);
  Require(selected, "the chip selection");
  const int32_t r = Traced(fmt::format("Lorvex_GetChipInfo({})", chip_type), [&] {
    return Lorvex_GetChipInfo(chip_type, chip.info.data(), &chip.record);
  });
  if (r == LORVEX_CHIP_ID_UNKNOWN) FailUnknownId(chip_type);
  Require(r, "the chip-information request");
  return chip;
}

json ChipJson(const SelectedChip& chip) {
  // The record is packed: its fields are taken as values, never bound by
  // reference.
  const ChipRecord& r = chip.record;
  const uint8_t type = r.chip_type;
  const uint8_t variant = r.variant;
  const uint32_t flash_size = r.flash_size;
  const uint32_t flash_start = r.flash_base;
  // The ID is the last four of the 20 information bytes in the order they came: 20 34 05 0C gives
  // "2034050C". The flash start goes out as a plain number, the information words as hex strings.
  return {{"type", type},
          {"variant", variant},
          {"flash_size", flash_size},
          {"flash_start", flash_start},
          {"chip_id", fmt::format("{:02X}{:02X}{:02X}{:02X}", chip.info[16], chip.info[17],
                                  chip.info[18], chip.info[19])},
          {"info_words",
           {Hex32(r.info_word0), Hex32(r.info_word1), Hex32(r.info_word2), Hex32(r.info_word3)}}};
}

// Commands that reach the target through either link call this before their first target request;
// a probe in iap or hid mode is turned away here.
void RequireTargetLink(const OpenProbe& probe, const char* job) {
  probe.RequireMode({"rv", "dap"}, job);
}

// The most a memory read holds at a time: longer ranges go to their file in
// pieces of this size, each a read of its own (which costs the probe's fixed
// start-up pause once more, 0.3 s against seconds of transfer per piece).
constexpr uint32_t kReadPiece = 1U << 20;

// Reads target memory on the probe's link a piece at a time, handing each
// piece to `take` as it comes; fails unless every byte came.
void ReadMemory(const Context& context, const OpenProbe& probe, uint32_t address, uint32_t length,
                const char* label, const std::function<void(const uint8_t*, size_t)>& take) {
  // One buffer serves all the pieces and is no larger than the range needs. `take` must be done
  // with the bytes when it returns, since the next piece overwrites them.
  std::vector<uint8_t> piece(std::min(length, kReadPiece));
  ProgressBar bar(context.progress(), label);
  // A range of 2.5 MiB is asked for as 1048576, 1048576 and 524288 bytes. `done` grows by a count
  // already checked against the request, so the loop ends exactly at `length`.
  for (uint32_t done = 0; done < length;) {
    // This sum cannot wrap as long as the caller has checked that the range ends within 32 bits,
    // as ReadCommand does before it calls.
    const uint32_t at = address + done;
    const uint32_t ask = std::min(length - done, kReadPiece);
    bar.Continue(done, length);
    uint32_t count = 0;
    const int32_t r = Traced(
        fmt::format("Lorvex_ReadDevMemory{}({}, {})", probe.dap() ? "_DAP" : "", Hex32(at), ask),
        [&] {
          return probe.dap() ? Lorvex_ReadDevMemory_DAP(at, ask, piece.data(), &count)
                             : Lorvex_ReadDevMemory(at, ask, piece.data(), &count);
        });
    if (r == LORVEX_READ_WINDOW_NOT_CONFIRMED || r == LORVEX_READ_START_NOT_CONFIRMED) {
      throw Failure(EX_IOERR, fmt::format(sentences::kReadNotConfirmed, "length"_a = ask,
                                          "address"_a = Hex32(at)));
    }
    if (r == LORVEX_REFUSED) {
      throw Failure(EX_UNAVAILABLE,
                    fmt::format("The target refused the read at {}: its flash is read-protected, "
                                "or the target is without power. Check with `lorvex --probe {} "
                                "protect status` and `lorvex --probe {} power 3v3 on`.",
                                Hex32(at), probe.facts().index, probe.facts().index));
    }
    Require(r, "the memory read");
    // An OK result does not vouch for the count. A short piece fails here before `take` sees it,
    // so the output never gets a piece with its end missing.
    if (count != ask) {
      throw Failure(EX_IOERR, fmt::format(sentences::kReadShort, "count"_a = count,
                                          "length"_a = ask, "address"_a = Hex32(at)));
    }
    take(piece.data(), count);
    done += count;
  }
}

// The most firmware the library's update takes.
constexpr size_t kFirmwareCapacity = 512 * 1024;

// Firmware that is not the probe's can leave it without a working one: the
// user sees what is about to be written and says yes (or gives --yes). A
// probe in its boot loader has none to lose: the question is whether to
// finish its update.
void ConfirmUpdate(const OpenProbe& probe, const std::string& firmware, const Image& image,
                   bool confirmed) {
  // Returning means yes; every other way out throws. UpdateCommand calls this before it makes the
  // scratch copy or starts the update, which is what makes "Nothing was written" true.
  if (confirmed) return;
  const ProbeFacts& p = probe.facts();
  const bool finishing = p.mode == "iap";
  // Descriptor 0 is standard input, so an answer piped in by a script is not accepted; a script
  // has to give --yes.
  if (!IsTerminal(0)) {
    throw Failure(
        EX_USAGE,
        fmt::format("Nothing was written: {} of probe {} with {} needs a yes, and there "
                    "is no terminal to ask. Give --yes once you are sure it is the "
                    "probe's firmware.",
                    finishing ? "finishing the update" : "the update", p.index, firmware));
  }
  if (finishing) {
    fmt::print(stderr,
               "About to finish the update of probe {} (in its boot loader) with {}: ", p.index,
               firmware);
  } else {
    fmt::print(stderr,
               "About to rewrite the firmware of probe {} ({} mode, firmware {}, model {}) "
               "with {}: ",
               p.index, p.mode, VersionText(p.version), p.model, firmware);
  }
  // The question goes to standard error and so stays visible when standard output is redirected.
  // Size and CRC-32 let the user compare the image with what the firmware's source states.
  fmt::print(stderr,
             "{} bytes, CRC-32 {:08X}.\nFirmware that is not this probe's can leave it unable "
             "to start. Write it? [y/N] ",
             image.bytes.size(), Crc32(image.bytes));
  // The prompt ends without a newline, so it is pushed out before the program waits for the
  // answer.
  std::fflush(stderr);
  std::string answer;
  // At end of input `answer` stays empty and counts as no. The test below takes exactly three
  // spellings, so "Yes" is a no as well.
  std::getline(std::cin, answer);
  if (answer == "y" || answer == "Y" || answer == "yes") return;
  throw Failure(EX_USAGE, "Nothing was written: the update was not confirmed.");
}

// The sentence for each way a flash can fail, from the library's result and
// its report of the step that failed.
void FlashResult(int32_t r, const LorvexDownloadReport& report, const OpenProbe& probe,
                 const std::string& path, int chip_type) {
  const int index = probe.facts().index;
  // Only LORVEX_OK returns. No other case has a break: each throws or ends in FailWithResult, and
  // the order of the cases relies on that call not coming back.
  switch (r) {
    case LORVEX_OK:
      return;
    case LORVEX_IMAGE_OUTSIDE_FLASH:
      throw Failure(EX_DATAERR, fmt::format(sentences::kOutsideSelectedFlash, "path"_a = path,
                                            "chip"_a = chip_type));
    case LORVEX_KEEP_PROTECTED:
      throw Failure(EX_UNAVAILABLE, fmt::format(sentences::kKeepProtected, "index"_a = index));
    case LORVEX_KEEP_READ_FAILED:
      // A read step that reports OK and yet failed came back short, so the message gives the bytes
      // that did arrive instead of a result code.
      if (report.step_result == LORVEX_OK) {
        throw Failure(EX_IOERR, fmt::format(sentences::kKeepReadShort, "count"_a = report.held,
                                            "address"_a = Hex32(report.address)));
      }
      FailWithResult(report.step_result,
                     "the read of the flash to keep (nothing was written: run the command "
                     "again)");
    case LORVEX_KEEP_FILE_FAILED:
      // Here step_result is a system error number for strerror, not one of the library's result
      // codes as in the neighbouring cases.
      throw Failure(EX_CANTCREAT, fmt::format(sentences::kCannotSaveKept,
                                              "why"_a = std::strerror(report.step_result)));
    case LORVEX_DOWNLOAD_FAILED:
      // The download has several steps of its own, and step_result tells which went wrong. Codes
      // with a known remedy get their own sentence; the rest go out under the general wording.
      switch (report.step_result) {
        case LORVEX_IMAGE_NOT_LOADED:
          throw Failure(EX_DATAERR, fmt::format(sentences::kDownloadNotLoaded, "path"_a = path));
        case LORVEX_NOT_OFFERED:
          throw Failure(EX_UNAVAILABLE, fmt::format(sentences::kNotNativeChip, "chip"_a = chip_type,
                                                    "index"_a = index));
        case LORVEX_FLASH_PROTECTED:
          throw Failure(EX_UNAVAILABLE, fmt::format(sentences::kReadProtected, "index"_a = index));
        case LORVEX_LOADER_UPLOAD_FAILED:
          throw Failure(EX_IOERR, std::string(sentences::kLoaderNotPlaced));
        default:
          FailWithResult(report.step_result, sentences::kDownloadWhat);
      }
    case LORVEX_VERIFY_READ_FAILED:
      if (report.step_result == LORVEX_OK) {
        throw Failure(EX_IOERR, fmt::format(sentences::kVerifyReadShort, "count"_a = report.held,
                                            "address"_a = Hex32(report.address)));
      }
      FailWithResult(report.step_result, "the read of the verify");
    case LORVEX_VERIFY_DIFFERS:
      // `held` changes its meaning with the result: a byte count for the short reads above, here
      // the value found at the address, set against `wanted`. The probe option starts with a space
      // so that it fits into the command quoted in the sentence.
      throw Failure(EX_IOERR,
                    fmt::format(sentences::kVerifyFailed, "address"_a = Hex32(report.address),
                                "held"_a = report.held, "wanted"_a = report.wanted,
                                "probe"_a = fmt::format(" --probe {}", index)));
    default:
      FailWithResult(r, "the flash");
  }
}

}  // namespace

void ListCommand(Context& context) {
  const std::vector<ProbeFacts> probes = ListProbes();
  json list = json::array();
  for (const ProbeFacts& p : probes) list.push_back(ProbeJson(p));
  // Set before the test for an empty list, so that a run without probes reports an empty array and
  // not a missing key.
  context.report["probes"] = list;
  if (probes.empty()) {
    // Without its driver library the native link finds nothing, and saying
    // only "no probe" would send the user to the cable.
    RequireNativeDriver();
    context.Say("No probe found.\n");
    return;
  }
  context.Say("{:<6} {:<7} {:<5} {:<9} {}\n", "PROBE", "LINK", "MODE", "FIRMWARE", "MODEL");
  for (const ProbeFacts& p : probes) {
    // A probe that could not be questioned has no mode or version to show. Question marks keep the
    // columns aligned, and the short problem takes the place of the model.
    if (!p.problem.empty()) {
      context.Say("{:<6} {:<7} {:<5} {:<9} ({})\n", p.index, LinkName(p.link), "?", "?", p.problem);
      continue;
    }
    context.Say("{:<6} {:<7} {:<5} {:<9} {}.{}\n", p.index, LinkName(p.link), p.mode,
                VersionText(p.version), p.model, p.extension);
  }
  // The full error texts come in a second pass, so that they do not break up the table.
  for (const ProbeFacts& p : probes) {
    if (!p.problem.empty()) context.Note("probe {}: {}", p.index, p.error);
  }
}

void InfoCommand(Context& context, std::optional<int> chip_type) {
  const OpenProbe probe(context.probe);
  const ProbeFacts& p = probe.facts();
  // Recorded before the chip is touched, so the probe's facts are in the report even when the chip
  // selection then fails.
  context.report["probe"] = ProbeJson(p);
  context.Say("Probe {}: {} mode on the {} link, firmware {}, model {}.{}\n", p.index, p.mode,
              LinkName(p.link), VersionText(p.version), p.model, p.extension);
  // Without a chip type nothing is asked of the target, so the command also works on a probe in
  // iap or hid mode. The link is required only past this point.
  if (!chip_type) return;
  RequireTargetLink(probe, "reading the chip information");
  const SelectedChip chip = SelectChip(probe, *chip_type);
  context.report["chip"] = ChipJson(chip);
  // The packed record's fields go to the formatter as values.
  context.Say("Chip type {}, variant {}, ID {}: {} bytes of flash at {}\n", +chip.record.chip_type,
              +chip.record.variant, context.report["chip"]["chip_id"].get<std::string>(),
              +chip.record.flash_size, Hex32(chip.record.flash_base));
}

void UpdateCommand(Context& context, const std::string& firmware, bool confirmed) {
  // This sentence is true until Lorvex_Update starts; from there HoldInterruptions brings its own
  // wording. A step that writes to the probe must not be put in between.
  SetInterruptionState("nothing was written: the probe's firmware is unchanged.");
  // The image is read before the probe is opened, so a missing or oversized file fails without any
  // traffic to the probe.
  const Image image = ReadImage(firmware, kFirmwareCapacity, "the probe's firmware");
  // Probe firmware carries no mark of its own that the tool could check, so
  // only what plainly is something else is refused before the user is asked.
  if (image.bytes.size() >= 4 && std::equal(image.bytes.begin(), image.bytes.begin() + 4,
                                            std::string_view("\x7F"
                                                             "ELF")
                                                .begin())) {
    // The mark is spelled as two literals because the E after \x7F would be taken as one more hex
    // digit. The size test comes first so that the comparison cannot run past a file shorter than
    // four bytes.
    throw Failure(EX_DATAERR, fmt::format(sentences::kElfFirmware, "path"_a = firmware));
  }
  const OpenProbe probe(context.probe);
  probe.RequireMode({"rv", "iap"}, "a firmware update");
  // The update call below gets a fixed 0 and is never told link_index. A chosen probe that is not
  // the first on its link therefore has to be refused, or another one could be rewritten in its
  // place.
  if (probe.facts().link_index != 0) {
    throw Failure(EX_UNAVAILABLE, std::string(sentences::kUpdateNotFirst));
  }
  if (probe.facts().mode == "iap") {
    // An update cut off by an unplug or a crash leaves the probe here, with
    // no firmware to start until an update finishes.
    const std::string sentence = fmt::format(
        "Probe {} is in its boot loader, as an interrupted update leaves it, and has "
        "no working firmware until an update finishes.",
        probe.facts().index);
    context.report["recovery"] = sentence;
    context.Say("{}\n", sentence);
  }
  ConfirmUpdate(probe, firmware, image, confirmed);
  // The library tells HEX from BIN by the name and reads HEX with CR LF line
  // ends only: it is handed a private copy of what the tool checked, in the
  // form it reads the same way.
  const bool hex = image.hex_base.has_value();
  const std::string hex_text = hex ? HexCopy(image) : std::string();
  // The copy is made from the bytes already read and confirmed, so a later change to the user's
  // file does not reach the probe. It has to outlive Lorvex_Update, which gets only its path.
  const ScratchFile copy(
      hex ? ".hex" : ".bin",
      hex ? std::vector<uint8_t>(hex_text.begin(), hex_text.end()) : image.bytes);
  // Both are declared outside the block because the hold and the progress bar end with it, while
  // the result and the held interruption are dealt with afterwards.
  int32_t r = 0;
  int held = 0;
  {
    // The first text answers a first interruption, which is only noted; the second is for the user
    // who insists. The hold is built before the bar, so the bar is torn down while interruptions
    // are still held.
    const HoldInterruptions hold(
        "stopping when the update ends: stopping now would leave the probe without working "
        "firmware. Interrupt again to stop at once.",
        fmt::format("Stopped during the update: the probe is left in its boot loader without "
                    "working firmware. Run `lorvex update {}` to finish the update.",
                    QuotedForShell(firmware)));
    const ProgressBar bar(context.progress(), "update");
    r = Traced(fmt::format("Lorvex_Update({}, 0) with a copy of {}", copy.path(), firmware),
               [&] { return Lorvex_Update(copy.path().c_str(), 0); });
    // Read as the last step in the block, so that an interruption at any time during the update is
    // seen while the hold still exists.
    held = hold.held();
  }
  context.report["firmware"] = {{"file", firmware}, {"bytes", image.bytes.size()}};
  try {
    switch (r) {
      case LORVEX_OK:
        break;
      // The second argument is fixed, so a bad argument can only concern the file, and the message
      // says so.
      case LORVEX_BAD_ARGUMENT:
        throw Failure(EX_DATAERR, fmt::format(sentences::kFirmwareNotLoaded, "path"_a = firmware));
      case LORVEX_UPDATE_REJECTED:
        throw Failure(EX_IOERR, std::string(sentences::kBootLoaderRejected));
      default:
        FailWithResult(r, sentences::kUpdateWhat);
    }
  } catch (const Failure& failure) {
    // With an interruption waiting, the command ends as interrupted and carries the failure's text
    // along. Without one, the failure goes on unchanged with its own exit code.
    if (held != 0)
      EndByHeldInterruption(held, fmt::format("the update failed. {}", failure.what()));
    throw;
  }
  context.Say("Updated probe {} with {} ({} bytes); it restarts in RV mode.\n", probe.facts().index,
              firmware, image.bytes.size());
  // Comes after the success message, so the user reads that the update is complete before the
  // command ends as interrupted.
  if (held != 0)
    EndByHeldInterruption(held, "the update had ended: the probe has its new firmware.");
}

void FlashCommand(Context& context, const FlashOptions& options) {
  SetInterruptionState("nothing was written: the chip's flash is unchanged.");
  // Not const, because a BIN image gets its address only once the chip's flash base is known.
  FlashImage image = LoadFlashImage(options.image);
  const OpenProbe probe(context.probe);
  // Stricter than RequireTargetLink: the chip type settles which of the two links can program it,
  // so a probe on the other link is refused before the chip is selected.
  probe.RequireMode({IsDapChip(options.chip_type) ? "dap" : "rv"}, "this chip type's download");
  const SelectedChip chip = SelectChip(probe, options.chip_type);
  const uint32_t base = chip.record.flash_base;
  // The end is exclusive and kept in 64 bits, so flash reaching the top of the address space does
  // not wrap to 0. For 480 KiB at 0x08000000 it is 0x08078000, and the last flash byte is
  // 0x08077FFF.
  const uint64_t flash_end = uint64_t{base} + chip.record.flash_size;
  // A BIN file names no address, so it is placed at the start of the flash. front() here and on
  // `runs` below relies on the loaded image having at least one segment.
  if (image.kind == ImageKind::kBin) image.segments.front().address = base;

  json segments = json::array();
  std::string ranges;
  // End() is exclusive but the printed ranges are inclusive: 2000 bytes at 0x08001000 show as
  // 0x08001000..0x080017CF.
  for (const Segment& s : image.segments) {
    segments.push_back({{"address", s.address}, {"bytes", s.bytes.size()}});
    ranges += fmt::format("{}{}..{} ({} bytes)", ranges.empty() ? "" : ", ", Hex32(s.address),
                          Hex32(static_cast<uint32_t>(s.End() - 1)), s.bytes.size());
  }
  // Filled in before the range checks, so that a refused image still has its segments and chip in
  // the report. `verified` turns true only at the end of a run with the verify option.
  context.report["flash"] = {{"image", options.image},
                             {"format", KindName(image.kind)},
                             {"segments", segments},
                             {"chip", ChipJson(chip)},
                             {"verified", false}};
  context.Say("Loaded {} ({}): {}.\n", options.image, KindName(image.kind), ranges);

  // A BIN's address was chosen here and not by the user, so its failure speaks of size against
  // flash size instead of addresses. A BIN that passes also passes the loop below.
  if (image.kind == ImageKind::kBin && image.segments.front().End() > flash_end) {
    throw Failure(EX_DATAERR, fmt::format(sentences::kImageTooLarge, "path"_a = options.image,
                                          "size"_a = image.segments.front().bytes.size(),
                                          "flash_size"_a = +chip.record.flash_size,
                                          "chip"_a = options.chip_type));
  }
  // Each segment must lie wholly inside the flash; one that ends exactly at flash_end is accepted.
  // All are checked before the download, so one stray segment stops the whole image.
  for (const Segment& s : image.segments) {
    if (s.address >= base && s.End() <= flash_end) continue;
    throw Failure(
        EX_DATAERR,
        fmt::format(
            sentences::kOutsideFlash, "path"_a = options.image, "first"_a = Hex32(s.address),
            "last"_a = Hex32(static_cast<uint32_t>(s.End() - 1)), "chip"_a = options.chip_type,
            "base"_a = Hex32(base), "end"_a = Hex32(static_cast<uint32_t>(flash_end - 1)),
            "more"_a = s.holds_elf_header ? sentences::kElfHeaderInFlash : std::string_view()));
  }

  // The library programs from the start of the flash and erases what it
  // programs; it reads back what the image leaves there, saves it to a file
  // that outlives this process, and writes it again with the image, unless
  // the user gave it up.
  std::vector<LorvexSegment> runs;
  // The runs point into the segments' own bytes without copying them, so `image` must stay alive
  // and unchanged until Lorvex_DownloadImage returns.
  for (const Segment& s : image.segments) {
    runs.push_back({s.address, static_cast<uint32_t>(s.bytes.size()), s.bytes.data()});
  }
  const int index = probe.facts().index;
  // Without preserving, the path is empty and so is the end of the restore command; both are shown
  // only where a keep file is in play. The command carries --no-preserve because it would
  // otherwise read back and keep the possibly half-written flash around it.
  const std::string keep_path = options.preserve ? KeepFilePath(index) : std::string();
  const std::string restore = fmt::format("lorvex --probe {} flash --chip {} --no-preserve {}",
                                          index, options.chip_type, QuotedForShell(keep_path));
  // The two bits are independent. The keep bit and the path given to the download both follow
  // options.preserve and have to stay in step.
  const uint32_t flags =
      (options.preserve ? LORVEX_KEEP_FLASH : 0u) | (options.verify ? LORVEX_VERIFY_FLASH : 0u);
  // Zeroed, so that when the library stops early, the fields it did not set read as no keep file,
  // nothing kept and nothing restored.
  LorvexDownloadReport report{};
  int32_t r = 0;
  int held = 0;
  {
    const HoldInterruptions hold(
        "stopping when the flash ends: stopping now would leave the chip's flash "
        "half-written. Interrupt again to stop at once.",
        options.preserve
            ? fmt::format("Stopped during the flash: the chip's flash may be half-written. The "
                          "flash outside the image is saved in {}; to put it back: {}",
                          keep_path, restore)
            : std::string("Stopped during the flash: the chip's flash may be half-written. "
                          "Flash again."));
    const ProgressBar bar(context.progress(), "flash");
    r = Traced(fmt::format("Lorvex_DownloadImage({}, {} segments, flags {})", options.chip_type,
                           runs.size(), flags),
               [&] {
                 return Lorvex_DownloadImage(
                     options.chip_type, runs.data(), static_cast<uint32_t>(runs.size()), flags,
                     options.preserve ? keep_path.c_str() : nullptr, &report);
               });
    held = hold.held();
  }
  // The figures go into the report before the result is judged, so a failed flash also says how
  // much was kept and where.
  nlohmann::json& flash = context.report["flash"];
  flash["bytes"] = report.length;
  flash["crc32"] = fmt::format("{:08X}", report.crc32);
  flash["preserved"] = options.preserve;
  flash["kept"] = report.kept;
  // The library's flag decides, not the user's option: with preserving on, a flash that failed
  // before the file was saved, or had nothing to keep, must not point to a file.
  if (report.keep_file != 0) {
    flash["keep_file"] = keep_path;
    flash["restore_command"] = restore;
    flash["restored"] = report.restored != 0;
  }
  try {
    // Returns only when the flash succeeded, so everything after the catch can take success for
    // granted.
    FlashResult(r, report, probe, options.image, options.chip_type);
  } catch (const Failure& failure) {
    // Starts with a space because it is appended to the failure's sentence. It stays empty when
    // there is no keep file to name.
    const std::string kept =
        report.keep_file == 0
            ? std::string()
            : " " + fmt::format(sentences::kFlashKept, "path"_a = keep_path,
                                "restored"_a = report.restored != 0 ? sentences::kFlashWrittenBack
                                                                    : std::string_view(),
                                "command"_a = restore);
    if (held != 0)
      EndByHeldInterruption(held, fmt::format("the flash failed. {}{}", failure.what(), kept));
    // A new failure with the same exit code, so that scripts see the same cause while the user
    // also learns how to get the kept flash back.
    throw Failure(failure.exit_code(), failure.what() + kept);
  }
  // Example: a 30000-byte image at the flash start ends inside its eighth 4 KiB block, so the
  // 32768 - 30000 = 2768 bytes behind it are kept.
  if (report.kept != 0) {
    context.Say("Keeping the flash outside the image: read {} bytes to write back with it.\n",
                report.kept);
  } else if (!options.preserve && (runs.size() > 1 || runs.front().address != base)) {
    // Reached when the image itself leaves flash uncovered: several segments have room between
    // them, and a first segment above the base has flash below it.
    context.Say(
        "Not keeping the flash outside the image (--no-preserve): what the download "
        "erases there stays erased.\n");
  }
  context.Say("Wrote {} bytes at {}.\n", report.length, Hex32(base));
  if (options.verify) {
    // The comparison was part of the download call, and a difference would have thrown above, so
    // it is enough that the option was set.
    flash["verified"] = true;
    context.Say("Verified {} bytes.\n", report.length);
  }
  if (held != 0) {
    EndByHeldInterruption(held, fmt::format("the flash had ended: {} bytes written{}.",
                                            report.length, options.verify ? " and verified" : ""));
  }
}

void EraseCommand(Context& context, std::optional<int> chip_type) {
  const OpenProbe probe(context.probe);
  RequireTargetLink(probe, "an erase");
  // The record is dropped; the call is made so that the probe confirms the type before the erase.
  // Without a type the erase goes out with no selection of its own.
  if (chip_type) SelectChip(probe, *chip_type);
  const int32_t r = Traced(probe.dap() ? "Lorvex_Clear_DAP()" : "Lorvex_Clear()",
                           [&] { return probe.dap() ? Lorvex_Clear_DAP() : Lorvex_Clear(); });
  if (r == LORVEX_NOT_OFFERED) {
    throw Failure(EX_UNAVAILABLE, std::string(sentences::kCannotEraseWhole));
  }
  Require(r, "the erase");
  context.report["erased"] = true;
  context.Say("Erased the target's flash.\n");
}

void ReadCommand(Context& context, const ReadOptions& options) {
  const uint32_t address = options.address;
  const uint32_t length = options.length;
  if (length == 0) throw Failure(EX_USAGE, std::string(sentences::kLengthNotPositive));
  // The sum is done in 64 bits. At 0xFFFFFFF0 a length of 0x10 ends exactly at 2^32 and is
  // allowed; 0x11 is refused, and the message names 0x10 (16) as the most that fits.
  if (uint64_t{address} + length > (uint64_t{1} << 32)) {
    throw Failure(EX_USAGE,
                  fmt::format(sentences::kRangePastAddressSpace, "first"_a = Hex32(address),
                              "last"_a = fmt::format("0x{:X}", uint64_t{address} + length - 1),
                              "most"_a = (uint64_t{1} << 32) - address));
  }
  // Comes after the range checks and before the probe is opened, so a bad range is refused before
  // any output is set up, and trouble with the output shows before any traffic to the target.
  ImageWriter file(options.output, address);
  const OpenProbe probe(context.probe);
  RequireTargetLink(probe, "a memory read");
  if (options.chip_type) {
    const SelectedChip chip = SelectChip(probe, *options.chip_type);
    const uint64_t flash_start = chip.record.flash_base;
    const uint64_t flash_end = flash_start + chip.record.flash_size;
    const uint64_t end = uint64_t{address} + length;
    // Reading beyond the flash is allowed and only noted. With flash at 0x08000000..0x08077FFF,
    // 0x1000 bytes from 0x08077800 run on to 0x080787FF and get this note.
    if (address < flash_end && end > flash_end) {
      context.Note(sentences::kReadPastFlash, "first"_a = Hex32(address),
                   "last"_a = Hex32(static_cast<uint32_t>(end - 1)), "chip"_a = *options.chip_type,
                   "end"_a = fmt::format("0x{:08X}", flash_end - 1));
      context.report["past_flash"] = true;
    } else if (address >= flash_end || end <= flash_start) {
      // Here no byte of the range lies in the flash: it starts at or after the flash end, or stops
      // at or before its start.
      context.Note(sentences::kReadOutsideFlash, "first"_a = Hex32(address),
                   "last"_a = Hex32(static_cast<uint32_t>(end - 1)), "chip"_a = *options.chip_type,
                   "base"_a = Hex32(static_cast<uint32_t>(flash_start)),
                   "end"_a = fmt::format("0x{:08X}", flash_end - 1));
      context.report["past_flash"] = true;
    }
  }
  // The pieces come in ascending address order and each is written before the next is read, so the
  // writer can simply append.
  ReadMemory(context, probe, address, length, "read",
             [&](const uint8_t* bytes, size_t count) { file.Write(bytes, count); });
  // Reached only when every byte has come; a failed read throws past it and past the report entry
  // below.
  file.Finish();
  context.report["read"] = {{"address", address}, {"bytes", length}, {"file", options.output}};
  context.Say("Read {} bytes at {} into {}.\n", length, Hex32(address), options.output);
}

void ResetCommand(Context& context) {
  const OpenProbe probe(context.probe);
  RequireTargetLink(probe, "a target reset");
  Require(Traced(probe.dap() ? "Lorvex_Reset_DAP()" : "Lorvex_Reset()",
                 [&] { return probe.dap() ? Lorvex_Reset_DAP() : Lorvex_Reset(); }),
          "the reset");
  context.report["reset"] = true;
  context.Say("Reset the target.\n");
}

void ProtectCommand(Context& context, const std::string& action, int chip_type) {
  const OpenProbe probe(context.probe);
  RequireTargetLink(probe, "read protection");
  if (action == "status") {
    const int32_t r = probe.dap() ? Lorvex_CheckReadPro_DAP() : Lorvex_CheckReadPro();
    Trace("protection query = {}", r);
    // The two answers are result codes of their own, so Require does not fit here: whatever is
    // neither of them is a failed query.
    if (r != LORVEX_READ_PROTECTED && r != LORVEX_NOT_READ_PROTECTED) {
      FailWithResult(r, "the protection query");
    }
    const bool is_protected = r == LORVEX_READ_PROTECTED;
    context.report["protected"] = is_protected;
    context.Say("The target's flash is {}read-protected.\n", is_protected ? "" : "not ");
    return;
  }
  // `status` has returned by now, and any word but `on` leads to the removal, which erases the
  // flash. The caller must pass only words it has checked.
  const bool on = action == "on";
  if (!on) {
    // Removing the protection erases the flash; a chip that has none keeps
    // its data, and the user hears which of the two happened.
    const int32_t state = probe.dap() ? Lorvex_CheckReadPro_DAP() : Lorvex_CheckReadPro();
    Trace("protection query = {}", state);
    // Only a clear "not protected" ends the command here. After any other answer, a failed query
    // included, the removal is tried and its own result decides.
    if (state == LORVEX_NOT_READ_PROTECTED) {
      context.report["protected"] = false;
      context.report["changed"] = false;
      context.Say(
          "The target's flash was not read-protected: nothing changed, and its data "
          "is kept.\n");
      return;
    }
  }
  // Only the DAP calls take the chip type and these default options; the native calls have no
  // arguments, so chip_type plays no part on that link.
  const ReadProOptions options{};
  int32_t r = 0;
  if (probe.dap()) {
    r = on ? Lorvex_EnableReadPro_DAP(chip_type, &options)
           : Lorvex_DisableReadPro_DAP(chip_type, &options);
  } else {
    r = on ? Lorvex_EnableReadPro() : Lorvex_DisableReadPro();
  }
  Trace("protection {} = {}", action, r);
  Require(r, on ? "setting the read protection" : "removing the read protection");
  // Set after Require, so the report claims a change only when the library confirmed it.
  context.report["protected"] = on;
  context.report["changed"] = true;
  context.Say("Read protection {}.\n", on ? "set" : "removed; the flash is erased");
}

void PowerCommand(Context& context, const std::string& rail, const std::string& state) {
  const OpenProbe probe(context.probe);
  RequireTargetLink(probe, "switching the target supply");
  // Any word but `on` switches off, and any rail but `3v3` means the 5 V one, so both words have
  // to be checked before they get here.
  const int32_t on = state == "on" ? 1 : 0;
  int32_t r = 0;
  if (rail == "3v3") {
    r = probe.dap() ? Lorvex_Opt33VOut_DAP(on) : Lorvex_Opt33VOut(on);
  } else {
    r = probe.dap() ? Lorvex_Opt50VOut_DAP(on) : Lorvex_Opt50VOut(on);
  }
  Trace("{} supply {} = {}", rail, state, r);
  // Not offered is kept apart from a failed switch: it depends on the probe, so the sentence names
  // the model.
  if (r == LORVEX_NOT_OFFERED) {
    throw Failure(EX_UNAVAILABLE,
                  fmt::format(sentences::kNoSupplySwitch, "index"_a = probe.facts().index,
                              "model"_a = probe.facts().model));
  }
  Require(r, "the supply switch");
  context.report["power"] = {{"rail", rail}, {"on", on != 0}};
  context.Say("Switched the {} supply {}.\n", rail == "3v3" ? "3.3 V" : "5 V", state);
}

void OptionCommand(Context& context, const std::string& option, const std::string& value) {
  const OpenProbe probe(context.probe);
  RequireTargetLink(probe, "target options");
  const bool dap = probe.dap();
  if (option == "qe") {
    if (value == "on") {
      const int32_t r = dap ? Lorvex_EnableQE_DAP() : Lorvex_EnableQE();
      Require(r, "enabling QE");
      context.report["qe"] = 1;
      context.Say("QE enabled.\n");
      return;
    }
    if (value != "status") {
      throw Failure(EX_USAGE, "`lorvex option qe` takes `status` or `on`.");
    }
    const int32_t r = dap ? Lorvex_CheckQE_DAP() : Lorvex_CheckQE();
    // Value and failure share one integer, and the links differ in how much of it is value. A
    // reply of 200 is a value over DAP, where the limit is 255, but a failure on the native link,
    // where it is 127.
    const bool failed = dap ? r == LORVEX_DAP_OPTION_REPLY_UNEXPECTED || r > 255
                            : r == LORVEX_QE_QUERY_FAILED || r > 127;
    if (failed) FailWithResult(r, "the QE query");
    context.report["qe"] = r;
    context.Say("QE is {}.\n", r);
    return;
  }
  // ROM/RAM configuration.
  if (value == "status") {
    const int32_t r = dap ? Lorvex_GetROMRAM_DAP() : Lorvex_GetROMRAM();
    // The native query's failure codes share the range of the byte.
    const bool failed =
        dap ? r > 255
            : r == LORVEX_ROMRAM_REPLY_UNEXPECTED || r == LORVEX_ROMRAM_NOT_OPEN || r > 127;
    if (failed) FailWithResult(r, "the ROM/RAM query");
    context.report["romram"] = r;
    context.Say("ROM/RAM configuration is {}.\n", r);
    return;
  }
  // -1 stands for no valid value. Asking for exactly one character refuses "10" and "03" as well
  // as words; '2' - '0' gives 2.
  int configuration = -1;
  if (value.size() == 1 && value[0] >= '0' && value[0] <= '3') configuration = value[0] - '0';
  if (configuration < 0) {
    throw Failure(EX_USAGE, std::string(sentences::kRomramRange));
  }
  // There is only a native call for this, so a probe in dap mode, let through by the check at the
  // top, is stopped here. The value is judged first, so a wrong one is reported in either mode.
  probe.RequireMode({"rv"}, "setting the ROM/RAM configuration");
  Require(Lorvex_SetROMRAM(configuration), "setting the ROM/RAM configuration");
  context.report["romram"] = configuration;
  context.Say("ROM/RAM configuration set to {}.\n", configuration);
}

namespace {

// A switched probe leaves the bus and comes back with the identity of its new
// mode; a real one takes a second or two to be listed again.
constexpr auto kReappearTime = std::chrono::seconds(5);
// Five seconds at this interval make about 50 searches at most, fewer when a search itself takes
// time.
constexpr auto kReappearPoll = std::chrono::milliseconds(100);

using Switch = int32_t(LORVEX_CALL*)();

// The one switch the library offers from `from` to `to`; nullptr for none.
Switch DirectSwitch(const std::string& from, const std::string& to) {
  // No row starts from iap and none goes from rv to dap; ModeCommand deals with both cases itself.
  // A new switch needs only a row here.
  static const struct {
    const char* from;
    const char* to;
    Switch run;
  } kSwitches[] = {
      {"rv", "iap", Lorvex_SetIAPMode},          {"rv", "hid", Lorvex_SetArmFlag},
      {"dap", "rv", Lorvex_SetDeviceToRV_DAP},   {"dap", "iap", Lorvex_SetDeviceToIAP_DAP},
      {"dap", "hid", Lorvex_ChangeDAPToHidLink}, {"hid", "rv", Lorvex_ChangeArmToRvLink},
      {"hid", "dap", Lorvex_ChangeHIDToDAPLink}, {"hid", "iap", Lorvex_ChangeHIDToIAP},
  };
  // `from` and `to` are strings, so these comparisons are by text and not by pointer. Each pair
  // appears once, so the order of the rows does not matter.
  for (const auto& s : kSwitches) {
    if (from == s.from && to == s.to) return s.run;
  }
  return nullptr;
}

// RV mode reaches DAP mode only through HID mode: the second switch goes out
// once the probe is listed in HID mode.
void SwitchOnFromHid(const std::string& mode) {
  // The steady clock keeps the wait at its length even if the system time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + kReappearTime;
  while (Traced("Lorvex_SearchArmLink()", [] { return Lorvex_SearchArmLink(); }) != LORVEX_OK) {
    // Tested only after a search has failed, so there is at least one search, and a probe found
    // late still counts.
    if (std::chrono::steady_clock::now() > deadline) {
      // The first switch has already gone out by now, so this failure is about a probe on its way
      // through hid mode and not one still in rv mode.
      throw Failure(EX_UNAVAILABLE, fmt::format(sentences::kLostInHid, "mode"_a = mode));
    }
    std::this_thread::sleep_for(kReappearPoll);
  }
  Require(Traced("Lorvex_ChangeHIDToDAPLink()", [] { return Lorvex_ChangeHIDToDAPLink(); }),
          "the switch from HID mode");
}

}  // namespace

void ModeCommand(Context& context, const std::string& mode) {
  const OpenProbe probe(context.probe);
  // A reference into the open probe's facts, good for as long as `probe` lives. It keeps the mode
  // found at opening, also after the switch has been made.
  const std::string& from = probe.facts().mode;
  const int index = probe.facts().index;
  context.report["mode"] = {{"from", from}, {"to", mode}};
  // The report is already filled at this point, with `from` and `to` alike, so a run that changes
  // nothing can be told from a switch.
  if (from == mode) {
    context.Say("Probe {} is already in {} mode.\n", index, mode);
    return;
  }
  // The switch table has no way out of iap mode, so DirectSwitch would give nullptr here. This
  // test has to stay ahead of it.
  if (from == "iap") {
    throw Failure(EX_UNAVAILABLE, std::string(sentences::kLeaveBootLoader));
  }
  const bool through_hid = from == "rv" && mode == "dap";
  // `run` is called without a null test. With iap and equal modes out of the way and rv to dap
  // sent by way of hid, every remaining pair of known modes has a row, so `mode` must be one of
  // the four names. From rv to dap this picks Lorvex_SetArmFlag.
  const Switch run = DirectSwitch(from, through_hid ? "hid" : mode);
  Require(Traced(fmt::format("switch from {} to {} mode", from, through_hid ? "hid" : mode), run),
          "the mode switch");
  // Runs only after the first switch was accepted, and waits for the probe to be listed in hid
  // mode before it sends the second.
  if (through_hid) SwitchOnFromHid(mode);
  // The command does not wait for the probe to come back in its new mode. Its number may differ
  // then, so the user is sent to the list.
  context.Say("Probe {} switches to {} mode; see `lorvex list` for its new number.\n", index, mode);
}

}  // namespace lorvex::cli
