// SPDX-License-Identifier: Apache-2.0
// key_pair_generate, the flow of C_GenKeyPair: an RSA-1024 key pair
// generated on the device; the public key leaves in the clear, the private
// key only inside a master-key envelope.
#include "api/flows.h"

#include "asn1/key_der.h"
#include "asn1/rsa_keys.h"
#include "common/arguments.h"
#include "common/scope_guard.h"
#include "common/wipe.h"
#include "device/keypair.h"
#include "device/master_envelope.h"

namespace {

// The private DER working area takes the largest private encoding of any
// record, so even a device that answers with numbers of the wrong size
// cannot make the encoder run past it.
constexpr std::uint32_t PRIVATE_DER_AREA_LEN = KEY_DER_PRIVATE_MAX;

bool all_zero(const std::uint8_t *p, std::size_t n) noexcept {
  std::uint8_t acc = 0;
  for (std::size_t i = 0; i < n; ++i) acc = static_cast<std::uint8_t>(acc | p[i]);
  return acc == 0;
}

// A 1024-bit modulus right-aligned in a 256-byte field: the 128 leading
// bytes are zero and the top bit of the 129th is set.
bool is_1024_bit_modulus(const std::uint8_t (&modulus)[RSA_MODULUS_LEN]) noexcept {
  constexpr std::size_t LEAD = RSA_MODULUS_LEN - 128;
  return all_zero(modulus, LEAD) && (modulus[LEAD] & 0x80) != 0;
}

bool is_exponent_65537(const std::uint8_t (&e)[RSA_MODULUS_LEN]) noexcept {
  constexpr std::size_t LEAD = RSA_MODULUS_LEN - 3;
  return all_zero(e, LEAD) && e[LEAD] == 0x01 && e[LEAD + 1] == 0x00 && e[LEAD + 2] == 0x01;
}

// The device is asked for a 1024-bit key with exponent 65537; its answer is
// checked before anything is encoded, so that a faulty device cannot make
// the outputs outgrow the buffers the caller sized for such a key.
bool device_answer_is_sound(const RSA_PUBLIC_KEY &pub, const RSA_PRIVATE_KEY &priv) noexcept {
  return is_1024_bit_modulus(pub.modulus) && is_exponent_65537(pub.publicExponent) &&
         is_1024_bit_modulus(priv.modulus) && is_exponent_65537(priv.publicExponent) &&
         !all_zero(priv.prime1, RSA_PRIME_LEN) && !all_zero(priv.prime2, RSA_PRIME_LEN);
}

}  // namespace

FLOW_STATUS key_pair_generate(std::int32_t modulus_bits, std::uint8_t *public_der, std::uint32_t *public_der_len,
                              std::uint8_t *envelope, std::uint32_t *envelope_len) noexcept {
  RSA_PUBLIC_KEY pub_device{};
  RSA_PUBLIC_KEY pub{};
  RSA_PRIVATE_KEY priv_device{};
  RSA_PRIVATE_KEY priv{};
  std::uint8_t der[PRIVATE_DER_AREA_LEN];
  std::uint32_t der_len = 0;
  auto wipe = on_scope_exit([&]() noexcept {
    secure_wipe_object(priv_device);
    secure_wipe_object(priv);
    secure_wipe_object(der);
  });

  if (!outputs_present(public_der, public_der_len, envelope, envelope_len)) return FLOW_FAILED;
  if (modulus_bits != KEYPAIR_MODULUS_BITS) return FLOW_FAILED;
  if (device_generate_keypair(0, static_cast<std::uint32_t>(KEYPAIR_MODULUS_BITS), KEYPAIR_PUBLIC_EXPONENT, &pub_device,
                              &priv_device) != KEYPAIR_OK)
    return FLOW_FAILED;
  if (!device_answer_is_sound(pub_device, priv_device)) return FLOW_FAILED;

  (void)copy_public_key(&pub_device, &pub);
  if (encode_public_key(&pub, public_der, public_der_len) != DER_OK) return FLOW_FAILED;

  (void)copy_private_key(&priv_device, &priv);
  if (encode_private_key(&priv, der, &der_len) != DER_OK) return FLOW_FAILED;
  // Oversized primes or exponents would give an envelope larger than the
  // caller's buffer for a 1024-bit key.
  if (der_len > KEYPAIR_PRIVATE_DER_MAX) return FLOW_FAILED;

  if (master_encrypt(envelope, envelope_len, der, der_len) != MASTER_OK) return FLOW_FAILED;
  return FLOW_OK;
}
