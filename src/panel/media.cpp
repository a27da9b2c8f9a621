// SDL start-up, the data files, blits, frames and the sound.
#include "panel/media.h"

#include <SDL_image.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

SDL_Surface* screen = nullptr;
SDL_Surface* background = nullptr;
SDL_Surface* dots = nullptr;
SDL_Surface* message = nullptr;
TTF_Font* font = nullptr;
Mix_Chunk* sonido = nullptr;
const SDL_Color textColor = {25, 25, 25, 0};

namespace {

constexpr int FONT_SIZE = 20;
constexpr int AUDIO_RATE = 22050;
constexpr int AUDIO_CHANNELS = 2;
constexpr int AUDIO_CHUNK = 4096;

bool sound_did_not_start = false;

// Blit positions are SDL's 16-bit signed rectangle coordinates.
SDL_Rect at(int x, int y)
{
    SDL_Rect r{};
    r.x = static_cast<Sint16>(x);
    r.y = static_cast<Sint16>(y);
    return r;
}

// A data file that cannot be used: where it was looked for, and SDL's reason, on stderr,
// after the fixed line already printed on stdout.
void explain_data_file(const char* filename)
{
    std::fflush(stdout);
    std::error_code ignored;
    const std::string folder = std::filesystem::current_path(ignored).string();
    std::fprintf(stderr,
                 "pinvista: cannot use %s in the working folder %s: %s; run pinvista "
                 "from the folder that holds its data files (the installed pinvista command "
                 "does)\n",
                 filename, folder.c_str(), SDL_GetError());
}

}  // namespace

int init()
{
    prepare_sdl();
    if (SDL_Init(SDL_INIT_EVERYTHING) == -1) {
        return 0;
    }
    screen = SDL_SetVideoMode(SCREEN_WIDTH, SCREEN_HEIGHT, SCREEN_BPP, SDL_SWSURFACE);
    if (screen == nullptr) {
        return 0;
    }
    if (TTF_Init() == -1) {
        std::printf("TTF_Init: %s\n", SDL_GetError());
        return 0;
    }
    if (Mix_OpenAudio(AUDIO_RATE, AUDIO_S16LSB, AUDIO_CHANNELS, AUDIO_CHUNK) == -1) {
        std::fputs("Error SDL Mixer_Init:", stdout);
        sound_did_not_start = true;
        return 0;
    }
    SDL_WM_SetCaption("Control entradas Arduino", nullptr);
    return 1;
}

bool sound_failed()
{
    return sound_did_not_start;
}

SDL_Surface* load_image(const char* filename)
{
    SDL_Surface* loaded = IMG_Load(filename);
    if (loaded == nullptr) {
        std::printf("Error al cargar %s\n", filename);
        explain_data_file(filename);
        std::exit(1);
    }
    SDL_Surface* optimized = SDL_DisplayFormat(loaded);
    SDL_FreeSurface(loaded);
    if (optimized != nullptr) {
        SDL_SetColorKey(optimized, SDL_SRCCOLORKEY, SDL_MapRGB(optimized->format, 0, 255, 255));
    }
    return optimized;
}

int load_files()
{
    background = load_image("pvista2.jpg");
    if (background == nullptr) {
        return 0;
    }
    dots = load_image("pvista1.png");
    if (dots == nullptr) {
        return 0;
    }
    font = TTF_OpenFont("lumo.ttf", FONT_SIZE);
    if (font == nullptr) {
        std::puts("Error cargando Font");
        explain_data_file("lumo.ttf");
        return 0;
    }
    sonido = Mix_LoadWAV_RW(SDL_RWFromFile("pit.wav", "rb"), 1);
    if (sonido == nullptr) {
        std::printf("No pude cargar sonido: %s\n", SDL_GetError());
        explain_data_file("pit.wav");
        std::exit(1);
    }
    return 1;
}

void apply_surface(int x, int y, SDL_Surface* source, SDL_Surface* destination)
{
    SDL_Rect offset = at(x, y);
    SDL_UpperBlit(source, nullptr, destination, &offset);
}

void apply_surfaceB(int x, int y, SDL_Surface* source, SDL_Surface* destination, SDL_Rect* clip)
{
    SDL_Rect offset = at(x, y);
    SDL_UpperBlit(source, clip, destination, &offset);
}

int show_frame()
{
    return SDL_Flip(screen);
}

void play_sound()
{
    Mix_PlayChannelTimed(-1, sonido, 0, -1);
}

void clean_up()
{
    Mix_FreeChunk(sonido);
    SDL_FreeSurface(background);
    SDL_FreeSurface(dots);
    // Closed here too, so that a memory checker sees a clean end.
    TTF_CloseFont(font);
    TTF_Quit();
    Mix_CloseAudio();
    SDL_Quit();
}
