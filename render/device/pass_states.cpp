// Effect pass render states: the [RENDER_STATE] block of a pass turned into GL
// state right before the pass draws, partly directly and partly through the
// render-state switch, with a small per-device cache that skips what is
// already in place.
#include <GL/glew.h>

#include "render/device/draw_core.h"
#include "render/device/render_device.h"
#include "render/device/render_state_record.h"
#include "render/shaderscript/shader_compiler.h"

namespace {

// The GL factor of a blend keyword, or 0 with ok cleared for keywords outside ZERO to INVDSTCOLOR.
inline __attribute__((always_inline)) GLenum blendFactor(int keyword, bool* ok)
{
    switch (keyword) {
    case kStateZero: return GL_ZERO;
    case kStateOne: return GL_ONE;
    case kStateSrcAlpha: return GL_SRC_ALPHA;
    case kStateInvSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case kStateSrcColor: return GL_SRC_COLOR;
    case kStateInvSrcColor: return GL_ONE_MINUS_SRC_COLOR;
    case kStateDstAlpha: return GL_DST_ALPHA;
    case kStateInvDstAlpha: return GL_ONE_MINUS_DST_ALPHA;
    case kStateDstColor: return GL_DST_COLOR;
    case kStateInvDstColor: return GL_ONE_MINUS_DST_COLOR;
    default: *ok = false; return GL_ZERO;
    }
}

// Both factors; a pair with a keyword outside the table blends with the
// parser's own default pair SRCALPHA, INVSRCALPHA. Inline, as the -O3
// build had it: each draw of a blending pass asks for its factors.
inline __attribute__((always_inline)) void blendFactors(int source, int destination, GLenum* s, GLenum* d)
{
    bool ok = true;
    *s = blendFactor(source, &ok);
    *d = blendFactor(destination, &ok);
    if (!ok) {
        *s = GL_SRC_ALPHA;
        *d = GL_ONE_MINUS_SRC_ALPHA;
    }
}

bool optionSetTo(const RenderDevice* device, int n, int value)
{
    return device->options[n].isSet && device->options[n].value == value;
}

void twoSidedStencil(RenderDevice* device)
{
    if (!glStencilFuncSeparate || !glStencilOpSeparate || !glStencilMaskSeparate) return;
    setRenderState(device, kTargetPassState, kPassStencil);
    setRenderState(device, kDepthState, kDepthOn);
    setRenderState(device, kDepthState, kDepthWriteOff);
    setRenderState(device, kCullState, kCullOff);
    forgetStencilFaces();  // the stencil functions and operations are set face by face here
    glStencilMaskSeparate(GL_FRONT, 255);
    glStencilMaskSeparate(GL_BACK, 255);
    glStencilFuncSeparate(GL_FRONT, GL_ALWAYS, 1, 255);
    glStencilFuncSeparate(GL_BACK, GL_ALWAYS, 1, 255);
    GLenum x = optionSetTo(device, 85, 0) ? GL_KEEP : GL_REPLACE;
    if (optionSetTo(device, 70, 1)) {  // depth-fail counting
        glStencilOpSeparate(GL_FRONT, GL_KEEP, GL_INCR_WRAP, x);
        glStencilOpSeparate(GL_BACK, GL_KEEP, GL_DECR_WRAP, x);
    } else {  // depth-pass counting
        glStencilOpSeparate(GL_FRONT, GL_KEEP, x, GL_INCR_WRAP);
        glStencilOpSeparate(GL_BACK, GL_KEEP, x, GL_DECR_WRAP);
    }
}

}  // namespace

// Also used by the draw core for shadow-volume buffers.
void applyTwoSidedStencil(RenderDevice* device) { twoSidedStencil(device); }

// The cached states mostly hold from draw to draw (the draw forgets only
// the depth and blending entries): their changes are out of the straight
// path, which every draw's code walks.
void applyPassRenderStates(const PassRenderStates* block, RenderDevice* device)
{
    if (!block || !device) [[unlikely]]
        return;
    const int32_t* s = block->states;
    PassStateCache& cache = device->passStateCache;
    int blend = s[kStateBlend], src = s[kStateSrcBlend], dst = s[kStateDstBlend];

    // The blend states as one number: the draw's restore compares it with the one it remembered.
    device->blendSignature = blend + src + dst;

    // Depth test and writes.
    int zBuffer = s[kStateZBuffer], zWrite = s[kStateZBufferWrite];
    if (zBuffer != cache.zBuffer || zWrite != cache.zBufferWrite) {
        cache.zBuffer = zBuffer;
        cache.zBufferWrite = zWrite;
        // Every draw forgets this cache, but GL mostly holds the wanted
        // state from the previous draw already: only a change is sent.
        if (zWrite == kStateFalse) {
            setGlDepthInPlace(true, false);
        } else if (zBuffer == kStateFalse) {
            setGlDepthInPlace(false, false);
        } else if (zBuffer == kStateTrue) {
            setGlDepthInPlace(true, true);
        }
    }

    // Polygon offset.
    int zBias = s[kStateZBias];
    if (zBias != cache.zBias) [[unlikely]] {
        cache.zBias = zBias;
        int n = zBias > kStateOffset0 && zBias <= kStateOffset0 + 7 ? zBias - kStateOffset0 : 0;
        setRenderState(device, kPolygonOffsetState, n);
    }

    // Blending (option 78 is left alone); the factors are worked out only
    // for a pass that blends.
    GLenum sourceFactor, destinationFactor;
    if (blend != cache.blend) {
        if (blend == kStateTrue) {
            setGlBlending(device, true);
            blendFactors(src, dst, &sourceFactor, &destinationFactor);
            setGlBlendFactors(device, sourceFactor, destinationFactor);
        } else if (blend == kStateFalse) {
            setGlBlending(device, false);
        }
    } else if (blend == kStateTrue && (src != cache.srcBlend || dst != cache.dstBlend)) {
        blendFactors(src, dst, &sourceFactor, &destinationFactor);
        setGlBlendFactors(device, sourceFactor, destinationFactor);
    }
    cache.blend = blend;
    cache.srcBlend = src;
    cache.dstBlend = dst;

    // Culling.
    int cull = s[kStateCull];
    if (cull != cache.cull) [[unlikely]] {
        cache.cull = cull;
        if (cull == kStateNone) {
            setRenderState(device, kCullState, kCullOff);
        } else if (cull == kStateCW) {
            setCullingWithFront(device, 0);
        } else if (cull == kStateCCW) {
            setCullingWithFront(device, 1);
        }
    }

    // Render target of the pass, asked for on every pass (RENDER sends
    // only what its records say differs: render_state_record.h).
    int target = s[kStateRenderTarget];
    if (target == kStateRender) [[likely]] {
        // The frame's passes mostly draw to RENDER: tested before the
        // switch, which stays off the straight path.
        cache.renderTarget = target;
        setRenderState(device, kTargetPassState, kPassRender);
    } else if (target != kStateUndefined) {
        cache.renderTarget = target;
        switch (target) {
        case kStateStencilTarget: setRenderState(device, kTargetPassState, kPassStencil); break;
        case kStateBoth: setRenderState(device, kTargetPassState, kPassBoth); break;
        case kStateZBufferTarget: setRenderState(device, kTargetPassState, kPassZBuffer); break;
        case kStateBothZ: setRenderState(device, kTargetPassState, kPassBothWriteZ); break;
        case kStateTwoSided: twoSidedStencil(device); break;
        default: break;  // STENCIL_NOZTEST and the rest
        }
    }

    // Stencil.
    int stencil = s[kStateStencil];
    if (stencil != cache.stencil) [[unlikely]] {
        cache.stencil = stencil;
        int value = -1;
        switch (stencil) {
        case kStateAlways:
            setGlStencilTest(device, false);
            setRenderState(device, kStencilState, kStencilAlways);
            break;
        case kStateIncrement: value = kStencilIncrement; break;
        case kStateDecrement: value = kStencilDecrement; break;
        case kStateSetOne: value = kStencilSetOne; break;
        case kStateEqualZero: value = kStencilEqualZero; break;
        case kStateEqualOne: value = kStencilEqualOne; break;
        case kStateNotOne: value = kStencilNotOne; break;
        case kStateNotZero: value = kStencilNotZero; break;
        case kStateLEqualOne: value = kStencilLessEqualOne; break;
        case kStateGEqualOne: value = kStencilGreaterEqualOne; break;
        default: break;
        }
        if (value >= 0) {
            setGlStencilTest(device, true);
            setRenderState(device, kStencilState, value);
        }
    }
}
