// Natives of the view tests and the frame's drawing state: box and object
// visibility, clones tested now, objects standing inside other objects'
// boxes, tags given by visibility, the objects lit by their own lights, the
// shadow-depth values of setVarsLights, the isWhileDrawing* phase tests and
// the edge buffers made and freed on the script's request.
// Object and clone numbers are checked against their tables: a bad one
// gives 0 and changes nothing.
#include <cmath>

#include "mesh/mesh_object.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "physics/object_bounds.h"
#include "renderers/drawing_phase.h"
#include "renderers/edge_buffers.h"
#include "renderers/frame_visibility.h"
#include "scene/scene_context.h"
#include "scene/visibility_tests.h"

namespace {

using objectnatives::addedCountOf;
using objectnatives::addedObjectAt;
using objectnatives::readVector;
using objectnatives::worldCountOf;
using objectnatives::worldObjectAt;

// The vector comes from cell 0 and the radius from cell 1. A vector that cannot be read ends the
// call with 0 before any test, and whatever the view test returns is reduced to 1 or 0.
int32_t testOcclusion(ScriptVariable* p)
{
    Vector3 v{};
    if (!readVector(p, 0, &v)) return 0;
    return testOcclusionCube(currentScene, v, p[1].floatValue) ? 1 : 0;
}

int32_t testOcclusionAdded(ScriptVariable* p)
{
    // The table lookup comes first and short-circuits, so the view test only gets a number that
    // has an object behind it.
    return addedObjectAt(p[0].intValue) && testOcclusionAddedObject(currentScene, p[0].intValue) ? 1 : 0;
}

int32_t testOcclusionWorld(ScriptVariable* p)
{
    return worldObjectAt(p[0].intValue) && testOcclusionWorldObject(currentScene, p[0].intValue, 1) ? 1 : 0;
}

int32_t getCloneVisibleCalc(ScriptVariable* p)
{
    // Without a scene the clone is null as well, so a missing scene and a bad clone number leave
    // by the same return.
    CloneSlot* c = currentScene ? sceneClone(currentScene, p[0].intValue) : nullptr;
    if (!c) return 0;
    // The clone's source kind picks the table its object number belongs to: kinds below 2 index
    // the world objects, the others the added ones. Looking in the wrong table would give another
    // object's radius.
    const MeshObject* source = c->sourceKind < 2 ? worldObjectAt(c->object) : addedObjectAt(c->object);
    if (!source) return 0;
    // The place is the clone's own but the size is its source's drawRadius, so the source's
    // position plays no part.
    return testOcclusionCube(currentScene, c->position, source->drawRadius) ? 1 : 0;
}

// Every added object hidden, then each one whose own light is in view and
// near the camera shown again when some added object stands within reach of
// that light.
int32_t disableUnlightedAddedVisible(ScriptVariable*)
{
    SceneContext* s = currentScene;
    if (!s) return 0;
    const int n = addedCountOf();
    // The flags must all be cleared first, because the search below stops as soon as
    // addedVisible[i] is set. An object left visible from before would skip the search and stay
    // shown.
    for (int i = 0; i < n; ++i) s->addedVisible[i] = 0;
    for (int i = 0; i < n; ++i) {
        const MeshObject* o = addedObjectAt(i);
        // Only light 0 of each object counts. The negated comparison also rejects a NaN state, and
        // an object skipped here stays hidden.
        if (!o || !(o->lights[0].state > 0.0f)) continue;
        const Matrix4& m = o->worldMatrix;
        const Vector3 q = o->lights[0].position;
        // The light's position is local to its object, so it goes through the world matrix as a
        // row vector, with the translation in elements 12 to 14. With no rotation or scaling, a
        // translation of (10, 0, 5) and a local position of (1, 2, 0) give (11, 2, 5).
        const Vector3 l = {q.x * m[0] + q.y * m[4] + q.z * m[8] + m[12], q.x * m[1] + q.y * m[5] + q.z * m[9] + m[13],
                           q.x * m[2] + q.y * m[6] + q.z * m[10] + m[14]};
        const float range = o->lights[0].range;
        const Vector3 e = s->cameraEye;
        const float de = std::sqrt((l.x - e.x) * (l.x - e.x) + (l.y - e.y) * (l.y - e.y) + (l.z - e.z) * (l.z - e.z));
        // The light must pass the view test with its range as the size, and lie strictly nearer to
        // the eye than occlusionRange; a distance equal to it fails.
        if (!testOcclusionCube(s, l, range) || !(de < s->occlusionRange)) continue;
        // One hit is enough, so the loop ends once the flag is set. j also passes through i, so an
        // object can be shown again by its own light reaching itself.
        for (int j = 0; j < n && !s->addedVisible[i]; ++j) {
            const MeshObject* a = addedObjectAt(j);
            if (!a) continue;
            const float x = a->worldMatrix[12] - l.x, y = a->worldMatrix[13] - l.y, z = a->worldMatrix[14] - l.z;
            // This is a sphere overlap test around the object's origin. With drawRadius 2 and
            // range 5, a distance of 6.9 counts and 7 does not.
            if (std::sqrt(x * x + y * y + z * z) < a->drawRadius + range) s->addedVisible[i] = 1;
        }
    }
    return 0;
}

// Whether a's position lies strictly inside b's world box widened by 1; an
// object is never inside itself.
int32_t inside(const MeshObject* a, const MeshObject* b)
{
    // Numbers without an object arrive here as null and give 0. Only a's position point is tested,
    // so a's size does not matter.
    return a && b && a != b && isInsideObjectBounds(a->position, b->worldBox, 1.0f) ? 1 : 0;
}

int32_t isAddedInsideAdded(ScriptVariable* p)
{
    // Argument order matters: the first object is the one whose position is tested, the second
    // supplies the box.
    return inside(addedObjectAt(p[0].intValue), addedObjectAt(p[1].intValue));
}
int32_t isAddedInsideWorld(ScriptVariable* p)
{
    return inside(addedObjectAt(p[0].intValue), worldObjectAt(p[1].intValue));
}
int32_t isWorldInsideAdded(ScriptVariable* p)
{
    return inside(worldObjectAt(p[0].intValue), addedObjectAt(p[1].intValue));
}
int32_t isWorldInsideWorld(ScriptVariable* p)
{
    return inside(worldObjectAt(p[0].intValue), worldObjectAt(p[1].intValue));
}

// Tags every added (world) object whose visible flag is `flag` and that
// passes the view test.
int32_t tagAdded(int32_t tag, bool flag)
{
    SceneContext* s = currentScene;
    // The scene is part of the loop condition, so without one nothing is touched. Objects that
    // fail a check keep the tag they had; tags from an earlier call are not cleared.
    for (int i = 0; s && i < addedCountOf(); ++i)
        if (addedObjectAt(i) && (s->addedVisible[i] != 0) == flag && testOcclusionAddedObject(s, i))
            s->tagAdded[i] = tag;
    return 0;
}

int32_t tagWorld(int32_t tag, bool flag)
{
    SceneContext* s = currentScene;
    // Same scheme as tagAdded on the world tables, with the same last argument to the view test as
    // in testOcclusionWorld.
    for (int i = 0; s && i < worldCountOf(); ++i)
        if (worldObjectAt(i) && (s->worldVisible[i] != 0) == flag && testOcclusionWorldObject(s, i, 1))
            s->tagWorld[i] = tag;
    return 0;
}

int32_t setTagAddedVisible(ScriptVariable* p) { return tagAdded(p[0].intValue, true); }
int32_t setTagWorldVisible(ScriptVariable* p) { return tagWorld(p[0].intValue, true); }
// Passing false selects objects whose visible flag is 0 but which still pass the view test, so
// objects out of view are not tagged.
int32_t setTagAddedOcclusionNonVisible(ScriptVariable* p) { return tagAdded(p[0].intValue, false); }
int32_t setTagWorldOcclusionNonVisible(ScriptVariable* p) { return tagWorld(p[0].intValue, false); }

int32_t setVarsLightsNative(ScriptVariable* p)
{
    if (currentScene) setVarsLights(currentScene, p[0].intValue, p[1].floatValue, p[2].floatValue);
    return 0;
}

// This reads a field of the scene, not drawingPhase, so its answer does not depend on the phase
// tests below. The field is returned as stored.
int32_t isWhileDrawingReflection(ScriptVariable*) { return currentScene ? currentScene->reflectionDrawing : 0; }
// This and the following phase tests compare the one shared drawingPhase with a constant, need no
// scene, and return the comparison as 1 or 0.
int32_t isWhileDrawingAmbient(ScriptVariable*) { return drawingPhase == kPhaseAmbient; }
int32_t isWhileDrawingDayLight(ScriptVariable*) { return drawingPhase == kPhaseDaylight; }
int32_t isWhileDrawingLight(ScriptVariable*) { return drawingPhase == kPhaseLight; }
int32_t isWhileDrawingDynamicLight(ScriptVariable*) { return drawingPhase == kPhaseDynamicLight; }
int32_t isWhileDrawingDynamicLightSecondary(ScriptVariable*) { return drawingPhase == kPhaseSecondaryDynamicLight; }
int32_t isWhileDrawingSpot(ScriptVariable*) { return drawingPhase == kPhaseSpot; }
int32_t isWhileDrawingSpotMap(ScriptVariable*) { return drawingPhase == kPhaseSpotMap; }
int32_t isWhileDrawingLightSecondary(ScriptVariable*) { return drawingPhase == kPhaseSecondaryLight; }

int32_t renderDrawCreateEdgesBuffers(ScriptVariable*)
{
    createEdgeBuffers(currentScene);
    return 0;
}

int32_t renderDrawDeleteEdgesBuffers(ScriptVariable*)
{
    deleteEdgeBuffers(currentScene);
    return 0;
}

// Each row ties a script signature to its body, and the order of parameters in the text must match
// the cells the body reads: in testOcclusion, v is p[0] and R is p[1]. All bodies here take only
// the cells and return an int, so they fill the first of the three function slots.
const NativeBody kSceneVisibilityBodies[] = {
    {"int testOcclusion(vector v,float R)", testOcclusion, nullptr, nullptr},
    {"int testOcclusionAdded(int n)", testOcclusionAdded, nullptr, nullptr},
    {"int testOcclusionWorld(int n)", testOcclusionWorld, nullptr, nullptr},
    {"int getCloneVisibleCalc(int clone)", getCloneVisibleCalc, nullptr, nullptr},
    {"int disableUnlightedAddedVisible()", disableUnlightedAddedVisible, nullptr, nullptr},
    {"int isAddedInsideAdded(int add1,int add2)", isAddedInsideAdded, nullptr, nullptr},
    {"int isAddedInsideWorld(int add,int wld)", isAddedInsideWorld, nullptr, nullptr},
    {"int isWorldInsideAdded(int wld,int add)", isWorldInsideAdded, nullptr, nullptr},
    {"int isWorldInsideWorld(int wld1,int wld2)", isWorldInsideWorld, nullptr, nullptr},
    {"int setTagAddedVisible(int tag)", setTagAddedVisible, nullptr, nullptr},
    {"int setTagWorldVisible(int tag)", setTagWorldVisible, nullptr, nullptr},
    {"int setTagAddedOcclusionNonVisible(int tag)", setTagAddedOcclusionNonVisible, nullptr, nullptr},
    {"int setTagWorldOcclusionNonVisible(int tag)", setTagWorldOcclusionNonVisible, nullptr, nullptr},
    {"int setVarsLights(int onoff,float x,float z)", setVarsLightsNative, nullptr, nullptr},
    {"int isWhileDrawingReflection()", isWhileDrawingReflection, nullptr, nullptr},
    {"int isWhileDrawingAmbient()", isWhileDrawingAmbient, nullptr, nullptr},
    {"int isWhileDrawingDayLight()", isWhileDrawingDayLight, nullptr, nullptr},
    {"int isWhileDrawingLight()", isWhileDrawingLight, nullptr, nullptr},
    {"int isWhileDrawingDynamicLight()", isWhileDrawingDynamicLight, nullptr, nullptr},
    {"int isWhileDrawingDynamicLightSecondary()", isWhileDrawingDynamicLightSecondary, nullptr, nullptr},
    {"int isWhileDrawingSpot()", isWhileDrawingSpot, nullptr, nullptr},
    {"int isWhileDrawingSpotMap()", isWhileDrawingSpotMap, nullptr, nullptr},
    {"int isWhileDrawingLightSecondary()", isWhileDrawingLightSecondary, nullptr, nullptr},
    {"int renderDrawCreateEdgesBuffers()", renderDrawCreateEdgesBuffers, nullptr, nullptr},
    {"int renderDrawDeleteEdgesBuffers()", renderDrawDeleteEdgesBuffers, nullptr, nullptr},
};

}  // namespace

// The row count is computed from the table, so a native added there needs no change here.
const NativeFamily sceneVisibilityNativeFamily = {
    "natives/scene_visibility.cpp", kSceneVisibilityBodies,
    (int)(sizeof(kSceneVisibilityBodies) / sizeof(kSceneVisibilityBodies[0]))};
