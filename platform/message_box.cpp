// Error messages: standard error always, SDL's simple box when allowed.
#include "platform/message_box.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool showErrorMessageBox(const char* title, const char* text)
{
    std::fprintf(stderr, "%s: %s\n", title, text);
    std::fflush(stderr);
    const char* allowed = std::getenv(kMessageBoxSetting);
    if (!allowed || std::strcmp(allowed, "1") != 0) return false;
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr) == 0;
}
