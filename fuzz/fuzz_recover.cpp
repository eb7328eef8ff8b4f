// SPDX-License-Identifier: Apache-2.0
// C_GetPriKey on arbitrary inputs, over the fake device.  The input is
// split by two 2-byte big-endian lengths into the recipient's private key
// DER, the session key block, and the wrapped key.  Property: the status is
// a stage code 0 to 3; on success the key's length does not exceed the
// wrapped key's, on a failure no deciphered byte is left in the output, and
// nothing is written past the wrapped key's length.  A recipient key over
// ORMVALE_RECIPIENT_KEY_DER_MAX bytes gives 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/export_harness.h"
#include "ormvale.h"

namespace {

// Takes a 2-byte length and that many bytes from the front of the input.
bool take(const std::uint8_t *&data, std::size_t &size, const std::uint8_t *&part, std::size_t &part_len) {
  if (size < 2) return false;
  part_len = std::size_t{data[0]} << 8 | data[1];
  if (part_len > size - 2) return false;
  part = data + 2;
  data += 2 + part_len;
  size -= 2 + part_len;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const bool ready = open_fake_session();
  require(ready);
  const std::uint8_t *key, *block;
  std::size_t key_len, block_len;
  if (!take(data, size, key, key_len) || !take(data, size, block, block_len)) return 0;

  // Exactly the wrapped key's length, so AddressSanitizer sees any write
  // past it.
  std::vector<std::uint8_t> out(size);
  std::uint32_t out_len = 0xFFFFFFFF;
  const std::int32_t rc =
      C_GetPriKey(0, key, static_cast<std::uint32_t>(key_len), block, static_cast<std::uint32_t>(block_len), data,
                  static_cast<std::uint32_t>(size), out.data(), &out_len);
  require(rc >= 0 && rc <= 3);
  if (key_len > ORMVALE_RECIPIENT_KEY_DER_MAX) require(rc == 1);
  if (rc == 0) require(out_len <= size);
  if (rc != 0) {
    for (std::uint8_t b : out) require(b == 0);
  }
  return 0;
}
