# Cross build of the 32-bit Windows DLL (Ormvale.dll) with Debian's
# i686-w64-mingw32 toolchain (g++-mingw-w64-i686).  The test executables
# run under Wine:
#
#   cmake -S . -B build/win -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
#   cmake --build build/win && ctest --test-dir build/win
#
# The posix thread model variant of the compiler is preferred (std::thread
# and std::mutex work with it); its runtime (libgcc, libstdc++,
# libwinpthread) is linked statically, so neither the DLL nor the tests need
# any DLL beyond the system's and qmcsp.dll.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ORMVALE_MINGW_TRIPLE i686-w64-mingw32)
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

# ctest and gtest_discover_tests run every test executable through Wine.
find_program(ORMVALE_WINE NAMES wine wine-stable)
if(ORMVALE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ORMVALE_WINE})
endif()
