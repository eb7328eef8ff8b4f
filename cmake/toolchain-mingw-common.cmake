# SPDX-License-Identifier: Apache-2.0
#
# The part shared by the two Windows cross toolchains,
# toolchain-mingw-i686.cmake (32-bit Ormvale.dll) and
# toolchain-mingw-x86_64.cmake (64-bit), which set CMAKE_SYSTEM_PROCESSOR
# and ORMVALE_MINGW_TRIPLE and include this file; not a toolchain file of
# its own.
#
# The posix thread model variant of the compiler is preferred (std::thread
# and std::mutex work with it); its runtime (libgcc, libstdc++,
# libwinpthread) is linked statically, so neither the DLL nor the tests need
# any DLL beyond the system's and qmcsp.dll.
set(CMAKE_SYSTEM_NAME Windows)

find_program(CMAKE_C_COMPILER NAMES ${ORMVALE_MINGW_TRIPLE}-gcc-posix ${ORMVALE_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${ORMVALE_MINGW_TRIPLE}-g++-posix ${ORMVALE_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${ORMVALE_MINGW_TRIPLE}-windres)
find_program(CMAKE_OBJDUMP NAMES ${ORMVALE_MINGW_TRIPLE}-objdump)

# Headers and libraries come from the cross sysroot only; programs run at
# build time are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${ORMVALE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# ctest and gtest_discover_tests run every test executable through Wine
# (a 64-bit Wine prefix runs the 32-bit programs too).
find_program(ORMVALE_WINE NAMES wine wine-stable)
if(ORMVALE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ORMVALE_WINE})
endif()
