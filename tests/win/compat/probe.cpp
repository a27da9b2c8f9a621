// Reports what SDL_ttf and SDL_image give for a font and texts, or for picture files, one
// record a line, so that two builds (the real libraries and our layer) can be compared.
//
//   probe font FILE PTSIZE HEXTEXT...   per text: "text HEX rc w h", then the rendered
//                                       surface: "surface w h bpp key palette0 palette1",
//                                       and one "row" line of pixel indices per row
//   probe image FILE...                 per file: "image NAME" then "none" or the surface's
//                                       format line and one "row" line of hex bytes per row
// Text is given in hex so that Latin-1 bytes pass the command line unchanged.
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string unhex(const char* hex)
{
    std::string out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        out.push_back(static_cast<char>(std::strtol(std::string(hex + i, 2).c_str(), nullptr, 16)));
    }
    return out;
}

void print_rows(SDL_Surface* s, bool indices)
{
    const int bytes = s->w * s->format->BytesPerPixel;
    for (int y = 0; y < s->h; ++y) {
        const Uint8* row = static_cast<const Uint8*>(s->pixels) + y * s->pitch;
        std::printf("row ");
        for (int x = 0; x < bytes; ++x) {
            if (indices)
                std::printf("%c", row[x] < 10 ? '0' + row[x] : '?');
            else
                std::printf("%02x", row[x]);
        }
        std::printf("\n");
    }
}

int font(int argc, char** argv)
{
    if (TTF_Init() != 0 || !TTF_WasInit()) {
        std::printf("init failed\n");
        return 1;
    }
    TTF_Font* f = TTF_OpenFont(argv[2], std::atoi(argv[3]));
    if (!f) {
        std::printf("open failed\n");
        return 1;
    }
    std::printf("metrics %d %d %d %d\n", TTF_FontHeight(f), TTF_FontAscent(f), TTF_FontDescent(f),
                TTF_FontLineSkip(f));
    const SDL_Color ink = {25, 25, 25, 0};
    for (int i = 4; i < argc; ++i) {
        const std::string text = unhex(argv[i]);
        int w = -1, h = -1;
        const int rc = TTF_SizeText(f, text.c_str(), &w, &h);
        std::printf("text %s %d %d %d\n", argv[i], rc, w, h);
        SDL_Surface* s = TTF_RenderText_Solid(f, text.c_str(), ink);
        if (!s) {
            std::printf("surface none\n");
            continue;
        }
        const SDL_Color* pal = s->format->palette->colors;
        std::printf("surface %d %d %d %d:%u %d,%d,%d %d,%d,%d\n", s->w, s->h,
                    s->format->BitsPerPixel, (s->flags & SDL_SRCCOLORKEY) ? 1 : 0,
                    s->format->colorkey, pal[0].r, pal[0].g, pal[0].b, pal[1].r, pal[1].g,
                    pal[1].b);
        print_rows(s, true);
        SDL_FreeSurface(s);
    }
    TTF_CloseFont(f);
    TTF_Quit();
    std::printf("after quit %d\n", TTF_WasInit());
    return 0;
}

int image(int argc, char** argv)
{
    for (int i = 2; i < argc; ++i) {
        const char* name = std::strrchr(argv[i], '/');
        std::printf("image %s\n", name ? name + 1 : argv[i]);
        SDL_Surface* s = IMG_Load(argv[i]);
        if (!s) {
            std::printf("none\n");
            continue;
        }
        const SDL_PixelFormat* f = s->format;
        std::printf("format %d %d bpp=%d masks=%08x,%08x,%08x,%08x key=%d:%u alpha=%d\n", s->w,
                    s->h, f->BitsPerPixel, f->Rmask, f->Gmask, f->Bmask, f->Amask,
                    (s->flags & SDL_SRCCOLORKEY) ? 1 : 0, f->colorkey,
                    (s->flags & SDL_SRCALPHA) ? 1 : 0);
        if (f->palette) {
            std::printf("palette %d", f->palette->ncolors);
            for (int c = 0; c < f->palette->ncolors; ++c) {
                std::printf(" %02x%02x%02x", f->palette->colors[c].r, f->palette->colors[c].g,
                            f->palette->colors[c].b);
            }
            std::printf("\n");
        }
        print_rows(s, false);
        SDL_FreeSurface(s);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "font") == 0) return font(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "image") == 0) return image(argc, argv);
    std::fprintf(stderr, "usage: probe font FILE PTSIZE HEXTEXT... | probe image FILE...\n");
    return 2;
}
