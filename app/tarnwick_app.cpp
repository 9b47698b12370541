// SPDX-License-Identifier: MIT OR Apache-2.0
#include "tarnwick_app.h"

#include <QTimer>

#include "tarnwick_dlg.h"

CTarnwickApp::CTarnwickApp(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Tarnwick"));
}

int CTarnwickApp::Run(const Options& options) {
  CTarnwickDlg dialog(applicationDirPath());
  if (options.auto_update) {
    QObject::connect(&dialog, &CTarnwickDlg::UpdateDone, &dialog, [&dialog, options](bool ok) {
      // Let the final repaint land before the picture is taken.
      QTimer::singleShot(300, &dialog, [&dialog, options, ok] {
        if (!options.screenshot.isEmpty()) dialog.grab().save(options.screenshot);
        ok ? dialog.accept() : dialog.reject();
      });
    });
    QTimer::singleShot(200, &dialog, [&dialog] {
      dialog.OnUpdateFirmware();
      if (!dialog.updating()) dialog.reject();  // refused: nothing to wait for
    });
  }
  const int result = dialog.exec();
  // Unattended, the exit code tells whether the update succeeded.
  return options.auto_update && result != QDialog::Accepted ? 1 : 0;
}
