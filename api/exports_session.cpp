// C_InitDevice and C_EndDevice: thin wrappers over the device session.
#include "api/device_session.h"
#include "include/ormvale.h"

extern "C" {

ORMVALE_API int32_t C_InitDevice(void) { return device_open() == DEVICE_SESSION_OK ? 0 : 1; }

ORMVALE_API int32_t C_EndDevice(void) { return device_close() == DEVICE_SESSION_OK ? 0 : 1; }

}  // extern "C"
