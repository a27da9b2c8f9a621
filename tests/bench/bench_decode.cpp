// Benchmark tool: the cost of one reply line in the reply decoder (decode, repaint of the
// 18 lamps, show the frame), under SDL's video and audio drivers of the environment
// (scripts/bench uses the dummy ones). Run it in the build directory (data files).
//
//   bench_decode COUNT          calls ProcesoEntradas COUNT times (for callgrind, which
//                               counts only inside ProcesoEntradas: --toggle-collect)
//   bench_decode --time COUNT   times every call; prints the median and the 10th and 90th
//                               percentiles in microseconds
//
// Every call gets the same steady reply, "PORTB=42": the value changes only on the first
// call, as with a board whose pins stand still.
#include "link/decode.h"
#include "link/protocol.h"
#include "main/start_state.h"
#include "panel/media.h"
#include "panel/paint.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr char REPLY[] = "PORTB=42";

void one_line()
{
    std::memcpy(VARI, REPLY, sizeof REPLY);
    ProcesoEntradas();
}

int usage()
{
    std::fprintf(stderr, "usage: bench_decode [--time] COUNT (in the build directory)\n");
    return 2;
}

}  // namespace

int main(int argc, char* argv[])
{
    const bool timed = argc == 3 && std::strcmp(argv[1], "--time") == 0;
    if (argc != 2 && !timed) {
        return usage();
    }
    const long count = std::atol(argv[argc - 1]);
    if (count <= 0 || !init() || !load_files()) {
        return usage();
    }
    reset_start_state();
    one_line();  // the first call plays the sound and warms the glyph cache

    if (!timed) {
        for (long i = 0; i < count; ++i) {
            one_line();
        }
    } else {
        using clock = std::chrono::steady_clock;
        std::vector<double> micros(static_cast<size_t>(count));
        for (double& m : micros) {
            const auto start = clock::now();
            one_line();
            m = std::chrono::duration<double, std::micro>(clock::now() - start).count();
        }
        std::sort(micros.begin(), micros.end());
        const auto at = [&](double q) { return micros[static_cast<size_t>(q * (count - 1))]; };
        std::printf("median %.2f p10 %.2f p90 %.2f us over %ld calls\n", at(0.5), at(0.1), at(0.9),
                    count);
    }
    clean_up();
    return 0;
}
