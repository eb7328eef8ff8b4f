// SPDX-License-Identifier: Apache-2.0
// The master-key envelope through its two exports, over the fake device,
// whose cipher the harness can apply itself (fake_master_decipher) as an
// independent reading of what the device does.  The input is a case of
// up to 4200 bytes (export_harness.h); the lowest bit of its flags chooses
// what it is:
//
//   0, a plaintext.  C_EncMsgAppMasterKeyCur seals one of at most 4095
//   bytes into its padded length (the length rounded up to the next
//   multiple of 16, a whole block more when it is one), and the envelope
//   deciphers to the plaintext and its fill bytes; a longer one is refused
//   with nothing written.  C_DecMsgAppMasterKeyCur opens the envelope to
//   the plaintext again.
//
//   1, an envelope.  C_DecMsgAppMasterKeyCur opens it exactly when its
//   length is a multiple of 16 from 16 to 4096 and its last deciphered byte
//   is at most 16, and then gives the deciphered bytes less that many; else
//   it answers 1 and writes nothing.
//
// Every output buffer is exactly as large as the header asks, so that
// AddressSanitizer sees a write past it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/export_harness.h"
#include "ormvale.h"

namespace {

constexpr std::size_t MAX_PLAINTEXT = ORMVALE_PLAINTEXT_MAX;
constexpr std::size_t MAX_ENVELOPE = ORMVALE_ENVELOPE_MAX;
constexpr std::size_t MAX_CASE = 4200;

void seal_and_open(const std::uint8_t *plain, std::size_t len) {
  const std::size_t padded = len + 16 - len % 16;
  if (len > MAX_PLAINTEXT) {
    std::vector<std::uint8_t> envelope(MAX_ENVELOPE + 16, 0xA5);
    std::uint32_t envelope_len = 0xFFFFFFFF;
    require(C_EncMsgAppMasterKeyCur(envelope.data(), &envelope_len, plain, static_cast<std::uint32_t>(len)) == 1);
    require(envelope_len == 0xFFFFFFFF);
    for (std::uint8_t b : envelope) require(b == 0xA5);
    return;
  }
  std::vector<std::uint8_t> envelope(padded);
  std::uint32_t envelope_len = 0;
  require(C_EncMsgAppMasterKeyCur(envelope.data(), &envelope_len, plain, static_cast<std::uint32_t>(len)) == 0);
  require(envelope_len == padded);

  std::vector<std::uint8_t> inside(padded);
  fake_master_decipher(inside.data(), envelope.data(), static_cast<std::uint32_t>(padded));
  require(len == 0 || std::memcmp(inside.data(), plain, len) == 0);
  for (std::size_t i = len; i < padded; ++i) require(inside[i] == padded - len);

  std::vector<std::uint8_t> opened(padded);
  std::uint32_t opened_len = 0;
  require(C_DecMsgAppMasterKeyCur(opened.data(), &opened_len, envelope.data(), envelope_len) == 0);
  require(opened_len == len);
  require(len == 0 || std::memcmp(opened.data(), plain, len) == 0);
}

void open_as_envelope(const std::uint8_t *envelope, std::size_t len) {
  // At least one byte: a null output is refused outright.
  std::vector<std::uint8_t> out(len > 0 ? len : 1, 0xA5);
  std::uint32_t out_len = 0xFFFFFFFF;
  const std::int32_t rc = C_DecMsgAppMasterKeyCur(out.data(), &out_len, envelope, static_cast<std::uint32_t>(len));
  require(rc == 0 || rc == 1);
  if (rc == 1) {
    // Nothing written on a failure.
    require(out_len == 0xFFFFFFFF);
    for (std::uint8_t b : out) require(b == 0xA5);
  }
  if (len == 0 || len % 16 != 0 || len > MAX_ENVELOPE) {
    require(rc == 1);
    return;
  }
  std::vector<std::uint8_t> inside(len);
  fake_master_decipher(inside.data(), envelope, static_cast<std::uint32_t>(len));
  require_unpadded(rc, 1, inside, out, out_len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const bool ready = open_fake_session();
  require(ready);
  CASE c;
  if (!read_case(data, size, MAX_CASE, c)) return 0;
  if (c.flags % 2 == 0) {
    seal_and_open(c.bytes.data(), c.bytes.size());
  } else {
    open_as_envelope(c.bytes.data(), c.bytes.size());
  }
  return 0;
}
