// The state of the quad and line natives.
#include "engine/scene/quad_draw_state.h"

QuadDrawState quadDrawState;

void resetQuadDrawState() { quadDrawState = QuadDrawState{}; }

void clearGlobalSharpening() { quadDrawState.globalSharpening = 0; }

int secondaryToTextureNumber(int nt)
{
    constexpr int kSecondary1 = 50038, kSecondary21 = 50058;
    if (nt >= kSecondary1 && nt <= kSecondary21) return -(nt - kSecondary1 + 1);
    return nt;
}
