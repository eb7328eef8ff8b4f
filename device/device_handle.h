// SPDX-License-Identifier: Apache-2.0
// The process-wide device session handle.
//
// An opaque 32-bit value, zero when the library is loaded.  The system
// never writes or resets it: QMCSP_Init stores the handle through its
// address when device_open opens a session, QMCSP_End updates it when
// device_close closes one, and every other device call passes its current
// value.  device_open reads it once more, into a copy, to end the session
// that a new one replaces (unless the copy is the load-time 0, or the
// value the new session got).  Guarded by the exports' lock (api/exports.cpp): only one call
// into the library runs at a time.
#ifndef ORMVALE_DEVICE_DEVICE_HANDLE_H
#define ORMVALE_DEVICE_DEVICE_HANDLE_H

#include <cstdint>

extern std::uint32_t g_device_session;

#endif
