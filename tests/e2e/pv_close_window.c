/* Closes a window as a window manager's close button does: a WM_DELETE_WINDOW message
 * (xdotool of Debian 12 has no such verb; its windowkill drops the client instead).
 * Usage: pv_close_window WINDOW-ID; DISPLAY names the server. */
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fputs("usage: pv_close_window WINDOW-ID\n", stderr);
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (display == NULL) {
        fputs("pv_close_window: cannot open the display\n", stderr);
        return 1;
    }
    XEvent message = {0};
    message.xclient.type = ClientMessage;
    message.xclient.window = (Window)strtoul(argv[1], NULL, 0);
    message.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    message.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, message.xclient.window, False, NoEventMask, &message);
    XCloseDisplay(display); /* flushes the request */
    return 0;
}
