// SPDX-License-Identifier: MIT OR Apache-2.0
#include "docs.h"

#include <fmt/format.h>

#include <vector>

namespace lorvex::cli {

namespace {

// With a filter, CLI11 returns the subcommands that are defined; the overload without one gives
// only those parsed on the current command line. ManPage and BashCompletion both go through here,
// so a command hidden from one is hidden from the other.
std::vector<const CLI::App*> Commands(const CLI::App& app) {
  // Commands in an empty group are the tool's own plumbing.
  return app.get_subcommands([](const CLI::App* c) { return !c->get_group().empty(); });
}

// An option with an empty group is left out, as a hidden command is. An option that has a
// positional name counts as positional even if it also has flags, so it lands in just one of the
// two lists.
std::vector<const CLI::Option*> Options(const CLI::App& app, bool positional) {
  return app.get_options([positional](const CLI::Option* o) {
    return !o->get_group().empty() && o->get_positional() == positional;
  });
}

// "{status,on,off}" in a type name lists the values a check accepts.
std::vector<std::string> Choices(const CLI::Option* option) {
  const std::string type = option->get_type_name();
  const size_t open = type.find('{');
  const size_t close = type.find('}', open);
  std::vector<std::string> choices;
  if (open == std::string::npos || close == std::string::npos) return choices;
  std::string item;
  // The loop runs up to and including the closing brace, because the brace is what pushes the last
  // item. For "{status,on,off}" the commas push status and on, and the brace pushes off. Spaces
  // are dropped and empty items skipped.
  for (size_t i = open + 1; i <= close; ++i) {
    if (type[i] == ',' || type[i] == '}') {
      if (!item.empty()) choices.push_back(item);
      item.clear();
    } else if (type[i] != ' ') {
      item += type[i];
    }
  }
  return choices;
}

// "INT in [1 - 10]": a range check on a whole number.
std::vector<std::string> RangeChoices(const CLI::Option* option) {
  const std::string type = option->get_type_name();
  int low = 0;
  int high = 0;
  const size_t at = type.find(" in [");
  std::vector<std::string> values;
  // The npos test has to come first, since the sscanf call offsets the pointer by at. For "INT in
  // [1 - 10]" sscanf fills both numbers and returns 2; a fractional bound such as 0.5 stops it
  // after the 0, so no values are offered. The cap lets through at most 65 values, keeping wide
  // ranges out of the completion list.
  if (at == std::string::npos ||
      std::sscanf(type.c_str() + at, " in [%d - %d]", &low, &high) != 2 || high - low > 64) {
    return values;
  }
  for (int v = low; v <= high; ++v) values.push_back(std::to_string(v));
  return values;
}

// Compares the whole list of long names, so an option with a second long name beside help does not
// match. Short names play no part.
bool IsHelp(const CLI::Option* option) {
  return option->get_lnames() == std::vector<std::string>{"help"};
}

// rfind with position 0 tests the prefix only, so text after FILE in the type name does not
// matter.
bool TakesFile(const CLI::Option* option) {
  return option->get_type_name().rfind("FILE", 0) == 0;
}

// roff: backslashes and hyphens escaped, no line that starts as a request.
std::string Roff(const std::string& text) {
  // Takes plain text only. Text that already holds roff markup would have its backslashes escaped
  // and print as literal codes, so callers escape the pieces first and add the font changes around
  // them.
  std::string out;
  bool line_start = true;
  for (const char c : text) {
    // The zero-width \& hides a leading dot or quote from roff: ".hex files" becomes "\&.hex
    // files" and prints unchanged. The start of the text counts as a line start, as descriptions
    // are put on a line of their own.
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    line_start = c == '\n';
  }
  return out;
}

// A flag expects no value after it; the help and version flags among them.
bool TakesValue(const CLI::Option* option) {
  return option->get_expected_max() > 0;
}

// Builds the tag line of an option, short names first. An option -c, --chip of type INT gives
// "\fB\-c\fR, \fB\-\-chip\fR \fIINT\fR"; an empty head means no comma is due yet.
std::string OptionHead(const CLI::Option* option) {
  std::string head;
  for (const std::string& s : option->get_snames()) {
    head += fmt::format("{}\\fB\\-{}\\fR", head.empty() ? "" : ", ", s);
  }
  for (const std::string& l : option->get_lnames()) {
    head += fmt::format("{}\\fB\\-\\-{}\\fR", head.empty() ? "" : ", ", Roff(l));
  }
  if (TakesValue(option)) {
    const std::vector<std::string> choices = Choices(option);
    std::string value = option->get_type_name();
    if (!choices.empty()) value = fmt::format("{}", fmt::join(choices, "|"));
    // Cuts the type name at the first colon, dropping what checks append to it: "INT:INT in [1 -
    // 10]" shows as INT. Without a colon, find gives npos and substr keeps the whole name.
    head += " \\fI" + Roff(value.substr(0, value.find(':'))) + "\\fR";
  }
  return head;
}

std::string PositionalHead(const CLI::Option* option) {
  const std::vector<std::string> choices = Choices(option);
  if (!choices.empty()) {
    return fmt::format("\\fI{}\\fR ({})", option->get_name(true),
                       Roff(fmt::format("{}", fmt::join(choices, ", "))));
  }
  return fmt::format("\\fI{}\\fR", option->get_name(true));
}

// Returns plain text, which ManPage escapes as a whole. The first [OPTIONS] stands for the global
// options, typed before the command; the second appears once, if the command has an option besides
// help. A command x with a required A and an optional B reads "lorvex [OPTIONS] x [OPTIONS] A
// [B]".
std::string Usage(const CLI::App* command) {
  std::string usage = "lorvex [OPTIONS] " + command->get_name();
  for (const CLI::Option* o : Options(*command, false)) {
    if (!IsHelp(o)) {
      usage += " [OPTIONS]";
      break;
    }
  }
  for (const CLI::Option* p : Options(*command, true)) {
    usage += " " + (p->get_required() ? p->get_name(true) : "[" + p->get_name(true) + "]");
  }
  return usage;
}

std::string Words(const std::vector<std::string>& words) {
  return fmt::format("{}", fmt::join(words, " "));
}

// An option's names as typed: the long ones, then the short ones.
std::vector<std::string> Flags(const CLI::Option* option) {
  std::vector<std::string> flags;
  for (const std::string& l : option->get_lnames()) flags.push_back("--" + l);
  for (const std::string& s : option->get_snames()) flags.push_back("-" + s);
  return flags;
}

std::vector<std::string> OptionWords(const CLI::App& app) {
  std::vector<std::string> words;
  // Picks the same options as Options(app, false). Help stays in, unlike in the manual's command
  // sections, so that it can be completed too.
  for (const CLI::Option* o : app.get_options(
           [](const CLI::Option* o) { return !o->get_group().empty() && !o->get_positional(); })) {
    for (const std::string& s : o->get_snames()) words.push_back("-" + s);
    for (const std::string& l : o->get_lnames()) words.push_back("--" + l);
  }
  return words;
}

// What completes a value: "f" for file names, "w:WORDS" for a word list, ""
// for nothing to offer.
std::string ValueKind(const CLI::Option* option) {
  // The first match wins: a file type, then a braced list, then a numeric range, so "INT in [1 -
  // 3]" gives "w:1 2 3". The result ends up between single quotes in the script, so no word may
  // contain one.
  if (TakesFile(option)) return "f";
  std::vector<std::string> words = Choices(option);
  if (words.empty()) words = RangeChoices(option);
  return words.empty() ? "" : "w:" + Words(words);
}

}  // namespace

// What a user choosing --chip needs: the flash each type has, where it
// starts, and the mode the probe must be in to program it.
constexpr const char* kChipTypesSection =
    ".SH CHIP TYPES\n"
    "The number given to \\fB\\-\\-chip\\fR names the family of the target chip. "
    "\\fBlorvex info \\-\\-chip\\fR \\fIN\\fR shows the size and start the chip itself "
    "reports.\n"
    ".TP\n.B 1\n32 or 64 KiB at 0x08000000; probe in rv mode.\n"
    ".TP\n.B 2, 3, 7\n448 KiB at 0; probe in rv mode.\n"
    ".TP\n.B 4\nArm core, 32 or 64 KiB at 0x08000000; probe in dap mode.\n"
    ".TP\n.B 5, 6\n224 or 480 KiB at 0x08000000; probe in rv mode.\n"
    ".TP\n.B 8\nArm core, 224 or 480 KiB at 0x08000000; probe in dap mode.\n"
    ".TP\n.B 9\n16 KiB at 0x08000000; probe in rv mode.\n"
    ".TP\n.B 10\n120 to 1016 KiB of serial flash at 0; probe in rv mode.\n";

// This text is already roff and is appended without passing through Roff, so hyphens and
// backslashes are escaped by hand. It is not derived from the CLI::App, so it has to be kept in
// step with the program by hand.
constexpr const char* kEnvironmentSection =
    ".SH ENVIRONMENT\n"
    ".TP\n.B TMPDIR\nWhere \\fBupdate\\fR keeps its copy of the firmware while it writes; it "
    "must name a folder that exists.\n"
    ".TP\n.B XDG_STATE_HOME\nWith \\fI$XDG_STATE_HOME/lorvex\\fR (default "
    "\\fI~/.local/state/lorvex\\fR), where \\fBflash\\fR saves the flash outside the image "
    "before it erases anything. The file goes once the image is written and verified; after a "
    "failure or an interruption the tool names it and the command that puts it back.\n"
    ".TP\n.B LD_LIBRARY_PATH\nFolders searched first for the probe's driver library "
    "(libTamselDll.so), which reaches probes in rv and iap mode.\n"
    ".TP\n.B LORVEX_SIM_PROBES, LORVEX_SIM_MODE, LORVEX_SIM_CHIP_TYPE, LORVEX_SIM_STATE\n"
    "Read by the simulated probe of the source tree, not by real probes: with the simulated "
    "driver libraries on LD_LIBRARY_PATH, the number of probes, their mode (rv, dap, hid, "
    "iap), the chip type behind them, and a folder that keeps the probes between commands.\n";

// The commands and options here are typed out, not read from the CLI::App, so renaming one there
// leaves its example stale. The .br keeps two commands of one example on separate lines.
constexpr const char* kExamplesSection =
    ".SH EXAMPLES\n"
    ".TP\nFind the probes and the chip behind the first one:\n"
    ".B lorvex list\n.br\n.B lorvex info \\-\\-chip 5\n"
    ".TP\nProgram an image; the flash outside it is kept:\n"
    ".B lorvex flash \\-\\-chip 5 app.hex\n"
    ".TP\nThe same, faster, letting the flash around the image be erased:\n"
    ".B lorvex flash \\-\\-chip 5 \\-\\-no\\-preserve app.elf\n"
    ".TP\nSave the first 4 KiB of flash as Intel HEX:\n"
    ".B lorvex read 0x08000000 4096 \\-o flash.hex\n"
    ".TP\nProgram every connected probe at once, for a script:\n"
    ".B lorvex \\-\\-json flash \\-\\-all \\-\\-chip 5 app.bin\n"
    ".TP\nRewrite the probe's firmware without the question:\n"
    ".B lorvex update \\-\\-yes firmware.bin\n";

// Reads names, descriptions, groups and the footer from app, so app must be fully set up before
// the call. Sections appear in the order they are appended.
std::string ManPage(const CLI::App& app, const std::string& version) {
  std::string page = fmt::format(".TH LORVEX 1 \"\" \"lorvex {}\" \"User Commands\"\n", version);
  page += ".SH NAME\nlorvex \\- command\\-line tool for the probe and the target behind it\n";
  page += ".SH SYNOPSIS\n.B lorvex\n[\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGUMENTS\\fR]\n";
  page += ".SH DESCRIPTION\n" + Roff(app.get_description()) + "\n";
  page += ".PP\nEach command takes \\fB\\-\\-help\\fR.\n";
  page += ".SH OPTIONS\n";
  for (const CLI::Option* o : Options(app, false)) {
    // .TP takes the next line as its tag and what follows as the indented body, so the head must
    // stay on one line and the newline after it is needed.
    page += ".TP\n" + OptionHead(o) + "\n" + Roff(o->get_description()) + "\n";
  }
  page += ".SH COMMANDS\n";
  for (const CLI::App* command : Commands(app)) {
    page += fmt::format(".SS \"{}\"\n{}\n", Roff(Usage(command)), Roff(command->get_description()));
    for (const CLI::Option* p : Options(*command, true)) {
      page += ".TP\n" + PositionalHead(p) + "\n" + Roff(p->get_description()) + "\n";
    }
    for (const CLI::Option* o : Options(*command, false)) {
      // Help is mentioned once, under DESCRIPTION, rather than repeated for each command.
      if (IsHelp(o)) continue;
      page += ".TP\n" + OptionHead(o) + "\n" + Roff(o->get_description()) + "\n";
    }
  }
  // The footer is the exit-status table: a heading line, then "CODE  text".
  const std::string footer = app.get_footer();
  const size_t first_line_end = footer.find('\n');
  // A footer without a line break has no table below its heading, so the section is left out.
  if (first_line_end != std::string::npos) {
    page += ".SH EXIT STATUS\n";
    size_t at = first_line_end + 1;
    while (at < footer.size()) {
      size_t end = footer.find('\n', at);
      if (end == std::string::npos) end = footer.size();
      std::string line = footer.substr(at, end - at);
      // On a blank line find_first_not_of gives npos and the erase empties the line; the missing
      // gap then skips it. "  2  bad usage" becomes "2  bad usage", with 2 as the tag and "bad
      // usage" as the body.
      line.erase(0, line.find_first_not_of(' '));
      const size_t gap = line.find(' ');
      if (gap != std::string::npos) {
        page += ".TP\n.B " + line.substr(0, gap) + "\n" +
                Roff(line.substr(line.find_first_not_of(' ', gap))) + "\n";
      }
      // When the last line has no line break, end is the footer's size, so this steps past it and
      // ends the loop.
      at = end + 1;
    }
  }
  page += kChipTypesSection;
  page += kEnvironmentSection;
  page += kExamplesSection;
  page += ".SH SEE ALSO\n.BR udev (7)\n";
  return page;
}

std::string BashCompletion(const CLI::App& app) {
  std::vector<std::string> names;
  std::string branches;
  // Each command becomes one branch of the script's case statement. The lists are worked out now
  // and written in as text, so the script does not run lorvex while completing and must be
  // generated again when commands or options change.
  for (const CLI::App* command : Commands(app)) {
    names.push_back(command->get_name());
    std::vector<std::string> valued;
    std::vector<std::string> option_kinds;
    for (const CLI::Option* o : Options(*command, false)) {
      if (!TakesValue(o)) continue;
      const std::vector<std::string> flags = Flags(o);
      valued.insert(valued.end(), flags.begin(), flags.end());
      // Matches any spelling of the option when it is the word before the cursor. An empty kind
      // still differs from the script's default '-': it means a value is due but there is nothing
      // to suggest, so option names are not offered in its place.
      option_kinds.push_back(
          fmt::format("      {}) kind='{}' ;;\n", fmt::join(flags, "|"), ValueKind(o)));
    }
    std::vector<std::string> positional;
    for (const CLI::Option* p : Options(*command, true)) {
      // The quotes keep an empty kind as an array element and a word list as a single one, so that
      // index n in the script still meets the nth argument.
      positional.push_back("'" + ValueKind(p) + "'");
    }
    // The spaces inside valued=' {} ' let the script search for a word with a space on both sides;
    // without them -o would also match inside --output.
    branches += fmt::format(
        "    {})\n      options='{}'\n      valued=' {} '\n      positional=({})\n"
        "      case $prev in\n{}      esac\n      ;;\n",
        command->get_name(), Words(OptionWords(*command)), Words(valued), Words(positional),
        fmt::join(option_kinds, ""));
  }
  // The script skips these options together with their values while looking for the command, so a
  // value that happens to spell a command name is not taken for one.
  std::vector<std::string> global_valued;
  for (const CLI::Option* o : Options(app, false)) {
    if (!TakesValue(o)) continue;
    const std::vector<std::string> flags = Flags(o);
    global_valued.insert(global_valued.end(), flags.begin(), flags.end());
  }
  // The script is a fmt format string: doubled braces come out single, and single ones name the
  // arguments below. Braces inside the arguments are not parsed again. To find the argument under
  // the cursor, the script counts the words after the command: with --opt VAL A typed, where --opt
  // takes a value, the first two are skipped and A makes n 1, so the second positional's kind is
  // used.
  return fmt::format(R"(# bash completion for lorvex, written by `lorvex generate bash`.

# Completes one value by its kind: f (file names), w:WORDS, or nothing.
_lorvex_value() {{
  case $1 in
    f) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$cur")) ;;
    w:*) COMPREPLY=($(compgen -W "${{1#w:}}" -- "$cur")) ;;
  esac
}}

_lorvex() {{
  local cur=${{COMP_WORDS[COMP_CWORD]}} prev=${{COMP_WORDS[COMP_CWORD-1]}}
  local global_valued=' {global_valued} ' command='' at=0 i
  for ((i = 1; i < COMP_CWORD; i++)); do
    local word=${{COMP_WORDS[i]}}
    if [[ $global_valued == *" $word "* ]]; then ((i++)); continue; fi
    case $word in
      {names_pattern}) command=$word; at=$i; break ;;
    esac
  done
  COMPREPLY=()
  if [[ -z $command ]]; then
    [[ $global_valued == *" $prev "* ]] && return
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W '{global_options}' -- "$cur"))
    else
      COMPREPLY=($(compgen -W '{names}' -- "$cur"))
    fi
    return
  fi
  local options='' valued=' ' kind='-'
  local -a positional=()
  case $command in
{branches}  esac
  if [[ $kind != - ]]; then _lorvex_value "$kind"; return; fi
  if [[ $cur == -* ]]; then COMPREPLY=($(compgen -W "$options" -- "$cur")); return; fi
  # Which argument the cursor is on: words after the command, less options
  # and the values they take.
  local n=0
  for ((i = at + 1; i < COMP_CWORD; i++)); do
    local word=${{COMP_WORDS[i]}}
    if [[ $valued == *" $word "* ]]; then ((i++)); continue; fi
    [[ $word == -* ]] || ((n++))
  done
  ((n < ${{#positional[@]}})) && _lorvex_value "${{positional[n]}}"
}}
complete -F _lorvex lorvex
)",
                     fmt::arg("global_valued", Words(global_valued)),
                     fmt::arg("names_pattern", fmt::format("{}", fmt::join(names, "|"))),
                     fmt::arg("global_options", Words(OptionWords(app))),
                     fmt::arg("names", Words(names)), fmt::arg("branches", branches));
}

}  // namespace lorvex::cli
