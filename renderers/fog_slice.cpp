// The fog slice.
#include "renderers/fog_slice.h"

#include <cmath>

#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "renderers/simple_path_internal.h"
#include "renderers/simple_path_passes.h"
#include "scene/quad_draw_state.h"

// Holds the fog settings and draws one textured fog quad at a given view depth into the device's
// batch. The camera's heading sets the horizontal texture range, and the depth sets the vertical
// one. Without a device, nothing is drawn.
float fogNear = 0.0f;
float fogFar = 50.0f;
int32_t fogTexture = 0;
int32_t fogSliceCount = 20;
int32_t fogColour[3] = {100, 100, 100};
float fogAlpha = 1.0f;

namespace {
constexpr float kPi = 3.14159265358979f;
}

void resetFogSettings()
{
    fogNear = 0.0f;
    fogFar = 50.0f;
    fogTexture = 0;
    fogSliceCount = 20;
    fogColour[0] = fogColour[1] = fogColour[2] = 100;
    fogAlpha = 1.0f;
}

void fogSliceURange(float heading, float* u1, float* u2)
{
    // A heading of 0 gives u0 = 0.5 and the range -0.5 to 1.5; a heading of pi gives -1 to 1.
    const float u0 = (kPi - heading) / (2.0f * kPi);
    *u1 = u0 - 1.0f;
    *u2 = u0 + 1.0f;
}

void drawFogSlice(const Vector3& eye, const Vector3& target, float width, float height, float depth)
{
    RenderDevice* d = simplePathDevice();
    if (!d) return;
    const float a = yawOfDirection(eye.x, eye.z, target.x, target.z);
    const float z = depth * vrScaling;
    const Vector3 screen = simplepath::viewToScreen(d, {0.0f, 0.0f, z});
    float u1, u2;
    fogSliceURange(a, &u1, &u2);
    const float focal = d->distanceToScreen;
    // Farther slices repeat the texture more: height 600, z 100 and focal 600 give h = 10. A zero
    // focal length gives 0 instead of a division by zero.
    const float h = focal != 0.0f ? height * z / (focal * 10.0f) : 0.0f;
    // The fog texture itself, never its tone-curve copy of the glow pass.
    const int32_t glowShift = d->textureBase;
    d->textureBase = 0;
    setTextureStage0(d, fogTexture);
    addScreenQuadZ(d, screen.z, 1.0f, 0.0f, 0.0f, width, height, u1, -h, u2, h, float(fogColour[0]) / 100.0f,
                   float(fogColour[1]) / 100.0f, float(fogColour[2]) / 100.0f, fogAlpha * 0.15f);
    d->textureBase = glowShift;
}
