// SPDX-License-Identifier: Apache-2.0
#include "device/device_handle.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

std::uint32_t g_device_session = 0;

namespace {
// The lock is initialised statically, so it needs no set-up at load time
// and no entry routine (DllMain stays empty).
#if defined(_WIN32)
SRWLOCK g_device_lock = SRWLOCK_INIT;
#else
pthread_mutex_t g_device_lock = PTHREAD_MUTEX_INITIALIZER;
#endif
}  // namespace

#if defined(_WIN32)
void device_lock() noexcept { AcquireSRWLockExclusive(&g_device_lock); }
void device_unlock() noexcept { ReleaseSRWLockExclusive(&g_device_lock); }
#else
// A default mutex cannot fail to lock or unlock here: it is valid, and no
// holder takes it twice.
void device_lock() noexcept { (void)pthread_mutex_lock(&g_device_lock); }
void device_unlock() noexcept { (void)pthread_mutex_unlock(&g_device_lock); }
#endif
