// SPDX-License-Identifier: Apache-2.0
// The library's entry routine.  Loading and unloading run nothing of the
// library's own: every notification (process and thread attach and detach)
// is answered with success and no state is touched.
#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
