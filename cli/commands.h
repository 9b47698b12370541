// SPDX-License-Identifier: MIT OR Apache-2.0
// The tool's commands. Each one fills `report` with the facts it found or
// changed (the --json document) and prints its sentences through Say; a job
// that cannot be done throws Failure.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "progress_bar.h"

namespace lorvex::cli {

struct Context {
  int probe = 0;
  bool json = false;
  bool quiet = false;
  bool verbose = false;
  int progress_fd = -1;  // a gang child's report descriptor
  nlohmann::json report = nlohmann::json::object();

  template <typename... Args>
  void Say(fmt::format_string<Args...> format, Args&&... args) const {
    if (json || quiet) return;
    fmt::print(format, std::forward<Args>(args)...);
    std::fflush(stdout);
  }
  // A remark on stderr that does not stop the job (kept out of -q).
  template <typename... Args>
  void Note(fmt::format_string<Args...> format, Args&&... args) const {
    if (quiet) return;
    fmt::print(stderr, "lorvex: {}\n", fmt::format(format, std::forward<Args>(args)...));
  }
  ProgressOutput progress() const { return ChooseProgressOutput(quiet, json, progress_fd); }
};

struct FlashOptions {
  int chip_type = 0;
  std::string image;
  bool verify = true;
  // Keep the flash outside the image (read back and written again with it).
  bool preserve = true;
};

struct ReadOptions {
  uint32_t address = 0;
  uint32_t length = 0;
  std::string output;
  std::optional<int> chip_type;  // to tell when the range passes the flash
};

void ListCommand(Context& context);
void InfoCommand(Context& context, std::optional<int> chip_type);
void UpdateCommand(Context& context, const std::string& firmware, bool confirmed);
void FlashCommand(Context& context, const FlashOptions& options);
void EraseCommand(Context& context, std::optional<int> chip_type);
void ReadCommand(Context& context, const ReadOptions& options);
void ResetCommand(Context& context);
void ProtectCommand(Context& context, const std::string& action, int chip_type);
void PowerCommand(Context& context, const std::string& rail, const std::string& state);
void OptionCommand(Context& context, const std::string& option, const std::string& value);
void ModeCommand(Context& context, const std::string& mode);

}  // namespace lorvex::cli
