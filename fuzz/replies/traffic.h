// SPDX-License-Identifier: MIT OR Apache-2.0
// The traffic of one call as the library saw it, taken from the simulated
// rig's transfer log, and the means to judge it: each read as it lands in a
// buffer of the space the library offers (zeros beyond what arrived), and
// byte patterns to hold it against.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <vector>

namespace lorvex::fuzz {

struct Transfer {
  bool ok = false;
  std::vector<uint8_t> bytes;  // sent, or delivered to the library
  uint32_t reported = 0;       // a read's count as reported to the library
};

// One read as the library sees it with `space` bytes offered.
struct Seen {
  bool ok = false;
  std::array<uint8_t, 64> bytes{};  // the buffer's fill beyond what arrived
  uint32_t received = 0;            // the count the read reported, capped at the space

  uint8_t operator[](size_t i) const { return i < bytes.size() ? bytes[i] : 0; }
};

// `fill`: what the buffer held before the read (the library zeroes most).
inline Seen See(const Transfer& read, uint32_t space, uint8_t fill = 0) {
  Seen seen;
  seen.bytes.fill(fill);
  seen.ok = read.ok;
  const size_t count = std::min({read.bytes.size(), size_t{space}, seen.bytes.size()});
  std::copy_n(read.bytes.begin(), count, seen.bytes.begin());
  seen.received = std::min(read.reported, space);
  return seen;
}

struct Traffic {
  std::map<uint32_t, std::vector<Transfer>> reads;   // by pipe or endpoint
  std::map<uint32_t, std::vector<Transfer>> writes;  // by pipe or endpoint

  const std::vector<Transfer>& Reads(uint32_t channel) const {
    static const std::vector<Transfer> kNone;
    const auto it = reads.find(channel);
    return it == reads.end() ? kNone : it->second;
  }
  const std::vector<Transfer>& Writes(uint32_t channel) const {
    static const std::vector<Transfer> kNone;
    const auto it = writes.find(channel);
    return it == writes.end() ? kNone : it->second;
  }
  size_t ReadCount() const {
    size_t count = 0;
    for (const auto& [channel, list] : reads) count += list.size();
    return count;
  }
  bool AllWritesOk() const {
    for (const auto& [channel, list] : writes) {
      for (const Transfer& t : list) {
        if (!t.ok) return false;
      }
    }
    return true;
  }
};

// Walks the reads of one channel in order.
class Cursor {
 public:
  explicit Cursor(const std::vector<Transfer>& reads) : reads_(reads) {}
  // The next read, seen with `space` bytes offered; nullopt when there is none.
  std::optional<Seen> Next(uint32_t space, uint8_t fill = 0) {
    if (next_ >= reads_.size()) return std::nullopt;
    return See(reads_[next_++], space, fill);
  }
  bool AtEnd() const { return next_ >= reads_.size(); }
  size_t Remaining() const { return reads_.size() - next_; }

 private:
  const std::vector<Transfer>& reads_;
  size_t next_ = 0;
};

// A byte pattern; kAny matches any byte.
inline constexpr int kAny = -1;
using Pattern = std::vector<int>;

inline bool Matches(const Seen& seen, const Pattern& pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != kAny && seen[i] != pattern[i]) return false;
  }
  return true;
}

inline bool MatchesAny(const Seen& seen, std::initializer_list<Pattern> patterns) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const Pattern& p) { return Matches(seen, p); });
}

// A refusal: 0x81 0x55 0x01 and a reason.
inline bool IsRefusal(const Seen& seen, uint8_t reason) {
  return seen[0] == 0x81 && seen[1] == 0x55 && seen[2] == 0x01 && seen[3] == reason;
}

}  // namespace lorvex::fuzz
