// Painting, checked on the pixels of `screen` under SDL's dummy video driver.
#include "panel/media.h"
#include "panel/paint.h"
#include "panel/widgets.h"
#include "support.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr Uint8 UNDER_R = 200;  // a colour no cell uses, painted under each widget
constexpr Uint8 UNDER_G = 0;
constexpr Uint8 UNDER_B = 200;

Uint32 under()
{
    return SDL_MapRGB(screen->format, UNDER_R, UNDER_G, UNDER_B);
}

bool region_untouched(int x, int y, int w, int h)
{
    for (int dy = 0; dy < h; ++dy) {
        for (int dx = 0; dx < w; ++dx) {
            if (pixel_at(screen, x + dx, y + dy) != under()) {
                return false;
            }
        }
    }
    return true;
}

class PaintTest : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        fill_screen(UNDER_R, UNDER_G, UNDER_B);
    }
};

struct CellCase {
    const char* name;
    void (*paint)();
    int x;
    int y;
    SDL_Rect cell;
};

TEST_F(PaintTest, EachLookIsItsSheetCellAtTheWidgetsPlace)
{
    const std::vector<CellCase> cases = {
        {"button released", [] { Paintbutton(10, 370, 89, 25, "", 0); }, 10, 370, CELL_BUTTON_UP},
        {"button pressed", [] { Paintbutton(10, 400, 89, 25, "", 1); }, 10, 400, CELL_BUTTON_DOWN},
        {"lamp off, class 3", [] { PaintLight(50, 10, 89, 25, "", 0, 3); }, 50, 10, CELL_LAMP_OFF},
        {"lamp off, class 2", [] { PaintLight(50, 10, 89, 25, "", 0, 2); }, 50, 10, CELL_LAMP_OFF},
        {"lamp lit, class 3", [] { PaintLight(500, 340, 89, 25, "", 1, 3); }, 500, 340,
         CELL_LAMP_ON_3},
        {"lamp lit, class 2", [] { PaintLight(500, 40, 89, 25, "", 7, 2); }, 500, 40,
         CELL_LAMP_ON_2},
        {"lamp lit, other class", [] { PaintLight(50, 70, 89, 25, "", 1, 5); }, 50, 70,
         CELL_LAMP_ON_3},
        {"button entry pressed",
         [] {
             nboton[2].nombre = "";
             PaintBoton(2, 1);
         },
         10, 430, CELL_BUTTON_DOWN},
        {"lamp entry, any estado",
         [] {
             nluz[17].nombre = "";
             nluz[17].estado = 9;
             PaintLuces();
         },
         500, 340, CELL_LAMP_ON_3},
    };
    for (const CellCase& c : cases) {
        SetUp();
        c.paint();
        EXPECT_TRUE(shows_cell(c.x, c.y, c.cell, under())) << c.name;
    }
}

TEST_F(PaintTest, CyanCellPixelsLeaveWhatWasBelow)
{
    // A sheet of our own, loaded as the program loads its sprites: the lamp-off cell is red
    // with one cyan pixel at (3, 4).
    SDL_Surface* sheet =
        SDL_CreateRGBSurface(SDL_SWSURFACE, 178, 100, 24, 0xff, 0xff00, 0xff0000, 0);
    ASSERT_NE(sheet, nullptr);
    SDL_FillRect(sheet, nullptr, SDL_MapRGB(sheet->format, 255, 0, 0));
    SDL_Rect hole{static_cast<Sint16>(CELL_LAMP_OFF.x + 3),
                  static_cast<Sint16>(CELL_LAMP_OFF.y + 4), 1, 1};
    SDL_FillRect(sheet, &hole, SDL_MapRGB(sheet->format, 0, 255, 255));
    const std::string path = "/tmp/pinvista-sheet-" + std::to_string(getpid()) + ".bmp";
    ASSERT_EQ(SDL_SaveBMP(sheet, path.c_str()), 0);
    SDL_FreeSurface(sheet);
    SDL_Surface* const real = dots;
    dots = load_image(path.c_str());
    std::remove(path.c_str());
    ASSERT_NE(dots, nullptr);

    PaintLight(50, 10, 89, 25, "", 0, 3);
    EXPECT_EQ(pixel_at(screen, 53, 14), under());
    EXPECT_EQ(pixel_at(screen, 54, 14), SDL_MapRGB(screen->format, 255, 0, 0));
    SDL_FreeSurface(dots);
    dots = real;
}

// A text of the font whose measured width is `want`: runs of two letters, tried until one
// fits; empty when none does.
std::string text_of_width(int want)
{
    const std::string letters = "il1.jrtfIxnoeWMm";
    for (char a : letters) {
        for (char b : letters) {
            for (int na = 1; na <= 15; ++na) {
                for (int nb = 0; nb <= 15; ++nb) {
                    const std::string text = std::string(na, a) + std::string(nb, b);
                    int w = 0;
                    int h = 0;
                    if (TTF_SizeText(font, text.c_str(), &w, &h) == 0 && w == want) {
                        return text;
                    }
                }
            }
        }
    }
    return "";
}

TEST_F(PaintTest, ButtonLabelIsCentredOnItsMiddleNeverLeftOfTheEdge)
{
    struct Label {
        int width;
        int offset;
    };
    // The panel's font is fixed-width; a proportional one has texts of every width.
    TTF_Font* const panel_font = font;
    font = TTF_OpenFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 20);
    ASSERT_NE(font, nullptr) << "DejaVuSans.ttf: fonts-dejavu-core";
    for (const Label& l : {Label{30, 30}, Label{31, 30}, Label{90, 0}, Label{100, 0}}) {
        const std::string text = text_of_width(l.width);
        ASSERT_FALSE(text.empty()) << "no test text " << l.width << " px wide";
        SCOPED_TRACE(text);
        EXPECT_EQ(button_label_offset(l.width), l.offset);

        SetUp();
        Paintbutton(10, 400, 89, 25, text.c_str(), 1);
        const std::string painted = snapshot(0, 395, 300, 35);

        SetUp();
        apply_surfaceB(10, 400, dots, screen, const_cast<SDL_Rect*>(&CELL_BUTTON_DOWN));
        SDL_Surface* label = TTF_RenderText_Solid(font, text.c_str(), textColor);
        apply_surface(10 + l.offset, 402, label, screen);
        SDL_FreeSurface(label);
        EXPECT_EQ(painted, snapshot(0, 395, 300, 35));
    }
    TTF_CloseFont(font);
    font = panel_font;
}

TEST_F(PaintTest, LampAndBoxTextsSitAtTheirOffsets)
{
    PaintLight(500, 100, 89, 25, "Dig10", 1, 3);
    const std::string lamp = snapshot(500, 100, 139, 30);
    PaintInput(10, 210, 120, 25, "PORTB=255", 0);
    const std::string box = snapshot(10, 210, 130, 30);

    SetUp();
    apply_surfaceB(500, 100, dots, screen, const_cast<SDL_Rect*>(&CELL_LAMP_ON_3));
    SDL_Surface* text = TTF_RenderText_Solid(font, "Dig10", textColor);
    apply_surface(528, 102, text, screen);
    SDL_FreeSurface(text);
    EXPECT_EQ(lamp, snapshot(500, 100, 139, 30));

    SDL_Rect white{10, 210, 120, 25};
    SDL_FillRect(screen, &white, SDL_MapRGB(screen->format, 255, 255, 255));
    text = TTF_RenderText_Solid(font, "PORTB=255", textColor);
    apply_surface(12, 212, text, screen);
    SDL_FreeSurface(text);
    EXPECT_EQ(box, snapshot(10, 210, 130, 30));
}

TEST_F(PaintTest, ShorterTextLeavesNoTraceOfTheLongerInsideTheBox)
{
    TextEntrada(0, "PORTB=88888");
    TextEntrada(0, "PORTB=1");
    const std::string after = snapshot(10, 210, 120, 25);
    SetUp();
    TextEntrada(0, "PORTB=1");
    EXPECT_EQ(after, snapshot(10, 210, 120, 25));
    EXPECT_STREQ(nentrada[0].nombre, "PORTB");  // the entry keeps its own text
}

TEST_F(PaintTest, TableWalksPaintExactlyTheirEntries)
{
    // A lit look for every entry a walk reaches: entries behind the marker stay unpainted.
    for (BUTTON& l : nluz) {
        l.estado = 1;
    }
    nluz[18] = {3, "", 1, 300, 300, 89, 25};  // the marker's place...
    nluz[18].numero = END_OF_TABLE;           // ...still marked: not painted
    nluz[19] = {3, "", 1, 300, 400, 89, 25};
    PaintLuces();
    for (int i = 0; i < 18; ++i) {
        EXPECT_TRUE(lamp_lit(nluz[i].x, nluz[i].y)) << nluz[i].nombre;
    }
    EXPECT_TRUE(region_untouched(300, 300, 89, 125));
    EXPECT_EQ(table_length(nluz), 18);
    EXPECT_EQ(table_length(nboton), 3);
    EXPECT_EQ(table_length(nentrada), 4);

    nboton[0].numero = END_OF_TABLE;
    PaintBotones();
    EXPECT_TRUE(region_untouched(0, 360, 120, 100));

    // A table with no marker is walked to its last entry and no further.
    for (BUTTON& b : nboton) {
        b = {1, "", 0, 150, 440, 89, 25};
    }
    EXPECT_EQ(table_length(nboton), NBOTON_SIZE);
}

TEST_F(PaintTest, StartUpPanelShowsEveryLampOffAndTheBoxLabels)
{
    paint_start_panel();
    for (int i = 0; i < 18; ++i) {
        EXPECT_FALSE(lamp_lit(nluz[i].x, nluz[i].y)) << nluz[i].nombre;
    }
    const std::string shown = snapshot(10, 210, 120, 155);
    for (int box = 0; box < 4; ++box) {
        TextEntrada(box, nentrada[box].nombre);
    }
    EXPECT_EQ(shown, snapshot(10, 210, 120, 155));
}

}  // namespace
