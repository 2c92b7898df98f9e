// GRID, POPULATED, FRACTAL, SHAPED and CLOUDS.
#include "procgen/placement_generators.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/matrix4.h"
#include "base/random_table.h"
#include "mesh/face_extraction.h"
#include "mesh/face_topology.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "mesh/vertex_normals.h"
#include "platform/key_input.h"
#include "procgen/current_object_delete.h"
#include "procgen/duzazedov_add_shapes.h"
#include "procgen/duzazedov_frame.h"
#include "procgen/modelling_state.h"
#include "scene/scene_context.h"

// Fills a scene's world table with copies of a template mesh, set on a grid, a shuffled lattice, a
// random tree or the shape path, and builds a cloud mesh from a plasma height field. The copying
// generators share one route: takeTemplate picks the source, the generator works out positions,
// and placeCopy duplicates and appends until the table is full. Those that place around the
// current object must take the template first, because taking it may delete that object. Random
// numbers come from one shared table position, so the number and order of draws decide the result.
int32_t bankSlot = 0;
FractalSettings fractalSettings = {3, 10, 66, 0};
PopulatedSettings populatedSettings = {66, 8, 10, 0};

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kBoxStart = 10000.0f;
constexpr int kBankSlots = kObjectBanks + 1;  // banks 1 to 4 and the replicate object
constexpr int kPopulatedMaxCells = 128;       // per axis: 2,097,152 lattice cells at most
constexpr int kCloudMaxSide = 512;
constexpr float kCopyZoom = 10.0f;

// Unsigned, so the remainders callers take, such as draw() % 360, are never negative.
uint32_t draw() { return static_cast<uint32_t>(nextTableRandom()); }

// n draws discarded: the table position moves on n places, wrapping as the
// draws would (a negative count skips none).
void skipDraws(int n)
{
    // The sum is unsigned and masked to 16 bits, so the position wraps at 65,536: position 65,530
    // plus 10 draws gives 4.
    if (n > 0)
        randomIndex = static_cast<int32_t>((static_cast<uint32_t>(randomIndex) + static_cast<uint32_t>(n)) & 0xFFFFu);
}

// The template: the bank object of bankSlot (kept), or a copy of the current
// object, which then leaves the scene.
struct Template {
    MeshObject* object = nullptr;
    bool owned = false;
    // Frees an owned copy on every return path of a generator and leaves a bank object alone. Pass
    // the struct by pointer, since a by-value copy with owned set would free the object twice.
    ~Template()
    {
        if (owned) deleteMeshObject(object);
    }
};

// Returns false when the slot number is too high, the bank slot is empty, there is no current
// object or the duplicate fails. A caller must then place nothing, as object may be null.
bool takeTemplate(SceneContext* scene, Template* t)
{
    if (bankSlot >= 0) {
        if (bankSlot >= kBankSlots) return false;
        t->object = objectBank[bankSlot];
        return t->object != nullptr;
    }
    MeshObject* current = currentTarget(scene);
    if (!current) return false;
    // The duplicate has to be made before the delete below, which removes its source from the
    // scene.
    t->object = MeshObject_duplicate(current);
    t->owned = t->object != nullptr;
    if (duzAzedovAddedMode == 1) deleteCurrentAdded(scene);
    else deleteCurrentWorld(scene);
    return t->owned;
}

// Where GRID, POPULATED and FRACTAL place around: the current object's
// position once the template has left.
Vector3 placementOrigin(SceneContext* scene)
{
    if (scene == &mainScene) return currentTargetPosition();
    const MeshObject* current = currentTarget(scene);
    return current ? current->position : Vector3{0, 0, 0};
}

// One copy of the template appended to the world table as the current
// object; null when the table is full.
MeshObject* placeCopy(SceneContext* scene, const MeshObject* t, const char* name, const Vector3& position,
                      const Vector3& rotation)
{
    const ObjectTable table = worldTable(scene);
    // Tested before duplicating, so a full table costs no mesh copy. Callers take the null as the
    // signal to stop.
    if (tableCount(table) >= table.capacity) return nullptr;
    MeshObject* copy = MeshObject_duplicate(t);
    if (!copy) return nullptr;
    // With left Shift held, each copy loses the mesh tags it took over from the template.
    if (KeyTable[kKeyLeftShift] != 0) clearMeshTags(copy);
    std::snprintf(copy->name, kMeshNameSize, "%s", name);
    copy->position = position;
    copy->rotation = rotation;
    copy->sceneId = scene->sceneId;
    const int n = appendTableObject(scene, table, copy);
    if (n < 0) return nullptr;
    // The old index is saved before it is overwritten. After a run of copies, currentObject is the
    // last one placed and secondObject the one before it.
    scene->secondObject = scene->currentObject;
    scene->currentObject = n;
    scene->zoom = kCopyZoom;
    return copy;
}

// Scales about the object's local origin, so the object's position in the scene does not move.
void scaleVertices(MeshObject* object, float f)
{
    for (int i = 0; i < object->vertexCount; ++i) {
        Vector3& p = object->vertices[i].pos;
        p = {p.x * f, p.y * f, p.z * f};
    }
}

// The random draws a node at depth d makes with its subtree, modulo the
// table's length: 3 + branches x (2 + a child's), none at the depth setting.
std::vector<uint32_t> fractalDrawsAt;

uint32_t fractalDraws(int d)
{
    return d >= 0 && d < static_cast<int>(fractalDrawsAt.size()) ? fractalDrawsAt[size_t(d)] : 0;
}

// Works from the deepest level up, because each level's count needs the one below it. With depth 3
// and 10 branches the entries are 0 at level 3, 3 + 10 x 2 = 23 at level 2, 3 + 10 x 25 = 253 at
// level 1 and 3 + 10 x 255 = 2553 at level 0. It must run before buildNode, which skips draws by
// this table.
void countFractalDraws()
{
    const int depth = std::max(fractalSettings.depth, 0);
    fractalDrawsAt.assign(size_t(depth) + 1, 0);
    for (int level = depth - 1; level >= 0; --level) {
        fractalDrawsAt[size_t(level)] =
            (3u + static_cast<uint32_t>(fractalSettings.branches) * (2u + fractalDrawsAt[size_t(level) + 1])) & 0xFFFFu;
    }
}

// Nodes still to make: once the world table would be full no node is made,
// its draws are skipped so the placed ones stay the same.
int fractalBudget = 0;

FractalNode* buildNode(int d, const Vector3& position, float size, bool spread)
{
    if (d >= fractalSettings.depth) return nullptr;
    if (fractalBudget <= 0) {
        randomIndex = static_cast<int32_t>((static_cast<uint32_t>(randomIndex) + fractalDraws(d)) & 0xFFFFu);
        return nullptr;
    }
    // Nodes are counted parent before children, the same order in which placeFractalTree places
    // them, so the nodes built are the ones that find room.
    --fractalBudget;
    // The empty braces set all child pointers to null. Placing and freeing walk the whole array,
    // so unused slots must be null.
    FractalNode* node = new FractalNode{};
    node->size = size;
    node->position = position;
    const uint32_t q1 = draw(), q2 = draw(), q3 = draw();
    node->rotation = {float(q1 % 360), float(q2 % 360), float(q3 % 360)};
    const float percent = static_cast<float>(fractalSettings.percent) / 100.0f;
    const float distance = (spread ? 2.0f * percent + 1.0f : percent + 1.0f) * size;
    // The branch count indexes children directly and must not exceed kFractalChildren.
    for (int c = 0; c < fractalSettings.branches; ++c) {
        // The angle a turns around the z axis and b leans away from it, so the child lands on a
        // sphere around its parent. With a = 0 and b = 90 it lies straight along +x.
        const float a = static_cast<float>(draw() % 360) * kPi / 180.0f;
        const float b = static_cast<float>(draw() % 360) * kPi / 180.0f;
        const Vector3 at = {position.x + std::sin(b) * std::cos(a) * distance,
                            position.y + std::sin(b) * std::sin(a) * distance, position.z + std::cos(b) * distance};
        node->children[c] = buildNode(d + 1, at, percent * size, spread);
    }
    return node;
}

void placeFractalTree(SceneContext* scene, const FractalNode* node, const MeshObject* t)
{
    if (!node) return;
    const ObjectTable table = worldTable(scene);
    if (tableCount(table) >= table.capacity) return;
    if (MeshObject* copy = placeCopy(scene, t, "FRACTAL", node->position, node->rotation)) {
        // The copy is first brought to radius 1 and then scaled by the node's size. The root's
        // size is the template's radius, so a template of radius 5 at 66 percent gives a root of 5
        // and children of 3.3. A zero radius skips the division.
        const float r = getObjectRadius(copy);
        if (r > 0.0f) scaleVertices(copy, 1.0f / r);
        Matrix4 m;
        mat4Identity(&m);
        mat4MulScale(&m, node->size, node->size, node->size);
        transformLocalVertices(copy, &m, &m);
    }
    for (const FractalNode* child : node->children) placeFractalTree(scene, child, t);
}

float segmentLength(const Vector3& a, const Vector3& b)
{
    const Vector3 d = vec3Subtract(b, a, nullptr);
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

}  // namespace

// The depth argument is the level to start from, not the number of levels. fractalBudget and the
// draw counts must be set beforehand, as generateFractal does; with no budget left the result is
// null. The caller frees the tree with freeFractalTree.
FractalNode* buildFractalTree(int depth, const Vector3& position, float size)
{
    return buildNode(depth, position, size, false);
}

FractalNode* buildSpreadFractalTree(int depth, const Vector3& position, float size)
{
    return buildNode(depth, position, size, true);
}

// Children are freed before the node that holds their pointers. Null is accepted, which also ends
// the recursion at empty slots.
void freeFractalTree(FractalNode* node)
{
    if (!node) return;
    for (FractalNode* child : node->children) freeFractalTree(child);
    delete node;
}

// Places (2x+1)(2y+1)(2z+1) copies centred on the origin, with z changing fastest: x = 1, y = 0, z
// = 2 gives 3 x 1 x 5 = 15. A negative count leaves its loop empty, so nothing is placed.
void generateGrid(SceneContext* scene, int x, int y, int z, int gap)
{
    // More copies than the table holds are never placed; the bound also keeps
    // -x from overflowing.
    x = std::min(x, kSceneWorldObjects);
    y = std::min(y, kSceneWorldObjects);
    z = std::min(z, kSceneWorldObjects);
    Template t;
    if (!takeTemplate(scene, &t)) return;
    // The box starts inside out so that the first vertex sets both ends. This relies on
    // coordinates staying within kBoxStart of zero.
    Vector3 lo = {kBoxStart, kBoxStart, kBoxStart}, hi = {-kBoxStart, -kBoxStart, -kBoxStart};
    for (int i = 0; i < t.object->vertexCount; ++i) {
        const Vector3& p = t.object->vertices[i].pos;
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    // The gap is a percentage of the template's box: 0 makes neighbouring boxes touch, and 50 puts
    // their centres 1.5 box sizes apart.
    const float k = (static_cast<float>(gap) + 100.0f) / 100.0f;
    const Vector3 s = {(hi.x - lo.x) * k, (hi.y - lo.y) * k, (hi.z - lo.z) * k};
    const Vector3 o = placementOrigin(scene);
    for (int i = -x; i <= x; ++i) {
        for (int j = -y; j <= y; ++j) {
            for (int l = -z; l <= z; ++l) {
                const Vector3 at = {o.x + float(i) * s.x, o.y + float(j) * s.y, o.z + float(l) * s.z};
                MeshObject* copy = placeCopy(scene, t.object, "GRID", at, {0, 0, 0});
                if (!copy) return;  // the world table is full
                // Copies of a bank object get kind 0 unless they are 666 or 667. Copies of the
                // taken current object keep its kind.
                if (!t.owned && copy->kind != 666 && copy->kind != 667) copy->kind = 0;
            }
        }
    }
}

// Shuffles an n x n x n lattice of positions and fills the first part of it. With 8 cells a side,
// 10 percent fill and gap 66, there are 512 positions 1.66 radii apart and 51 copies.
void generatePopulated(SceneContext* scene)
{
    Template t;
    if (!takeTemplate(scene, &t)) return;
    skipDraws(populatedSettings.skip);
    const Vector3 o = placementOrigin(scene);
    const int n = populatedSettings.cells;
    // Checked before the cube is computed, which keeps n * n * n within an int and bounds the
    // memory for the lattice.
    if (n < 1 || n > kPopulatedMaxCells) return;
    const int cells = n * n * n;
    const float c = (static_cast<float>(populatedSettings.gap) + 100.0f) * getObjectRadius(t.object) / 100.0f;
    std::vector<Vector3> lattice(static_cast<size_t>(cells));
    for (int k = 0; k < n; ++k) {
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                const float h = 0.5f * static_cast<float>(n);
                lattice[size_t(i + n * (j + n * k))] = {(float(i) - h) * c, (float(j) - h) * c, (float(k) - h) * c};
            }
        }
    }
    // Each pass draws once for every pair, so 512 cells take 512 x 130,816 = 66,977,792 draws. A
    // shorter shuffle would change both the layout and the sizes and rotations drawn after it.
    for (int pass = 0; pass < cells; ++pass) {
        for (int a = 0; a < cells; ++a) {
            for (int b = a + 1; b < cells; ++b) {
                if (draw() % 1000 > 500) std::swap(lattice[size_t(a)], lattice[size_t(b)]);
            }
        }
    }
    // The product is formed in 64 bits so that a large fill cannot overflow it. A fill above 100
    // is held to the lattice by the second test in the loop.
    const int copies = static_cast<int>(static_cast<int64_t>(cells) * populatedSettings.fill / 100);
    for (int p = 0; p < copies && p < cells; ++p) {
        const Vector3 at = {o.x + lattice[size_t(p)].x, o.y + lattice[size_t(p)].y, o.z + lattice[size_t(p)].z};
        MeshObject* copy = placeCopy(scene, t.object, "POPULATED", at, {0, 0, 0});
        if (!copy) return;
        // The factor runs from 1.0 to 1.495. Size and rotation are drawn only once the copy is in
        // the table, size first, so this order belongs to the repeatable result.
        scaleVertices(copy, 1.0f + static_cast<float>(draw() % 100) / 200.0f);
        const uint32_t q1 = draw(), q2 = draw(), q3 = draw();
        copy->rotation = {float(q1 % 360), float(q2 % 360), float(q3 % 360)};
    }
}

void generateFractal(SceneContext* scene, int spread)
{
    skipDraws(fractalSettings.skip);
    Template t;
    if (!takeTemplate(scene, &t)) return;
    const Vector3 o = placementOrigin(scene);
    const float r = getObjectRadius(t.object);
    const ObjectTable table = worldTable(scene);
    // Counted after the template has left, so a world slot freed by its removal is available to
    // the tree.
    fractalBudget = table.capacity - tableCount(table);
    countFractalDraws();
    FractalNode* root = spread ? buildSpreadFractalTree(0, o, r) : buildFractalTree(0, o, r);
    placeFractalTree(scene, root, t.object);
    freeFractalTree(root);
}

// Treats the path as open, with no segment from the last point back to the first. Each segment
// includes its start but not its end: with lengths 3 and 4, d = 3 gives index 1 and start 3, and d
// = 7 gives -1. start is written only on success.
int findShapeSegment(float d, float* start)
{
    float s = 0.0f;
    for (int i = 0; i + 1 < shapePoints.count; ++i) {
        const ShapePoint* a = shapePointAt(&shapePoints, i);
        const ShapePoint* b = shapePointAt(&shapePoints, i + 1);
        if (!a || !b) return -1;
        const float length = segmentLength(a->p, b->p);
        if (s <= d && d < s + length) {
            *start = s;
            return i;
        }
        s += length;
    }
    return -1;
}

void generateShaped(SceneContext* scene, int orientation, int spacingPercent)
{
    Template t;
    if (!takeTemplate(scene, &t)) return;
    const float spacing = getObjectRadius(t.object) * (static_cast<float>(spacingPercent) + 100.0f) / 100.0f;
    const int count = shapePoints.count;
    // Written as a negation so that a NaN spacing is turned away along with zero and negative
    // ones.
    if (count < 2 || !(spacing > 0.0f)) return;
    float total = 0.0f;
    for (int i = 0; i + 1 < count; ++i)
        total += segmentLength(shapePointAt(&shapePoints, i)->p, shapePointAt(&shapePoints, i + 1)->p);
    const double steps = static_cast<double>(total) / spacing;
    if (!(steps >= 1.0) || !std::isfinite(steps)) return;
    // The limit is applied before the cast, because converting a double too large for int64_t is
    // undefined. The whole number of steps is then spread over the full length: total 10 and
    // spacing 3 give 3 copies at 0, 3.33 and 6.67, with none at the end point.
    const int64_t n = static_cast<int64_t>(std::min(steps, 1e12));  // the loop ends when the table is full
    for (int64_t k = 0; k < n; ++k) {
        const float d = static_cast<float>(static_cast<double>(k) * total / static_cast<double>(n));
        float s = 0.0f;
        const int i = findShapeSegment(d, &s);
        if (i < 0) continue;  // beyond the end after rounding: no copy
        const Vector3 p0 = shapePointAt(&shapePoints, i)->p;
        const Vector3 p1 = shapePointAt(&shapePoints, (i + 1) % count)->p;
        const Vector3 dir = vec3Subtract(p1, p0, nullptr);
        const float length = segmentLength(p0, p1);
        const float u = length > 0.0f ? (d - s) / length : 0.0f;
        const Vector3 at = {p0.x + u * dir.x, p0.y + u * dir.y, p0.z + u * dir.z};
        // Perpendicular to the segment and always horizontal: a segment along +z gives +x. The
        // orientation cases turn the copy by this vector, not by the segment itself.
        const Vector3 across = {dir.z, 0.0f, -dir.x};
        MeshObject* copy = placeCopy(scene, t.object, "SHAPED", at, {0, 0, 0});
        if (!copy) return;
        const Vector3 origin = {0, 0, 0};
        Matrix4 m;
        mat4Identity(&m);
        switch (orientation) {
        case 1:
            mat4MulEulersDegrees(&m, 90, 0, 0);
            mat4MulOrientY(&m, &origin, &across);
            break;
        case 2: mat4MulOrientZ(&m, &origin, &across); break;
        case 3:
            mat4MulEulersDegrees(&m, 180, 0, 0);
            mat4MulEulersDegrees(&m, 0, 180, 0);
            mat4MulOrientX(&m, &origin, &across);
            break;
        // Any other orientation leaves the copy as placed. The turns above go into the vertices,
        // so the object's own rotation stays zero in every case.
        default: continue;
        }
        transformLocalVertices(copy, &m, &m);
    }
}

// Splits the rectangle at its midpoints, recursing into three quarters and looping on the fourth.
// Only cells still 0 are written, so an edge shared by two rectangles keeps its first value and
// cells set beforehand survive. The field must therefore be zeroed before the first call.
void plasmaFill(uint8_t* field, int w, int x0, int y0, int x1, int y1)
{
    auto at = [&](int x, int y) -> uint8_t& { return field[size_t(x) + size_t(w) * size_t(y)]; };
    auto value = [](int r, int s, int h, int a, int b) {
        // The noise shrinks with the rectangle: at width 8 it runs from -22 to 16.5 around the
        // mean of the two corners, at width 2 from -5.5 to 0.
        const float v = static_cast<float>((r % s) - h) * 5.5f + static_cast<float>((a + b) >> 1);
        return std::clamp(static_cast<int>(v), 0, 255);
    };
    while (x1 - x0 > 1) {
        const int s = x1 - x0;
        const int c00 = at(x0, y0), c10 = at(x1, y0), c01 = at(x0, y1), c11 = at(x1, y1);
        const int xm = (x0 + x1) / 2, ym = (y0 + y1) / 2, h = s / 2;
        // Masking to 31 bits keeps the signed remainder from going negative. All five draws of a
        // split are made even where the cell is already set, so the draw count does not depend on
        // the field's contents.
        const int r0 = static_cast<int>(draw() & 0x7FFFFFFF);
        const int top = value(r0, s, h, c00, c10);
        if (at(xm, y0) == 0) at(xm, y0) = uint8_t(top);
        const int bottom = value(static_cast<int>(draw() & 0x7FFFFFFF), s, h, c01, c11);
        if (at(xm, y1) == 0) at(xm, y1) = uint8_t(bottom);
        const int left = value(static_cast<int>(draw() & 0x7FFFFFFF), s, h, c00, c01);
        if (at(x0, ym) == 0) at(x0, ym) = uint8_t(left);
        const int right = value(static_cast<int>(draw() & 0x7FFFFFFF), s, h, c10, c11);
        if (at(x1, ym) == 0) at(x1, ym) = uint8_t(right);
        const int r = static_cast<int>(draw() & 0x7FFFFFFF);
        // Averages the four values just computed, not the cells, which may have kept earlier ones.
        const float centre =
            static_cast<float>((r % s) - h) * 5.5f + static_cast<float>((top + bottom + left + right) / 4);
        if (at(xm, ym) == 0) at(xm, ym) = uint8_t(std::clamp(static_cast<int>(centre), 0, 255));
        plasmaFill(field, w, x0, y0, xm, ym);
        plasmaFill(field, w, xm, y0, x1, ym);
        plasmaFill(field, w, x0, ym, xm, y1);
        x0 = xm;
        y0 = ym;
    }
}

void generateClouds(SceneContext* scene, int w, int h, int lo, int hi, int seed, int mirror, int band)
{
    if (!scene || w <= 1 || h <= 1 || w > kCloudMaxSide || h > kCloudMaxSide) return;
    const ObjectTable table = worldTable(scene);
    if (tableCount(table) >= table.capacity) return;
    // Restarting the table makes the field depend only on the arguments. The refusals above come
    // first and leave the table position untouched.
    resetTableRandom();
    skipDraws(seed);
    std::vector<uint8_t> field(size_t(w) * size_t(h), 0);
    auto at = [&](int x, int y) -> uint8_t& { return field[size_t(x) + size_t(w) * size_t(y)]; };
    plasmaFill(field.data(), w, 0, 0, w - 1, h - 1);
    if (mirror) {
        // Copies the first quarter to the other three. With an odd width of 5, columns 0 and 1 go
        // to 4 and 3, and column 2 keeps its own values.
        for (int x = 0; x < w / 2; ++x) {
            for (int y = 0; y < h / 2; ++y) {
                const uint8_t v = at(x, y);
                at(w - 1 - x, h - 1 - y) = v;
                at(w - 1 - x, y) = v;
                at(x, h - 1 - y) = v;
            }
        }
    }
    if (band) {
        // In 64 bits: the bounds are any numbers a line gives.
        const int64_t low = lo, high = hi, mid = (low + high) / 2;
        // Turns the values into a tent that is 0 at both bounds and 255 in the middle: with bounds
        // 0 and 200, 50 becomes 127, 100 becomes 255 and 150 becomes 128. Neither divisor can be
        // zero, since the first is used only when low < x < mid and the second only when mid <= x
        // < high.
        for (uint8_t& v : field) {
            const int64_t x = v;
            if (x <= low || x >= high) v = 0;
            else if (x < mid) v = uint8_t((x - low) * 255 / (mid - low));
            else v = uint8_t(255 - (x - mid) * 255 / (high - mid));
        }
    }
    // Counts the quads first so the mesh can be allocated at its exact size. The test must stay
    // the same as the one in the building loop, or that loop would write past the arrays or leave
    // entries unfilled.
    int cells = 0;
    for (int x = 1; x < w; ++x) {
        for (int y = 1; y < h; ++y) {
            if (at(x, y) || at(x - 1, y) || at(x - 1, y - 1)) ++cells;
        }
    }
    MeshObject* cloud = newMeshObject();
    MeshObject_allocate(cloud, 4 * cells, 2 * cells);
    int v = 0, f = 0;
    for (int x = 1; x < w; ++x) {
        for (int y = 1; y < h; ++y) {
            const int c = at(x, y), l = at(x - 1, y), d = at(x - 1, y - 1), e = at(x, y - 1);
            if (!c && !l && !d) continue;
            // Each quad has four vertices of its own. Heights go into negative y at a 32nd of the
            // field value, so 128 gives -4 and 255 just under 8 units.
            cloud->vertices[v].pos = {float(x - 1), -float(d) / 32.0f, float(y - 1)};
            cloud->vertices[v + 1].pos = {float(x), -float(e) / 32.0f, float(y - 1)};
            cloud->vertices[v + 2].pos = {float(x), -float(c) / 32.0f, float(y)};
            cloud->vertices[v + 3].pos = {float(x - 1), -float(l) / 32.0f, float(y)};
            // Both triangles share the diagonal from v to v + 2 and wind the same way round.
            const int corners[2][3] = {{v, v + 2, v + 1}, {v, v + 3, v + 2}};
            for (const auto& face : corners) {
                for (int k = 0; k < 3; ++k) cloud->faces[f].v[k] = face[k];
                ++f;
            }
            v += 4;
        }
    }
    centerObjectOnBounds(cloud);
    refreshFaceVertexPointers(cloud);
    computeVertexNormalsAllFaces(cloud);
    cloud->sceneId = scene->sceneId;
    cloud->rotation = {0, 0, 0};
    cloud->kind = 0;
    resetFaceTags(cloud);
    // Read before the append, while currentObject still names the object that was current when the
    // command began.
    const MeshObject* anchor = tableObject(table, scene->currentObject);
    cloud->position = anchor ? anchor->position : Vector3{0, 0, 0};
    const int n = appendTableObject(scene, table, cloud);
    if (n < 0) return;
    scene->secondObject = scene->currentObject;
    scene->currentObject = n;
}
