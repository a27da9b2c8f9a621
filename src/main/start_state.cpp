// The process-wide state back to its start-up values.
#include "main/start_state.h"

#include "link/decode.h"
#include "link/protocol.h"
#include "panel/widgets.h"

void reset_start_state()
{
    protocol_reset();
    vportb = 0;
    vportc = 0;
    vportd = 0;
    Inibotones();
    IniLuces();
    Inientradas();
}
