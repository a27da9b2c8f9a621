// The hit-test and the press and release handling.
#include "link/protocol.h"
#include "panel/buttons.h"
#include "panel/media.h"
#include "panel/paint.h"
#include "panel/widgets.h"
#include "support.h"

#include <string>
#include <vector>

namespace {

class ButtonsTest : public PanelTest {
protected:
    int zboton = 0;  // as the entry function starts it

    int press(int x, int y)
    {
        event = {};
        event.type = SDL_MOUSEBUTTONDOWN;
        event.button.x = static_cast<Uint16>(x);
        event.button.y = static_cast<Uint16>(y);
        return PressHandling(zboton);
    }
    int release()
    {
        event = {};
        event.type = SDL_MOUSEBUTTONUP;
        return ReleaseHandling(zboton);
    }
    bool button_shows(int index, SDL_Rect cell)
    {
        // Only the columns either side of the label, which is centred on the cell.
        const BUTTON& b = nboton[index];
        return shows_cell(b.x, b.y, cell, std::nullopt, 0, 12) &&
               shows_cell(b.x, b.y, cell, std::nullopt, 78, 88);
    }
    std::string interval_box() { return snapshot(10, 340, 120, 25); }
};

TEST_F(ButtonsTest, HitTestExcludesTheBorderLines)
{
    struct Point {
        int x;
        int y;
        int hit;
    };
    const std::vector<Point> points = {
        {11, 371, 0},  {98, 394, 0},   {10, 380, -1}, {99, 380, -1},
        {50, 370, -1}, {50, 395, -1},  {50, 401, 1},  {50, 424, 1},
        {50, 425, -1}, {50, 431, 2},   {98, 454, 2},  {50, 455, -1},
        {50, 397, -1}, {300, 200, -1}, {-5, 380, -1}, {70000, 380, -1},
    };
    for (const Point& p : points) {
        EXPECT_EQ(DetecBotones(p.x, p.y), p.hit) << p.x << "," << p.y;
    }
}

TEST_F(ButtonsTest, PressSetsIntervalWritesBoxAndShowsButtonPressed)
{
    struct Choice {
        int x;
        int y;
        int interval;
        const char* text;
    };
    for (const Choice& c : {Choice{50, 380, 1000, "1000 mS"}, Choice{50, 410, 500, "500 mS"},
                            Choice{50, 440, 300, "300 mS"}}) {
        SetUp();
        const int index = DetecBotones(c.x, c.y);
        EXPECT_EQ(press(c.x, c.y), 0);
        EXPECT_EQ(zboton, index);
        EXPECT_EQ(TICK_INTERVAL, c.interval);
        EXPECT_TRUE(button_shows(index, CELL_BUTTON_DOWN)) << c.text;
        const std::string shown = interval_box();
        TextEntrada(3, c.text);
        EXPECT_EQ(shown, interval_box()) << c.text;

        EXPECT_EQ(release(), 0);
        EXPECT_EQ(zboton, NO_BUTTON);
        EXPECT_TRUE(button_shows(index, CELL_BUTTON_UP)) << c.text;
        EXPECT_EQ(shown, interval_box()) << "the box keeps the interval after the release";
    }
}

TEST_F(ButtonsTest, FirstReleaseWithoutPressRepaintsButtonsAndLamps)
{
    nluz[0].estado = 1;  // set, not painted yet
    PaintBoton(1, 1);
    EXPECT_EQ(release(), 0);
    EXPECT_TRUE(lamp_lit(nluz[0].x, nluz[0].y));
    EXPECT_TRUE(button_shows(1, CELL_BUTTON_UP));
    EXPECT_EQ(zboton, NO_BUTTON);

    // A second release has nothing to repaint.
    nluz[0].estado = 0;
    EXPECT_EQ(release(), 0);
    EXPECT_TRUE(lamp_lit(nluz[0].x, nluz[0].y));
}

TEST_F(ButtonsTest, MissChangesNothingAndItsReleaseOnlyShowsTheFrame)
{
    const std::string before = snapshot(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT);
    EXPECT_EQ(press(300, 300), 0);
    EXPECT_EQ(zboton, NO_BUTTON);
    EXPECT_EQ(TICK_INTERVAL, 2000);
    nluz[5].estado = 1;
    EXPECT_EQ(release(), 0);
    EXPECT_EQ(snapshot(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT), before);
}

TEST_F(ButtonsTest, SecondPressReplacesTheRememberedButton)
{
    press(50, 440);  // ".3 S"
    press(50, 380);  // "1 S"
    EXPECT_EQ(TICK_INTERVAL, 1000);
    release();
    EXPECT_TRUE(button_shows(0, CELL_BUTTON_UP));
    EXPECT_TRUE(button_shows(2, CELL_BUTTON_UP));

    // A hit then a miss: the first button stays pressed through both releases.
    press(50, 410);
    press(300, 300);
    release();
    release();
    EXPECT_TRUE(button_shows(1, CELL_BUTTON_DOWN));
    EXPECT_EQ(TICK_INTERVAL, 500);
}

TEST_F(ButtonsTest, ExtraButtonPrintsNoBotonAndKeepsTheInterval)
{
    nboton[3] = {1, "4 S", 0, 200, 370, 89, 25};
    nboton[4].numero = END_OF_TABLE;
    const std::string box = interval_box();
    testing::internal::CaptureStdout();
    press(250, 380);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No_Boton\n");
    EXPECT_EQ(zboton, 3);
    EXPECT_EQ(TICK_INTERVAL, 2000);
    EXPECT_EQ(interval_box(), box);
    EXPECT_TRUE(button_shows(3, CELL_BUTTON_DOWN));
}

}  // namespace
