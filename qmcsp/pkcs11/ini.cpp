// SPDX-License-Identifier: Apache-2.0
#include "ini.h"

namespace {

// '\n' is not in the set because ini_parse has already split the text at it. '\r' is, so a line
// that ends in CRLF loses its '\r' in trim.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char &c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Names are letters, digits, '_', '-' and '.'; nothing else may appear in
// a section or key name.
bool is_name(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// The value without an inline comment: a ';' at its start or after a space
// or tab begins one.  A ';' inside a word stays (a PKCS#11 URI separates
// its parts with ';').
std::string_view strip_inline_comment(std::string_view v) {
  // "/x.so ; note" has its ';' at index 6 after a space, so it is cut and trimmed to "/x.so"; in
  // "token=a;serial=1" the ';' follows a letter and stays.
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == ';' && (i == 0 || v[i - 1] == ' ' || v[i - 1] == '\t')) return trim(v.substr(0, i));
  }
  return v;
}

}  // namespace

// Entries gather in out and reach *entries only once the whole text has passed, so a failure on a
// late line leaves no half-read settings behind.
std::int32_t ini_parse(std::string_view text, std::vector<INI_ENTRY> *entries, std::size_t *bad_line) {
  entries->clear();
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // UTF-8 byte order mark
  std::vector<INI_ENTRY> out;
  std::string section;
  bool in_section = false;
  std::size_t line_no = 0;
  auto fail = [&]() {
    if (bad_line != nullptr) *bad_line = line_no;
    return INI_MALFORMED;
  };
  while (!text.empty()) {
    ++line_no;
    std::size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    // A last line without '\n' gives npos, and npos + 1 would wrap to 0, remove nothing and keep
    // the loop running for ever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (raw.find('\0') != std::string_view::npos) return fail();
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      // Must come before the substr below: a lone "[" fails here, so size() - 2 cannot wrap. "[]"
      // gets past and fails in is_name as an empty name.
      if (line.back() != ']') return fail();
      std::string_view name = trim(line.substr(1, line.size() - 2));
      if (!is_name(name)) return fail();
      section = lower(name);
      in_section = true;
      continue;
    }
    // The first '=' splits the line, so a value may hold more of them, as "token_uri =
    // pkcs11:token=qmcsp" does.
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || !in_section) return fail();
    std::string_view key = trim(line.substr(0, eq));
    if (!is_name(key)) return fail();
    std::string key_lower = lower(key);
    // Looks through all entries so far, so a section opened twice counts as one and cannot repeat
    // a key in its second part.
    for (const INI_ENTRY &e : out) {
      if (e.section == section && e.key == key_lower) return fail();
    }
    out.push_back(INI_ENTRY{section, key_lower, std::string(strip_inline_comment(trim(line.substr(eq + 1)))), line_no});
  }
  *entries = std::move(out);
  return INI_OK;
}

const INI_ENTRY *ini_find(const std::vector<INI_ENTRY> &entries, std::string_view section, std::string_view key) {
  std::string s = lower(section);
  std::string k = lower(key);
  for (const INI_ENTRY &e : entries) {
    if (e.section == s && e.key == k) return &e;
  }
  return nullptr;
}
