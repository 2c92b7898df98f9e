// The clipboard through SDL.
#include "platform/clipboard.h"

#include <SDL2/SDL.h>

// Turns SDL's zero-on-success results into a bool, rejecting null before SDL is touched.
bool platformSetClipboardText(const char* text)
{
    if (!text) return false;
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    return SDL_SetClipboardText(text) == 0;
}
