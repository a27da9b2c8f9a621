// Our own SDL_ttf 2.0 layer on FreeType, for the Windows build (Debian serves no source of
// SDL_ttf to cross-build).
//
// Interface: the public SDL_ttf.h calls below, with SDL_ttf 2.0.11's results — fonts opened
// at 72 dpi, Latin-1 (TTF_*Text) or UTF-8 (TTF_*UTF8) text, widths measured and solid
// (unsmoothed) glyphs laid out as SDL_ttf does: an 8-bit surface whose index 0 is the
// colour-keyed background and index 1 the text colour. Normal style only; the shaded and
// blended renderers, outlines and styles are not provided.
#include "SDL_ttf.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <memory>
#include <vector>

// SDL_ttf.h declares TTF_Font as an opaque struct; this is ours.
struct _TTF_Font {
    FT_Face face = nullptr;
    std::vector<unsigned char> file;  // FreeType reads the face from memory
    int ascent = 0;
    int descent = 0;
    int height = 0;
    int lineskip = 0;
    int kerning = 1;
};

namespace {

FT_Library library = nullptr;
int ttf_initialized = 0;
constexpr Uint16 UNKNOWN_UNICODE = 0xFFFD;

// 26.6 fixed point to whole pixels, as SDL_ttf rounds them.
int ft_floor(FT_Pos x)
{
    return static_cast<int>((x & -64) / 64);
}
int ft_ceil(FT_Pos x)
{
    return static_cast<int>(((x + 63) & -64) / 64);
}

// One glyph's metrics in whole pixels, and its monochrome image as bytes 0/1.
struct Glyph {
    FT_UInt index = 0;
    int minx = 0, maxx = 0, miny = 0, maxy = 0;
    int yoffset = 0;  // rows from the top of the line box to the glyph's top row
    int advance = 0;
    int rows = 0, width = 0, pitch = 0;
    std::vector<Uint8> bits;
};

int load_glyph(TTF_Font* font, Uint16 ch, bool want_bitmap, Glyph& g)
{
    FT_Face face = font->face;
    g.index = FT_Get_Char_Index(face, ch);
    FT_Error error = FT_Load_Glyph(face, g.index, FT_LOAD_DEFAULT);
    if (error) {
        SDL_SetError("Couldn't find glyph");
        return -1;
    }
    const FT_Glyph_Metrics& m = face->glyph->metrics;
    g.minx = ft_floor(m.horiBearingX);
    g.maxx = g.minx + ft_ceil(m.width);
    g.maxy = ft_floor(m.horiBearingY);
    g.miny = g.maxy - ft_ceil(m.height);
    g.yoffset = font->ascent - g.maxy;
    g.advance = ft_ceil(m.horiAdvance);
    if (!want_bitmap) {
        return 0;
    }
    error = FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO);
    if (error) {
        SDL_SetError("Couldn't find glyph");
        return -1;
    }
    const FT_Bitmap& src = face->glyph->bitmap;
    g.rows = static_cast<int>(src.rows);
    g.width = static_cast<int>(src.width);
    g.pitch = g.width;
    g.bits.assign(static_cast<size_t>(g.rows) * static_cast<size_t>(g.pitch), 0);
    for (int row = 0; row < g.rows; ++row) {
        const unsigned char* s = src.buffer + row * src.pitch;
        Uint8* d = g.bits.data() + static_cast<size_t>(row) * static_cast<size_t>(g.pitch);
        for (int col = 0; col < g.width; ++col) {
            if (src.pixel_mode == FT_PIXEL_MODE_MONO) {
                d[col] = (s[col >> 3] >> (7 - (col & 7))) & 1;
            } else {  // an embedded grey bitmap: threshold at half
                d[col] = s[col] >= 0x80 ? 1 : 0;
            }
        }
    }
    return 0;
}

// Text as a sequence of code points: Latin-1 bytes are code points themselves.
std::vector<Uint16> from_latin1(const char* text)
{
    std::vector<Uint16> out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        out.push_back(*p);
    }
    return out;
}

std::vector<Uint16> from_utf8(const char* text)
{
    std::vector<Uint16> out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        Uint32 c = *p++;
        int more = 0;
        if (c >= 0xF0) {
            c &= 0x07;
            more = 3;
        } else if (c >= 0xE0) {
            c &= 0x0F;
            more = 2;
        } else if (c >= 0xC0) {
            c &= 0x1F;
            more = 1;
        } else if (c >= 0x80) {
            c = UNKNOWN_UNICODE;
        }
        for (; more > 0; --more) {
            if ((*p & 0xC0) != 0x80) {
                c = UNKNOWN_UNICODE;
                break;
            }
            c = (c << 6) | (*p++ & 0x3F);
        }
        out.push_back(c > 0xFFFF ? UNKNOWN_UNICODE : static_cast<Uint16>(c));
    }
    return out;
}

bool is_bom(Uint16 c)
{
    return c == UNICODE_BOM_NATIVE || c == UNICODE_BOM_SWAPPED;
}

int kerning_between(TTF_Font* font, FT_UInt prev, FT_UInt next)
{
    FT_Vector delta{};
    FT_Get_Kerning(font->face, prev, next, FT_KERNING_DEFAULT, &delta);
    return static_cast<int>(delta.x >> 6);
}

// The box of a line of text: from the leftmost ink or pen start to the rightmost ink or
// advance, and from the font's ascent down to the lowest ink, at least the font height.
int size_of(TTF_Font* font, const std::vector<Uint16>& text, int* w, int* h)
{
    if (!font) {
        SDL_SetError("Passed a NULL pointer");
        return -1;
    }
    const bool use_kerning = FT_HAS_KERNING(font->face) && font->kerning;
    int x = 0, minx = 0, maxx = 0, miny = 0;
    FT_UInt prev = 0;
    for (Uint16 c : text) {
        if (is_bom(c)) {
            continue;
        }
        Glyph g;
        if (load_glyph(font, c, false, g) < 0) {
            return -1;
        }
        if (use_kerning && prev && g.index) {
            x += kerning_between(font, prev, g.index);
        }
        if (x + g.minx < minx) {
            minx = x + g.minx;
        }
        const int right = x + (g.advance > g.maxx ? g.advance : g.maxx);
        if (right > maxx) {
            maxx = right;
        }
        x += g.advance;
        if (g.miny < miny) {
            miny = g.miny;
        }
        prev = g.index;
    }
    if (w) {
        *w = maxx - minx;
    }
    if (h) {
        *h = font->ascent - miny;
        if (*h < font->height) {
            *h = font->height;
        }
    }
    return 0;
}

SDL_Surface* render_solid(TTF_Font* font, const std::vector<Uint16>& text, SDL_Color fg)
{
    int width = 0, height = 0;
    if (size_of(font, text, &width, &height) < 0 || width == 0) {
        SDL_SetError("Text has zero width");
        return nullptr;
    }
    SDL_Surface* textbuf = SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, 8, 0, 0, 0, 0);
    if (!textbuf) {
        return nullptr;
    }
    SDL_Palette* palette = textbuf->format->palette;
    palette->colors[0].r = static_cast<Uint8>(255 - fg.r);
    palette->colors[0].g = static_cast<Uint8>(255 - fg.g);
    palette->colors[0].b = static_cast<Uint8>(255 - fg.b);
    palette->colors[1].r = fg.r;
    palette->colors[1].g = fg.g;
    palette->colors[1].b = fg.b;
    SDL_SetColorKey(textbuf, SDL_SRCCOLORKEY, 0);

    const bool use_kerning = FT_HAS_KERNING(font->face) && font->kerning;
    Uint8* pixels = static_cast<Uint8*>(textbuf->pixels);
    const int pitch = textbuf->pitch;
    int xstart = 0;
    bool first = true;
    FT_UInt prev = 0;
    for (Uint16 c : text) {
        if (is_bom(c)) {
            continue;
        }
        Glyph g;
        if (load_glyph(font, c, true, g) < 0) {
            SDL_FreeSurface(textbuf);
            return nullptr;
        }
        // FreeType can report a bitmap wider than the glyph's box; the box wins.
        int glyph_width = g.width;
        if (glyph_width > g.maxx - g.minx) {
            glyph_width = g.maxx - g.minx;
        }
        if (use_kerning && prev && g.index) {
            xstart += kerning_between(font, prev, g.index);
        }
        if (first && g.minx < 0) {
            xstart -= g.minx;  // a first glyph that reaches left of the pen still fits
        }
        first = false;
        for (int row = 0; row < g.rows; ++row) {
            const int y = row + g.yoffset;
            if (y < 0 || y >= textbuf->h) {
                continue;
            }
            const Uint8* src =
                g.bits.data() + static_cast<size_t>(row) * static_cast<size_t>(g.pitch);
            for (int col = 0; col < glyph_width; ++col) {
                const int x = xstart + g.minx + col;
                if (x >= 0 && x < pitch) {
                    pixels[y * pitch + x] |= src[col];
                }
            }
        }
        xstart += g.advance;
        prev = g.index;
    }
    return textbuf;
}

}  // namespace

extern "C" {

const SDL_version* TTF_Linked_Version(void)
{
    static SDL_version linked;
    SDL_TTF_VERSION(&linked);
    return &linked;
}

void TTF_ByteSwappedUNICODE(int) {}

int TTF_Init(void)
{
    if (!ttf_initialized && FT_Init_FreeType(&library)) {
        SDL_SetError("Couldn't init FreeType engine");
        return -1;
    }
    ++ttf_initialized;
    return 0;
}

int TTF_WasInit(void)
{
    return ttf_initialized;
}

void TTF_Quit(void)
{
    if (ttf_initialized && --ttf_initialized == 0) {
        FT_Done_FreeType(library);
        library = nullptr;
    }
}

TTF_Font* TTF_OpenFontIndexRW(SDL_RWops* src, int freesrc, int ptsize, long index)
{
    if (!ttf_initialized) {
        SDL_SetError("Library not initialized");
        if (src && freesrc) SDL_RWclose(src);
        return nullptr;
    }
    if (!src) {
        SDL_SetError("Passed a NULL font source");
        return nullptr;
    }
    auto font = std::make_unique<TTF_Font>();
    unsigned char chunk[16384];
    for (int n; (n = SDL_RWread(src, chunk, 1, sizeof(chunk))) > 0;) {
        font->file.insert(font->file.end(), chunk, chunk + n);
    }
    if (freesrc) {
        SDL_RWclose(src);
    }
    if (FT_New_Memory_Face(library, font->file.data(), static_cast<FT_Long>(font->file.size()),
                           index, &font->face)) {
        SDL_SetError("Couldn't load font file");
        return nullptr;
    }
    FT_Face face = font->face;
    // Prefer a Unicode character map, as SDL_ttf does.
    for (int i = 0; i < face->num_charmaps; ++i) {
        const FT_CharMap cm = face->charmaps[i];
        if ((cm->platform_id == 3 && (cm->encoding_id == 1 || cm->encoding_id == 0)) ||
            (cm->platform_id == 2 && cm->encoding_id == 1) || cm->platform_id == 0) {
            FT_Set_Charmap(face, cm);
            break;
        }
    }
    if (!FT_IS_SCALABLE(face) || FT_Set_Char_Size(face, 0, ptsize * 64, 0, 0)) {
        SDL_SetError("Couldn't set font size");
        FT_Done_Face(face);
        return nullptr;
    }
    const FT_Fixed scale = face->size->metrics.y_scale;
    font->ascent = ft_ceil(FT_MulFix(face->ascender, scale));
    font->descent = ft_ceil(FT_MulFix(face->descender, scale));
    font->height = font->ascent - font->descent + 1;  // + 1 for the baseline row
    font->lineskip = ft_ceil(FT_MulFix(face->height, scale));
    return font.release();  // owned by the caller until TTF_CloseFont
}

TTF_Font* TTF_OpenFontRW(SDL_RWops* src, int freesrc, int ptsize)
{
    return TTF_OpenFontIndexRW(src, freesrc, ptsize, 0);
}

TTF_Font* TTF_OpenFontIndex(const char* file, int ptsize, long index)
{
    SDL_RWops* rw = SDL_RWFromFile(file, "rb");
    return rw ? TTF_OpenFontIndexRW(rw, 1, ptsize, index) : nullptr;
}

TTF_Font* TTF_OpenFont(const char* file, int ptsize)
{
    return TTF_OpenFontIndex(file, ptsize, 0);
}

void TTF_CloseFont(TTF_Font* font)
{
    std::unique_ptr<TTF_Font> owned(font);
    if (owned && owned->face) {
        FT_Done_Face(owned->face);
    }
}

int TTF_FontHeight(const TTF_Font* font)
{
    return font->height;
}
int TTF_FontAscent(const TTF_Font* font)
{
    return font->ascent;
}
int TTF_FontDescent(const TTF_Font* font)
{
    return font->descent;
}
int TTF_FontLineSkip(const TTF_Font* font)
{
    return font->lineskip;
}
int TTF_GetFontKerning(const TTF_Font* font)
{
    return font->kerning;
}
void TTF_SetFontKerning(TTF_Font* font, int allowed)
{
    font->kerning = allowed;
}
long TTF_FontFaces(const TTF_Font* font)
{
    return font->face->num_faces;
}

int TTF_GlyphIsProvided(const TTF_Font* font, Uint16 ch)
{
    return static_cast<int>(FT_Get_Char_Index(font->face, ch));
}

int TTF_SizeText(TTF_Font* font, const char* text, int* w, int* h)
{
    if (!text) {
        SDL_SetError("Passed a NULL pointer");
        return -1;
    }
    return size_of(font, from_latin1(text), w, h);
}

int TTF_SizeUTF8(TTF_Font* font, const char* text, int* w, int* h)
{
    if (!text) {
        SDL_SetError("Passed a NULL pointer");
        return -1;
    }
    return size_of(font, from_utf8(text), w, h);
}

SDL_Surface* TTF_RenderText_Solid(TTF_Font* font, const char* text, SDL_Color fg)
{
    if (!text) {
        SDL_SetError("Passed a NULL pointer");
        return nullptr;
    }
    return render_solid(font, from_latin1(text), fg);
}

SDL_Surface* TTF_RenderUTF8_Solid(TTF_Font* font, const char* text, SDL_Color fg)
{
    if (!text) {
        SDL_SetError("Passed a NULL pointer");
        return nullptr;
    }
    return render_solid(font, from_utf8(text), fg);
}

}  // extern "C"
