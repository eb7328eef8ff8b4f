// SPDX-License-Identifier: Apache-2.0
// GoogleTest printers for the layers' status types, so that a failed
// expectation shows the status's number rather than its bytes.
#ifndef ORMVALE_TESTS_STATUS_PRINT_H
#define ORMVALE_TESTS_STATUS_PRINT_H

#include <cstdint>
#include <ostream>
#include <type_traits>

#include "api/flows.h"
#include "device/keypair.h"
#include "device/master_envelope.h"
#include "device/session_cipher.h"
#include "random/os_random.h"
#include "rsa/rsa_private_ct.h"
#include "rsa/rsa_status.h"

// Turns a status enum into its type name and number, as in "RSA_STATUS 1025", when GoogleTest
// reports a failed expectation. GoogleTest finds the PrintTo overload for the value's type, and
// the overload passes its type name to the shared template, which casts through the enum's own
// underlying type so that no value is narrowed.
template <typename STATUS>
void print_status(STATUS status, const char *type, std::ostream *os) {
  *os << type << ' ' << static_cast<std::underlying_type_t<STATUS>>(status);
}

// GoogleTest picks these by argument-dependent lookup, so an overload has to be in the same
// namespace as its enum.
inline void PrintTo(RANDOM_STATUS s, std::ostream *os) { print_status(s, "RANDOM_STATUS", os); }
inline void PrintTo(RSA_STATUS s, std::ostream *os) { print_status(s, "RSA_STATUS", os); }
inline void PrintTo(RSA_CT_STATUS s, std::ostream *os) { print_status(s, "RSA_CT_STATUS", os); }
inline void PrintTo(KEYPAIR_STATUS s, std::ostream *os) { print_status(s, "KEYPAIR_STATUS", os); }
inline void PrintTo(SESSION_STATUS s, std::ostream *os) { print_status(s, "SESSION_STATUS", os); }
inline void PrintTo(MASTER_STATUS s, std::ostream *os) { print_status(s, "MASTER_STATUS", os); }
inline void PrintTo(FLOW_STATUS s, std::ostream *os) { print_status(s, "FLOW_STATUS", os); }
inline void PrintTo(RECOVER_STATUS s, std::ostream *os) { print_status(s, "RECOVER_STATUS", os); }

#endif
