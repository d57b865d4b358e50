# Cross-compiles Windows x64 programs with Debian's mingw-w64 (posix threads, for std::thread).
# The whole tool, Qt's DLLs included, uses one C++ runtime: the compiler's shared DLLs
# (libstdc++-6, libgcc_s_seh-1, libwinpthread-1), which ship beside the programs. Libraries
# built for Windows are looked up in the mingw sysroot, in $TAVRELON_WINDOWS_PREFIX and in the
# cross-built Qt; programs built here run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 $ENV{TAVRELON_WINDOWS_PREFIX}
    $ENV{TAVRELON_WINDOWS_QT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")
