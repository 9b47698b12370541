// SPDX-License-Identifier: MIT OR Apache-2.0
#include "tarnwick_dlg.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTextCursor>
#include <QThread>

#include "messages.h"

using lorvex::tarnwick::kPictureIdle;
using lorvex::tarnwick::ProgressByTime;
using lorvex::tarnwick::Updater;

namespace {

// The window is laid out in dialog units: a quarter of the dialog font's
// average letter width across, an eighth of its height down.
class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font) {
    const QFontMetricsF metrics(font);
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    x_ = metrics.horizontalAdvance(letters) / 52.0 / 4.0;
    y_ = metrics.height() / 8.0;
  }
  QRect operator()(int x, int y, int width, int height) const {
    return QRect(static_cast<int>(x * x_), static_cast<int>(y * y_), static_cast<int>(width * x_),
                 static_cast<int>(height * y_));
  }

 private:
  double x_ = 0;
  double y_ = 0;
};

template <typename Widget>
Widget* Place(Widget* widget, const QRect& rect) {
  widget->setGeometry(rect);
  return widget;
}

const QColor kBarColour(lorvex::tarnwick::kBarColour.red, lorvex::tarnwick::kBarColour.green,
                        lorvex::tarnwick::kBarColour.blue);

QPushButton* Button(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  // Enter belongs to the window (it ends it), not to the focused button.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

CTarnwickDlg::CTarnwickDlg(const QString& program_folder, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Tarnwick"));
  setWindowIcon(DrawApplicationIcon());
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  QFont font = this->font();
  font.setPointSize(9);
  setFont(font);
  BuildControls();
  // Lines come from any thread; the control is touched on the window thread.
  log_.SetSink([this](const char* line) {
    QMetaObject::invokeMethod(this,
                              [this, text = QString::fromLocal8Bit(line)] { AppendToLog(text); });
  });

  progress_->setRange(0, 100);
  progress_->setValue(0);
  ShowPicture(kPictureIdle);

  const QString default_file = QDir(program_folder).filePath(QString::fromLatin1(kDefaultFirmware));
  if (QFileInfo::exists(default_file)) {
    firmware_->setText(QDir::toNativeSeparators(default_file));
    firmware_->setCursorPosition(static_cast<int>(firmware_->text().size()));
  }

  choose_file_ = [] {
    return QFileDialog::getOpenFileName(nullptr, QString(), QString(),
                                        QStringLiteral("Firmware (*.bin)"));
  };
  ask_ = [this](const QString& question, const QString& path) {
    return QMessageBox::question(this, windowTitle(), question + QStringLiteral("\n\n") + path) ==
           QMessageBox::Yes;
  };
  timer_.setInterval(static_cast<int>(ProgressByTime::kTimerPeriod.count()));
  connect(&timer_, &QTimer::timeout, this, &CTarnwickDlg::OnTimer);
  connect(browse_, &QPushButton::clicked, this, &CTarnwickDlg::OnBrowse);
  connect(update_, &QPushButton::clicked, this, &CTarnwickDlg::OnUpdateFirmware);
  connect(clear_, &QPushButton::clicked, this, &CTarnwickDlg::OnClear);
}

CTarnwickDlg::~CTarnwickDlg() {
  // The worker writes to the log through this window; it must end first.
  if (worker_) worker_->wait();
}

void CTarnwickDlg::BuildControls() {
  const DialogUnits dlu(font());
  setFixedSize(dlu(0, 0, 283, 125).size());
  Place(new QGroupBox(this), dlu(2, 0, 279, 30));
  auto* firmware_label = Place(new QLabel(QStringLiteral("Firmware:"), this), dlu(9, 11, 31, 8));
  firmware_ = Place(new QLineEdit(this), dlu(46, 9, 197, 12));
  firmware_label->setBuddy(firmware_);
  browse_ = Place(Button(QStringLiteral("..."), this), dlu(247, 8, 29, 14));
  Place(new QGroupBox(this), dlu(2, 25, 279, 97));
  log_control_ = Place(new QPlainTextEdit(this), dlu(9, 51, 234, 66));
  log_control_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  log_control_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  update_ = Place(Button(QStringLiteral("UPDATE FIRMWARE"), this), dlu(181, 32, 96, 14));
  clear_ = Place(Button(QStringLiteral("CLEAR"), this), dlu(247, 51, 29, 14));
  auto* status_label =
      Place(new QLabel(QStringLiteral("Operation    Status:"), this), dlu(245, 72, 33, 15));
  status_label->setWordWrap(true);
  picture_ = Place(new QLabel(this), dlu(253, 93, 18, 18));
  picture_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  progress_ = Place(new QProgressBar(this), dlu(9, 32, 167, 14));
  progress_->setTextVisible(false);
  // A style that honours the bar colour the palette gives it.
  // The widget does not own a style set on it; the window does.
  QStyle* bar_style = QStyleFactory::create(QStringLiteral("Fusion"));
  bar_style->setParent(this);
  progress_->setStyle(bar_style);

  firmware_->setObjectName(QStringLiteral("firmware"));
  log_control_->setObjectName(QStringLiteral("log"));
  progress_->setObjectName(QStringLiteral("progress"));
  picture_->setObjectName(QStringLiteral("status"));

  // The tab order of the controls as they stand in the window's template.
  setTabOrder(firmware_, browse_);
  setTabOrder(browse_, log_control_);
  setTabOrder(log_control_, update_);
  setTabOrder(update_, clear_);
  firmware_->setFocus();
}

void CTarnwickDlg::ShowPicture(StatusPicture which) {
  picture_id_ = which;
  picture_->setPixmap(DrawStatusPicture(which));
}

void CTarnwickDlg::SetBarColour() {
  QPalette palette = progress_->palette();
  palette.setColor(QPalette::Highlight, kBarColour);
  progress_->setPalette(palette);
}

void CTarnwickDlg::AppendToLog(const QString& line) {
  QTextCursor cursor = log_control_->textCursor();
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(line);
  cursor.movePosition(QTextCursor::End);
  log_control_->setTextCursor(cursor);
}

void CTarnwickDlg::OnBrowse() {
  firmware_->setText(choose_file_());
}

void CTarnwickDlg::OnClear() {
  log_control_->clear();
  core_.Clear();
  ShowPicture(core_.picture());
}

void CTarnwickDlg::OnUpdateFirmware() {
  if (close_pending_) return;
  // The whole text: the core refuses a path longer than the field takes.
  Updater::Step step = core_.PressUpdate(firmware_->text().toLocal8Bit().toStdString());
  if (step == Updater::Step::kIgnored) return;
  if (step == Updater::Step::kAskToFinish) {
    // The question runs the event loop: the line naming the boot loader is
    // in the log by the time it shows.
    ShowPicture(core_.picture());
    step = core_.AnswerFinish(ask_(QString::fromLocal8Bit(lorvex::tarnwick::kFinishQuestion),
                                   QString::fromLocal8Bit(core_.firmware_path().c_str())));
  }
  ShowPicture(core_.picture());
  if (step != Updater::Step::kStart) return;
  worker_.reset(QThread::create([this, worker = core_.MakeWorker()]() mutable {
    const bool succeeded = worker.Run([this] {
      QMetaObject::invokeMethod(this, &CTarnwickDlg::OnWorkerStarted, Qt::QueuedConnection);
    });
    QMetaObject::invokeMethod(
        this, [this, succeeded] { OnWorkerFinished(succeeded); }, Qt::QueuedConnection);
  }));
  worker_->start();
}

void CTarnwickDlg::OnWorkerStarted() {
  timer_.stop();
  SetBarColour();
  progress_->setValue(core_.progress().Start(ProgressByTime::Clock::now()));
  timer_.start();
}

void CTarnwickDlg::OnWorkerFinished(bool succeeded) {
  core_.UpdateEnded(succeeded);
  ShowPicture(core_.picture());
  SetBarColour();
  timer_.stop();
  progress_->setValue(ProgressByTime::Finish());
  worker_->wait();
  worker_.reset();
  emit UpdateDone(succeeded);
  if (close_pending_) QDialog::done(pending_result_);
}

void CTarnwickDlg::OnTimer() {
  progress_->setValue(core_.progress().Tick(progress_->value(), ProgressByTime::Clock::now()));
}

void CTarnwickDlg::done(int result) {
  if (worker_) {
    // A firmware update is never cut short: the window goes away now and
    // the dialog ends once the worker has finished.
    close_pending_ = true;
    pending_result_ = result;
    hide();
    return;
  }
  QDialog::done(result);
}

void CTarnwickDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    accept();
    return;
  }
  QDialog::keyPressEvent(event);
}
