# Optiboot, the Uno's bootloader, built from the source Debian ships beside its prebuilt
# image (arduino-core-avr, Optiboot 4.4). The prebuilt optiboot_atmega328.hex is 532 bytes
# and does not fit the 512-byte boot section, so we build our own with the Makefile's
# atmega328 settings and gcc-avr 5.4's size options. Gives optiboot_atmega328.hex in the
# firmware build folder; the build fails if the image outgrows the boot section.
# Included from firmware/CMakeLists.txt (AVR_GCC, AVR_OBJCOPY, AVR_SIZE, ARDUINO_AVR_DIR).

set(optiboot_dir ${ARDUINO_AVR_DIR}/bootloaders/optiboot)
if(NOT EXISTS ${optiboot_dir}/optiboot.c)
  message(FATAL_ERROR "Optiboot source not found in ${optiboot_dir}: install the Debian "
    "package arduino-core-avr (scripts/setup installs it), or set ARDUINO_AVR_DIR.")
endif()
if(NOT AVR_SIZE)
  message(FATAL_ERROR "avr-size not found: the bootloader's size check needs binutils-avr.")
endif()

# The boot section of an ATmega328P with BOOTSZ = 11 (the Uno's high fuse 0xDE): the last
# 512 bytes of flash. Optiboot's two version bytes sit at its very end.
set(BOOT_START 0x7e00)
set(BOOT_VERSION 0x7ffe)
set(optiboot_flags -mmcu=atmega328p -DF_CPU=16000000L -DLED_START_FLASHES=3
    -DBAUD_RATE=115200 -g -Wall -Os -fno-inline-small-functions -fno-split-wide-types
    -mrelax -fno-tree-scev-cprop -fno-jump-tables -fno-move-loop-invariants
    -fno-tree-loop-optimize -fwhole-program
    -Wl,--section-start=.text=${BOOT_START} -Wl,--section-start=.version=${BOOT_VERSION}
    -Wl,--relax -Wl,--gc-sections -nostartfiles -nostdlib)

set(optiboot_elf ${CMAKE_CURRENT_BINARY_DIR}/optiboot_atmega328.elf)
set(optiboot_hex ${CMAKE_CURRENT_BINARY_DIR}/optiboot_atmega328.hex)
set(optiboot_check ${CMAKE_CURRENT_SOURCE_DIR}/bootloader/check_size.cmake)
add_custom_command(OUTPUT ${optiboot_elf}
  COMMAND ${AVR_GCC} ${optiboot_flags} -o ${optiboot_elf} ${optiboot_dir}/optiboot.c
  COMMAND ${CMAKE_COMMAND} -DAVR_SIZE=${AVR_SIZE} -DELF=${optiboot_elf}
          -DBOOT_START=${BOOT_START} -DBOOT_VERSION=${BOOT_VERSION} -P ${optiboot_check}
  DEPENDS ${optiboot_dir}/optiboot.c ${optiboot_dir}/boot.h ${optiboot_dir}/pin_defs.h
          ${optiboot_dir}/stk500.h ${optiboot_check}
  VERBATIM)
add_custom_command(OUTPUT ${optiboot_hex}
  COMMAND ${AVR_OBJCOPY} -j .text -j .data -j .version -O ihex ${optiboot_elf} ${optiboot_hex}
  DEPENDS ${optiboot_elf} VERBATIM)
add_custom_target(pinvista_bootloader ALL DEPENDS ${optiboot_hex})

set(PINVISTA_BOOTLOADER_HEX ${optiboot_hex} CACHE INTERNAL "The bootloader image the virtual board loads")
