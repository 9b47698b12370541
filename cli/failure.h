// SPDX-License-Identifier: MIT OR Apache-2.0
// A job the tool could not do: the sentence the user reads (what happened and
// what to do about it) and the exit code from <sysexits.h> that scripts test.
#pragma once

#if __has_include(<sysexits.h>)
#include <sysexits.h>
#else
// The same numbers where the system has no such header (Windows).
#define EX_OK 0
#define EX_USAGE 64
#define EX_DATAERR 65
#define EX_NOINPUT 66
#define EX_NOUSER 67
#define EX_NOHOST 68
#define EX_UNAVAILABLE 69
#define EX_SOFTWARE 70
#define EX_OSERR 71
#define EX_OSFILE 72
#define EX_CANTCREAT 73
#define EX_IOERR 74
#define EX_TEMPFAIL 75
#define EX_PROTOCOL 76
#define EX_NOPERM 77
#define EX_CONFIG 78
#endif

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lorvex/lorvex.h"

namespace lorvex::cli {

class Failure : public std::runtime_error {
 public:
  Failure(int exit_code, const std::string& sentence)
      : std::runtime_error(sentence), exit_code_(exit_code) {}
  int exit_code() const { return exit_code_; }

 private:
  int exit_code_;
};

// The sentences for the results most exports share (refusals, failed
// transfers, answers the tool does not expect); `what` names the step.
[[noreturn]] void FailWithResult(int32_t result, std::string_view what);

// The probe whose number the shared sentences' advice names (--probe N).
void SetProbeForAdvice(int index);

// Fails with the shared sentences unless `result` is 0.
inline void Require(int32_t result, std::string_view what) {
  if (result != LORVEX_OK) FailWithResult(result, what);
}

}  // namespace lorvex::cli
