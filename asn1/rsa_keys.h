// SPDX-License-Identifier: Apache-2.0
// Copies of the fixed RSA key records.  The records themselves are the
// device library's (qmcsp_key_records.h); this header brings them in for
// the key encoding and its users.
#ifndef ORMVALE_ASN1_RSA_KEYS_H
#define ORMVALE_ASN1_RSA_KEYS_H

#include "asn1/der_status.h"
#include "qmcsp_key_records.h"

// Copy every byte of the source record into the destination (source
// first).  Return OK; they cannot fail.
DER_STATUS copy_public_key(const RSA_PUBLIC_KEY *src, RSA_PUBLIC_KEY *dst) noexcept;
DER_STATUS copy_private_key(const RSA_PRIVATE_KEY *src, RSA_PRIVATE_KEY *dst) noexcept;

#endif
