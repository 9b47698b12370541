// lorvex: the command-line tool for the probe, over the library's public
// exports only.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <optional>
#include <string>

#include "commands.h"
#include "docs.h"
#include "failure.h"
#include "gang.h"
#include "trace.h"

namespace {

using lorvex::cli::Context;
using lorvex::cli::Failure;

// Addresses and lengths in C notation: decimal, 0x hex or 0 octal.
uint32_t ParseNumber(const std::string& text, const char* what) {
  size_t used = 0;
  unsigned long long value = 0;
  try {
    value = std::stoull(text, &used, 0);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || value > UINT32_MAX) {
    throw Failure(EX_USAGE,
                  fmt::format("{} {} is not a number (decimal, or hex with 0x).", what, text));
  }
  return static_cast<uint32_t>(value);
}

int Finish(const Context& context, int exit_code, const std::string& error) {
  if (context.json) {
    nlohmann::json doc = context.report;
    doc["ok"] = exit_code == 0;
    doc["exit_code"] = exit_code;
    if (!error.empty()) doc["error"] = error;
    fmt::print("{}\n", doc.dump(2));
  } else if (!error.empty()) {
    fmt::print(stderr, "lorvex: {}\n", error);
  }
  return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "lorvex: lists, updates and switches probes; flashes, reads, erases and protects "
      "the target chip behind them.",
      "lorvex"};
  app.set_version_flag("--version", std::string("lorvex ") + LORVEX_VERSION);
  // The exit-status table, a heading line and then one "CODE  meaning" per
  // line; the man page takes its EXIT STATUS section from it.
  app.footer(
      "Exit status:\n"
      "  0   the job was done (and verified)\n"
      "  64  the command line is wrong\n"
      "  65  the image is not valid data: its format, a checksum, or its size\n"
      "  66  an input file is missing or unreadable\n"
      "  69  no probe, no such probe, or a job the probe cannot do in its mode\n"
      "  70  a per-probe process of flash --all ended abnormally\n"
      "  71  the system refused a pipe or a process\n"
      "  73  the output file cannot be written\n"
      "  74  a transfer failed, or the probe or target did not confirm a step\n"
      "  77  no permission to open the probe's device");
  app.require_subcommand(1);
  app.fallthrough();
  Context context;
  CLI::Option* probe_option =
      app.add_option("--probe", context.probe, "Probe number from `lorvex list` (default 0)")
          ->check(CLI::NonNegativeNumber);
  app.add_flag("--json", context.json, "Print one JSON document on stdout");
  app.add_flag("-q,--quiet", context.quiet, "Print nothing but errors");
  app.add_flag("-v,--verbose", context.verbose,
               "Trace each library call with its result and time on stderr");
  // A gang run's children report progress on this descriptor; not for users.
  app.add_option("--progress-fd", context.progress_fd)->group("");

  std::optional<int> chip_type;
  const auto chip_check = CLI::Range(1, 10);

  CLI::App* list = app.add_subcommand("list", "List the probes on the native, DAP and HID links");
  CLI::App* info = app.add_subcommand("info", "Show a probe's firmware version and model");
  info->add_option("--chip", chip_type,
                   "Also read and decode the chip information of this "
                   "chip type (1 to 10)")
      ->check(chip_check);

  std::string firmware;
  CLI::App* update = app.add_subcommand("update", "Rewrite the probe's firmware");
  update->add_option("FIRMWARE", firmware, "Firmware image (.bin or .hex)")
      ->required()
      ->type_name("FILE");

  lorvex::cli::FlashOptions flash_options;
  bool no_verify = false;
  CLI::App* flash = app.add_subcommand("flash", "Program an image into the target's flash");
  flash->add_option("--chip", flash_options.chip_type, "Chip type (1 to 10)")
      ->required()
      ->check(chip_check);
  flash->add_option("IMAGE", flash_options.image, "Image: ELF executable, Intel HEX, or raw *.bin")
      ->required()
      ->type_name("FILE");
  flash->add_flag("--no-verify", no_verify, "Skip reading the flash back to compare");
  bool flash_all = false;
  flash->add_flag("--all", flash_all,
                  "Flash every probe present at once, one process per probe, and print a "
                  "summary table");

  CLI::App* erase = app.add_subcommand("erase", "Erase the target's whole flash");
  erase->add_option("--chip", chip_type, "Select this chip type first (1 to 10)")
      ->check(chip_check);

  std::string address_text;
  std::string length_text;
  std::string output;
  CLI::App* read = app.add_subcommand("read", "Read target memory into a file");
  read->add_option("ADDRESS", address_text, "Start address")->required();
  read->add_option("LENGTH", length_text, "Number of bytes")->required();
  read->add_option("-o,--output", output, "Output file, .bin or .hex")
      ->required()
      ->type_name("FILE");

  CLI::App* reset = app.add_subcommand("reset", "Reset the target");

  std::string protect_action;
  int protect_chip = 0;
  CLI::App* protect = app.add_subcommand("protect", "Show, set or remove read protection");
  protect->add_option("ACTION", protect_action, "status, on or off")
      ->required()
      ->check(CLI::IsMember({"status", "on", "off"}));
  protect
      ->add_option("--chip", protect_chip,
                   "Chip type whose option bytes go with the change (DAP link)")
      ->check(chip_check);

  std::string rail;
  std::string rail_state;
  CLI::App* power = app.add_subcommand("power", "Switch the probe's supply to the target");
  power->add_option("RAIL", rail, "3v3 or 5v")->required()->check(CLI::IsMember({"3v3", "5v"}));
  power->add_option("STATE", rail_state, "on or off")
      ->required()
      ->check(CLI::IsMember({"on", "off"}));

  std::string option_name;
  std::string option_value = "status";
  CLI::App* option = app.add_subcommand("option", "Show or set the QE or ROM/RAM option");
  option->add_option("OPTION", option_name, "qe or romram")
      ->required()
      ->check(CLI::IsMember({"qe", "romram"}));
  option->add_option("VALUE", option_value,
                     "status (default); qe: on; romram: a configuration 0 to 3");

  std::string mode;
  CLI::App* mode_command = app.add_subcommand("mode", "Switch the probe's mode");
  mode_command->add_option("MODE", mode, "rv, dap, iap or hid")
      ->required()
      ->check(CLI::IsMember({"rv", "dap", "iap", "hid"}));

  // `lorvex generate man|bash`: the man page and the bash completion, made
  // from this very command tree at build time.
  std::string generate_what;
  CLI::App* generate = app.add_subcommand("generate", "Write the man page or bash completion");
  generate->group("");
  generate->add_option("WHAT", generate_what)->required()->check(CLI::IsMember({"man", "bash"}));

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return EX_USAGE;
  }

  if (generate->parsed()) {
    fmt::print("{}", generate_what == "man" ? lorvex::cli::ManPage(app, LORVEX_VERSION)
                                            : lorvex::cli::BashCompletion(app));
    return 0;
  }
  lorvex::cli::TraceEnabled() = context.verbose && !context.quiet;
  try {
    if (list->parsed()) lorvex::cli::ListCommand(context);
    if (info->parsed()) lorvex::cli::InfoCommand(context, chip_type);
    if (update->parsed()) lorvex::cli::UpdateCommand(context, firmware);
    if (flash->parsed()) {
      flash_options.verify = !no_verify;
      if (!flash_all) {
        lorvex::cli::FlashCommand(context, flash_options);
      } else if (probe_option->count() != 0) {
        throw Failure(EX_USAGE, "flash --all flashes every probe: leave out --probe.");
      } else {
        lorvex::cli::FlashAllCommand(context, flash_options);
      }
    }
    if (erase->parsed()) lorvex::cli::EraseCommand(context, chip_type);
    if (read->parsed()) {
      lorvex::cli::ReadCommand(context, ParseNumber(address_text, "ADDRESS"),
                               ParseNumber(length_text, "LENGTH"), output);
    }
    if (reset->parsed()) lorvex::cli::ResetCommand(context);
    if (protect->parsed()) lorvex::cli::ProtectCommand(context, protect_action, protect_chip);
    if (power->parsed()) lorvex::cli::PowerCommand(context, rail, rail_state);
    if (option->parsed()) lorvex::cli::OptionCommand(context, option_name, option_value);
    if (mode_command->parsed()) lorvex::cli::ModeCommand(context, mode);
  } catch (const Failure& failure) {
    return Finish(context, failure.exit_code(), failure.what());
  }
  return Finish(context, 0, "");
}
