// Hit-test and the press and release handling.
#include "panel/buttons.h"

#include "link/protocol.h"
#include "panel/media.h"
#include "panel/paint.h"
#include "panel/widgets.h"

#include <array>
#include <cstdio>

SDL_Event event;

namespace {

struct Choice {
    int interval;      // ms
    const char* text;  // for the interval box
};

constexpr std::array<Choice, 3> choices = {{{1000, "1000 mS"}, {500, "500 mS"}, {300, "300 mS"}}};
constexpr int INTERVAL_BOX = 3;

}  // namespace

int DetecBotones(int x, int y)
{
    for (int i = 0; i < table_length(nboton); ++i) {
        const BUTTON& b = nboton[i];
        if (x > b.x && y > b.y && x < b.x + b.w && y < b.y + b.h) {
            return i;
        }
    }
    return NO_BUTTON;
}

int PressHandling(int& zboton)
{
    const int mouse_x = event.button.x;
    const int mouse_y = event.button.y;
    zboton = DetecBotones(mouse_x, mouse_y);
    if (zboton != NO_BUTTON) {
        if (zboton < static_cast<int>(choices.size())) {
            TICK_INTERVAL = choices[zboton].interval;
            TextEntrada(INTERVAL_BOX, choices[zboton].text);
        } else {
            std::puts("No_Boton");
        }
        PaintBoton(zboton, 1);
    }
    return show_frame();
}

int ReleaseHandling(int& zboton)
{
    if (zboton != NO_BUTTON) {
        PaintBotones();
        PaintLuces();
        zboton = NO_BUTTON;
    }
    return show_frame();
}
