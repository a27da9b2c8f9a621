// Everything the program holds of SDL: the window, the four data files, the blits, showing
// the frame and playing the sound.
//
// Interface: prepare_sdl() readies the environment for the SDL 1.2 the program runs on: on
// sdl12-compat (1 returned) it chooses SDL 2's software renderer unless the user chose
// (SDL_RENDER_DRIVER, SDL_FRAMEBUFFER_ACCELERATION); on classic SDL 1.2 it does nothing (0).
// init() calls it first; init() starts SDL, the 640x480 window, the font engine and audio (1 / 0);
// sound_failed() says, after init() returned 0, whether the sound was what could not start;
// load_files() loads "pvista2.jpg", "pvista1.png", "lumo.ttf" and "pit.wav" from the
// working directory (1 / 0; ends the process with status 1 when a picture or the sound
// cannot be read); apply_surface / apply_surfaceB blit honouring the cyan colour key;
// show_frame() flips `screen` (0 / -1); play_sound() plays `sonido` once on a free channel;
// clean_up() releases the media and shuts SDL down.
// Owns: screen, background, dots, message, font, sonido, textColor.
#pragma once

#include <SDL.h>
#include <SDL_mixer.h>
#include <SDL_ttf.h>

constexpr int SCREEN_WIDTH = 640;
constexpr int SCREEN_HEIGHT = 480;
constexpr int SCREEN_BPP = 32;

extern SDL_Surface* screen;
extern SDL_Surface* background;
extern SDL_Surface* dots;
extern SDL_Surface* message;
extern TTF_Font* font;
extern Mix_Chunk* sonido;
extern const SDL_Color textColor;

int prepare_sdl();
int init();
bool sound_failed();
int load_files();
SDL_Surface* load_image(const char* filename);
void apply_surface(int x, int y, SDL_Surface* source, SDL_Surface* destination);
void apply_surfaceB(int x, int y, SDL_Surface* source, SDL_Surface* destination, SDL_Rect* clip);
int show_frame();
void play_sound();
void clean_up();
