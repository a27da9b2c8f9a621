// What emscripten's SDL 1.2 lacks at link time, filled with what it has.
#include "sdl_gaps.h"

extern "C" SDL_Surface* SDL_DisplayFormat(SDL_Surface* surface)
{
    // Every surface of the browser's SDL is a canvas of the same 32-bit format, so the
    // display's format is a plain copy.
    const SDL_Surface* display = SDL_GetVideoSurface();
    if (surface == nullptr || display == nullptr) {
        SDL_SetError("SDL_DisplayFormat: no surface or no display");
        return nullptr;
    }
    return SDL_ConvertSurface(surface, display->format, SDL_SWSURFACE);
}
