// Reach marks, caster collection, plant day-light tests, segment tests, the
// height-map blur and the foliage dither table.
#include "scene/light_marks.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "base/random_table.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_orientation.h"
#include "mesh/mesh_placement.h"
#include "mesh/triangle_tests.h"
#include "physics/object_bounds.h"
#include "scene/plant_hooks.h"
#include "scene/scene_context.h"

namespace {

// Works out which objects a light can reach and whether plants block the daylight.
// markLinkedObjects spreads reachMark through the neighbour lists; markLightReachableWorld copies
// the result into containerIndex, and collectLightCasters builds a caster mesh from it, or from
// the visibility matrix when the scene has one. The marks are stored in the objects themselves, so
// a new run overwrites the last one's result. The plant tests follow a segment along the daylight
// to the point, first against the plant's box, then against its mask. The blur and the dither
// table are independent helpers.
constexpr float kOverlapMargin = 1.0f;
constexpr int kRemembered = 64;

Vector3 sub(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 add(Vector3 a, Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector3 scale(Vector3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 cross(Vector3 a, Vector3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float length(Vector3 a) { return std::sqrt(dot(a, a)); }

// The count is limited to the table size because callers use it directly as a loop bound over a
// fixed array.
int worldTableCount(const SceneContext* scene)
{
    return scene->worldCount < 0 ? 0
                                 : (scene->worldCount > kSceneWorldObjects ? kSceneWorldObjects : scene->worldCount);
}

int addedTableCount(const SceneContext* scene)
{
    return scene->addedCount < 0 ? 0
                                 : (scene->addedCount > kSceneAddedObjects ? kSceneAddedObjects : scene->addedCount);
}

// a's position inside b's box widened by the margin; false for the same object.
bool isInside(const MeshObject* a, const MeshObject* b, float margin)
{
    return a != b && isInsideObjectBounds(a->position, b->worldBox, margin);
}

bool overlapsExterior(const MeshObject* a, const MeshObject* b)
{
    // Tests positions against boxes in both directions, so a small object inside a large one is
    // found from either side. Two long boxes that cross with neither position inside the other do
    // not count.
    return isInside(b, a, kOverlapMargin) || isInside(a, b, kOverlapMargin);
}

// Marks (1) every unmarked exterior object overlapping a.
void markOverlapping(SceneContext* scene, const MeshObject* a)
{
    if (a->kind != kMeshKindExterior) return;
    for (int j = 0; j < worldTableCount(scene); ++j) {
        MeshObject* o = scene->worldObjects[j];
        if (o && o->reachMark == 0 && o->kind == kMeshKindExterior && overlapsExterior(a, o)) o->reachMark = 1;
    }
}

// Boxes are stored as x, x, y, y, z, z pairs. The edge list in isBoxNearPoint refers to this
// corner order, so both must change together.
void boxCorners(const float b[6], Vector3 c[8])
{
    c[0] = {b[0], b[3], b[5]};
    c[1] = {b[1], b[3], b[5]};
    c[2] = {b[1], b[2], b[5]};
    c[3] = {b[0], b[2], b[5]};
    c[4] = {b[0], b[3], b[4]};
    c[5] = {b[1], b[3], b[4]};
    c[6] = {b[1], b[2], b[4]};
    c[7] = {b[0], b[2], b[4]};
}

// The six quads of a plant's box in the order of the tests, with their normals.
void boxQuads(Vector3 lo, Vector3 hi, Vector3 quads[6][4], Vector3 normals[6])
{
    const Vector3 k[8] = {{lo.x, hi.y, hi.z}, {hi.x, hi.y, hi.z}, {hi.x, lo.y, hi.z}, {lo.x, lo.y, hi.z},
                          {lo.x, hi.y, lo.z}, {hi.x, hi.y, lo.z}, {hi.x, lo.y, lo.z}, {lo.x, lo.y, lo.z}};
    // Each quad's corner order has to agree with its normal below, because segmentHitsQuad uses
    // the winding to tell inside from outside.
    const int order[6][4] = {{0, 1, 2, 3}, {3, 2, 6, 7}, {0, 3, 7, 4}, {1, 0, 4, 5}, {2, 1, 5, 6}, {4, 7, 6, 5}};
    const Vector3 n[6] = {{0, 0, 1}, {0, -1, 0}, {-1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}};
    for (int f = 0; f < 6; ++f) {
        for (int i = 0; i < 4; ++i) quads[f][i] = k[order[f][i]];
        normals[f] = n[f];
    }
}

bool rayCrossesBox(const SceneContext* scene, const PlantShadowBox& box, Vector3 p)
{
    // The segment starts 1000 daylight vectors back against the light and ends at p, so a box
    // behind p is not crossed.
    const Vector3 from = sub(p, scale(scene->dayLightVector, 1000.0f));
    Vector3 quads[6][4], normals[6];
    boxQuads(add(box.position, box.minimum), add(box.position, box.maximum), quads, normals);
    const float e = scenePlaneEpsilon(scene);
    for (int f = 0; f < 6; ++f)
        if (segmentHitsQuad(from, p, quads[f], normals[f], e)) return true;
    return false;
}

}  // namespace

// Outside callers pass depth 0, which clears the old marks and marks the start object. Deeper
// calls add to the marks, and from names the object they came from.
void markLinkedObjects(SceneContext* scene, int32_t from, int32_t a, int32_t depth, int32_t maxDepth)
{
    if (scene->worldCount < 1) return;
    MeshObject* start = sceneWorldObject(scene, a);
    if (!start) return;
    if (depth == 0) {
        for (int i = 0; i < worldTableCount(scene); ++i)
            if (scene->worldObjects[i]) scene->worldObjects[i]->reachMark = 0;
        start->reachMark = 1;
        markOverlapping(scene, start);
    }
    // Tested after the start is marked, so a maxDepth of 0 still marks the start object and the
    // exterior objects overlapping it.
    if (depth >= maxDepth) return;
    int32_t remembered[kRemembered];
    int count = 0;
    const WorldNeighbours& nb = scene->worldNeighbours[a];
    const int neighbours = nb.count < 0 ? 0 : (nb.count > kSceneNeighbours ? kSceneNeighbours : nb.count);
    for (int k = 0; k < neighbours && count < kRemembered; ++k) {
        const int32_t n = nb.neighbour[k];
        if (n == from) continue;
        MeshObject* o = sceneWorldObject(scene, n);
        // Skipping marked objects ends cycles and means an object is walked from at most once.
        // Objects marked through overlap alone are therefore not walked from.
        if (!o || o->reachMark != 0) continue;
        o->reachMark = 1;
        remembered[count++] = n;
    }
    // Overlaps are marked only after all neighbours are collected. Done inside the loop above, an
    // overlap mark could make a later neighbour look visited, and its own links would not be
    // followed.
    for (int i = 0; i < count; ++i) markOverlapping(scene, scene->worldObjects[remembered[i]]);
    for (int i = 0; i < count; ++i) markLinkedObjects(scene, a, remembered[i], depth + 1, maxDepth);
}

void markLightReachableWorld(SceneContext* scene, int32_t start, int32_t maxDepth)
{
    if (scene->worldCount <= 0) return;
    const int n = worldTableCount(scene);
    for (int i = 0; i < n; ++i)
        if (scene->worldObjects[i]) scene->worldObjects[i]->containerIndex = 0;
    markLinkedObjects(scene, -1, start, 0, maxDepth);
    for (int i = 0; i < n; ++i)
        if (MeshObject* o = scene->worldObjects[i]; o && o->reachMark != 0) o->containerIndex = 1;
}

// Measures to the box's edges only, at both ends and at 15 points between. For a cube of side 100
// with p at its centre the nearest edge is about 71 away, so a radius of 20 gives false.
bool isBoxNearPoint(const SceneContext* scene, const float box[6], Vector3 p, float r)
{
    static const int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {5, 6}, {6, 7},
                                      {7, 4}, {4, 5}, {6, 2}, {5, 1}, {4, 0}, {7, 3}};
    // Height has its own limit beside the radius: a precalcDistance of 100 allows less than 65 up
    // or down.
    const float vertical = 0.65f * scene->precalcDistance;
    Vector3 c[8];
    boxCorners(box, c);
    for (const auto& e : kEdges) {
        const Vector3 a = c[e[0]], b = c[e[1]];
        // The end test needs both ends within the height limit, while a sample between them needs
        // only itself to be.
        if ((length(sub(a, p)) <= r || length(sub(b, p)) <= r) && std::fabs(a.y - p.y) < vertical &&
            std::fabs(b.y - p.y) < vertical)
            return true;
        for (int k = 1; k <= 15; ++k) {
            const Vector3 q = add(a, scale(sub(b, a), static_cast<float>(k) / 16.0f));
            if (length(sub(q, p)) < r && std::fabs(q.y - p.y) < vertical) return true;
        }
    }
    return false;
}

void markAddedNearPoint(SceneContext* scene, Vector3 p, float radius)
{
    // Writes 0 or 1 into each object, so no clearing pass is needed first.
    for (int i = 0; i < addedTableCount(scene); ++i)
        if (MeshObject* o = scene->addedObjects[i])
            o->containerIndex = isBoxNearPoint(scene, o->worldBox, p, radius) ? 1 : 0;
}

void collectLightCasters(SceneContext* scene, MeshBuilder* casters, int32_t s, Vector3 p, float radius,
                         int32_t maxDepth)
{
    if (!casters) return;
    // Emptied before anything else, so an early miss leaves an empty mesh and not the casters of
    // the previous light.
    MeshBuilder_reset(casters);
    const int n = worldTableCount(scene);
    for (int i = 0; i < n; ++i)
        if (scene->worldObjects[i]) scene->worldObjects[i]->containerIndex = 0;
    auto usable = [&](int k) {
        const MeshObject* o = scene->worldObjects[k];
        return o && o->faceCount > 0 && o->faces && !scene->worldBoneTrees[k];
    };
    std::vector<uint8_t> candidate(static_cast<size_t>(n), 0);
    if (scene->objectVisibilityMatrix) {
        // The matrix has n x n entries with the candidate as row and s as column: with n = 10,
        // object 3 seen from object 7 is entry 37. An s outside the table leaves no candidates.
        if (s >= 0 && s < n)
            for (int k = 0; k < n; ++k)
                candidate[k] = usable(k) && scene->objectVisibilityMatrix[static_cast<size_t>(k) * n + s] ? 1 : 0;
    } else {
        markLinkedObjects(scene, -1, s, 0, maxDepth);
        for (int k = 0; k < n; ++k) {
            const MeshObject* o = scene->worldObjects[k];
            // Objects standing within the x and z extent of a reached object, widened by 0.3, are
            // added whatever their height. They get -1 and not 1, so this loop does not take them
            // for reached objects and spread further from them.
            if (!usable(k) || o->reachMark != 1) continue;
            for (int e = 0; e < n; ++e) {
                MeshObject* m = scene->worldObjects[e];
                if (!m || e == k || m->reachMark != 0) continue;
                if (m->position.x > o->worldBox[0] - 0.3f && m->position.x < o->worldBox[1] + 0.3f &&
                    m->position.z > o->worldBox[4] - 0.3f && m->position.z < o->worldBox[5] + 0.3f)
                    m->reachMark = -1;
            }
        }
        for (int k = 0; k < n; ++k) {
            const MeshObject* o = scene->worldObjects[k];
            candidate[k] = o && o->faceCount > 0 && o->faces && (o->reachMark == 1 || o->reachMark == -1) ? 1 : 0;
        }
    }
    for (int k = 0; k < n; ++k) {
        MeshObject* o = scene->worldObjects[k];
        // Objects with keys or a bone tree cast nothing here. The tree is tested again because the
        // marking branch above does not look at it when choosing candidates.
        if (!candidate[k] || !o || o->keyCount != 0 || scene->worldBoneTrees[k]) continue;
        if (!isBoxNearPoint(scene, o->worldBox, p, radius)) continue;
        if (o->kind == kMeshKindPlain || o->kind == kMeshKindExterior) {
            // Plain and exterior objects go in as an inverted copy. The copy needs the original's
            // position and rotation before its world vertices are computed, and those have to
            // exist before it is appended.
            MeshObject* copy = duplicateInvertedObject(o);
            if (!copy) continue;
            copy->position = o->position;
            copy->rotation = o->rotation;
            computeObjectWorldVertices(copy);
            MeshBuilder_appendWorld(casters, copy);
            deleteMeshObject(copy);
        } else if (o->kind == kMeshKindEmpty) {
            computeObjectWorldVertices(o);
            MeshBuilder_appendWorld(casters, o);
        }
    }
}

// No plant generator can be read from the scene records yet: no plant box.
// The box lives in the plant's generator (the installed routine reads it);
// without it no plant is readable.
bool scenePlantShadowBox(const SceneContext* scene, int32_t plant, PlantShadowBox* box)
{
    if (!scene || !box || !isPlantNumber(plant) || !scenePlantRoutines().shadowBox) return false;
    return scenePlantRoutines().shadowBox(scene, plant, box);
}

bool plantBoxShadowsPointBox(const SceneContext* scene, const PlantShadowBox& box, Vector3 p)
{
    return box.p5 > 0.0f && rayCrossesBox(scene, box, p);
}

bool plantMaskShadowsPointBox(const SceneContext* scene, const PlantShadowBox& box, const uint8_t* mask, int32_t size,
                              Vector3 p, float h)
{
    // The box test comes first, so most of the work is skipped for points whose segment misses the
    // plant.
    if (!(box.p5 > 0.0f) || !rayCrossesBox(scene, box, p)) return false;
    if (!mask || size <= 0 || !(h > 0.0f)) return false;
    const Vector3 c = {box.position.x, box.position.y + (box.minimum.y + box.maximum.y) / 2, box.position.z};
    // The projection starts from one fixed point up-light of the plant's centre, so the rays to
    // different points spread slightly from there.
    const Vector3 f = sub(c, scale(scene->dayLightVector, 1000.0f));
    Vector3 n = sub(c, f);
    vec3Normalize(&n);
    Vector3 u, v;
    vec3Base(&u, &n, 0);
    vec3Base(&v, &n, 1);
    const float df = dot(n, sub(f, c)), dp = dot(n, sub(p, c));
    if (dp == df) return false;
    // Where the line from f to p meets the plane through the centre. With df = -1000 and dp = 250,
    // t is 1000 / 1250 = 0.8. A point on the light's side, dp = -500, gives t = 2 and is rejected
    // as unshadowed.
    const float t = -df / (dp - df);
    if (!(t > 0.0f && t < 1.0f)) return false;
    const Vector3 x = add(f, scale(sub(p, f), t));
    // The mask covers a square of side 2h around the centre: an offset of -h maps to 0, no offset
    // to size / 2 and +h to size.
    const float fi = size * (dot(sub(x, c), u) / (2 * h) + 0.5f), fj = size * (dot(sub(x, c), v) / (2 * h) + 0.5f);
    // Checked as floats because converting an out-of-range float to int is undefined. Values
    // between -1 and 0 pass and truncate to cell 0.
    if (!(fi > -1.0f && fi < static_cast<float>(size) && fj > -1.0f && fj < static_cast<float>(size))) return false;
    const int i = static_cast<int>(fi), j = static_cast<int>(fj);
    if (i < 0 || i >= size || j < 0 || j >= size) return false;
    return mask[i + size * j] > 128;
}

bool plantBoxShadowsPoint(const SceneContext* scene, int32_t plant, Vector3 p)
{
    PlantShadowBox box;
    if (!isPlantNumber(plant) || !scenePlantShadowBox(scene, plant, &box)) return false;
    return plantBoxShadowsPointBox(scene, box, p);
}

bool plantMaskShadowsPoint(const SceneContext* scene, int32_t plant, Vector3 p, float halfSize)
{
    PlantShadowBox box;
    if (!isPlantNumber(plant) || !scenePlantShadowBox(scene, plant, &box)) return false;
    return plantMaskShadowsPointBox(scene, box, scene->plantShadowMasks[plant], scene->plantShadowMaskSizes[plant], p,
                                    halfSize);
}

bool segmentHitsFace(SceneContext* scene, Vector3 a, Vector3 b, const MeshFace* face)
{
    // The hit point goes to the scene's shared brushHitPoint, which is why the scene is not const
    // here; a later test may replace it.
    return segmentCrossesFace(a, b, face, &scene->brushHitPoint);
}

bool segmentHitsQuad(Vector3 a, Vector3 b, const Vector3 q[4], Vector3 n, float epsilon)
{
    const float da = dot(n, sub(a, q[0])), db = dot(n, sub(b, q[0]));
    // The ends must lie strictly on opposite sides, so a segment that only touches the plane
    // misses. Written negated, it rejects NaN as well.
    if (!(da * db < 0.0f)) return false;
    // The distances give the crossing: da = 3 and db = -1 put it at 3 / 4 of the way from a to b.
    const Vector3 x = add(a, scale(sub(b, a), da / (da - db)));
    for (int i = 0; i < 4; ++i) {
        const Vector3 vi = q[i], vj = q[(i + 1) % 4];
        // The small negative allowance lets a hit on an edge shared by two quads count, where
        // rounding could otherwise put it outside both.
        if (dot(n, cross(sub(x, vi), sub(vj, vi))) < -epsilon) return false;
    }
    return true;
}

float scenePlaneEpsilon(const SceneContext* scene) { return scene && scene->finePrecision ? 1e-6f : 1e-5f; }

void blurGreyImage3x3(uint8_t* pixels, int32_t width, int32_t height)
{
    if (!pixels || width <= 0 || height <= 0) return;
    static const int kWeights[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
    std::vector<uint8_t> out(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The largest sum is 16 * 255 = 4080, which fits 16 bits.
            uint16_t sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int sx = x + dx, sy = y + dy;
                    if (sx < 0 || sy < 0 || sx >= width || sy >= height) continue;
                    sum = static_cast<uint16_t>(sum + kWeights[dy + 1][dx + 1] *
                                                          pixels[static_cast<size_t>(sy) * width + sx]);
                }
            // Neighbours outside the image add nothing but the divisor stays 16, so an edge pixel
            // of a flat 200 image becomes 150.
            out[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(sum >> 4);
        }
    std::memcpy(pixels, out.data(), out.size());
}

void buildFoliageDitherTable(SceneContext* scene)
{
    // Built once per scene; later calls keep the existing table.
    if (!scene || scene->foliageDither) return;
    constexpr int n = kFoliageDitherSize;
    int32_t* t = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * n * n));
    if (!t) return;
    // Draws 0 to 380 take the checkerboard, where even cells become 0, and the rest become 700, so
    // roughly 19 cells in 100 are 0. One draw is made per cell, so an added or dropped crtRand
    // call changes the whole pattern.
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) t[r * n + c] = (crtRand() % 1000 <= 380) ? ((r + c) % 2 ? 700 : 0) : 700;
    // The shuffle only swaps cells within a row, then within a column, so the number of zeros
    // stays the same while the checkerboard breaks up.
    for (int pass = 0; pass < 8; ++pass) {
        for (int r = 0; r < n; ++r)
            for (int k = 0; k < n; ++k)
                for (int l = 0; l < n; ++l)
                    if (crtRand() % 1000 > 500) std::swap(t[r * n + k], t[r * n + l]);
        for (int c = 0; c < n; ++c)
            for (int j = 0; j < n; ++j)
                for (int k = 0; k < n; ++k)
                    if (crtRand() % 1000 > 500) std::swap(t[j * n + c], t[k * n + c]);
    }
    scene->foliageDither = t;
}

int32_t foliageDitherValue(const SceneContext* scene, float x, float z)
{
    if (!scene || !scene->foliageDither) return 700;
    // The table repeats across the world at 0.777 cells per unit. The offset of 1000 keeps the
    // value positive down to a coordinate of about -1287; further out the remainder can turn
    // negative, which the range check below answers with 700.
    const int i = static_cast<int>(std::fmod(x * 0.777f + 1000.0f, static_cast<float>(kFoliageDitherSize)));
    const int j = static_cast<int>(std::fmod(z * 0.777f + 1000.0f, static_cast<float>(kFoliageDitherSize)));
    if (i < 0 || i >= kFoliageDitherSize || j < 0 || j >= kFoliageDitherSize) return 700;  // far outside: no table cell
    return scene->foliageDither[i * kFoliageDitherSize + j];
}
