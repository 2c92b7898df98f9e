// The state of the quad and line natives.
#include "scene/quad_draw_state.h"

#include <cmath>

// Holds the quad and line drawing values for the whole process; clearGlobalSharpening drops only
// the switch and keeps the sharpness, while the full reset restores both.
QuadDrawState quadDrawState;
float vrScaling = 1.0f;

float yawOfDirection(float ax, float az, float bx, float bz)
{
    constexpr float kPi = 3.14159265f;
    float dx = bx - ax, dz = bz - az;
    const float length = std::sqrt(dx * dx + dz * dz);
    // Equal points skip the division and end up with a yaw of pi / 2.
    if (length > 0.0f) {
        dx /= length;
        dz /= length;
    }
    float yaw;
    if (dx == 0.0f) {
        if (std::isnan(dz)) dz = 1.0f;
        yaw = dz >= 0.0f ? kPi / 2 : -kPi / 2;
    } else {
        yaw = std::atan(dz / dx);
        // Direction (-0.6, -0.8) gives 0.927 + pi = 4.069, which the folding turns into -2.214.
        if (dx < 0.0f) yaw += kPi;
    }
    while (yaw > kPi) yaw -= 2 * kPi;
    while (yaw < -kPi) yaw += 2 * kPi;
    return yaw;
}

void resetQuadDrawState() { quadDrawState = QuadDrawState{}; }

void clearGlobalSharpening() { quadDrawState.globalSharpening = 0; }

int secondaryToTextureNumber(int nt)
{
    constexpr int kSecondary1 = 50038, kSecondary21 = 50058;
    if (nt >= kSecondary1 && nt <= kSecondary21) return -(nt - kSecondary1 + 1);
    return nt;
}
