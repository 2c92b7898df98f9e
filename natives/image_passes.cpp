// Sharpening, exposure and merge quad natives: full-target image passes a
// script runs after drawing its scene into a secondary surface (contrast-
// adaptive sharpening, the same with an exposure curve, exposure alone, a
// blend of two textures holding 16-bit values) and the measure of a
// texture's average brightness. Each pass draws one quad into the current
// target through its built-in effect (natives/image_pass_effects.h).
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "natives/acting_context.h"
#include "natives/image_pass_effects.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/render_state_values.h"
#include "render/device/effects.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/pass_target.h"
#include "scene/quad_draw_state.h"
#include "scene/scene_context.h"

namespace {

// The vertex stage of every text: screen positions through PROJ, the colour
// and texture coordinate 0 passed on.
const char* const kSharpenText = R"FX(// Contrast-adaptive sharpening of texture stage 0 by RCAS.x.
[VERTEXFORMAT]
    XYZ DIFFUSE TEX0
[DEFINES]
    TEXTURE Tex;
    MATRIX PROJ;
    PSVECTOR SIZETEX;
    PSVECTOR SIZEDEST;
    PSVECTOR RCAS;
[PSFUNCTIONS]
    vec4 FSRSample(vec2 m)
    {
        s = sample(0,m.xy);
        s;
    };
[TECHNIQUE]
    FSR
[PASS0]
    [POSITION]
        oPos = iPos *4 PROJ;
    [DIFFUSE]
        oDiffuse = iDiffuse;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [SHADER]
        Out = fsrRCAS(RCAS.x,Tex0);
[RENDER_STATE]
    Texture[0] Tex
    TextureCoordinate[0] TexCoo0
[END]
)FX";
const char* const kSharpenExposureText =
    R"FX(// Sharpening, then the exposure curve PARAM.x + grey^PARAM.y added to each colour.
[VERTEXFORMAT]
    XYZ DIFFUSE TEX0
[DEFINES]
    TEXTURE Tex;
    MATRIX PROJ;
    PSVECTOR SIZETEX;
    PSVECTOR SIZEDEST;
    PSVECTOR RCAS;
    PSVECTOR PARAM;
[PSFUNCTIONS]
    vec4 FSRSample(vec2 m)
    {
        s = sample(0,m.xy);
        s;
    };
[TECHNIQUE]
    FSR
[PASS0]
    [POSITION]
        oPos = iPos *4 PROJ;
    [DIFFUSE]
        oDiffuse = iDiffuse;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [SHADER]
        col = fsrRCAS(RCAS.x,Tex0);
        t.x = 0.3*col.r + 0.6*col.g + 0.1*col.b;
        t.x = PARAM.x + pow(t.x,PARAM.y);
        col.rgb += t.xxx * col.rgb;
        col.rgb = clamp(col.rgb,0,1);
        Out.rgb = col.rgb;
        Out.a = 1.0;
[RENDER_STATE]
    Texture[0] Tex
    TextureCoordinate[0] TexCoo0
[END]
)FX";
// The same curve as in the sharpening text, applied to the plain sample. With PARAM (-0.5, 1) the
// colour (1, 0.5, 0) has grey 0.6 and gain 0.1, giving (1, 0.55, 0) after the clamp.
const char* const kExposureText = R"FX(// The exposure curve PARAM.x + grey^PARAM.y added to each colour of stage 0.
[VERTEXFORMAT]
    XYZ DIFFUSE TEX0
[DEFINES]
    TEXTURE Tex;
    MATRIX PROJ;
    VECTOR ALPHA;
    PSVECTOR PARAM;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        oPos = iPos *4 PROJ;
    [DIFFUSE]
        oDiffuse = iDiffuse;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [SHADER]
        tmp = coord(Tex0);
        col = sample(0,tmp.xy);
        t.x = 0.3*col.r + 0.6*col.g + 0.1*col.b;
        t.x = PARAM.x + pow(t.x,PARAM.y);
        col.rgb += t.xxx * col.rgb;
        col.rgb = clamp(col.rgb,0,1);
        Out.rgb = col.rgb;
        Out.a = 1.0;
[RENDER_STATE]
    ShadeMode Smooth
    ZBuffer False
    Texture[0] Tex
    TextureCoordinate[0] TexCoo0
    Mip[0] Point
[END]
)FX";
// The weights add up to 1, so white stays 1. As red, green and blue come out equal,
// measureBrightness can read a single byte of each pixel.
const char* const kLuminanceText = R"FX(// The grey value 0.3 r + 0.6 g + 0.1 b of stage 0 in every channel.
[VERTEXFORMAT]
    XYZ DIFFUSE TEX0
[DEFINES]
    TEXTURE Tex;
    MATRIX PROJ;
    VECTOR ALPHA;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        oPos = iPos *4 PROJ;
    [DIFFUSE]
        oDiffuse = iDiffuse;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [SHADER]
        col = sample(0,Tex0);
        g.x = 0.3*col.r + 0.6*col.g + 0.1*col.b;
        Out.rgb = g.xxx;
        Out.a = 1.0;
[RENDER_STATE]
    ShadeMode Smooth
    ZBuffer False
    Texture[0] Tex
    TextureCoordinate[0] TexCoo0
[END]
)FX";
// Both samples are decoded before the mix and the result is encoded again, so the mix works on
// whole values and not on their separate channels. koef.x 0 gives stage 0 alone, 1 gives stage 1
// alone. Blending is off because the output is an encoded value that must reach the target
// unchanged.
const char* const kMergeText = R"FX(// Two textures of 16-bit values in two channels each, mixed by koef.x.
[VERTEXFORMAT]
    XYZ DIFFUSE TEX0
[DEFINES]
    TEXTURE Tex;
    TEXTURE Next;
    MATRIX PROJ;
    PSVECTOR koef;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        oPos = iPos *4 PROJ;
    [DIFFUSE]
        oDiffuse = iDiffuse;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [SHADER]
        val = samplehalf16(0,Tex0);
        val2 = samplehalf16(1,Tex0);
        tmp.xy = mix(val.xy,val2.xy,koef.x);
        Out = halfValue16ToRGB(tmp.x,tmp.y);
[RENDER_STATE]
    Texture[0] Tex
    Texture[1] Next
    TextureCoordinate[0] TexCoo0
    Blend False
    Mip[0] Point
    Mag[0] Linear
    Min[0] Linear
    Mip[1] Point
    Mag[1] Linear
    Min[1] Linear
    ZBuffer False
    ZBufferWrite False
[END]
)FX";
// The three gather functions hand fsrEASU one colour channel each. It depends on SIZETEX and
// SIZEDEST, which sharpeningPass sets.
const char* const kUpscaleText = R"FX(// Edge-adaptive upscaling of stage 0 from SIZETEX to SIZEDEST.
[VERTEXFORMAT]
    XYZ DIFFUSE TEX0
[DEFINES]
    TEXTURE Tex;
    MATRIX PROJ;
    PSVECTOR SIZETEX;
    PSVECTOR SIZEDEST;
[PSFUNCTIONS]
    vec4 FSRGatherRed(vec2 m)
    {
        s = gatherRed(0,m.xy);
        s;
    };
    vec4 FSRGatherGreen(vec2 m)
    {
        s = gatherGreen(0,m.xy);
        s;
    };
    vec4 FSRGatherBlue(vec2 m)
    {
        s = gatherBlue(0,m.xy);
        s;
    };
[TECHNIQUE]
    FSR
[PASS0]
    [POSITION]
        oPos = iPos *4 PROJ;
    [DIFFUSE]
        oDiffuse = iDiffuse;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [SHADER]
        Out = fsrEASU(Tex0);
[RENDER_STATE]
    Texture[0] Tex
    TextureCoordinate[0] TexCoo0
[END]
)FX";

// One built-in effect and how far it has come: effect null with failed false means not tried yet,
// effect set means ready, failed true means it did not compile.
struct PassRecord {
    const char* text;
    VertexBuffer* effect;
    // Remembered so that a text that does not compile is neither compiled nor logged again on each
    // call.
    bool failed;
};

// Indexed by the ImagePass value, so the rows must stay in the enum's order, and a new enumerator
// needs its row at the same position.
PassRecord passes[] = {{kSharpenText, nullptr, false},  {kSharpenExposureText, nullptr, false},
                       {kExposureText, nullptr, false}, {kLuminanceText, nullptr, false},
                       {kMergeText, nullptr, false},    {kUpscaleText, nullptr, false}};

}  // namespace

VertexBuffer* imagePassEffect(ImagePass pass)
{
    PassRecord& r = passes[int(pass)];
    // After a failure effect is still null, so this one return serves both the ready and the
    // failed case.
    if (r.effect || r.failed) return r.effect;
    auto* e = new VertexBuffer();
    VertexBuffer_construct(e);
    // A non-null result is the error message, which is owned here and released with free.
    if (char* message = compileEffect(e, r.text)) {
        std::fprintf(stderr, "image pass effect %d: %s\n", int(pass), message);
        std::free(message);
        deleteVertexBuffer(e);
        r.failed = true;
        return nullptr;
    }
    // Stored only once compiled, so callers never get a half-built effect. The table keeps
    // ownership, and callers must not delete what they are given.
    r.effect = e;
    return e;
}

namespace {

// Render-state types and values.
constexpr int kTargetOption = 74;

void state(int type, int value) { setRenderState(nativesDevice(), type, value); }

void alphaTestOff()
{
    // The switch and the comparison function are both values of the same state type, hence two
    // calls. The comparison is left at "always" as well as the test being disabled.
    state(kAlphaTestState, kSwitchDisable);
    state(kAlphaTestState, kAlways);
}

// Culling on with clockwise front faces.
void cullClockwise()
{
    state(kCullState, kCullOn);
    state(kCullState, kFrontClockwise);
}

// (v, v', 1 / v, 1 / v') in double precision; a size of 0 gives 0.
Vector4 sizeVector(int w, int h)
{
    // For 1920 x 1080 this is (1920, 1080, 0.00052, 0.00093). The test for 0 keeps an infinity out
    // of the effect's vectors.
    return {float(w), float(h), w != 0 ? float(1.0 / double(w)) : 0.0f, h != 0 ? float(1.0 / double(h)) : 0.0f};
}

// The recorded side of secondary surface `constant`; -1 for a value that names none.
int recordedSurfaceSide(int constant, bool width)
{
    // Turns the script's surface constant into the index of the device's size arrays; the constant
    // itself is not an index.
    const int i = secondarySurfaceIndex(constant);
    if (i < 0) return -1;
    return width ? nativesDevice()->surfaceWidth[i] : nativesDevice()->surfaceHeight[i];
}

// The sharpening pass with `sharpen` into (0, 0, w, h) from texture nt.
void sharpeningPass(VertexBuffer* sharpen, int nt, int w, int h, int srcw, int srch, float rcas)
{
    alphaTestOff();
    state(kDepthState, kDepthOff);
    cullClockwise();
    const Vector4 dest = sizeVector(w, h), source = sizeVector(srcw, srch);
    // The source size goes to the upscaling effect only. Asking for it here also compiles it on
    // the first sharpening pass, while the quad below is drawn with the sharpening effect.
    if (VertexBuffer* upscale = imagePassEffect(ImagePass::Upscale)) {
        setEffectVector4(upscale, "SIZETEX", &source);
        setEffectVector4(upscale, "SIZEDEST", &dest);
    }
    // With a null effect no quad is drawn, but the state changes before and after still take
    // place.
    if (sharpen) {
        // Both sizes are the destination's, because sharpening works at the output size and does
        // not scale.
        setEffectVector4(sharpen, "SIZETEX", &dest);
        setEffectVector4(sharpen, "SIZEDEST", &dest);
        setEffectFloat(sharpen, "RCAS", rcas);
        setQuadEffect(nativesDevice(), sharpen);
        setTextureStage0(nativesDevice(), secondaryToTextureNumber(nt));
        // Tinted by the scripts' current quad colour, unlike the other passes here, which draw in
        // plain white.
        const float* c = quadDrawState.quadColour;
        addScreenQuad(nativesDevice(), 0.0f, 0.0f, float(w), float(h), 0, 0, 1, 1, c[0], c[1], c[2], c[3]);
        // The quad must be flushed while the sharpening effect is still set, before the batch goes
        // back to having no effect.
        flushQuads(nativesDevice());
        setQuadEffect(nativesDevice(), nullptr);
    }
    // Depth is switched on whatever it was before the pass; the earlier state is not saved.
    // Culling also stays as cullClockwise left it.
    state(kDepthState, kDepthOn);
    alphaTestOff();
}

// Fills PARAM for both exposure texts: x is the curve's offset, y its exponent. The texts do not
// read z and w.
void setParam(VertexBuffer* e, float prm1, float prm2)
{
    const Vector4 v = {prm1, prm2, 0.0f, 0.0f};
    setEffectVector4(e, "PARAM", &v);
}

// int quadFSR(int nt,int w,int h,int srcw,int srch,float rcas): a negative
// source size is the recorded size of surface nt.
int32_t quadFSR(ScriptVariable* p)
{
    const int nt = p[0].intValue;
    // Width and height are decided separately, so a script may give one and leave the other
    // negative. A 0 counts as given and is passed on.
    const int srcw = p[3].intValue < 0 ? recordedSurfaceSide(nt, true) : p[3].intValue;
    const int srch = p[4].intValue < 0 ? recordedSurfaceSide(nt, false) : p[4].intValue;
    sharpeningPass(imagePassEffect(ImagePass::Sharpen), nt, p[1].intValue, p[2].intValue, srcw, srch, p[5].floatValue);
    return 0;
}

// Like quadFSR, except that the source size is passed on as given, with no lookup of a recorded
// size for negative values.
int32_t quadFSRDim(ScriptVariable* p)
{
    sharpeningPass(imagePassEffect(ImagePass::Sharpen), p[0].intValue, p[1].intValue, p[2].intValue, p[3].intValue,
                   p[4].intValue, p[5].floatValue);
    return 0;
}

// int quadFSRExposure(int nt,int w,int h,int srcw,int srch,float rcas,float prm1,float prm2)
int32_t quadFSRExposure(ScriptVariable* p)
{
    const int nt = p[0].intValue;
    const int srcw = p[3].intValue < 0 ? recordedSurfaceSide(nt, true) : p[3].intValue;
    const int srch = p[4].intValue < 0 ? recordedSurfaceSide(nt, false) : p[4].intValue;
    VertexBuffer* e = imagePassEffect(ImagePass::SharpenExposure);
    // The curve has to be set before sharpeningPass draws. The check is needed only here, as
    // sharpeningPass accepts a null effect itself.
    if (e) setParam(e, p[6].floatValue, p[7].floatValue);
    sharpeningPass(e, nt, p[1].intValue, p[2].intValue, srcw, srch, p[5].floatValue);
    return 0;
}

// int quadExposure(int nt,int x,int y,int w,int h,float prm1,float prm2)
int32_t quadExposure(ScriptVariable* p)
{
    // Same frame of states as sharpeningPass, but the quad covers the script's own rectangle (x,
    // y, w, h) instead of starting at the origin.
    alphaTestOff();
    state(kDepthState, kDepthOff);
    cullClockwise();
    if (VertexBuffer* e = imagePassEffect(ImagePass::Exposure)) {
        setParam(e, p[5].floatValue, p[6].floatValue);
        setQuadEffect(nativesDevice(), e);
        setTextureStage0(nativesDevice(), secondaryToTextureNumber(p[0].intValue));
        addScreenQuad(nativesDevice(), float(p[1].intValue), float(p[2].intValue), float(p[3].intValue),
                      float(p[4].intValue), 0, 0, 1, 1, 1, 1, 1, 1);
        flushQuads(nativesDevice());
        setQuadEffect(nativesDevice(), nullptr);
    }
    state(kDepthState, kDepthOn);
    alphaTestOff();
    return 0;
}

// int quadMerge8x16y(int nt,int nt2,float t): the two textures mixed by the
// fraction of t (toward zero: -0.25 stays -0.25).
int32_t quadMerge8x16y(ScriptVariable* p)
{
    VertexBuffer* e = imagePassEffect(ImagePass::Merge16);
    // Leaves before any state is touched, so a merge whose effect did not compile changes nothing.
    if (!e) return 0;
    const float t = p[2].floatValue;
    // 2.75 mixes with 0.75. A whole number such as 1.0 gives 0, which shows the first texture
    // alone and not the second.
    setEffectFloat(e, "koef", t - std::trunc(t));
    // Both arguments are used directly as texture numbers; the other passes convert theirs with
    // secondaryToTextureNumber.
    setEffectTexture(e, "Next", p[1].intValue);
    setQuadEffect(nativesDevice(), e);
    cullClockwise();
    state(kBlendState, kBlendOff);
    state(kDepthState, kDepthOff);
    setTextureStage0(nativesDevice(), p[0].intValue);
    addScreenQuad(nativesDevice(), 0.0f, 0.0f, float(getRenderTargetWidth(nativesDevice())),
                  float(getRenderTargetHeight(nativesDevice())), 0, 0, 1, 1, 1, 1, 1, 1);
    setQuadEffect(nativesDevice(), nullptr);
    return 0;
}

// The brightness measure works on one call in thirteen; the others answer
// the last measured value.
int exposureCounter = 0;
// Stays 0 until the first successful measure, and keeps its last value when the effect is missing
// or the pixels cannot be read.
float measuredBrightness = 0.0f;

// Draws the texture's grey values into the first secondary surface, reads that surface back and
// averages it. What the surface held before is drawn over, so scripts cannot keep an image there
// across a measure.
float measureBrightness(int nt)
{
    RenderDevice* d = nativesDevice();
    VertexBuffer* e = imagePassEffect(ImagePass::Luminance);
    if (!e) return measuredBrightness;
    // Read before the switch to the secondary surface, so that the script's own target can be set
    // again afterwards. An unset option means the primary target.
    const int remembered = getDeviceOption(d, kTargetOption);
    state(kTargetPassState, kSecondary1);
    setTextureStage0(d, secondaryToTextureNumber(nt));
    setQuadEffect(d, e);
    addScreenQuad(d, 0.0f, 0.0f, float(d->surfaceWidth[0]), float(d->surfaceHeight[0]), 0, 0, 1, 1, 1, 1, 1, 1);
    setQuadEffect(d, nullptr);
    setRenderTargetAndViewport(&mainScene, remembered == kOptionUnset ? kRenderPrimary : remembered);
    uint8_t* pixels = nullptr;
    int w = 0, h = 0;
    readSecondarySurfacePixels(d, kSecondary1, &pixels, &w, &h);
    if (pixels && w > 0 && h > 0) {
        double sum = 0.0;
        // Widened before the multiplication, so that large sizes do not overflow an int.
        const int64_t count = int64_t(w) * h;
        // Pixels are four bytes apart and the first byte stands for the grey value. The mean is
        // therefore on the 0 to 255 scale: two pixels of 100 and 200 give 150.
        for (int64_t i = 0; i < count; ++i) sum += pixels[i * 4];
        measuredBrightness = float(sum / double(count));
    }
    // The buffer belongs to this function after the read; free also accepts the null left when
    // nothing was read.
    std::free(pixels);
    return measuredBrightness;
}

// Calls 1, 14, 27 and so on measure, and nt matters only on those. The count is shared by all
// callers, so a script alternating between textures gets whichever was measured last.
float calculateExposition(ScriptVariable* p)
{
    if (exposureCounter == 0) measureBrightness(p[0].intValue);
    // Runs 0 to 12 and back to 0, which makes the thirteen steps.
    exposureCounter = exposureCounter + 1 > 12 ? 0 : exposureCounter + 1;
    return measuredBrightness;
}

// Ties each script declaration to its function. Those returning int stand in the first function
// column, the one returning float in the second. Rows that differ only in the capital letter share
// one function.
const NativeBody kImagePassBodies[] = {
    {"int quadFSR(int nt,int w,int h,int srcw,int srch,float rcas)", quadFSR, nullptr, nullptr},
    {"int QuadFSR(int nt,int w,int h,int srcw,int srch,float rcas)", quadFSR, nullptr, nullptr},
    {"int quadFSRDim(int nt,int w,int h,int srcw,int srch,float rcas)", quadFSRDim, nullptr, nullptr},
    {"int QuadFSRDim(int nt,int w,int h,int srcw,int srch,float rcas)", quadFSRDim, nullptr, nullptr},
    {"int quadFSRExposure(int nt,int w,int h,int srcw,int srch,float rcas,float prm1,float prm2)", quadFSRExposure,
     nullptr, nullptr},
    {"int QuadFSRExposure(int nt,int w,int h,int srcw,int srch,float rcas,float prm1,float prm2)", quadFSRExposure,
     nullptr, nullptr},
    {"int quadExposure(int nt,int x,int y,int w,int h,float prm1,float prm2)", quadExposure, nullptr, nullptr},
    {"int QuadExposure(int nt,int x,int y,int w,int h,float prm1,float prm2)", quadExposure, nullptr, nullptr},
    {"int quadMerge8x16y(int nt,int nt2,float t)", quadMerge8x16y, nullptr, nullptr},
    {"float calculateExposition(int nt)", nullptr, calculateExposition, nullptr},
};

}  // namespace

// The row count is computed from the table, so adding a native needs only a new row.
const NativeFamily imagePassesNativeFamily = {"natives/image_passes.cpp", kImagePassBodies,
                                              (int)(sizeof(kImagePassBodies) / sizeof(kImagePassBodies[0]))};
