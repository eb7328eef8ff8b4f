// SPDX-License-Identifier: Apache-2.0
// Wiping secrets.
//
// Every buffer that held a secret (key records, key DER, session keys,
// plaintexts, working numbers) is overwritten with secure_wipe before it is
// released or goes out of scope.  The call cannot be removed by the
// optimiser, unlike a plain memset of a buffer that is dead afterwards.
#ifndef ORMVALE_COMMON_WIPE_H
#define ORMVALE_COMMON_WIPE_H

#include <cstddef>

void secure_wipe(void *p, std::size_t n) noexcept;

// Wipes an object (array or record) in full.
template <typename T>
inline void secure_wipe_object(T &obj) noexcept {
  secure_wipe(&obj, sizeof obj);
}

#endif
