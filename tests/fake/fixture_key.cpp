// SPDX-License-Identifier: Apache-2.0
// The built-in key pair of the fake device: a 1024-bit RSA key with public
// exponent 65537 and two 512-bit primes, generated once with
// `openssl genrsa 1024` and pasted here as hexadecimal numbers.
#include "fixture_key.h"

#include <cstddef>
#include <cstring>

namespace {

// Holds one RSA key pair as hexadecimal text and turns it into the binary public and private
// records on request. The constant text goes through a small hex decoder that right-aligns each
// number in its record field, so numbers shorter than a field get leading zero bytes. Nothing is
// cached: a call rebuilds both records, and the private one takes its modulus and public exponent
// from the public one, which must therefore be filled first.
struct FIXTURE_HEX {
  const char *modulus;
  const char *private_exponent;
  const char *prime1;
  const char *prime2;
  const char *exponent1;
  const char *exponent2;
  const char *coefficient;
};

constexpr FIXTURE_HEX FIXTURE = {
    // modulus
    "bdb46de6bf74ad1431adde31a903e395cdec6cdee994d533b0c72e346c4f97be"
    "ce79d929b35e5fcf9e7fa8a8651ee4c01a7deabf262dd7eb2084a78a128264da"
    "e9d98fdaf5bb73f99d1e1a2e6727fc20cd65afa4a85ffbd08b5897356831c220"
    "bb8f5382321cb89d8e276b865a5ad530295a1205592d8f30a1b182f8dec6691f",
    // privateExponent
    "3f96cb801d8d2eb7262ff1db139c8a1d1cf9b344c5676e4ff561cecb23c34a4a"
    "5b4bdccf6da0a4dd23740744eb207fed24f4304c02b03b40459631d2c6818eec"
    "7e46572e362c699125afb8f72415e611869c4b8f909294156fe485846f7bbb36"
    "4c2e177540c7568b479955c3d3fb530d363073f521f5ea73b8b118ae94f2b881",
    // prime1
    "f0aa682fb9e6799c50f85b295f95fe36c0341aaa172e2e32a58aa2f813806f13"
    "23117203e5f7985f8ef964835c70e6403d8bd0687bcfff49ead2653566487c55",
    // prime2
    "c9cac797afde4dbcc52533d8806d246c6bc031760b4bda33c272e6e5a3bf2f0b"
    "45a7ca558e00aea96a56254008eca5ef410abc3bd71572544fe4b19fe2c143a3",
    // exponent1
    "b141011d6db1378e8f006cbc2b3fa10d9840880710ad9daf05c7f741f9b3159c"
    "25aefaa7ae5fcee54abb9a7139cb997a651a2df456849a8549a38e9166f52a45",
    // exponent2
    "0c93f42ef34a63041231c8728546c84f6dc3f4114c90f4cfe71dec6081fd67bc"
    "4722374d6fe580fd94603c402a8e3da595234b2a5bb4bd849dda3e6c1de1380b",
    // coefficient
    "dc908b0886f021184c1af8ceecf9998943e91ce36c09527cd3abec51a688c1e6"
    "406c5ab3cd6f4278a86c2b54c3c6d90ea734c2518eb25dd91768216d9f22dc75",
};

// Does not validate: a character outside 0-9 and a-f is taken as an upper-case digit, so the text
// must be pure hexadecimal.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Writes an even-length hexadecimal text right-aligned into a big-endian field.
void put_hex(std::uint8_t *field, std::size_t field_len, const char *hex) {
  // Clears the whole field first, since the bytes in front of a short number must read as leading
  // zeros.
  std::memset(field, 0, field_len);
  const std::size_t bytes = std::strlen(hex) / 2;
  // The number must fit: its byte count may not exceed field_len, or p would point before the
  // field. For "010001" in an 8-byte field, bytes is 3 and p is field + 5.
  std::uint8_t *p = field + (field_len - bytes);
  for (std::size_t i = 0; i < bytes; ++i)
    p[i] = static_cast<std::uint8_t>(hex_digit(hex[2 * i]) * 16 + hex_digit(hex[2 * i + 1]));
}

}  // namespace

void fixture_keypair(RSA_PUBLIC_KEY *pub, RSA_PRIVATE_KEY *priv) {
  *pub = RSA_PUBLIC_KEY{};
  *priv = RSA_PRIVATE_KEY{};
  pub->bits = 1024;
  put_hex(pub->modulus, sizeof pub->modulus, FIXTURE.modulus);
  put_hex(pub->publicExponent, sizeof pub->publicExponent, "010001");
  priv->bits = 1024;
  // Copies the converted bytes, which relies on both records giving these two fields the same
  // size.
  std::memcpy(priv->modulus, pub->modulus, sizeof priv->modulus);
  std::memcpy(priv->publicExponent, pub->publicExponent, sizeof priv->publicExponent);
  put_hex(priv->privateExponent, sizeof priv->privateExponent, FIXTURE.private_exponent);
  put_hex(priv->prime1, sizeof priv->prime1, FIXTURE.prime1);
  put_hex(priv->prime2, sizeof priv->prime2, FIXTURE.prime2);
  put_hex(priv->exponent1, sizeof priv->exponent1, FIXTURE.exponent1);
  put_hex(priv->exponent2, sizeof priv->exponent2, FIXTURE.exponent2);
  put_hex(priv->coefficient, sizeof priv->coefficient, FIXTURE.coefficient);
}
