#include "support.h"

#include "link/serial.h"
#include "main/start_state.h"
#include "panel/media.h"
#include "panel/paint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Brings SDL and the data files up once per test process, as the program does.
class MediaEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        ASSERT_EQ(init(), 1) << SDL_GetError();
        ASSERT_EQ(load_files(), 1) << "run the tests in the build directory (data files)";
    }
};

const auto* const media_environment =
    ::testing::AddGlobalTestEnvironment(new MediaEnvironment);  // gtest owns it

Uint32 cyan_in_sheet()
{
    return SDL_MapRGB(dots->format, 0, 255, 255);
}

}  // namespace

BoardPty::BoardPty()
{
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return;
    }
    slave = ptsname(master);
    // The board's side is raw too, so that bytes reach the program as they are sent.
    termios raw{};
    tcgetattr(master, &raw);
    cfmakeraw(&raw);
    tcsetattr(master, TCSANOW, &raw);
}

BoardPty::~BoardPty()
{
    if (master >= 0) {
        close(master);
    }
}

void BoardPty::send(const std::string& bytes) const
{
    int before = 0;
    ioctl(serial_port(), FIONREAD, &before);
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // The pty passes bytes on asynchronously, in a kernel worker that a loaded machine may
    // run late: wait until the program's side holds them all, or as many as its terminal's
    // buffer takes (the rest follows as the program reads).
    const size_t want = std::min(static_cast<size_t>(before) + bytes.size(), TERMINAL_HOLDS);
    for (int ms = 0; ms < 10000; ++ms) {
        int waiting = 0;
        if (ioctl(serial_port(), FIONREAD, &waiting) != 0 || static_cast<size_t>(waiting) >= want) {
            break;
        }
        usleep(1000);
    }
}

std::string BoardPty::received(size_t at_least) const
{
    std::string out;
    pollfd p{master, POLLIN, 0};
    // Up to 10 s for what must come; then until the line has been quiet for 100 ms.
    const auto quiet_for = [&out, at_least] { return out.size() < at_least ? 10000 : 100; };
    while (poll(&p, 1, quiet_for()) > 0 && (p.revents & POLLIN)) {
        char buf[256];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

bool passes_exclusive_mode()
{
    BoardPty probe;
    const int held = open(probe.slave.c_str(), O_RDWR | O_NOCTTY);
    if (held < 0) {
        ADD_FAILURE() << "cannot open " << probe.slave;
        return false;
    }
    if (ioctl(held, TIOCEXCL) != 0) {
        ADD_FAILURE() << "no exclusive mode on " << probe.slave;
        close(held);
        return false;
    }
    const int again = open(probe.slave.c_str(), O_RDWR | O_NOCTTY);
    if (again >= 0) {
        close(again);
    }
    ioctl(held, TIOCNXCL);
    close(held);
    return again >= 0;
}

Uint32 pixel_at(SDL_Surface* surface, int x, int y)
{
    SDL_LockSurface(surface);
    const auto* row = static_cast<const Uint8*>(surface->pixels) + y * surface->pitch;
    const Uint32 value = reinterpret_cast<const Uint32*>(row)[x];
    SDL_UnlockSurface(surface);
    return value;
}

void fill_screen(Uint8 r, Uint8 g, Uint8 b)
{
    SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, r, g, b));
}

bool shows_cell(int x, int y, SDL_Rect cell, std::optional<Uint32> under, int first_column,
                int last_column)
{
    const Uint32 cyan = cyan_in_sheet();
    for (int dy = 0; dy < cell.h; ++dy) {
        for (int dx = first_column; dx <= last_column; ++dx) {
            const Uint32 sheet = pixel_at(dots, cell.x + dx, cell.y + dy);
            if (sheet == cyan && !under) {
                continue;
            }
            const Uint32 want = sheet == cyan ? *under : sheet;
            if (pixel_at(screen, x + dx, y + dy) != want) {
                return false;
            }
        }
    }
    return true;
}

bool lamp_lit(int x, int y)
{
    // Compares only non-cyan cell pixels: cyan ones show whatever was there before.
    const Uint32 cyan = cyan_in_sheet();
    int off_mismatch = 0;
    int on_mismatch = 0;
    for (int dy = 0; dy < 25; ++dy) {
        for (int dx = 0; dx < LAMP_LABEL_DX; ++dx) {
            const Uint32 s = pixel_at(screen, x + dx, y + dy);
            const Uint32 off = pixel_at(dots, CELL_LAMP_OFF.x + dx, CELL_LAMP_OFF.y + dy);
            const Uint32 on = pixel_at(dots, CELL_LAMP_ON_3.x + dx, CELL_LAMP_ON_3.y + dy);
            off_mismatch += off != cyan && s != off;
            on_mismatch += on != cyan && s != on;
        }
    }
    EXPECT_TRUE(off_mismatch == 0 || on_mismatch == 0)
        << "lamp at " << x << "," << y << " shows neither look";
    return on_mismatch == 0;
}

std::string snapshot(int x, int y, int w, int h)
{
    std::string out;
    for (int dy = 0; dy < h; ++dy) {
        for (int dx = 0; dx < w; ++dx) {
            const Uint32 p = pixel_at(screen, x + dx, y + dy);
            out.append(reinterpret_cast<const char*>(&p), sizeof p);
        }
    }
    return out;
}

void paint_start_panel()
{
    apply_surface(0, 0, background, screen);
    PaintBotones();
    PaintLuces();
    PaintEntradas();
}

void PanelTest::SetUp()
{
    reset_start_state();
    Mix_HaltChannel(-1);
    paint_start_panel();
}
