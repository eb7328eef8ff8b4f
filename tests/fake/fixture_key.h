// SPDX-License-Identifier: Apache-2.0
// The fake device's built-in key pair.
#ifndef QMCSP_FAKE_FIXTURE_KEY_H
#define QMCSP_FAKE_FIXTURE_KEY_H

#include "qmcsp_key_records.h"

// Fills both records (zero-filled first) with the built-in 1024-bit key.
void fixture_keypair(RSA_PUBLIC_KEY *pub, RSA_PRIVATE_KEY *priv);

#endif
