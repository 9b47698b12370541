// SPDX-License-Identifier: MIT OR Apache-2.0
// CTarnwickApp: the application object; Run() shows the window until it
// closes.
#pragma once

#include <QApplication>
#include <QString>

class CTarnwickApp : public QApplication {
 public:
  CTarnwickApp(int& argc, char** argv);

  // Options for unattended runs: press UPDATE FIRMWARE as soon as the
  // window shows, save a picture of the window once the update is over, and
  // close it then.
  struct Options {
    bool auto_update = false;
    QString screenshot;
  };
  int Run(const Options& options);
};
