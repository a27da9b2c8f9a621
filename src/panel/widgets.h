// The panel's widgets as data: one record for buttons, lamps and text boxes, three tables.
//
// Interface: Inibotones(), IniLuces(), Inientradas() write the start-up contents (each
// clears its table first); table_length(t) is how far a walk goes: up to the first entry
// whose numero is -1, or the whole table. A widget is named by its index.
// Owns: nboton (3 buttons), nluz (18 lamps), nentrada (4 boxes).
#pragma once

#include <array>
#include <cstdint>

struct BUTTON {
    int32_t numero;      // kind number; -1 ends a table; a lamp's class
    const char* nombre;  // label, a text constant (not owned)
    uint8_t estado;      // lamps: 0 off, non-zero on
    int32_t x;
    int32_t y;
    int32_t w;
    int32_t h;
};

constexpr int32_t END_OF_TABLE = -1;
constexpr int NBOTON_SIZE = 20;
constexpr int NLUZ_SIZE = 20;
constexpr int NENTRADA_SIZE = 4;

extern std::array<BUTTON, NBOTON_SIZE> nboton;
extern std::array<BUTTON, NLUZ_SIZE> nluz;
extern std::array<BUTTON, NENTRADA_SIZE> nentrada;

void Inibotones();
void IniLuces();
void Inientradas();

// The size is tested before an entry is read, so a walk never leaves the table.
template <std::size_t N>
int table_length(const std::array<BUTTON, N>& table)
{
    int i = 0;
    while (i < static_cast<int>(N) && table[i].numero != END_OF_TABLE) {
        ++i;
    }
    return i;
}
