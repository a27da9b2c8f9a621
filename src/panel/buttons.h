// The three buttons that choose the poll interval: hit-test, press and release.
//
// Interface: DetecBotones(x, y) is the index of the first button whose inside (border lines
// excluded) holds the point, or -1. PressHandling / ReleaseHandling run for a mouse-button
// down / up event in `event`; they read and write the remembered button `zboton` and end by
// showing the frame, returning its result (0, or -1 when it failed).
// Owns: `event`, the one SDL event record the main loop takes events into.
#pragma once

#include <SDL.h>

extern SDL_Event event;

constexpr int NO_BUTTON = -1;

int DetecBotones(int x, int y);
int PressHandling(int& zboton);
int ReleaseHandling(int& zboton);
