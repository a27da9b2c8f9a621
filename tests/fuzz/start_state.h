// Both fuzz targets run every input from the program's start-up state: the link phase's
// buffers, interval and deadline, the remembered port values and the three widget tables,
// with the target's own clock in place of SDL's.
#pragma once

#include "link/decode.h"
#include "link/protocol.h"
#include "panel/widgets.h"

inline void start_state(TickSource ticks)
{
    protocol_reset();
    set_tick_source(ticks);
    vportb = vportc = vportd = 0;
    Inibotones();
    IniLuces();
    Inientradas();
}
