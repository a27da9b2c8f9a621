// Widget painting.
#include "panel/paint.h"

#include "panel/media.h"
#include "panel/widgets.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int BUTTON_LABEL_CENTRE = 45;

void blit_cell(int x, int y, SDL_Rect cell)
{
    apply_surfaceB(x, y, dots, screen, &cell);
}

// Renders, draws and releases one text; a text that renders to nothing draws nothing.
void draw_text(int x, int y, const char* texto)
{
    SDL_Surface* text = TTF_RenderText_Solid(font, texto, textColor);
    apply_surface(x, y, text, screen);
    SDL_FreeSurface(text);
}

}  // namespace

int button_label_offset(int text_width)
{
    return std::max(0, BUTTON_LABEL_CENTRE - text_width / 2);
}

void Paintbutton(int x, int y, int, int, const char* texto, uint8_t tipo)
{
    blit_cell(x, y, tipo == 0 ? CELL_BUTTON_UP : CELL_BUTTON_DOWN);
    SDL_Surface* text = TTF_RenderText_Solid(font, texto, textColor);
    int w1 = 0;
    int h1 = 0;
    int offset = 0;  // a label that cannot be measured starts at the left edge
    if (TTF_SizeText(font, texto, &w1, &h1) == 0) {
        offset = button_label_offset(w1);
    } else {
        std::fputs("Error tama\xF1o texto", stdout);
    }
    apply_surface(x + offset, y + TEXT_DY, text, screen);
    SDL_FreeSurface(text);
}

void PaintLight(int x, int y, int, int, const char* texto, uint8_t tipo, int clase)
{
    // A lit lamp of a class without a cell of its own shows the class-3 look.
    const SDL_Rect cell = tipo == 0 ? CELL_LAMP_OFF : clase == 2 ? CELL_LAMP_ON_2 : CELL_LAMP_ON_3;
    blit_cell(x, y, cell);
    draw_text(x + LAMP_LABEL_DX, y + TEXT_DY, texto);
}

void PaintInput(int x, int y, int w, int h, const char* texto, uint8_t)
{
    SDL_Rect box{static_cast<Sint16>(x), static_cast<Sint16>(y), static_cast<Uint16>(w),
                 static_cast<Uint16>(h)};
    SDL_FillRect(screen, &box, SDL_MapRGB(screen->format, 255, 255, 255));
    draw_text(x + BOX_TEXT_DX, y + TEXT_DY, texto);
}

void PaintBoton(int numero, int modo)
{
    const BUTTON& b = nboton[numero];
    Paintbutton(b.x, b.y, b.w, b.h, b.nombre, static_cast<uint8_t>(modo));
}

void PaintLuz(int numero, int modo)
{
    const BUTTON& l = nluz[numero];
    PaintLight(l.x, l.y, l.w, l.h, l.nombre, static_cast<uint8_t>(modo), l.numero);
}

void PaintEntrada(int numero, int modo)
{
    const BUTTON& e = nentrada[numero];
    PaintInput(e.x, e.y, e.w, e.h, e.nombre, static_cast<uint8_t>(modo));
}

void PaintBotones()
{
    for (int i = 0; i < table_length(nboton); ++i) {
        PaintBoton(i, 0);
    }
}

void PaintLuces()
{
    for (int i = 0; i < table_length(nluz); ++i) {
        PaintLuz(i, nluz[i].estado != 0 ? 1 : 0);
    }
}

void PaintEntradas()
{
    for (int i = 0; i < table_length(nentrada); ++i) {
        PaintEntrada(i, 0);
    }
}

void TextEntrada(int numero, const char* s)
{
    const BUTTON& e = nentrada[numero];
    PaintInput(e.x, e.y, e.w, e.h, s, 0);
}
