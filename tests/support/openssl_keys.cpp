// SPDX-License-Identifier: Apache-2.0
#include "openssl_keys.h"

#include <openssl/asn1.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <stdexcept>
#include <utility>

namespace {

using bytes = std::vector<std::uint8_t>;

// Turns a failed OpenSSL call into an exception, so a broken setup step stops the test there and
// names the step.
void check(bool ok, const char *what) {
  if (!ok) throw std::runtime_error(std::string("OpenSSL: ") + what);
}

struct BN_CTX_DELETER {
  void operator()(BN_CTX *c) const { BN_CTX_free(c); }
};
using bn_ctx_ptr = std::unique_ptr<BN_CTX, BN_CTX_DELETER>;

struct PKEY_CTX_DELETER {
  void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
using pkey_ctx_ptr = std::unique_ptr<EVP_PKEY_CTX, PKEY_CTX_DELETER>;

struct PARAM_BLD_DELETER {
  void operator()(OSSL_PARAM_BLD *b) const { OSSL_PARAM_BLD_free(b); }
};
struct PARAM_DELETER {
  void operator()(OSSL_PARAM *p) const { OSSL_PARAM_free(p); }
};

// For parameters a key must have: pkey_bn reports a missing one as null, and here that becomes an
// exception carrying the parameter's name.
bn_ptr required_param(const EVP_PKEY *pkey, const char *name) {
  bn_ptr b = pkey_bn(pkey, name);
  check(b != nullptr, name);
  return b;
}

// The context is returned before generation, so a caller can still set a public exponent. test_key
// does so; generate_rsa keeps OpenSSL's default.
pkey_ctx_ptr rsa_keygen_ctx(int bits, int primes) {
  pkey_ctx_ptr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  check(ctx && EVP_PKEY_keygen_init(ctx.get()) == 1, "keygen init");
  check(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) == 1, "keygen bits");
  check(EVP_PKEY_CTX_set_rsa_keygen_primes(ctx.get(), primes) == 1, "keygen primes");
  return ctx;
}

// d mod (p - 1), d mod (q - 1) and q^-1 mod p for the primes in this order.
struct CRT_VALUES {
  bn_ptr dp, dq, qinv;
};

// The values belong to one order of the primes. With d = 27, p = 11, q = 5 they are dp = 7, dq =
// 3, qinv = 9; with the primes swapped they are dp = 3, dq = 7, qinv = 1.
CRT_VALUES crt_values(const BIGNUM *d, const BIGNUM *p, const BIGNUM *q) {
  bn_ctx_ptr ctx(BN_CTX_new());
  bn_ptr pm1 = bn_copy(p), qm1 = bn_copy(q);
  // qinv starts null because BN_mod_inverse, given no result number, allocates one, and returns
  // null if there is no inverse.
  CRT_VALUES v{bn(), bn(), nullptr};
  check(ctx && BN_sub_word(pm1.get(), 1) == 1 && BN_sub_word(qm1.get(), 1) == 1, "p - 1, q - 1");
  check(BN_mod(v.dp.get(), d, pm1.get(), ctx.get()) == 1, "d mod (p - 1)");
  check(BN_mod(v.dq.get(), d, qm1.get(), ctx.get()) == 1, "d mod (q - 1)");
  v.qinv.reset(BN_mod_inverse(nullptr, q, p, ctx.get()));
  check(v.qinv != nullptr, "q^-1 mod p");
  return v;
}

// Plain x^exp mod n without padding. The result is left-padded with zeros to key.k bytes, so it
// always has the length of the modulus.
bytes raw_power(const TEST_KEY &key, const bytes &x, const BIGNUM *exp) {
  bn_ctx_ptr ctx(BN_CTX_new());
  bn_ptr bx = bn_from(x), r = bn();
  check(BN_mod_exp(r.get(), bx.get(), exp, key.n.get(), ctx.get()) == 1, "mod_exp");
  return bn_bytes(r.get(), key.k);
}

// An RSA key through d2i_PublicKey or d2i_PrivateKey.
template <typename D2I>
pkey_ptr key_of_der(D2I d2i, const std::uint8_t *der, std::size_t len, std::size_t *used) {
  // d2i moves p past the bytes it parsed while der keeps the start, so the difference is the
  // length consumed. A caller can compare it with len to notice trailing bytes.
  const unsigned char *p = der;
  pkey_ptr pkey(d2i(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(len)));
  if (used != nullptr) *used = static_cast<std::size_t>(p - der);
  return pkey;
}

}  // namespace

bn_ptr bn() {
  bn_ptr b(BN_new());
  check(b != nullptr, "BN_new");
  return b;
}

bn_ptr bn_copy(const BIGNUM *b) {
  bn_ptr c(BN_dup(b));
  check(c != nullptr, "BN_dup");
  return c;
}

bn_ptr bn_from(const bytes &b) { return bn_of_field(b.data(), b.size()); }

// Reads the field as big-endian; leading zero padding does not change the number, so a whole
// fixed-size record field can be passed.
bn_ptr bn_of_field(const std::uint8_t *field, std::size_t len) {
  bn_ptr b(BN_bin2bn(field, static_cast<int>(len), nullptr));
  check(b != nullptr, "BN_bin2bn");
  return b;
}

bytes bn_bytes(const BIGNUM *b, std::size_t len) {
  bytes out(len);
  put_field(out.data(), len, b);
  return out;
}

// Writes big-endian, right-aligned, zeros in front: 65537 in a 4-byte field is 00 01 00 01.
// BN_bn2binpad returns -1 when the number does not fit, so an oversized value throws and is not
// cut.
void put_field(std::uint8_t *field, std::size_t len, const BIGNUM *b) {
  check(BN_bn2binpad(b, field, static_cast<int>(len)) == static_cast<int>(len), "number longer than its field");
}

bytes random_bytes(std::size_t n) {
  bytes out(n);
  check(RAND_bytes(out.data(), static_cast<int>(n)) == 1, "RAND_bytes");
  return out;
}

// Rounds a modulus length in bytes up to a size class in bits: 64 gives 512, 65 and 96 give 1024,
// 129 gives 2048. Anything longer also gives 2048.
std::uint32_t size_class(std::uint32_t k) { return k <= 64 ? 512 : (k <= 128 ? 1024 : 2048); }

bn_ptr pkey_bn(const EVP_PKEY *pkey, const char *name) {
  // A null start value makes OpenSSL allocate the number, which the returned pointer then owns.
  BIGNUM *b = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, name, &b) != 1) return nullptr;
  return bn_ptr(b);
}

// Generates a key once per (bits, e), since key generation is slow. The returned reference stays
// valid as more keys are added, because std::map does not move its elements.
const TEST_KEY &test_key(int bits, unsigned long e) {
  static std::map<std::pair<int, unsigned long>, TEST_KEY> cache;
  auto it = cache.find({bits, e});
  if (it != cache.end()) return it->second;

  pkey_ctx_ptr ctx = rsa_keygen_ctx(bits, 2);
  bn_ptr pub = bn();
  check(BN_set_word(pub.get(), e) == 1, "exponent");
  check(EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), pub.get()) == 1, "keygen exponent");
  EVP_PKEY *raw = nullptr;
  check(EVP_PKEY_generate(ctx.get(), &raw) == 1, "keygen");

  TEST_KEY key;
  // Ownership is taken before the parameters are read, so the key is freed if one of them is
  // missing and required_param throws.
  key.pkey.reset(raw);
  key.n = required_param(raw, OSSL_PKEY_PARAM_RSA_N);
  key.e = required_param(raw, OSSL_PKEY_PARAM_RSA_E);
  key.d = required_param(raw, OSSL_PKEY_PARAM_RSA_D);
  bn_ptr p = required_param(raw, OSSL_PKEY_PARAM_RSA_FACTOR1);
  bn_ptr q = required_param(raw, OSSL_PKEY_PARAM_RSA_FACTOR2);
  // Orders the primes by value, so that big and small hold whatever order OpenSSL reports.
  if (BN_cmp(p.get(), q.get()) < 0) std::swap(p, q);
  key.big = std::move(p);
  key.small = std::move(q);
  key.k = static_cast<std::uint32_t>(BN_num_bytes(key.n.get()));
  return cache.emplace(std::make_pair(bits, e), std::move(key)).first->second;
}

// Builds a key from primes of chosen, possibly unequal, lengths. Only the numbers are filled in
// and pkey is not set, so use raw_public, raw_private or the record functions with it, not
// openssl_encrypt or openssl_decrypt. e must be odd: p - 1 is even for an odd prime, so an even e
// would never pass the gcd test.
TEST_KEY key_from_primes(int p_bits, int q_bits, unsigned long e) {
  bn_ctx_ptr ctx(BN_CTX_new());
  bn_ptr pub = bn(), g = bn();
  check(ctx && BN_set_word(pub.get(), e) == 1, "exponent");
  auto prime = [&](int bits) {
    for (;;) {
      bn_ptr p = bn(), pm1 = bn();
      check(BN_generate_prime_ex2(p.get(), bits, 0, nullptr, nullptr, nullptr, ctx.get()) == 1, "prime");
      check(BN_sub(pm1.get(), p.get(), BN_value_one()) == 1, "p - 1");
      check(BN_gcd(g.get(), pm1.get(), pub.get(), ctx.get()) == 1, "gcd");
      // e needs an inverse modulo (p - 1)(q - 1), so it may share no factor with p - 1. For e = 3,
      // p = 7 is rejected (gcd(6, 3) = 3) and p = 11 is accepted (gcd(10, 3) = 1).
      if (BN_is_one(g.get())) return p;
    }
  };
  TEST_KEY key;
  bn_ptr p = prime(p_bits), q = prime(q_bits);
  if (BN_cmp(p.get(), q.get()) < 0) std::swap(p, q);
  key.n = bn();
  bn_ptr phi = bn(), pm1 = bn(), qm1 = bn();
  check(BN_mul(key.n.get(), p.get(), q.get(), ctx.get()) == 1, "n");
  check(BN_sub(pm1.get(), p.get(), BN_value_one()) == 1 && BN_sub(qm1.get(), q.get(), BN_value_one()) == 1,
        "p - 1, q - 1");
  check(BN_mul(phi.get(), pm1.get(), qm1.get(), ctx.get()) == 1, "phi");
  // d is the inverse of e modulo (p - 1)(q - 1). For p = 11, q = 5, e = 3 that is 27, as 3 * 27 =
  // 81 = 2 * 40 + 1.
  key.d.reset(BN_mod_inverse(nullptr, pub.get(), phi.get(), ctx.get()));
  check(key.d != nullptr, "d");
  key.e = std::move(pub);
  key.big = std::move(p);
  key.small = std::move(q);
  // Measured on the finished modulus instead of being worked out from the requested prime lengths.
  key.k = static_cast<std::uint32_t>(BN_num_bytes(key.n.get()));
  return key;
}

// Not cached: each call makes a new key, owned by the caller. More than two primes can be asked
// for.
pkey_ptr generate_rsa(int bits, int primes) {
  pkey_ctx_ptr ctx = rsa_keygen_ctx(bits, primes);
  EVP_PKEY *raw = nullptr;
  check(EVP_PKEY_generate(ctx.get(), &raw) == 1, "keygen");
  return pkey_ptr(raw);
}

// A null d selects a public key, and then just n and e are used. With d set, all eight numbers are
// required and a null one throws. Numbers that OpenSSL refuses give a null result instead, so
// callers can test for refusal.
pkey_ptr pkey_from_numbers(const RSA_NUMBERS &num) {
  std::unique_ptr<OSSL_PARAM_BLD, PARAM_BLD_DELETER> bld(OSSL_PARAM_BLD_new());
  check(bld != nullptr, "OSSL_PARAM_BLD_new");
  const bool keypair = num.d != nullptr;
  // n and e must stay the first two entries, because the loop below stops after them for a public
  // key.
  const std::pair<const char *, const BIGNUM *> fields[] = {
      {OSSL_PKEY_PARAM_RSA_N, num.n},          {OSSL_PKEY_PARAM_RSA_E, num.e},
      {OSSL_PKEY_PARAM_RSA_D, num.d},          {OSSL_PKEY_PARAM_RSA_FACTOR1, num.p},
      {OSSL_PKEY_PARAM_RSA_FACTOR2, num.q},    {OSSL_PKEY_PARAM_RSA_EXPONENT1, num.dp},
      {OSSL_PKEY_PARAM_RSA_EXPONENT2, num.dq}, {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, num.qinv},
  };
  for (std::size_t i = 0; i < (keypair ? std::size(fields) : 2); ++i) {
    check(fields[i].second != nullptr && OSSL_PARAM_BLD_push_BN(bld.get(), fields[i].first, fields[i].second) == 1,
          fields[i].first);
  }
  std::unique_ptr<OSSL_PARAM, PARAM_DELETER> params(OSSL_PARAM_BLD_to_param(bld.get()));
  pkey_ctx_ptr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY *raw = nullptr;
  if (params == nullptr || ctx == nullptr || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, keypair ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return nullptr;
  }
  return pkey_ptr(raw);
}

// Every field is passed as a number, even one that is all zeros, so the result is always built as
// a key pair. The locals own the numbers, and RSA_NUMBERS just points at them during the call.
pkey_ptr pkey_from_record(const RSA_PRIVATE_KEY &r) {
  const bn_ptr n = bn_of_field(r.modulus, sizeof r.modulus);
  const bn_ptr e = bn_of_field(r.publicExponent, sizeof r.publicExponent);
  const bn_ptr d = bn_of_field(r.privateExponent, sizeof r.privateExponent);
  const bn_ptr p = bn_of_field(r.prime1, sizeof r.prime1);
  const bn_ptr q = bn_of_field(r.prime2, sizeof r.prime2);
  const bn_ptr dp = bn_of_field(r.exponent1, sizeof r.exponent1);
  const bn_ptr dq = bn_of_field(r.exponent2, sizeof r.exponent2);
  const bn_ptr qinv = bn_of_field(r.coefficient, sizeof r.coefficient);
  return pkey_from_numbers({n.get(), e.get(), d.get(), p.get(), q.get(), dp.get(), dq.get(), qinv.get()});
}

// bits holds the size class, not the exact bit length: a 96-byte modulus is stored with bits =
// 1024 and zeros in front.
RSA_PUBLIC_KEY public_record(const TEST_KEY &key) {
  RSA_PUBLIC_KEY r = {};
  r.bits = size_class(key.k);
  put_field(r.modulus, sizeof r.modulus, key.n.get());
  put_field(r.publicExponent, sizeof r.publicExponent, key.e.get());
  return r;
}

// Either prime may come first. The CRT values are computed for the chosen order, so both records
// describe the same key, but their prime, exponent and coefficient fields cannot be mixed.
RSA_PRIVATE_KEY private_record(const TEST_KEY &key, bool larger_first) {
  const BIGNUM *p = larger_first ? key.big.get() : key.small.get();
  const BIGNUM *q = larger_first ? key.small.get() : key.big.get();
  const CRT_VALUES crt = crt_values(key.d.get(), p, q);
  RSA_PRIVATE_KEY r = {};
  r.bits = size_class(key.k);
  put_field(r.modulus, sizeof r.modulus, key.n.get());
  put_field(r.publicExponent, sizeof r.publicExponent, key.e.get());
  put_field(r.privateExponent, sizeof r.privateExponent, key.d.get());
  put_field(r.prime1, sizeof r.prime1, p);
  put_field(r.prime2, sizeof r.prime2, q);
  put_field(r.exponent1, sizeof r.exponent1, crt.dp.get());
  put_field(r.exponent2, sizeof r.exponent2, crt.dq.get());
  put_field(r.coefficient, sizeof r.coefficient, crt.qinv.get());
  return r;
}

// Makes a separate OpenSSL key through the record, so the prime order carries over into it. Unlike
// pkey_from_record, it throws if OpenSSL refuses the numbers.
pkey_ptr private_pkey(const TEST_KEY &key, bool larger_first) {
  pkey_ptr pkey = pkey_from_record(private_record(key, larger_first));
  check(pkey != nullptr, "EVP_PKEY_fromdata");
  return pkey;
}

bytes public_der(const EVP_PKEY *pkey) {
  // With a null pointer, i2d allocates the buffer itself, so it has to be released with OpenSSL's
  // own free after the copy.
  unsigned char *out = nullptr;
  const int n = i2d_PublicKey(pkey, &out);
  check(n > 0, "i2d_PublicKey");
  bytes v(out, out + n);
  OPENSSL_free(out);
  return v;
}

bytes private_der(const EVP_PKEY *pkey) {
  unsigned char *out = nullptr;
  const int n = i2d_PrivateKey(pkey, &out);
  check(n > 0, "i2d_PrivateKey");
  bytes v(out, out + n);
  // The buffer holds the private key, so it is wiped before it is freed.
  OPENSSL_clear_free(out, static_cast<std::size_t>(n));
  return v;
}

// Null when the bytes do not parse; used may be null if the consumed length is not wanted.
pkey_ptr public_key_of_der(const std::uint8_t *der, std::size_t len, std::size_t *used) {
  return key_of_der(d2i_PublicKey, der, len, used);
}

pkey_ptr private_key_of_der(const std::uint8_t *der, std::size_t len, std::size_t *used) {
  return key_of_der(d2i_PrivateKey, der, len, used);
}

// A context that cannot be created counts as a failed check, not as an exception.
bool openssl_checks_key(const EVP_PKEY *pkey) {
  pkey_ctx_ptr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, const_cast<EVP_PKEY *>(pkey), nullptr));
  return ctx != nullptr && EVP_PKEY_check(ctx.get()) == 1;
}

bytes pkey_encrypt(const EVP_PKEY *pkey, const bytes &msg, int padding) {
  pkey_ctx_ptr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, const_cast<EVP_PKEY *>(pkey), nullptr));
  check(ctx && EVP_PKEY_encrypt_init(ctx.get()) == 1, "encrypt init");
  check(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) == 1, "padding");
  bytes out(static_cast<std::size_t>(EVP_PKEY_get_size(pkey)));
  // In: the room in the buffer. Out: the bytes written, to which the result is then cut.
  std::size_t len = out.size();
  check(EVP_PKEY_encrypt(ctx.get(), out.data(), &len, msg.data(), msg.size()) == 1, "encrypt");
  out.resize(len);
  return out;
}

// Returns false just when the decryption call itself fails; setup errors throw. After false, msg
// is still the full-size buffer and holds no message.
bool pkey_decrypt(const EVP_PKEY *pkey, const bytes &ct, bytes *msg, int padding) {
  pkey_ctx_ptr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, const_cast<EVP_PKEY *>(pkey), nullptr));
  check(ctx && EVP_PKEY_decrypt_init(ctx.get()) == 1, "decrypt init");
  check(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) == 1, "padding");
  // The buffer has the size of the modulus because the message length is known only after
  // decryption.
  msg->assign(static_cast<std::size_t>(EVP_PKEY_get_size(pkey)), 0);
  std::size_t len = msg->size();
  if (EVP_PKEY_decrypt(ctx.get(), msg->data(), &len, ct.data(), ct.size()) != 1) return false;
  msg->resize(len);
  return true;
}

bytes openssl_encrypt(const TEST_KEY &key, const bytes &msg) {
  return pkey_encrypt(key.pkey.get(), msg, RSA_PKCS1_PADDING);
}

bool openssl_decrypt(const TEST_KEY &key, const bytes &ct, bytes *msg) {
  return pkey_decrypt(key.pkey.get(), ct, msg, RSA_PKCS1_PADDING);
}

// These two undo each other for x below n. With n = 55, e = 3, d = 27: 17 becomes 18, and 18
// becomes 17 again.
bytes raw_public(const TEST_KEY &key, const bytes &x) { return raw_power(key, x, key.e.get()); }
bytes raw_private(const TEST_KEY &key, const bytes &x) { return raw_power(key, x, key.d.get()); }

// Evaluates the CRT formula on the record's fields as they stand, without comparing the result to
// c^d mod n. For p = 11, q = 5, dp = 7, dq = 3, qinv = 9 and c = 18: mp = 6, mq = 2, h = (6 - 2) *
// 9 mod 11 = 3, m = 5 * 3 + 2 = 17.
bytes crt_formula(const RSA_PRIVATE_KEY &r, const BIGNUM *c) {
  bn_ctx_ptr ctx(BN_CTX_new());
  const bn_ptr n = bn_of_field(r.modulus, sizeof r.modulus);
  const int k = BN_num_bytes(n.get());
  const bn_ptr p = bn_of_field(r.prime1, sizeof r.prime1), q = bn_of_field(r.prime2, sizeof r.prime2);
  const bn_ptr dp = bn_of_field(r.exponent1, sizeof r.exponent1);
  const bn_ptr dq = bn_of_field(r.exponent2, sizeof r.exponent2);
  const bn_ptr qinv = bn_of_field(r.coefficient, sizeof r.coefficient);
  bn_ptr mp = bn(), mq = bn(), h = bn(), m = bn();
  check(ctx != nullptr, "BN_CTX_new");
  BN_mod_exp(mp.get(), c, dp.get(), p.get(), ctx.get());
  BN_mod_exp(mq.get(), c, dq.get(), q.get(), ctx.get());
  BN_mod_sub(h.get(), mp.get(), mq.get(), p.get(), ctx.get());
  BN_mod_mul(h.get(), h.get(), qinv.get(), p.get(), ctx.get());
  BN_mul(m.get(), q.get(), h.get(), ctx.get());
  BN_add(m.get(), m.get(), mq.get());
  // Fields that do not match the modulus can give an m longer than k bytes. Keeping the low 8k
  // bits makes it fit the output; a shorter m is left as it is.
  BN_mask_bits(m.get(), 8 * k);
  bytes out(static_cast<std::size_t>(k));
  BN_bn2binpad(m.get(), out.data(), k);
  return out;
}

// Tests the exact sizes first, then whether OpenSSL accepts the numbers, then whether they are
// consistent with each other. why names the first stage that failed and is left untouched on
// success.
bool openssl_checks_1024_bit_key(const RSA_PRIVATE_KEY &k, std::string *why) {
  const bn_ptr n = bn_of_field(k.modulus, sizeof k.modulus);
  const bn_ptr e = bn_of_field(k.publicExponent, sizeof k.publicExponent);
  const bn_ptr p = bn_of_field(k.prime1, sizeof k.prime1);
  const bn_ptr q = bn_of_field(k.prime2, sizeof k.prime2);
  if (BN_num_bits(n.get()) != 1024 || BN_num_bits(p.get()) != 512 || BN_num_bits(q.get()) != 512 ||
      !BN_is_word(e.get(), 65537)) {
    *why = "sizes or exponent";
    return false;
  }
  const pkey_ptr pkey = pkey_from_record(k);
  if (pkey == nullptr) {
    *why = "EVP_PKEY_fromdata";
    return false;
  }
  if (!openssl_checks_key(pkey.get())) {
    *why = "EVP_PKEY_check";
    return false;
  }
  return true;
}

// Adds element as the last member of a SEQUENCE. The header is rebuilt because a longer content
// can need a longer length field: 120 bytes plus 10 make 130, so the header grows from 30 78 to 30
// 81 82.
bytes with_element_appended(const bytes &der, const bytes &element) {
  const unsigned char *p = der.data();
  long len = 0;
  int tag = 0, cls = 0;
  // ASN1_get_object leaves p at the content and len at its length. The exact comparison also
  // refuses errors and indefinite lengths, which set further bits, and the end test refuses
  // trailing bytes.
  check(ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(der.size())) == V_ASN1_CONSTRUCTED &&
            tag == V_ASN1_SEQUENCE && p + len == der.data() + der.size(),
        "not a DER SEQUENCE");
  const int content = static_cast<int>(len) + static_cast<int>(element.size());
  bytes out(static_cast<std::size_t>(ASN1_object_size(1, content, V_ASN1_SEQUENCE)));
  unsigned char *q = out.data();
  ASN1_put_object(&q, 1, content, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL);
  q = std::copy(p, p + len, q);
  std::copy(element.begin(), element.end(), q);
  return out;
}

// A primitive element whose content bytes all equal fill: an INTEGER with content 3 and fill 0x5A
// is 02 03 5A 5A 5A.
bytes der_element(int tag, std::size_t content, std::uint8_t fill) {
  bytes out(static_cast<std::size_t>(ASN1_object_size(0, static_cast<int>(content), tag)));
  unsigned char *q = out.data();
  ASN1_put_object(&q, 0, static_cast<int>(content), tag, V_ASN1_UNIVERSAL);
  std::fill(q, out.data() + out.size(), fill);
  return out;
}

// A SEQUENCE holding one SEQUENCE of three equal INTEGERs. The fill 0x5A has its top bit clear, so
// each is positive and minimally encoded. With integer_len 1 the three take 9 bytes, the inner
// SEQUENCE 11 and the whole 13.
bytes other_prime_infos(std::size_t integer_len) {
  const bytes integer = der_element(V_ASN1_INTEGER, integer_len, 0x5A);
  bytes info;
  for (int i = 0; i < 3; ++i) info.insert(info.end(), integer.begin(), integer.end());
  // An empty SEQUENCE is a valid start for with_element_appended, so appending to it simply wraps
  // the content.
  const bytes empty_sequence = {0x30, 0x00};
  return with_element_appended(empty_sequence, with_element_appended(empty_sequence, info));
}
