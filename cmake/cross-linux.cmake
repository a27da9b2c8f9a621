# Cross-compiling for Debian on the Raspberry Pi (arm64 or armhf) with Debian's
# crossbuild-essential-ARCH, against a sysroot that scripts/sysroot makes from Debian's
# archive. Programs built here run on this machine under qemu-user (-L the sysroot), which
# is also what ctest runs the unit tests with.
#
# Interface: -DCMAKE_TOOLCHAIN_FILE=cmake/cross-linux.cmake -DPV_CROSS_ARCH=arm64|armhf
# -DPV_SYSROOT=DIR (cache or environment).
foreach(var PV_CROSS_ARCH PV_SYSROOT)
  if(NOT ${var} AND DEFINED ENV{${var}})
    set(${var} "$ENV{${var}}")
  endif()
endforeach()
# try_compile projects see these variables too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PV_CROSS_ARCH PV_SYSROOT)

if(PV_CROSS_ARCH STREQUAL "arm64")
  set(CMAKE_SYSTEM_PROCESSOR aarch64)
  set(PV_CROSS_TRIPLE aarch64-linux-gnu)
  set(PV_QEMU qemu-aarch64)
elseif(PV_CROSS_ARCH STREQUAL "armhf")
  set(CMAKE_SYSTEM_PROCESSOR armv7l)
  set(PV_CROSS_TRIPLE arm-linux-gnueabihf)
  set(PV_QEMU qemu-arm)
else()
  message(FATAL_ERROR "PV_CROSS_ARCH must be arm64 or armhf, not '${PV_CROSS_ARCH}'")
endif()
if(NOT PV_SYSROOT OR NOT EXISTS "${PV_SYSROOT}/usr/include")
  message(FATAL_ERROR "PV_SYSROOT '${PV_SYSROOT}' is no sysroot: make one with scripts/sysroot")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${PV_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${PV_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${PV_CROSS_TRIPLE})
set(CMAKE_SYSROOT ${PV_SYSROOT})
set(CMAKE_CROSSCOMPILING_EMULATOR ${PV_QEMU} -L ${PV_SYSROOT})

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)   # build tools (avr-gcc, gzip) run on the host
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the sysroot's .pc files only and prefixes their paths with it.
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${PV_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR}
    "${PV_SYSROOT}/usr/lib/${PV_CROSS_TRIPLE}/pkgconfig:${PV_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
