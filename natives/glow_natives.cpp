// Natives of the script's glow passes: a script function draws the glowing
// things into SECONDARY2, which is blurred into SECONDARY3 with the glow quad
// (or its power-of-two form); the surface forms blur a surface the script
// filled itself. The target, viewport, projection and view that were current
// come back afterwards.
#include "engine/camera_rig.h"
#include "engine/engine_core.h"
#include "engine/engine_main.h"
#include "natives/acting_context.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/render_pass_state.h"
#include "natives/render_state_values.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "scene/scene_context.h"
#include "script/runtime/run_script.h"

namespace {

constexpr int kGlowImage = kSecondary1 + 1;   // SECONDARY2
constexpr int kGlowResult = kSecondary1 + 2;  // SECONDARY3

// The glow quad over the whole of SECONDARY3, reading texture stage 0 (set
// to stage0 first unless that is 0):
// "PARAM" = (1 / divisor / glow, 1 / focus, aspect, screen width / height).
void blurIntoResult(RenderDevice* d, int glow, int focus, bool pow2, int stage0)
{
    flushQuads(d);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kSecondarySurfaceState, kSurfaceScaled);
    setRenderState(d, kTargetPassState, kGlowResult);
    setRenderState(d, kBlendState, kBlendOff);
    setRenderState(d, kAlphaTestState, kSwitchDisable);
    if (stage0 != 0) setTextureStage0(d, stage0);
    setRenderState(d, kCullState, kCullOn);
    setRenderState(d, kCullState, kFrontClockwise);
    setRenderState(d, kDepthState, kDepthOff);
    const float step = glow != 0 ? (1.0f / glowDivisor) / float(glow) : 0.0f;
    const int W = screenSize.width, H = screenSize.height;
    const float ratio = H > 0 ? float(W) / float(H) : 1.0f;
    const float tw = float(getRenderTargetWidth(d)), th = float(getRenderTargetHeight(d));
    if (pow2) drawGlowQuadPow2(d, 0.0f, 0.0f, tw, th, step, focus, glowAspect, ratio);
    else drawGlowQuad(d, 0.0f, 0.0f, tw, th, step, focus, glowAspect, ratio);
    setRenderState(d, kBlendState, kBlendOff);
    setRenderState(d, kDepthState, kDepthOff);
}

// The remembered target current again, the current-target markers with it.
void endGlow(const RenderPassState& saved)
{
    restoreRenderPassState(saved);
    secondaryTargetActive = saved.target != kRenderPrimary ? 1 : 0;
    currentTargetConstant = saved.target;
}

int32_t glowWithFunction(ScriptVariable* p, bool pow2)
{
    ScriptFunction* running = nativeRunningFunction();
    ScriptFunction* fn = running ? nativeFindFunction(running, nativeCellText(running, &p[2]).c_str()) : nullptr;
    if (!fn) return 0;
    RenderDevice* d = cameraDevice();
    SceneContext* s = currentOrMainScene();
    const RenderPassState saved = saveRenderPassState(d);
    d->textureBase = s->glowState = glowTextureShift;
    setRenderState(d, kTargetPassState, kGlowImage);
    setRenderState(d, kSecondarySurfaceState, kSurfaceWhole);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kCullState, kCullOn);
    setRenderState(d, kCullState, kFrontClockwise);
    clearColorDepth(d);
    applyProjectionWithSize(d, screenSize.width, screenSize.height);
    setViewMatrix(d, &viewMatrix);
    secondaryTargetActive = 1;
    currentTargetConstant = kGlowImage;
    const uint8_t occlusion = s->glowOcclusion;
    s->glowOcclusion = 0;
    runScriptInt(fn, nullptr);
    s->glowOcclusion = occlusion;
    blurIntoResult(d, p[0].intValue, p[1].intValue, pow2, secondarySurfaceTexture(kGlowImage));
    d->textureBase = s->glowState = 0;
    endGlow(saved);
    return kGlowResult;
}

// Stage 0 takes surface k for SECONDARY1..SECONDARY9; any other value
// leaves stage 0 as it is.
int32_t glowOfSurface(ScriptVariable* p, bool pow2)
{
    const int surf = p[2].intValue;
    const bool mapped = surf >= kSecondary1 && surf < kSecondary1 + 9;
    RenderDevice* d = cameraDevice();
    const RenderPassState saved = saveRenderPassState(d);
    blurIntoResult(d, p[0].intValue, p[1].intValue, pow2, mapped ? secondarySurfaceTexture(surf) : 0);
    endGlow(saved);
    return kGlowResult;
}

int32_t renderDrawGlow(ScriptVariable* p) { return glowWithFunction(p, false); }
int32_t renderDrawGlowPow2(ScriptVariable* p) { return glowWithFunction(p, true); }
int32_t renderDrawGlowSurface(ScriptVariable* p) { return glowOfSurface(p, false); }
int32_t renderDrawGlowSurfacePow2(ScriptVariable* p) { return glowOfSurface(p, true); }

const NativeBody kGlowBodies[] = {
    {"int renderDrawGlow(int glow,int focus,char *function_name)", renderDrawGlow, nullptr, nullptr},
    {"int renderDrawGlowPow2(int glow,int focus,char *function_name)", renderDrawGlowPow2, nullptr, nullptr},
    {"int renderDrawGlowSurface(int glow,int focus,int surf)", renderDrawGlowSurface, nullptr, nullptr},
    {"int renderDrawGlowSurfacePow2(int glow,int focus,int surf)", renderDrawGlowSurfacePow2, nullptr, nullptr},
};

}  // namespace

const NativeFamily glowNativeFamily = {"natives/glow_natives.cpp", kGlowBodies,
                                       (int)(sizeof(kGlowBodies) / sizeof(kGlowBodies[0]))};
