// Media under SDL's dummy drivers: colour key, frames, the sound.
#include "panel/media.h"
#include "support.h"

#include <SDL_mixer.h>

#include <cstdio>
#include <string>

namespace {

class MediaTest : public PanelTest {};

TEST_F(MediaTest, CyanPixelsOfALoadedPictureAreNotDrawn)
{
    // A 2x1 picture: cyan, then red.
    SDL_Surface* picture = SDL_CreateRGBSurface(SDL_SWSURFACE, 2, 1, 24, 0xff, 0xff00, 0xff0000, 0);
    ASSERT_NE(picture, nullptr);
    SDL_LockSurface(picture);
    auto* p = static_cast<Uint8*>(picture->pixels);
    const Uint8 bytes[] = {0, 255, 255, 255, 0, 0};
    std::copy(std::begin(bytes), std::end(bytes), p);
    SDL_UnlockSurface(picture);
    const std::string path = "/tmp/pinvista-key-" + std::to_string(getpid()) + ".bmp";
    ASSERT_EQ(SDL_SaveBMP(picture, path.c_str()), 0);
    SDL_FreeSurface(picture);

    SDL_Surface* loaded = load_image(path.c_str());
    std::remove(path.c_str());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->format->BitsPerPixel, screen->format->BitsPerPixel);

    fill_screen(0, 0, 90);
    apply_surface(100, 100, loaded, screen);
    EXPECT_EQ(pixel_at(screen, 100, 100), SDL_MapRGB(screen->format, 0, 0, 90));
    EXPECT_EQ(pixel_at(screen, 101, 100), SDL_MapRGB(screen->format, 255, 0, 0));
    SDL_FreeSurface(loaded);
}

TEST_F(MediaTest, BlitOfNothingDrawsNothing)
{
    fill_screen(1, 2, 3);
    const std::string before = snapshot(0, 0, 50, 50);
    apply_surface(0, 0, nullptr, screen);
    apply_surfaceB(0, 0, nullptr, screen, nullptr);
    EXPECT_EQ(snapshot(0, 0, 50, 50), before);
}

TEST_F(MediaTest, FrameIsShownAndTheSoundPlaysOnAFreeChannel)
{
    EXPECT_EQ(show_frame(), 0);
    EXPECT_EQ(Mix_Playing(-1), 0);
    // The beep lasts about 100 ms: on a loaded or emulated machine the audio thread could
    // play it out before the count is read. With the device paused, a started beep stays
    // on its channel.
    SDL_PauseAudio(1);
    play_sound();
    EXPECT_EQ(Mix_Playing(-1), 1);
    play_sound();
    EXPECT_EQ(Mix_Playing(-1), 2);  // a second beep takes another channel
    SDL_PauseAudio(0);
}

TEST_F(MediaTest, SoundIsTheMixersFormatAndAShortBeep)
{
    int rate = 0;
    Uint16 format = 0;
    int channels = 0;
    ASSERT_EQ(Mix_QuerySpec(&rate, &format, &channels), 1);
    EXPECT_EQ(rate, 22050);
    EXPECT_EQ(format, AUDIO_S16LSB);
    EXPECT_EQ(channels, 2);
    const double ms = 1000.0 * sonido->alen / (rate * channels * 2);
    EXPECT_GE(ms, 50.0);
    EXPECT_LE(ms, 150.0);
}

}  // namespace
