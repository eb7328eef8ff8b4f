// SPDX-License-Identifier: Apache-2.0
#include "device/device_handle.h"

std::uint32_t g_device_session = 0;
