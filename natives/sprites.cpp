// Sprite natives: sizes of a registered sprite and its drawing by name or by
// number, straight, rotated, or bent along an arc, through the device's 2D
// quad batch with the quad natives' coordinates and texture numbers. No
// render state is changed and nothing is flushed. The sprite table and its
// look-up by name are the interface layer's (ui/sprite_table.h).
//
// A name the table does not hold, or a number outside the table, draws
// nothing and gives the size 0.0.
#include <cmath>
#include <string>

#include "natives/acting_context.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "scene/quad_draw_state.h"
#include "ui/sprite_table.h"

namespace {

constexpr float kDegrees = 3.1415927f / 180.0f;
// A strip is cut into at most one batch of quads: more cannot show and a
// script's huge count would stall the frame.
constexpr int kMaxBendQuads = kQuadBatchCapacity;

const SpriteRecord* byName(const ScriptVariable* p)
{
    const std::string name = nativeCellText(nativeRunningFunction(), &p[0]);
    return spriteAt(findSpriteByName(name.c_str()));
}

const SpriteRecord* byId(const ScriptVariable* p) { return spriteAt(p[0].intValue); }

float width(const SpriteRecord* s) { return s ? s->u2 - s->u1 : 0.0f; }
float height(const SpriteRecord* s) { return s ? s->v2 - s->v1 : 0.0f; }

float spriteGetWidth(ScriptVariable* p) { return width(byName(p)); }
float spriteGetWidthById(ScriptVariable* p) { return width(byId(p)); }
float spriteGetHeight(ScriptVariable* p) { return height(byName(p)); }
float spriteGetHeightById(ScriptVariable* p) { return height(byId(p)); }

void bindTexture(const SpriteRecord* s) { setTextureStage0(nativesDevice(), secondaryToTextureNumber(s->texture)); }

// (x, y, w, h) at cells 1 to 4, the colour at 5 to 8.
int32_t drawStraight(const SpriteRecord* s, const ScriptVariable* p)
{
    if (!s) return 0;
    bindTexture(s);
    addScreenQuad(nativesDevice(), float(p[1].intValue), float(p[2].intValue), float(p[3].intValue),
                  float(p[4].intValue), s->u1, s->v1, s->u2, s->v2, p[5].floatValue, p[6].floatValue, p[7].floatValue,
                  p[8].floatValue);
    return 0;
}

// Centre (x, y), half extents (w, h) at cells 1 to 4, degrees at 5, the colour at 6 to 9.
int32_t drawRotated(const SpriteRecord* s, const ScriptVariable* p)
{
    if (!s) return 0;
    bindTexture(s);
    addRotatedScreenQuad(nativesDevice(), float(p[1].intValue), float(p[2].intValue), float(p[3].intValue),
                         float(p[4].intValue), p[5].floatValue, s->u1, s->v1, s->u2, s->v2, p[6].floatValue,
                         p[7].floatValue, p[8].floatValue, p[9].floatValue);
    return 0;
}

int32_t spriteDraw(ScriptVariable* p) { return drawStraight(byName(p), p); }

int32_t spriteDrawId(ScriptVariable* p) { return drawStraight(byId(p), p); }

int32_t spriteDrawRot(ScriptVariable* p) { return drawRotated(byName(p), p); }

int32_t spriteDrawRotId(ScriptVariable* p) { return drawRotated(byId(p), p); }

struct Bend {
    float x, y;
    int def;
    float radius, wide, angle, rot;
    float r, g, b, a;
};

// The strip of `def` quads along the arc of radius R from (x, y): its centre
// is (x - sR, y), s the sign of the angle, so a positive angle curves up to
// the left and a negative one up to the right. The inner edge takes u1 and
// the outer u2; v runs from v2 at the start to v1 at the end. Each corner is
// turned by rot degrees about (x, y).
void drawBent(const SpriteRecord* spr, const Bend& k)
{
    if (!spr || k.def < 1) return;
    const int def = k.def < kMaxBendQuads ? k.def : kMaxBendQuads;
    bindTexture(spr);
    const float c = std::fabs(k.angle) * kDegrees;
    const float s = k.angle < 0.0f ? -1.0f : 1.0f;
    const float cx = k.x - s * k.radius;
    const float inner = k.radius - k.wide / 2.0f, outer = k.radius + k.wide / 2.0f;
    const float cr = std::cos(k.rot * kDegrees), sr = std::sin(k.rot * kDegrees);
    auto point = [&](float a, float q, float* px, float* py) {
        const float ox = cx + s * q * std::cos(a) - k.x, oy = -q * std::sin(a);
        *px = k.x + ox * cr + oy * sr;
        *py = k.y - ox * sr + oy * cr;
    };
    const float dv = spr->v1 - spr->v2;
    for (int i = 0; i < def; ++i) {
        const float a0 = float(i) * c / float(def), a1 = float(i + 1) * c / float(def);
        const float vStart = spr->v2 + dv * float(i) / float(def);
        const float vEnd = spr->v2 + dv * float(i + 1) / float(def);
        float ix1, iy1, ox1, oy1, ox0, oy0, ix0, iy0;
        point(a1, inner, &ix1, &iy1);
        point(a1, outer, &ox1, &oy1);
        point(a0, outer, &ox0, &oy0);
        point(a0, inner, &ix0, &iy0);
        // Top-left, top-right, bottom-right, bottom-left; mirrored for a
        // negative angle, where the inner edge lies on the right.
        if (s > 0.0f)
            addScreenQuadCorners(nativesDevice(), ix1, iy1, ox1, oy1, ox0, oy0, ix0, iy0, spr->u1, vEnd, spr->u2,
                                 vStart, k.r, k.g, k.b, k.a);
        else
            addScreenQuadCorners(nativesDevice(), ox1, oy1, ix1, iy1, ix0, iy0, ox0, oy0, spr->u2, vEnd, spr->u1,
                                 vStart, k.r, k.g, k.b, k.a);
    }
}

// int spriteDrawBend(char * _name,int x,int y,int def,float R,float wide,float angle,float r,float g,float b,float a)
int32_t spriteDrawBend(ScriptVariable* p)
{
    drawBent(byName(p), {float(p[1].intValue), float(p[2].intValue), p[3].intValue, p[4].floatValue, p[5].floatValue,
                         p[6].floatValue, 0.0f, p[7].floatValue, p[8].floatValue, p[9].floatValue, p[10].floatValue});
    return 0;
}

// int spriteDrawBendRot(char * _name,int x,int y,int def,float R,float wide,float angle,float rot,float r,float g,float
// b,float a)
int32_t spriteDrawBendRot(ScriptVariable* p)
{
    drawBent(byName(p),
             {float(p[1].intValue), float(p[2].intValue), p[3].intValue, p[4].floatValue, p[5].floatValue,
              p[6].floatValue, p[7].floatValue, p[8].floatValue, p[9].floatValue, p[10].floatValue, p[11].floatValue});
    return 0;
}

// The table's own natives: a name cut at 63 characters, -1 when the table
// is full.
int32_t spriteAdd(ScriptVariable* p)
{
    const std::string name = nativeCellText(nativeRunningFunction(), &p[0]);
    return appendSprite(name.c_str(), p[1].intValue, p[2].floatValue, p[3].floatValue, p[4].floatValue,
                        p[5].floatValue);
}

int32_t spriteReset(ScriptVariable*)
{
    resetSpriteTable();
    return 0;
}

int32_t spriteId(ScriptVariable* p)
{
    const std::string name = nativeCellText(nativeRunningFunction(), &p[0]);
    return findSpriteByName(name.c_str());
}

const NativeBody kSpriteBodies[] = {
    {"int spriteAdd(char * _name,int nt,float xm1,float ym1,float xm2,float ym2)", spriteAdd, nullptr, nullptr},
    {"int spriteReset()", spriteReset, nullptr, nullptr},
    {"int spriteId(char * _name)", spriteId, nullptr, nullptr},
    {"float spriteGetWidth(char *_name)", nullptr, spriteGetWidth, nullptr},
    {"float spriteGetWidthById(int id)", nullptr, spriteGetWidthById, nullptr},
    {"float spriteGetHeight(char *_name)", nullptr, spriteGetHeight, nullptr},
    {"float spriteGetHeightById(int id)", nullptr, spriteGetHeightById, nullptr},
    {"int spriteDraw(char * _name,int x,int y,int w,int h,float r,float g,float b,float a)", spriteDraw, nullptr,
     nullptr},
    {"int spriteDrawId(int id,int x,int y,int w,int h,float r,float g,float b,float a)", spriteDrawId, nullptr,
     nullptr},
    {"int spriteDrawRot(char * _name,int x,int y,int w,int h,float ang,float r,float g,float b,float a)", spriteDrawRot,
     nullptr, nullptr},
    {"int spriteDrawRotId(int id,int x,int y,int w,int h,float ang,float r,float g,float b,float a)", spriteDrawRotId,
     nullptr, nullptr},
    {"int spriteDrawBend(char * _name,int x,int y,int def,float R,float wide,float angle,float r,float g,float b,float "
     "a)",
     spriteDrawBend, nullptr, nullptr},
    {"int spriteDrawBendRot(char * _name,int x,int y,int def,float R,float wide,float angle,float rot,float r,float "
     "g,float b,float a)",
     spriteDrawBendRot, nullptr, nullptr},
};

}  // namespace

const NativeFamily spritesNativeFamily = {"natives/sprites.cpp", kSpriteBodies,
                                          (int)(sizeof(kSpriteBodies) / sizeof(kSpriteBodies[0]))};
