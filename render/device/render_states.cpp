// The render-state switch: every change of fixed-function GL state goes
// through setRenderState (type, value), which keeps a cache of what it last
// set so that repeated requests cost no GL call, and writes the option table.
#include <GL/glew.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "render/device/batches_waiting.h"
#include "render/device/render_device.h"
#include "render/device/render_state_record.h"
#include "render/device/viewport_origin.h"

namespace {

// flushQuads where it has something to draw (most state changes find every
// batch empty: they make no call).
inline void flushWaitingBatches(RenderDevice* device)
{
    if (quadsWaiting(device)) flushQuads(device);
}

constexpr GLuint kAllOnes = 0xFFFFFFFFu;

// The device that last set the RENDER pass state (render_state_record.h) in
// this thread's context, with none of its GL states changed since; null
// when not known. The stencil operations are part of it only with a stencil.
thread_local const RenderDevice* renderPassOwner = nullptr;
thread_local bool renderPassWithStencil = false;

// Three values GL was last given together (a stencil function, reference
// and mask, or the three operations), with whether they are known.
struct RecordedTriple {
    bool known = false;
    uint32_t a = 0, b = 0, c = 0;
    // Records (x, y, z); false when they are the values known already.
    bool take(uint32_t x, uint32_t y, uint32_t z)
    {
        if (known && a == x && b == y && c == z) return false;
        known = true;
        a = x;
        b = y;
        c = z;
        return true;
    }
};

// The pass-state record (render_state_record.h): GL's stencil test,
// function and operations, colour writes and shading as the switch last set
// them in this thread's context for `owner`; -1 (or not known) where
// nothing is known.
struct GlPassRecord {
    const RenderDevice* owner = nullptr;
    int8_t stencilTest = -1;
    int8_t colourWrites = -1;
    int8_t smooth = -1;
    RecordedTriple func;  // function, reference, mask
    RecordedTriple ops;   // stencil fail, depth fail, depth pass
};
thread_local GlPassRecord glPass;
// The stencil function, reference and mask GL holds: it differs from
// glPass.func only while kOwedStencilFunc is set.
thread_local RecordedTriple glHeldStencilFunc;

void sendOwedStencilFunc()
{
    const RecordedTriple& f = glPass.func;
    glStencilFunc(GLenum(f.a), GLint(f.b), GLuint(f.c));
    glHeldStencilFunc = f;
    glCallsOwed &= uint8_t(~kOwedStencilFunc);
}

// The pass record and GL's stencil function stop being known.
void forgetPassRecord()
{
    glPass = GlPassRecord{};
    glHeldStencilFunc = RecordedTriple{};
}

// The record as it holds for device: another device's record says nothing
// about what this one set.
GlPassRecord& passRecordOf(const RenderDevice* device)
{
    if (glPass.owner != device) {
        // GL gets the function the last owner's record waits for first.
        if (glCallsOwed & kOwedStencilFunc) sendOwedStencilFunc();
        forgetPassRecord();
        glPass.owner = device;
    }
    return glPass;
}

void stencilTest(const RenderDevice* device, bool on)
{
    GlPassRecord& r = passRecordOf(device);
    const int8_t v = on ? 1 : 0;
    if (r.stencilTest == v) return;
    if (on) glEnable(GL_STENCIL_TEST);
    else glDisable(GL_STENCIL_TEST);
    r.stencilTest = v;
}

// The function is recorded; its call waits for the next draw.
void stencilFunc(const RenderDevice* device, GLenum func, GLint ref, GLuint mask)
{
    if (!passRecordOf(device).func.take(func, uint32_t(ref), mask)) return;
    const RecordedTriple& h = glHeldStencilFunc;
    if (h.known && h.a == func && h.b == uint32_t(ref) && h.c == mask) glCallsOwed &= uint8_t(~kOwedStencilFunc);
    else glCallsOwed |= kOwedStencilFunc;
}

void stencilOp(const RenderDevice* device, GLenum fail, GLenum depthFail, GLenum pass)
{
    if (passRecordOf(device).ops.take(fail, depthFail, pass)) glStencilOp(fail, depthFail, pass);
}

void colourWrites(const RenderDevice* device, bool on)
{
    GlPassRecord& r = passRecordOf(device);
    const int8_t v = on ? 1 : 0;
    if (r.colourWrites == v) return;
    const GLboolean b = on ? GL_TRUE : GL_FALSE;
    glColorMask(b, b, b, b);
    r.colourWrites = v;
}

void shading(const RenderDevice* device, bool smooth)
{
    GlPassRecord& r = passRecordOf(device);
    const int8_t v = smooth ? 1 : 0;
    if (r.smooth == v) return;
    glShadeModel(smooth ? GL_SMOOTH : GL_FLAT);
    r.smooth = v;
}

void setOption(RenderDevice* device, int n, int value)
{
    device->options[n].value = value;
    device->options[n].isSet = 1;
}

bool optionIs(const RenderDevice* device, int n, int value)
{
    return device->options[n].isSet && device->options[n].value == value;
}

void depthOnAndCached(RenderDevice* device)
{
    setGlDepthTest(true);
    setGlDepthWrite(true);
    device->depthTestOn = 1;
    device->depthWriteOn = 1;
}

// depthOnAndCached for a new target, with the depth mask sent now: code
// that binds a target may read GL's write masks before it clears or draws.
void targetDepthOn(RenderDevice* device)
{
    depthOnAndCached(device);
    if (glCallsOwed & kOwedDepthWrite) callGlDepthWrite(true);
}

// The 2D matrices of a w x h target; yScale is negative for the primary
// framebuffer and positive for offscreen targets, whose rows GL stores
// bottom first.
void rebuildScreenMatrices(RenderDevice* device, int w, int h, float ySign)
{
    Matrix4& p = device->projection2D;
    for (float& e : p.m) e = 0;
    p[0] = 2.0f / float(w);
    p[5] = ySign * 2.0f / float(h);
    p[10] = 2;
    p[14] = -1;
    p[15] = 1;
    Matrix4& s = device->matrices[kScreenMatrix];
    mat4Identity(&s);
    s[0] = float(w) / 2;
    s[5] = float(h) / 2;
    s[12] = float(w) / 2;
    s[13] = float(h) / 2;
    s[10] = 1;
    s[14] = 0;
}

void setViewportRecord(RenderDevice* device, int w, int h)
{
    device->viewportRect[0] = 0;
    device->viewportRect[1] = 0;
    device->viewportRect[2] = w;
    device->viewportRect[3] = h;
}

void depthState(RenderDevice* device, int value)
{
    flushWaitingBatches(device);
    setOption(device, 81, value);
    switch (value) {
    case 0:
    case 265:  // DISABLE
        if (device->depthTestOn) {
            device->depthTestOn = 0;
            device->depthWriteOn = 0;
            setGlDepthWrite(false);
            setGlDepthTest(false);
        }
        break;
    case 1:
    case 264:  // ENABLE
        if (!(device->depthTestOn && device->depthWriteOn)) depthOnAndCached(device);
        break;
    case 17:  // WRITEOFF
        if (device->depthWriteOn) {
            setGlDepthWrite(false);
            device->depthWriteOn = 0;
        }
        break;
    case 256: glDepthFunc(GL_LESS); break;
    case 257: glDepthFunc(GL_GREATER); break;
    case 258: glDepthFunc(GL_ALWAYS); break;
    case 259: glDepthFunc(GL_LEQUAL); break;
    case 260: glDepthFunc(GL_GEQUAL); break;
    case 261: glDepthFunc(GL_EQUAL); break;
    case 262: glDepthFunc(GL_NOTEQUAL); break;
    case 266: glDepthFunc(GL_LEQUAL); break;
    default: break;  // 263 (NEVER) only records option 81
    }
}

void cullState(RenderDevice* device, int value)
{
    flushWaitingBatches(device);
    switch (value) {
    case 0:
        glDisable(GL_CULL_FACE);
        device->cullFaceOn = 0;
        setOption(device, 80, -1);
        break;
    case 1:
        glEnable(GL_CULL_FACE);
        device->cullFaceOn = 1;
        setOption(device, 80, -1);
        break;
    case 4:
        if (!optionIs(device, 80, 0)) {
            flushWaitingBatches(device);
            setOption(device, 80, 0);
            glFrontFace(GL_CCW);
        }
        break;
    case 5:
        if (!optionIs(device, 80, 1)) {
            flushWaitingBatches(device);
            setOption(device, 80, 1);
            glFrontFace(GL_CW);
        }
        break;
    default: break;
    }
}

void selectUnit(RenderDevice* device, int unit)
{
    if (!device->multitextureOn) return;
    glActiveTexture(GL_TEXTURE0 + unit);
    if (device->unitTexturesEpoch == textureBindingsEpoch()) device->activeTextureUnit = unit;
}

void textureUnitState(RenderDevice* device, int unit, int value)
{
    int32_t& mode = unit == 0 ? device->texEnvMode0 : device->texEnvMode1;
    switch (value) {
    case 0:
        forgetTextureBindings();
        selectUnit(device, unit);
        glDisable(GL_TEXTURE_2D);
        if (unit == 0 && device->multitextureOn) {
            for (int u = 1; u < 2 || u < device->texUnitsInUse; u++) {
                selectUnit(device, u);
                glDisable(GL_TEXTURE_2D);
            }
            device->texUnitsInUse = 0;  // the last unit touched stays active
        }
        break;
    case 1:
        forgetTextureBindings();
        selectUnit(device, unit);
        glEnable(GL_TEXTURE_2D);
        break;
    case 6:
        mode = GL_MODULATE;
        setGlBlending(device, false);  // option 78 keeps what it holds
        selectUnit(device, unit);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        break;
    case 7:
        if (unit != 0) break;
        setGlBlending(device, true);
        selectUnit(device, unit);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_BLEND);
        glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, device->texEnvColour);
        break;
    case 96:
        mode = GL_ADD;
        setGlBlending(device, false);
        selectUnit(device, unit);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_ADD);
        break;
    default: break;
    }
}

void blendMode(RenderDevice* device, int code, GLenum source, GLenum destination)
{
    if (optionIs(device, 78, code)) return;  // the cache holds it: no flush, no GL call
    flushWaitingBatches(device);
    if (code == 0) {
        setGlBlending(device, false);
    } else {
        setGlBlending(device, true);
        setGlBlendFactors(device, source, destination);
    }
    setOption(device, 78, code);
}

void blendState(RenderDevice* device, int value)
{
    switch (value) {
    case 0: blendMode(device, 0, GL_ZERO, GL_ZERO); break;                      // BLEND_OFF
    case 1: blendMode(device, 1, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA); break;  // BLEND_ON
    case 18: blendMode(device, 2, GL_SRC_ALPHA, GL_ONE); break;                 // BLEND_HIGH
    case 71: blendMode(device, 3, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA); break;
    case 62: blendMode(device, 4, GL_DST_COLOR, GL_ZERO); break;  // BLEND_COLOR
    case 104: blendMode(device, 5, GL_ONE, GL_ONE); break;        // BLEND_ADD
    case 106:
        flushWaitingBatches(device);
        setOption(device, 105, (device->options[105].value - 1) & 1);
        break;
    default: break;
    }
}

void textureOptionState(RenderDevice* device, int value)
{
    switch (value) {
    case 8: setOption(device, 89, 1); break;
    case 9: setOption(device, 89, 0); break;
    case 11: setOption(device, 90, 1); break;
    case 12: setOption(device, 90, 0); break;
    case 15: setOption(device, 88, 1); break;
    case 16: setOption(device, 88, 0); break;
    case 79: setOption(device, 87, 0); break;
    case 80: setOption(device, 87, 1); break;
    default: break;
    }
}

void secondarySurfaceState(RenderDevice* device, int value)
{
    if (value == 0) {
        device->secondarySurfacesOn = false;
    } else if (value == 1) {
        device->secondarySurfacesOn = true;
        device->secondarySurfaceCount = 1;
    } else if (value == 36) {
        setOption(device, 77, 1);
    } else if (value == 37) {
        setOption(device, 77, 0);
    } else if (value >= kSecondary1 && value < kSecondary1 + kSecondarySurfaceCount) {
        device->secondarySurfaceCount = value - kSecondary1 + 1;
        device->secondarySurfacesOn = true;
    }
}

void bindPrimary(RenderDevice* device)
{
    resetViewportOrigin(device);
    setOption(device, 74, kRenderPrimary);
    if (device->currentTargetIndex >= 0) {
        glBindFramebuffer(GL_FRAMEBUFFER, device->primaryFramebuffer);
        const int32_t* v = device->primaryViewport;
        glViewport(v[0], v[1], v[2], v[3]);
    }
    int w = device->primaryViewport[2], h = device->primaryViewport[3];
    setViewportRecord(device, w, h);
    device->currentTargetIndex = -1;
    rebuildScreenMatrices(device, w, h, -1.0f);
    targetDepthOn(device);
}

// The device's records of surface i as the current target, and the depth
// test and writes on: what binding it sets besides GL's framebuffer and viewport.
void recordSecondaryTarget(RenderDevice* device, int i)
{
    device->currentTargetIndex = i;
    setOption(device, 74, kSecondary1 + i);
    const int w = device->surfaceWidth[i], h = device->surfaceHeight[i];
    setViewportRecord(device, w, h);
    rebuildScreenMatrices(device, w, h, 1.0f);
    targetDepthOn(device);
}

void bindSecondary(RenderDevice* device, int i)
{
    resetViewportOrigin(device);
    if (!ensureSecondarySurface(device, i)) return;  // never made (or freed): binding it would draw into framebuffer 0
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, device->surfaceFramebuffer[i]);
    glViewport(0, 0, device->surfaceWidth[i], device->surfaceHeight[i]);
    recordSecondaryTarget(device, i);
}

// Type 9: render target (with framebuffer objects) and shadow-volume pass.
void targetAndPassState(RenderDevice* device, int value)
{
    flushWaitingBatches(device);
    if (value == kRenderPrimary) {
        if (device->fboAvailable) bindPrimary(device);
        return;
    }
    if (value >= kSecondary1 && value < kSecondary1 + kSecondarySurfaceCount) {
        if (device->fboAvailable) bindSecondary(device, value - kSecondary1);
        return;
    }
    bool stencil = device->stencilAvailable;
    renderPassOwner = nullptr;
    // Without a stencil buffer the switch sets no operations, and keeps no
    // record of them.
    if (!stencil) passRecordOf(device).ops.known = false;
    switch (value) {
    case 19:  // STENCIL
        if (!stencil) return;
        glStencilMask(kAllOnes);
        setGlDepthTest(true);
        colourWrites(device, false);
        setGlDepthWrite(false);
        stencilTest(device, true);
        shading(device, false);
        setOption(device, 85, 0);
        stencilOp(device, GL_KEEP, GL_KEEP, GL_REPLACE);
        stencilFunc(device, GL_ALWAYS, 1, kAllOnes);
        break;
    case 34:
        if (!stencil) return;
        setGlDepthWrite(false);
        colourWrites(device, false);
        stencilTest(device, true);
        shading(device, false);
        setOption(device, 85, 1);
        stencilOp(device, GL_KEEP, GL_REPLACE, GL_REPLACE);
        stencilFunc(device, GL_ALWAYS, 1, 1);
        break;
    case 35:
        colourWrites(device, false);
        setGlDepthTest(true);
        setGlDepthWrite(true);
        if (stencil) stencilOp(device, GL_KEEP, GL_KEEP, GL_KEEP);
        break;
    case 20:  // RENDER
        setGlBlending(device, false);
        setOption(device, 78, 0);
        stencilFunc(device, GL_ALWAYS, 1, kAllOnes);
        colourWrites(device, true);
        stencilTest(device, false);
        shading(device, true);
        setGlDepthTest(true);
        if (stencil) stencilOp(device, GL_KEEP, GL_KEEP, GL_KEEP);
        setGlDepthWrite(true);
        renderPassOwner = device;
        renderPassWithStencil = stencil;
        break;
    case 21:  // BOTH
    case 70:  // BOTH_WRITE_Z
        if (stencil) {
            colourWrites(device, true);
            stencilTest(device, true);
            shading(device, true);
            stencilOp(device, GL_KEEP, GL_KEEP, value == 21 ? GL_KEEP : GL_REPLACE);
            setGlDepthTest(true);
            setGlDepthWrite(value != 21);
        } else {
            colourWrites(device, false);
        }
        break;
    default: return;
    }
    setOption(device, 104, value);
}

void polygonOffsetState(RenderDevice* device, int value)
{
    if (value == device->polygonOffsetValue) return;
    device->polygonOffsetValue = value;
    if (value == 0) {
        glDisable(GL_POLYGON_OFFSET_FILL);
    } else {
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(float(value) * -0.2f, float(value) * -0.2f);
    }
}

// Stencil operation of the counting values: the depth-fail operation follows option 85.
void countingStencil(RenderDevice* device, GLenum func, GLint ref, GLuint mask, GLenum pass)
{
    GLenum depthFail = getDeviceOption(device, 85) != 0 ? GL_REPLACE : GL_KEEP;
    device->options[85].isSet = 1;
    stencilTest(device, true);
    stencilFunc(device, func, ref, mask);
    stencilOp(device, GL_KEEP, depthFail, pass);
}

// A stencil test with function func against ref over every bit.
void stencilTestAgainst(RenderDevice* device, GLenum func, GLint ref)
{
    stencilTest(device, true);
    stencilFunc(device, func, ref, kAllOnes);
}

void stencilState(RenderDevice* device, int value)
{
    renderPassOwner = nullptr;
    if (!device->stencilAvailable) return;
    if (value >= 1000 && value <= 2000) {
        countingStencil(device, GL_ALWAYS, value - 1000, kAllOnes, GL_REPLACE);
        return;
    }
    if (value > 2000) {
        stencilTestAgainst(device, GL_EQUAL, value - 2000);
        return;
    }
    switch (value) {
    case 22: countingStencil(device, GL_ALWAYS, 1, kAllOnes, GL_INCR_WRAP); break;  // INCREMENT
    case 23: countingStencil(device, GL_ALWAYS, 1, kAllOnes, GL_DECR_WRAP); break;  // DECREMENT
    case 32: countingStencil(device, GL_ALWAYS, 1, kAllOnes, GL_INCR); break;       // INCREMENTSAT
    case 33: countingStencil(device, GL_ALWAYS, 1, kAllOnes, GL_DECR); break;       // DECREMENTSAT
    case 24:                                                                        // SET_ONE
    case 78: countingStencil(device, GL_ALWAYS, 1, 1, GL_REPLACE); break;           // SET_ZERO, as SET_ONE
    case 25: stencilTestAgainst(device, GL_EQUAL, 0); break;                        // EQUAL_ZERO
    case 26: stencilTestAgainst(device, GL_EQUAL, 1); break;                        // EQUAL_ONE
    case 28: stencilTestAgainst(device, GL_NOTEQUAL, 1); break;                     // NOT_ONE
    case 29:                                                                        // NOT_ZERO
        stencilTest(device, true);
        stencilOp(device, GL_KEEP, GL_KEEP, GL_KEEP);
        stencilFunc(device, GL_NOTEQUAL, 0, kAllOnes);
        break;
    case 90:  // NOT_ZERO_REPLACE
        stencilTest(device, true);
        stencilOp(device, GL_KEEP, GL_KEEP, GL_REPLACE);
        stencilFunc(device, GL_NOTEQUAL, 0, kAllOnes);
        break;
    case 30: stencilTestAgainst(device, GL_LEQUAL, 1); break;  // LESSEQUAL_ONE
    case 31: stencilTestAgainst(device, GL_GEQUAL, 1); break;  // GREATEREQUAL_ONE
    case 91:                                                   // EQUAL_ZERO_REPLACE
        stencilTestAgainst(device, GL_EQUAL, 0);
        stencilOp(device, GL_KEEP, GL_KEEP, GL_REPLACE);
        break;
    case 258:  // ALWAYS
        stencilTest(device, false);
        stencilFunc(device, GL_ALWAYS, 1, kAllOnes);
        break;
    default: break;
    }
}

void specularState(RenderDevice* device, int value)
{
    if (value == 1) {
        device->specularOn = true;
    } else if (value == 0) {
        device->specularOn = false;
    } else if (value == 67) {
        device->specularOn = true;
        device->lightingOn = true;
    }
}

// Type 38: the offscreen screen target becomes (1) or stops being (0) the primary framebuffer.
void screenTargetState(RenderDevice* device, int value)
{
    if (value == 1) {
        resetViewportOrigin(device);
        ensureScreenTargetStorage(device);
        ScreenTarget& t = device->screenTarget;
        device->primaryFramebuffer = t.framebuffer;
        glDisable(GL_SCISSOR_TEST);
        device->currentTargetIndex = kScreenTargetIndex;
        setOption(device, 74, kRenderPrimary);
        glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
        glViewport(0, 0, t.width, t.height);
        setViewportRecord(device, t.width, t.height);
        rebuildScreenMatrices(device, t.width, t.height, 1.0f);
        targetDepthOn(device);
    } else if (value == 0) {
        device->primaryFramebuffer = device->defaultFramebuffer;
    }
}

// Types whose values only store an option: (type, value, option, stored value).
struct OptionPair {
    int type, value, option, stored;
};
constexpr OptionPair kOptionPairs[] = {
    {kEnvironmentLightsState, 64, 75, 1},
    {kEnvironmentLightsState, 63, 75, 0},
    {kProjectionPassState, 65, 69, 1},
    {kProjectionPassState, 66, 69, 0},
    {kTransparencyClassState, 66, 100, 0},
    {kTransparencyClassState, 65, 100, 1},
    {kTransparencyClassState, 67, 100, 2},
    {kOption82State, 1, 82, 1},
    {kOption82State, 0, 82, 0},
    {kShadowMethodState, 76, 70, 1},
    {kShadowMethodState, 77, 70, 2},
    {kShadowMethodState, 88, 70, 0},
    {kShadowMethodState, 105, 70, 0},
    {kShadowMethodState, 94, 72, 1},
    {kShadowMethodState, 95, 72, 0},
    {kOption76State, 81, 76, 1},
    {kOption76State, 82, 76, 0},
    {kOption76State, 83, 76, 2},
    {kOption76State, 84, 76, 3},
    {kLightmapCopiesState, 86, 86, 1},
    {kLightmapCopiesState, 87, 86, 0},
    {kOption103State, 1, 103, 1},
    {kOption103State, 0, 103, 0},
    {kOption73State, 92, 73, 1},
    {kOption73State, 93, 73, 0},
    {kOption102State, 264, 102, 1},
    {kOption102State, 265, 102, 0},
};

// The pairs of one type: kOptionPairs lists each type's pairs together, so
// a request looks at its own type's few pairs only (the passes make several
// such requests per object drawn).
struct PairRange {
    const OptionPair* first;
    const OptionPair* end;
};

PairRange pairsOfType(int type)
{
    constexpr int kTypes = 40;
    static const auto ranges = [] {
        std::array<PairRange, kTypes> r{};
        const OptionPair* end = kOptionPairs + sizeof kOptionPairs / sizeof kOptionPairs[0];
        for (const OptionPair* p = kOptionPairs; p != end; p++) {
            PairRange& t = r[size_t(p->type)];
            if (!t.first) t.first = p;
            t.end = p + 1;
        }
        return r;
    }();
    if (type < 0 || type >= kTypes) return {nullptr, nullptr};
    return ranges[size_t(type)];
}

void storeOption(RenderDevice* device, int type, int value)
{
    const PairRange r = pairsOfType(type);
    for (const OptionPair* p = r.first; p != r.end; p++)
        if (p->type == type && p->value == value) setOption(device, p->option, p->stored);
}

// Whether (type, value) would leave every GL state and every record the
// switch keeps as it is, judged by the switch's own records. Such a request
// draws no batch first: what the batches hold would be drawn the same way
// at their next flush. Types whose GL calls the switch does not cache count
// as changes.
bool keepsState(const RenderDevice* device, int type, int value)
{
    switch (type) {
    case kDepthState:
    case kCullState:
    case kBlendState:
    case kLightingState:
    case kPolygonOffsetState:
    case kAlphaTestState: return renderStateRecordHolds(device, type, value);
    case kEnvironmentLightsState:
    case kProjectionPassState:
    case kTransparencyClassState:
    case kOption82State:
    case kShadowMethodState:
    case kOption76State:
    case kLightmapCopiesState:
    case kOption103State:
    case kOption73State:
    case kOption102State: {
        const PairRange r = pairsOfType(type);
        for (const OptionPair* p = r.first; p != r.end; p++)
            if (p->type == type && p->value == value) return optionIs(device, p->option, p->stored);
        return true;  // a value of no pair stores nothing
    }
    default: return false;
    }
}

}  // namespace

namespace {

// RENDER asked for again while the RENDER record holds (every effect pass
// that draws into the scene asks for it before its draw): GL holds the
// stencil, colour-mask and shading state of RENDER, so only the recorded
// blend and depth states are asked for again, after the waiting batches,
// as the full switch would.
void renderAgain(RenderDevice* device)
{
    if (linesWaiting(device)) flushLines(device);
    flushWaitingBatches(device);
    setGlBlending(device, false);
    setOption(device, 78, 0);
    setGlDepthInPlace(true, true);
    setOption(device, 104, 20);
}

// What a request changes, out of line: most requests of a frame find their
// state held, or are a RENDER under its record, and their way through the
// switch then stays on a few instruction lines.
__attribute__((noinline)) void applyRenderState(RenderDevice* device, int type, int value)
{
    if (!device->lineFlushing && (device->lineCount2D > 0 || device->lineCount3D > 0)) flushLines(device);
    switch (type) {
    case kDepthState: depthState(device, value); break;
    case kCullState: cullState(device, value); break;
    case kTextureUnit0State: textureUnitState(device, 0, value); break;
    case kBlendState: blendState(device, value); break;
    case kTextureOptionState: textureOptionState(device, value); break;
    case kSecondarySurfaceState: secondarySurfaceState(device, value); break;
    case kTargetPassState: targetAndPassState(device, value); break;
    case kLightingState: device->lightingOn = value == 1; break;
    case kPolygonOffsetState: polygonOffsetState(device, value); break;
    case kStencilState: stencilState(device, value); break;
    case kTextureUnit1State: textureUnitState(device, 1, value); break;
    case kSpecularState: specularState(device, value); break;
    case kEnvironmentBaseState: setOption(device, 101, value == 68 ? 1 : 0); break;
    case kBumpTextureBaseState: device->bumpTextureBase = value; break;
    case kAlphaTestState: storeAlphaTest(device, value); break;
    case kLightmapPagesState: setOption(device, 66, value >= 1 && value <= 15 ? value : 1); break;
    case kScreenTargetState: screenTargetState(device, value); break;
    default: storeOption(device, type, value); break;  // also the types without values (2, 3, 13, 23, ...)
    }
}

}  // namespace

void requestRenderState(RenderDevice* device, int type, int value)
{
    if (!deviceGLReady()) {
        // No context: the option table keeps the request, GL hears nothing.
        storeOption(device, type, value);
        return;
    }
    if (type == kTargetPassState && value == kPassRender && renderPassOwner == device &&
        renderPassWithStencil == device->stencilAvailable) {
        renderAgain(device);
        return;
    }
    if (type == kAlphaTestState) {
        // The alpha test is the device's own record (no GL call): each added
        // object's draw turns it off, on and to a reference in turn.
        setAlphaTestRecord(device, value);
        return;
    }
    if (keepsState(device, type, value)) return;
    applyRenderState(device, type, value);
}

void setCullingWithFront(RenderDevice* device, int front)
{
    // The batches are drawn as the pair would draw them, so that they keep
    // their place among the draws; then only what the records say differs
    // is sent. (4, 1) forgets the front, which is why the pair would set it
    // again even where GL holds it.
    if (linesWaiting(device)) flushLines(device);
    flushWaitingBatches(device);
    const int wanted = front == 1 ? 1 : 0;
    if (device->cullFaceOn != 1) {
        glEnable(GL_CULL_FACE);
        device->cullFaceOn = 1;
    } else if (optionIs(device, 80, wanted)) {
        return;
    }
    setOption(device, 80, wanted);
    glFrontFace(wanted == 1 ? GL_CW : GL_CCW);
}

namespace {

// Blend factors given to GL (-1: not known).
struct BlendFactors {
    int32_t source = -1, dest = -1;
};
// The factors the blend records' owner last set, and those GL holds: they
// differ only while kOwedBlendFactors is set. The owner's are kept here as
// well, so that sending them reads no device.
thread_local BlendFactors glRecordedBlendFactors;
thread_local BlendFactors glHeldBlendFactors;

void sendOwedBlendFactors()
{
    glBlendFunc(GLenum(glRecordedBlendFactors.source), GLenum(glRecordedBlendFactors.dest));
    glHeldBlendFactors = glRecordedBlendFactors;
    glCallsOwed &= uint8_t(~kOwedBlendFactors);
}

// device takes the blend records: the factors the last owner's records
// wait for are sent first, and GL's factors then count as not known, as the
// device's do.
void takeBlendRecords(RenderDevice* device)
{
    if (glCallsOwed & kOwedBlendFactors) sendOwedBlendFactors();
    glHeldBlendFactors = BlendFactors{};
    device->glBlendSource = device->glBlendDest = -1;
    glBlendRecordsOwner = device;
}

}  // namespace

void changeGlBlending(RenderDevice* device, bool on)
{
    // Turning blending on or off where the record says GL holds it so makes
    // no call: each draw of opaque subsets asks for it off again, each
    // blended pass for it on. (Code that enables or disables GL_BLEND itself
    // resets the records before the device draws.) GL's state is the
    // context's: after another device's change the records say nothing.
    // A disable where GL holds blending on waits for the next draw; an
    // enable while it waits only drops it. Without the records the call is
    // made, and it settles GL whatever a waiting disable would have done.
    const bool known = glBlendRecordsOwner == device;
    if (!known) takeBlendRecords(device);
    const bool disableOwed = glCallsOwed & kOwedBlendDisable;
    if (on) {
        if (!known || device->glBlendOn != 1) {
            if (!(known && disableOwed)) glEnable(GL_BLEND);
            glCallsOwed &= uint8_t(~kOwedBlendDisable);
        }
    } else if (known && device->glBlendOn == 1) {
        glCallsOwed |= kOwedBlendDisable;
    } else if (!known || device->glBlendOn != 0) {
        glDisable(GL_BLEND);
        glCallsOwed &= uint8_t(~kOwedBlendDisable);
    }
    device->glBlendOn = on ? 1 : 0;
    device->blendEnablePending = false;
}

void sendOwedGlCalls()
{
    if (glCallsOwed & kOwedBlendDisable) glDisable(GL_BLEND);
    if (glCallsOwed & kOwedBlendFactors) sendOwedBlendFactors();
    if (glCallsOwed & kOwedDepthWrite) callGlDepthWrite(glDepthRecord.write == 1);
    if (glCallsOwed & kOwedStencilFunc) sendOwedStencilFunc();
    glCallsOwed = 0;
}

void callGlDepthTest(bool on)
{
    if (on) glEnable(GL_DEPTH_TEST);
    else glDisable(GL_DEPTH_TEST);
    glDepthRecord.test = on ? 1 : 0;
}

void callGlDepthWrite(bool on)
{
    glDepthMask(on ? GL_TRUE : GL_FALSE);
    glDepthRecord.write = glDepthRecord.heldWrite = on ? 1 : 0;
    glCallsOwed &= uint8_t(~kOwedDepthWrite);
}

void setGlDepthTest(bool on)
{
    if (glDepthRecord.test != (on ? 1 : 0)) callGlDepthTest(on);
}

void setGlDepthWrite(bool on) { recordGlDepthWrite(on); }

// Called after GL's depth state was changed directly (or with every call
// sent, by resetRenderStateCache): a depth mask that waits is dropped, as
// GL's mask is no longer known.
void forgetGlDepthState()
{
    glDepthRecord = GlDepthRecord{};
    glCallsOwed &= uint8_t(~kOwedDepthWrite);
}

bool renderPassStateHeld(const RenderDevice* device)
{
    return device && renderPassOwner == device && renderPassWithStencil == device->stencilAvailable;
}

void forgetRenderPassState()
{
    renderPassOwner = nullptr;
    forgetPassRecord();
    glCallsOwed &= uint8_t(~kOwedStencilFunc);  // GL's function is no longer known
}

void setGlStencilTest(RenderDevice* device, bool on)
{
    renderPassOwner = nullptr;
    stencilTest(device, on);
}

void forgetStencilFaces()
{
    renderPassOwner = nullptr;
    if (glCallsOwed & kOwedStencilFunc) sendOwedStencilFunc();
    glPass.func.known = false;
    glPass.ops.known = false;
    glHeldStencilFunc.known = false;
}

void setGlBlendFactors(RenderDevice* device, uint32_t source, uint32_t destination)
{
    if (glBlendRecordsOwner != device) {
        settleOwedGlCalls();  // the last owner's records no longer say what GL holds
        takeBlendRecords(device);
        device->glBlendOn = -1;
    } else if (device->glBlendSource == int32_t(source) && device->glBlendDest == int32_t(destination)) {
        return;
    }
    device->glBlendSource = int32_t(source);
    device->glBlendDest = int32_t(destination);
    glRecordedBlendFactors = {int32_t(source), int32_t(destination)};
    if (glHeldBlendFactors.source == int32_t(source) && glHeldBlendFactors.dest == int32_t(destination))
        glCallsOwed &= uint8_t(~kOwedBlendFactors);
    else glCallsOwed |= kOwedBlendFactors;
}

void forgetTextureBindings() { textureBindingsCounter.fetch_add(1, std::memory_order_relaxed); }

void forgetVertexArrays()
{
    // 0 stands for "nothing known" in the device's record: never an epoch.
    if (vertexArraysCounter.fetch_add(1, std::memory_order_relaxed) + 1 == 0)
        vertexArraysCounter.fetch_add(1, std::memory_order_relaxed);
}

void applyPendingEnable(RenderDevice* device)
{
    if (device->blendEnablePending) setGlBlending(device, true);
}

void applyPendingBlend(RenderDevice* device)
{
    applyPendingEnable(device);
    settleOwedGlCalls();
}

void resetRenderStateCache(RenderDevice* device)
{
    // GL is handed the state the records say, then the records are forgotten.
    applyPendingBlend(device);
    resetViewportOrigin(device);
    device->glBlendOn = -1;
    device->glBlendSource = device->glBlendDest = -1;
    glHeldBlendFactors = BlendFactors{};
    forgetGlDepthState();
    forgetRenderPassState();
    for (int64_t& t : device->unitTextures) t = -1;
    device->activeTextureUnit = -1;
    forgetTextureBindings();
    device->attributeArraysEpoch = 0;
    PassStateCache& c = device->passStateCache;
    c.blend = c.srcBlend = c.dstBlend = kCacheUnknown;
    c.zBuffer = c.zBufferWrite = kCacheUnknown;
    c.cull = c.renderTarget = c.stencil = kCacheUnknown;
    c.zBias = 0;
    device->cullFaceOn = -1;  // not known until the render states set it
    static constexpr int kStartValues[][2] = {
        {65, 0}, {66, 1},  {68, 256}, {69, 1},  {70, 0},   {71, 0},  {72, 1},  {73, 0}, {74, 13},
        {75, 1}, {76, 1},  {77, 1},   {78, 0},  {79, 0},   {80, 0},  {81, 1},  {82, 1}, {83, 0},
        {84, 0}, {85, 0},  {86, 1},   {87, 0},  {88, 0},   {89, 0},  {90, 0},  {97, 0}, {98, 0},
        {99, 0}, {100, 1}, {101, 1},  {102, 1}, {104, 20}, {105, 0}, {106, 0},
    };
    for (const auto& start : kStartValues) setOption(device, start[0], start[1]);
}

int getDeviceOption(const RenderDevice* device, int n)
{
    const OptionEntry& e = device->options[n & 0xFF];
    return e.isSet ? e.value : kOptionUnset;
}

bool rebindSurfaceIntoCell(RenderDevice* device, uint32_t framebuffer, int x, int y, int w, int h)
{
    if (!device || !framebuffer || !viewportOriginActive(device)) return false;
    const int i = device->currentTargetIndex;
    if (i < 0 || i >= kSecondarySurfaceCount) return false;
    GLint bound = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    if (GLuint(bound) != framebuffer) return false;
    // Pending batches are drawn with the records they were made under, as
    // before a binding.
    flushLines(device);
    flushWaitingBatches(device);
    recordSecondaryTarget(device, i);
    return setViewportOrigin(device, framebuffer, x, y, w, h);
}
