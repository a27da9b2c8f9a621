// What the program says to the board and how the board's bytes become lines.
//
// Interface: StartHandshake() once at start-up (the build picks handshake_posix.cpp or
// handshake_win32.cpp); TimeLeft() the poll timer; LinkPhase() once per loop turn: drain
// every waiting byte into Binput, hand each finished line (in VARI) to ProcesoEntradas,
// then send the three polls when the deadline has passed. A device found gone is marked in
// the recording (record/recording.h).
// Owns: TICK_INTERVAL, Binput, ContadorI, Binput2, VARI and the poll deadline.
#pragma once

#include <cstdint>

constexpr int BINPUT_SIZE = 100;
constexpr int BINPUT2_SIZE = 10;
constexpr int VARI_SIZE = 100;
constexpr int TICK_INTERVAL_START = 2000;

extern int TICK_INTERVAL;           // poll interval in ms; the buttons set it
extern char Binput[BINPUT_SIZE];    // the line being assembled
extern int ContadorI;               // bytes of it stored so far
extern char Binput2[BINPUT2_SIZE];  // one-byte read buffer, then the decoder's value text
extern char VARI[VARI_SIZE];        // the last complete line, as handed to the decoder

// Reads the port one byte at a time into Binput2 and gives each byte to `take`, until a read
// finds nothing. A device that never stops sending (a flood, /dev/zero) is read at most
// MAX_DRAIN_BYTES, and for at most MAX_DRAIN_MS, at a time (each line is painted and shown
// as it comes, so a flood of short lines costs time, not bytes), so the loop still answers
// the window (a turn lasts at most the 100 ms pause, the 100 ms drain and its last line, so a
// key is answered within about 0.2 s); what is left waits in the port for the next turn.
constexpr long MAX_DRAIN_BYTES = 65536;
constexpr uint32_t MAX_DRAIN_MS = 100;
void drain_port(void (*take)(char byte));

void StartHandshake();
uint32_t TimeLeft();
void LinkPhase();

// The clock TimeLeft reads: SDL_GetTicks unless a test puts its own in.
using TickSource = uint32_t (*)();
void set_tick_source(TickSource source);

// Back to the start-of-run state: buffers zero, interval 2000, no deadline, SDL's clock.
// Called by reset_start_state (main/start_state.h), with the rest of the process-wide state.
void protocol_reset();
