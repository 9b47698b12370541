// SPDX-License-Identifier: MIT OR Apache-2.0
#include <cstring>

#include "tarnwick_app.h"

// Turns the command line into options for the window; Run's result becomes the exit code. Unknown
// arguments are skipped.
int main(int argc, char** argv) {
  CTarnwickApp app(argc, argv);
  CTarnwickApp::Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--auto-update") == 0) {
      options.auto_update = true;
    } else if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
      // Consumes the path, so it isn't read as a switch.
      options.screenshot = QString::fromLocal8Bit(argv[++i]);
    }
  }
  return app.Run(options);
}
