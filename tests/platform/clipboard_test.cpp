// The clipboard write: the video subsystem started on demand (no window),
// the text read back with SDL, a null text refused.
#include "platform/clipboard.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Clipboard, WritesTextWithoutAWindow)
{
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    ASSERT_TRUE(platformSetClipboardText("VANTORELCOPY00END"));
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    char* text = SDL_GetClipboardText();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), "VANTORELCOPY00END");
    SDL_free(text);
    ASSERT_TRUE(platformSetClipboardText("second"));
    text = SDL_GetClipboardText();
    EXPECT_EQ(std::string(text), "second");
    SDL_free(text);
    EXPECT_FALSE(platformSetClipboardText(nullptr));
}

}  // namespace
