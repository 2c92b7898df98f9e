// The ADD generation commands: a primitive built from the argument words, or
// a copy of an object bank, appended to the world table at the insertion
// point (the current object's position in the main scene), bevelled after
// STYLE2. Also the current target's position the placement commands read.
#include "procgen/duzazedov_add_shapes.h"

#include "base/matrix4.h"
#include "mesh/coplanar_remesh.h"
#include "mesh/environment_sphere.h"
#include "mesh/face_extraction.h"
#include "mesh/face_topology.h"
#include "mesh/mesh_bevel.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_generators.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_orientation.h"
#include "mesh/mesh_placement.h"
#include "mesh/mesh_weld.h"
#include "mesh/solid_primitives.h"
#include "mesh/sphere_primitives.h"
#include "procgen/duzazedov_links.h"

namespace {

constexpr float kBevelWidth = 0.4f;
constexpr int kEnviroSegments = 32;
constexpr float kBoundsStart = 10000.0f;

// The object's world vertices and world box (min x, max x, min y, max y,
// min z, max z), the search starting at +-10,000.
void updateWorldBox(MeshObject* object)
{
    computeObjectWorldVertices(object);
    float* box = object->worldBox;
    box[0] = box[2] = box[4] = kBoundsStart;
    box[1] = box[3] = box[5] = -kBoundsStart;
    for (int i = 0; i < object->vertexCount; ++i) {
        const Vector3& w = object->vertices[i].world;
        const float c[3] = {w.x, w.y, w.z};
        for (int k = 0; k < 3; ++k) {
            if (c[k] < box[2 * k]) box[2 * k] = c[k];
            if (c[k] > box[2 * k + 1]) box[2 * k + 1] = c[k];
        }
    }
}

// Whether a count from a script builds a mesh of sane size: the builders
// take any count, but a count this large asks for more memory than a scene
// holds.
bool countFits(int32_t n, int32_t limit) { return n <= limit; }

enum class Bevel { No, Yes, PlainKind };  // PlainKind: bevelled results become kind 0

// The bevel of STYLE2: the bevelled, welded and re-meshed copy with the
// bevelled object's name; the object itself when a step gives nothing.
MeshObject* bevelObject(MeshObject* object)
{
    if (object->faceCount <= 0) return object;
    MeshObject* bevelled = bevelMesh(object, kBevelWidth);
    if (!bevelled) return object;
    deleteMeshObject(object);
    MeshObject* welded = weldMeshDefault(bevelled);
    MeshObject* result = welded ? remeshCoplanarWelded(welded) : nullptr;
    deleteMeshObject(welded);
    if (!result) return bevelled;
    copyObjectName(result, bevelled);
    deleteMeshObject(bevelled);
    return result;
}

// A copy re-meshed over its coplanar regions after turning it inside out,
// named as the inverted copy; the source is deleted.
MeshObject* invertAndRemesh(MeshObject* source)
{
    MeshObject* inverted = duplicateInvertedObject(source);
    deleteMeshObject(source);
    if (!inverted) return nullptr;
    MeshObject* result = remeshCoplanarWelded(inverted);
    if (!result) return inverted;
    copyObjectName(result, inverted);
    deleteMeshObject(inverted);
    return result;
}

MeshObject* buildHalfPipe(float r, int n)
{
    MeshObject* scratch = newMeshObject();
    buildHalfPipeMesh(scratch, r * 0.8f, r, r * 2.0f, n);
    Matrix4 m;
    mat4Identity(&m);
    mat4MulScale(&m, 1.0f, -1.0f, 1.0f);
    transformLocalVertices(scratch, &m, &m);
    centerObjectOnMean(scratch);
    MeshObject* result = invertAndRemesh(scratch);
    if (result) clearMeshTags(result);
    return result;
}

struct BuiltShape {
    MeshObject* object = nullptr;
    int kind = 0;
    bool invert = false;
    Bevel bevel = Bevel::Yes;
    bool clearTags = false;  // the mesh tags cleared after building
    bool setSceneId = true;  // the shape takes the scene's id
    bool resetTags = true;
};

// Builds shape code (1 to 20) from the words; no object when the shape takes
// no build or a count is out of range.
BuiltShape buildShape(int code, const DuzAzedovLine& line)
{
    auto f = [&](int n) { return commandFloat(line.word(n)); };
    auto d = [&](int n) { return commandInt(line.word(n)); };
    BuiltShape s;
    MeshObject* o = nullptr;
    switch (code) {
    case 1:
        o = newMeshObject();
        buildCubeMesh(o, f(2), f(3), f(4));
        break;
    case 2:
        if (!countFits(d(4), kAddShapeMaxSegments)) return s;
        o = newMeshObject();
        buildCylinderMesh(o, f(2), f(3), d(4));
        break;
    case 3:
        if (!countFits(d(5), kAddShapeMaxSegments)) return s;
        o = newMeshObject();
        if (d(6) != 0) {
            buildTunnelStripMesh(o, f(2), f(3), f(4), d(5));
        } else {
            buildTunnelFanMesh(o, f(2), f(3), f(4), d(5));
        }
        s.bevel = Bevel::No;
        s.setSceneId = false;
        break;
    case 4:
    case 5:
        if (!countFits(d(6), kAddShapeMaxSegments)) return s;
        o = newMeshObject();
        makeStairsMesh(o, f(2), f(3), f(4), f(5), d(6), f(7), f(8));
        break;
    case 6:
    case 10:
        if (!countFits(d(3), kAddShapeMaxSegments)) return s;
        o = newMeshObject();
        if (code == 6) {
            buildPlainSphereMesh(o, f(2), d(3));
        } else {
            buildSphereMesh(o, f(2), d(3));
        }
        s.kind = 1;
        break;
    case 7:
        if (!countFits(d(4), kAddShapeMaxGridCells)) return s;
        o = newMeshObject();
        buildGridMesh(o, f(2), f(3), d(4));
        s.kind = 2;
        break;
    case 8:
        o = newMeshObject();
        buildPrismMesh(o, f(2), f(3));
        break;
    case 9: {
        if (!countFits(d(4), kAddShapeMaxSegments)) return s;
        MeshObject* arc = newMeshObject();
        buildArcMesh(arc, f(2), f(3), d(4));
        o = invertAndRemesh(arc);
        s.kind = 1;
        break;
    }
    case 11:
        o = newMeshObject();
        buildEnvironmentSphere(o, f(2), kEnviroSegments);
        s.kind = 1;
        s.invert = true;
        s.bevel = Bevel::No;
        break;
    case 12:
        if (!countFits(d(3), kAddShapeMaxSegments)) return s;
        o = buildHalfPipe(f(2), d(3));
        s.kind = 1;
        s.invert = true;
        s.bevel = Bevel::PlainKind;
        break;
    case 13:
        if (!countFits(d(4), kAddShapeMaxSegments / 2)) return s;
        o = newMeshObject();
        buildConeMesh(o, f(2), f(3), 2 * d(4));
        s.kind = 1;
        s.invert = true;
        s.clearTags = true;
        s.bevel = Bevel::PlainKind;
        break;
    case 14:
        if (!countFits(d(4), kAddShapeMaxSegments)) return s;
        o = newMeshObject();
        buildToreMesh(o, f(2), f(3), d(4));
        s.kind = 1;
        s.clearTags = true;
        s.bevel = Bevel::PlainKind;
        break;
    case 15:
        if (!countFits(d(3), kAddShapeMaxSegments) || !countFits(d(4), kAddShapeMaxSegments)) return s;
        o = newMeshObject();
        makeDiskMesh(o, f(2), d(3), d(4));
        s.kind = 2;
        s.invert = true;
        break;
    case 16:
        if (!countFits(d(3), kAddShapeMaxSegments)) return s;
        o = newMeshObject();
        makeDomeMesh(o, f(2), d(3));
        s.kind = 2;
        s.invert = true;
        break;
    case 17:
    case 18:
    case 19:
    case 20: {
        MeshObject** bank = objectBankSlot(code - 16);
        if (!bank || !*bank) return s;
        o = MeshObject_duplicate(*bank);
        s.clearTags = true;
        s.bevel = Bevel::No;
        s.setSceneId = false;
        s.resetTags = false;
        break;
    }
    default: return s;
    }
    s.object = o;
    return s;
}

LineEnd addShape(DuzAzedovLine& line)
{
    const int code = findEditCommandPair(line.word(0), line.word(1));
    if (code < 1 || code > 20) return LineEnd::True;  // ADD VEGETAL and unknown shapes build nothing
    SceneContext* scene = line.scene;
    const ObjectTable world = worldTable(scene);
    if (tableCount(world) >= world.capacity) return LineEnd::True;  // a full table takes no shape
    const Vector3 p = getInsertionPoint();
    BuiltShape s = buildShape(code, line);
    MeshObject* o = s.object;
    if (!o) return LineEnd::True;
    if (s.clearTags) clearMeshTags(o);
    o->rotation = {0, 0, 0};
    o->position = p;
    o->kind = s.kind;
    if (s.invert) inverseObjectOrientation(o);
    if (duzAzedovStyle == 1 && s.bevel != Bevel::No) {
        o = bevelObject(o);
        o->position = p;
        o->rotation = {0, 0, 0};
        o->kind = s.bevel == Bevel::PlainKind ? 0 : s.kind;
        if (s.bevel == Bevel::PlainKind) {
            for (int i = 0; i < o->faceCount; ++i) o->faces[i].select = 0;
        }
    }
    if (s.resetTags) resetFaceTags(o);
    if (s.setSceneId) o->sceneId = scene->sceneId;
    const int previous = scene->currentObject;
    const int index = appendTableObject(scene, world, o);
    if (index < 0) return LineEnd::True;
    scene->secondObject = previous;
    scene->currentObject = index;
    return LineEnd::True;
}

}  // namespace

Vector3 currentWorldTargetPosition()
{
    MeshObject* object = tableObject(worldTable(&mainScene), mainScene.currentObject);
    if (!object) return {0, 0, 0};
    updateWorldBox(object);
    return object->position;
}

Vector3 currentAddedTargetPosition()
{
    MeshObject* object = tableObject(addedTable(&mainScene), mainScene.currentObject);
    if (!object) return {0, 0, 0};
    updateWorldBox(object);
    return object->position;
}

Vector3 currentTargetPosition()
{
    return duzAzedovAddedMode == 1 ? currentAddedTargetPosition() : currentWorldTargetPosition();
}

Vector3 getInsertionPoint() { return currentTargetPosition(); }

LineEnd runAddShapeCommands(DuzAzedovLine& line)
{
    if (line.word(0) != "ADD") return LineEnd::Continue;
    return addShape(line);  // every ADD line ends here
}
