// SPDX-License-Identifier: MIT OR Apache-2.0
// Finding probes and opening one, through the library's public exports. A
// probe is numbered across the links: first those in native mode (RV and the
// boot loader) in the driver's order, then those in DAP mode in libusb's,
// then the one in HID mode that the library reaches (it opens only the first
// the system lists).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lorvex::cli {

enum class Link { kNative, kDap, kHid };

const char* LinkName(Link link);

struct ProbeFacts {
  int index = 0;  // the tool's number, as --probe takes it
  Link link = Link::kNative;
  int link_index = 0;  // the library's link index on that link
  std::string mode;    // "rv", "iap", "dap", "hid"
  int version = 0;     // V1*10+V2; 0 when the probe did not say
  int model = 0;
  int extension = 0;
  // ListProbes: why the probe could not be read ("busy", "no permission"),
  // and the sentence that says what to do; empty for a probe that answered.
  std::string problem;
  std::string error;
};

std::string VersionText(int version);

// True when the driver library of the native link could not be loaded;
// RequireNativeDriver fails then, saying where it was looked for.
bool NativeDriverMissing();
void RequireNativeDriver();

// Every probe found, with its number and link only: nothing is opened.
std::vector<ProbeFacts> FindProbes();

// Every probe found, each opened briefly for its mode and version; one that
// does not open is kept with its problem.
std::vector<ProbeFacts> ListProbes();

// The probe chosen with --probe, open on the link of its mode for as long as
// this object lives; its version query has run, so the library knows the
// model code that gates the supply switches and code-flash erases.
class OpenProbe {
 public:
  explicit OpenProbe(int index);
  ~OpenProbe();
  OpenProbe(const OpenProbe&) = delete;
  OpenProbe& operator=(const OpenProbe&) = delete;

  const ProbeFacts& facts() const { return facts_; }
  bool dap() const { return facts_.link == Link::kDap; }
  bool hid() const { return facts_.link == Link::kHid; }

  // Fails with a sentence naming the `lorvex mode` command that helps unless
  // the probe is in one of `modes` ("rv", "dap", "iap", "hid").
  void RequireMode(std::initializer_list<const char*> modes, const char* job) const;

 private:
  ProbeFacts facts_;
};

}  // namespace lorvex::cli
