# Cross-builds the Windows program (x86_64, MinGW-w64 with the posix thread
# model, which std::thread and std::mutex need) on a Debian machine:
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -S . -B build/windows -G Ninja
#   cmake --build build/windows
#
# Needs g++-mingw-w64-x86-64-posix, Debian's Boost headers (libboost1.81-dev)
# and, for the unit tests, GoogleTest's sources (googletest). Everything is
# linked statically, so the .exe runs on a bare Windows. With wine64 installed
# the tests run under Wine (ctest, or the emulator named below).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TARV_MINGW_TRIPLE}-windres)

# Libraries and packages of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TARV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No MinGW runtime DLLs to ship beside the program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Boost is header-only for this program, except Boost.URL, which the build
# compiles from its sources. The host's headers are used through a folder
# that holds only boost/, so that the rest of the host's include folder
# stays out of sight.
set(TARV_BOOST_HEADERS /usr/include/boost CACHE PATH "The boost/ folder of the headers to use")
# GoogleTest, compiled with the program's compiler.
set(TARV_GOOGLETEST_SOURCES /usr/src/googletest CACHE PATH "GoogleTest's sources")

find_program(TARV_WINE NAMES wine64 wine HINTS /usr/lib/wine)
if(TARV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARV_WINE})
endif()
