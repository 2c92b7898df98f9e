// Immediate 2D text and shape natives: formatted texts in the engine text
// font at fractions of the render target or at a projected world point,
// strings, multi-line strings and single characters in the selected font at
// pixels, 3D quads, 2D triangles and circle outlines.
//
// The text natives draw with the depth test off and blending on and put both
// back afterwards; a string colour above 1 draws additively with each channel
// lowered by 1 (held at 0). Formatted texts and lines are cut at 1,023
// characters. Positions are not clipped here (the device clips); a NaN
// position draws nothing.
#include <algorithm>
#include <cmath>
#include <string>

#include "mesh/mesh_object.h"
#include "natives/acting_context.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "render/device/line_batch.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "ui/bitmap_font.h"
#include "ui/engine_fonts.h"
#include "ui/text_params.h"

namespace {

constexpr int kWhiteTexture = 1023;
constexpr int kLineChars = kTextParamOutput - 1;
constexpr int kCircleSegments = 64;

bool isNumber(float v) { return v == v; }

std::string cellText(ScriptVariable* p, int i) { return nativeCellText(nativeRunningFunction(), &p[i]); }

// ---- the text frame ----

void beginText(bool additive)
{
    flushQuads(nativesDevice());
    setRenderState(nativesDevice(), kDepthState, kDepthOff);
    setRenderState(nativesDevice(), kBlendState, additive ? kBlendAdd : kBlendOn);
}

void endText()
{
    flushQuads(nativesDevice());
    setRenderState(nativesDevice(), kBlendState, kBlendOff);
    setRenderState(nativesDevice(), kDepthState, kDepthOn);
}

struct TextColour {
    float r, g, b;
    bool additive;
};

TextColour stringColour(float r, float g, float b)
{
    if (r > 1.0f || g > 1.0f || b > 1.0f)
        return {std::max(0.0f, r - 1.0f), std::max(0.0f, g - 1.0f), std::max(0.0f, b - 1.0f), true};
    return {r, g, b, false};
}

// ---- formatted texts in the engine text font ----

enum class Align { Left, Centre, Right };

void drawFormatted(ScriptVariable* p, float x, float y, float r, float g, float b, float scale, Align align)
{
    if (!isNumber(x) || !isNumber(y)) return;
    const std::string format = cellText(p, 0);
    char text[kTextParamOutput];
    formatTextParams(format.c_str(), text);
    BitmapFont* font = &engineTextFont;
    beginText(false);
    switch (align) {
    case Align::Left: drawFontString(font, x, y, text, scale, r, g, b); break;
    case Align::Centre: drawFontStringCentered(font, x, y, text, scale, r, g, b); break;
    case Align::Right: {
        const float width = measureFontString(font, text) * scale;
        const float shift = isNumber(width) ? std::trunc(std::clamp(width, -1.0e9f, 1.0e9f)) : 0.0f;
        drawFontString(font, x - shift, y, text, scale, r, g, b);
        break;
    }
    }
    endText();
}

float targetWidth() { return float(getRenderTargetWidth(nativesDevice())); }
float targetHeight() { return float(getRenderTargetHeight(nativesDevice())); }

int32_t drawTextParam(ScriptVariable* p)
{
    drawFormatted(p, p[1].floatValue * targetWidth(), p[2].floatValue * targetHeight(), p[3].floatValue,
                  p[4].floatValue, p[5].floatValue, p[6].floatValue, Align::Left);
    return 0;
}

int32_t drawCenteredTextParam(ScriptVariable* p)
{
    drawFormatted(p, p[1].floatValue * targetWidth(), p[2].floatValue * targetHeight(), p[3].floatValue,
                  p[4].floatValue, p[5].floatValue, p[6].floatValue, Align::Centre);
    return 0;
}

int32_t drawRightTextParam(ScriptVariable* p)
{
    drawFormatted(p, p[1].floatValue * targetWidth(), p[2].floatValue * targetHeight(), p[3].floatValue,
                  p[4].floatValue, p[5].floatValue, p[6].floatValue, Align::Right);
    return 0;
}

// The row vector (v, 1) times m, divided by its fourth component.
void throughMatrix(float v[3], const Matrix4& m)
{
    float out[4];
    for (int k = 0; k < 4; k++) out[k] = v[0] * m[k] + v[1] * m[4 + k] + v[2] * m[8 + k] + m[12 + k];
    for (int k = 0; k < 3; k++) v[k] = out[k] / out[3];
}

// The world point through the view, the projection and the screen matrix,
// each with its divide; no world matrix, and points behind the eye are kept.
int32_t drawText3DParam(ScriptVariable* p)
{
    float v[3] = {p[1].floatValue, p[2].floatValue, p[3].floatValue};
    throughMatrix(v, nativesDevice()->matrices[kViewMatrix]);
    throughMatrix(v, nativesDevice()->matrices[kProjectionMatrix]);
    throughMatrix(v, nativesDevice()->matrices[kScreenMatrix]);
    if (!std::isfinite(v[0]) || !std::isfinite(v[1])) return 0;
    drawFormatted(p, v[0], v[1], p[4].floatValue, p[5].floatValue, p[6].floatValue, p[7].floatValue, Align::Centre);
    return 0;
}

// ---- strings in the selected font ----

int32_t drawStringAligned(ScriptVariable* p, bool centred)
{
    const float x = p[0].floatValue, y = p[1].floatValue, scale = p[3].floatValue;
    if (!isNumber(x) || !isNumber(y)) return 0;
    const std::string text = cellText(p, 2);
    const TextColour c = stringColour(p[4].floatValue, p[5].floatValue, p[6].floatValue);
    beginText(c.additive);
    if (centred) drawFontStringCentered(currentTextFont(), x, y, text.c_str(), scale, c.r, c.g, c.b);
    else drawFontString(currentTextFont(), x, y, text.c_str(), scale, c.r, c.g, c.b);
    endText();
    return 0;
}

int32_t drawString(ScriptVariable* p) { return drawStringAligned(p, false); }
int32_t drawStringCenter(ScriptVariable* p) { return drawStringAligned(p, true); }

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

// Line k at y + k x glyph height x scale; a run of CR and LF is one break.
int32_t drawStringMultiline(ScriptVariable* p)
{
    const float x = p[0].floatValue, y = p[1].floatValue, scale = p[3].floatValue;
    if (!isNumber(x) || !isNumber(y)) return 0;
    const std::string text = cellText(p, 2);
    const TextColour c = stringColour(p[4].floatValue, p[5].floatValue, p[6].floatValue);
    BitmapFont* font = currentTextFont();
    const float step = float(font->glyphHeight) * scale;
    beginText(c.additive);
    size_t at = 0;
    for (int k = 0; at < text.size(); k++) {
        while (at < text.size() && isLineBreak(text[at])) at++;
        if (at >= text.size()) break;
        size_t end = at;
        while (end < text.size() && !isLineBreak(text[end])) end++;
        const std::string line = text.substr(at, std::min<size_t>(end - at, kLineChars));
        drawFontString(font, x, y + float(k) * step, line.c_str(), scale, c.r, c.g, c.b);
        at = end;
    }
    endText();
    return 0;
}

// The advance of one character (its low byte): the space width x scale for a
// space, which draws nothing, else the glyph's width plus the letter spacing.
float drawCar(ScriptVariable* p)
{
    const float x = p[0].floatValue, y = p[1].floatValue, scale = p[3].floatValue;
    const int ch = p[2].intValue & 255;
    BitmapFont* font = currentTextFont();
    if (ch == ' ') return font->spaceWidth * scale;
    const TextColour c = stringColour(p[4].floatValue, p[5].floatValue, p[6].floatValue);
    float width = 0.0f;
    if (isNumber(x) && isNumber(y)) {
        beginText(c.additive);
        width = drawFontChar(font, x, y, ch, scale, c.r, c.g, c.b);
        endText();
    } else {
        FontQuad q;
        if (fontCharQuad(font, 0.0f, 0.0f, uint8_t(ch), scale, 0, 0, 0, &q)) width = q.width;
    }
    return width + font->letterSpacing * scale;
}

// ---- shapes ----

// The four corners of a 3D quad native; false when a cell holds no vector.
bool quadCorners(ScriptVariable* p, MeshVertex v[4])
{
    ScriptFunction* f = nativeRunningFunction();
    for (int i = 0; i < 4; i++) {
        const float* xyz = nativeCellFloats(f, &p[i], 3);
        if (!xyz) return false;
        v[i] = MeshVertex{};
        v[i].pos = {xyz[0], xyz[1], xyz[2]};
    }
    return true;
}

void setQuadUVs(MeshVertex v[4], float u1, float v1, float u2, float v2)
{
    v[0].uv = {u1, v1};
    v[1].uv = {u2, v1};
    v[2].uv = {u2, v2};
    v[3].uv = {u1, v2};
}

int32_t draw3DQuad(ScriptVariable* p)
{
    MeshVertex v[4];
    if (!quadCorners(p, v)) return -1;
    setQuadUVs(v, 0.0f, 0.0f, 1.0f, 1.0f);
    drawQuad3DNow(nativesDevice(), v[0], v[1], v[2], v[3], p[4].floatValue, p[5].floatValue, p[6].floatValue,
                  p[7].floatValue);
    return 0;
}

int32_t draw3DQuadUV(ScriptVariable* p)
{
    MeshVertex v[4];
    if (!quadCorners(p, v)) return -1;
    setQuadUVs(v, p[4].floatValue, p[5].floatValue, p[6].floatValue, p[7].floatValue);
    drawQuad3DNow(nativesDevice(), v[0], v[1], v[2], v[3], p[8].floatValue, p[9].floatValue, p[10].floatValue,
                  p[11].floatValue);
    return 0;
}

int32_t drawTriangle(ScriptVariable* p)
{
    for (int i = 0; i < 6; i++)
        if (!isNumber(p[i].floatValue)) return 0;
    drawTriangle2D(nativesDevice(), p[0].floatValue, p[1].floatValue, p[2].floatValue, p[3].floatValue, p[4].floatValue,
                   p[5].floatValue, p[6].floatValue, p[7].floatValue, p[8].floatValue, p[9].floatValue,
                   p[10].floatValue, p[11].floatValue, p[12].floatValue, p[13].floatValue, p[14].floatValue,
                   p[15].floatValue);
    return 0;
}

// 64 segments on the white texture, blending on around them; the depth test
// stays off afterwards.
int32_t drawCircle(ScriptVariable* p)
{
    const float x = p[0].floatValue, y = p[1].floatValue, radius = p[2].floatValue;
    if (!isNumber(x) || !isNumber(y) || !isNumber(radius)) return 0;
    setRenderState(nativesDevice(), kDepthState, kDepthOff);
    setRenderState(nativesDevice(), kBlendState, kBlendOn);
    setTextureStage0(nativesDevice(), kWhiteTexture);
    const double step = 3.14159265358979323846 / 32.0;
    for (int i = 0; i < kCircleSegments; i++) {
        const float x1 = x + radius * float(std::cos(i * step)), y1 = y + radius * float(std::sin(i * step));
        const float x2 = x + radius * float(std::cos((i + 1) * step)),
                    y2 = y + radius * float(std::sin((i + 1) * step));
        addLine2D(nativesDevice(), x1, y1, x2, y2, p[3].floatValue, p[4].floatValue, p[5].floatValue);
    }
    flushLines(nativesDevice());
    setRenderState(nativesDevice(), kBlendState, kBlendOff);
    return 0;
}

const NativeBody kTextDrawingBodies[] = {
    {"int drawTextParam(char *format,float x,float y,float r,float g,float b,float scale)", drawTextParam, nullptr,
     nullptr},
    {"int drawCenteredTextParam(char *format,float x,float y,float r,float g,float b,float scale)",
     drawCenteredTextParam, nullptr, nullptr},
    {"int drawRightTextParam(char *format,float x,float y,float r,float g,float b,float scale)", drawRightTextParam,
     nullptr, nullptr},
    {"int drawText3DParam(char *format,float x,float y,float z,float r,float g,float b,float scale)", drawText3DParam,
     nullptr, nullptr},
    {"int drawString(float x,float y,char *_s,float scale,float r,float g,float b)", drawString, nullptr, nullptr},
    {"int drawStringCenter(float x,float y,char *_s,float scale,float r,float g,float b)", drawStringCenter, nullptr,
     nullptr},
    {"int drawStringMultiline(float x,float y,char *_s,float scale,float r,float g,float b)", drawStringMultiline,
     nullptr, nullptr},
    {"float drawCar(float x,float y,int ch,float scale,float r,float g,float b)", nullptr, drawCar, nullptr},
    {"int draw3DQuad(vector A,vector B,vector C,vector D,float r,float g,float b,float a)", draw3DQuad, nullptr,
     nullptr},
    {"int draw3DQuadUV(vector A,vector B,vector C,vector D,float u1,float v1,float u2,float v2,float r,float g,float "
     "b,float a)",
     draw3DQuadUV, nullptr, nullptr},
    {"int drawTriangle(float x0,float y0,float x1,float y1,float x2,float y2,float u0,float v0,float u1,float v1,float "
     "u2,float v2,float r,float g,float b,float a)",
     drawTriangle, nullptr, nullptr},
    {"int drawCircle(float x,float y,float R,float r,float g,float b)", drawCircle, nullptr, nullptr},
};

}  // namespace

const NativeFamily textDrawingNativeFamily = {"natives/text_drawing.cpp", kTextDrawingBodies,
                                              (int)(sizeof(kTextDrawingBodies) / sizeof(kTextDrawingBodies[0]))};
