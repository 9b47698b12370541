// SPDX-License-Identifier: MIT OR Apache-2.0
// The udev rules that give the seat's user access to the probe: each rule
// names the vendor and one exact product, grants access through uaccess
// alone, and together they cover every mode of the probe.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "link/usb_ids.h"
#include "probe_ids.h"

namespace lorvex::test {
namespace {

// Reads the installed rules text, judges every rule on its own, then judges the set as a whole.
// ParseRules turns each rule line into a Rule, Check returns the first complaint about one, and
// the coverage test compares subsystem and product pairs with the IDs from the headers. A line
// that cannot be read is still a Rule, carrying its problem, so it fails in Check instead of
// vanishing. The last test turns round and feeds Check rules that it must refuse.
struct Assignment {
  std::string op;
  std::string value;
};

// The braces are part of the map key, so ATTR{idVendor} and ATTR{idProduct} are separate entries.
// A key that occurs twice in a line keeps its last operator and value.
struct Rule {
  int line = 0;
  std::map<std::string, Assignment> keys;
  std::string problem;  // a line that does not parse
};

std::vector<Rule> ParseRules(std::istream& in) {
  // Group 1 is the key with its braces and group 2 the braces alone, which is why the operator is
  // group 3 and the value group 4.
  static const std::regex kPair(
      R"re(\s*([A-Z]+(\{[^}]*\})?)\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*)re");
  std::vector<Rule> rules;
  std::string text;
  // Skipped lines are counted too, so the number in a failure message is the line in the file.
  for (int number = 1; std::getline(in, text); ++number) {
    if (text.find_first_not_of(" \t") == std::string::npos || text[0] == '#') continue;
    Rule rule;
    rule.line = number;
    size_t at = 0;
    while (at < text.size()) {
      std::smatch match;
      const std::string rest = text.substr(at);
      // Without match_continuous the search would jump over unreadable text to the next good pair,
      // and the bad part would go unreported.
      if (!std::regex_search(rest, match, kPair, std::regex_constants::match_continuous)) {
        rule.problem = "cannot read \"" + rest + "\"";
        break;
      }
      rule.keys[match[1]] = {match[3], match[4]};
      // A match takes at least a key, an operator and two quotes, so the position moves on each
      // round and the loop ends.
      at += static_cast<size_t>(match.length(0));
      if (at < text.size() && text[at] == ',') ++at;
    }
    rules.push_back(rule);
  }
  return rules;
}

// Five chars hold the four digits of the largest value, ffff, and the NUL. Small values keep their
// leading zeros: 0x1a gives "001a".
std::string Hex4(uint16_t value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

// What is wrong with a rule; empty when nothing is.
std::string Check(const Rule& rule) {
  if (!rule.problem.empty()) return rule.problem;
  // Yields the value only when the operator fits as well, so ATTR{idVendor}="1a86", an assignment,
  // counts as no match at all. The pointer leads into the rule and lasts as long as it does.
  const auto is = [&](const std::string& key, const std::string& op) {
    const auto it = rule.keys.find(key);
    return it != rule.keys.end() && it->second.op == op ? &it->second.value : nullptr;
  };
  const std::string* subsystem = is("SUBSYSTEM", "==");
  if (subsystem == nullptr || (*subsystem != "usb" && *subsystem != "hidraw")) {
    return "no SUBSYSTEM==\"usb\" or \"hidraw\"";
  }
  // On the USB device the IDs are its own attributes; a hidraw node finds
  // them on the USB device above it.
  const std::string attr = *subsystem == "usb" ? "ATTR" : "ATTRS";
  const std::string* vendor = is(attr + "{idVendor}", "==");
  if (vendor == nullptr || *vendor != Hex4(usb::kVendorId)) return "vendor not matched exactly";
  static const std::regex kExactProduct("[0-9a-f]{4}");  // as sysfs writes it
  const std::string* product = is(attr + "{idProduct}", "==");
  // regex_match must cover the whole value, so a glob such as "801*" is refused.
  if (product == nullptr || !std::regex_match(*product, kExactProduct)) {
    return "product not matched exactly";
  }
  const std::string* tag = is("TAG", "+=");
  if (tag == nullptr || *tag != "uaccess") return "no TAG+=\"uaccess\"";
  // A rule can pass all the checks above and still set one of these keys, so they are looked for
  // separately, whatever their operator.
  for (const auto& [key, assignment] : rule.keys) {
    if (key == "MODE" || key == "GROUP" || key == "OWNER")
      return key + " set: uaccess alone decides";
  }
  return {};
}

std::vector<Rule> RulesFile() {
  std::ifstream file(LORVEX_UDEV_RULES);
  // EXPECT, because ASSERT cannot be used in a function that returns a value. An unopened file
  // gives no rules.
  EXPECT_TRUE(file.is_open()) << LORVEX_UDEV_RULES;
  return ParseRules(file);
}

TEST(UdevRules, EachRuleMatchesTheVendorAndOneExactProductAndGrantsUaccessOnly) {
  const std::vector<Rule> rules = RulesFile();
  // The loop below would pass on an empty list.
  ASSERT_FALSE(rules.empty());
  for (const Rule& rule : rules) EXPECT_EQ(Check(rule), "") << "line " << rule.line;
}

TEST(UdevRules, CoverTheProbeInEveryModeAndItsHidrawNode) {
  std::set<std::pair<std::string, std::string>> expected{
      {"usb", Hex4(usb::kNativeProductId)},
      {"usb", Hex4(usb::kHidProductId)},
      {"usb", Hex4(usb::kDapProductId)},
      {"hidraw", Hex4(usb::kHidProductId)},
  };
  for (const uint16_t product : driver::kProductIds) expected.insert({"usb", Hex4(product)});
  std::set<std::pair<std::string, std::string>> covered;
  for (const Rule& rule : RulesFile()) {
    // at() throws when a key is absent, which fails the test.
    const std::string attr = rule.keys.at("SUBSYSTEM").value == "usb" ? "ATTR" : "ATTRS";
    covered.insert({rule.keys.at("SUBSYSTEM").value, rule.keys.at(attr + "{idProduct}").value});
  }
  // Equality works both ways: a missing pair fails, and so does a rule for a product that is not
  // expected.
  EXPECT_EQ(covered, expected);
}

TEST(UdevRules, TheCheckRefusesRulesThatGiveTooMuchOrMatchTooMuch) {
  // These lines test their own faults only while 1a86 is usb::kVendorId; otherwise Check would
  // stop at the vendor. The first one is refused for its missing TAG, and the last, which has one,
  // gets as far as its GROUP.
  const char* const bad[] = {
      R"(SUBSYSTEM=="usb", ATTR{idVendor}=="1a86", ATTR{idProduct}=="8010", MODE="0666")",
      R"(SUBSYSTEM=="usb", ATTR{idVendor}=="1a86", ATTR{idProduct}=="801*", TAG+="uaccess")",
      R"(SUBSYSTEM=="usb", ATTR{idVendor}=="1a86", TAG+="uaccess")",
      R"(SUBSYSTEM=="usb", ATTR{idProduct}=="8010", TAG+="uaccess")",
      R"(SUBSYSTEM=="usb", ATTR{idVendor}=="1A86", ATTR{idProduct}=="8010", TAG+="uaccess")",
      R"(SUBSYSTEM=="usb", ATTR{idVendor}="1a86", ATTR{idProduct}=="8010", TAG+="uaccess")",
      R"(SUBSYSTEM=="usb", ATTR{idVendor}=="1a86", ATTR{idProduct}=="8010", TAG="uaccess")",
      R"(SUBSYSTEM=="hidraw", ATTR{idVendor}=="1a86", ATTR{idProduct}=="8011", TAG+="uaccess")",
      R"(ATTRS{idVendor}=="1a86", ATTRS{idProduct}=="8011", TAG+="uaccess")",
      R"(SUBSYSTEM=="usb", ATTR{idVendor}=="1a86", ATTR{idProduct}=="8010", TAG+="uaccess", GROUP="plugdev")",
  };
  for (const char* line : bad) {
    std::istringstream in(line);
    const std::vector<Rule> rules = ParseRules(in);
    ASSERT_EQ(rules.size(), 1u) << line;
    EXPECT_NE(Check(rules[0]), "") << line;
  }
}

}  // namespace
}  // namespace lorvex::test
