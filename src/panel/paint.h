// Painters of buttons, lamps and text boxes. They draw into `screen` only; the caller shows
// the frame.
//
// Interface: Paintbutton / PaintLight / PaintInput paint one widget from explicit values;
// PaintBoton / PaintLuz / PaintEntrada one table entry by index; PaintBotones /
// PaintLuces / PaintEntradas a whole table; TextEntrada(n, s) box n with text s (the entry
// keeps its own nombre). Every text is rendered afresh and released after it is drawn.
// Owns: nothing but the sprite-sheet cell positions.
#pragma once

#include <SDL.h>

#include <cstdint>

// Cells of the sprite sheet `dots`, every one 89 x 25.
constexpr SDL_Rect CELL_BUTTON_UP = {0, 0, 89, 25};
constexpr SDL_Rect CELL_BUTTON_DOWN = {89, 0, 89, 25};
constexpr SDL_Rect CELL_LAMP_OFF = {0, 25, 89, 25};
constexpr SDL_Rect CELL_LAMP_ON_2 = {89, 25, 89, 25};
constexpr SDL_Rect CELL_LAMP_ON_3 = {0, 75, 89, 25};

constexpr int LAMP_LABEL_DX = 28;
constexpr int BOX_TEXT_DX = 2;
constexpr int TEXT_DY = 2;

// Where a button label of the measured width starts, right of the button's left edge:
// centred on x + 45, never left of x.
int button_label_offset(int text_width);

void Paintbutton(int x, int y, int w, int h, const char* texto, uint8_t tipo);
void PaintLight(int x, int y, int w, int h, const char* texto, uint8_t tipo, int clase);
void PaintInput(int x, int y, int w, int h, const char* texto, uint8_t tipo);

void PaintBoton(int numero, int modo);
void PaintLuz(int numero, int modo);
void PaintEntrada(int numero, int modo);

void PaintBotones();
void PaintLuces();
void PaintEntradas();

void TextEntrada(int numero, const char* s);
