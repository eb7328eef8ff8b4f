// SPDX-License-Identifier: Apache-2.0
// decode_private_key on arbitrary bytes.  Property: a failure leaves the
// record untouched; whatever decodes encodes within KEY_DER_PRIVATE_MAX
// bytes to DER that decodes to the same numbers.  The encoder writes the
// modulus without leading zeros, so the second decode succeeds exactly when
// that minimal length is one of 64, 96, 128, 256 bytes, and bits follows it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "asn1/key_der.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

std::uint32_t significant_len(const std::uint8_t *field, std::uint32_t size) {
  std::uint32_t skip = 0;
  while (skip + 1 < size && field[skip] == 0x00) ++skip;
  return size - skip;
}

std::uint32_t bits_for(std::uint32_t m) {
  switch (m) {
    case 64: return 512;
    case 96: return 768;
    case 128: return 1024;
    case 256: return 2048;
    default: return 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size > UINT32_MAX) return 0;
  const auto len = static_cast<std::uint32_t>(size);

  RSA_PRIVATE_KEY key, before;
  std::memset(&before, 0xA5, sizeof before);
  std::memcpy(&key, &before, sizeof key);
  if (decode_private_key(data, len, &key) != DER_OK) {
    require(std::memcmp(&key, &before, sizeof key) == 0);
    return 0;
  }
  require(key.bits == 512 || key.bits == 768 || key.bits == 1024 || key.bits == 2048);

  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[KEY_DER_PRIVATE_MAX]);
  std::uint32_t out_len = 0;
  require(encode_private_key(&key, out.get(), &out_len) == DER_OK);
  require(out_len <= KEY_DER_PRIVATE_MAX);

  RSA_PRIVATE_KEY again;
  const std::uint32_t m = significant_len(key.modulus, sizeof key.modulus);
  const bool ok = decode_private_key(out.get(), out_len, &again) == DER_OK;
  require(ok == (bits_for(m) != 0));
  if (!ok) return 0;
  constexpr std::size_t NUMBERS = offsetof(RSA_PRIVATE_KEY, modulus);
  require(std::memcmp(reinterpret_cast<const std::uint8_t *>(&key) + NUMBERS,
                      reinterpret_cast<const std::uint8_t *>(&again) + NUMBERS, sizeof key - NUMBERS) == 0);
  require(again.bits == bits_for(m));
  return 0;
}
