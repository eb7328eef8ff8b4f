// SPDX-License-Identifier: Apache-2.0
// decode_public_key on arbitrary bytes.  Property: a failure leaves the
// record untouched; whatever decodes encodes within KEY_DER_PUBLIC_MAX
// bytes to DER that decodes to the same numbers, with bits from the size
// class of the modulus' significant bytes.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size > UINT32_MAX) return 0;
  const auto len = static_cast<std::uint32_t>(size);

  RSA_PUBLIC_KEY key, before;
  std::memset(&before, 0xA5, sizeof before);
  std::memcpy(&key, &before, sizeof key);
  if (decode_public_key(data, len, &key) != DER_OK) {
    require(std::memcmp(&key, &before, sizeof key) == 0);
    return 0;
  }

  // An area of exactly the documented largest size: ASan catches a
  // longer write.
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[KEY_DER_PUBLIC_MAX]);
  std::uint32_t out_len = 0;
  require(encode_public_key(&key, out.get(), &out_len) == DER_OK);
  require(out_len <= KEY_DER_PUBLIC_MAX);

  RSA_PUBLIC_KEY again;
  require(decode_public_key(out.get(), out_len, &again) == DER_OK);
  constexpr std::size_t NUMBERS = offsetof(RSA_PUBLIC_KEY, modulus);
  require(std::memcmp(reinterpret_cast<const std::uint8_t *>(&key) + NUMBERS,
                      reinterpret_cast<const std::uint8_t *>(&again) + NUMBERS, sizeof key - NUMBERS) == 0);
  const std::uint32_t m = significant_len(key.modulus, sizeof key.modulus);
  require(again.bits == (m <= 64 ? 512u : m <= 128 ? 1024u : 2048u));
  return 0;
}
