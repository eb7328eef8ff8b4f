// SPDX-License-Identifier: Apache-2.0
// DER_STATUS, the one status of the asn1 layer: the DER codec (der.h), the
// key forms (key_der.h) and the record copies (rsa_keys.h) all return it.
// The numbers are those of the documented functions (0 done, 1 refused);
// callers in other layers convert it explicitly where they call.
#ifndef ORMVALE_ASN1_DER_STATUS_H
#define ORMVALE_ASN1_DER_STATUS_H

#include <cstdint>

enum class DER_STATUS : std::int32_t {
  DER_OK = 0,
  DER_FAILED = 1,
};
using enum DER_STATUS;

#endif
