// The host's share of the board's time: every 2 ms of simulated time, keep the simulation
// in step with the wall clock (sleeping while it is ahead, so an idle board costs next to
// no CPU), move bytes between the pty and the UART, take stdin commands, and drive the
// pins from the script or the demo. A recording's changes (PinChange::from_open) count from
// the first time a program opens the port.
//
// A program that opens the port resets the board (as the Uno's USB chip does with DTR)
// unless `reset_on_open` is false. Bytes that reach the board while its receiver is off
// (in reset, before the program switches it on) are lost.
//
// Interface: host_start(script, demo, reset_on_open) arms the tick on the board
// (board_load and pty_open done before); host_stop_requested() set by a signal, by the
// parent's death, or never;
// host_request_stop() from a signal handler. Stdin lines "<port> <value>" set a port now
// and end the demo; stdin at end of file is simply no longer read.
#pragma once

#include <vector>

#include "pin_plan.h"

void host_start(std::vector<PinChange> script, bool demo, bool reset_on_open);
bool host_stop_requested();
void host_request_stop();
