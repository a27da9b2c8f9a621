// The simulated board on simavr. See board.h.
#include "board.h"

#include <array>
#include <cstdarg>
#include <cstdio>

#include <avr_extint.h>
#include <avr_ioport.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_elf.h>
#include <sim_time.h>

namespace {

avr_t* g_avr = nullptr;
elf_firmware_t g_firmware{};  // simavr keeps pointers into it: lives for the whole run
bool g_rx_on = false;      // the receiver was switched on (XON seen)
bool g_rx_full = false;    // XOFF: the receive FIFO is full
void (*g_output)(uint8_t) = nullptr;
void (*g_tick)() = nullptr;
avr_cycle_count_t g_tick_cycles = 0;

struct PortInfo {
  char name;
  uint8_t driven_mask;  // pins we may drive
};
// PD0/PD1 are the serial line; PC7 does not exist on the ATmega328P.
constexpr std::array<PortInfo, 3> PORTS{{{'B', 0xFF}, {'C', 0x7F}, {'D', 0xFC}}};
std::array<uint8_t, 3> g_level{};  // what we drive now; all pins start low

// simavr's default logger prints to stdout, which carries our READY line.
void quiet_logger(avr_t*, const int level, const char* format, va_list ap) {
  if (level <= LOG_ERROR && level != LOG_OUTPUT) vfprintf(stderr, format, ap);
}

void on_xon(avr_irq_t*, uint32_t, void*) { g_rx_on = true; }
void on_xoff(avr_irq_t*, uint32_t value, void*) { g_rx_full = value != 0; }
void on_output(avr_irq_t*, uint32_t value, void*) {
  if (g_output) g_output(static_cast<uint8_t>(value));
}

avr_cycle_count_t on_tick(avr_t*, avr_cycle_count_t when, void*) {
  if (g_tick) g_tick();
  return when + g_tick_cycles;
}

// Sleeping is done by the tick (which also waits for input), not by simavr.
void no_sleep(avr_t*, avr_cycle_count_t) {}

}  // namespace

bool board_load(const char* elf_path, std::string& error) {
  avr_global_logger_set(quiet_logger);
  elf_firmware_t& firmware = g_firmware;
  if (elf_read_firmware(elf_path, &firmware) != 0) {
    error = std::string("cannot read firmware ELF ") + elf_path;
    return false;
  }
  g_avr = avr_make_mcu_by_name("atmega328p");
  if (!g_avr) {
    error = "simavr has no atmega328p";
    return false;
  }
  avr_init(g_avr);
  g_avr->log = LOG_ERROR;
  firmware.frequency = BOARD_HZ;  // an Arduino ELF carries no MCU section
  avr_load_firmware(g_avr, &firmware);
  g_avr->sleep = no_sleep;

  // Level-triggered INT0/INT1 would poll every cycle while PD2/PD3 are low.
  avr_extint_set_strict_lvl_trig(g_avr, EXTINT_IRQ_OUT_INT0, 0);
  avr_extint_set_strict_lvl_trig(g_avr, EXTINT_IRQ_OUT_INT1, 0);

  // No console copy of the output, and no sleeping on status polls (it delays replies).
  uint32_t flags = 0;
  avr_ioctl(g_avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
  avr_irq_t* uart = avr_io_getirq(g_avr, AVR_IOCTL_UART_GETIRQ('0'), 0);
  avr_irq_register_notify(uart + UART_IRQ_OUTPUT, on_output, nullptr);
  avr_irq_register_notify(uart + UART_IRQ_OUT_XON, on_xon, nullptr);
  avr_irq_register_notify(uart + UART_IRQ_OUT_XOFF, on_xoff, nullptr);
  return true;
}

bool board_run_step() {
  int state = avr_run(g_avr);
  return state != cpu_Done && state != cpu_Crashed;
}

uint64_t board_us() { return g_avr->cycle / (BOARD_HZ / 1000000); }
uint64_t board_ms() { return board_us() / 1000; }

void board_every(uint32_t period_us, void (*fn)()) {
  g_tick = fn;
  g_tick_cycles = avr_usec_to_cycles(g_avr, period_us);
  avr_cycle_timer_register(g_avr, g_tick_cycles, on_tick, nullptr);
}

uint8_t board_set_port(char port, uint8_t value) {
  for (size_t i = 0; i < PORTS.size(); ++i) {
    if (PORTS[i].name != port) continue;
    uint8_t next = (value & PORTS[i].driven_mask) | (g_level[i] & ~PORTS[i].driven_mask);
    uint8_t changed = next ^ g_level[i];
    g_level[i] = next;
    for (int bit = 0; bit < 8; ++bit) {
      if (!(changed & (1u << bit))) continue;
      avr_irq_t* pin = avr_io_getirq(g_avr, AVR_IOCTL_IOPORT_GETIRQ(port), bit);
      avr_raise_irq(pin, (next >> bit) & 1u);
    }
    return next;
  }
  return 0;
}

bool board_uart_ready() { return g_rx_on; }
bool board_uart_room() { return g_rx_on && !g_rx_full; }

void board_uart_push(uint8_t byte) {
  avr_irq_t* uart = avr_io_getirq(g_avr, AVR_IOCTL_UART_GETIRQ('0'), 0);
  avr_raise_irq(uart + UART_IRQ_INPUT, byte);
}

void board_on_output(void (*fn)(uint8_t)) { g_output = fn; }
