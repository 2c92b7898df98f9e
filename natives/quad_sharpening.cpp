// The global sharpening draw of the quad natives: a full-target quad of
// SECONDARY4 to SECONDARY6 drawn onto the primary target while globalFSR is
// on goes through the image passes' sharpening effect in place of the plain
// quad.
#include "natives/quad_sharpening.h"

#include "natives/image_pass_effects.h"
#include "render/device/effects.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "scene/quad_draw_state.h"

namespace {

constexpr int kTargetOption = 74;  // the device option that holds the current target constant

// (v, v', 1 / v, 1 / v') with the reciprocals in double precision.
Vector4 sizeVector(int w, int h)
{
    return {float(w), float(h), w != 0 ? float(1.0 / double(w)) : 0.0f, h != 0 ? float(1.0 / double(h)) : 0.0f};
}

}  // namespace

bool drawQuadGlobalSharpened(RenderDevice* device, int nt, int x, int y, int w, int h)
{
    if (!quadDrawState.globalSharpening || x != 0 || y != 0) return false;
    if (w != getRenderTargetWidth(device) || h != getRenderTargetHeight(device)) return false;
    if (nt > -4 || nt < -6 || getDeviceOption(device, kTargetOption) != kRenderPrimary) return false;
    VertexBuffer* effect = imagePassEffect(ImagePass::Sharpen);
    if (!effect) return false;
    const Vector4 size = sizeVector(w, h);
    setEffectVector4(effect, "SIZETEX", &size);
    setEffectVector4(effect, "SIZEDEST", &size);
    setEffectFloat(effect, "RCAS", quadDrawState.globalSharpness);
    // A flat quad, drawn without the depth test as the plain one it replaces.
    setRenderState(device, kDepthState, kDepthOff);
    setQuadEffect(device, effect);
    setTextureStage0(device, nt);
    const float* c = quadDrawState.quadColour;
    addScreenQuad(device, 0.0f, 0.0f, float(w), float(h), 0, 0, 1, 1, c[0], c[1], c[2], c[3]);
    flushQuads(device);
    setRenderState(device, kDepthState, kDepthOn);
    setQuadEffect(device, nullptr);
    return true;
}
