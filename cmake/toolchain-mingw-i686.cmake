# SPDX-License-Identifier: Apache-2.0
# Cross build of the 32-bit Windows DLL (Ormvale.dll) with Debian's
# i686-w64-mingw32 toolchain (g++-mingw-w64-i686).  The test executables
# run under Wine:
#
#   cmake -S . -B build/win -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
#   cmake --build build/win && ctest --test-dir build/win
#
# The rest is shared with the 64-bit build (toolchain-mingw-common.cmake).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ORMVALE_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
