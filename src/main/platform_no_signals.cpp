// End signals, the display check and the sound messages of the builds that have nothing to
// do for them (platform.h): Windows and the web page.
#include "main/platform.h"

void end_signals_setup() {}

bool end_signal_seen()
{
    return false;
}

bool display_available()
{
    return true;
}

void sound_messages_hold() {}

void sound_messages_release() {}
