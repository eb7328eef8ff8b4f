// SPDX-License-Identifier: Apache-2.0
// The session-key bulk cipher through C_Ormvale and C_GetPriKey, over the
// fake device, with a fixed 512-bit recipient key.  The fake applies its
// SSF33 stand-in to every 16-byte block alike and logs the key of each
// call, so the harness learns the session key that C_Ormvale drew and can
// decipher a wrapped key itself (fake_ssf33_decipher): an independent
// reading of the padding.
//
// The input is a case of up to 4400 bytes (export_harness.h); the lowest
// bit of its flags chooses what it is:
//   0     an envelope's plaintext (its first 4095 bytes).  C_Ormvale wraps
//         it into its padded length, and C_GetPriKey with the recipient's
//         private key gives it back exactly.
//   1     a wrapped key, recovered with a session-key block made once at
//         the start.  C_GetPriKey answers 0 exactly when its length is a
//         multiple of 16 up to 4112 (the longest that C_Ormvale makes) and
//         the last byte deciphered under the session key is at most 16, and
//         then gives the deciphered bytes less that many; else 3, with
//         every byte of the output zero.  An empty wrapped key has no
//         padding to read and gives 3.
//
// Every output buffer is exactly as large as the header asks, so that
// AddressSanitizer sees a write past it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/export_harness.h"
#include "fuzz/recipient_key_512.h"
#include "ormvale.h"

namespace {

constexpr std::size_t BLOCK_LEN = 64;  // the recipient's modulus
constexpr std::size_t MAX_CASE = 4400;

struct TRANSFER {
  std::vector<std::uint8_t> block;
  std::vector<std::uint8_t> wrapped;
  std::uint8_t session_key[16] = {};
};

// C_Ormvale on the envelope of plain, and the session key it used, read
// from the fake's log of the SSF33 call.
TRANSFER transfer(const std::uint8_t *plain, std::size_t len) {
  const std::size_t padded = len + 16 - len % 16;
  std::vector<std::uint8_t> envelope(plain, plain + len);
  envelope.insert(envelope.end(), padded - len, static_cast<std::uint8_t>(padded - len));
  fake_master_encipher(envelope.data(), envelope.data(), static_cast<std::uint32_t>(padded));

  TRANSFER t;
  t.block.resize(BLOCK_LEN);
  t.wrapped.resize(padded + 16);
  std::uint32_t block_len = 0, wrapped_len = 0;
  fake_clear_log();
  require(C_Ormvale(0, RECIPIENT_PUBLIC512, sizeof RECIPIENT_PUBLIC512, envelope.data(),
                    static_cast<std::uint32_t>(padded), t.block.data(), &block_len, t.wrapped.data(),
                    &wrapped_len) == 0);
  require(block_len == BLOCK_LEN);
  require(wrapped_len == padded);
  t.wrapped.resize(wrapped_len);

  bool seen = false;
  for (std::uint32_t i = 0; i < fake_call_count(); ++i) {
    const FAKE_CALL *call = fake_call_at(i);
    if (call != nullptr && call->function == FAKE_SSF33_ENCRYPT) {
      std::memcpy(t.session_key, call->key, sizeof t.session_key);
      seen = true;
    }
  }
  require(seen);
  return t;
}

void round_trip(const std::uint8_t *plain, std::size_t len) {
  if (len > ORMVALE_PLAINTEXT_MAX) len = ORMVALE_PLAINTEXT_MAX;
  const TRANSFER t = transfer(plain, len);
  std::vector<std::uint8_t> out(t.wrapped.size());
  std::uint32_t out_len = 0;
  require(C_GetPriKey(0, RECIPIENT_PRIVATE512, sizeof RECIPIENT_PRIVATE512, t.block.data(),
                      static_cast<std::uint32_t>(t.block.size()), t.wrapped.data(),
                      static_cast<std::uint32_t>(t.wrapped.size()), out.data(), &out_len) == 0);
  require(out_len == len);
  require(len == 0 || std::memcmp(out.data(), plain, len) == 0);
}

void recover_wrapped(const TRANSFER &t, const std::uint8_t *wrapped, std::size_t len) {
  // Zero, so that a failure is seen to leave no deciphered byte behind; at
  // least one byte, since a null output is refused outright.
  std::vector<std::uint8_t> out(len > 0 ? len : 1);
  std::uint32_t out_len = 0xFFFFFFFF;
  const std::int32_t rc = C_GetPriKey(0, RECIPIENT_PRIVATE512, sizeof RECIPIENT_PRIVATE512, t.block.data(),
                                      static_cast<std::uint32_t>(t.block.size()), wrapped,
                                      static_cast<std::uint32_t>(len), out.data(), &out_len);
  require(rc == 0 || rc == 3);
  if (rc == 3) {
    require(out_len == 0xFFFFFFFF);
    for (std::uint8_t b : out) require(b == 0);
  }
  if (len == 0 || len % 16 != 0 || len > ORMVALE_WRAPPED_PRIVATE_KEY_MAX) {
    require(rc == 3);
    return;
  }
  std::vector<std::uint8_t> inside(len);
  fake_ssf33_decipher(t.session_key, inside.data(), wrapped, static_cast<std::uint32_t>(len));
  require_unpadded(rc, 3, inside, out, out_len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const bool ready = open_fake_session();
  require(ready);
  // One transfer of a fixed plaintext gives the block that the odd inputs
  // are recovered with.
  static const std::uint8_t k_fixed[40] = {0x30, 0x26};
  static const TRANSFER fixed = transfer(k_fixed, sizeof k_fixed);
  CASE c;
  if (!read_case(data, size, MAX_CASE, c)) return 0;
  if (c.flags % 2 == 0) {
    round_trip(c.bytes.data(), c.bytes.size());
  } else {
    recover_wrapped(fixed, c.bytes.data(), c.bytes.size());
  }
  return 0;
}
