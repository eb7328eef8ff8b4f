// SPDX-License-Identifier: Apache-2.0
// Every vector of Wycheproof's RSAES-PKCS1-v1_5 decryption test for 2048-bit
// keys (tests/data/wycheproof/rsa_pkcs1_2048_test.json): a valid vector
// deciphers to its msg, an invalid one is refused.  The file is read with a
// small JSON reader made for it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "rsa/pkcs1.h"
#include "status_print.h"

namespace {
// A JSON value: objects keep their members in order; numbers stay text.
struct Json {
  enum class Kind { kNull, kBool, NUMBER, kString, ARRAY, OBJECT } kind = Kind::kNull;
  // A string's unescaped characters or a number's digits as written; it stays empty for the other
  // kinds.
  std::string text;
  std::vector<Json> items;         // array elements, or object member values
  std::vector<std::string> names;  // object member names, beside items

  // Linear search by position, so with duplicate names the first one wins. An array has no names
  // and gives null.
  const Json *find(const std::string &name) const {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return &items[i];
    return nullptr;
  }
  // A missing member fails the test but does not stop it: the static empty value outlives the
  // call, so chained lookups and loops over items still work on it.
  const Json &at(const std::string &name) const {
    static const Json missing;
    const Json *j = find(name);
    EXPECT_NE(j, nullptr) << "missing member " << name;
    return j != nullptr ? *j : missing;
  }
};

class JSON_READER {
 public:
  // Only a reference is kept, so the string must outlive the reader.
  explicit JSON_READER(const std::string &s) : s_(s) {}

  // Succeeds only when one value fills the whole text, spaces aside. After a failure `out` may be
  // partly filled.
  bool read(Json *out) {
    if (!value(out)) return false;
    skip_space();
    return pos_ == s_.size();
  }

 private:
  void skip_space() {
    while (pos_ < s_.size() && std::strchr(" \t\r\n", s_[pos_]) != nullptr) ++pos_;
  }
  // Consumes c only on a match; the spaces before it are consumed either way.
  bool take(char c) {
    skip_space();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Near the end of the text compare() sees a shorter piece, which cannot equal w, so nothing is
  // read past the end.
  bool word(const char *w) {
    const std::size_t n = std::strlen(w);
    if (s_.compare(pos_, n, w) != 0) return false;
    pos_ += n;
    return true;
  }
  bool string(std::string *out) {
    if (!take('"')) return false;
    while (pos_ < s_.size() && s_[pos_] != '"') {
      char c = s_[pos_++];
      if (c == '\\') {
        if (pos_ >= s_.size()) return false;
        const char e = s_[pos_++];
        if (e == 'u') {  // not needed by the fields we read: keep a stand-in
          if (pos_ + 4 > s_.size()) return false;
          pos_ += 4;
          c = '?';
        } else {
          // The two strings run in parallel: 'n' is at index 5 of `from`, and index 5 of `to` is
          // the newline.
          const char *from = "\"\\/bfnrt", *to = "\"\\/\b\f\n\r\t";
          const char *p = std::strchr(from, e);
          // strchr also finds the terminating zero, so a zero byte after the backslash needs its
          // own test.
          if (p == nullptr || e == 0) return false;
          c = to[p - from];
        }
      }
      out->push_back(c);
    }
    return take('"');
  }
  // Recursive descent, one call per nested value. It appends to `out`, which must therefore be
  // freshly constructed.
  bool value(Json *out) {
    skip_space();
    if (pos_ >= s_.size()) return false;
    const char c = s_[pos_];
    if (c == '{') {
      out->kind = Json::Kind::OBJECT;
      ++pos_;
      // The empty object is settled first because the loop demands a member each time round; that
      // also refuses a comma before the closing brace.
      if (take('}')) return true;
      do {
        std::string name;
        Json v;
        if (!string(&name) || !take(':') || !value(&v)) return false;
        // Both vectors grow together, so names[i] always belongs to items[i].
        out->names.push_back(std::move(name));
        out->items.push_back(std::move(v));
      } while (take(','));
      return take('}');
    }
    if (c == '[') {
      out->kind = Json::Kind::ARRAY;
      ++pos_;
      if (take(']')) return true;
      do {
        Json v;
        if (!value(&v)) return false;
        out->items.push_back(std::move(v));
      } while (take(','));
      return take(']');
    }
    if (c == '"') {
      out->kind = Json::Kind::kString;
      return string(&out->text);
    }
    if (word("true") || word("false")) {
      out->kind = Json::Kind::kBool;
      return true;
    }
    if (word("null")) return true;
    // Whatever is left is taken as a number, by its characters and not its grammar. Any other
    // character leaves the text empty, which is refused.
    out->kind = Json::Kind::NUMBER;
    while (pos_ < s_.size() && std::strchr("+-.0123456789eE", s_[pos_]) != nullptr) out->text.push_back(s_[pos_++]);
    return !out->text.empty();
  }

  const std::string &s_;
  std::size_t pos_ = 0;
};

// An odd length fails the test and the last digit is dropped; an empty string gives no bytes, as
// an empty message needs.
std::vector<std::uint8_t> unhex(const std::string &h) {
  EXPECT_EQ(h.size() % 2, 0u) << h;
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
  return out;
}

// A field of the record: the number's bytes without leading zeros,
// right-aligned.
void put_field(std::uint8_t *field, std::size_t size, const std::string &hex) {
  std::vector<std::uint8_t> b = unhex(hex);
  // For example, 00010001 in an 8-byte field skips one byte and puts 01 00 01 at offset 5.
  std::size_t skip = 0;
  while (skip < b.size() && b[skip] == 0) ++skip;
  // Keeps the offset below from wrapping around; on failure only this function returns.
  ASSERT_LE(b.size() - skip, size);
  std::memset(field, 0, size);
  std::memcpy(field + size - (b.size() - skip), b.data() + skip, b.size() - skip);
}

TEST(Wycheproof, Pkcs1Decrypt2048EveryVector) {
  std::ifstream f(std::string(ORMVALE_TEST_DATA_DIR) + "/wycheproof/rsa_pkcs1_2048_test.json");
  ASSERT_TRUE(f.good());
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string text = ss.str();
  Json root;
  ASSERT_TRUE(JSON_READER(text).read(&root));
  ASSERT_EQ(root.at("algorithm").text, "RSAES-PKCS1-v1_5");

  int seen = 0, valid = 0;
  for (const Json &group : root.at("testGroups").items) {
    const Json &pk = group.at("privateKey");
    RSA_PRIVATE_KEY key = {};
    key.bits = 2048;
    put_field(key.modulus, sizeof key.modulus, pk.at("modulus").text);
    put_field(key.publicExponent, sizeof key.publicExponent, pk.at("publicExponent").text);
    put_field(key.privateExponent, sizeof key.privateExponent, pk.at("privateExponent").text);
    put_field(key.prime1, sizeof key.prime1, pk.at("prime1").text);
    put_field(key.prime2, sizeof key.prime2, pk.at("prime2").text);
    put_field(key.exponent1, sizeof key.exponent1, pk.at("exponent1").text);
    put_field(key.exponent2, sizeof key.exponent2, pk.at("exponent2").text);
    put_field(key.coefficient, sizeof key.coefficient, pk.at("coefficient").text);

    for (const Json &t : group.at("tests").items) {
      ++seen;
      const std::string id = t.at("tcId").text;
      // Names the vector in any failure reported in this round of the loop.
      SCOPED_TRACE("tcId " + id + ": " + t.at("comment").text);
      const auto ct = unhex(t.at("ct").text);
      std::uint8_t out[256];
      std::uint32_t out_len = 0;
      const RSA_STATUS st = rsa_private_decrypt(out, &out_len, ct.data(), static_cast<std::uint32_t>(ct.size()), &key);
      if (t.at("result").text == "valid") {
        ++valid;
        ASSERT_EQ(st, RSA_OK);
        EXPECT_EQ(std::vector<std::uint8_t>(out, out + out_len), unhex(t.at("msg").text));
        continue;
      }
      ASSERT_EQ(t.at("result").text, "invalid");
      // Either refusal will do here; the flags below narrow it for padding errors.
      EXPECT_TRUE(st == RSA_ERR_DATA || st == RSA_ERR_LEN) << "status " << static_cast<std::int32_t>(st);
      // Every kind of bad padding gets the one same answer.
      for (const Json &flag : t.at("flags").items) {
        if (flag.text == "InvalidPkcs1Padding") {
          EXPECT_EQ(st, RSA_ERR_DATA);
        }
      }
    }
  }
  // Compared as text, since numbers are never converted; a vector lost in reading would show here.
  EXPECT_EQ(std::to_string(seen), root.at("numberOfTests").text);
  EXPECT_GT(valid, 0);
}
}  // namespace
