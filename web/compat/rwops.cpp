// Files for the media layer (win/compat's SDL_image and SDL_ttf) in the web build: the
// browser's SDL_RWFromFile hands out a number for its own JavaScript loaders, not an
// SDL_RWops that can be read, so the layer is built with its SDL_RWFromFile named
// pv_web_RWFromFile, which reads the file (the page's preloaded data) into memory.
#include "sdl_gaps.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct Held {
    SDL_RWops ops{};
    std::vector<Uint8> bytes;
    long at = 0;
};

Held* held(SDL_RWops* ops)
{
    return static_cast<Held*>(ops->hidden.unknown.data1);
}

long seek(SDL_RWops* ops, long offset, int whence)
{
    Held* h = held(ops);
    const long size = static_cast<long>(h->bytes.size());
    const long base = whence == RW_SEEK_SET ? 0 : whence == RW_SEEK_CUR ? h->at : size;
    const long to = base + offset;
    if (to < 0 || to > size) {
        SDL_SetError("seek outside the file");
        return -1;
    }
    h->at = to;
    return to;
}

size_t read(SDL_RWops* ops, void* out, size_t size, size_t count)
{
    Held* h = held(ops);
    if (size == 0) {
        return 0;
    }
    const size_t left = h->bytes.size() - static_cast<size_t>(h->at);
    const size_t whole = count < left / size ? count : left / size;
    std::copy_n(h->bytes.data() + h->at, whole * size, static_cast<Uint8*>(out));
    h->at += static_cast<long>(whole * size);
    return whole;
}

size_t write(SDL_RWops*, const void*, size_t, size_t)
{
    SDL_SetError("read-only file");
    return 0;
}

int close(SDL_RWops* ops)
{
    std::unique_ptr<Held> done(held(ops));  // pv_web_RWFromFile released it to the caller
    return 0;
}

}  // namespace

extern "C" SDL_RWops* pv_web_RWFromFile(const char* file, const char* mode)
{
    std::FILE* f = std::fopen(file, mode);
    if (f == nullptr) {
        SDL_SetError("Couldn't open %s", file);
        return nullptr;
    }
    auto h = std::make_unique<Held>();
    Uint8 chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) {
        h->bytes.insert(h->bytes.end(), chunk, chunk + n);
    }
    std::fclose(f);
    h->ops.seek = seek;
    h->ops.read = read;
    h->ops.write = write;
    h->ops.close = close;
    h->ops.hidden.unknown.data1 = h.get();
    return &h.release()->ops;
}
