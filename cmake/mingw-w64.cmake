# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads, so std::thread works). The
# binutils of the same toolchain make the host's import library and read back the DLL's tables.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TRUCKCAST_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TRUCKCAST_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TRUCKCAST_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TRUCKCAST_MINGW_PREFIX}-windres)
set(CMAKE_DLLTOOL ${TRUCKCAST_MINGW_PREFIX}-dlltool)
set(CMAKE_OBJDUMP ${TRUCKCAST_MINGW_PREFIX}-objdump)
set(CMAKE_FIND_ROOT_PATH /usr/${TRUCKCAST_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
