/* Benchmark tool: the floor under pinvista's CPU and memory figures. It does only what the
 * program's start-up prescribes of SDL and nothing of the panel: SDL with every subsystem,
 * the 640x480x32 software window, audio opened as the program opens it, then a loop of
 * 100 ms pauses taking every event, until the quit event or Escape. scripts/bench runs it
 * beside pinvista on the same display for the same time; pinvista minus this is the
 * program's own share. Linked with the same four libraries as pinvista, so that their
 * loading counts on both sides. */
#include <SDL.h>
#include <SDL_mixer.h>

#include <stdio.h>

int main(int argc, char* argv[])
{
    (void)argc;
    (void)argv;
    if (SDL_Init(SDL_INIT_EVERYTHING) == -1) {
        return 1;
    }
    if (SDL_SetVideoMode(640, 480, 32, SDL_SWSURFACE) == NULL) {
        return 1;
    }
    if (Mix_OpenAudio(22050, AUDIO_S16LSB, 2, 4096) == -1) {
        return 1;
    }
    SDL_WM_SetCaption("sdl_floor", NULL);
    puts("FLOOR READY");
    fflush(stdout);
    int quit = 0;
    SDL_Event event;
    while (!quit) {
        SDL_Delay(100);
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT) {
                quit = 1;
            }
            if (SDL_GetKeyState(NULL)[SDLK_ESCAPE]) {
                quit = 1;
            }
        }
    }
    Mix_CloseAudio();
    SDL_Quit();
    return 0;
}
