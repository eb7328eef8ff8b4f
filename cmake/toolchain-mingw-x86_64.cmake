# SPDX-License-Identifier: Apache-2.0
#
# Cross build of the 64-bit Windows DLL (Ormvale.dll, from the same sources
# and ormvale.def as the 32-bit one) with Debian's x86_64-w64-mingw32
# toolchain (g++-mingw-w64-x86-64).  The test executables run under 64-bit
# Wine (wine64):
#
#   cmake -S . -B build/win64 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake
#   cmake --build build/win64 && ctest --test-dir build/win64
#
# The rest is shared with the 32-bit build (toolchain-mingw-common.cmake).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ORMVALE_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
