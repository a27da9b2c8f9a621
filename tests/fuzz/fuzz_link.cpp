// libFuzzer target: arbitrary bytes from the board through the link phase and the reply
// decoder, painting under SDL's dummy video driver. The input is cut into loop turns: each
// turn's length is taken from the input itself, so lines split across turns are covered.
#include "link/decode.h"
#include "link/protocol.h"
#include "link/serial.h"
#include "main/start_state.h"
#include "panel/media.h"
#include "panel/paint.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

int board = -1;  // the board's end of the line
uint32_t now = 0;
uint32_t fake_ticks()
{
    return now;
}

void drain_board()
{
    char sink[512];
    while (read(board, sink, sizeof sink) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (!init() || !load_files()) {
        std::fprintf(stderr, "fuzz_link: run it in the build directory (data files)\n");
        std::exit(1);
    }
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
        std::exit(1);
    }
    serial_port() = ends[0];
    board = ends[1];
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    reset_start_state();
    set_tick_source(fake_ticks);
    Mix_HaltChannel(-1);

    size_t pos = 0;
    while (pos < size) {
        const size_t turn = 1 + data[pos++] % 128;
        const size_t n = turn < size - pos ? turn : size - pos;
        if (n > 0 && write(board, data + pos, n) != static_cast<ssize_t>(n)) {
            std::abort();  // the socket holds far more than one turn
        }
        pos += n;
        now += 700;
        LinkPhase();
        drain_board();
    }
    return 0;
}
