// What emscripten's SDL 1.2 (its JavaScript library) lacks of the SDL 1.2 interface the
// program uses, declared for every file of the web build (the build includes this header
// first): SDL_GetKeyState is in the library but in none of its headers.
#pragma once

#include <SDL.h>

#ifdef __cplusplus
extern "C" {
#endif

Uint8* SDL_GetKeyState(int* numkeys);

#ifdef __cplusplus
}
#endif
