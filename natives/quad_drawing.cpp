// Quad and line drawing natives: screen quads with the quad colour or a given
// colour, blended, with depth, rotated, with four texture points or a colour
// gradient; the depth and stencil copy between targets; 2D and 3D lines; the
// quad colours, the text colour, the quad flip, the quad effect and
// the global sharpening switch; the fog band.
//
// While the machine-state switch is on, each quad native brackets its quad
// with the render states it needs and draws it at once; while it is off the
// natives change no render state and leave the quad in the batch. Texture
// numbers go to the device as they are (SECONDARYn constants become -1 to
// -21): the device's lookups give no texture for a number that names none.
#include <cmath>

#include "natives/acting_context.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/quad_sharpening.h"
#include "natives/render_state_values.h"
#include "render/device/line_batch.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "render/device/surface_copy.h"
#include "scene/program_switches.h"
#include "scene/quad_draw_state.h"
#include "scene/scene_context.h"

namespace {

// Render-state types and values of the brackets.

bool machineStateOn() { return machineStateSwitch.load() != 0; }

void alphaTestOn()
{
    setRenderState(nativesDevice(), kAlphaTestState, kSwitchEnable);
    setRenderState(nativesDevice(), kAlphaTestState, kAlphaReference);
    setRenderState(nativesDevice(), kAlphaTestState, kGreater);
}

void alphaTestOff()
{
    setRenderState(nativesDevice(), kAlphaTestState, kSwitchDisable);
    setRenderState(nativesDevice(), kAlphaTestState, kAlways);
}

void depth(bool on) { setRenderState(nativesDevice(), kDepthState, on ? kDepthOn : kDepthOff); }
void blend(bool on) { setRenderState(nativesDevice(), kBlendState, on ? kBlendOn : kBlendOff); }

// The brackets of the table of quad natives.
enum class Bracket {
    Plain,       // Quad: alpha test on, depth off / depth on, alpha test off
    Blend,       // QuadBlend and the coloured and rotated forms: the same with blending
    NoAlpha,     // QuadNA, QuadFour, QuadGradient: alpha test off, depth off
    Depth,       // QuadZ: alpha test on, depth on / alpha-test disable only
    DepthBlend,  // QuadBlendZ and its forms: depth on, blending on, alpha test on
};

void before(Bracket b)
{
    if (!machineStateOn()) return;
    switch (b) {
    case Bracket::Plain:
        alphaTestOn();
        depth(false);
        break;
    case Bracket::Blend:
        alphaTestOn();
        depth(false);
        blend(true);
        break;
    case Bracket::NoAlpha:
        alphaTestOff();
        depth(false);
        break;
    case Bracket::Depth:
        alphaTestOn();
        depth(true);
        break;
    case Bracket::DepthBlend:
        depth(true);
        blend(true);
        alphaTestOn();
        break;
    }
}

void after(Bracket b)
{
    if (!machineStateOn()) return;
    switch (b) {
    case Bracket::Plain:
    case Bracket::NoAlpha:
        depth(true);
        alphaTestOff();
        break;
    case Bracket::Blend:
        blend(false);
        depth(true);
        alphaTestOff();
        break;
    case Bracket::Depth: setRenderState(nativesDevice(), kAlphaTestState, kSwitchDisable); break;
    case Bracket::DepthBlend:
        blend(false);
        alphaTestOff();
        break;
    }
    flushQuads(nativesDevice());
}

int textureNumber(const ScriptVariable* p) { return secondaryToTextureNumber(p[0].intValue); }

void stage0(const ScriptVariable* p) { setTextureStage0(nativesDevice(), textureNumber(p)); }

float fi(const ScriptVariable* p, int i) { return float(p[i].intValue); }
float ff(const ScriptVariable* p, int i) { return p[i].floatValue; }

const float* quadColour() { return quadDrawState.quadColour; }

// addScreenQuad at cells 1 to 4 with texture coordinates at 5 to 8 and the quad colour.
void screenQuadWithQuadColour(const ScriptVariable* p)
{
    const float* c = quadColour();
    addScreenQuad(nativesDevice(), fi(p, 1), fi(p, 2), fi(p, 3), fi(p, 4), ff(p, 5), ff(p, 6), ff(p, 7), ff(p, 8), c[0],
                  c[1], c[2], c[3]);
}

bool sharpened(const ScriptVariable* p)
{
    return drawQuadGlobalSharpened(nativesDevice(), textureNumber(p), p[1].intValue, p[2].intValue, p[3].intValue,
                                   p[4].intValue);
}

// int Quad(int nt,int x,int y,int w,int h,float ax,float ay,float bx,float by)
int32_t Quad(ScriptVariable* p)
{
    before(Bracket::Plain);
    stage0(p);
    screenQuadWithQuadColour(p);
    after(Bracket::Plain);
    return 0;
}

int32_t QuadBlend(ScriptVariable* p)
{
    before(Bracket::Blend);
    stage0(p);
    if (!sharpened(p)) screenQuadWithQuadColour(p);
    after(Bracket::Blend);
    return 0;
}

// int QuadBlendColor(int nt,int x,int y,int w,int h,float r,float g,float b,float a)
int32_t QuadBlendColor(ScriptVariable* p)
{
    before(Bracket::Blend);
    stage0(p);
    if (!sharpened(p))
        addScreenQuad(nativesDevice(), fi(p, 1), fi(p, 2), fi(p, 3), fi(p, 4), 0, 0, 1, 1, ff(p, 5), ff(p, 6), ff(p, 7),
                      ff(p, 8));
    after(Bracket::Blend);
    return 0;
}

int32_t QuadNA(ScriptVariable* p)
{
    before(Bracket::NoAlpha);
    stage0(p);
    if (!sharpened(p)) screenQuadWithQuadColour(p);
    after(Bracket::NoAlpha);
    return 0;
}

// int QuadFour(int nt,int x,int y,int w,int h,float ax,float ay,float bx,float by,float cx,float cy,float dx,float dy)
int32_t QuadFour(ScriptVariable* p)
{
    before(Bracket::NoAlpha);
    stage0(p);
    const float* c = quadColour();
    addScreenQuadFourUV(nativesDevice(), fi(p, 1), fi(p, 2), fi(p, 3), fi(p, 4), ff(p, 5), ff(p, 6), ff(p, 7), ff(p, 8),
                        ff(p, 9), ff(p, 10), ff(p, 11), ff(p, 12), c[0], c[1], c[2], c[3]);
    after(Bracket::NoAlpha);
    return 0;
}

// int QuadGradient(int nt,int x,int y,int w,int h,float ax,float ay,float bx,float by,int hv)
int32_t QuadGradient(ScriptVariable* p)
{
    before(Bracket::NoAlpha);
    stage0(p);
    const float* c = quadColour();
    const float* e = quadDrawState.quadColour2;
    addScreenQuadGradient(nativesDevice(), fi(p, 1), fi(p, 2), fi(p, 3), fi(p, 4), ff(p, 5), ff(p, 6), ff(p, 7),
                          ff(p, 8), c[0], c[1], c[2], c[3], e[0], e[1], e[2], e[3], p[9].intValue);
    after(Bracket::NoAlpha);
    return 0;
}

// The depth forms: int QuadZ(int nt,int x,int y,float z,float rhw,int w,int h,float ax,float ay,float bx,float by)
void depthQuadWithQuadColour(const ScriptVariable* p)
{
    const float* c = quadColour();
    addScreenQuadZ(nativesDevice(), ff(p, 3), ff(p, 4), fi(p, 1), fi(p, 2), fi(p, 5), fi(p, 6), ff(p, 7), ff(p, 8),
                   ff(p, 9), ff(p, 10), c[0], c[1], c[2], c[3]);
}

int32_t QuadZ(ScriptVariable* p)
{
    before(Bracket::Depth);
    stage0(p);
    depthQuadWithQuadColour(p);
    after(Bracket::Depth);
    return 0;
}

int32_t QuadBlendZ(ScriptVariable* p)
{
    before(Bracket::DepthBlend);
    stage0(p);
    depthQuadWithQuadColour(p);
    after(Bracket::DepthBlend);
    return 0;
}

// int QuadBlendColorZ(int nt,int x,int y,float z,float rhw,int w,int h,float r,float g,float b,float a)
int32_t QuadBlendColorZ(ScriptVariable* p)
{
    before(Bracket::DepthBlend);
    stage0(p);
    addScreenQuadZ(nativesDevice(), ff(p, 3), ff(p, 4), fi(p, 1), fi(p, 2), fi(p, 5), fi(p, 6), 0, 0, 1, 1, ff(p, 7),
                   ff(p, 8), ff(p, 9), ff(p, 10));
    after(Bracket::DepthBlend);
    return 0;
}

// int QuadBlendZNoMapNoTex(int x,int y,float z,int w,int h): the current texture, no bracket.
int32_t QuadBlendZNoMapNoTex(ScriptVariable* p)
{
    const float* c = quadColour();
    addScreenQuadZ(nativesDevice(), ff(p, 2), 0.0f, fi(p, 0), fi(p, 1), fi(p, 3), fi(p, 4), 0, 0, 1, 1, c[0], c[1],
                   c[2], c[3]);
    return 0;
}

// int QuadRotBlendColor(int nt,int x,int y,int w,int h,float ang,float r,float g,float b,float a)
int32_t QuadRotBlendColor(ScriptVariable* p)
{
    before(Bracket::Blend);
    stage0(p);
    addRotatedScreenQuad(nativesDevice(), fi(p, 1), fi(p, 2), fi(p, 3), fi(p, 4), ff(p, 5), 0, 0, 1, 1, ff(p, 6),
                         ff(p, 7), ff(p, 8), ff(p, 9));
    after(Bracket::Blend);
    return 0;
}

// int QuadRotBlendColorM(int nt,int x,int y,int w,int h,float ang,float u1,float v1,float u2,float v2,float r,float
// g,float b,float a)
int32_t QuadRotBlendColorM(ScriptVariable* p)
{
    before(Bracket::Blend);
    stage0(p);
    addRotatedScreenQuad(nativesDevice(), fi(p, 1), fi(p, 2), fi(p, 3), fi(p, 4), ff(p, 5), ff(p, 6), ff(p, 7),
                         ff(p, 8), ff(p, 9), ff(p, 10), ff(p, 11), ff(p, 12), ff(p, 13));
    after(Bracket::Blend);
    return 0;
}

// int QuadRotBlendColorZ(int nt,int x,int y,float z,float rhw,int w,int h,float ang,float r,float g,float b,float a)
int32_t QuadRotBlendColorZ(ScriptVariable* p)
{
    before(Bracket::DepthBlend);
    stage0(p);
    addRotatedScreenQuadZ(nativesDevice(), ff(p, 3), ff(p, 4), fi(p, 1), fi(p, 2), fi(p, 5), fi(p, 6), ff(p, 7), 0, 0,
                          1, 1, ff(p, 8), ff(p, 9), ff(p, 10), ff(p, 11));
    after(Bracket::DepthBlend);
    return 0;
}

// int QuadRotBlendColorMZ(int nt,int x,int y,float z,float rhw,int w,int h,float ang,float u1,float v1,float u2,float
// v2,float r,float g,float b,float a)
int32_t QuadRotBlendColorMZ(ScriptVariable* p)
{
    before(Bracket::DepthBlend);
    stage0(p);
    addRotatedScreenQuadZ(nativesDevice(), ff(p, 3), ff(p, 4), fi(p, 1), fi(p, 2), fi(p, 5), fi(p, 6), ff(p, 7),
                          ff(p, 8), ff(p, 9), ff(p, 10), ff(p, 11), ff(p, 12), ff(p, 13), ff(p, 14), ff(p, 15));
    after(Bracket::DepthBlend);
    return 0;
}

// int quadBase(int x,int y,int w,int h,float ax,float ay,float bx,float by): its
// bracket is applied whatever the machine-state switch.
int32_t quadBase(ScriptVariable* p)
{
    setRenderState(nativesDevice(), kAlphaTestState, kSwitchDisable);
    depth(false);
    const float* c = quadColour();
    addScreenQuad(nativesDevice(), fi(p, 0), fi(p, 1), fi(p, 2), fi(p, 3), ff(p, 4), ff(p, 5), ff(p, 6), ff(p, 7), c[0],
                  c[1], c[2], c[3]);
    flushQuads(nativesDevice());
    depth(true);
    alphaTestOff();
    return 0;
}

// int QuadZBUFFER(int dest,int x,int y,int w,int h,int src,int fromx,int fromy,int fromw,int fromh)
int32_t QuadZBUFFER(ScriptVariable* p)
{
    copySurfaceDepthStencil(nativesDevice(), p[0].intValue, p[1].intValue, p[2].intValue, p[3].intValue, p[4].intValue,
                            p[5].intValue, p[6].intValue, p[7].intValue, p[8].intValue, p[9].intValue);
    return 0;
}

// (x, y, z, w) x m, then divided by its w.
void projectPoint(float p[4], const Matrix4& m)
{
    const float x = p[0], y = p[1], z = p[2], w = p[3];
    for (int k = 0; k < 4; k++) p[k] = x * m.m[k] + y * m.m[4 + k] + z * m.m[8 + k] + w * m.m[12 + k];
    if (p[3] != 0.0f)
        for (int k = 0; k < 3; k++) p[k] /= p[3];
    p[3] = 1.0f;
}

// int drawBrouillard(float z,float r,float g,float b,float a,int nt): a fog band over
// the whole target at depth z (in VR world units), its texture repeated twice across
// the screen and scrolled as the camera turns.
int32_t drawBrouillard(ScriptVariable* p)
{
    constexpr float kPi = 3.14159265f;
    RenderDevice* d = nativesDevice();
    const float W = float(getRenderTargetWidth(d)), H = float(getRenderTargetHeight(d));
    const SceneContext* scene = &mainScene;
    const float yaw =
        yawOfDirection(scene->cameraEye.x, scene->cameraEye.z, scene->cameraTarget.x, scene->cameraTarget.z);
    const float zv = ff(p, 0) * vrScaling;
    float point[4] = {0.0f, 0.0f, zv, 1.0f};
    projectPoint(point, d->matrices[kProjectionMatrix]);
    projectPoint(point, d->matrices[kScreenMatrix]);
    const float depthValue = point[2];
    const int savedBase = d->textureBase;
    d->textureBase = 0;
    setTextureStage0(d, secondaryToTextureNumber(p[5].intValue));
    depth(true);
    setRenderState(d, kDepthState, kDepthWriteOff);  // depth writes off
    const float c = (kPi - yaw) / (2.0f * kPi);
    float k = H / (d->distanceToScreen * 10.0f / zv);
    if (!std::isfinite(k)) k = 0.0f;  // a depth or focal distance of 0
    addScreenQuadZ(d, depthValue, 0.0f, 0.0f, 0.0f, W, H, c - 1.0f, -k, c + 1.0f, k, ff(p, 1), ff(p, 2), ff(p, 3),
                   ff(p, 4));
    flushQuads(d);
    d->textureBase = savedBase;
    return 0;
}

void storeColour(float* c, const ScriptVariable* p, float alpha)
{
    c[0] = ff(p, 0);
    c[1] = ff(p, 1);
    c[2] = ff(p, 2);
    c[3] = alpha;
}

int32_t setColorQuad(ScriptVariable* p)
{
    storeColour(quadDrawState.quadColour, p, 1.0f);
    return 0;
}

int32_t setColorQuadRGBA(ScriptVariable* p)
{
    storeColour(quadDrawState.quadColour, p, ff(p, 3));
    return 0;
}

int32_t setColorQuad2(ScriptVariable* p)
{
    storeColour(quadDrawState.quadColour2, p, 1.0f);
    return 0;
}

int32_t setColorQuadRGBA2(ScriptVariable* p)
{
    storeColour(quadDrawState.quadColour2, p, ff(p, 3));
    return 0;
}

int32_t setColor(ScriptVariable* p)
{
    for (int k = 0; k < 3; k++) quadDrawState.textColour[k] = ff(p, k);
    return 0;
}

int32_t globalFSR(ScriptVariable* p)
{
    quadDrawState.globalSharpening = p[0].intValue == 1 ? 1 : 0;
    quadDrawState.globalSharpness = ff(p, 1);
    return 0;
}

int32_t setQuadFlipNative(ScriptVariable* p)
{
    setQuadFlip(nativesDevice(), p[0].intValue);
    return 0;
}

// Script effect n (0 to 63) of the current scene draws the quads; a free or
// bad number gives -1 and leaves the quad effect.
int32_t setQuadShader(ScriptVariable* p)
{
    SceneContext* s = currentScene;
    const int n = p[0].intValue;
    if (!s || !isScriptShaderNumber(n) || !s->scriptShaders[n].inUse || !s->scriptShaders[n].effect) return -1;
    setQuadEffect(nativesDevice(), s->scriptShaders[n].effect);
    return 0;
}

int32_t resetQuadShader(ScriptVariable*)
{
    flushQuads(nativesDevice());
    setQuadEffect(nativesDevice(), nullptr);
    return 0;
}

// Lines on a secondary surface are given in its own rows: y becomes its height - y.
float lineY(float y)
{
    return isRenderingToPrimary(nativesDevice()) ? y : float(getRenderTargetHeight(nativesDevice())) - y;
}

// int line(float x1,float y1,float x2,float y2,float r,float g,float b)
int32_t line(ScriptVariable* p)
{
    addLine2D(nativesDevice(), ff(p, 0), lineY(ff(p, 1)), ff(p, 2), lineY(ff(p, 3)), ff(p, 4), ff(p, 5), ff(p, 6));
    return 0;
}

int32_t linealpha(ScriptVariable* p)
{
    addLine2DAlpha(nativesDevice(), ff(p, 0), lineY(ff(p, 1)), ff(p, 2), lineY(ff(p, 3)), ff(p, 4), ff(p, 5), ff(p, 6),
                   ff(p, 7));
    return 0;
}

// int line3d(vector a,vector b,float r,float g,float b)
int32_t line3d(ScriptVariable* p)
{
    ScriptFunction* running = nativeRunningFunction();
    const float* a = nativeCellFloats(running, &p[0], 3);
    const float* b = nativeCellFloats(running, &p[1], 3);
    if (!a || !b) return 0;
    addLine3D(nativesDevice(), Vector3{a[0], a[1], a[2]}, Vector3{b[0], b[1], b[2]}, ff(p, 2), ff(p, 3), ff(p, 4));
    return 0;
}

const NativeBody kQuadDrawingBodies[] = {
    {"int Quad(int nt,int x,int y,int w,int h,float ax,float ay,float bx,float by)", Quad, nullptr, nullptr},
    {"int QuadBlend(int nt,int x,int y,int w,int h,float ax,float ay,float bx,float by)", QuadBlend, nullptr, nullptr},
    {"int QuadBlendColor(int nt,int x,int y,int w,int h,float r,float g,float b,float a)", QuadBlendColor, nullptr,
     nullptr},
    {"int QuadNA(int nt,int x,int y,int w,int h,float ax,float ay,float bx,float by)", QuadNA, nullptr, nullptr},
    {"int QuadFour(int nt,int x,int y,int w,int h,float ax,float ay,float bx,float by,float cx,float cy,float dx,float "
     "dy)",
     QuadFour, nullptr, nullptr},
    {"int QuadGradient(int nt,int x,int y,int w,int h,float ax,float ay,float bx,float by,int hv)", QuadGradient,
     nullptr, nullptr},
    {"int QuadZ(int nt,int x,int y,float z,float rhw,int w,int h,float ax,float ay,float bx,float by)", QuadZ, nullptr,
     nullptr},
    {"int QuadBlendZ(int nt,int x,int y,float z,float rhw,int w,int h,float ax,float ay,float bx,float by)", QuadBlendZ,
     nullptr, nullptr},
    {"int QuadBlendColorZ(int nt,int x,int y,float z,float rhw,int w,int h,float r,float g,float b,float a)",
     QuadBlendColorZ, nullptr, nullptr},
    {"int QuadBlendZNoMapNoTex(int x,int y,float z,int w,int h)", QuadBlendZNoMapNoTex, nullptr, nullptr},
    {"int QuadRotBlendColor(int nt,int x,int y,int w,int h,float ang,float r,float g,float b,float a)",
     QuadRotBlendColor, nullptr, nullptr},
    {"int QuadRotBlendColorM(int nt,int x,int y,int w,int h,float ang,float u1,float v1,float u2,float v2,float "
     "r,float g,float b,float a)",
     QuadRotBlendColorM, nullptr, nullptr},
    {"int QuadRotBlendColorZ(int nt,int x,int y,float z,float rhw,int w,int h,float ang,float r,float g,float b,float "
     "a)",
     QuadRotBlendColorZ, nullptr, nullptr},
    {"int QuadRotBlendColorMZ(int nt,int x,int y,float z,float rhw,int w,int h,float ang,float u1,float v1,float "
     "u2,float v2,float r,float g,float b,float a)",
     QuadRotBlendColorMZ, nullptr, nullptr},
    {"int quadBase(int x,int y,int w,int h,float ax,float ay,float bx,float by)", quadBase, nullptr, nullptr},
    {"int QuadZBUFFER(int dest,int x,int y,int w,int h,int src,int fromx,int fromy,int fromw,int fromh)", QuadZBUFFER,
     nullptr, nullptr},
    {"int drawBrouillard(float z,float r,float g,float b,float a,int nt)", drawBrouillard, nullptr, nullptr},
    {"int setColorQuad(float r,float g,float b)", setColorQuad, nullptr, nullptr},
    {"int setColorQuadRGBA(float r,float g,float b,float a)", setColorQuadRGBA, nullptr, nullptr},
    {"int setColorQuad2(float r,float g,float b)", setColorQuad2, nullptr, nullptr},
    {"int setColorQuadRGBA2(float r,float g,float b,float a)", setColorQuadRGBA2, nullptr, nullptr},
    {"int setColor(float r,float g,float b)", setColor, nullptr, nullptr},
    {"int globalFSR(int onoff,float rcas)", globalFSR, nullptr, nullptr},
    {"int setQuadFlip(int toggle)", setQuadFlipNative, nullptr, nullptr},
    {"int setQuadShader(int n)", setQuadShader, nullptr, nullptr},
    {"int resetQuadShader()", resetQuadShader, nullptr, nullptr},
    {"int line(float x1,float y1,float x2,float y2,float r,float g,float b)", line, nullptr, nullptr},
    {"int linealpha(float x1,float y1,float x2,float y2,float r,float g,float b,float a)", linealpha, nullptr, nullptr},
    {"int line3d(vector a,vector b,float r,float g,float b)", line3d, nullptr, nullptr},
};

}  // namespace

const NativeFamily quadDrawingNativeFamily = {"natives/quad_drawing.cpp", kQuadDrawingBodies,
                                              (int)(sizeof(kQuadDrawingBodies) / sizeof(kQuadDrawingBodies[0]))};
