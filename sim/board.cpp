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

// simavr checks neither data nor flash addresses on every access (a runaway stack, LPM
// or SPM with any Z): room for all 64 KiB of both, so a wild program cannot reach past.
constexpr size_t DATA_ROOM = 0x10000 + 0x100;
constexpr size_t FLASH_ROOM = 0x10000 + 0x100;
constexpr uint16_t RAM_START = 0x100;
constexpr uint16_t SPL_ADDR = 0x5D, SPH_ADDR = 0x5E;
constexpr uint16_t MCUSR_ADDR = 0x54;
constexpr uint8_t PORF = 1u << 0, EXTRF = 1u << 1;
constexpr uint16_t UCSR0A_ADDR = 0xC0, UBRR0L_ADDR = 0xC4, UBRR0H_ADDR = 0xC5;
constexpr uint8_t U2X0 = 1u << 1;

avr_t* g_avr = nullptr;
void (*g_original_reset)(avr_t*) = nullptr;
bool g_rx_on = false;          // the receiver was switched on (XON seen) since the last reset
bool g_uart_note_due = false;  // noted at the next tick, when the baud rate is set too
bool g_rx_full = false;        // XOFF: the receive FIFO is full
void (*g_output)(uint8_t) = nullptr;
void (*g_note)(const char*, const std::string&) = nullptr;
void (*g_tick)() = nullptr;
avr_cycle_count_t g_tick_cycles = 0;

// The chip held still: in reset for its start-up time, or stopped until the next reset.
// Held time is board time too; simavr's own cycle count (and its timers) stand still.
enum Hold { HOLD_NONE, HOLD_RESET, HOLD_STOPPED };
Hold g_hold = HOLD_NONE;
avr_cycle_count_t g_held_cycles = 0;  // board time spent held, all holds together
avr_cycle_count_t g_hold_left = 0;
bool g_reset_wanted = false;  // board_reset called; the hold starts at the step
uint8_t g_reset_flags = 0;    // MCUSR after the hold; 0: the reset already ran
bool g_reset_seen = false;    // our reset hook ran (any reset, simavr's too)

struct PortInfo {
    char name;
    uint8_t driven_mask;  // pins we may drive
    uint16_t pin_addr;    // the PINx register
};
// PD0/PD1 are the serial line, held high by the idle line; PC7 does not exist.
constexpr std::array<PortInfo, 3> PORTS{{{'B', 0xFF, 0x23}, {'C', 0x7F, 0x26}, {'D', 0xFC, 0x29}}};
std::array<uint8_t, 3> g_level{0x00, 0x00, 0x03};  // what we drive now
std::array<avr_irq_t*, 3> g_pin_irq{};             // each port's pin 0 (the rest follow)
avr_irq_t* g_uart_irq = nullptr;

void note(const char* kind, const std::string& text)
{
    if (g_note) g_note(kind, text);
}

// simavr's default logger prints to stdout, which carries our READY line.
void quiet_logger(avr_t*, const int level, const char* format, va_list ap)
{
    if (level <= LOG_ERROR && level != LOG_OUTPUT) vfprintf(stderr, format, ap);
}

void on_xon(avr_irq_t*, uint32_t, void*)
{
    if (g_rx_on) return;
    g_rx_on = true;
    g_uart_note_due = true;
}

// Optiboot switches the receiver on before it sets the baud rate; by the next tick both
// are set.
void note_uart()
{
    g_uart_note_due = false;
    const uint8_t* d = g_avr->data;
    unsigned ubrr = d[UBRR0L_ADDR] | (d[UBRR0H_ADDR] & 0x0Fu) << 8;
    unsigned divisor = (d[UCSR0A_ADDR] & U2X0) ? 8 : 16;
    note("uart", std::to_string(BOARD_HZ / (divisor * (ubrr + 1))));
}
void on_xoff(avr_irq_t*, uint32_t value, void*)
{
    g_rx_full = value != 0;
}
void on_output(avr_irq_t*, uint32_t value, void*)
{
    if (g_output) g_output(static_cast<uint8_t>(value));
}

avr_cycle_count_t on_tick(avr_t*, avr_cycle_count_t when, void*)
{
    if (g_uart_note_due) note_uart();
    if (g_tick) g_tick();
    return when + g_tick_cycles;
}

// Sleeping is done by the tick (which also waits for input), not by simavr.
void no_sleep(avr_t*, avr_cycle_count_t) {}

// The pins as we drive them, into the PIN registers and simavr's pin lines: a reset
// clears the registers, and the bootloader's LED blinks move PB5's line.
void drive_all_pins()
{
    for (size_t i = 0; i < PORTS.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit)
            avr_raise_irq(g_pin_irq[i] + bit, (g_level[i] >> bit) & 1u);
        g_avr->data[PORTS[i].pin_addr] = g_level[i];
    }
}

// Level-triggered INT0/INT1 would poll every cycle while PD2/PD3 are low. simavr turns
// that polling back on at each reset, so this follows every reset.
void no_level_polling()
{
    avr_extint_set_strict_lvl_trig(g_avr, EXTINT_IRQ_OUT_INT0, 0);
    avr_extint_set_strict_lvl_trig(g_avr, EXTINT_IRQ_OUT_INT1, 0);
}

// Runs inside every avr_reset, ours and the watchdog's: simavr has just dropped all
// cycle timers and cleared the I/O registers.
void on_reset(avr_t* avr)
{
    if (g_original_reset) g_original_reset(avr);
    if (g_tick) avr_cycle_timer_register(avr, g_tick_cycles, on_tick, nullptr);
    g_rx_on = g_rx_full = g_uart_note_due = false;
    drive_all_pins();
    g_reset_seen = true;
}

void begin_hold(Hold hold, avr_cycle_count_t cycles)
{
    g_hold = hold;
    g_hold_left = cycles;
}

const char* stop_reason(int state)
{
    const uint16_t sp = g_avr->data[SPL_ADDR] | g_avr->data[SPH_ADDR] << 8;
    if (sp < RAM_START) {
        bool erased = g_avr->flash[0] == 0xFF && g_avr->flash[1] == 0xFF;
        return erased ? "no sketch in flash: the erased flash ran into the bootloader until "
                        "the stack ran out of RAM"
                      : "the stack ran out of RAM";
    }
    if (state == cpu_Done) return "it went to sleep with interrupts off";
    if (state == cpu_Crashed)
        return "simavr stopped it (a jump past the flash, or a write "
               "outside RAM)";
    return nullptr;
}

}  // namespace

bool board_load(const FlashImage& image, std::string& error)
{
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
    g_original_reset = g_avr->reset;
    g_avr->reset = on_reset;

    no_level_polling();

    // No console copy of the output, and no sleeping on status polls (it delays replies).
    uint32_t flags = 0;
    avr_ioctl(g_avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    avr_irq_t* uart = g_uart_irq = avr_io_getirq(g_avr, AVR_IOCTL_UART_GETIRQ('0'), 0);
    avr_irq_register_notify(uart + UART_IRQ_OUTPUT, on_output, nullptr);
    avr_irq_register_notify(uart + UART_IRQ_OUT_XON, on_xon, nullptr);
    avr_irq_register_notify(uart + UART_IRQ_OUT_XOFF, on_xoff, nullptr);
    for (size_t i = 0; i < PORTS.size(); ++i)
        g_pin_irq[i] = avr_io_getirq(g_avr, AVR_IOCTL_IOPORT_GETIRQ(PORTS[i].name), 0);
    drive_all_pins();
    board_reset(RESET_POWER_ON);
    return true;
}

void board_reset(ResetCause cause)
{
    g_reset_wanted = true;
    g_reset_flags = cause == RESET_POWER_ON ? PORF : EXTRF;
    note("reset", cause == RESET_POWER_ON ? "power-on" : "port-open");
}

bool board_step()
{
    if (g_reset_wanted) {
        g_reset_wanted = false;
        begin_hold(HOLD_RESET, avr_usec_to_cycles(g_avr, RESET_HOLD_MS * 1000));
    }
    if (g_hold != HOLD_NONE) {
        // Only the host's tick runs, every tick period of held time.
        const avr_cycle_count_t step = g_tick_cycles ? g_tick_cycles : BOARD_HZ / 1000;
        g_held_cycles += step;
        if (g_tick) g_tick();
        if (g_hold == HOLD_RESET && !g_reset_wanted) {
            g_hold_left = g_hold_left > step ? g_hold_left - step : 0;
            if (g_hold_left == 0) {
                g_hold = HOLD_NONE;
                if (g_reset_flags) {
                    avr_reset(g_avr);
                    no_level_polling();
                    g_avr->data[MCUSR_ADDR] = g_reset_flags;
                    g_reset_flags = 0;
                }
                g_reset_seen = false;
            }
        }
        return true;
    }
    int state = avr_run(g_avr);
    if (g_reset_seen) {
        // Not ours: the watchdog reset the chip (simavr has set WDRF). It, too, waits out
        // the start-up time.
        g_reset_seen = false;
        no_level_polling();
        note("reset", "watchdog");
        if (!g_reset_wanted) g_reset_flags = 0;  // a port open in the same step still resets
        begin_hold(HOLD_RESET, avr_usec_to_cycles(g_avr, RESET_HOLD_MS * 1000));
        return true;
    }
    if (const char* why = stop_reason(state)) {
        note("stop", why);
        begin_hold(HOLD_STOPPED, 0);
        return false;
    }
    return true;
}

uint64_t board_us()
{
    return (g_avr->cycle + g_held_cycles) / (BOARD_HZ / 1000000);
}
uint64_t board_ms()
{
    return board_us() / 1000;
}

void board_every(uint32_t period_us, void (*fn)())
{
    g_tick = fn;
    g_tick_cycles = avr_usec_to_cycles(g_avr, period_us);
    avr_cycle_timer_register(g_avr, g_tick_cycles, on_tick, nullptr);
}

FlashImage board_flash()
{
    FlashImage image;
    std::memcpy(image.data(), g_avr->flash, FLASH_SIZE);
    return image;
}

uint8_t board_set_port(char port, uint8_t value)
{
    for (size_t i = 0; i < PORTS.size(); ++i) {
        if (PORTS[i].name != port) continue;
        uint8_t next = (value & PORTS[i].driven_mask) | (g_level[i] & ~PORTS[i].driven_mask);
        g_level[i] = next;
        // Every pin, not only those that change here: a pin line the chip moved itself (the
        // LED on PB5) is put back. simavr passes on only real changes.
        for (int bit = 0; bit < 8; ++bit) avr_raise_irq(g_pin_irq[i] + bit, (next >> bit) & 1u);
        return next;
    }
    return 0;
}

bool board_uart_ready()
{
    return g_rx_on && g_hold == HOLD_NONE && !g_reset_wanted;
}
bool board_uart_room()
{
    return board_uart_ready() && !g_rx_full;
}

void board_uart_push(uint8_t byte)
{
    avr_raise_irq(g_uart_irq + UART_IRQ_INPUT, byte);
}

void board_on_output(void (*fn)(uint8_t))
{
    g_output = fn;
}
void board_on_note(void (*fn)(const char*, const std::string&))
{
    g_note = fn;
}
