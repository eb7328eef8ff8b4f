// SPDX-License-Identifier: Apache-2.0
// Reader of the oracle vector files in tests/data/oracle/.
//
// Each line is one vector: an operation name followed by fields separated
// by blanks.  A field is a decimal count or a number written as big-endian
// hexadecimal bytes ("00" for zero).  Lines starting with '#' are comments.
// The files were produced on the build host by gen_oracle_vectors (GMP for
// the arithmetic, OpenSSL for the key DER forms); oracle_vectors_test checks
// them against the same libraries wherever those are available, and
// oracle_replay_test replays them against our own code on every target,
// the 32-bit Windows build included.
#ifndef ORMVALE_TESTS_ORACLE_VECTORS_H
#define ORMVALE_TESTS_ORACLE_VECTORS_H

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct ORACLE_VECTOR {
  int line = 0;
  std::string op;
  std::vector<std::string> fields;

  std::uint32_t count(std::size_t i) const { return static_cast<std::uint32_t>(std::stoul(fields.at(i))); }
  std::vector<std::uint8_t> bytes(std::size_t i) const {
    const std::string &h = fields.at(i);
    std::vector<std::uint8_t> out;
    for (std::size_t k = 0; k + 1 < h.size(); k += 2)
      out.push_back(static_cast<std::uint8_t>(std::stoul(h.substr(k, 2), nullptr, 16)));
    return out;
  }
};

inline std::string oracle_data_path(const char *name) { return std::string(ORMVALE_TEST_DATA_DIR) + "/oracle/" + name; }

// Reads every vector of the file; an unreadable file gives no vector (the
// callers assert that there are some).
inline std::vector<ORACLE_VECTOR> read_oracle_vectors(const std::string &path) {
  std::vector<ORACLE_VECTOR> out;
  std::ifstream in(path);
  std::string text;
  int line = 0;
  while (std::getline(in, text)) {
    ++line;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty() || text[0] == '#') continue;
    std::istringstream words(text);
    ORACLE_VECTOR v;
    v.line = line;
    words >> v.op;
    for (std::string w; words >> w;) v.fields.push_back(w);
    out.push_back(std::move(v));
  }
  return out;
}

// The `bits` that our decoders set in a key record for a modulus of
// `bits` bits (no leading zero bytes): the public key decoder takes a size
// class, the private key decoder only the exact lengths 64, 96, 128 and 256
// bytes (0: it refuses the key).
inline unsigned public_record_bits(unsigned bits) {
  const unsigned bytes = (bits + 7) / 8;
  return bytes <= 64 ? 512 : bytes <= 128 ? 1024 : bytes <= 256 ? 2048 : 0;
}
inline unsigned private_record_bits(unsigned bits) {
  switch ((bits + 7) / 8) {
    case 64: return 512;
    case 96: return 768;
    case 128: return 1024;
    case 256: return 2048;
    default: return 0;
  }
}

inline std::string to_hex(const std::uint8_t *p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s.empty() ? "00" : s;
}

#endif
