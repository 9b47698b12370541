// A job the tool could not do: the sentence the user reads (what happened and
// what to do about it) and the exit code from <sysexits.h> that scripts test.
#pragma once

#include <sysexits.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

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
  if (result != 0) FailWithResult(result, what);
}

}  // namespace lorvex::cli
