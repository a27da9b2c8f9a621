// SDL 1.2's software surfaces, for the web build: the pixels live in memory and every
// blit, fill and conversion is done here, as SDL 1.2 does it, so the panel comes out pixel
// for pixel as in the native window. Emscripten's SDL (JavaScript) draws each surface as a
// canvas of its own: it has 32-bit surfaces only, no palettes, blends by alpha instead of
// honouring a colour key, and converts through the canvas. It keeps the screen, the one
// surface it makes here (SDL_SetVideoMode): its pixels are locked into memory once and go to
// the page's canvas at each SDL_Flip.
//
// Made here: SDL_CreateRGBSurface, SDL_FreeSurface, SDL_MapRGB, SDL_SetColorKey,
// SDL_FillRect, SDL_UpperBlit, SDL_DisplayFormat, SDL_Flip.
#include "sdl_gaps.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

// A surface made here, with its format, palette and pixels.
struct Owned {
    SDL_Surface surface{};
    SDL_PixelFormat format{};
    SDL_Palette palette{};
    std::array<SDL_Color, 256> colors{};
    std::vector<Uint8> pixels;
};

// The layer's own bookkeeping, as SDL keeps its own: the surfaces made here, and the colour
// key of every surface that has one.
std::map<SDL_Surface*, std::unique_ptr<Owned>> owned;
std::map<const SDL_Surface*, Uint32> color_keys;

// A mask's shift and the bits it loses against 8.
struct Channel {
    Uint32 mask;
    int shift;
    int loss;
};

Channel channel(Uint32 mask)
{
    Channel c{mask, 0, 8};
    if (mask == 0) {
        return c;
    }
    while (((mask >> c.shift) & 1) == 0) {
        ++c.shift;
    }
    int bits = 0;
    while (c.shift + bits < 32 && ((mask >> (c.shift + bits)) & 1) != 0) {
        ++bits;
    }
    c.loss = bits >= 8 ? 0 : 8 - bits;
    return c;
}

Uint8 expand(Uint32 pixel, const Channel& c)
{
    // As SDL_GetRGB: the channel's bits, widened to 8 by repeating its top bits.
    if (c.mask == 0) {
        return 0;
    }
    const Uint32 v = (pixel & c.mask) >> c.shift;
    const int back = 8 - 2 * c.loss;
    return static_cast<Uint8>((v << c.loss) + (back > 0 ? v >> back : 0));
}

Uint32 read_raw(const SDL_Surface* s, int x, int y)
{
    const Uint8* p =
        static_cast<const Uint8*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel;
    switch (s->format->BytesPerPixel) {
    case 1: return p[0];
    case 2: return static_cast<Uint32>(p[0] | p[1] << 8);
    case 3: return static_cast<Uint32>(p[0] | p[1] << 8 | p[2] << 16);
    default: {
        Uint32 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    }
}

void write_raw(SDL_Surface* s, int x, int y, Uint32 v)
{
    Uint8* p = static_cast<Uint8*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel;
    switch (s->format->BytesPerPixel) {
    case 1: p[0] = static_cast<Uint8>(v); break;
    case 2:
        p[0] = static_cast<Uint8>(v);
        p[1] = static_cast<Uint8>(v >> 8);
        break;
    case 3:
        p[0] = static_cast<Uint8>(v);
        p[1] = static_cast<Uint8>(v >> 8);
        p[2] = static_cast<Uint8>(v >> 16);
        break;
    default: std::memcpy(p, &v, sizeof v); break;
    }
}

SDL_Color rgb_of(const SDL_PixelFormat* f, Uint32 raw)
{
    if (f->BytesPerPixel == 1) {
        return f->palette != nullptr && raw < static_cast<Uint32>(f->palette->ncolors)
                   ? f->palette->colors[raw]
                   : SDL_Color{0, 0, 0, 0};
    }
    return SDL_Color{expand(raw, channel(f->Rmask)), expand(raw, channel(f->Gmask)),
                     expand(raw, channel(f->Bmask)), 0};
}

// The screen, once its pixels are locked into memory: before the first drawing, as the lock
// reads the canvas into them; after it, the page's screenIsReadOnly makes a lock keep them.
SDL_Surface* locked_screen = nullptr;

bool has_pixels(SDL_Surface* s)
{
    if (s != locked_screen && owned.count(s) == 0) {
        SDL_LockSurface(s);
        locked_screen = s;
    }
    return s->pixels != nullptr;
}

// SDL_Rect clipped to another; false when nothing is left.
bool intersect(const SDL_Rect& a, const SDL_Rect& b, SDL_Rect& out)
{
    const int x0 = a.x > b.x ? a.x : b.x;
    const int y0 = a.y > b.y ? a.y : b.y;
    const int x1 = a.x + a.w < b.x + b.w ? a.x + a.w : b.x + b.w;
    const int y1 = a.y + a.h < b.y + b.h ? a.y + a.h : b.y + b.h;
    out = SDL_Rect{x0, y0, x1 - x0, y1 - y0};
    return x1 > x0 && y1 > y0;
}

}  // namespace

extern "C" {

SDL_Surface* SDL_CreateRGBSurface(Uint32 flags, int width, int height, int depth, Uint32 Rmask,
                                  Uint32 Gmask, Uint32 Bmask, Uint32 Amask)
{
    if (width < 0 || height < 0 || (depth != 8 && depth != 16 && depth != 24 && depth != 32)) {
        SDL_SetError("SDL_CreateRGBSurface: %dx%d at %d bits cannot be made", width, height, depth);
        return nullptr;
    }
    auto made = std::make_unique<Owned>();
    SDL_PixelFormat& f = made->format;
    f.BitsPerPixel = static_cast<Uint8>(depth);
    f.BytesPerPixel = static_cast<Uint8>((depth + 7) / 8);
    if (depth == 8) {
        made->palette.ncolors = 256;
        made->palette.colors = made->colors.data();
        f.palette = &made->palette;
    } else {
        f.Rmask = Rmask;
        f.Gmask = Gmask;
        f.Bmask = Bmask;
        f.Amask = Amask;
        const Channel r = channel(Rmask), g = channel(Gmask), b = channel(Bmask),
                      a = channel(Amask);
        f.Rshift = static_cast<Uint8>(r.shift);
        f.Gshift = static_cast<Uint8>(g.shift);
        f.Bshift = static_cast<Uint8>(b.shift);
        f.Ashift = static_cast<Uint8>(a.shift);
        f.Rloss = static_cast<Uint8>(r.loss);
        f.Gloss = static_cast<Uint8>(g.loss);
        f.Bloss = static_cast<Uint8>(b.loss);
        f.Aloss = static_cast<Uint8>(a.loss);
    }
    SDL_Surface& s = made->surface;
    s.flags = flags;
    s.format = &f;
    s.w = width;
    s.h = height;
    s.pitch = (width * f.BytesPerPixel + 3) & ~3;  // rows on 4 bytes, as SDL 1.2 has them
    made->pixels.assign(static_cast<std::size_t>(s.pitch) * static_cast<std::size_t>(height), 0);
    s.pixels = made->pixels.data();
    s.clip_rect = SDL_Rect{0, 0, width, height};
    s.refcount = 1;
    SDL_Surface* result = &s;
    owned[result] = std::move(made);
    return result;
}

void SDL_FreeSurface(SDL_Surface* surface)
{
    // The screen, the browser's SDL's own surface, is SDL_Quit's to release.
    color_keys.erase(surface);
    owned.erase(surface);
}

Uint32 SDL_MapRGB(const SDL_PixelFormat* format, Uint8 r, Uint8 g, Uint8 b)
{
    if (format->BytesPerPixel == 1) {
        // The nearest colour of the palette, as SDL_FindColor.
        Uint32 best = 0;
        long best_distance = -1;
        for (int i = 0; format->palette != nullptr && i < format->palette->ncolors; ++i) {
            const SDL_Color& c = format->palette->colors[i];
            const long dr = c.r - r, dg = c.g - g, db = c.b - b;
            const long d = dr * dr + dg * dg + db * db;
            if (best_distance < 0 || d < best_distance) {
                best = static_cast<Uint32>(i);
                best_distance = d;
            }
        }
        return best;
    }
    const Channel cr = channel(format->Rmask), cg = channel(format->Gmask),
                  cb = channel(format->Bmask);
    return static_cast<Uint32>(r >> cr.loss) << cr.shift |
           static_cast<Uint32>(g >> cg.loss) << cg.shift |
           static_cast<Uint32>(b >> cb.loss) << cb.shift | format->Amask;
}

int SDL_SetColorKey(SDL_Surface* surface, int flag, Uint32 key)
{
    if (surface == nullptr) {
        return -1;
    }
    if (flag == 0) {
        color_keys.erase(surface);
    } else {
        color_keys[surface] = key;
    }
    return 0;
}

int SDL_FillRect(SDL_Surface* dst, const SDL_Rect* rect, Uint32 color)
{
    if (dst == nullptr || !has_pixels(dst)) {
        return -1;
    }
    SDL_Rect area = rect ? *rect : SDL_Rect{0, 0, dst->w, dst->h};
    if (!intersect(area, dst->clip_rect, area)) {
        return 0;
    }
    for (int y = area.y; y < area.y + area.h; ++y) {
        for (int x = area.x; x < area.x + area.w; ++x) {
            write_raw(dst, x, y, color);
        }
    }
    return 0;
}

int SDL_UpperBlit(SDL_Surface* src, const SDL_Rect* srcrect, SDL_Surface* dst, SDL_Rect* dstrect)
{
    if (src == nullptr || dst == nullptr || !has_pixels(src) || !has_pixels(dst)) {
        SDL_SetError("SDL_UpperBlit: passed a NULL surface");
        return -1;
    }
    // The source part within the source, moved with the destination's position; then the
    // destination's clip rectangle, which moves the source's start as well.
    SDL_Rect from = srcrect ? *srcrect : SDL_Rect{0, 0, src->w, src->h};
    const int dx = dstrect ? dstrect->x : 0;
    const int dy = dstrect ? dstrect->y : 0;
    SDL_Rect within;
    if (!intersect(from, SDL_Rect{0, 0, src->w, src->h}, within)) {
        if (dstrect) {
            dstrect->w = dstrect->h = 0;
        }
        return 0;
    }
    SDL_Rect to{dx + (within.x - from.x), dy + (within.y - from.y), within.w, within.h};
    SDL_Rect clipped;
    if (!intersect(to, dst->clip_rect, clipped)) {
        if (dstrect) {
            dstrect->w = dstrect->h = 0;
        }
        return 0;
    }
    const int sx = within.x + (clipped.x - to.x);
    const int sy = within.y + (clipped.y - to.y);
    const auto key = color_keys.find(src);
    const bool keyed = key != color_keys.end();
    const bool same = src->format->BytesPerPixel == dst->format->BytesPerPixel &&
                      src->format->BytesPerPixel != 1 && src->format->Rmask == dst->format->Rmask &&
                      src->format->Gmask == dst->format->Gmask &&
                      src->format->Bmask == dst->format->Bmask;
    for (int y = 0; y < clipped.h; ++y) {
        for (int x = 0; x < clipped.w; ++x) {
            const Uint32 raw = read_raw(src, sx + x, sy + y);
            if (keyed && raw == key->second) {
                continue;
            }
            Uint32 out = raw;
            if (!same) {
                const SDL_Color c = rgb_of(src->format, raw);
                out = SDL_MapRGB(dst->format, c.r, c.g, c.b);
            } else {
                out = (raw & ~dst->format->Amask) | dst->format->Amask;
            }
            write_raw(dst, clipped.x + x, clipped.y + y, out);
        }
    }
    if (dstrect) {
        *dstrect = clipped;
    }
    return 0;
}

SDL_Surface* SDL_DisplayFormat(SDL_Surface* surface)
{
    SDL_Surface* display = SDL_GetVideoSurface();
    if (surface == nullptr || display == nullptr || !has_pixels(surface)) {
        SDL_SetError("SDL_DisplayFormat: no surface or no video mode");
        return nullptr;
    }
    const SDL_PixelFormat* f = display->format;
    SDL_Surface* converted =
        SDL_CreateRGBSurface(SDL_SWSURFACE, surface->w, surface->h, f->BitsPerPixel, f->Rmask,
                             f->Gmask, f->Bmask, f->Amask);
    if (converted == nullptr) {
        return nullptr;
    }
    // The colours alone: the display format carries no alpha.
    for (int y = 0; y < surface->h; ++y) {
        for (int x = 0; x < surface->w; ++x) {
            const SDL_Color c = rgb_of(surface->format, read_raw(surface, x, y));
            write_raw(converted, x, y, SDL_MapRGB(converted->format, c.r, c.g, c.b));
        }
    }
    const auto key = color_keys.find(surface);
    if (key != color_keys.end()) {
        const SDL_Color c = rgb_of(surface->format, key->second);
        color_keys[converted] = SDL_MapRGB(converted->format, c.r, c.g, c.b);
    }
    return converted;
}

int SDL_Flip(SDL_Surface* screen)
{
    // The unlock puts the pixels on the page's canvas; the lock that follows keeps them.
    if (screen == nullptr || !has_pixels(screen)) {
        return -1;
    }
    SDL_UnlockSurface(screen);
    SDL_LockSurface(screen);
    return 0;
}

}  // extern "C"
