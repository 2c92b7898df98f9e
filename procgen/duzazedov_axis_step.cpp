// SPOSX to SNEGZ: one step of 0.1 (1.0 with SPACE) added to the extent of
// the marked vertices, of every selected object (RETURN: their placement
// only) or of the current object, along one axis.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/math3d.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "mesh/vertex_normals.h"
#include "platform/key_input.h"
#include "procgen/duzazedov_axis_step.h"
#include "procgen/duzazedov_edit_table.h"
#include "procgen/duzazedov_links.h"
#include "procgen/metaballs.h"
#include "procgen/scene_keys.h"

namespace {

// Turns an axis word into a signed step and applies it as a scale factor, (size + step) / size, so
// that a step adds a length and not a fixed ratio. Marked vertices come first, then the current
// object, or in selection mode the flagged objects as one group. The group is measured in a first
// pass and scaled in a second, which hands each object over through scene->currentObject and
// restores it at the end.
constexpr float kStep = 0.1f;
constexpr float kSpaceStep = 1.0f;
constexpr int kMetaballKind = 666;  // kinds from here on are metaball objects

struct AxisWord {
    const char* word;
    int code;
};
// The lowest bit of a code is the sign, 1 for plus, and the rest is the axis: 5 is +x, 4 is -x, 0
// is -z. axisDirection and axisStepCommand both rely on this.
constexpr AxisWord kAxisWords[] = {{"SPOSX", 5}, {"SNEGX", 4}, {"SPOSY", 3}, {"SNEGY", 2}, {"SPOSZ", 1}, {"SNEGZ", 0}};

Vector3 axisDirection(int code)
{
    if (code >= 4) return {1, 0, 0};
    if (code >= 2) return {0, 1, 0};
    return {0, 0, 1};
}

// The part of p along u, measured from c, multiplied by f.
Vector3 stretched(const Vector3& p, const Vector3& c, const Vector3& u, float f)
{
    // u must have length 1. With c.x = 1, p.x = 3, u along x and f = 1.1, a is 2 and k is 0.2, so
    // x becomes 3.2 while y and z stay.
    Vector3 d = vec3Subtract(p, c, nullptr);
    const float a = vec3Dot(&d, &u);
    const float k = (f - 1.0f) * a;
    return {p.x + k * u.x, p.y + k * u.y, p.z + k * u.z};
}

}  // namespace

// Tests the bits with the sign removed: anything above the pattern of infinity is NaN, and
// infinity itself is not. Unlike value != value, this still works when the compiler is told to
// assume there are no NaNs.
bool isNanFloat(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x7fffffffu) > 0x7f800000u;
}

// The factor comes from the radius of the whole object, but the stretch is centred on the mean of
// the marked vertices: radius 2 and step 0.1 give 1.05. Does nothing when markedVertexMean finds
// no centre.
void stretchSelectedVertices(MeshObject* object, const Vector3& direction, float step)
{
    const float r = getObjectRadius(object);
    object->radius = r;
    if (!(r > 0.0f) || isNanFloat(r)) return;  // a point-sized object cannot be stretched
    Vector3 c;
    if (!markedVertexMean(object, &c)) return;
    if (isNanFloat(c.x) || isNanFloat(c.y) || isNanFloat(c.z)) return;
    const float f = (r + step) / r;
    for (int i = 0; i < object->vertexCount; ++i) {
        if (object->vertices[i].mark) object->vertices[i].pos = stretched(object->vertices[i].pos, c, direction, f);
    }
    // The key shapes get the same centre and factor as the base vertices, so the marked part
    // changes alike in each. With left shift held, only the current key follows; the base vertices
    // have moved either way.
    if (object->keys && object->keyCount > 0) {
        const int keys = std::min(object->keyCount, object->keyCapacity);
        const bool currentOnly = KeyTable[kKeyLeftShift] != 0;
        for (int k = 0; k < keys; ++k) {
            if (currentOnly && k != object->currentKey) continue;
            KeyVertex* key = object->keys[k];
            if (!key) continue;
            for (int i = 0; i < object->vertexCount; ++i) {
                if (object->vertices[i].mark) key[i].pos = stretched(key[i].pos, c, direction, f);
            }
        }
    }
    // Has to come after the positions are final, since the normals depend on them.
    computeVertexNormalsAllFaces(object);
    object->modified = 1;
}

namespace {

// Per axis (step + e) / e, or 1 where the extent is flat.
Vector3 stepFactors(const Vector3& step, const Vector3& extent)
{
    // Extent 2 and step 0.1 give 1.05, which takes the farthest coordinate to 2.1. An axis with
    // step 0 gives 1, and a flat one avoids a division by almost zero.
    auto one = [](float s, float e) { return e > toleranceMedium ? (s + e) / e : 1.0f; };
    return {one(step.x, extent.x), one(step.y, extent.y), one(step.z, extent.z)};
}

// Measures from the local origin and only ever raises the extent, so calls for several objects in
// turn leave the largest of the group; start from zero.
void growLargest(Vector3* extent, const MeshObject* object)
{
    for (int i = 0; i < object->vertexCount; ++i) {
        const Vector3& p = object->vertices[i].pos;
        extent->x = std::max(extent->x, std::fabs(p.x));
        extent->y = std::max(extent->y, std::fabs(p.y));
        extent->z = std::max(extent->z, std::fabs(p.z));
    }
}

void scaleLocal(MeshObject* object, const Vector3& f)
{
    for (int i = 0; i < object->vertexCount; ++i) {
        Vector3& p = object->vertices[i].pos;
        p = {p.x * f.x, p.y * f.y, p.z * f.z};
    }
}

}  // namespace

// Works on scene->currentObject, with extents and centre measured over the whole group, so that
// its objects share the same factors and keep their arrangement. World objects with a bone tree
// are left alone.
void scaleSelectedObjectByStep(SceneContext* scene, const Vector3& step, const Vector3& extents, const Vector3& centre,
                               bool spreadOnly)
{
    const ObjectTable table = activeTable(scene);
    MeshObject* object = tableObject(table, scene->currentObject);
    if (!object) return;
    if (!table.added && object->boneTree) return;
    object->modified = 1;
    const Vector3 f = stepFactors(step, extents);
    // Metaball objects take one factor on all three axes and return before the placement step, so
    // spreadOnly has no effect on them.
    if (object->kind >= kMetaballKind) {
        const float u = extents.z > toleranceMedium ? f.z : extents.y > toleranceMedium ? f.y : f.x;
        scaleLocal(object, {u, u, u});
        metaballsChanged = 1;
        if (!table.added) scaleWorldKeyPositions(scene, scene->currentObject, {u, 1.0f, 1.0f});
        return;
    }
    if (!spreadOnly) scaleLocal(object, f);
    // Moves the object away from or towards the group's centre: 10 units off along x with factor
    // 1.05 becomes 10.5. World objects have their position keys scaled as well.
    const Vector3 d = vec3Subtract(object->position, centre, nullptr);
    object->position = {centre.x + d.x * f.x, centre.y + d.y * f.y, centre.z + d.z * f.z};
    if (!table.added) scaleWorldKeyPositions(scene, scene->currentObject, f);
}

// Scales about the local origin by the object's own extents; its position stays.
void scaleCurrentObjectByStep(SceneContext* scene, const Vector3& step)
{
    MeshObject* object = currentTarget(scene);
    if (!object) return;
    object->modified = 1;
    Vector3 e = {0, 0, 0};
    growLargest(&e, object);
    scaleLocal(object, stepFactors(step, e));
}

LineEnd axisStepCommand(SceneContext* scene, int code, bool space, bool spreadOnly)
{
    const Vector3 u = axisDirection(code);
    const float step = ((code & 1) ? 1.0f : -1.0f) * (space ? kSpaceStep : kStep);
    const Vector3 stepVector = {u.x * step, u.y * step, u.z * step};
    if (scene->vertexMarksSet) {
        if (MeshObject* object = currentTarget(scene)) stretchSelectedVertices(object, u, step);
        return LineEnd::True;
    }
    if (duzAzedovSelectionMode != 1) {
        scaleCurrentObjectByStep(scene, stepVector);
        return LineEnd::True;
    }
    // Everything is measured before anything is scaled; in a single pass, later objects would get
    // factors from extents that did not yet cover the group.
    const ObjectTable table = activeTable(scene);
    const int count = std::min(tableCount(table), kModellingSelectionFlags);
    Vector3 centre = {0, 0, 0}, extents = {0, 0, 0};
    int selected = 0;
    for (int n = 0; n < count; ++n) {
        MeshObject* object = table.objects[n];
        if (!object || !duzAzedovSelectionFlags[n]) continue;
        vec3AddInPlace(&centre, object->position);
        growLargest(&extents, object);
        ++selected;
    }
    // Also keeps the division below from dividing by zero.
    if (selected == 0) return LineEnd::True;
    vec3DivByCountInPlace(&centre, selected);
    const int kept = scene->currentObject;
    for (int n = 0; n < count; ++n) {
        if (!table.objects[n] || !duzAzedovSelectionFlags[n]) continue;
        scene->currentObject = n;
        scaleSelectedObjectByStep(scene, stepVector, extents, centre, spreadOnly);
    }
    scene->currentObject = kept;
    return LineEnd::True;
}

// `++` means SPACE and RETURN together, the same as `SPACE RETURN`. RETURN matters only in
// selection mode without vertex marks; the other two paths ignore it.
LineEnd runAxisStepCommands(DuzAzedovLine& line)
{
    for (const AxisWord& axis : kAxisWords) {
        if (!line.is(0, axis.word)) continue;
        const bool both = line.is(1, "++");
        const bool space = both || line.is(1, "SPACE");
        const bool spreadOnly = both || line.is(1, "RETURN") || line.is(2, "RETURN");
        return axisStepCommand(line.scene, axis.code, space, spreadOnly);
    }
    return LineEnd::Continue;
}
