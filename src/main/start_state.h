// The process-wide state put back to its start-up values, in one place.
//
// Interface: reset_start_state() gives every piece of state that the run changes its value at
// start-up: the link phase's TICK_INTERVAL, Binput, ContadorI, Binput2, VARI, poll deadline
// and clock (SDL's); the decoder's vportb, vportc, vportd (0); the widget tables nboton,
// nluz, nentrada as filled at start-up. The entry function calls it where start-up fills the
// widget tables (the rest still holds these values then); the unit tests' fixtures, the fuzz
// targets and the tools call it for a known state. A new piece of state gets its start value
// here, or in protocol_reset when it is private to the link phase: in one place either way.
// Left alone: MODEMDEVICE and the port (the command line and Inirs232 set them), the media
// (init and load_files make them) and `event` (each event taken overwrites it).
// Owns: nothing; the state stays with its modules.
#pragma once

void reset_start_state();
