// SPDX-License-Identifier: Apache-2.0
// Status codes of the device library stand-in.  Callers only test for 0;
// the distinct values help a person reading a trace or the admin tool.
#ifndef QMCSP_PKCS11_STATUS_H
#define QMCSP_PKCS11_STATUS_H

#include <cstdint>

constexpr std::int32_t QMCSP_OK = 0;
constexpr std::int32_t QMCSP_BAD_ARGUMENT = 1;   // a null pointer, a length or value out of range
constexpr std::int32_t QMCSP_BAD_CONFIG = 2;     // configuration file missing or malformed
constexpr std::int32_t QMCSP_MODULE_FAILED = 3;  // the PKCS#11 module did not load or initialise
constexpr std::int32_t QMCSP_NO_TOKEN = 4;       // no token (or more than one) with the label
constexpr std::int32_t QMCSP_LOGIN_FAILED = 5;   // the PIN was refused
constexpr std::int32_t QMCSP_NO_MASTER_KEY = 6;  // no usable master key on the token
constexpr std::int32_t QMCSP_BAD_SESSION = 7;    // the handle is not an open session
constexpr std::int32_t QMCSP_DEVICE_FAILED = 8;  // a PKCS#11 call failed
constexpr std::int32_t QMCSP_NO_RESOURCES = 9;   // too many sessions, out of memory

#endif
