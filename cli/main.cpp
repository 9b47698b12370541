// SPDX-License-Identifier: MIT OR Apache-2.0
// lorvex: the command-line tool for the probe, over the library's public
// exports only.
#include <fmt/ranges.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "docs.h"
#include "failure.h"
#include "gang.h"
#include "interrupt.h"
#include "scratch_file.h"
#include "trace.h"

namespace {

using lorvex::cli::Context;
using lorvex::cli::Failure;

// Addresses and lengths: decimal, or hex with 0x. A leading zero is no octal
// mark: 010 is ten, as a user who writes it means.
uint32_t ParseNumber(const std::string& text, const char* what) {
  // The length test leaves a bare "0x" in the decimal branch, where its "x" fails the digit check
  // below, so it is refused as not a number.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  size_t used = 0;
  unsigned long long value = 0;
  // std::stoull alone would take leading spaces, a sign ("-1" wraps to a huge value) and a second
  // 0x prefix, so the text must consist of plain digits of its base before it is converted.
  const bool digits_only =
      !digits.empty() &&
      digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") == std::string::npos;
  try {
    if (digits_only) value = std::stoull(digits, &used, hex ? 16 : 10);
  } catch (const std::out_of_range&) {
    // A number too long for 64 bits is still a number: marking every digit as used carries it past
    // the check for malformed text, and the maximum value makes the range check below refuse it.
    used = digits.size();
    value = ULLONG_MAX;
  }
  if (!digits_only || used != digits.size()) {
    throw Failure(EX_USAGE,
                  fmt::format("{} {} is not a number (decimal, or hex with 0x).", what, text));
  }
  // For example, 0xFFFFFFFF passes, while 0x100000000 (4294967296) is one too many; without this
  // check the cast below would turn it into 0.
  if (value > UINT32_MAX) {
    throw Failure(EX_USAGE, fmt::format("{} {} is past the 4 GiB address space (at most "
                                        "0xFFFFFFFF, 4294967295).",
                                        what, text));
  }
  return static_cast<uint32_t>(value);
}

// The one line or JSON document every run ends with.
int Finish(const Context& context, int exit_code, const std::string& error) {
  // With --json, success and failure both give a document on stdout, built on what the command
  // left in the report. Without it, an error goes to stderr as one line and a success adds nothing
  // here.
  if (context.json) {
    nlohmann::json doc = context.report;
    doc["ok"] = exit_code == 0;
    doc["exit_code"] = exit_code;
    // Codes above 128 are 128 plus a signal number, as EndByHeldInterruption throws them: SIGINT
    // is 2, so it ends as 130.
    if (exit_code > 128) doc["interrupted"] = true;
    if (!error.empty()) doc["error"] = error;
    fmt::print("{}\n", doc.dump(2));
  } else if (!error.empty()) {
    fmt::print(stderr, "lorvex: {}\n", error);
  }
  std::fflush(stdout);
  return exit_code;
}

// A command: its place in the tree and what runs when it was given.
struct Command {
  // Not owned: the parent CLI::App owns its subcommands, so the pointer is good for as long as the
  // app in Run lives.
  CLI::App* app = nullptr;
  // Called after parsing, since the option values it reads are filled in by then.
  std::function<void(Context&)> run;
};

// Both ends are allowed. The check runs while the command line is parsed, so a chip type outside
// it ends as a usage error before any command starts.
const auto kChipCheck = CLI::Range(1, 10);
constexpr const char* kChipHelp = "1 to 10; see CHIP TYPES in the man page";

Command AddList(CLI::App& app) {
  return {app.add_subcommand("list", "List the probes on the native, DAP and HID links"),
          [](Context& context) { lorvex::cli::ListCommand(context); }};
}

Command AddInfo(CLI::App& app) {
  // CLI11 keeps a reference to this value and writes it during parsing, after this function has
  // returned. The lambda's copy of the shared pointer keeps it alive until the command runs; the
  // other Add functions with options do the same. It stays empty when --chip is not given.
  auto chip = std::make_shared<std::optional<int>>();
  CLI::App* info = app.add_subcommand("info", "Show a probe's firmware version and model");
  info->add_option("--chip", *chip,
                   fmt::format("Also read and decode the chip information of this chip type ({})",
                               kChipHelp))
      ->check(kChipCheck);
  return {info, [chip](Context& context) { lorvex::cli::InfoCommand(context, *chip); }};
}

Command AddUpdate(CLI::App& app) {
  struct Options {
    std::string firmware;
    bool yes = false;
  };
  auto options = std::make_shared<Options>();
  CLI::App* update = app.add_subcommand("update", "Rewrite the probe's firmware");
  update->add_option("FIRMWARE", options->firmware, "Firmware image (.bin or .hex)")
      ->required()
      ->type_name("FILE");
  update->add_flag("-y,--yes", options->yes,
                   "Write without asking: the firmware is shown and must be confirmed otherwise");
  return {update, [options](Context& context) {
            lorvex::cli::UpdateCommand(context, options->firmware, options->yes);
          }};
}

// Takes the top-level --probe option as well, because --all has to know whether the user gave it,
// which the parsed number alone does not tell.
Command AddFlash(CLI::App& app, const CLI::Option* probe_option) {
  struct Options {
    lorvex::cli::FlashOptions flash;
    // The switches are kept in the negative sense of their flags, so that false, the value without
    // a flag, means to verify and to preserve.
    bool no_verify = false;
    bool no_preserve = false;
    bool all = false;
  };
  auto options = std::make_shared<Options>();
  CLI::App* flash = app.add_subcommand("flash", "Program an image into the target's flash");
  flash->add_option("--chip", options->flash.chip_type, fmt::format("Chip type ({})", kChipHelp))
      ->required()
      ->check(kChipCheck);
  flash->add_option("IMAGE", options->flash.image, "Image: ELF executable, Intel HEX, or raw *.bin")
      ->required()
      ->type_name("FILE");
  flash->add_flag("--no-verify", options->no_verify, "Skip reading the flash back to compare");
  flash->add_flag("--no-preserve", options->no_preserve,
                  "Faster: do not read back and rewrite the flash outside the image, so that "
                  "what the download erases around it (below the image, and up to 4 KiB after "
                  "it) stays erased. Needed on a read-protected chip");
  flash->add_flag("--all", options->all,
                  "Flash every probe present at once, one process per probe, and print a "
                  "summary table");
  return {flash, [options, probe_option](Context& context) {
            // The flags are turned round here and not while the tree is built, because parsing has
            // not set them at that point.
            options->flash.verify = !options->no_verify;
            options->flash.preserve = !options->no_preserve;
            if (!options->all) {
              lorvex::cli::FlashCommand(context, options->flash);
            } else if (probe_option->count() != 0) {
              // The test counts uses of the option, so even `--probe 0` is refused together with
              // --all. Run catches the Failure and reports it with the usage exit code.
              throw Failure(EX_USAGE, "flash --all flashes every probe: leave out --probe.");
            } else {
              lorvex::cli::FlashAllCommand(context, options->flash);
            }
          }};
}

Command AddErase(CLI::App& app) {
  auto chip = std::make_shared<std::optional<int>>();
  CLI::App* erase = app.add_subcommand("erase", "Erase the target's whole flash");
  erase->add_option("--chip", *chip, fmt::format("Select this chip type first ({})", kChipHelp))
      ->check(kChipCheck);
  return {erase, [chip](Context& context) { lorvex::cli::EraseCommand(context, *chip); }};
}

Command AddRead(CLI::App& app) {
  struct Options {
    // Both numbers are kept as text, so that ParseNumber applies its own rules to them (010 is
    // ten) and words the refusal.
    std::string address;
    std::string length;
    lorvex::cli::ReadOptions read;
  };
  auto options = std::make_shared<Options>();
  CLI::App* read = app.add_subcommand("read", "Read target memory into a file");
  read->add_option("ADDRESS", options->address, "Start address (decimal, or hex with 0x)")
      ->required();
  read->add_option("LENGTH", options->length, "Number of bytes (decimal, or hex with 0x)")
      ->required();
  read->add_option("-o,--output", options->read.output, "Output file, .bin or .hex")
      ->required()
      ->type_name("FILE");
  read->add_option("--chip", options->read.chip_type,
                   fmt::format("Select this chip type first and say when the range passes its "
                               "flash ({})",
                               kChipHelp))
      ->check(kChipCheck);
  return {read, [options](Context& context) {
            // Converted when the command runs, so a bad number arrives as a Failure from the
            // command and not as a parse error; it is refused before ReadCommand is called.
            options->read.address = ParseNumber(options->address, "ADDRESS");
            options->read.length = ParseNumber(options->length, "LENGTH");
            lorvex::cli::ReadCommand(context, options->read);
          }};
}

Command AddReset(CLI::App& app) {
  return {app.add_subcommand("reset", "Reset the target"),
          [](Context& context) { lorvex::cli::ResetCommand(context); }};
}

Command AddProtect(CLI::App& app) {
  struct Options {
    std::string action;
    // 0 stands for no --chip given: the range check refuses a typed 0, so the two cannot be
    // confused.
    int chip = 0;
  };
  auto options = std::make_shared<Options>();
  CLI::App* protect = app.add_subcommand("protect", "Show, set or remove read protection");
  // IsMember compares exactly, so ProtectCommand receives one of these three words as spelled
  // here; "ON" is a usage error.
  protect->add_option("ACTION", options->action, "status, on or off")
      ->required()
      ->check(CLI::IsMember({"status", "on", "off"}));
  protect
      ->add_option("--chip", options->chip,
                   "Chip type whose option bytes go with the change (DAP link)")
      ->check(kChipCheck);
  return {protect, [options](Context& context) {
            lorvex::cli::ProtectCommand(context, options->action, options->chip);
          }};
}

Command AddPower(CLI::App& app) {
  struct Options {
    std::string rail;
    std::string state;
  };
  auto options = std::make_shared<Options>();
  CLI::App* power = app.add_subcommand("power", "Switch the probe's supply to the target");
  power->add_option("RAIL", options->rail, "3v3 or 5v")
      ->required()
      ->check(CLI::IsMember({"3v3", "5v"}));
  power->add_option("STATE", options->state, "on or off")
      ->required()
      ->check(CLI::IsMember({"on", "off"}));
  return {power, [options](Context& context) {
            lorvex::cli::PowerCommand(context, options->rail, options->state);
          }};
}

Command AddOption(CLI::App& app) {
  struct Options {
    std::string name;
    // Kept when VALUE is left out, so `lorvex option qe` shows the option and changes nothing by
    // default.
    std::string value = "status";
  };
  auto options = std::make_shared<Options>();
  CLI::App* option = app.add_subcommand("option", "Show or set the QE or ROM/RAM option");
  option->add_option("OPTION", options->name, "qe or romram")
      ->required()
      ->check(CLI::IsMember({"qe", "romram"}));
  // No check is set here because the values allowed depend on OPTION; the text reaches
  // OptionCommand as typed.
  option->add_option("VALUE", options->value,
                     "status (default); qe: on; romram: a configuration 0 to 3");
  return {option, [options](Context& context) {
            lorvex::cli::OptionCommand(context, options->name, options->value);
          }};
}

Command AddMode(CLI::App& app) {
  auto mode = std::make_shared<std::string>();
  CLI::App* command = app.add_subcommand("mode", "Switch the probe's mode");
  command->add_option("MODE", *mode, "rv, dap, iap or hid")
      ->required()
      ->check(CLI::IsMember({"rv", "dap", "iap", "hid"}));
  return {command, [mode](Context& context) { lorvex::cli::ModeCommand(context, *mode); }};
}

// `lorvex generate man|bash`: the man page and the bash completion, made
// from this very command tree at build time.
Command AddGenerate(CLI::App& app) {
  auto what = std::make_shared<std::string>();
  CLI::App* generate = app.add_subcommand("generate", "Write the man page or bash completion");
  // An empty group hides the command from the help, and UsageSentence leaves commands without a
  // group out of its list.
  generate->group("");
  generate->add_option("WHAT", *what)->required()->check(CLI::IsMember({"man", "bash"}));
  // The app is captured by reference, which holds because Run calls this while its app is still in
  // scope. By then the tree is complete, with the commands added after this lambda was made and
  // the footer.
  return {generate, [what, &app](Context&) {
            fmt::print("{}", *what == "man" ? lorvex::cli::ManPage(app, LORVEX_VERSION)
                                            : lorvex::cli::BashCompletion(app));
          }};
}

// The exit-status table, a heading line and then one "CODE  meaning" per
// line; the man page takes its EXIT STATUS section from it.
constexpr const char* kExitTable =
    "Exit status:\n"
    "  0   the job was done (and verified)\n"
    "  64  the command line is wrong, or an update was not confirmed\n"
    "  65  the image is not valid data: its format, a checksum, or its size\n"
    "  66  an input file is missing or unreadable\n"
    "  69  no probe, no such probe, a read-protected target, or a job the probe cannot do in "
    "its mode\n"
    "  70  an internal fault, or a per-probe process of flash --all ended abnormally\n"
    "  71  the system refused memory, a pipe or a process\n"
    "  73  the output file cannot be written\n"
    "  74  a transfer failed, or the probe or target did not confirm a step\n"
    "  77  no permission to open the probe's device\n"
    "  130 interrupted (143 for SIGTERM); an update or a flash goes on to its end after the "
    "first interruption";

// A command-line error in the words CLI11 gives, naming the word it
// concerns where CLI11 leaves it out.
std::string UsageSentence(const CLI::App& app, const CLI::ParseError& error, int argc,
                          char** argv) {
  std::string text = error.what();
  if (!text.empty() && text.back() != '.') text += '.';
  // Only a missing or a surplus word can come from a mistyped command name. Other errors, such as
  // a value out of range, are returned in CLI11's words.
  if (dynamic_cast<const CLI::RequiredError*>(&error) == nullptr &&
      dynamic_cast<const CLI::ExtrasError*>(&error) == nullptr) {
    return text;
  }
  std::vector<std::string> names;
  // An empty filter makes CLI11 return all subcommands; the call without an argument would give
  // just those parsed.
  for (const CLI::App* command : app.get_subcommands({})) {
    if (!command->get_group().empty()) names.push_back(command->get_name());
  }
  // The first word that is neither an option nor an option's value.
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // These two options take their value from the next word, which must be skipped too: in
    // `--probe 1 flash`, the 1 would otherwise be reported as an unknown command. The `--probe=1`
    // form is a single word and falls under the dash test below.
    if (word == "--probe" || word == "--progress-fd") {
      ++i;
      continue;
    }
    if (word.empty() || word[0] == '-') continue;
    // A known command means that the fault lies in its arguments, so CLI11's sentence is kept:
    // `lorvex flash --chip 3` lacks IMAGE. With `lorvex flsh a.bin` the loop goes on to name
    // `flsh`.
    if (std::find(names.begin(), names.end(), word) != names.end()) break;
    return fmt::format(
        "`{}` is not a lorvex command; the commands are {}. Run `lorvex --help` "
        "for what each does.",
        word, fmt::join(names, ", "));
  }
  return text + " Run `lorvex --help` for the commands and their options.";
}

// Builds the command tree, parses the line into `context` and the commands' own options, then runs
// the command given. A Failure becomes an exit code here; other exceptions from a command go on to
// main.
int Run(int argc, char** argv, Context& context) {
  CLI::App app{
      "lorvex: lists, updates and switches probes; flashes, reads, erases and protects "
      "the target chip behind them.",
      "lorvex"};
  app.set_version_flag("--version", std::string("lorvex ") + LORVEX_VERSION);
  app.require_subcommand(1);
  // Lets top-level options stand after the command too, as in `lorvex list --json`. Subcommands
  // inherit this setting when they are created, so it has to come before the Add calls.
  app.fallthrough();
  CLI::Option* probe_option =
      app.add_option("--probe", context.probe, "Probe number from `lorvex list` (default 0)")
          ->check(CLI::Validator(
              [](std::string& text) -> std::string {
                // One to three digits pass, so 0 to 999; a sign or a longer number is refused.
                // CLI11 takes an empty result as accepted and any other text as the error.
                if (!text.empty() && text.size() <= 3 &&
                    text.find_first_not_of("0123456789") == std::string::npos) {
                  return "";
                }
                return "takes a probe number from `lorvex list`: 0, 1, 2 and so on";
              },
              "NUMBER"));
  app.add_flag("--json", context.json, "Print one JSON document on stdout");
  app.add_flag("-q,--quiet", context.quiet, "Print nothing but errors");
  app.add_flag("-v,--verbose", context.verbose,
               "Trace each library call with its result and time on stderr");
  // A gang run's children report progress on this descriptor; not for users.
  app.add_option("--progress-fd", context.progress_fd)->group("");

  // AddGenerate has to stay last: the code below takes commands.back() for it when it skips the
  // temporary folder and the closing report.
  const std::vector<Command> commands = {
      AddList(app),  AddInfo(app),   AddUpdate(app), AddFlash(app, probe_option),
      AddErase(app), AddRead(app),   AddReset(app),  AddProtect(app),
      AddPower(app), AddOption(app), AddMode(app),   AddGenerate(app)};
  // Set last, so that the commands' own --help does not repeat it.
  app.footer(kExitTable);

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    // --help and --version arrive here as exceptions; exit() prints their text and gives 0.
    // CLI::Success derives from CLI::ParseError, so it must be caught first.
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return Finish(context, EX_USAGE, UsageSentence(app, e, argc, argv));
  }
  // With both -q and -v given, quiet wins and nothing is traced.
  lorvex::cli::TraceEnabled() = context.verbose && !context.quiet;
  // A descriptor of 0 or more marks a child of a gang run. This must come before the command runs,
  // because HoldInterruptions reads the setting when it is constructed.
  if (context.progress_fd >= 0) lorvex::cli::LeaveHoldingToParent();
  try {
    // Inside the try block, so that a Failure from it is reported like one from a command.
    // `generate` goes without this check.
    if (!commands.back().app->parsed()) lorvex::cli::RequireTemporaryFolder();
    for (const Command& command : commands) {
      // Exactly one subcommand is required, so one entry of the list runs.
      if (command.app->parsed()) command.run(context);
    }
  } catch (const Failure& failure) {
    return Finish(context, failure.exit_code(), failure.what());
  }
  // A closing JSON document would end up in the generated page or script, so Finish is left out.
  if (commands.back().app->parsed()) return 0;  // generate prints its own text
  return Finish(context, 0, "");
}

}  // namespace

int main(int argc, char** argv) {
  lorvex::cli::HandleInterruptions();
  // Lives outside Run, so that the handlers below can still report in the chosen form after an
  // exception has left Run.
  Context context;
  // --json is known before the command line is parsed, so that an error in
  // it is a JSON document as well.
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    // The scan stops at "--", since the words after it are plain arguments and not options.
    if (std::strcmp(argv[i], "--json") == 0) context.json = true;
  }
  // Set before the first state: until a state exists SayInterruptionState says nothing, so
  // whatever it does say has the right form.
  lorvex::cli::ReportInterruptionsAsJson(context.json);
  // The general sentence, in force until a command sets a more exact one; HoldInterruptions puts
  // back the state it found when it ends.
  lorvex::cli::SetInterruptionState("the command stopped before its end.");
  try {
    return Run(argc, argv, context);
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so it needs its own handler ahead of the general
    // one to end with the system's exit code (71) and not as an internal fault (70).
    return Finish(context, EX_OSERR,
                  "Out of memory. Close other programs, or work in smaller pieces (a shorter "
                  "read, a smaller image).");
  } catch (const std::exception& e) {
    return Finish(context, EX_SOFTWARE,
                  fmt::format("Internal fault: {}. Run the command again with -v and report the "
                              "output.",
                              e.what()));
  } catch (...) {
    return Finish(context, EX_SOFTWARE,
                  "Internal fault of an unknown kind. Run the command again with -v and report "
                  "the output.");
  }
}
