// What emscripten's SDL 1.2 (its JavaScript library) lacks of the SDL 1.2 interface the
// program uses, declared for every file of the web build (the build includes this header
// first): SDL_GetKeyState is in the library but in none of its headers. What this folder
// makes of its own: pixels.cpp (software surfaces, blits, the colour key, the display
// format, the frame), rwops.cpp (files for the media layer: pv_web_RWFromFile).
#pragma once

#include <SDL.h>

#ifdef __cplusplus
extern "C" {
#endif

Uint8* SDL_GetKeyState(int* numkeys);
SDL_RWops* pv_web_RWFromFile(const char* file, const char* mode);

#ifdef __cplusplus
}
#endif
