// SPDX-License-Identifier: MIT OR Apache-2.0
// The updater window, driven on Qt's offscreen platform against the simulated
// probe.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <functional>

#include "log_pane.h"
#include "messages.h"
#include "rig/rig.h"
#include "tarnwick_dlg.h"
#include "temp_folder.h"

namespace lorvex::test {
namespace {

using namespace lorvex::tarnwick;
using Bytes = std::vector<uint8_t>;

bool WaitFor(const std::function<bool()>& done, int timeout_ms = 20000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.hasExpired(timeout_ms)) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

class Tarnwick : public ::testing::Test {
 protected:
  void SetUp() override {
    rig().Reset();
    dialog_ = std::make_unique<CTarnwickDlg>(folder_.path().c_str());
  }
  void TearDown() override {
    ASSERT_TRUE(WaitFor([&] { return !dialog_->updating(); }));
    dialog_.reset();
  }
  static sim::Rig& rig() { return sim::Rig::Instance(); }

  QString LogText() const { return dialog_->log_control()->toPlainText(); }
  void SetField(const std::string& path) { dialog_->firmware_field()->setText(path.c_str()); }
  void PressUpdate() { dialog_->update_button()->click(); }
  bool WaitForOutcome() {
    return WaitFor([&] { return !dialog_->updating(); }) &&
           WaitFor([&] { return dialog_->progress_bar()->value() == 100; });
  }

  TempFolder folder_;
  std::unique_ptr<CTarnwickDlg> dialog_;
};

TEST_F(Tarnwick, EmptyFieldRefusesWithoutCallingTheLibrary) {
  rig().AddProbe();
  PressUpdate();
  EXPECT_TRUE(LogText().endsWith("Please choose the firmware file!\n"));
  EXPECT_EQ(dialog_->status_picture(), kPictureFailure);
  EXPECT_TRUE(rig().opens.empty());
}

TEST_F(Tarnwick, NoSuitableProbeRefusesAndStartsNoWorker) {
  SetField(folder_.Write("fw.bin", Pattern(64)));
  const QString message =
      "Not found device,or currently connected Vantrel does not support upgrading to high-speed "
      "JTAG mode!\n";
  PressUpdate();  // nothing attached
  EXPECT_TRUE(LogText().endsWith(message));
  EXPECT_EQ(dialog_->status_picture(), kPictureFailure);
  EXPECT_FALSE(dialog_->updating());

  rig().AddProbe().iap_type = 17;
  dialog_->OnClear();
  PressUpdate();
  EXPECT_TRUE(LogText().endsWith(message));
  EXPECT_FALSE(dialog_->updating());
  EXPECT_TRUE(rig().TransfersOn(2, sim::Direction::kOut).empty());
}

TEST_F(Tarnwick, SuccessfulUpdateDeliversTheFileByteForByte) {
  sim::Probe& probe = rig().AddProbe();
  const Bytes file = Pattern(1000, 4);
  SetField(folder_.Write("fw.bin", file));
  PressUpdate();
  EXPECT_EQ(dialog_->status_picture(), kPictureIdle);
  ASSERT_TRUE(WaitForOutcome());
  EXPECT_EQ(probe.firmware, file);
  EXPECT_TRUE(probe.update_ended);
  EXPECT_EQ(dialog_->status_picture(), kPictureSuccess);
  EXPECT_TRUE(LogText().contains("Begin to update firmware of Vantrel-X...\n"));
  EXPECT_TRUE(LogText().endsWith("Succeed!\n"));
  // The bar's colour is the update's green.
  EXPECT_EQ(dialog_->progress_bar()->palette().color(QPalette::Highlight), QColor(36, 193, 80));
}

TEST_F(Tarnwick, FailedUpdatesShowFailure) {
  sim::Probe& probe = rig().AddProbe();
  const std::string good = folder_.Write("fw.bin", Pattern(200));
  const struct {
    const char* name;
    std::string path;
    int reject;
  } cases[] = {
      {"rejected chunk", good, 3},
  };
  for (const auto& c : cases) {
    probe.reject_status = c.reject;
    dialog_->OnClear();
    SetField(c.path);
    PressUpdate();
    ASSERT_TRUE(WaitForOutcome()) << c.name;
    EXPECT_TRUE(LogText().endsWith("Failed!\n")) << c.name;
    EXPECT_EQ(dialog_->status_picture(), kPictureFailure) << c.name;
    EXPECT_EQ(dialog_->progress_bar()->value(), 100) << c.name;
    // The window stays usable.
    EXPECT_TRUE(dialog_->update_button()->isEnabled());
  }
}

// A file the update could not load is refused on the press, before the
// library is called: one line says what is wrong, the probe hears nothing,
// no worker starts, and the window goes on as before.
TEST_F(Tarnwick, FilesTheUpdateCouldNotLoadAreRefusedBeforeAnythingIsSent) {
  sim::Probe& probe = rig().AddProbe();
  const Bytes known = Pattern(100, 42);
  const std::string good = folder_.Write("fw.bin", Pattern(200));
  const Bytes data = Pattern(16);
  std::string wrong_sum = HexRecord(0, 0, data);
  wrong_sum[9] = '1';  // the first data byte, its checksum left as it was
  const struct {
    const char* name;
    std::string path;
    const char* message;
  } cases[] = {
      {"folder", folder_.path().string(), kPathIsFolder},
      {"path longer than the field reads", good + std::string(300, 'x'), kPathTooLong},
      {"missing file", (folder_.path() / "missing.bin").string(), kFileMissing},
      {"empty file", folder_.Write("empty.bin", std::string()), kFileEmpty},
      {"name without .BIN or .HEX", folder_.Write("fw.img", Pattern(200)), kNotAnImage},
      {"LF-only .hex",
       folder_.Write("lf.hex", HexRecord(0, 0, data, "\n") + HexRecord(1, 0, {}, "\n")),
       kNotAnImage},
      {"HEX without end record", folder_.Write("open.hex", HexRecord(0, 0, data)), kNotAnImage},
      {"HEX with a wrong checksum", folder_.Write("sum.hex", wrong_sum + HexEnd()), kNotAnImage},
      {"HEX that places no data", folder_.Write("nothing.hex", HexEnd()), kNoImage},
      {"BIN over 524,288 bytes", folder_.Write("big.bin", Pattern(524289)), kImageTooLarge},
      {"HEX placing data past 524,288 bytes",
       folder_.Write("far.hex", HexUpper(8) + HexRecord(0, 0, data) + HexEnd()), kImageTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    probe.firmware = known;
    rig().transfers.clear();
    rig().opens.clear();
    dialog_->OnClear();
    SetField(c.path);
    PressUpdate();
    EXPECT_FALSE(dialog_->updating());
    const QRegularExpression line("^[0-9:]{12}>> " + QRegularExpression::escape(c.message) + "\n$");
    EXPECT_TRUE(line.match(LogText()).hasMatch()) << LogText().toStdString();
    EXPECT_EQ(dialog_->status_picture(), kPictureFailure);
    EXPECT_EQ(dialog_->progress_bar()->value(), 0);  // no worker moved it
    // The probe is untouched: its firmware as it was, no transfer on any of
    // its pipes, not even an open of the link.
    EXPECT_EQ(probe.firmware, known);
    EXPECT_FALSE(probe.update_started);
    EXPECT_TRUE(rig().transfers.empty());
    EXPECT_TRUE(rig().opens.empty());
    EXPECT_TRUE(dialog_->update_button()->isEnabled());
  }

  // The window stays usable: the next press with a good file updates.
  dialog_->OnClear();
  SetField(good);
  PressUpdate();
  ASSERT_TRUE(WaitForOutcome());
  EXPECT_TRUE(LogText().endsWith("Succeed!\n"));
  EXPECT_EQ(probe.firmware, Pattern(200));
}

// An update pulled out half-way leaves the probe in its boot loader; the
// window says so, asks, and finishes the update from the same file.
TEST_F(Tarnwick, AnUpdateCutOffByAnUnplugIsFinishedAfterAYes) {
  sim::Probe& probe = rig().AddProbe();
  const Bytes file = Pattern(3000, 3);
  const std::string path = folder_.Write("fw.bin", file);
  SetField(path);
  rig().UnplugAtTransfer(40);  // in the middle of the write pass
  PressUpdate();
  ASSERT_TRUE(WaitForOutcome());
  EXPECT_TRUE(LogText().endsWith("Failed!\n"));
  ASSERT_FALSE(probe.plugged);
  ASSERT_LT(probe.firmware.size(), file.size());

  // Its firmware was cut off: it comes back in its boot loader.
  EXPECT_EQ(probe.mode(), sim::ProbeMode::kIap);
  probe.plugged = true;
  const size_t sent = rig().TransfersOn(2, sim::Direction::kOut).size();
  std::vector<QString> asked;
  bool answer = false;
  dialog_->SetQuestion([&](const QString& question, const QString& file_path) {
    asked.push_back(question + " " + file_path);
    // The log names the boot loader before the question shows.
    EXPECT_TRUE(LogText().endsWith(QString(kInBootLoader) + "\n"));
    return answer;
  });
  PressUpdate();  // declined: nothing is written
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], QString(kFinishQuestion) + " " + QString::fromStdString(path));
  EXPECT_FALSE(dialog_->updating());
  EXPECT_EQ(dialog_->status_picture(), kPictureFailure);
  EXPECT_EQ(rig().TransfersOn(2, sim::Direction::kOut).size(), sent);

  answer = true;
  PressUpdate();
  ASSERT_EQ(asked.size(), 2u);
  ASSERT_TRUE(WaitForOutcome());
  EXPECT_TRUE(QRegularExpression("Vantrel-X\\.\\.\\.\n[0-9:]{12}>> Succeed!\n$")
                  .match(LogText())
                  .hasMatch())
      << LogText().toStdString();
  EXPECT_EQ(dialog_->status_picture(), kPictureSuccess);
  EXPECT_EQ(probe.firmware, file);
  EXPECT_TRUE(probe.update_ended);
  EXPECT_EQ(probe.mode(), sim::ProbeMode::kRv);
}

TEST_F(Tarnwick, ClearEmptiesTheLogAndLeavesTheBar) {
  PressUpdate();
  dialog_->progress_bar()->setValue(42);
  ASSERT_FALSE(LogText().isEmpty());
  dialog_->clear_button()->click();
  EXPECT_TRUE(LogText().isEmpty());
  EXPECT_EQ(dialog_->status_picture(), kPictureIdle);
  EXPECT_EQ(dialog_->progress_bar()->value(), 42);
}

TEST_F(Tarnwick, DefaultFirmwareFileBesideTheProgram) {
  EXPECT_TRUE(dialog_->firmware_field()->text().isEmpty());
  const std::string file = folder_.Write(CTarnwickDlg::kDefaultFirmware, Pattern(16));
  CTarnwickDlg with_default(folder_.path().c_str());
  EXPECT_EQ(with_default.firmware_field()->text().toStdString(), file);
  EXPECT_EQ(with_default.firmware_field()->cursorPosition(),
            with_default.firmware_field()->text().size());
}

TEST_F(Tarnwick, FileDialogFillsTheFieldAndCancelEmptiesIt) {
  dialog_->SetFileChooser([] { return QString("/somewhere/fw.bin"); });
  dialog_->browse_button()->click();
  EXPECT_EQ(dialog_->firmware_field()->text(), "/somewhere/fw.bin");
  dialog_->SetFileChooser([] { return QString(); });
  dialog_->browse_button()->click();
  EXPECT_TRUE(dialog_->firmware_field()->text().isEmpty());
}

// The line format itself is tested with the core; here, how lines reach the
// control.
TEST_F(Tarnwick, LogLinesCarryATimeStampAndEndInCrLf) {
  dialog_->log().Write("%s %d", "value", 7);
  // An empty format is what this line checks, so the compilers' warning about
  // one is off for it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
  dialog_->log().Write("");
#pragma GCC diagnostic pop
  dialog_->log().Write(nullptr);
  const QString text = dialog_->log_control()->toPlainText();
  // The control shows each CR LF as one line break.
  const QRegularExpression line("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d>> value 7\n\n$");
  EXPECT_TRUE(line.match(text).hasMatch())
      << QString(text).replace("\n", "<LF>").replace("\r", "<CR>").toStdString();
}

TEST_F(Tarnwick, OneUpdateAtATime) {
  rig().AddProbe();
  rig().transfer_delay = std::chrono::microseconds(300);
  SetField(folder_.Write("fw.bin", Pattern(3000)));
  PressUpdate();
  ASSERT_TRUE(dialog_->updating());
  PressUpdate();
  PressUpdate();
  ASSERT_TRUE(WaitForOutcome());
  EXPECT_EQ(LogText().count("Begin to update"), 1);
  size_t starts = 0;
  for (const auto& t : rig().TransfersOn(2, sim::Direction::kOut)) starts += t.bytes[0] == 0x81;
  EXPECT_EQ(starts, 1u);
}

TEST_F(Tarnwick, ClosingDuringAnUpdateLetsItFinishFirst) {
  sim::Probe& probe = rig().AddProbe();
  rig().transfer_delay = std::chrono::microseconds(300);
  const Bytes file = Pattern(3000, 9);
  SetField(folder_.Write("fw.bin", file));
  dialog_->show();
  PressUpdate();
  bool finished = false;
  QObject::connect(dialog_.get(), &QDialog::finished, [&] { finished = true; });
  dialog_->reject();  // the close box, or Escape
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_FALSE(finished);
  EXPECT_TRUE(dialog_->updating());
  ASSERT_TRUE(WaitFor([&] { return finished; }));
  EXPECT_EQ(probe.firmware, file);
  EXPECT_EQ(dialog_->result(), QDialog::Rejected);
}

}  // namespace
}  // namespace lorvex::test

int main(int argc, char** argv) {
  // The window is tested off screen, listing the tests included.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
