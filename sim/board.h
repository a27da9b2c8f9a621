// The simulated board: one ATmega328P at 16 MHz running a flash image unchanged, with the
// Uno's reset circuit around it.
//
// Interface (one process-wide board):
//   board_load(image, error)  make the MCU, put the image in its flash, and power it on
//   board_step()              run the board a little: one instruction, or, while the chip
//                             is held (in reset, or stopped), 2 ms in which only the host
//                             tick runs; false at the step in which the program stopped
//   board_reset(cause)        pull the reset line (safe from within the tick): the chip
//                             stays in reset for its start-up time (RESET_HOLD_MS), then
//                             starts at the boot section with the cause in MCUSR
//   board_ms(), board_us()    board time since power-on: simulated time, held time included
//   board_every(us, fn)       call fn every `us` microseconds of board time
//   board_flash()             the flash as it is now (the bootloader may have written it)
//   board_set_port(p, value)  drive the input pins of port 'B', 'C' or 'D' to `value`
//                             (PD0/PD1 are the serial line and stay high); gives the
//                             levels now on the whole port
//   board_uart_ready()        the program has switched its serial receiver on since the
//                             last reset; bytes that arrive before are lost
//   board_uart_room()         the receiver's FIFO takes another byte now
//   board_uart_push(byte)     one byte arrives on the board's RX line
//   board_on_output(fn)       fn gets every byte the program transmits
//   board_on_note(fn)         fn(kind, text) for what the log shows: "reset <cause>",
//                             "uart <baud>" when the receiver comes on, "stop <why>"
//
// The Uno's fuses: BOOTRST programmed (every reset starts the bootloader), a 65 ms start-up
// time. A program that stops (sleeps with interrupts off, is stopped by simavr, or runs
// its stack out of RAM, as the erased flash of a blank board does) leaves the chip held
// until the next reset.
#pragma once

#include <cstdint>
#include <string>

#include "flash.h"

constexpr uint32_t BOARD_HZ = 16000000;
constexpr uint32_t RESET_HOLD_MS = 65;

enum ResetCause { RESET_POWER_ON, RESET_PORT_OPEN };

bool board_load(const FlashImage& image, std::string& error);
bool board_step();
void board_reset(ResetCause cause);
uint64_t board_ms();
uint64_t board_us();
void board_every(uint32_t period_us, void (*fn)());
FlashImage board_flash();
uint8_t board_set_port(char port, uint8_t value);
bool board_uart_ready();
bool board_uart_room();
void board_uart_push(uint8_t byte);
void board_on_output(void (*fn)(uint8_t byte));
void board_on_note(void (*fn)(const char* kind, const std::string& text));
