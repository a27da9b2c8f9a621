// The simulated board on simavr. See board.h.
#include "board.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <avr_extint.h>
#include <avr_ioport.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_time.h>

namespace {

avr_t* g_avr = nullptr;
// simavr checks neither data nor flash addresses on every access (a runaway stack, LPM
// or SPM with any Z): room for all 64 KiB of both, so a wild program cannot reach past.
constexpr size_t DATA_ROOM = 0x10000 + 0x100;
constexpr size_t FLASH_ROOM = 0x10000 + 0x100;
constexpr uint8_t MCUSR_ADDR = 0x54;
constexpr uint8_t PORF = 1u << 0;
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

bool board_load(const FlashImage& image, std::string& error) {
  avr_global_logger_set(quiet_logger);
  g_avr = avr_make_mcu_by_name("atmega328p");
  if (!g_avr) {
    error = "simavr has no atmega328p";
    return false;
  }
  avr_init(g_avr);
  g_avr->log = LOG_ERROR;
  const size_t data_size = g_avr->ramend + 1u;
  const size_t flash_size = g_avr->flashend + 1u;
  void* data = std::realloc(g_avr->data, DATA_ROOM);
  void* flash = std::realloc(g_avr->flash, FLASH_ROOM);
  if (!data || !flash || flash_size != FLASH_SIZE) {
    error = "cannot set up the simulated memory";
    return false;
  }
  g_avr->data = static_cast<uint8_t*>(data);
  g_avr->flash = static_cast<uint8_t*>(flash);
  std::memset(g_avr->data + data_size, 0, DATA_ROOM - data_size);
  std::memset(g_avr->flash, 0xFF, FLASH_ROOM);
  std::memcpy(g_avr->flash, image.data(), FLASH_SIZE);
  g_avr->codeend = FLASH_SIZE;
  g_avr->frequency = BOARD_HZ;
  g_avr->sleep = no_sleep;
  g_avr->reset_pc = BOOT_START;  // BOOTRST programmed, as on every Uno
  avr_reset(g_avr);
  g_avr->data[MCUSR_ADDR] = PORF;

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
