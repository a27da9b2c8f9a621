// The start-up handshake of the Linux build: a line feed, the start-up command, then
// whatever the board had already sent is thrown away.
#include "link/protocol.h"
#include "link/serial.h"

void StartHandshake()
{
    WriteSerie(serial_port(), "\n", 1);
    // Sent whole with its line end, so that it cannot run into the first poll.
    WriteSerie(serial_port(), "NOAUTO\n", 7);
    drain_port([](char) {});
}
