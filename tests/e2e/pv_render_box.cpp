// Test tool: prints, as a PPM picture on standard output, text box 0 painted with the text
// given as the argument, by the program's own box painter. Run it in the build directory
// (it needs the data files) under SDL's dummy video driver.
#include "main/start_state.h"
#include "panel/media.h"
#include "panel/paint.h"
#include "panel/widgets.h"

#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc != 2 || !init() || !load_files()) {
        std::fprintf(stderr, "usage: pv_render_box TEXT (in the build directory)\n");
        return 2;
    }
    reset_start_state();
    const BUTTON& box = nentrada[0];
    PaintInput(0, 0, box.w, box.h, argv[1], 0);
    std::printf("P6\n%d %d\n255\n", box.w, box.h);
    SDL_LockSurface(screen);
    for (int y = 0; y < box.h; ++y) {
        for (int x = 0; x < box.w; ++x) {
            const auto* row = static_cast<const Uint8*>(screen->pixels) + y * screen->pitch;
            Uint8 rgb[3];
            SDL_GetRGB(reinterpret_cast<const Uint32*>(row)[x], screen->format, &rgb[0], &rgb[1],
                       &rgb[2]);
            std::fwrite(rgb, 1, 3, stdout);
        }
    }
    SDL_UnlockSurface(screen);
    clean_up();
    return 0;
}
