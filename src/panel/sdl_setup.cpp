// The SDL 1.2 the program was started with, tuned before SDL_Init (see prepare_sdl in
// media.h).
#include "panel/media.h"

#include <cstdlib>

namespace {

// Classic SDL 1.2 ends at 1.2.15; sdl12-compat numbers itself from 1.2.50.
constexpr int FIRST_COMPAT_PATCH = 50;

}  // namespace

int prepare_sdl()
{
    const SDL_version* linked = SDL_Linked_Version();
    if (linked == nullptr || linked->major != 1 || linked->minor != 2 ||
        linked->patch < FIRST_COMPAT_PATCH) {
        return 0;
    }
    // sdl12-compat draws through an SDL 2 renderer, which by default maps OpenGL (Mesa):
    // several times the memory and CPU of classic SDL 1.2 for the same 640x480 frame.
    // Both are needed: either alone still loads OpenGL. A user's own choice stays.
    // putenv keeps the string itself, hence the static arrays; Windows has no setenv.
    // sdl12-compat unloads SDL 2 from its library destructor; a start-up that ends with
    // exit() (a data file missing) would leave SDL 2's threads (audio, timer) running into
    // code no longer mapped. Shutting SDL down first stops them; after clean_up() it is
    // already down and this does nothing.
    static bool quit_at_exit = false;
    if (!quit_at_exit) {
        quit_at_exit = std::atexit(SDL_Quit) == 0;
    }
    static char render[] = "SDL_RENDER_DRIVER=software";
    static char acceleration[] = "SDL_FRAMEBUFFER_ACCELERATION=0";
    if (std::getenv("SDL_RENDER_DRIVER") == nullptr) {
        putenv(render);
    }
    if (std::getenv("SDL_FRAMEBUFFER_ACCELERATION") == nullptr) {
        putenv(acceleration);
    }
    return 1;
}
