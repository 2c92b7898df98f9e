// The sun sprite: the point far along the daylight (opposite the direction
// it travels) projected to the screen and drawn as a glow quad in the
// daylight colour, faded by how directly the camera looks at it; a near glow
// follows while no mirrored image is drawn. The vector form draws the same
// sprite for a direction the script names.
#include <cmath>

#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "renderers/scene_overlays.h"
#include "scene/scene_context.h"

namespace {

constexpr int kLightSpot = 1022;

// Callers must check ok and a positive depth before using the rest. A failed transform leaves ok
// false and the other fields zero or only partly filled, and depth is the divisor of the sprite
// size.
struct SunPoint {
    float x, y, depth, spriteZ;
    bool ok;
};

// X through the reflection, the view, the projection and the screen matrix;
// the depth is the view-space z, the sprite's z that of (x, -y, d - 0.4).
SunPoint projectSun(const RenderDevice* d, Vector3 X)
{
    SunPoint out{};
    float v[3] = {X.x, X.y, X.z};
    // v is transformed in place, so the order is fixed: the mirror acts on the world point, and
    // only then does the view matrix turn it into camera space.
    if (!transformRowPoint(v, d->matrices[kReflectionMatrix]) || !transformRowPoint(v, d->matrices[kViewMatrix]))
        return out;
    out.depth = v[2];
    float screen[3], sprite[3];
    if (!projectViewPoint(d, {v[0], v[1], v[2]}, screen)) return out;
    if (!projectViewPoint(d, {v[0], -v[1], v[2] - 0.4f}, sprite)) return out;
    out.x = screen[0];
    out.y = screen[1];
    out.spriteZ = sprite[2];
    out.ok = true;
    return out;
}

// The cosine of the angle between the view's depth axis, read from the third column of the view
// matrix, and s. Straight ahead gives 1, 60 degrees off gives 0.5, and 90 degrees or more is
// clamped to 0. s need not be unit length.
float viewAlpha(const RenderDevice* d, Vector3 s)
{
    const Matrix4& m = d->matrices[kViewMatrix];
    Vector3 a = {m[2], m[6], m[10]};
    vec3Normalize(&a);
    vec3Normalize(&s);
    const float dot = a.x * s.x + a.y * s.y + a.z * s.z;
    return dot > 0.0f ? dot : 0.0f;
}

// h is half the side of the coloured quad, centred on p. While a mirrored image is drawn, two
// white quads of twice that size are added: h = 32 gives one 64 wide and two 128 wide.
void sunQuads(RenderDevice* d, const SceneContext* scene, const SunPoint& p, float h, float alpha)
{
    const Vector4& c = scene->dayLightColor;
    addScreenQuadZ(d, p.spriteZ, 1.0f, p.x - h, p.y - h, 2 * h, 2 * h, 0, 0, 1, 1, c.x, c.y, c.z, alpha);
    if (scene->reflectionDrawing != 0)
        for (int k = 0; k < 2; ++k)
            addScreenQuadZ(d, p.spriteZ, 1.0f, p.x - 2 * h, p.y - 2 * h, 4 * h, 4 * h, 0, 0, 1, 1, 1, 1, 1, alpha);
}

void sunStates(RenderDevice* d, bool depthTest)
{
    setTextureStage0(d, kLightSpot);
    setRenderState(d, kCullState, kFrontClockwise);
    setRenderState(d, kBlendState, kBlendHigh);
    if (depthTest) {
        setRenderState(d, kDepthState, kDepthOn);
        setRenderState(d, kDepthState, kDepthWriteOff);
    } else {
        setRenderState(d, kDepthState, kDepthOff);
    }
}

// Width relative to 1920: 3840 gives 2, 960 gives 0.5. A width of zero or less gives 1, so the
// callers can divide by it.
float widthScale(const RenderDevice* d) { return d->deviceWidth > 0 ? float(d->deviceWidth) / 1920.0f : 1.0f; }

}  // namespace

void drawDayLightScreenOverlay(SceneContext* scene)
{
    RenderDevice* d = scene ? scene->device : nullptr;
    if (!d) return;
    const Vector3 dir = scene->dayLightVector;
    // dayLightVector points the way the light travels, so it is negated to face the sun. Both
    // glows share this alpha.
    const float alpha = viewAlpha(d, {-dir.x, -dir.y, -dir.z});
    setRenderState(d, kTargetPassState, kPassRender);
    setRenderState(d, kAlphaTestState, kSwitchDisable);
    setRenderState(d, kTextureUnit0State, kTextureUnitOff);
    setRenderState(d, kTextureUnit1State, kTextureUnitOff);
    setRenderState(d, kTextureUnit0State, kTextureUnitOn);
    const Vector3 eye = scene->cameraEye;
    const SunPoint far = projectSun(d, {eye.x - dir.x * 100, eye.y - dir.y * 100, eye.z - dir.z * 100});
    if (far.ok && far.depth > 0.0f) {
        sunStates(d, true);
        // Perspective size: with scale 1, distanceToScreen 1000, depth 100 and width 1920, h is
        // 640.
        const float h = 64.0f * scene->dayLightScale * d->distanceToScreen / far.depth / widthScale(d);
        sunQuads(d, scene, far, h, alpha);
        flushQuads(d);
    }
    // The near glow lies on the same line at 5 instead of 100. Its factor 16 / 5 = 3.2 against 64
    // / 100 = 0.64 makes it five times as large as the far one, and it is drawn without the depth
    // test.
    if (scene->reflectionDrawing == 0) {
        const SunPoint near = projectSun(d, {eye.x - dir.x * 5, eye.y - dir.y * 5, eye.z - dir.z * 5});
        if (near.ok && near.depth > 0.0f) {
            sunStates(d, false);
            const float h = 16.0f * scene->dayLightScale * d->distanceToScreen / near.depth / widthScale(d);
            const Vector4& c = scene->dayLightColor;
            addScreenQuadZ(d, near.spriteZ, 1.0f, near.x - h, near.y - h, 2 * h, 2 * h, 0, 0, 1, 1, c.x, c.y, c.z,
                           alpha);
            flushQuads(d);
        }
    }
    setRenderState(d, kDepthState, kDepthOn);
}

// pos is a position, not a direction: only its bearing from the eye counts. With the eye at the
// origin, (0, 0, 10) and (0, 0, 500) both put the sprite at (0, 0, 100).
void drawDayLightVectorOverlay(SceneContext* scene, Vector3 pos)
{
    RenderDevice* d = scene ? scene->device : nullptr;
    if (!d) return;
    const Vector3 eye = scene->cameraEye;
    Vector3 s = {pos.x - eye.x, pos.y - eye.y, pos.z - eye.z};
    vec3Normalize(&s);
    const float alpha = viewAlpha(d, s);
    setRenderState(d, kTargetPassState, kPassRender);
    setRenderState(d, kTextureUnit0State, kTextureUnitOff);
    setRenderState(d, kTextureUnit1State, kTextureUnitOff);
    setRenderState(d, kTextureUnit0State, kTextureUnitOn);
    const SunPoint far = projectSun(d, {eye.x + s.x * 100, eye.y + s.y * 100, eye.z + s.z * 100});
    if (far.ok && far.depth > 0.0f) {
        sunStates(d, true);
        const float h = 64.0f * scene->dayLightScale * d->distanceToScreen / far.depth;
        sunQuads(d, scene, far, h, alpha);
        flushQuads(d);
    }
    setRenderState(d, kDepthState, kDepthOn);
}
