// SPDX-License-Identifier: Apache-2.0
// The process-wide device session handle and the lock that serialises the
// device library.
//
// An opaque 32-bit value, zero when the library is loaded.  The system
// never writes or resets it: QMCSP_Init stores the handle through its
// address when device_open opens a session, QMCSP_End updates it when
// device_close closes one, and every other device call passes its current
// value.  device_open reads it once more, into a copy, to end the session
// that a new one replaces (unless the copy is the load-time 0, or the
// value the new session got).
//
// The device lock guards the handle and every call into the device
// library: whoever calls a QMCSP_* function, or reads or writes the
// handle, holds it for the whole call.  The device layer's operations
// (keypair, master_envelope, session_cipher) take it themselves, after
// their checks on public lengths, so a call that the checks refuse never
// waits for the device; C_InitDevice and C_EndDevice hold it around
// device_open and device_close (api/exports.cpp).  A bulk cipher operation
// holds it across all its pieces.  It is not recursive: nothing that holds
// it calls a device-layer operation.  Nothing else in the library is
// serialised, so a device call that hangs delays only the calls that need
// the device.
#ifndef ORMVALE_DEVICE_DEVICE_HANDLE_H
#define ORMVALE_DEVICE_DEVICE_HANDLE_H

#include <cstdint>

#include "common/scope_guard.h"

extern std::uint32_t g_device_session;

void device_lock() noexcept;
void device_unlock() noexcept;

// Takes the device lock and hands back the guard that releases it.
[[nodiscard]] inline auto hold_device_lock() noexcept {
  device_lock();
  return on_scope_exit([]() noexcept { device_unlock(); });
}

#endif
