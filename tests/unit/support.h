// Shared fixtures for the unit tests: the media brought up once under SDL's dummy drivers,
// the process-wide state put back to its start-up values before each test, a
// pseudo-terminal pair that plays the board, and pixel helpers on `screen`.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

// The board's end of a pseudo-terminal; the program's end is opened by Inirs232.
struct BoardPty {
    int master = -1;
    std::string slave;

    BoardPty();
    ~BoardPty();
    BoardPty(const BoardPty&) = delete;
    BoardPty& operator=(const BoardPty&) = delete;

    // Returns once the program's side can read them (as many as its terminal holds).
    void send(const std::string& bytes) const;
    // Everything the program has written so far: waits for at least `at_least` bytes (up to
    // 10 s), then until nothing more comes for 100 ms.
    std::string received(size_t at_least = 0) const;

    // What a terminal's read buffer takes before the pty holds the rest back (Linux: 4 KB).
    static constexpr size_t TERMINAL_HOLDS = 4000;
};

// Can this process open a terminal that another descriptor holds in exclusive mode? Only
// with CAP_SYS_ADMIN in the first user namespace (real root; not root in a user namespace),
// so it is tried on a pseudo-terminal of its own rather than told from the user id.
bool passes_exclusive_mode();

Uint32 pixel_at(SDL_Surface* surface, int x, int y);
void fill_screen(Uint8 r, Uint8 g, Uint8 b);

// True when the 89x25 widget at (x, y) on screen shows sheet cell `cell`: its non-cyan
// pixels drawn, and its cyan ones showing `under` (when given; else they are not looked
// at). Columns `first_column` to `last_column` of the cell are compared.
bool shows_cell(int x, int y, SDL_Rect cell, std::optional<Uint32> under, int first_column = 0,
                int last_column = 88);

// Is the lamp at (x, y) lit, judged on its left 28 columns against the two lamp cells?
// Fails the test when it looks like neither.
bool lamp_lit(int x, int y);

// A copy of a screen rectangle, for before/after comparisons.
std::string snapshot(int x, int y, int w, int h);

// The panel painted on `screen` as start-up paints it: background, buttons, lamps and boxes
// from the widget tables (the title aside).
void paint_start_panel();

// Process-wide state back to the start (reset_start_state), the panel painted as at start-up,
// no sound playing.
class PanelTest : public ::testing::Test {
protected:
    void SetUp() override;
};
