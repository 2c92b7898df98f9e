// Clones of a secondary scene read and edited by number from any scene's
// script, without entering it. The clone rules are the main clone natives'
// except where these differ: the animation t is stored as given (not
// clamped) and poses no bone tree; choosing a source does not reset the
// slot first and checks the source's vertex keys; a shader slot outside 0
// to 63 is refused with -1.
//
// A duplicate keeps its own copy of the clone records: every native brings
// the scene's copy into the shared context first and the setters save it
// back, so two numbers of one scene never see each other's clones. A bad
// scene number, a free slot or a clone number outside 0 to 16,383 is
// refused with -1 and changes nothing (the getters read 0).
#include <cstdint>

#include "engine/secondary_scenes.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "scene/scene_context.h"

namespace {

// The scene with a context at number n, its clones brought in; null otherwise.
SecondaryScene* cloneScene(int n)
{
    SecondaryScene* s = secondarySceneAt(n);
    if (!s || !s->scene) return nullptr;
    secondarySceneRestoreState(s);
    return s;
}

// Clone `clone` of scene n, restored; null when either number is bad.
CloneSlot* cloneOf(int n, int clone, SecondaryScene** owner = nullptr)
{
    if (!isCloneNumber(clone)) return nullptr;
    SecondaryScene* s = cloneScene(n);
    if (!s) return nullptr;
    if (owner) *owner = s;
    return sceneClone(s->scene, clone);
}

// Runs the edit on the clone and saves the scene's clones back.
template <typename Edit>
int32_t editClone(ScriptVariable* p, Edit edit)
{
    SecondaryScene* s = nullptr;
    CloneSlot* c = cloneOf(p[0].intValue, p[1].intValue, &s);
    if (!c) return -1;
    edit(*c);
    secondarySceneSaveState(s);
    return 0;
}

// ---- getters ----

int32_t getSecondaryCloneKey1(ScriptVariable* p)
{
    const CloneSlot* c = cloneOf(p[0].intValue, p[1].intValue);
    return c ? c->key1 : 0;
}
int32_t getSecondaryCloneKey2(ScriptVariable* p)
{
    const CloneSlot* c = cloneOf(p[0].intValue, p[1].intValue);
    return c ? c->key2 : 0;
}
float getSecondaryCloneInterpolate(ScriptVariable* p)
{
    const CloneSlot* c = cloneOf(p[0].intValue, p[1].intValue);
    return c ? c->t : 0.0f;
}

int32_t readField(ScriptVariable* p, Vector3 CloneSlot::*field)
{
    const CloneSlot* c = cloneOf(p[0].intValue, p[1].intValue);
    if (!c) return -1;
    return objectnatives::writeVector(p, 2, c->*field) ? 0 : -1;
}
int32_t getSecondaryClonePosition(ScriptVariable* p) { return readField(p, &CloneSlot::position); }
int32_t getSecondaryCloneRotation(ScriptVariable* p) { return readField(p, &CloneSlot::rotation); }
int32_t getSecondaryCloneScale(ScriptVariable* p) { return readField(p, &CloneSlot::scale); }

// The context's count as it stands: no saved copy is brought in first.
int32_t getSecondaryNumClones(ScriptVariable* p)
{
    const SecondaryScene* s = secondarySceneAt(p[0].intValue);
    return s && s->scene ? s->scene->NBClones : 0;
}

// ---- placement ----

int32_t setVectorField(ScriptVariable* p, Vector3 CloneSlot::*field)
{
    Vector3 v;
    if (!objectnatives::readVector(p, 2, &v)) return -1;
    return editClone(p, [&](CloneSlot& c) { c.*field = v; });
}
int32_t setValuesField(ScriptVariable* p, Vector3 CloneSlot::*field)
{
    const Vector3 v = {p[2].floatValue, p[3].floatValue, p[4].floatValue};
    return editClone(p, [&](CloneSlot& c) { c.*field = v; });
}
int32_t setSecondaryClonePosition(ScriptVariable* p) { return setVectorField(p, &CloneSlot::position); }
int32_t setSecondaryCloneRotation(ScriptVariable* p) { return setVectorField(p, &CloneSlot::rotation); }
int32_t setSecondaryCloneScale(ScriptVariable* p) { return setVectorField(p, &CloneSlot::scale); }
int32_t setSecondaryClonePositionValues(ScriptVariable* p) { return setValuesField(p, &CloneSlot::position); }
int32_t setSecondaryCloneRotationValues(ScriptVariable* p) { return setValuesField(p, &CloneSlot::rotation); }
int32_t setSecondaryCloneScaleValues(ScriptVariable* p) { return setValuesField(p, &CloneSlot::scale); }

// ---- animation and flags ----

int32_t setSecondaryCloneAnim(ScriptVariable* p)
{
    const int16_t key1 = int16_t(p[2].intValue), key2 = int16_t(p[3].intValue);
    const float t = p[4].floatValue;
    return editClone(p, [&](CloneSlot& c) {
        c.key1 = key1;
        c.key2 = key2;
        c.t = t;
    });
}
int32_t setSecondaryCloneDrawEnviro(ScriptVariable* p)
{
    const uint8_t on = p[2].intValue != 0 ? 1 : 0;
    return editClone(p, [&](CloneSlot& c) { c.drawEnviro = on; });
}
int32_t setSecondaryCloneShadow(ScriptVariable* p)
{
    const uint8_t on = uint8_t(p[2].intValue);
    return editClone(p, [&](CloneSlot& c) { c.castShadow = on; });
}

// ---- shaders ----

constexpr int kCloneShaderBase = 1024;  // a clone shader names material shader slot ns as ns + 1024

// Nothing changes for an empty shader slot or a function the calling
// program lacks.
int32_t setShader(ScriptVariable* p, bool shadow)
{
    const int ns = p[2].intValue;
    if (ns < 0 || ns >= kSceneScriptShaders) return -1;
    SecondaryScene* s = nullptr;
    CloneSlot* c = cloneOf(p[0].intValue, p[1].intValue, &s);
    if (!c) return -1;
    ScriptFunction* running = nativeRunningFunction();
    ScriptFunction* f = nativeFindFunction(running, nativeCellText(running, &p[3]).c_str());
    if (s->scene->scriptShaders[ns].inUse && f) {
        (shadow ? c->shadowShaderFunction : c->shaderFunction) = f;
        (shadow ? c->shadowShader : c->shader) = int16_t(ns + kCloneShaderBase);
    }
    secondarySceneSaveState(s);
    return 0;
}
int32_t setSecondaryCloneShader(ScriptVariable* p) { return setShader(p, false); }
int32_t setSecondaryCloneShaderShadowed(ScriptVariable* p) { return setShader(p, true); }

// ---- the source object ----

enum class KeyRule { Without, With, Any };

// The slot becomes a clone of the object (the kind's table) when the key
// rule holds; its placement, scale and draw-environment flag stay.
int32_t chooseSource(ScriptVariable* p, uint8_t kind, KeyRule rule)
{
    SecondaryScene* s = nullptr;
    const int clone = p[1].intValue, n = p[2].intValue;
    CloneSlot* c = cloneOf(p[0].intValue, clone, &s);
    if (!c) return -1;
    SceneContext* scene = s->scene;
    MeshObject* o = kind >= 2 ? sceneAddedObject(scene, n) : sceneWorldObject(scene, n);
    const bool keyed = o && o->keyCount > 0;
    if (!o || (rule == KeyRule::Without && keyed) || (rule == KeyRule::With && !keyed)) return 0;
    c->object = int16_t(n);
    c->sourceKind = kind;
    c->inUse = 1;
    c->sourceSet = 1;
    c->castShadow = 1;
    c->key1 = c->key2 = 0;
    c->hasPivots = 0;
    c->shader = c->shadowShader = -1;
    for (int i = 0; i < 4; ++i) {
        c->values[i] = 0;
        c->floatValues[i] = 0.0f;
    }
    c->param = 0;
    c->occlusionOn = 0;
    c->forceDraw = 0;
    c->twoPairs = 0;
    c->t1 = c->t2 = c->t = 0.0f;
    c->secondKey1 = c->secondKey2 = 0;
    c->shaderFunction = c->shadowShaderFunction = c->preShader = c->preShaderShadows = c->generateFunction = nullptr;
    c->vsParam = c->psParam = {0, 0, 0, 0};
    c->height = o->radius >= 0.0f ? o->radius : getObjectRadius(o);
    if (scene->NBClones < clone + 1) scene->NBClones = clone + 1;
    secondarySceneSaveState(s);
    return 0;
}
int32_t setSecondaryCloneWO(ScriptVariable* p) { return chooseSource(p, 0, KeyRule::Without); }
int32_t setSecondaryCloneWOAsMorph(ScriptVariable* p) { return chooseSource(p, 1, KeyRule::With); }
int32_t setSecondaryCloneWOAsAdditionnal(ScriptVariable* p) { return chooseSource(p, 2, KeyRule::Any); }
int32_t setSecondaryCloneWOAddedAsMorph(ScriptVariable* p) { return chooseSource(p, 3, KeyRule::With); }

// ---- resets ----

int32_t resetSecondaryClones(ScriptVariable* p)
{
    SecondaryScene* s = cloneScene(p[0].intValue);
    if (!s) return -1;
    resetAllCloneSlots(s->scene);
    secondarySceneSaveState(s);
    return 0;
}

// A duplicate's own copy goes too, so that entering it brings back no clone.
int32_t resetAllScenesClones(ScriptVariable*)
{
    resetAllCloneSlots(currentScene ? currentScene : &mainScene);
    for (SecondaryScene* s : secondaryScenes) {
        if (!s || !s->scene) continue;
        resetAllCloneSlots(s->scene);
        if (s->duplicateClones) s->savedCloneCount = 0;
    }
    return 0;
}

const NativeBody kSecondarySceneCloneBodies[] = {
    {"int getSecondaryCloneKey1(int scn,int clone)", getSecondaryCloneKey1, nullptr, nullptr},
    {"int getSecondaryCloneKey2(int scn,int clone)", getSecondaryCloneKey2, nullptr, nullptr},
    {"float getSecondaryCloneInterpolate(int scn,int clone)", nullptr, getSecondaryCloneInterpolate, nullptr},
    {"int getSecondaryClonePosition(int scn,int clone,vector v)", getSecondaryClonePosition, nullptr, nullptr},
    {"int getSecondaryCloneRotation(int scn,int clone,vector v)", getSecondaryCloneRotation, nullptr, nullptr},
    {"int getSecondaryCloneScale(int scn,int clone,vector v)", getSecondaryCloneScale, nullptr, nullptr},
    {"int getSecondaryNumClones(int scn)", getSecondaryNumClones, nullptr, nullptr},
    {"int setSecondaryClonePosition(int scn,int clone,vector v)", setSecondaryClonePosition, nullptr, nullptr},
    {"int setSecondaryClonePositionValues(int scn,int clone,float x,float y,float z)", setSecondaryClonePositionValues,
     nullptr, nullptr},
    {"int setSecondaryCloneRotation(int scn,int clone,vector v)", setSecondaryCloneRotation, nullptr, nullptr},
    {"int setSecondaryCloneRotationValues(int scn,int clone,float x,float y,float z)", setSecondaryCloneRotationValues,
     nullptr, nullptr},
    {"int setSecondaryCloneScale(int scn,int clone,vector v)", setSecondaryCloneScale, nullptr, nullptr},
    {"int setSecondaryCloneScaleValues(int scn,int clone,float x,float y,float z)", setSecondaryCloneScaleValues,
     nullptr, nullptr},
    {"int setSecondaryCloneAnim(int scn,int clone,int key1,int key2,float t)", setSecondaryCloneAnim, nullptr, nullptr},
    {"int setSecondaryCloneDrawEnviro(int scn,int clone,int on)", setSecondaryCloneDrawEnviro, nullptr, nullptr},
    {"int setSecondaryCloneShadow(int scn,int clone,int on)", setSecondaryCloneShadow, nullptr, nullptr},
    {"int setSecondaryCloneShader(int scn,int wo,int ns,char *_function_name)", setSecondaryCloneShader, nullptr,
     nullptr},
    {"int setSecondaryCloneShaderShadowed(int scn,int wo,int ns,char *_function_name)", setSecondaryCloneShaderShadowed,
     nullptr, nullptr},
    {"int setSecondaryCloneWO(int scn,int clone,int wo)", setSecondaryCloneWO, nullptr, nullptr},
    {"int setSecondaryCloneWOAsMorph(int scn,int clone,int wo)", setSecondaryCloneWOAsMorph, nullptr, nullptr},
    {"int setSecondaryCloneWOAsAdditionnal(int scn,int clone,int add)", setSecondaryCloneWOAsAdditionnal, nullptr,
     nullptr},
    {"int setSecondaryCloneWOAddedAsMorph(int scn,int clone,int add)", setSecondaryCloneWOAddedAsMorph, nullptr,
     nullptr},
    {"int resetSecondaryClones(int scn)", resetSecondaryClones, nullptr, nullptr},
    {"int resetAllScenesClones()", resetAllScenesClones, nullptr, nullptr},
};

}  // namespace

const NativeFamily secondarySceneClonesNativeFamily = {
    "natives/secondary_scene_clones.cpp", kSecondarySceneCloneBodies,
    (int)(sizeof(kSecondarySceneCloneBodies) / sizeof(kSecondarySceneCloneBodies[0]))};
