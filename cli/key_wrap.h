// SPDX-License-Identifier: Apache-2.0
// `ormvale export` and `ormvale import`: a key envelope's private key out to
// another device or key service, and one of theirs in, in the RSA-AES key
// wrap that they exchange keys in (rsa_aes_wrap.h).  Both open or seal the
// envelope on the device through the public C API; the wrap itself is
// OpenSSL's.
#ifndef ORMVALE_CLI_KEY_WRAP_H
#define ORMVALE_CLI_KEY_WRAP_H

#include "args.h"
#include "exit_codes.h"

// export --recipient FILE --envelope FILE --out FILE [--oaep-hash] [--aes-bits]
[[nodiscard]] FAILURE run_export(const GIVEN_OPTIONS &options);

// import --recipient-key FILE --in FILE --envelope-out FILE [--oaep-hash]
[[nodiscard]] FAILURE run_import(const GIVEN_OPTIONS &options);

#endif
