// SPDX-License-Identifier: Apache-2.0
// C_Ormvale on arbitrary recipient keys and envelope contents, over the
// fake device.  The input is a 2-byte big-endian length, that many bytes of
// recipient key DER, then the envelope's plaintext, which the fuzzer seals
// with the fake's master cipher so that the transfer gets past the
// envelope.  Property: the status is 0 or 1; on success the session key
// block is as long as the recipient's modulus (64 to 256 bytes: a modulus
// below 512 bits is refused) and the wrapped key is the padded length of
// the plaintext.  A recipient key over ORMVALE_RECIPIENT_KEY_DER_MAX bytes
// gives 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/export_harness.h"
#include "ormvale.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const bool ready = open_fake_session();
  require(ready);
  if (size < 2) return 0;
  const std::size_t key_len = std::size_t{data[0]} << 8 | data[1];
  if (key_len > size - 2) return 0;
  const std::uint8_t *key = data + 2;
  const std::uint8_t *plain = key + key_len;
  const std::size_t plain_len = size - 2 - key_len;
  if (plain_len > ORMVALE_PLAINTEXT_MAX) return 0;

  // The envelope: the plaintext padded to whole blocks, sealed by the fake.
  const std::size_t fill = 16 - plain_len % 16;
  std::vector<std::uint8_t> envelope(plain, plain + plain_len);
  envelope.insert(envelope.end(), fill, static_cast<std::uint8_t>(fill));
  fake_master_encipher(envelope.data(), envelope.data(), static_cast<std::uint32_t>(envelope.size()));

  std::vector<std::uint8_t> block(ORMVALE_WRAPPED_SESSION_KEY_MAX), wrapped(envelope.size() + 16);
  std::uint32_t block_len = 0, wrapped_len = 0;
  const std::int32_t rc =
      C_Ormvale(0, key, static_cast<std::uint32_t>(key_len), envelope.data(),
                static_cast<std::uint32_t>(envelope.size()), block.data(), &block_len, wrapped.data(), &wrapped_len);
  require(rc == 0 || rc == 1);
  if (key_len > ORMVALE_RECIPIENT_KEY_DER_MAX) require(rc == 1);
  if (rc == 0) {
    require(block_len >= 64 && block_len <= ORMVALE_WRAPPED_SESSION_KEY_MAX);
    require(wrapped_len == envelope.size());
  }
  return 0;
}
