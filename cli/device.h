// SPDX-License-Identifier: Apache-2.0
// The device session as the tool opens it: the configuration is checked
// first, so that a missing setting is reported with what to set, rather
// than as a bare refusal of C_InitDevice.
#ifndef ORMVALE_CLI_DEVICE_H
#define ORMVALE_CLI_DEVICE_H

#include <string>

#include "exit_codes.h"
#include "signals.h"

// Where the device stand-in looks when QMCSP_CONF is not set.
constexpr const char *DEFAULT_DEVICE_CONFIG = "/etc/qmcsp/qmcrypt.ini";

// Checks ORMVALE_PIN_FILE (set; a regular file that group and others
// cannot read; exactly 8 printable ASCII characters and at most one line
// end) and the device configuration (QMCSP_CONF, else the default file,
// readable).  EXIT_CONFIG on failure.  The PIN itself is read only to be
// checked and is wiped at once; it is never printed.
[[nodiscard]] FAILURE check_device_configuration();

// The token to use instead of the configuration's (--token): a PKCS#11
// token URI that token_uri_check took.  open_device_session then writes a
// copy of the configuration with this token_uri (and no token_label), mode
// 0600 in a private temporary folder, points QMCSP_CONF at it for this
// process, and removes it once C_InitDevice (and the diagnosis of a
// refusal) is done, or on SIGINT, SIGTERM and SIGHUP before.
void set_device_token_override(const std::string &uri);

// check_device_configuration, then C_InitDevice.  When it refuses, the
// failure says which step of the device it was (device_diagnosis.h):
// EXIT_CONFIG for the device configuration, else EXIT_DEVICE.  A signal
// that came during the call closes the session again and stops the
// command (signals.h).
[[nodiscard]] FAILURE open_device_session();

// C_EndDevice; a refusal is reported on standard error as a warning of the
// command, since the command's work is done by then.
void close_device_session(const std::string &command);

// Runs one call into libormvale with SIGINT, SIGTERM and SIGHUP held until
// it returns (signals.h).  The command checks interrupted() afterwards.
template <typename CALL>
auto device_call(CALL &&call) {
  const DEVICE_CALL_HOLD hold;
  return call();
}

#endif
