// The reply decoder: one table of lines against what the panel then shows.
#include "link/decode.h"
#include "link/protocol.h"
#include "panel/paint.h"
#include "panel/widgets.h"
#include "support.h"

#include <SDL_mixer.h>

#include <atomic>
#include <cstring>
#include <set>
#include <vector>

namespace {

struct Reply {
    const char* line;
    char port;             // 'B', 'C', 'D', or 0 for a line that is no port reply
    uint8_t before;        // the port's value before the line
    const char* box_text;  // what its box then shows
    uint8_t value;         // the remembered value after the line
    std::set<int> lit;     // nluz entries on afterwards (all start off)
    bool sound;
};

uint8_t& remembered(char port)
{
    return port == 'B' ? vportb : port == 'C' ? vportc : vportd;
}

int box_of(char port)
{
    return port == 'B' ? 0 : port == 'C' ? 1 : 2;
}

std::string box_snapshot(int box)
{
    const BUTTON& e = nentrada[box];
    return snapshot(e.x, e.y, e.w, e.h);
}

// Channels that stopped since the count was last cleared. The beep lasts 0.1 s: on a slow
// machine (under emulation, painting the lamps alone can take longer) it may be over by
// the time a case looks, so "started" is "still playing or ended since".
std::atomic<int> channels_ended{0};

void count_ended(int)
{
    ++channels_ended;
}

bool sound_started()
{
    // The mixer ends a channel and reports it in one pass under the audio lock: holding
    // it, no beep can be between the two.
    SDL_LockAudio();
    const bool started = Mix_Playing(-1) > 0 || channels_ended > 0;
    SDL_UnlockAudio();
    return started;
}

class DecodeTest : public PanelTest {};

TEST_F(DecodeTest, RepliesBecomeBoxTextValueLampsAndSound)
{
    const std::vector<Reply> replies = {
        {"PORTC=37", 'C', 0, "PORTC=37", 37, {0, 2, 5}, true},
        {"PORTB:42", 'B', 0, "PORTB=42", 42, {10, 8, 6}, true},
        {"PORTB=", 'B', 5, "PORTB=", 0, {}, true},
        {"PORTB=", 'B', 0, "PORTB=", 0, {}, false},
        {"PORTB", 'B', 9, "PORTB=", 0, {}, true},
        {"PORTB=abc", 'B', 0, "PORTB=abc", 0, {}, false},
        {"PORTB=12ab", 'B', 0, "PORTB=12ab", 12, {9, 8}, true},
        {"PORTC= +7", 'C', 0, "PORTC= +7", 7, {0, 1, 2}, true},
        {"PORTB=300", 'B', 0, "PORTB=300", 44, {9, 8, 6}, true},
        {"PORTB=256", 'B', 0, "PORTB=256", 0, {}, false},
        {"PORTB=-1", 'B', 0, "PORTB=-1", 255, {6, 7, 8, 9, 10, 11}, true},
        {"PORTB=123456", 'B', 0, "PORTB=12345", 12345 % 256, {11, 8, 7, 6}, true},
        {"PORTD=128", 'D', 0, "PORTD=128", 128, {12}, true},
        {"PORTD=3", 'D', 0, "PORTD=3", 3, {}, true},        // bits 0-1 have no lamp
        {"PORTB=192", 'B', 0, "PORTB=192", 192, {}, true},  // nor bits 6-7
        {"PORTD=252", 'D', 0, "PORTD=252", 252, {12, 13, 14, 15, 16, 17}, true},
        {"PORTB=5", 'B', 5, "PORTB=5", 5, {11, 9}, false},  // same value: lamps, no sound
    };
    for (const Reply& r : replies) {
        SCOPED_TRACE(r.line);
        SetUp();
        Mix_ChannelFinished(count_ended);
        channels_ended = 0;
        remembered(r.port) = r.before;
        std::strcpy(VARI, r.line);

        ProcesoEntradas();

        EXPECT_STREQ(VARI, r.box_text);
        EXPECT_EQ(remembered(r.port), r.value);
        EXPECT_EQ(sound_started(), r.sound);
        Mix_ChannelFinished(nullptr);
        for (int lamp = 0; lamp < 18; ++lamp) {
            const bool want = r.lit.count(lamp) > 0;
            EXPECT_EQ(nluz[lamp].estado != 0, want) << "lamp " << nluz[lamp].nombre;
            EXPECT_EQ(lamp_lit(nluz[lamp].x, nluz[lamp].y), want)
                << "screen, " << nluz[lamp].nombre;
        }
        // The box shows exactly the box text, painted over a clean white box.
        const std::string shown = box_snapshot(box_of(r.port));
        TextEntrada(box_of(r.port), r.box_text);
        EXPECT_EQ(shown, box_snapshot(box_of(r.port)));
    }
}

TEST_F(DecodeTest, OtherLinesChangeNothingButStillRepaintTheLamps)
{
    for (const char* line : {"", "abc", "portb=5", "PORT", "IPORTB", "XPORTB=5"}) {
        SCOPED_TRACE(line);
        SetUp();
        const std::vector<std::string> boxes = {box_snapshot(0), box_snapshot(1), box_snapshot(2)};
        nluz[3].estado = 1;  // set but not painted yet
        std::strcpy(VARI, line);

        ProcesoEntradas();

        EXPECT_STREQ(VARI, line);
        EXPECT_EQ(vportb + vportc + vportd, 0);
        EXPECT_EQ(Mix_Playing(-1), 0);
        EXPECT_TRUE(lamp_lit(nluz[3].x, nluz[3].y));
        for (int box = 0; box < 3; ++box) {
            EXPECT_EQ(box_snapshot(box), boxes[box]) << "box " << box;
        }
    }
}

TEST_F(DecodeTest, EachPortKeepsItsOwnValue)
{
    for (const char* line : {"PORTB=1", "PORTC=2", "PORTD=4", "junk", "PORTC=2"}) {
        std::strcpy(VARI, line);
        ProcesoEntradas();
    }
    EXPECT_EQ(vportb, 1);
    EXPECT_EQ(vportc, 2);
    EXPECT_EQ(vportd, 4);
}

}  // namespace
