// SPDX-License-Identifier: Apache-2.0
// A small reader for the stand-in's configuration file.
//
// Lines are "[section]", "key = value", blank, or comments that start with
// ';' or '#'.  After a value, a ';' that follows a space or tab starts a
// comment too ("module = /x.so ; the vendor's"); a ';' inside a word is
// part of the value (PKCS#11 URIs hold them).  Section and key names are
// case-insensitive (kept in lower case); values keep their case, with the
// whitespace around them dropped.
// The file is malformed when a key comes before any section, a line has any
// other shape, a section repeats a key, or the text holds a NUL byte.
#ifndef QMCSP_PKCS11_INI_H
#define QMCSP_PKCS11_INI_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct INI_ENTRY {
  std::string section;
  std::string key;
  std::string value;
  std::size_t line;  // 1-based, for messages
};

constexpr std::int32_t INI_OK = 0;
constexpr std::int32_t INI_MALFORMED = 1;

// Parses text into entries in file order.  On failure *bad_line (when not
// null) is the 1-based number of the first bad line and *entries is left
// empty.
[[nodiscard]] std::int32_t ini_parse(std::string_view text, std::vector<INI_ENTRY> *entries, std::size_t *bad_line);

// The entry of section/key (names compared in lower case), or null.
const INI_ENTRY *ini_find(const std::vector<INI_ENTRY> &entries, std::string_view section, std::string_view key);

#endif
