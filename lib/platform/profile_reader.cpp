// SPDX-License-Identifier: MIT OR Apache-2.0
#include <algorithm>

#include "platform/file.h"
#include "platform/profile.h"

namespace lorvex::platform {

namespace {

// Version tables are a few lines long; a larger file is not one.
constexpr size_t kMaxFileSize = 1 << 20;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

int32_t LeadingNumber(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = Trim(value.substr(1, value.size() - 2));
  }
  // Digits past the 32-bit range wrap, as the unsigned result of the Windows
  // reader does; nothing overflows.
  uint32_t number = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') break;
    number = number * 10U + static_cast<uint32_t>(c - '0');
  }
  return static_cast<int32_t>(number);
}

}  // namespace

int32_t ParseProfileInt(std::string_view text, std::string_view section, std::string_view key) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const std::string_view wanted_section = Trim(section);
  const std::string_view wanted_key = Trim(key);
  bool in_section = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

    if (!line.empty() && line.front() == '[') {
      // A header with no closing bracket is no header; the keys after it
      // stay in the section before.
      const size_t close = line.rfind(']');
      if (close != std::string_view::npos) {
        in_section = SameName(Trim(line.substr(1, close - 1)), wanted_section);
      }
      continue;
    }
    if (!in_section) continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    if (SameName(Trim(line.substr(0, equals)), wanted_key)) {
      return LeadingNumber(Trim(line.substr(equals + 1)));
    }
  }
  return 0;
}

// On Windows the system's own reader reads the file (platform_windows.cpp).
#if !defined(_WIN32)
int32_t ReadProfileInt(const char* path, std::string_view section, std::string_view key) {
  if (path == nullptr || *path == '\0') return 0;
  const FileBlock file = ReadWholeFile(path, kMaxFileSize);
  if (file.size == 0) return 0;
  return ParseProfileInt({reinterpret_cast<const char*>(file.bytes.get()), file.size}, section,
                         key);
}
#endif

}  // namespace lorvex::platform
