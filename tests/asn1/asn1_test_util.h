// SPDX-License-Identifier: Apache-2.0
// Helpers of the asn1 suites: byte strings, a TLV writer that does not use
// the codec, and the codec's log as strings.
#ifndef ORMVALE_TESTS_ASN1_TEST_UTIL_H
#define ORMVALE_TESTS_ASN1_TEST_UTIL_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "asn1/der.h"

namespace asn1_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// tag, minimal DER length of the content (X.690 8.1.3.5), content.
inline Bytes tlv(std::uint8_t tag, const Bytes &content) {
  Bytes out{tag};
  const std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    Bytes len;
    for (std::size_t v = n; v != 0; v >>= 8) len.insert(len.begin(), static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(0x80 + len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

inline Bytes seq(std::initializer_list<Bytes> elements) { return tlv(0x30, cat(elements)); }
inline Bytes integer(const Bytes &content) { return tlv(0x02, content); }

// n bytes: first, then first+1, first+2, ... (mod 256).
inline Bytes ramp(std::size_t n, std::uint8_t first) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

inline std::vector<std::string> log_lines() {
  std::vector<std::string> out;
  for (std::uint16_t i = 0; i < g_err_log_count; ++i) out.emplace_back(g_err_log[i]);
  return out;
}

inline std::string log_line(int func_no, int err_no, const char *msg) {
  return "func_no = " + std::to_string(func_no) + " err_no = " + std::to_string(err_no) + " err_msg = " + msg + "\n";
}

}  // namespace asn1_test

#endif
