// The start-up handshake of the Windows build: drop what waits in both directions, give
// the board 1.5 s (an Arduino resets when the port opens), then send the start-up command.
// What arrives from the purge on is read as reply lines in the first loop turn.
#include "link/protocol.h"
#include "link/serial.h"

#include <SDL.h>

namespace {
constexpr Uint32 BOARD_SETTLE_MS = 1500;
constexpr char START_COMMAND[] = "NOAUTO\n";
}  // namespace

void StartHandshake()
{
    PurgeSerie(serial_port());
    SDL_Delay(BOARD_SETTLE_MS);
    // Sent whole with its line end, so that it cannot run into the first poll.
    WriteSerie(serial_port(), START_COMMAND, sizeof(START_COMMAND) - 1);
}
