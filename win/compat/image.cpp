// Our own SDL_image 1.2 layer for PNG (libpng) and JPEG (libjpeg), for the Windows build
// (Debian serves no source of SDL_image to cross-build).
//
// Interface: the public SDL_image.h calls below. The surfaces are SDL_image 1.2.12's:
// PNG as 8-bit palettized (palette and grey images, a single fully transparent palette
// entry as colour key), 24-bit RGB or 32-bit RGBA with alpha; JPEG as 24-bit RGB. The
// type is found from the file's first bytes; other formats are refused.
#include "SDL_image.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h wants FILE and size_t first

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The whole rest of a stream, since both decoders here read from memory.
std::vector<unsigned char> read_all(SDL_RWops* src)
{
    std::vector<unsigned char> bytes;
    unsigned char chunk[16384];
    for (int n; (n = SDL_RWread(src, chunk, 1, sizeof(chunk))) > 0;) {
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

// Looks at the first bytes of a stream and puts the position back.
bool starts_with(SDL_RWops* src, const unsigned char* magic, int n)
{
    if (!src) {
        return false;
    }
    const int start = SDL_RWtell(src);
    unsigned char head[8] = {};
    // SDL_RWread counts in int in SDL 1.2, in size_t in the browser's SDL.
    const bool same =
        static_cast<int>(SDL_RWread(src, head, 1, n)) == n && std::equal(magic, magic + n, head);
    SDL_RWseek(src, start, RW_SEEK_SET);
    return same;
}

constexpr unsigned char PNG_MAGIC[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr unsigned char JPG_MAGIC[] = {0xFF, 0xD8, 0xFF};

// --- PNG -----------------------------------------------------------------------------
struct MemoryReader {
    const unsigned char* data;
    size_t size;
    size_t at;
};

void png_read_memory(png_structp png, png_bytep out, png_size_t n)
{
    auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (n > r->size - r->at) {
        png_error(png, "Read error");
    }
    std::memcpy(out, r->data + r->at, n);
    r->at += n;
}

void png_fail(png_structp png, png_const_charp message)
{
    SDL_SetError("%s", message);
    png_longjmp(png, 1);
}

// libpng reports errors by longjmp: only plain values live in this function's frame.
SDL_Surface* decode_png(const unsigned char* data, size_t size)
{
    MemoryReader reader{data, size, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, nullptr);
    if (!png) {
        SDL_SetError("Couldn't allocate memory for PNG file");
        return nullptr;
    }
    png_infop info = png_create_info_struct(png);
    SDL_Surface* volatile surface = nullptr;
    png_bytep* volatile rows = nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        SDL_free(rows);
        if (surface) SDL_FreeSurface(surface);
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        if (!info) SDL_SetError("Couldn't create image information for PNG file");
        return nullptr;
    }
    png_set_read_fn(png, &reader, png_read_memory);
    png_read_info(png, info);
    png_uint_32 width, height;
    int bit_depth, color_type, interlace;
    png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, &interlace, nullptr, nullptr);
    png_set_strip_16(png);
    png_set_packing(png);  // 1, 2 and 4-bit pixels one to a byte
    if (color_type == PNG_COLOR_TYPE_GRAY) {
        png_set_expand(png);
    }
    // One fully transparent palette entry becomes the colour key; any other transparency
    // in a palette image becomes a full alpha channel.
    int ckey = -1;
    png_color_16p transv = nullptr;
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        int num_trans = 0;
        png_bytep trans = nullptr;
        png_get_tRNS(png, info, &trans, &num_trans, &transv);
        if (color_type == PNG_COLOR_TYPE_PALETTE) {
            int i = 0, t = -1;
            for (; i < num_trans; ++i) {
                if (trans[i] == 0) {
                    if (t >= 0) break;
                    t = i;
                } else if (trans[i] != 255) {
                    break;
                }
            }
            if (i == num_trans) {
                ckey = t;
            } else {
                png_set_expand(png);
            }
        } else {
            ckey = 0;
        }
    }
    if (color_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_gray_to_rgb(png);
    }
    png_read_update_info(png, info);
    png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, &interlace, nullptr, nullptr);

    Uint32 rmask = 0, gmask = 0, bmask = 0, amask = 0;
    const int channels = png_get_channels(png, info);
    if (color_type != PNG_COLOR_TYPE_PALETTE) {
        rmask = 0x000000FF;  // bytes in R, G, B(, A) order on a little-endian machine
        gmask = 0x0000FF00;
        bmask = 0x00FF0000;
        amask = channels == 4 ? 0xFF000000 : 0;
    }
    surface = SDL_CreateRGBSurface(SDL_SWSURFACE, static_cast<int>(width), static_cast<int>(height),
                                   bit_depth * channels, rmask, gmask, bmask, amask);
    if (!surface) {
        png_error(png, "Out of memory");
    }
    if (ckey != -1) {
        if (color_type != PNG_COLOR_TYPE_PALETTE) {
            ckey = static_cast<int>(SDL_MapRGB(surface->format, static_cast<Uint8>(transv->red),
                                               static_cast<Uint8>(transv->green),
                                               static_cast<Uint8>(transv->blue)));
        }
        SDL_SetColorKey(surface, SDL_SRCCOLORKEY, static_cast<Uint32>(ckey));
    }
    rows = static_cast<png_bytep*>(SDL_malloc(sizeof(png_bytep) * height));
    if (!rows) {
        png_error(png, "Out of memory");
    }
    for (png_uint_32 r = 0; r < height; ++r) {
        rows[r] = static_cast<png_bytep>(surface->pixels) + r * surface->pitch;
    }
    png_read_image(png, rows);

    SDL_Palette* palette = surface->format->palette;
    if (palette) {
        if (color_type == PNG_COLOR_TYPE_GRAY) {
            palette->ncolors = 256;
            for (int i = 0; i < 256; ++i) {
                palette->colors[i].r = palette->colors[i].g = palette->colors[i].b =
                    static_cast<Uint8>(i);
            }
        } else {
            int num_palette = 0;
            png_colorp png_palette = nullptr;
            png_get_PLTE(png, info, &png_palette, &num_palette);
            if (num_palette > 0) {
                palette->ncolors = num_palette;
                for (int i = 0; i < num_palette; ++i) {
                    palette->colors[i].r = png_palette[i].red;
                    palette->colors[i].g = png_palette[i].green;
                    palette->colors[i].b = png_palette[i].blue;
                }
            }
        }
    }
    SDL_free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return surface;
}

// --- JPEG ----------------------------------------------------------------------------
struct JpegError {
    jpeg_error_mgr pub;
    std::jmp_buf escape;
};

void jpeg_fail(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    char message[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, message);
    SDL_SetError("JPEG loading error: %s", message);
    std::longjmp(err->escape, 1);
}

void jpeg_quiet(j_common_ptr, int) {}

// libjpeg reports errors by longjmp: only plain values live in this function's frame.
SDL_Surface* decode_jpeg(const unsigned char* data, size_t size)
{
    jpeg_decompress_struct cinfo;
    JpegError err;
    SDL_Surface* volatile surface = nullptr;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpeg_fail;
    err.pub.emit_message = jpeg_quiet;
    if (setjmp(err.escape)) {
        jpeg_destroy_decompress(&cinfo);
        if (surface) SDL_FreeSurface(surface);
        return nullptr;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, const_cast<unsigned char*>(data), static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    const bool cmyk = cinfo.num_components == 4;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    cinfo.quantize_colors = FALSE;
    jpeg_calc_output_dimensions(&cinfo);
    surface = cmyk ? SDL_CreateRGBSurface(SDL_SWSURFACE, static_cast<int>(cinfo.output_width),
                                          static_cast<int>(cinfo.output_height), 32, 0x00FF0000,
                                          0x0000FF00, 0x000000FF, 0xFF000000)
                   : SDL_CreateRGBSurface(SDL_SWSURFACE, static_cast<int>(cinfo.output_width),
                                          static_cast<int>(cinfo.output_height), 24, 0x0000FF,
                                          0x00FF00, 0xFF0000, 0);
    if (!surface) {
        jpeg_destroy_decompress(&cinfo);
        SDL_SetError("Out of memory");
        return nullptr;
    }
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row =
            static_cast<Uint8*>(surface->pixels) + cinfo.output_scanline * surface->pitch;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return surface;
}

SDL_Surface* load_with(SDL_Surface* (*decode)(const unsigned char*, size_t), SDL_RWops* src)
{
    if (!src) {
        return nullptr;
    }
    const std::vector<unsigned char> bytes = read_all(src);
    return decode(bytes.data(), bytes.size());
}

}  // namespace

extern "C" {

const SDL_version* IMG_Linked_Version(void)
{
    static SDL_version linked;
    SDL_IMAGE_VERSION(&linked);
    return &linked;
}

int IMG_Init(int flags)
{
    return flags & (IMG_INIT_JPG | IMG_INIT_PNG);
}

void IMG_Quit(void) {}

int IMG_isPNG(SDL_RWops* src)
{
    return starts_with(src, PNG_MAGIC, sizeof(PNG_MAGIC)) ? 1 : 0;
}

int IMG_isJPG(SDL_RWops* src)
{
    return starts_with(src, JPG_MAGIC, sizeof(JPG_MAGIC)) ? 1 : 0;
}

SDL_Surface* IMG_LoadPNG_RW(SDL_RWops* src)
{
    return load_with(decode_png, src);
}

SDL_Surface* IMG_LoadJPG_RW(SDL_RWops* src)
{
    return load_with(decode_jpeg, src);
}

SDL_Surface* IMG_LoadTyped_RW(SDL_RWops* src, int freesrc, char*)
{
    if (!src) {
        SDL_SetError("Passed a NULL data source");
        return nullptr;
    }
    SDL_Surface* image = nullptr;
    if (IMG_isPNG(src)) {
        image = IMG_LoadPNG_RW(src);
    } else if (IMG_isJPG(src)) {
        image = IMG_LoadJPG_RW(src);
    } else {
        SDL_SetError("Unsupported image format");
    }
    if (freesrc) {
        SDL_RWclose(src);
    }
    return image;
}

SDL_Surface* IMG_Load_RW(SDL_RWops* src, int freesrc)
{
    return IMG_LoadTyped_RW(src, freesrc, nullptr);
}

SDL_Surface* IMG_Load(const char* file)
{
    SDL_RWops* src = SDL_RWFromFile(file, "rb");
    return src ? IMG_LoadTyped_RW(src, 1, nullptr) : nullptr;
}

}  // extern "C"
