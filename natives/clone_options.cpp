// How the clone passes cull, shadow and draw each clone: its draw mode,
// shadow byte, only-shadow and environment flags, the tight occlusion
// sphere each source object computes once, what the last pass found
// visible, the light a clone is lit by, the scene's aggressive-occlusion
// and self-shadowed-clones switches, and the count of shared effect loads.
// Every clone number is checked against the 16,384 slots of the current
// scene.
#include <cmath>

#include "mesh/mesh_placement.h"
#include "natives/bone_access.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "natives/shader_loading.h"
#include "render/device/render_device.h"
#include "scene/light_selection.h"
#include "scene/scene_context.h"

namespace {

using bonenatives::cloneAt;

int32_t setCloneForceDraw(ScriptVariable* p)
{
    if (CloneSlot* c = cloneAt(p[0].intValue)) c->forceDraw = p[1].intValue;
    return 0;
}
// The low byte is kept: only 1 casts a shadow.
int32_t setCloneShadow(ScriptVariable* p)
{
    if (CloneSlot* c = cloneAt(p[0].intValue)) c->castShadow = uint8_t(p[1].intValue);
    return 0;
}
int32_t setCloneOnlyShadow(ScriptVariable* p)
{
    if (CloneSlot* c = cloneAt(p[0].intValue)) c->onlyShadow = p[1].intValue == 1 ? 1 : 0;
    return 0;
}
int32_t setCloneDrawEnviro(ScriptVariable* p)
{
    if (CloneSlot* c = cloneAt(p[0].intValue)) c->drawEnviro = p[1].intValue != 0 ? 1 : 0;
    return 0;
}
int32_t getCloneVisible(ScriptVariable* p)
{
    const CloneSlot* c = cloneAt(p[0].intValue);
    return c && c->visible ? 1 : 0;
}

// The source's record is computed once (its own centre and radius when it
// has them, else the mean of its local vertices and the farthest vertex
// from it); each clone takes the centre and the radius times its mul.
int32_t setCloneOptimizedOclusion(ScriptVariable* p)
{
    SceneContext* s = currentScene;
    CloneSlot* c = cloneAt(p[0].intValue);
    if (!s || !c) return 0;
    const bool added = c->sourceKind >= 2;
    MeshObject* o = added ? objectnatives::addedObjectAt(c->object) : objectnatives::worldObjectAt(c->object);
    if (!o) return 0;
    OcclusionSphere& record = added ? s->addedOcclusion[c->object] : s->worldOcclusion[c->object];
    if (!record.computed) {
        if (o->centreRadius > 0.0f) {
            record.centre = o->centre;
            record.radius = o->centreRadius;
        } else {
            record.centre = getVerticesMean(o);
            float far2 = 0.0f;
            for (int v = 0; o->vertices && v < o->vertexCount; v++)
                far2 = std::max(far2, objectnatives::vecDistanceSquared(o->vertices[v].pos, record.centre));
            record.radius = std::sqrt(far2);
        }
        record.computed = 1;
    }
    c->occlusionOn = 1;
    c->occlusionCenter = record.centre;
    c->occlusionRadius = record.radius * p[1].floatValue;
    return 0;
}

// The light a clone is lit by: the precomputed light of the room it stands
// in (its second when the first is the day light); outdoors, or in an
// object of another kind, the day light (-666). A clone standing in no world
// object: an added source drawn in daylight (lighting mode 2) takes the day
// light, a world source the scene's daylight drawing switch; otherwise the
// switched-on device light nearest to it (-1 when none is on). A bad clone
// number has no light (-1).
int32_t getCloneLight(ScriptVariable* p)
{
    const SceneContext* s = currentScene;
    const CloneSlot* c = cloneAt(p[0].intValue);
    if (!s || !c) return -1;
    if (c->insider >= 0) {
        const MeshObject* room = objectnatives::worldObjectAt(c->insider);
        if (room && room->kind == kMeshKindEmpty)
            return room->lightLinks[0] == kDayLight ? room->lightLinks[1] : room->lightLinks[0];
        if (room) return kDayLight;
    }
    bool daylight;
    if (c->sourceKind >= 2) {
        const MeshObject* o = objectnatives::addedObjectAt(c->object);
        daylight = o && (o->drawFlags & 3) == 2;
    } else {
        daylight = s->renderDrawDaylight != 0;
    }
    if (daylight) return kDayLight;
    return sortLightsByDistance(s->device ? s->device : &renderDevice, c->position);
}

int32_t setSelfShadowedClones(ScriptVariable* p)
{
    if (currentScene) currentScene->selfShadowedClones = p[0].intValue;
    return 0;
}

// Effect loads that shared an identical compiled text since the last call.
int32_t shaderSystemClonedNumber(ScriptVariable*)
{
    const int32_t count = clonedShaderCount;
    clonedShaderCount = 0;
    return count;
}

int32_t setOcclusionAgressive(ScriptVariable* p)
{
    if (currentScene) currentScene->occlusionAggressive = p[0].intValue == 1 ? 1 : 0;
    return 0;
}

const NativeBody kCloneOptionBodies[] = {
    {"int setCloneForceDraw(int clone,int draw)", setCloneForceDraw, nullptr, nullptr},
    {"int setCloneShadow(int clone,int on)", setCloneShadow, nullptr, nullptr},
    {"int setCloneOnlyShadow(int clone,int shd)", setCloneOnlyShadow, nullptr, nullptr},
    {"int setCloneDrawEnviro(int clone,int on)", setCloneDrawEnviro, nullptr, nullptr},
    {"int getCloneVisible(int clone)", getCloneVisible, nullptr, nullptr},
    {"int setCloneOptimizedOclusion(int clone,float mul)", setCloneOptimizedOclusion, nullptr, nullptr},
    {"int setOcclusionAgressive(int toggle)", setOcclusionAgressive, nullptr, nullptr},
    {"int getCloneLight(int clone)", getCloneLight, nullptr, nullptr},
    {"int setSelfShadowedClones(int on)", setSelfShadowedClones, nullptr, nullptr},
    {"int shaderSystemClonedNumber()", shaderSystemClonedNumber, nullptr, nullptr},
};

}  // namespace

const NativeFamily cloneOptionsNativeFamily = {"natives/clone_options.cpp", kCloneOptionBodies,
                                               (int)(sizeof(kCloneOptionBodies) / sizeof(kCloneOptionBodies[0]))};
