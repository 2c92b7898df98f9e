// Lightning bolts: each bolt a jagged line from recursive midpoint
// displacement with numbers from the engine's fixed random table, drawn as a
// camera-facing ribbon with additive blending. Each bolt keeps its place in
// the table and moves it on by 50 numbers per draw, so its shape changes
// from frame to frame and comes back after 512 draws.
#include <cmath>

#include "render/device/draw_core.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/scene_overlays.h"
#include "scene/scene_context.h"
#include "scene/thunder_banks.h"

// Drawing a bolt runs through shared state: its seed is loaded into thunderSeed, subdivideBolt
// fills this array while nextBoltRandom moves the seed on, the seed goes back into the bolt, and
// the ribbon's vertex pairs are placed around the points. One array, one seed and one vertex
// buffer serve the bolts in turn, so a bolt must be drawn before the next is subdivided.
// setThunderRibbon has to supply the buffer first; without it no bolt is drawn and no seed moves.
Vector3 boltPoints[kBoltPoints];

namespace {

constexpr int kRandomCount = 1024;
constexpr int kRibbonPairs = 12;

VertexBuffer* ribbonBuffer = nullptr;
const int32_t* randomTable = nullptr;

int32_t nextBoltRandom()
{
    // A seed outside 0 to 1023 restarts at 0, which keeps the table read in bounds. Without a
    // table the number is 0, so a bolt between the same ends keeps one shape.
    if (thunderSeed < 0 || thunderSeed >= kRandomCount) thunderSeed = 0;
    const int32_t r = randomTable ? randomTable[thunderSeed] : 0;
    thunderSeed = (thunderSeed + 1) % kRandomCount;
    return r;
}

}  // namespace

// Keeps both pointers without copying or freeing, so they must outlive the drawing; the table must
// hold at least 1,024 numbers.
void setThunderRibbon(VertexBuffer* buffer, const int32_t* table)
{
    ribbonBuffer = buffer;
    randomTable = table;
}

void subdivideBolt(int a, int b, Vector3 p, Vector3 q)
{
    if (a == b || a < 0 || b < 0 || a >= kBoltPoints || b >= kBoltPoints) return;
    Vector3 n = {q.x - p.x, q.y - p.y, q.z - p.z};
    const float d = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (d > 0.0f) n = {n.x / d, n.y / d, n.z / d};
    // Both numbers are taken in every call, also when no midpoint follows.
    const int32_t r1 = nextBoltRandom(), r2 = nextBoltRandom();
    // For non-negative numbers an offset lies between -1/8 and just under 1/8 of the segment's
    // length: d = 80 and r1 = 75 give 25 * 80 / 400 = 5. Shorter segments therefore get smaller
    // kinks.
    const float e1 = float((r1 % 100) - 50) * d / 400.0f, e2 = float((r2 % 100) - 50) * d / 400.0f;
    Vector3 u0, u1;
    vec3Base(&u0, &n, 0);
    vec3Base(&u1, &n, 1);
    boltPoints[a] = p;
    boltPoints[b] = q;
    if (b - a >= 2) {
        const Vector3 m = {(p.x + q.x) / 2 + u0.x * e1 + u1.x * e2, (p.y + q.y) / 2 + u0.y * e1 + u1.y * e2,
                           (p.z + q.z) / 2 + u0.z * e1 + u1.z * e2};
        const int mid = (a + b) / 2;
        // Depth first, first half before second: this order decides which table numbers bend which
        // point. The recursion ends at neighbouring points.
        subdivideBolt(a, mid, p, m);
        subdivideBolt(mid, b, m, q);
    }
}

void drawThunderBolts(ThunderBank* bank, Vector3 eye, Vector3 target)
{
    RenderDevice* d = mainScene.device;
    if (!d) return;
    const Vector3 view = {eye.x - target.x, eye.y - target.y, eye.z - target.z};
    setUpVector(view.x, view.y, view.z);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kDepthState, kDepthWriteOff);
    setRenderState(d, kBlendState, kBlendHigh);
    setWorldIdentity(d);
    const int count =
        bank ? (bank->count < 0 ? 0 : (bank->count > kThunderBoltsPerBank ? kThunderBoltsPerBank : bank->count)) : 0;
    for (int k = 0; k < count && ribbonBuffer; ++k) {
        ThunderBolt& bolt = bank->bolts[k];
        TextureManager* saved = d->sceneManager;
        if (bolt.textureManager) setTextureManager(d, bolt.textureManager);
        thunderSeed = bolt.seed;
        subdivideBolt(0, kBoltPoints - 1, bolt.start, bolt.end);
        const Vector3 ab = {bolt.end.x - bolt.start.x, bolt.end.y - bolt.start.y, bolt.end.z - bolt.start.z};
        // Half the ribbon's width: a bolt 140 units long reaches 2 units to either side of its
        // points.
        const float h = std::sqrt(ab.x * ab.x + ab.y * ab.y + ab.z * ab.z) / 70.0f;
        Vector3 v = view, side;
        vec3Normalize(&v);
        vec3Base(&side, &v, 1);
        bolt.seed = thunderSeed;
        lockVertexBuffer(ribbonBuffer);
        for (int p = 0; p < kRibbonPairs; ++p) {
            const Vector3& c = boltPoints[p];
            setVertexPositionXYZ(ribbonBuffer, 2 * p, c.x - side.x * h, c.y - side.y * h, c.z - side.z * h);
            setVertexPositionXYZ(ribbonBuffer, 2 * p + 1, c.x + side.x * h, c.y + side.y * h, c.z + side.z * h);
            setVertexTexCoord(ribbonBuffer, 2 * p, 0.0f, 1.0f / 3.0f);
            setVertexTexCoord(ribbonBuffer, 2 * p + 1, 1.0f, 1.0f / 3.0f);
            setVertexColor(ribbonBuffer, 2 * p, 1, 1, 1, bolt.alpha);
            setVertexColor(ribbonBuffer, 2 * p + 1, 1, 1, 1, bolt.alpha);
        }
        unlockVertexBuffer(ribbonBuffer);
        setTextureStage0(d, bolt.texture);
        setCurrentVertexBuffer(d, ribbonBuffer);
        drawCurrentVertexBuffer(d);
        if (bolt.textureManager) setTextureManager(d, saved);
    }
    setRenderState(d, kBlendState, kBlendOff);
    setRenderState(d, kDepthState, kDepthOn);
    setUpVector(0.0f, -1.0f, 0.0f);
}
