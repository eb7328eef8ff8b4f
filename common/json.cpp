// SPDX-License-Identifier: Apache-2.0
#include "json.h"

#include <cstdio>

// Escapes text byte by byte, testing unsigned values so that UTF-8 bytes above 0x7f are not
// mistaken for control characters.
std::string json_string(std::string_view text) {
  std::string s = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      s += '\\';
      s += c;
    } else if (c == '\n') {
      s += "\\n";
    } else if (u < 0x20 || u == 0x7f) {
      // Six characters and the terminator fit.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(u));
      s += buf;
    } else {
      s += c;
    }
  }
  return s + "\"";
}
