// SPDX-License-Identifier: Apache-2.0
// Why C_InitDevice refused.  The library only answers 1, so the tool runs
// the device stand-in's own steps again, in its order, and reports the
// first that fails, in one line:
//   1. the configuration (QMCSP_CONF, else the default file): missing or
//      unreadable, malformed, or untrusted (which file, which rule):
//      EXIT_CONFIG;
//   2. the PKCS#11 module: refused by the file rules, or not loadable;
//   3. the token: none or more than one matches the configuration;
//   4. the PIN (ORMVALE_PIN_FILE) refused by the token;
//   5. the master key missing or unusable;
// and, EXIT_DEVICE for all but the first, a token that answered with an
// error (busy or damaged: retry, and `qmcsp-admin status`), or another
// device error.  When every step passes on the second look, the token was
// busy for a moment: retry.
//
// The steps talk to the module directly, as the stand-in does.  The PIN is
// tried once, and only after the configuration, the module and the token
// passed, so that a wrong PIN costs the token one more failed login at
// most.
#ifndef ORMVALE_CLI_DEVICE_DIAGNOSIS_H
#define ORMVALE_CLI_DEVICE_DIAGNOSIS_H

#include "exit_codes.h"

[[nodiscard]] FAILURE diagnose_device_refusal();

#endif
