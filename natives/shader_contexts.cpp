// Shader-context natives: the script's own effects put in the place of the
// built-in ones per lighting pass, for one added object, one world object or
// every face of a texture (material contexts, created on first use), the
// depth, mapped-depth and edges contexts, the per-object vertex- and
// pixel-stage parameters, and the scene's LOD-effect switch and the engine's
// general parameters.
//
// Object numbers are checked against the table and its count, texture
// numbers against the material table; an effect number of a pass setter
// must name a slot that holds an effect. A refused call answers -1 and
// stores nothing.
#include "engine/engine_parameters.h"
#include "mesh/mesh_object.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/shader_loading.h"
#include "render/device/vertex_buffer.h"
#include "scene/scene_context.h"

namespace {

// The nine pass slots in storage order, and the effect's context role each
// setter writes.
enum PassSlot {
    // The values index passEffects, passEffectNumbers and kPassRoles alike, so a slot added or
    // moved here must be added or moved in the role table too.
    kAmbient,
    kLight,
    kLightSpotMapping,
    kDaylight,
    kLightAndAmbient,
    kLightShadowOne,
    kLightShadowFourty,
    kLightShadowSpotlight,
    kLightShadowSpot,
};
// Indexed by PassSlot: kLightAndAmbient (4) gives role 3, kLightShadowOne (5) gives role 2, and
// the other seven slots give role 1.
constexpr int32_t kPassRoles[kMeshPassEffects] = {1, 1, 1, 1, 3, 2, 1, 1, 1};
constexpr int32_t kMaterialDepthRole = 77;  // material depth and edges contexts
// Stored as the ambient slot's effect number while its pointer is null, which tells "ambient
// switched off" apart from the -1 of an emptied slot. It lies far outside the script effect
// numbers, so it cannot be taken for one.
constexpr int16_t kAmbientOff = 666;
constexpr int32_t kRefused = -1;

// These contexts live in fields of their own, not in passEffects, and no effect number is kept
// beside them.
enum class Further { ZBuffer, ZBufferMapping, Edges };

// May be null, so whoever uses the result tests it or hands it to a function that does.
SceneContext* scene() { return currentScene; }

// Null stands for every kind of refusal: no scene, a number outside the table, or one at or past
// the count. With addedCount 3 only 0, 1 and 2 reach the table. The setters turn the null into -1.
MeshObject* addedObject(int wo)
{
    SceneContext* s = scene();
    if (!s || !isAddedObjectNumber(wo) || wo >= s->addedCount) return nullptr;
    return s->addedObjects[wo];
}

// The same checks as for added objects, made against the world table and its own count.
MeshObject* worldObject(int wo)
{
    SceneContext* s = scene();
    if (!s || !isWorldObjectNumber(wo) || wo >= s->worldCount) return nullptr;
    return s->worldObjects[wo];
}

// With create false, null also means that the texture has no context yet. With create true, a new
// context is stored in the scene's table, so later calls for the same texture find it; it stays
// there until deleteMaterial removes it.
MeshObject* materialContext(int m, bool create)
{
    SceneContext* s = scene();
    if (!s || !isMaterialNumber(m)) return nullptr;
    if (!s->materials[m] && create) s->materials[m] = newMeshObject();
    return s->materials[m];
}

// Pass slot k of o := effect shd, with its number and the effect's role.
int32_t setPass(MeshObject* o, int k, int shd)
{
    // Object and effect are both known to be good before the first write, so a refusal leaves the
    // slot and the effect's role as they were.
    VertexBuffer* e = scriptShaderEffect(scene(), shd);
    if (!o || !e) return kRefused;
    o->passEffects[k] = e;
    o->passEffectNumbers[k] = int16_t(shd);
    // The role is kept in the effect, not in the object. An effect set first as kLightShadowOne
    // and then as kAmbient holds role 1 afterwards, for both places that use it.
    e->shaderRef = kPassRoles[k];
    return 0;
}

// Null pointer and kAmbientOff are written together; the number is what separates this state from
// a slot that was never set. clearPasses ends it by writing -1, and setting an ambient effect ends
// it by writing that effect's number.
int32_t setAmbientNull(MeshObject* o)
{
    if (!o) return kRefused;
    o->passEffects[kAmbient] = nullptr;
    o->passEffectNumbers[kAmbient] = kAmbientOff;
    return 0;
}

// Returns a reference to the field itself so that setFurther can assign through it. The object
// must not be null; setFurther tests that first. Edges is served by the default branch.
VertexBuffer*& furtherContext(MeshObject* o, Further which)
{
    switch (which) {
    case Further::ZBuffer: return o->zBufferEffect;
    case Further::ZBufferMapping: return o->zBufferMappingEffect;
    default: return o->edgesEffect;
    }
}

// A further context := effect shd, or none for a negative shd; role is
// written into the effect when not 0.
int32_t setFurther(MeshObject* o, Further which, int shd, int32_t role)
{
    if (!o) return kRefused;
    VertexBuffer* e = nullptr;
    // A negative number skips the lookup and leaves e null, so the assignment below clears the
    // context. An unknown number of 0 or more returns before that assignment, and the earlier
    // context stays.
    if (shd >= 0) {
        e = scriptShaderEffect(scene(), shd);
        if (!e) return kRefused;
        // The added and world setters pass 0, which leaves whatever role the effect already has;
        // the material setters pass kMaterialDepthRole.
        if (role) e->shaderRef = role;
    }
    furtherContext(o, which) = e;
    return 0;
}

// Only the references are dropped. The effects belong to the scene's script shader slots and go on
// existing for other users.
void clearPasses(MeshObject* o)
{
    for (int k = 0; k < kMeshPassEffects; ++k) {
        o->passEffects[k] = nullptr;
        o->passEffectNumbers[k] = -1;
    }
}

// Empties the nine passes and the three further contexts. VSParams and PSParams are not touched,
// so parameters set earlier outlive a reset.
int32_t resetContexts(MeshObject* o)
{
    if (!o) return kRefused;
    clearPasses(o);
    o->zBufferEffect = o->zBufferMappingEffect = o->edgesEffect = nullptr;
    return 0;
}

// The member pointer picks VSParams or PSParams, so one body serves both. p[0] is the object
// number and the vector starts at p[1]: arguments (4, 1, 0, 0, 0.5) store {1, 0, 0, 0.5} in object
// 4.
int32_t setParams(MeshObject* o, Vector4 MeshObject::*field, const ScriptVariable* p)
{
    if (!o) return kRefused;
    o->*field = {p[1].floatValue, p[2].floatValue, p[3].floatValue, p[4].floatValue};
    return 0;
}

// ---- added objects ----

template <int K>
int32_t addedPass(ScriptVariable* p)
{
    // The slot is a template argument because a table record holds a plain function pointer with
    // no room for extra data; each record names its own instance.
    return setPass(addedObject(p[0].intValue), K, p[1].intValue);
}
int32_t addedAmbientNull(ScriptVariable* p) { return setAmbientNull(addedObject(p[0].intValue)); }
int32_t addedZBuffer(ScriptVariable* p)
{
    // Role 0 keeps the effect's present role; a negative effect number takes the context away.
    return setFurther(addedObject(p[0].intValue), Further::ZBuffer, p[1].intValue, 0);
}
int32_t addedZBufferMapping(ScriptVariable* p)
{
    return setFurther(addedObject(p[0].intValue), Further::ZBufferMapping, p[1].intValue, 0);
}
int32_t addedEdges(ScriptVariable* p)
{
    return setFurther(addedObject(p[0].intValue), Further::Edges, p[1].intValue, 0);
}
int32_t resetAdded(ScriptVariable* p) { return resetContexts(addedObject(p[0].intValue)); }
int32_t addedVSParam(ScriptVariable* p) { return setParams(addedObject(p[0].intValue), &MeshObject::VSParams, p); }
int32_t addedPSParam(ScriptVariable* p) { return setParams(addedObject(p[0].intValue), &MeshObject::PSParams, p); }

// ---- world objects ----

template <int K>
int32_t worldPass(ScriptVariable* p)
{
    // The same slot setter as for added objects; only the table in which the object is looked up
    // differs.
    return setPass(worldObject(p[0].intValue), K, p[1].intValue);
}
int32_t worldAmbientNull(ScriptVariable* p) { return setAmbientNull(worldObject(p[0].intValue)); }
int32_t worldZBuffer(ScriptVariable* p)
{
    return setFurther(worldObject(p[0].intValue), Further::ZBuffer, p[1].intValue, 0);
}
int32_t worldZBufferMapping(ScriptVariable* p)
{
    return setFurther(worldObject(p[0].intValue), Further::ZBufferMapping, p[1].intValue, 0);
}
int32_t resetWorld(ScriptVariable* p) { return resetContexts(worldObject(p[0].intValue)); }
int32_t worldVSParam(ScriptVariable* p) { return setParams(worldObject(p[0].intValue), &MeshObject::VSParams, p); }
int32_t worldPSParam(ScriptVariable* p) { return setParams(worldObject(p[0].intValue), &MeshObject::PSParams, p); }

// ---- materials ----

// A refused effect number creates no context.
template <int K>
int32_t materialPass(ScriptVariable* p)
{
    // Tested before materialContext runs, since that call would already have put a new, empty
    // context into the table when setPass refused the number.
    if (!scriptShaderEffect(scene(), p[1].intValue)) return kRefused;
    return setPass(materialContext(p[0].intValue, true), K, p[1].intValue);
}

template <Further W>
int32_t materialFurther(ScriptVariable* p)
{
    const int shd = p[1].intValue;
    // A negative number is let through because it means "none". For a texture without a context
    // this still creates one, with the chosen field null.
    if (shd >= 0 && !scriptShaderEffect(scene(), shd)) return kRefused;
    return setFurther(materialContext(p[0].intValue, true), W, shd, kMaterialDepthRole);
}

// The first record of the name: the nine pass slots emptied (the further
// contexts kept); -1 when the texture has no context.
int32_t resetMaterial(ScriptVariable* p)
{
    // Asks without creating, so a reset never adds a context to a texture that had none.
    MeshObject* m = materialContext(p[0].intValue, false);
    if (!m) return kRefused;
    // The context object itself stays in the table, which is the difference from deleteMaterial
    // below.
    clearPasses(m);
    return 0;
}

// The second record of the name: the context is deleted.
int32_t deleteMaterial(ScriptVariable* p)
{
    SceneContext* s = scene();
    const int m = p[0].intValue;
    if (!s || !isMaterialNumber(m)) return kRefused;
    // A texture without a context is no error here: the answer is 0, where resetMaterial answers
    // -1.
    if (s->materials[m]) {
        deleteMeshObject(s->materials[m]);
        // The entry has to become null after the delete, since materialContext returns any entry
        // that is not null and would hand out the deleted object.
        s->materials[m] = nullptr;
    }
    return 0;
}

// ---- scene and engine switches ----

int32_t sameShaderForLOD(ScriptVariable* p)
{
    // Any value but 0 switches it on. The flag belongs to the current scene; without a scene
    // nothing is stored and the answer is still 0.
    if (SceneContext* s = scene()) s->sameShaderForLOD = p[0].intValue != 0;
    return 0;
}

int32_t setParam(ScriptVariable* p)
{
    // Number and state are handed on unchecked, and the answer is 0 whatever the engine does with
    // them. No scene is needed.
    setEngineParameter(p[0].intValue, p[1].intValue);
    return 0;
}

// Each record ties a script declaration to its body, and the body reads its cells in the order of
// the declared parameters. The two resetMaterialShaderContext records differ only in the
// parameter's name, n or wo, yet do different work: the first empties the pass slots, the second
// deletes the context.
const NativeBody kShaderContextBodies[] = {
    {"int setAddedShaderContextAmbient(int wo,int shd)", addedPass<kAmbient>, nullptr, nullptr},
    {"int setAddedShaderContextLight(int wo,int shd)", addedPass<kLight>, nullptr, nullptr},
    {"int setAddedShaderContextLightSpotMapping(int wo,int shd)", addedPass<kLightSpotMapping>, nullptr, nullptr},
    {"int setAddedShaderContextDaylight(int wo,int shd)", addedPass<kDaylight>, nullptr, nullptr},
    {"int setAddedShaderContextLightAndAmbient(int wo,int shd)", addedPass<kLightAndAmbient>, nullptr, nullptr},
    {"int setAddedShaderContextLightShadowOne(int wo,int shd)", addedPass<kLightShadowOne>, nullptr, nullptr},
    {"int setAddedShaderContextLightShadowFourty(int wo,int shd)", addedPass<kLightShadowFourty>, nullptr, nullptr},
    {"int setAddedShaderContextLightShadowSpotlight(int wo,int shd)", addedPass<kLightShadowSpotlight>, nullptr,
     nullptr},
    {"int setAddedShaderContextLightShadowSpot(int wo,int shd)", addedPass<kLightShadowSpot>, nullptr, nullptr},
    {"int setAddedShaderContextAmbientNull(int wo)", addedAmbientNull, nullptr, nullptr},
    {"int setAddedShaderContextZBuffer(int wo,int shd)", addedZBuffer, nullptr, nullptr},
    {"int setAddedShaderContextZBufferMapping(int wo,int shd)", addedZBufferMapping, nullptr, nullptr},
    {"int setAddedShaderContextEdgesDG(int wo,int shd)", addedEdges, nullptr, nullptr},
    {"int resetAddedShaderContext(int n)", resetAdded, nullptr, nullptr},
    {"int setAddedVSParam(int wo,float x,float y,float z,float w)", addedVSParam, nullptr, nullptr},
    {"int setAddedPSParam(int wo,float x,float y,float z,float w)", addedPSParam, nullptr, nullptr},

    {"int setWorldShaderContextAmbient(int wo,int shd)", worldPass<kAmbient>, nullptr, nullptr},
    {"int setWorldShaderContextLight(int wo,int shd)", worldPass<kLight>, nullptr, nullptr},
    {"int setWorldShaderContextLightSpotMapping(int wo,int shd)", worldPass<kLightSpotMapping>, nullptr, nullptr},
    {"int setWorldShaderContextDaylight(int wo,int shd)", worldPass<kDaylight>, nullptr, nullptr},
    {"int setWorldShaderContextLightAndAmbient(int wo,int shd)", worldPass<kLightAndAmbient>, nullptr, nullptr},
    {"int setWorldShaderContextLightShadowOne(int wo,int shd)", worldPass<kLightShadowOne>, nullptr, nullptr},
    {"int setWorldShaderContextLightShadowFourty(int wo,int shd)", worldPass<kLightShadowFourty>, nullptr, nullptr},
    {"int setWorldShaderContextLightShadowSpotlight(int wo,int shd)", worldPass<kLightShadowSpotlight>, nullptr,
     nullptr},
    {"int setWorldShaderContextLightShadowSpot(int wo,int shd)", worldPass<kLightShadowSpot>, nullptr, nullptr},
    {"int setWorldShaderContextAmbientNull(int wo)", worldAmbientNull, nullptr, nullptr},
    {"int setWorldShaderContextZBuffer(int wo,int shd)", worldZBuffer, nullptr, nullptr},
    {"int setWorldShaderContextZBufferMapping(int wo,int shd)", worldZBufferMapping, nullptr, nullptr},
    {"int resetWorldShaderContext(int n)", resetWorld, nullptr, nullptr},
    {"int setWorldVSParam(int wo,float x,float y,float z,float w)", worldVSParam, nullptr, nullptr},
    {"int setWorldPSParam(int wo,float x,float y,float z,float w)", worldPSParam, nullptr, nullptr},

    {"int setMaterialShaderContextAmbient(int wo,int shd)", materialPass<kAmbient>, nullptr, nullptr},
    {"int setMaterialShaderContextLight(int wo,int shd)", materialPass<kLight>, nullptr, nullptr},
    {"int setMaterialShaderContextLightSpotMapping(int wo,int shd)", materialPass<kLightSpotMapping>, nullptr, nullptr},
    {"int setMaterialShaderContextDaylight(int wo,int shd)", materialPass<kDaylight>, nullptr, nullptr},
    {"int setMaterialShaderContextLightAndAmbient(int wo,int shd)", materialPass<kLightAndAmbient>, nullptr, nullptr},
    {"int setMaterialShaderContextLightShadowOne(int wo,int shd)", materialPass<kLightShadowOne>, nullptr, nullptr},
    {"int setMaterialShaderContextLightShadowFourty(int wo,int shd)", materialPass<kLightShadowFourty>, nullptr,
     nullptr},
    {"int setMaterialShaderContextLightShadowSpotlight(int wo,int shd)", materialPass<kLightShadowSpotlight>, nullptr,
     nullptr},
    {"int setMaterialShaderContextLightShadowSpot(int wo,int shd)", materialPass<kLightShadowSpot>, nullptr, nullptr},
    {"int setMaterialShaderContextZBuffer(int m,int shd)", materialFurther<Further::ZBuffer>, nullptr, nullptr},
    {"int setMaterialShaderContextZBufferMapping(int m,int shd)", materialFurther<Further::ZBufferMapping>, nullptr,
     nullptr},
    {"int setMaterialShaderContextEdgesDG(int m,int shd)", materialFurther<Further::Edges>, nullptr, nullptr},
    {"int resetMaterialShaderContext(int n)", resetMaterial, nullptr, nullptr},
    {"int resetMaterialShaderContext(int wo)", deleteMaterial, nullptr, nullptr},

    {"int sameShaderForLOD(int onoff)", sameShaderForLOD, nullptr, nullptr},
    {"int setParam(int n,int state)", setParam, nullptr, nullptr},
};

}  // namespace

// The count is worked out from the array, so a new record needs no change here.
const NativeFamily shaderContextsNativeFamily = {"natives/shader_contexts.cpp", kShaderContextBodies,
                                                 (int)(sizeof(kShaderContextBodies) / sizeof(kShaderContextBodies[0]))};
