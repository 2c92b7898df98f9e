// Voxel object natives: the scene's one height-field terrain mesh over a
// rectangle of the XZ plane, built from a script byte array (dimx x dimz
// heights) or from a script function of (x, z) on a grid of dimx x dimz
// cells; its heights updated in place (optionally inside a window), its
// geometry handed to the next physics environment, hit by rays, and chosen
// for the draw-callback routines (code 123456).
//
// A byte array is read no further than the variable holds: one shorter than
// dimx x dimz is refused (-1), as are dims below 2 (arrays) or 1 (functions)
// and grids past 2^22 vertices. The update natives need the object the last
// build made, with the same form and dims (-1 otherwise).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/marker_values.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "mesh/segment_queries.h"
#include "mesh/vertex_normals.h"
#include "natives/collision_probes.h"
#include "natives/draw_callbacks.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "natives/result_registers.h"
#include "render/device/vertex_buffer.h"
#include "scene/engine_globals.h"
#include "scene/scene_context.h"
#include "scene_physics/env_slots.h"
#include "script/runtime/run_script.h"

using namespace objectnatives;

namespace {

// The limit is compared with > on 64-bit products. A byte grid of 2048 x 2048 gives exactly
// 4194304 vertices and passes, while a function grid of 2048 x 2048 cells has 2049 x 2049 =
// 4198401 vertices and is refused.
constexpr int64_t kVoxelMaxVertices = int64_t(1) << 22;
constexpr int32_t kVoxelObjectCode = kNotSet;

// The form decides what dimx and dimz count. With Bytes they are samples, so vertices; with
// Function they are cells, which gives one more vertex along each axis. None stands before the
// first kept build and matches no update.
enum class VoxelForm { None, Bytes, Function };

// What the last build made: the object, its form and grid, and per face
// the centre of its world vertices (the radius lives in the face's size).
struct VoxelBuild {
    // Only compared with the scene's pointer, never followed: the scene owns the mesh. A mismatch
    // makes update refuse and collideVoxel report no hit.
    const MeshObject* object = nullptr;
    VoxelForm form = VoxelForm::None;
    // The sizes as the script passed them, not the vertex counts, so an update can compare them
    // with its own arguments directly.
    int dimx = 0, dimz = 0;
    std::vector<Vector3> centres;
};
// One record for the whole program, not one per scene: the last kept build in whichever scene
// overwrites it.
VoxelBuild voxelBuild;

// Read only by the add natives. When it is 0 they append the mesh to the fixed objects and then
// delete it, leaving an earlier voxel object and its record in place.
uint8_t keepSwitch = 1;
struct PartialWindow {
    uint8_t on = 0;
    float x1 = 0, x2 = 0, z1 = 0, z2 = 0;
};
PartialWindow partialWindow;

// The heights of one build or update: from bytes or from a function.
struct HeightSource {
    // Both pointers are borrowed from the script and serve one native call. Only the one that
    // belongs to the form is set; the other stays null.
    VoxelForm form;
    const uint8_t* bytes;
    ScriptFunction* function;
    int dimx, dimz;
    Vector3 mini, maxi;

    // Columns run along z and rows along x, and vertex (i, j) has index i * columns() + j. With
    // dimx 4 and dimz 3, Bytes gives 4 x 3 = 12 vertices and Function 5 x 4 = 20.
    int columns() const { return form == VoxelForm::Bytes ? dimz : dimz + 1; }
    int rows() const { return form == VoxelForm::Bytes ? dimx : dimx + 1; }
    float x(int i) const
    {
        // The divisor is the number of intervals, so row 0 lies on mini.x and the last row on
        // maxi.x. With 5 byte rows it is 4, and i = 4 gives the full width. The least dims
        // accepted by readSource keep it from being zero.
        const int d = form == VoxelForm::Bytes ? dimx - 1 : dimx;
        return mini.x + (maxi.x - mini.x) * float(i) / float(d);
    }
    float z(int j) const
    {
        const int d = form == VoxelForm::Bytes ? dimz - 1 : dimz;
        return mini.z + (maxi.z - mini.z) * float(j) / float(d);
    }
    float height(int i, int j, float vx, float vz) const
    {
        // Byte 0 maps to mini.y and byte 255 to maxi.y: with a range of 0 to 10, byte 51 gives 51
        // * 10 / 255 = 2. The samples of one x row lie together, dimz bytes apart from the next
        // row.
        if (form == VoxelForm::Bytes)
            return mini.y + float(bytes[size_t(i) * size_t(dimz) + size_t(j)]) * (maxi.y - mini.y) / 255.0f;
        // The arguments are written straight into the script function's parameter cells, and only
        // into those it declares, so a function with one parameter receives x alone. Its result is
        // the height itself; mini.y and maxi.y play no part in this form.
        if (function->paramCount > 0) function->params[0].floatValue = vx;
        if (function->paramCount > 1) function->params[1].floatValue = vz;
        return runScriptFloat(function, nullptr);
    }
};

// Reads the cells of a voxel call into a source; false (the native's -1)
// when the name finds nothing or the sizes are refused.
bool readSource(ScriptVariable* p, VoxelForm form, HeightSource* out)
{
    // Names are looked up from the script function that called the native.
    ScriptFunction* running = nativeRunningFunction();
    const std::string name = nativeCellText(running, &p[0]);
    *out = HeightSource{form, nullptr, nullptr, p[1].intValue, p[2].intValue, {}, {}};
    // On failure the output may already be partly filled, so callers must use it only after a true
    // result.
    if (!readVector(p, 3, &out->mini) || !readVector(p, 4, &out->maxi) || name.empty()) return false;
    const int least = form == VoxelForm::Bytes ? 2 : 1;
    // This comes before the vertex limit so that zero or negative sizes cannot slip through as a
    // small or positive product.
    if (out->dimx < least || out->dimz < least) return false;
    if (int64_t(out->rows()) * int64_t(out->columns()) > kVoxelMaxVertices) return false;
    if (form == VoxelForm::Function) {
        out->function = nativeFindFunction(running, name.c_str());
        return out->function != nullptr;
    }
    ScriptVariable* v = nativeFindVariable(running, name.c_str());
    if (!v) return false;
    int64_t capacity = 0;
    const uint8_t* bytes = nullptr;
    // A text variable keeps its characters behind its own pointer and has its own capacity query.
    // Any other type goes through the general storage lookup, which reports the capacity along
    // with the address.
    if (v->type == kVarText) {
        bytes = reinterpret_cast<const uint8_t*>(v->text);
        capacity = nativeTextCapacity(v);
    } else {
        bytes = nativeVariableStorage(running, v, &capacity);
    }
    // Guards every index that height() forms: the largest is dimx * dimz - 1, so a 64 x 64 grid
    // needs 4096 bytes.
    if (!bytes || capacity < int64_t(out->dimx) * int64_t(out->dimz)) return false;
    out->bytes = bytes;
    return true;
}

// Face centres (world) and radii (local) of every face.
void storeFaceData(MeshObject* o)
{
    // Sized to the face count each time, which is what collideVoxel checks before it trusts the
    // entries.
    voxelBuild.centres.assign(size_t(o->faceCount), Vector3{0, 0, 0});
    for (int f = 0; f < o->faceCount; f++) {
        MeshFace& face = o->faces[f];
        Vector3 w{0, 0, 0}, l{0, 0, 0};
        for (int k = 0; k < 3; k++) {
            const MeshVertex& v = o->vertices[face.v[k]];
            w = Vector3{w.x + v.world.x, w.y + v.world.y, w.z + v.world.z};
            l = Vector3{l.x + v.pos.x, l.y + v.pos.y, l.z + v.pos.z};
        }
        voxelBuild.centres[size_t(f)] = Vector3{w.x * 0.33333334f, w.y * 0.33333334f, w.z * 0.33333334f};
        const Vector3 mean{l.x / 3.0f, l.y / 3.0f, l.z / 3.0f};
        // The radius is the distance from the local centroid to the farthest corner. For corners
        // (0,0,0), (3,0,0) and (0,0,3) the centroid is (1,0,1), the distances are about 1.41, 2.24
        // and 2.24, and 2.24 is kept.
        float radius = 0.0f;
        for (int k = 0; k < 3; k++) {
            const Vector3 q = o->vertices[face.v[k]].pos;
            const float dx = q.x - mean.x, dy = q.y - mean.y, dz = q.z - mean.z;
            radius = std::max(radius, std::sqrt(dx * dx + dy * dy + dz * dz));
        }
        face.size = radius;
    }
}

// Makes a mesh the caller must either install or delete. Each grid square becomes two triangles,
// so 3 x 3 vertices give 2 x 2 x 2 = 8 faces.
MeshObject* buildGrid(const HeightSource& s)
{
    const int rows = s.rows(), w = s.columns();
    MeshObject* o = newMeshObject();
    MeshObject_allocate(o, rows * w, (rows - 1) * (w - 1) * 2);
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < w; j++) {
            const float x = s.x(i), z = s.z(j);
            o->vertices[i * w + j].pos = Vector3{x, s.height(i, j, x, z), z};
        }
    int f = 0;
    for (int r = 0; r < rows - 1; r++)
        for (int k = 0; k < w - 1; k++) {
            // Both triangles share the diagonal from a to a + w + 1 and wind the same way, so on a
            // flat grid with mini below maxi their edge cross products both point to +y. With w =
            // 3 the first square gives (0, 1, 4) and (0, 4, 3).
            const int a = w * r + k;
            o->faces[f].v[0] = a, o->faces[f].v[1] = a + 1, o->faces[f].v[2] = a + w + 1;
            f++;
            o->faces[f].v[0] = a, o->faces[f].v[1] = a + w + 1, o->faces[f].v[2] = a + w;
            f++;
        }
    // These steps need the final positions and indices. The world vertices must be ready before
    // the mesh is returned, because storeFaceData reads them.
    refreshFaceVertexPointers(o);
    computeVertexNormalsAllFaces(o);
    computeObjectWorldVertices(o);
    return o;
}

void dropVoxelBuffer(SceneContext* s)
{
    // Clearing the pointer after the deletion lets this run again, or with no buffer at all,
    // without harm.
    if (!s->voxelData.buffer) return;
    deleteVertexBuffer(s->voxelData.buffer);
    s->voxelData.buffer = nullptr;
}

// The new object replaces the scene's voxel object (and its buffer).
void installVoxelObject(SceneContext* s, MeshObject* o, const HeightSource& src)
{
    // The comparison keeps the object being installed from being deleted when it is already the
    // scene's own.
    if (s->voxelObject && s->voxelObject != o) deleteMeshObject(s->voxelObject);
    dropVoxelBuffer(s);
    s->voxelObject = o;
    voxelBuild.object = o;
    voxelBuild.form = src.form;
    voxelBuild.dimx = src.dimx;
    voxelBuild.dimz = src.dimz;
    storeFaceData(o);
}

// Every refusal comes before anything is changed, so a -1 leaves the scene, the fixed objects and
// the build record as they were.
int build(ScriptVariable* p, VoxelForm form, bool appendFixed)
{
    SceneContext* s = currentScene;
    HeightSource src;
    if (!s || !readSource(p, form, &src)) return -1;
    MeshObject* o = buildGrid(src);
    // Must precede the branch below, which may delete the mesh; the builder therefore may not hold
    // on to the mesh itself.
    if (appendFixed) MeshBuilder_appendWorld(&fixedObjectsBuilder, o);
    // The setup natives pass appendFixed as false and so keep their mesh whatever the switch says.
    if (!appendFixed || keepSwitch) {
        installVoxelObject(s, o, src);
    } else {
        deleteMeshObject(o);
    }
    return 0;
}

int32_t addVoxelObjectFromCharPtr(ScriptVariable* p) { return build(p, VoxelForm::Bytes, true); }
int32_t addVoxelObjectFromFunction(ScriptVariable* p) { return build(p, VoxelForm::Function, true); }
int32_t setupVoxelObjectFromCharPtr(ScriptVariable* p) { return build(p, VoxelForm::Bytes, false); }
int32_t setupVoxelObjectFromFunction(ScriptVariable* p) { return build(p, VoxelForm::Function, false); }

// The bounds are inclusive and are not sorted: x1 above x2, or z1 above z2, lets no vertex
// through. With the window off every vertex passes.
bool inWindow(float x, float z)
{
    const PartialWindow& w = partialWindow;
    return !w.on || (x >= w.x1 && x <= w.x2 && z >= w.z1 && z <= w.z2);
}

// Only the local heights change, then the normals and face data; world
// positions stay as they were.
int update(ScriptVariable* p, VoxelForm form)
{
    SceneContext* s = currentScene;
    HeightSource src;
    if (!s || !readSource(p, form, &src)) return -1;
    MeshObject* o = s->voxelObject;
    // The vertex count is checked as well as the dims because the loop below indexes the vertices
    // by the source's rows and columns.
    if (!o || o != voxelBuild.object || voxelBuild.form != form || voxelBuild.dimx != src.dimx ||
        voxelBuild.dimz != src.dimz || !o->vertices || o->vertexCount != src.rows() * src.columns())
        return -1;
    const int w = src.columns();
    for (int i = 0; i < src.rows(); i++)
        for (int j = 0; j < w; j++) {
            MeshVertex& v = o->vertices[i * w + j];
            const float x = src.x(i), z = src.z(j);
            // A vertex outside the window keeps its height, and a script height function is not
            // called for it. The x and z tested come from this call's mini and maxi.
            if (inWindow(x, z)) v.pos.y = src.height(i, j, x, z);
        }
    computeVertexNormalsAllFaces(o);
    storeFaceData(o);
    // The mesh is only flagged as changed; its vertex buffer is kept, whereas a new build deletes
    // it.
    o->modified = 1;
    return 0;
}

int32_t updateVoxelObjectFromCharPtr(ScriptVariable* p) { return update(p, VoxelForm::Bytes); }
int32_t updateVoxelObjectFromFunction(ScriptVariable* p) { return update(p, VoxelForm::Function); }

int32_t updateVoxelObjectPartial(ScriptVariable* p)
{
    // Only the value 1 turns the window on. It then holds for all later updates until another
    // value turns it off. The cells arrive as x1, z1, x2, z2.
    if (p[0].intValue == 1) {
        partialWindow.on = 1;
        partialWindow.x1 = p[1].floatValue;
        partialWindow.z1 = p[2].floatValue;
        partialWindow.x2 = p[3].floatValue;
        partialWindow.z2 = p[4].floatValue;
    } else {
        partialWindow.on = 0;
    }
    return 0;
}

int32_t keepVoxelObject(ScriptVariable* p)
{
    keepSwitch = p[0].intValue != 0 ? 1 : 0;
    return 0;
}

// Appends the mesh that a setup native has kept without adding. Without a voxel object it does
// nothing, and the result is 0 either way.
int32_t addVoxel(ScriptVariable*)
{
    const SceneContext* s = currentScene;
    if (s && s->voxelObject) MeshBuilder_appendWorld(&fixedObjectsBuilder, s->voxelObject);
    return 0;
}

// Every face hit overwrites the intersection registers: the last one in
// face order wins.
int32_t collideVoxel(ScriptVariable* p)
{
    const SceneContext* s = currentScene;
    MeshObject* o = s ? s->voxelObject : nullptr;
    Vector3 v, dir;
    if (!o || !o->faces || !readVector(p, 0, &v) || !readVector(p, 1, &dir)) return 0;
    const float len = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
    // Written as a negated comparison so that a NaN length is turned away together with a zero
    // one, before the division.
    if (!(len > 0.0f)) return 0;
    const Vector3 d{dir.x / len, dir.y / len, dir.z / len};
    // The segment starts behind v and ends ahead of it along the ray. With v at y = 5, d =
    // (0,-1,0), an up length of 1 and a down length of 3, it runs from y = 6 to y = 2.
    const Vector3 a{v.x - testUpLength * d.x, v.y - testUpLength * d.y, v.z - testUpLength * d.z};
    const Vector3 b{v.x + testDownLength * d.x, v.y + testDownLength * d.y, v.z + testDownLength * d.z};
    // Without centres that belong to this very mesh the loop tests no face and the result is 0.
    const bool haveCentres = o == voxelBuild.object && voxelBuild.centres.size() == size_t(o->faceCount);
    int hit = 0;
    for (int f = 0; f < o->faceCount && haveCentres; f++) {
        const MeshFace& face = o->faces[f];
        // Drops faces seen from behind or edge on. A ray straight down against a normal of (0,1,0)
        // gives -1 and is tested.
        if (d.x * face.worldNormal.x + d.y * face.worldNormal.y + d.z * face.worldNormal.z >= 0.0f) continue;
        const float w = face.size + collisionnatives::collideMargin;  // the margin minimalCollide sets
        const Vector3 c = voxelBuild.centres[size_t(f)];
        // A cheap test before the exact one: v itself, not the segment, must lie within the radius
        // plus margin of the face centre on each axis.
        if (std::fabs(c.x - v.x) > w || std::fabs(c.y - v.y) > w || std::fabs(c.z - v.z) > w) continue;
        if (!intersectSegmentFace(o, a, b, f)) continue;
        // The segment test leaves its hit on the mesh, where the next hit would replace it, so it
        // is copied out at once. With no hit the registers keep their earlier contents.
        nativeResults.intersectionPoint = o->hitPoint;
        nativeResults.intersectionNormal = o->hitNormal;
        nativeResults.intersectionFace = f;
        nativeResults.intersectionAdded = kVoxelObjectCode;
        nativeResults.intersectionWorldObject = -1;
        nativeResults.intersectionResult = Vector3{0, 0, 0};
        hit = 1;
    }
    return hit;
}

int32_t drawAddedSetVoxel(ScriptVariable*)
{
    // Only selects the terrain as the thing to draw; nothing is drawn here.
    selectDrawObject(kDrawVoxel, DrawKind::None);
    return 0;
}

int32_t drawMainSceneAddedSetVoxel(ScriptVariable*)
{
    selectDrawObject(kDrawVoxel, DrawKind::None, kDrawMainScene);
    return 0;
}

// The declared parameter order fixes the cell numbers the routines read. A vector takes one cell,
// so mini is p[3] and maxi is p[4].
const NativeBody kVoxelObjectBodies[] = {
    {"int addVoxelObjectFromCharPtr(char *sptr,int dimx,int dimz,vector mini,vector maxi)", addVoxelObjectFromCharPtr,
     nullptr, nullptr},
    {"int addVoxelObjectFromFunction(char *sfn,int dimx,int dimz,vector mini,vector maxi)", addVoxelObjectFromFunction,
     nullptr, nullptr},
    {"int setupVoxelObjectFromCharPtr(char *sptr,int dimx,int dimz,vector mini,vector maxi)",
     setupVoxelObjectFromCharPtr, nullptr, nullptr},
    {"int setupVoxelObjectFromFunction(char *sfn,int dimx,int dimz,vector mini,vector maxi)",
     setupVoxelObjectFromFunction, nullptr, nullptr},
    {"int updateVoxelObjectFromCharPtr(char *sptr,int dimx,int dimz,vector mini,vector maxi)",
     updateVoxelObjectFromCharPtr, nullptr, nullptr},
    {"int updateVoxelObjectFromFunction(char *sfn,int dimx,int dimz,vector mini,vector maxi)",
     updateVoxelObjectFromFunction, nullptr, nullptr},
    {"int updateVoxelObjectPartial(int onoff,float x1,float z1,float x2,float z2)", updateVoxelObjectPartial, nullptr,
     nullptr},
    {"int keepVoxelObject(int onoff)", keepVoxelObject, nullptr, nullptr},
    {"int addVoxel()", addVoxel, nullptr, nullptr},
    {"int collideVoxel(vector v,vector dir)", collideVoxel, nullptr, nullptr},
    {"int drawAddedSetVoxel()", drawAddedSetVoxel, nullptr, nullptr},
    {"int drawMainSceneAddedSetVoxel()", drawMainSceneAddedSetVoxel, nullptr, nullptr},
};

}  // namespace

const NativeFamily voxelObjectNativeFamily = {"natives/voxel_object.cpp", kVoxelObjectBodies,
                                              (int)(sizeof(kVoxelObjectBodies) / sizeof(kVoxelObjectBodies[0]))};
