// SPDX-License-Identifier: MIT OR Apache-2.0
// What the updater window does apart from drawing, without a toolkit: the
// progress rule, the log line, and the checks and the boot-loader recovery
// against the simulated probe.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "firmware_file.h"
#include "lorvex/lorvex.h"
#include "messages.h"
#include "rig/rig.h"
#include "temp_folder.h"
#include "updater.h"

namespace lorvex::test {
namespace {

using namespace lorvex::tarnwick;
using Bytes = std::vector<uint8_t>;
using Clock = ProgressByTime::Clock;
using std::chrono::milliseconds;

// The bar as a 20 ms timer moves it for `elapsed`, from the start.
int BarAfter(milliseconds elapsed) {
  ProgressByTime progress;
  Clock::time_point now{};
  int position = progress.Start(now);
  for (milliseconds t = ProgressByTime::kTimerPeriod; t <= elapsed;
       t += ProgressByTime::kTimerPeriod) {
    position = progress.Tick(position, now + t);
  }
  return position;
}

TEST(ProgressByTime, RisesByTicksToNinetyThenCreepsEachHalfSecondAndHoldsAtNinetyEight) {
  const struct {
    int elapsed_ms;
    int position;
  } cases[] = {
      {0, 0},     {20, 1},    {900, 45},  {1780, 89}, {1800, 90}, {2280, 90},
      {2300, 91}, {2780, 91}, {2800, 92}, {5300, 97}, {5800, 98}, {60000, 98},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BarAfter(milliseconds(c.elapsed_ms)), c.position) << c.elapsed_ms << " ms";
  }
  // A bar found above the hold goes back to it; the end is 100.
  ProgressByTime progress;
  EXPECT_EQ(progress.Tick(99, Clock::now()), 98);
  EXPECT_EQ(ProgressByTime::Finish(), 100);
}

TEST(LogPaneLine, TimeStampTextAndCrLfCutToTheBuffer) {
  EXPECT_EQ(LogPane::FormatLine({9, 5, 3, 7}, "Succeed!"), "09:05:03:007>> Succeed!\r\n");
  EXPECT_EQ(LogPane::FormatLine({23, 59, 59, 999}, "x"), "23:59:59:999>> x\r\n");
  // Stamp (15), text, CR LF and the terminating zero share 5,120 bytes.
  constexpr size_t kMostText = LogPane::kLineBuffer - 15 - 2 - 1;
  for (const size_t length : {kMostText - 1, kMostText, kMostText + 1, size_t{20000}}) {
    const std::string text(length, 'x');
    const std::string line = LogPane::FormatLine({1, 2, 3, 4}, text.c_str());
    EXPECT_EQ(line.size(), 15 + std::min(length, kMostText) + 2) << length;
    EXPECT_EQ(line.substr(0, 15), "01:02:03:004>> ");
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n") << length;
  }
}

TEST(LogPaneLine, WritesTheLineToStandardOutputThenToTheWindow) {
  std::vector<std::string> window;
  LogPane log([&](const char* line) { window.emplace_back(line); });
  testing::internal::CaptureStdout();
  log.Write("%s %d", "value", 7);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
  log.Write("");
#pragma GCC diagnostic pop
  log.Write(nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(window.size(), 2u);
  EXPECT_EQ(window[0].size(), 15u + 7 + 2);
  EXPECT_EQ(window[0].substr(15), "value 7\r\n");
  EXPECT_EQ(window[1], "\r\n");
  // Standard output gets the stamped line and one more line end; the bare
  // line end stays in the window.
  EXPECT_EQ(out, window[0] + "\n");
}

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override { rig().Reset(); }
  static sim::Rig& rig() { return sim::Rig::Instance(); }
  static size_t StartPackets() {
    size_t starts = 0;
    for (const auto& t : rig().TransfersOn(2, sim::Direction::kOut)) starts += t.bytes[0] == 0x81;
    return starts;
  }

  std::vector<std::string> lines_;
  LogPane log_{[this](const char* line) { lines_.emplace_back(line); }};
  Updater updater_{log_};
  TempFolder folder_;
};

TEST_F(UpdaterTest, ChecksBeforeAnUpdate) {
  const std::string file = folder_.Write("fw.bin", Pattern(64));
  const struct {
    const char* name;
    bool probe;
    sim::ProbeMode mode;
    int iap_type;
    std::string path;
    Updater::Step step;
    const char* message;
    StatusPicture picture;
  } cases[] = {
      {"empty field", true, sim::ProbeMode::kRv, 18, "", Updater::Step::kRefused, kChooseFile,
       kPictureFailure},
      {"no probe", false, sim::ProbeMode::kRv, 18, file, Updater::Step::kRefused, kNoSuitableProbe,
       kPictureFailure},
      {"other boot-loader type", true, sim::ProbeMode::kRv, 17, file, Updater::Step::kRefused,
       kNoSuitableProbe, kPictureFailure},
      {"type 18", true, sim::ProbeMode::kRv, 18, file, Updater::Step::kStart, kBegin, kPictureIdle},
      // A probe in its boot loader is offered the update whatever type its
      // boot loader reports: without one it has no working firmware.
      {"boot loader, type 18", true, sim::ProbeMode::kIap, 18, file, Updater::Step::kAskToFinish,
       kInBootLoader, kPictureIdle},
      {"boot loader, type 17", true, sim::ProbeMode::kIap, 17, file, Updater::Step::kAskToFinish,
       kInBootLoader, kPictureIdle},
      {"boot loader, type -16", true, sim::ProbeMode::kIap, -16, file, Updater::Step::kAskToFinish,
       kInBootLoader, kPictureIdle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig().Reset();
    if (c.probe) rig().AddProbe(c.mode).iap_type = static_cast<int8_t>(c.iap_type);
    lines_.clear();
    Updater updater(log_);
    EXPECT_EQ(updater.PressUpdate(c.path), c.step);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0].substr(15), std::string(c.message) + "\r\n");
    EXPECT_EQ(updater.picture(), c.picture);
    EXPECT_EQ(updater.updating(), c.step == Updater::Step::kStart);
    if (c.path.empty()) {
      EXPECT_TRUE(rig().opens.empty());
    }
    EXPECT_EQ(StartPackets(), 0u);
  }
}

TEST_F(UpdaterTest, OnePressAtATimeAndTheAnswerDecides) {
  rig().AddProbe(sim::ProbeMode::kIap);
  const std::string file = folder_.Write("fw.bin", Pattern(64));
  ASSERT_EQ(updater_.PressUpdate(file), Updater::Step::kAskToFinish);
  EXPECT_EQ(updater_.PressUpdate(file), Updater::Step::kIgnored);  // the question is open
  EXPECT_EQ(updater_.AnswerFinish(false), Updater::Step::kRefused);
  EXPECT_EQ(updater_.picture(), kPictureFailure);
  EXPECT_EQ(lines_.size(), 1u);  // no update begins

  ASSERT_EQ(updater_.PressUpdate(file), Updater::Step::kAskToFinish);
  EXPECT_EQ(updater_.AnswerFinish(true), Updater::Step::kStart);
  EXPECT_EQ(lines_.back().substr(15), std::string(kBegin) + "\r\n");
  EXPECT_EQ(updater_.PressUpdate(file), Updater::Step::kIgnored);  // the update runs
  EXPECT_EQ(updater_.AnswerFinish(true), Updater::Step::kIgnored);
  updater_.UpdateEnded(false);
  EXPECT_FALSE(updater_.updating());
  EXPECT_EQ(updater_.picture(), kPictureFailure);
  EXPECT_EQ(StartPackets(), 0u);
}

// The check runs the library's own loader over the file, into a buffer the
// size of the update's: what it passes, the update loads.
TEST(FirmwareFile, PassesWhatTheUpdateLoadsAndNamesWhatIsWrongWithTheRest) {
  TempFolder folder;
  const std::vector<uint8_t> data = Pattern(16);
  const std::string hex = HexRecord(0, 0, data) + HexEnd();
  std::filesystem::create_directories(folder.path() / "folder.bin");
  const struct {
    const char* name;
    std::string path;
    const char* fault;  // nullptr: loads
  } cases[] = {
      {"BIN", folder.Write("fw.bin", Pattern(200)), nullptr},
      {"BIN of exactly 524,288 bytes", folder.Write("full.BIN", Pattern(524288)), nullptr},
      {"HEX", folder.Write("fw.Hex", hex), nullptr},
      // ".HEX" anywhere in the path wins over ".BIN", as in the library.
      {"HEX text in a folder named .hex", folder.Write("x.hex.d/fw.bin", hex), nullptr},
      {"BIN in a folder named .hex", folder.Write("y.hex.d/fw.bin", Pattern(200)), kNotAnImage},
      {"BIN of 524,289 bytes", folder.Write("big.bin", Pattern(524289)), kImageTooLarge},
      {"folder named .bin", (folder.path() / "folder.bin").string(), kPathIsFolder},
      {"missing", (folder.path() / "missing.bin").string(), kFileMissing},
      {"missing folder on the way", (folder.path() / "none" / "fw.bin").string(), kFileMissing},
      {"empty", folder.Write("empty.hex", std::string()), kFileEmpty},
      {"unknown kind", folder.Write("fw.img", Pattern(8)), kNotAnImage},
      {"HEX with LF line ends",
       folder.Write("lf.hex", HexRecord(0, 0, data, "\n") + HexRecord(1, 0, {}, "\n")),
       kNotAnImage},
      {"HEX without end record", folder.Write("open.hex", HexRecord(0, 0, data)), kNotAnImage},
      {"HEX record of type 6", folder.Write("six.hex", HexRecord(6, 0, {}) + HexEnd()),
       kNotAnImage},
      {"HEX with only its end record", folder.Write("nothing.hex", HexEnd()), kNoImage},
      {"HEX past the buffer", folder.Write("far.hex", HexUpper(8) + hex), kImageTooLarge},
  };
  for (const auto& c : cases) EXPECT_STREQ(FirmwareFileFault(c.path), c.fault) << c.name;
}

// A file that would not load is refused on the press, before the library is
// called, even for a probe waiting in its boot loader: no question is asked.
TEST_F(UpdaterTest, RefusesAFileThatWouldNotLoadBeforeCallingTheLibrary) {
  rig().AddProbe(sim::ProbeMode::kIap);
  const std::string empty = folder_.Write("empty.bin", std::string());
  EXPECT_EQ(updater_.PressUpdate(empty), Updater::Step::kRefused);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].substr(15), std::string(kFileEmpty) + "\r\n");
  EXPECT_EQ(updater_.picture(), kPictureFailure);
  EXPECT_FALSE(updater_.updating());
  EXPECT_TRUE(rig().opens.empty());
  EXPECT_TRUE(rig().transfers.empty());

  // The field's text longer than the field takes is refused, not cut.
  const std::string file = folder_.Write("fw.bin", Pattern(64));
  EXPECT_EQ(updater_.PressUpdate(file + std::string(Updater::kPathCharacters, 'x')),
            Updater::Step::kRefused);
  EXPECT_EQ(lines_.back().substr(15), std::string(kPathTooLong) + "\r\n");
  EXPECT_TRUE(rig().opens.empty());

  // A file that goes bad while the question is open is refused on the yes.
  ASSERT_EQ(updater_.PressUpdate(file), Updater::Step::kAskToFinish);
  std::filesystem::remove(file);
  EXPECT_EQ(updater_.AnswerFinish(true), Updater::Step::kRefused);
  EXPECT_EQ(lines_.back().substr(15), std::string(kFileMissing) + "\r\n");
  EXPECT_EQ(updater_.picture(), kPictureFailure);
  EXPECT_FALSE(updater_.updating());
  EXPECT_EQ(StartPackets(), 0u);
}

// An update cut off by an unplug: the probe comes back in its boot loader
// with part of the image, and the next press finishes it.
TEST_F(UpdaterTest, AnUpdateCutOffByAnUnplugIsFinishedFromTheBootLoader) {
  sim::Probe& probe = rig().AddProbe();
  const Bytes image = Pattern(3000, 5);
  const std::string file = folder_.Write("fw.bin", image);
  ASSERT_EQ(updater_.PressUpdate(file), Updater::Step::kStart);
  rig().UnplugAtTransfer(40);  // in the middle of the write pass
  bool started = false;
  EXPECT_FALSE(updater_.MakeWorker().Run([&] { started = true; }));
  EXPECT_TRUE(started);
  updater_.UpdateEnded(false);
  EXPECT_EQ(lines_.back().substr(15), std::string(kFailed) + "\r\n");
  ASSERT_FALSE(probe.plugged);
  ASSERT_LT(probe.firmware.size(), image.size());
  EXPECT_FALSE(probe.update_ended);

  EXPECT_EQ(probe.mode(), sim::ProbeMode::kIap);
  probe.plugged = true;
  ASSERT_EQ(updater_.PressUpdate(file), Updater::Step::kAskToFinish);
  EXPECT_EQ(lines_.back().substr(15), std::string(kInBootLoader) + "\r\n");
  ASSERT_EQ(updater_.AnswerFinish(true), Updater::Step::kStart);
  EXPECT_TRUE(updater_.MakeWorker().Run({}));
  updater_.UpdateEnded(true);
  EXPECT_EQ(updater_.picture(), kPictureSuccess);
  EXPECT_EQ(probe.firmware, image);
  EXPECT_TRUE(probe.update_ended);
  EXPECT_EQ(probe.mode(), sim::ProbeMode::kRv);  // the boot loader started the new firmware
}

}  // namespace
}  // namespace lorvex::test
