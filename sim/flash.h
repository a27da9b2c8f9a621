// The board's flash memory as files: reading a firmware or bootloader image (Intel HEX, as
// avrdude and the Arduino IDE write it, or an AVR ELF) and writing the whole flash back
// as Intel HEX.
//
// Interface:
//   FLASH_SIZE, BOOT_START  the ATmega328P's 32 KiB, and where the Uno's 512-byte boot
//                           section starts (high fuse 0xDE)
//   flash_erased(image)     every byte 0xFF, as a chip erase leaves it
//   flash_read(what, path, image, used, error)  puts the file's bytes into `image` (bytes
//       it does not name are left as they were; nothing changes on failure); `used` the
//       range it covers. A file is an ELF when it starts with the ELF magic, else Intel
//       HEX. false with a message naming `what` ("firmware") and the file for a missing or
//       malformed file, one with no bytes for the flash, or bytes outside the 32 KiB.
//   flash_write_hex(path, image, error)  the whole flash as Intel HEX (erased 16-byte rows
//       left out), written to a temporary file and renamed over `path`.
#pragma once

#include <array>
#include <cstdint>
#include <string>

constexpr uint32_t FLASH_SIZE = 0x8000;
constexpr uint32_t BOOT_START = 0x7E00;
using FlashImage = std::array<uint8_t, FLASH_SIZE>;

struct FlashRange {
    uint32_t low = FLASH_SIZE;  // first byte the file names
    uint32_t high = 0;          // one past its last byte; low >= high: the file names none
};

FlashImage flash_erased();
bool flash_read(const char* what, const char* path, FlashImage& image, FlashRange& used,
                std::string& error);
bool flash_write_hex(const char* path, const FlashImage& image, std::string& error);
