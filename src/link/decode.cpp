// The reply decoder.
#include "link/decode.h"

#include "link/protocol.h"
#include "panel/media.h"
#include "panel/paint.h"
#include "panel/widgets.h"
#include "record/recording.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

uint8_t vportb = 0;
uint8_t vportc = 0;
uint8_t vportd = 0;

namespace {

constexpr int NO_LAMP = -1;
constexpr size_t NAME_LENGTH = 5;  // "PORTB": the sixth character may be anything
constexpr size_t VALUE_START = 6;
constexpr size_t VALUE_MAX_LENGTH = 5;

struct PortReply {
    const char* format;              // box text; its first five characters name the port
    int box;                         // entry of nentrada
    uint8_t* value;                  // the port's remembered value
    std::array<int, 8> lamp_of_bit;  // entry of nluz per bit, bit 0 first
};

const std::array<PortReply, 3> port_replies = {{
    {"PORTB=%s", 0, &vportb, {11, 10, 9, 8, 7, 6, NO_LAMP, NO_LAMP}},
    {"PORTC=%s", 1, &vportc, {0, 1, 2, 3, 4, 5, NO_LAMP, NO_LAMP}},
    {"PORTD=%s", 2, &vportd, {NO_LAMP, NO_LAMP, 17, 16, 15, 14, 13, 12}},
}};

void decode_reply(const PortReply& port)
{
    // The value text: from the seventh character on, at most five, never past the line's end.
    const size_t length = strnlen(VARI, VARI_SIZE);
    const size_t n = length > VALUE_START ? std::min(length - VALUE_START, VALUE_MAX_LENGTH) : 0;
    std::memcpy(Binput2, VARI + VALUE_START, n);
    Binput2[n] = 0;

    std::snprintf(VARI, VARI_SIZE, port.format, Binput2);
    TextEntrada(port.box, VARI);

    const uint8_t z = *port.value;
    *port.value = static_cast<uint8_t>(std::atoi(Binput2));  // the low 8 bits
    record_reply(port.format[4], Binput2, *port.value);
    if (*port.value != z) {
        play_sound();
    }
    for (int bit = 0; bit < 8; ++bit) {
        const int lamp = port.lamp_of_bit[bit];
        if (lamp != NO_LAMP) {
            nluz[lamp].estado = (*port.value >> bit) & 1;
        }
    }
}

}  // namespace

void ProcesoEntradas()
{
    // Each test reads VARI as the one before left it; a rewrite keeps its port's name, so at
    // most one port matches a line.
    for (const PortReply& port : port_replies) {
        if (std::strncmp(VARI, port.format, NAME_LENGTH) == 0) {
            decode_reply(port);
        }
    }
    PaintLuces();
    show_frame();  // a frame that fails here is not fatal
}
