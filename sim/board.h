// The simulated board: one ATmega328P at 16 MHz running a flash image unchanged.
//
// Interface (one process-wide board):
//   board_load(image, error)  make the MCU, put the image in its flash, and power it on:
//                             it starts at the boot section, as the Uno's fuses make it
//   board_run_step()          run the MCU a little; false once the firmware has stopped
//   board_ms(), board_us()    simulated milli-/microseconds since reset
//   board_every(us, fn)       call fn every `us` microseconds of simulated time
//   board_set_port(p, value)  drive the input pins of port 'B', 'C' or 'D' to `value`
//                             (only pins whose level changes; PD0/PD1 are never driven);
//                             gives the levels now driven on the whole port
//   board_uart_ready()        the firmware has switched its serial receiver on
//   board_uart_room()         the receiver's FIFO takes another byte now
//   board_uart_push(byte)     one byte arrives on the board's RX line
//   board_on_output(fn)       fn gets every byte the firmware transmits
#pragma once

#include <cstdint>
#include <string>

#include "flash.h"

constexpr uint32_t BOARD_HZ = 16000000;

bool board_load(const FlashImage& image, std::string& error);
bool board_run_step();
uint64_t board_ms();
uint64_t board_us();
void board_every(uint32_t period_us, void (*fn)());
uint8_t board_set_port(char port, uint8_t value);
bool board_uart_ready();
bool board_uart_room();
void board_uart_push(uint8_t byte);
void board_on_output(void (*fn)(uint8_t byte));
