// What emscripten's SDL 1.2 lacks at link time, filled with what it has.
#include "sdl_gaps.h"

#include <cstddef>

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

extern "C" int SDL_SetColorKey(SDL_Surface* surface, int flag, Uint32 key)
{
    // The browser's SDL blits with the canvas, which honours alpha and knows no colour key:
    // the key's pixels are made transparent instead, once, as the program sets the key
    // only on pictures it has finished drawing. Its surfaces are 32-bit RGBA in memory.
    if (surface == nullptr || surface->format->BytesPerPixel != 4) {
        SDL_SetError("SDL_SetColorKey: a 32-bit surface only");
        return -1;
    }
    if (flag == 0) {  // the key switched off: nothing was made transparent yet
        return 0;
    }
    constexpr Uint32 RGB = 0x00ffffff;
    if (SDL_LockSurface(surface) != 0) {
        return -1;
    }
    for (int y = 0; y < surface->h; ++y) {
        auto* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(surface->pixels) +
                                              static_cast<std::ptrdiff_t>(y) * surface->pitch);
        for (int x = 0; x < surface->w; ++x) {
            if ((row[x] & RGB) == (key & RGB)) {
                row[x] = 0;
            }
        }
    }
    SDL_UnlockSurface(surface);
    return 0;
}
