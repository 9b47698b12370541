// SPDX-License-Identifier: MIT OR Apache-2.0
// The man page and the bash completion, written from the tool's own command
// tree, so that they say what `--help` says and never fall behind it.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace lorvex::cli {

// A man(7) page: the tool's description, its global options, each command
// with its arguments and options, and the footer (exit status).
std::string ManPage(const CLI::App& app, const std::string& version);

// A bash script that completes commands, options, the values an option or
// argument accepts, and file names where a file is expected.
std::string BashCompletion(const CLI::App& app);

}  // namespace lorvex::cli
