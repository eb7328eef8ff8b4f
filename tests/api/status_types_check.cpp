// SPDX-License-Identifier: Apache-2.0
// The layers' status types, checked by the compiler (this file has no
// test to run: building it is the check).  Each layer answers in a scoped
// enumeration over int32_t of its own; none converts to another or to a
// bare number, no two can be compared, and the mappings at the layer
// boundaries give the documented values.
#include <cstdint>
#include <type_traits>

#include "api/flows.h"
#include "asn1/der_status.h"
#include "device/keypair.h"
#include "device/master_envelope.h"
#include "device/session_cipher.h"
#include "ormvale.h"
#include "random/os_random.h"
#include "rsa/rsa_private_ct.h"
#include "rsa/rsa_status.h"

namespace {

template <typename... T>
struct TYPE_LIST {};

using status_types = TYPE_LIST<RANDOM_STATUS, RSA_STATUS, RSA_CT_STATUS, DER_STATUS, KEYPAIR_STATUS, SESSION_STATUS,
                               MASTER_STATUS, FLOW_STATUS, RECOVER_STATUS>;

// A scoped enumeration over int32_t: no implicit way to or from a number.
template <typename T>
constexpr bool is_status_type() {
  if constexpr (!std::is_enum_v<T>) {
    return false;
  } else {
    return std::is_same_v<std::underlying_type_t<T>, std::int32_t> && !std::is_convertible_v<T, std::int32_t> &&
           !std::is_convertible_v<std::int32_t, T> && !requires(T a) {
      a == 0;
    };
  }
}

// Two different status types neither convert nor compare.
template <typename A, typename B>
constexpr bool kept_apart() {
  if constexpr (std::is_same_v<A, B>) {
    return true;
  } else {
    return !std::is_convertible_v<A, B> && !requires(A a, B b) { a == b; };
  }
}

template <typename A, typename... T>
constexpr bool apart_from_each() {
  return (kept_apart<A, T>() && ...);
}

template <typename... T>
constexpr bool all_apart(TYPE_LIST<T...> /*types*/) {
  return ((is_status_type<T>() && apart_from_each<T, T...>()) && ...);
}

static_assert(all_apart(status_types{}));
static_assert(!std::is_convertible_v<RSA_STATUS, FLOW_STATUS>);
static_assert(!std::is_convertible_v<RANDOM_STATUS, RSA_STATUS>);
static_assert(!std::is_convertible_v<RSA_CT_STATUS, RSA_STATUS>);
static_assert(!std::is_convertible_v<MASTER_STATUS, FLOW_STATUS>);

template <typename T>
constexpr std::int32_t number(T status) {
  return static_cast<std::int32_t>(status);
}

// The numbers the product's documents give, and the internal ones.
static_assert(number(RANDOM_OK) == 0 && number(RANDOM_ERR_SOURCE) == 1 && number(RANDOM_ERR_NOT_SEEDED) == 1032);
static_assert(number(RSA_OK) == 0 && number(RSA_ERR_DATA) == 1025 && number(RSA_ERR_LEN) == 1030 &&
              number(RSA_ERR_NOT_SEEDED) == 1032);
static_assert(number(RSA_CT_OK) == 0 && number(RSA_CT_ERR_PRIMES) == 1 && number(RSA_CT_ERR_DATA) == 1025 &&
              number(RSA_CT_ERR_NOT_SEEDED) == 1032);
static_assert(number(DER_OK) == 0 && number(DER_FAILED) == 1);
static_assert(number(KEYPAIR_OK) == 0 && number(KEYPAIR_FAILED) == 1);
static_assert(number(SESSION_OK) == 0 && number(SESSION_REFUSED) == 1 && number(SESSION_DEVICE_FAILED) == 2 &&
              number(SESSION_DEVICE_LENGTH) == 3 && number(SESSION_BAD_PADDING) == 4);
static_assert(number(MASTER_OK) == 0 && number(MASTER_FAILED) == 1 && number(MASTER_LENGTH_DIFFERS) == 2);
static_assert(number(FLOW_OK) == 0 && number(FLOW_FAILED) == 1);

// randomness -> RSA: every failure of the source is 1032.
static_assert(rsa_status_of(RANDOM_OK) == RSA_OK);
static_assert(rsa_status_of(RANDOM_ERR_SOURCE) == RSA_ERR_NOT_SEEDED);
static_assert(rsa_status_of(RANDOM_ERR_NOT_SEEDED) == RSA_ERR_NOT_SEEDED);

// constant-time path -> RSA: the same numbers; a record with unusable
// primes, were it ever mapped, is no key.
static_assert(rsa_status_of(RSA_CT_OK) == RSA_OK);
static_assert(rsa_status_of(RSA_CT_ERR_DATA) == RSA_ERR_DATA);
static_assert(rsa_status_of(RSA_CT_ERR_NOT_SEEDED) == RSA_ERR_NOT_SEEDED);
static_assert(rsa_status_of(RSA_CT_ERR_PRIMES) == RSA_ERR_DATA);

// flows and the envelope -> the C ABI: 0 or 1; the recovery's stage codes
// pass through as ORMVALE_RECOVER_*.
static_assert(abi_status(FLOW_OK) == 0 && abi_status(FLOW_FAILED) == 1);
static_assert(abi_status(MASTER_OK) == 0 && abi_status(MASTER_FAILED) == 1 && abi_status(MASTER_LENGTH_DIFFERS) == 1);
static_assert(abi_status(RECOVER_OK) == ORMVALE_RECOVER_OK && abi_status(RECOVER_ERR_KEY) == ORMVALE_RECOVER_ERR_KEY &&
              abi_status(RECOVER_ERR_SESSION_KEY) == ORMVALE_RECOVER_ERR_SESSION_KEY &&
              abi_status(RECOVER_ERR_CIPHERTEXT) == ORMVALE_RECOVER_ERR_CIPHERTEXT);

}  // namespace
