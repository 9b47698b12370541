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
  ProgressOutput progress() const { return ChooseProgressOutput(quiet, json, progress_fd); }
};

struct FlashOptions {
  int chip_type = 0;
  std::string image;
  bool verify = true;
};

void ListCommand(Context& context);
void InfoCommand(Context& context, std::optional<int> chip_type);
void UpdateCommand(Context& context, const std::string& firmware);
void FlashCommand(Context& context, const FlashOptions& options);
void EraseCommand(Context& context, std::optional<int> chip_type);
void ReadCommand(Context& context, uint32_t address, uint32_t length, const std::string& output);
void ResetCommand(Context& context);
void ProtectCommand(Context& context, const std::string& action, int chip_type);
void PowerCommand(Context& context, const std::string& rail, const std::string& state);
void OptionCommand(Context& context, const std::string& option, const std::string& value);
void ModeCommand(Context& context, const std::string& mode);

}  // namespace lorvex::cli
