// The fuzz build's panel: the painting, frame and sound entry points that the decoder calls,
// noting what they were asked instead of drawing, so that a fuzz run is not spent in SDL's
// blits and the font engine (the painting fuzz target covers those).
#include "record.h"

#include "link/protocol.h"
#include "panel/media.h"
#include "panel/paint.h"
#include "panel/widgets.h"

#include <algorithm>
#include <cstring>

namespace {

std::vector<Recorded> seen;

}  // namespace

const std::vector<Recorded>& recorded()
{
    return seen;
}

void record_clear()
{
    seen.clear();
}

Recorded& record(Seen what, int number, const char* text, std::size_t length)
{
    Recorded& r = seen.emplace_back();
    r.what = what;
    r.number = number;
    r.lamps = 0;
    r.length = length;
    r.terminated = true;
    if (length > 0) {
        std::memcpy(r.text.data(), text, std::min(length, RECORDED_TEXT));
    }
    return r;
}

void TextEntrada(int numero, const char* s)
{
    record(Seen::BoxText, numero, s, std::strlen(s));
}

void PaintLuces()
{
    // The same walk as the real painter; VARI is looked at here, while the line it holds is
    // still the one the decoder was given (or the box text it made of it).
    const int n = table_length(nluz);
    const BUTTON* lamp = nluz.data();
    uint32_t lit = 0;
    for (int i = 0; i < n; ++i) {
        if (lamp[i].estado != 0) {
            lit |= 1u << i;
        }
    }
    const char* end = static_cast<const char*>(std::memchr(VARI, 0, VARI_SIZE));
    Recorded& r =
        record(Seen::Lamps, n, VARI, end ? static_cast<std::size_t>(end - VARI) : VARI_SIZE);
    r.lamps = lit;
    r.terminated = end != nullptr;
}

int show_frame()
{
    record(Seen::Frame, 0, nullptr, 0);
    return 0;
}

void play_sound()
{
    record(Seen::Sound, 0, nullptr, 0);
}
