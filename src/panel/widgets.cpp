// Start-up contents of the widget tables.
#include "panel/widgets.h"

std::array<BUTTON, NBOTON_SIZE> nboton;
std::array<BUTTON, NLUZ_SIZE> nluz;
std::array<BUTTON, NENTRADA_SIZE> nentrada;

namespace {

constexpr int32_t CELL_W = 89;
constexpr int32_t CELL_H = 25;
constexpr int32_t BUTTON_KIND = 1;
constexpr int32_t LAMP_CLASS = 3;

struct Placed {
    const char* nombre;
    int32_t x;
    int32_t y;
};

constexpr std::array<Placed, 3> buttons = {{
    {"1 S", 10, 370},
    {".5 S", 10, 400},
    {".3 S", 10, 430},
}};

constexpr std::array<Placed, 18> lamps = {{
    {"An0", 50, 10},
    {"An1", 50, 40},
    {"An2", 50, 70},
    {"An3", 50, 100},
    {"An4", 50, 130},
    {"An5", 50, 160},
    {"Dig13", 500, 10},
    {"Dig12", 500, 40},
    {"Dig11", 500, 70},
    {"Dig10", 500, 100},
    {"Dig9", 500, 130},
    {"Dig8", 500, 160},
    {"Dig7", 500, 190},
    {"Dig6", 500, 220},
    {"Dig5", 500, 250},
    {"Dig4", 500, 280},
    {"Dig3", 500, 310},
    {"Dig2", 500, 340},
}};

struct Box {
    int32_t numero;
    const char* nombre;
    int32_t y;
};

constexpr int32_t BOX_X = 10;
constexpr int32_t BOX_W = 120;
constexpr int32_t BOX_H = 25;
constexpr std::array<Box, NENTRADA_SIZE> boxes = {{
    {4, "PORTB", 210},
    {1, "PORTC", 240},
    {1, "PORTD", 270},
    {1, "2000", 340},
}};

}  // namespace

void Inibotones()
{
    nboton = {};
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        nboton[i] = {BUTTON_KIND, buttons[i].nombre, 0, buttons[i].x, buttons[i].y, CELL_W, CELL_H};
    }
    nboton[3].numero = END_OF_TABLE;
    nboton[18].numero = END_OF_TABLE;  // behind the first marker; no walk reaches it
}

void IniLuces()
{
    nluz = {};
    for (std::size_t i = 0; i < lamps.size(); ++i) {
        nluz[i] = {LAMP_CLASS, lamps[i].nombre, 0, lamps[i].x, lamps[i].y, CELL_W, CELL_H};
    }
    nluz[18].numero = END_OF_TABLE;
}

void Inientradas()
{
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        nentrada[i] = {boxes[i].numero, boxes[i].nombre, 0, BOX_X, boxes[i].y, BOX_W, BOX_H};
    }
}
