// The poll timer and the link phase: bytes from the board become lines for the decoder.
#include "link/protocol.h"

#include "link/decode.h"
#include "link/serial.h"
#include "record/recording.h"

#include <SDL.h>

#include <climits>
#include <cstring>

int TICK_INTERVAL = TICK_INTERVAL_START;
char Binput[BINPUT_SIZE];
int ContadorI = 0;
char Binput2[BINPUT2_SIZE];
char VARI[VARI_SIZE];

namespace {

uint32_t next_time = 0;  // deadline of the next poll, on the tick clock
uint32_t sdl_ticks()
{
    return SDL_GetTicks();
}
TickSource tick_source = sdl_ticks;

constexpr char LINE_FEED = '\n';

// One byte of the board's stream. ContadorI counts every byte of the line, but only the
// first BINPUT_SIZE are stored: a longer line is dropped whole at its line feed.
void take_byte(char b)
{
    if (ContadorI < BINPUT_SIZE) {
        Binput[ContadorI] = b;
    }
    if (ContadorI < INT_MAX) {
        ++ContadorI;
    }
    if (b != LINE_FEED) {
        return;
    }
    if (ContadorI > BINPUT_SIZE) {
        ContadorI = 0;
        return;
    }
    if (ContadorI <= 1) {
        ContadorI = 2;
    }
    // The byte before the line feed (normally the carriage return) goes away with it.
    Binput[ContadorI - 2] = 0;
    ContadorI = 0;
    std::memcpy(VARI, Binput, std::strlen(Binput) + 1);
    ProcesoEntradas();
}

}  // namespace

void set_tick_source(TickSource source)
{
    tick_source = source ? source : sdl_ticks;
}

void protocol_reset()
{
    TICK_INTERVAL = TICK_INTERVAL_START;
    std::memset(Binput, 0, sizeof Binput);
    std::memset(Binput2, 0, sizeof Binput2);
    std::memset(VARI, 0, sizeof VARI);
    ContadorI = 0;
    next_time = 0;
    tick_source = sdl_ticks;
}

uint32_t TimeLeft()
{
    const uint32_t now = tick_source();
    // Compared by the signed difference, so the deadline survives the wrap of the 32-bit
    // millisecond clock after 49.7 days.
    const auto left = static_cast<int32_t>(next_time - now);
    if (left > 0) {
        return static_cast<uint32_t>(left);
    }
    next_time = now + static_cast<uint32_t>(TICK_INTERVAL);
    return 0;
}

void drain_port(void (*take)(char byte))
{
    // SDL's clock, not the poll timer's source: a test's frozen poll clock must not make
    // the drain endless. The time is looked at before a read, so no byte read is dropped.
    const Uint32 start = SDL_GetTicks();
    for (long n = 0; n < MAX_DRAIN_BYTES && SDL_GetTicks() - start < MAX_DRAIN_MS &&
                     ReadSerie(serial_port(), Binput2, 1) > 0;
         ++n) {
        take(Binput2[0]);
    }
}

void LinkPhase()
{
    drain_port(take_byte);
    if (serial_lost()) {
        record_unplug();  // marked once, after the device's last lines
    }
    if (TimeLeft() == 0) {
        WriteSerie(serial_port(), "IPORTB\n", 7);
        WriteSerie(serial_port(), "IPORTC\n", 7);
        WriteSerie(serial_port(), "IPORTD\n", 7);
    }
}
