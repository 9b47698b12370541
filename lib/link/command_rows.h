// SPDX-License-Identifier: MIT OR Apache-2.0
// What a family file needs to write its command-table rows in the table's
// own short words: `using namespace command::rows;` inside the family's
// anonymous namespace.
#pragma once

#include "core/result_codes.h"
#include "link/command_codes.h"
#include "link/command_table.h"

namespace lorvex::command::rows {

using command::ArgumentAtMost;
using command::CommandRow;
using command::Gate;
using command::kNoGate;
using command::ModelCodeAtLeast;
using command::Request;
using enum command::Gate::When;
using enum command::Link;
using enum command::Yield;
using enum packet::RefusalMap;
namespace space = lorvex::reply_space;

}  // namespace lorvex::command::rows
