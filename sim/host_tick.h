// The host's share of the board's time: every 2 ms of simulated time, keep the simulation
// in step with the wall clock (sleeping while it is ahead, so an idle board costs next to
// no CPU), move bytes between the pty and the UART, take stdin commands, and drive the
// pins from the script or the demo.
//
// Interface: host_start(script, demo) arms the tick on the board (board_load and pty_open
// done before); host_stop_requested() set by a signal, by the parent's death, or never;
// host_request_stop() from a signal handler. Stdin lines "<port> <value>" set a port now
// and end the demo; stdin at end of file is simply no longer read.
#pragma once

#include <vector>

#include "pin_plan.h"

void host_start(std::vector<PinChange> script, bool demo);
bool host_stop_requested();
void host_request_stop();
