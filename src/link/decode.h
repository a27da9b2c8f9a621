// The reply decoder: one line from the board (in VARI) becomes box text, remembered port
// value, lamp states and, on a change, the sound.
//
// Interface: ProcesoEntradas() reads VARI; for a reply naming PORTB, PORTC or PORTD (the
// first five characters) it shows "PORTx=" plus the value text (characters 7 to 11) in the
// port's box, keeps the value's low 8 bits, hands port, value text and value to the
// recording (record/recording.h), plays the sound when it changed and sets the port's six
// lamps. Every line then repaints the lamps and shows the frame.
// Owns: vportb, vportc, vportd (start at 0; tests may set them).
#pragma once

#include <cstdint>

extern uint8_t vportb;
extern uint8_t vportc;
extern uint8_t vportd;

void ProcesoEntradas();
