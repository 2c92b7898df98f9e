// Petals sets built whole (clouds from an image, grass on an object's faces),
// the scatter of particles over a texture's texel grid, the fire step that
// scripts run on single flames, and the static card buffer of a set.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "base/math3d.h"
#include "base/random_table.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "mesh/segment_queries.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/petals.h"
#include "renderers/petals_internal.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"

namespace {

// Builds whole petals sets, scatters particles over a texture and turns a set into a fixed buffer
// of cards. The cloud and grass builders size a set, fill it from the shared random table and end
// in finishBuiltSet, which builds the vertex buffer and then attaches the card effects. The
// scatter only adds to a set it is given, through the emitters. The static buffer is made from the
// particles as they are at the call, so it has to be set again to show later changes. fireStep
// stands apart and touches no set.
constexpr int kCloudCount = 4096;
constexpr size_t kCloudGridBytes = 256 * 256;
constexpr int kGrassTries = 5;

// A table random as a fraction in [0, 2).
float unit(int32_t q) { return float(q) / 32768.0f; }

// The set points at both card effects with "tex" in association slot 1.
void useCardEffects(PetalsSet* set, bool clearFirst)
{
    set->cardEffect = petalsCardEffect1;
    set->cardEffect2 = petalsCardEffect2;
    for (VertexBuffer* e : {petalsCardEffect1, petalsCardEffect2}) {
        if (!e) continue;
        if (clearFirst) clearEffectAssociations(e);
        setEffectAssociation(e, "tex", 1);
    }
}

void finishBuiltSet(PetalsSet* set)
{
    buildPetalsVertexBuffer(set);
    useCardEffects(set, false);
}

// The object's world box from its world vertices.
void refreshWorldBox(MeshObject* o)
{
    float* b = o->worldBox;
    b[0] = b[2] = b[4] = 1.0e30f;
    b[1] = b[3] = b[5] = -1.0e30f;
    for (int i = 0; i < o->vertexCount; i++) {
        const Vector3& p = o->vertices[i].world;
        b[0] = std::fmin(b[0], p.x), b[1] = std::fmax(b[1], p.x);
        b[2] = std::fmin(b[2], p.y), b[3] = std::fmax(b[3], p.y);
        b[4] = std::fmin(b[4], p.z), b[5] = std::fmax(b[5], p.z);
    }
}

bool validFace(const MeshObject* o, const MeshFace& f)
{
    for (int k = 0; k < 3; k++)
        if (f.v[k] < 0 || f.v[k] >= o->vertexCount) return false;
    return true;
}

// A point hidden under a face of another texture of another world object:
// the vertical segment of 4 units through it hits that face above it (y
// grows downwards, so above is a smaller y).
bool hiddenPoint(SceneContext* scene, int32_t self, Vector3 p, int32_t nt)
{
    const int count = std::min(scene->worldCount, kSceneWorldObjects);
    const Vector3 a = {p.x, p.y - 2.0f, p.z}, b = {p.x, p.y + 2.0f, p.z};
    for (int m = 0; m < count; m++) {
        if (m == self) continue;
        MeshObject* o = scene->worldObjects[m];
        if (!o || !o->faces) continue;
        const float* box = o->worldBox;
        if (!(box[0] < p.x && p.x < box[1] && box[4] < p.z && p.z < box[5])) continue;
        if (!intersectSegmentObject(o, a, b, a)) continue;
        if (o->hitFace < 0 || o->hitFace >= o->faceCount) continue;
        // For p.y = 10 the segment runs from 8 to 12: a hit at 9 hides the point, one at 11 does
        // not. A face with texture nt does not hide it either.
        if (o->hitPoint.y < p.y && o->faces[o->hitFace].texture != nt) return true;
    }
    return false;
}

// Sorts kinds into the three card layouts of the static buffer: 4 for impostors, 5 for clouds, 0
// for the rest.
int kindClass(int kind) { return kind == kPetalImpostor ? 4 : (kind == kPetalCloud ? 5 : 0); }

}  // namespace

// Spreads particles in proportion to alpha and returns the number of emitter calls. That can
// exceed the set's capacity, because a full set reuses slots.
int32_t petalsScatterFromTexture(PetalsSet* set, const uint8_t* rgba, int32_t w, int32_t h, float R, float R2,
                                 float density, float high, int32_t tex, bool groove)
{
    if (!set || !rgba || w <= 0 || h <= 0) return 0;
    int32_t made = 0;
    double s = 0.0;
    for (int j = 0; j < h; j++) {
        for (int k = 0; k < w; k++) {
            const uint8_t* px = rgba + (size_t(j) * size_t(w) + size_t(k)) * 4;
            // The fraction left over is carried to the next texel and across row ends, so faint
            // areas still get their share. At 0.4 per texel the sums run 0.4, 0.8, 1.2: the third
            // texel gets one particle and 0.2 is carried on.
            s += double(px[3]) * double(density);
            // A sum that is not a number or beyond the largest set stops the
            // scatter: no set could hold what it asks for.
            if (!(std::fabs(s) < double(kPetalsMaxCapacity))) return made;
            const int32_t m = int32_t(s);  // toward zero
            s -= m;
            for (int32_t n = 0; n < m; n++) {
                const float q1 = unit(nextTableRandom()), q2 = unit(nextTableRandom()), q3 = unit(nextTableRandom());
                // Texels lie R apart, centred by the whole-number half of the width: with w = 5,
                // column 2 is at 0. As q1 runs from 0 to below 2, the random shift runs from -R to
                // below 3R.
                const float x = 2.0f * R * (q1 - 0.5f) + float(k - w / 2) * R;
                // The height also grows with m, so a texel that yields more particles spreads them
                // over a taller column.
                const float y = (q2 - 0.5f) * 2.0f * high * float(m) * R2;
                const float z = 2.0f * R * (q3 - 0.5f) + float(j - h / 2) * R;
                const float r = px[0] / 255.0f, g = px[1] / 255.0f, b = px[2] / 255.0f;
                if (groove) petalAddGroove(set, x, y, z, r, g, b, R2, tex);
                else petalAddFixed(set, x, y, z, r, g, b, R2, tex);
                made++;
            }
        }
    }
    return made;
}

// Reads the first 65536 bytes as a 256 by 256 grid of brightness. Random cells are drawn and only
// those above 230 get a cloud, so clouds gather where the image is bright.
PetalsSet* petalsBuildClouds(const uint8_t* bytes, size_t length, int32_t nt, float dim, float high)
{
    if (!bytes || length < kCloudGridBytes) return nullptr;
    bool bright = false;
    for (size_t i = 0; i < kCloudGridBytes && !bright; i++) bright = bytes[i] > 230;
    // Without a single bright cell each draw would be rejected, so the search ends here before a
    // set is made.
    if (!bright) return nullptr;
    PetalsSet* set = petalsInitSet(kCloudCount);
    if (!set) return nullptr;
    set->device = processDevice;
    petalsFreeGrid(set);
    set->staticFlag = 1;
    // The limit on draws ends the loop when bright cells are rare; the set then holds fewer clouds
    // than its capacity.
    for (int64_t draws = 0; set->count < kCloudCount && draws < kPetalsCloudDraws; draws++) {
        const int32_t q1 = nextTableRandom(), q2 = nextTableRandom();
        // The fractions stop at 0.9999, so floor(256 * c) is at most 255 and the index stays
        // inside the grid.
        const float c = float(q1 % 10000) / 10000.0f, d = float(q2 % 10000) / 10000.0f;
        const uint8_t v = bytes[size_t(std::floor(256.0f * c)) + 256 * size_t(std::floor(256.0f * d))];
        if (v <= 230) continue;
        const float grey = float(v) / 256.0f;
        // The grid is centred and mirrored: c = 0.25 reads column 64 and gives x = 4 * dim, while
        // c = 0.5 gives 0.
        petalAddCloud(set, 8.0f * dim * (1.0f - 2.0f * c), high, 8.0f * dim * (1.0f - 2.0f * d), grey, grey, grey,
                      35.0f, nt);
    }
    finishBuiltSet(set);
    return set;
}

// Plants impostors on the faces of world object n that have texture nt. World vertices come first,
// then the box made from them, then the number per face, which sets the capacity.
PetalsSet* petalsBuildGrass(SceneContext* scene, int32_t n, int32_t nt, int32_t ntgrass)
{
    MeshObject* o = scene ? sceneWorldObject(scene, n) : nullptr;
    if (!o) return nullptr;
    computeObjectWorldVertices(o);
    refreshWorldBox(o);
    const float* box = o->worldBox;
    // The guard matters because both extents of an empty, inverted box are negative and would
    // multiply to a huge positive area.
    const double area = o->vertexCount > 0 ? double(box[5] - box[4]) * double(box[1] - box[0]) : 0.0;
    // A box of 64 by 64 units gives 200 tries per face. The number comes from the whole object's
    // box, so small and large faces get the same.
    const double perFace = area / 4096.0 * 200.0;
    // Tested before the conversion to an integer; the negation also turns away an area that is not
    // a number.
    if (!(perFace < double(kPetalsMaxCapacity))) return nullptr;
    const int64_t b = perFace > 0.0 ? int64_t(perFace) : 0;
    int64_t faces = 0;
    for (int f = 0; f < o->faceCount; f++)
        if (o->faces[f].texture == nt) faces++;
    // The product is checked in 64 bits before it is narrowed to the int32_t capacity.
    if (b * faces > kPetalsMaxCapacity) return nullptr;
    PetalsSet* set = petalsInitSet(int32_t(b * faces));
    if (!set) return nullptr;
    set->device = processDevice;
    const Vector4 day = scene->dayLightColor;
    for (int f = 0; f < o->faceCount; f++) {
        const MeshFace& face = o->faces[f];
        if (face.texture != nt || !validFace(o, face)) continue;
        const Vector3 V0 = o->vertices[face.v[0]].world, V1 = o->vertices[face.v[1]].world,
                      V2 = o->vertices[face.v[2]].world;
        bool faceGivenUp = false;
        for (int64_t attempt = 0; attempt < b && !faceGivenUp; attempt++) {
            Vector3 P{};
            bool placed = false;
            for (int tries = 0; tries < kGrassTries && !placed; tries++) {
                // Each fraction runs from 0.10 to 0.89. u1 picks a point on edge V0-V1, u2 one on
                // edge V0-V2, and u3 mixes the two, which keeps P inside the face and off its
                // edges. With all three at 0.5, P is V0 / 2 + V1 / 4 + V2 / 4.
                const float u1 = float(nextTableRandom() % 80 + 10) / 100.0f;
                const float u2 = float(nextTableRandom() % 80 + 10) / 100.0f;
                const float u3 = float(nextTableRandom() % 80 + 10) / 100.0f;
                auto along = [](float a, float b0, float b1, float u) { return a + u * (b1 - b0); };
                for (int c = 0; c < 3; c++) {
                    const float v0 = (&V0.x)[c], v1 = (&V1.x)[c], v2 = (&V2.x)[c];
                    (&P.x)[c] = u3 * along(v0, v0, v1, u1) + (1.0f - u3) * along(v0, v0, v2, u2);
                }
                placed = !hiddenPoint(scene, n, P, nt);
            }
            if (!placed) {
                // Five hidden points in a row end the whole face, which saves the object queries
                // on faces that are largely covered.
                faceGivenUp = true;
                continue;
            }
            if (set->count >= set->capacity) continue;
            // Fills the slot directly, without the emitter or the lock, as the set is still known
            // only to this function.
            PetalParticle& p = set->particles[set->count++];
            p = PetalParticle{};
            // Daylight is worked into the colour once, at build time: a point in shadow keeps 15
            // percent of it.
            const float shade = isPointDaylit(scene, P) ? 1.0f : 0.15f;
            p.kind = kPetalImpostor;
            p.position = p.previousPosition = p.previousPosition2 = P;
            p.colour[0] = day.x * shade, p.colour[1] = day.y * shade, p.colour[2] = day.z * shade;
            p.alpha = set->birthAlpha;
            p.alphaStep = set->birthAlphaStep;
            p.baseSize = 1.7f;
            p.size = 0.4f * 1.7f;
            for (int c = 0; c < 3; c++) p.startColour[c] = p.endColour[c] = 1.0f;
            p.texture = ntgrass;
            p.duration = 1.0f;
            p.timer = 200.0f;
        }
    }
    finishBuiltSet(set);
    return set;
}

// Moves one flame in place and returns its new radius, which is not kept from going below zero; a
// null pointer leaves everything as it was. The order counts: v.y changes before it is used, x
// swings by the old y and z by the new one. The swings scale with R but not with DT.
float fireStep(Vector3* p, Vector3* v, float R, float t, float DT, bool basic)
{
    if (!p || !v) return R;
    const double pi = mathPi;
    // With y growing downwards this speeds the flame upwards: from rest, DT = 2 gives v.y = -0.01.
    if (basic) v->y = float(double(v->y) - 0.005 * double(DT));
    p->x = float(double(p->x) +
                 double(R) / 4.0 * double(fastSine(float(4.0 * pi * p->y))) * double(fastSine(float(4.0 * pi * t))) +
                 double(DT) * double(v->x));
    p->y = float(double(p->y) + (0.01 * std::fabs(double(fastSine(float(pi * p->y)))) + double(v->y)) * double(DT));
    p->z =
        float(double(p->z) + double(R) / 4.0 * double(fastCosine(float(4.0 * pi * p->y))) + double(DT) * double(v->z));
    const double shrink = basic ? 0.005 : 0.0025;
    // With R = 1, t = 0.5 and DT = 10 the radius drops to about 0.95 in basic mode and 0.975
    // otherwise. Near whole values of t the sine is close to 0 and it hardly shrinks.
    return float(double(R) - shrink * std::fabs(double(fastSine(float(pi * t)))) * double(DT));
}

void petalsSetStaticBuffer(PetalsSet* set)
{
    if (!set) return;
    {
        std::lock_guard<std::recursive_mutex> hold(set->lock);
        deleteVertexBuffer(set->staticBuffer);
        set->staticBuffer = nullptr;
        const int n = std::clamp(set->count, 0, set->capacity);
        if (n > 0) {
            PetalParticle* parts = set->particles;
            auto key = [](const PetalParticle& p) {
                // Larger keys come first, so the offset puts other kinds before impostors as long
                // as texture numbers stay below 65536: a cloud of texture 3 has key 65539, an
                // impostor of texture 3 has key 3.
                return int64_t(p.texture) + (p.kind == kPetalImpostor ? 0 : 65536);
            };
            // Reorders the set's own particles, so slot indices taken before the call may no
            // longer match. Equal keys keep their order. Grouping by texture keeps the number of
            // draw ranges low.
            std::stable_sort(parts, parts + n,
                             [&](const PetalParticle& a, const PetalParticle& b) { return key(a) > key(b); });
            VertexBuffer* buffer = newPetalsCardBuffer(set, n);
            const auto& corners = petalsCardCorners;
            int start = 0;
            for (int q = 0; q < n; q++) {
                const PetalParticle& p = parts[q];
                const int cls = kindClass(p.kind);
                if (cls == 4) set->alphaTested = 1;
                const float R = p.baseSize;
                const float alpha = cls == 0 ? 0.3f : 1.0f;
                for (int c = 0; c < 4; c++) {
                    const int v = 4 * q + c;
                    // All four corners get the particle's position; the card's extent travels in
                    // the second coordinate pair instead.
                    setVertexPositionXYZ(buffer, v, p.position.x, p.position.y, p.position.z);
                    setVertexColor(buffer, v, p.colour[0], p.colour[1], p.colour[2], alpha);
                    setVertexTexCoord(buffer, v, corners[c][0], corners[c][1]);
                    const bool top = c < 2;
                    // Clouds and impostors have their extent upwards from the position, hence 0
                    // for the lower corners and a negative value for the top. For R = 1.7 an
                    // impostor gets 0.85 and -3.4.
                    if (cls == 5) setVertexTexCoord1(buffer, v, 2.0f * R / 3.0f, top ? -2.0f * R : 0.0f);
                    else if (cls == 4) setVertexTexCoord1(buffer, v, R / 2.0f, top ? -2.0f * R : 0.0f);
                    else setVertexTexCoord1(buffer, v, R, R);
                }
                // Two triangles share the diagonal from corner 0 to corner 2: card 1 uses 4, 5, 6
                // and 4, 6, 7.
                setFaceIndices(buffer, 2 * q, 4 * q, 4 * q + 1, 4 * q + 2);
                setFaceIndices(buffer, 2 * q + 1, 4 * q, 4 * q + 2, 4 * q + 3);
                // The end test comes first so that parts[q + 1] is not read past the last card.
                // The class is compared too, because clouds and class 0 kinds of one texture have
                // equal keys and can lie mixed.
                const bool last =
                    q + 1 == n || parts[q + 1].texture != p.texture || kindClass(parts[q + 1].kind) != cls;
                if (last) {
                    appendPetalsCardRange(buffer, start, q + 1, n, p.texture);
                    start = q + 1;
                }
            }
            unlockIndexBuffer(buffer);
            unlockVertexBuffer(buffer);
            // Stored only once both locks on the buffer are released, so the set does not point to
            // a half-written one.
            set->staticBuffer = buffer;
        }
    }
    // Runs for an empty set too, which is left with a null static buffer.
    useCardEffects(set, true);
}

void petalsUnsetStaticBuffer(PetalsSet* set)
{
    if (!set) return;
    std::lock_guard<std::recursive_mutex> hold(set->lock);
    deleteVertexBuffer(set->staticBuffer);
    // Cleared under the same lock as the deletion, so a holder of the lock does not find the
    // deleted buffer. The card effects stay attached.
    set->staticBuffer = nullptr;
}
