# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64).
#
# Interface: pass -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake; PV_WIN_PREFIX (cache or
# environment) names the prefix that holds the cross-built media libraries, which is
# searched for headers and libraries besides the mingw-w64 sysroot.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PV_MINGW_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${PV_MINGW_TRIPLE}-g++)
set(CMAKE_RC_COMPILER ${PV_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${PV_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${PV_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

if(NOT PV_WIN_PREFIX AND DEFINED ENV{PV_WIN_PREFIX})
  set(PV_WIN_PREFIX "$ENV{PV_WIN_PREFIX}")
endif()
# try_compile projects see this variable too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PV_WIN_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${PV_MINGW_TRIPLE} ${PV_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)   # build tools run on the host
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
