// Per-clone drawing state the clone passes read: the shader parameters
// (the effect's "VSParams" and "PSParams"), four int and four float values
// and a param word, the clone's effect with its shader function, the
// pre-shader hooks, the object a hook draws in a clone's place, and the
// clone methods. Functions are named in the calling program, or given as
// references (65,536 + index); a name or reference the program lacks
// changes nothing. The first argument of setCloneShader* and
// setClonePolling* is a clone number, as in every other native here.
#include <cstdint>
#include <cstring>
#include <string>

#include "natives/clone_shaders.h"

#include "base/marker_values.h"
#include "engine/secondary_scenes.h"
#include "natives/bone_access.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "scene/scene_context.h"
#include "script/compiler/script_machine.h"
#include "script/runtime/run_script.h"

namespace {

using bonenatives::cloneAt;

// The -666 clone shader: the clone is drawn normally and its shader
// function is run for it each time it is drawn.
constexpr int16_t kCloneShaderPolling = kNotSet;

// The text in cell i is looked up from the function that is running now, so this works only while
// a native call is in progress. The callers treat a null result as "no such function" and leave
// the clone alone.
ScriptFunction* namedFunction(ScriptVariable* p, int i)
{
    ScriptFunction* running = nativeRunningFunction();
    return nativeFindFunction(running, nativeCellText(running, &p[i]).c_str());
}
ScriptFunction* referencedFunction(int32_t reference)
{
    return nativeReferencedFunction(nativeRunningFunction(), reference);
}
// An exact, case-sensitive comparison: "void" does not match "VOID".
bool namesText(ScriptVariable* p, int i, const char* text)
{
    return nativeCellText(nativeRunningFunction(), &p[i]) == text;
}

// ---- shader parameters ----

int32_t setParams(int n, Vector4 CloneSlot::*field, Vector4 v)
{
    // The member pointer lets one body serve both psParam and vsParam. The caller gets 0 whether
    // or not the clone exists, so a bad number shows only in the unchanged parameters.
    if (CloneSlot* c = cloneAt(n)) c->*field = v;
    return 0;
}
// A vector argument takes one cell, so the scalar that becomes w is in p[2], not p[4]. If the
// vector cell cannot be read, nothing is written, not even w.
int32_t setParamsV(ScriptVariable* p, Vector4 CloneSlot::*field)
{
    Vector3 v;
    if (!objectnatives::readVector(p, 1, &v)) return 0;
    return setParams(p[0].intValue, field, {v.x, v.y, v.z, p[2].floatValue});
}
// nb clones from the first, stopping at the last slot.
int32_t setParamsVNB(ScriptVariable* p, Vector4 CloneSlot::*field)
{
    const int first = p[0].intValue, nb = p[1].intValue;
    Vector3 v;
    // All checks come before the first write, so a bad first clone, a count of zero or less, or an
    // unreadable vector changes no clone at all.
    if (!cloneAt(first) || nb <= 0 || !objectnatives::readVector(p, 2, &v)) return 0;
    // The sum is taken in 64 bits because first + nb can exceed an int: first 10 with nb
    // 2,147,483,647 gives 2,147,483,657, which is then cut to kSceneClones.
    const int64_t end = std::min<int64_t>(int64_t(first) + nb, kSceneClones);
    for (int64_t n = first; n < end; n++) setParams(int(n), field, {v.x, v.y, v.z, p[3].floatValue});
    return 0;
}
// Components 0 to 3 are x, y, z and w, so p = 2 returns v.z. A missing clone or an index outside
// that range gives 0.0, which the caller cannot tell from a stored zero.
float getParam(ScriptVariable* p, Vector4 CloneSlot::*field)
{
    const CloneSlot* c = cloneAt(p[0].intValue);
    const int i = p[1].intValue;
    if (!c || i < 0 || i > 3) return 0.0f;
    const Vector4& v = c->*field;
    const float f[4] = {v.x, v.y, v.z, v.w};
    return f[i];
}

int32_t setClonePSParam(ScriptVariable* p)
{
    return setParams(p[0].intValue, &CloneSlot::psParam,
                     {p[1].floatValue, p[2].floatValue, p[3].floatValue, p[4].floatValue});
}
int32_t setCloneVSParam(ScriptVariable* p)
{
    return setParams(p[0].intValue, &CloneSlot::vsParam,
                     {p[1].floatValue, p[2].floatValue, p[3].floatValue, p[4].floatValue});
}
int32_t setClonePSParamV(ScriptVariable* p) { return setParamsV(p, &CloneSlot::psParam); }
int32_t setCloneVSParamV(ScriptVariable* p) { return setParamsV(p, &CloneSlot::vsParam); }
int32_t setClonePSParamVNB(ScriptVariable* p) { return setParamsVNB(p, &CloneSlot::psParam); }
int32_t setCloneVSParamVNB(ScriptVariable* p) { return setParamsVNB(p, &CloneSlot::vsParam); }
float getClonePSParam(ScriptVariable* p) { return getParam(p, &CloneSlot::psParam); }
float getCloneVSParam(ScriptVariable* p) { return getParam(p, &CloneSlot::vsParam); }

// ---- values and param ----

bool isValueIndex(int i) { return i >= 0 && i < 4; }

int32_t setCloneValue(ScriptVariable* p)
{
    CloneSlot* c = cloneAt(p[0].intValue);
    // Both the clone and the index are checked before the array is touched. Indexes 0 to 3 are
    // stored; -1 or 4 is ignored.
    if (c && isValueIndex(p[1].intValue)) c->values[p[1].intValue] = p[2].intValue;
    return 0;
}
int32_t getCloneValue(ScriptVariable* p)
{
    const CloneSlot* c = cloneAt(p[0].intValue);
    // 0 stands for a stored zero as well as for a missing clone or a bad index.
    return c && isValueIndex(p[1].intValue) ? c->values[p[1].intValue] : 0;
}
int32_t setCloneFloatValue(ScriptVariable* p)
{
    CloneSlot* c = cloneAt(p[0].intValue);
    // The float values are an array of their own, so index 1 here and index 1 of setCloneValue do
    // not overwrite each other.
    if (c && isValueIndex(p[1].intValue)) c->floatValues[p[1].intValue] = p[2].floatValue;
    return 0;
}
float getCloneFloatValue(ScriptVariable* p)
{
    const CloneSlot* c = cloneAt(p[0].intValue);
    return c && isValueIndex(p[1].intValue) ? c->floatValues[p[1].intValue] : 0.0f;
}
int32_t setCloneParam(ScriptVariable* p)
{
    if (CloneSlot* c = cloneAt(p[0].intValue)) c->param = p[1].intValue;
    return 0;
}
int32_t getCloneParam(ScriptVariable* p)
{
    const CloneSlot* c = cloneAt(p[0].intValue);
    return c ? c->param : 0;
}

// ---- effects and shader functions ----

int32_t setShader(int n, int ns, ScriptFunction* f, bool shadow)
{
    CloneSlot* c = cloneAt(n);
    // Testing both before either write keeps the function and its shader number a matching pair: a
    // failed lookup leaves the previous pair whole. The number is stored in 16 bits, so
    // getCloneShader returns it unchanged only from -32,768 to 32,767.
    if (!c || !f) return 0;
    (shadow ? c->shadowShaderFunction : c->shaderFunction) = f;
    (shadow ? c->shadowShader : c->shader) = int16_t(ns);
    return 0;
}
int32_t setCloneShader(ScriptVariable* p)
{
    return setShader(p[0].intValue, p[1].intValue, namedFunction(p, 2), false);
}
int32_t setCloneShaderPtr(ScriptVariable* p)
{
    return setShader(p[0].intValue, p[1].intValue, referencedFunction(p[2].intValue), false);
}
// Writes only the shadow pair; the function and number used for the normal shader stay as they
// were.
int32_t setCloneShaderShadowed(ScriptVariable* p)
{
    return setShader(p[0].intValue, p[1].intValue, namedFunction(p, 2), true);
}
int32_t setCloneShaderShadowedPtr(ScriptVariable* p)
{
    return setShader(p[0].intValue, p[1].intValue, referencedFunction(p[2].intValue), true);
}

// The caller must already have checked c. Polling shares its fields with setCloneShader, so this
// also removes a function set that way, while the shadow pair is kept.
int32_t clearPolling(CloneSlot* c)
{
    c->shaderFunction = nullptr;
    c->shader = -1;
    return 0;
}
int32_t setClonePolling(ScriptVariable* p)
{
    CloneSlot* c = cloneAt(p[0].intValue);
    if (!c) return 0;
    // The word is tested before the lookup, so a function that is itself called VOID cannot be
    // chosen here. An unknown name, by contrast, reaches setShader as null and keeps the current
    // shader.
    if (namesText(p, 1, "VOID")) return clearPolling(c);
    return setShader(p[0].intValue, kCloneShaderPolling, namedFunction(p, 1), false);
}
int32_t setClonePollingPtr(ScriptVariable* p)
{
    CloneSlot* c = cloneAt(p[0].intValue);
    if (!c) return 0;
    // For references, -1 plays the part that "VOID" plays for names, and it too must be tested
    // before the lookup.
    if (p[1].intValue == -1) return clearPolling(c);
    return setShader(p[0].intValue, kCloneShaderPolling, referencedFunction(p[1].intValue), false);
}

// Gives -666 for a clone set to polling, and -1 both for one whose polling was cleared and for a
// clone that does not exist.
int32_t getCloneShader(ScriptVariable* p)
{
    const CloneSlot* c = cloneAt(p[0].intValue);
    return c ? c->shader : -1;
}
int32_t getCloneShaderShadow(ScriptVariable* p)
{
    const CloneSlot* c = cloneAt(p[0].intValue);
    return c ? c->shadowShader : -1;
}

// A clone without the function runs nothing.
int32_t execCloneShaderFn(ScriptVariable* p)
{
    const CloneSlot* c = cloneAt(p[0].intValue);
    // Runs the function at once and drops its result. The shader number is not consulted, so this
    // works for polling and for an ordinary shader number alike.
    if (c && c->shaderFunction) runScriptInt(c->shaderFunction, nullptr);
    return 0;
}
int32_t execCloneShaderShadowFn(ScriptVariable* p)
{
    const CloneSlot* c = cloneAt(p[0].intValue);
    if (c && c->shadowShaderFunction) runScriptInt(c->shadowShaderFunction, nullptr);
    return 0;
}

// ---- hooks ----

int32_t setHook(int n, ScriptFunction* CloneSlot::*field, ScriptFunction* f)
{
    CloneSlot* c = cloneAt(n);
    // A null f keeps the old hook, so the natives built on this can replace a hook but not remove
    // it.
    if (c && f) c->*field = f;
    return 0;
}
int32_t setClonePreShader(ScriptVariable* p)
{
    return setHook(p[0].intValue, &CloneSlot::preShader, namedFunction(p, 1));
}
int32_t setClonePreShaderPtr(ScriptVariable* p)
{
    return setHook(p[0].intValue, &CloneSlot::preShader, referencedFunction(p[1].intValue));
}
int32_t setClonePreShaderPtrParam(ScriptVariable* p)
{
    setHook(p[0].intValue, &CloneSlot::preShader, referencedFunction(p[1].intValue));
    // This is the same word that setCloneParam writes and getCloneParam reads, so whichever call
    // comes last wins.
    if (CloneSlot* c = cloneAt(p[0].intValue)) c->param = p[2].intValue;
    return 0;
}
int32_t setClonePreShaderShadows(ScriptVariable* p)
{
    return setHook(p[0].intValue, &CloneSlot::preShaderShadows, namedFunction(p, 1));
}
int32_t setClonePreShaderShadowsPtr(ScriptVariable* p)
{
    return setHook(p[0].intValue, &CloneSlot::preShaderShadows, referencedFunction(p[1].intValue));
}

// The clone passes check the object number where they draw it; a negative
// one keeps the source.
int32_t setTemporaryCloneWO(ScriptVariable* p)
{
    // The number belongs to the current scene, not to one clone, and is stored unchecked. Without
    // a current scene the call does nothing.
    if (currentScene) currentScene->temporaryCloneWO = p[0].intValue;
    return 0;
}
int32_t mapDrawingCloneShadows(ScriptVariable* p)
{
    if (currentScene) currentScene->shadowCloneWO = p[0].intValue;
    return 0;
}

// ---- methods ----

int32_t registerCloneMethod(ScriptVariable* p)
{
    CloneSlot* c = cloneAt(p[0].intValue);
    if (!c) return 0;
    // The text "null" removes the method and is compared before any lookup. Any other name the
    // lookup cannot find leaves the present method in place.
    if (namesText(p, 1, "null")) c->method = nullptr;
    else if (ScriptFunction* f = namedFunction(p, 1)) c->method = f;
    return 0;
}
int32_t toggleCloneMethods(ScriptVariable* p)
{
    if (currentScene) currentScene->cloneMethodsToggle = p[0].intValue;
    return 0;
}

// Each row ties a signature to its body: int results use the first function slot, float results
// the second. The bodies read their cells by position, so a signature and its body must change
// together. In setClonePSParamVNB, for example, clone, nb, v and s are p[0] to p[3].
const NativeBody kCloneShaderBodies[] = {
    {"int setClonePSParam(int clone,float x,float y,float z,float w)", setClonePSParam, nullptr, nullptr},
    {"int setClonePSParamV(int clone,vector v,float s)", setClonePSParamV, nullptr, nullptr},
    {"int setClonePSParamVNB(int clone,int nb,vector v,float s)", setClonePSParamVNB, nullptr, nullptr},
    {"int setCloneVSParam(int clone,float x,float y,float z,float w)", setCloneVSParam, nullptr, nullptr},
    {"int setCloneVSParamV(int clone,vector v,float s)", setCloneVSParamV, nullptr, nullptr},
    {"int setCloneVSParamVNB(int clone,int nb,vector v,float s)", setCloneVSParamVNB, nullptr, nullptr},
    {"float getClonePSParam(int clone,int p)", nullptr, getClonePSParam, nullptr},
    {"float getCloneVSParam(int clone,int p)", nullptr, getCloneVSParam, nullptr},
    {"int setCloneValue(int clone,int n,int val)", setCloneValue, nullptr, nullptr},
    {"int getCloneValue(int clone,int n)", getCloneValue, nullptr, nullptr},
    {"int setCloneFloatValue(int clone,int n,float val)", setCloneFloatValue, nullptr, nullptr},
    {"float getCloneFloatValue(int clone,int n)", nullptr, getCloneFloatValue, nullptr},
    {"int setCloneParam(int clone,int p)", setCloneParam, nullptr, nullptr},
    {"int getCloneParam(int clone)", getCloneParam, nullptr, nullptr},
    {"int setCloneShader(int wo,int ns,char *_func)", setCloneShader, nullptr, nullptr},
    {"int setCloneShaderPtr(int wo,int ns,int pfunc)", setCloneShaderPtr, nullptr, nullptr},
    {"int setCloneShaderShadowed(int wo,int ns,char *_func)", setCloneShaderShadowed, nullptr, nullptr},
    {"int setCloneShaderShadowedPtr(int wo,int ns,int pfunc)", setCloneShaderShadowedPtr, nullptr, nullptr},
    {"int setClonePolling(int wo,char *_func)", setClonePolling, nullptr, nullptr},
    {"int setClonePollingPtr(int wo,int pfunc)", setClonePollingPtr, nullptr, nullptr},
    {"int getCloneShader(int clone)", getCloneShader, nullptr, nullptr},
    {"int getCloneShaderShadow(int clone)", getCloneShaderShadow, nullptr, nullptr},
    {"int execCloneShaderFn(int clone)", execCloneShaderFn, nullptr, nullptr},
    {"int execCloneShaderShadowFn(int clone)", execCloneShaderShadowFn, nullptr, nullptr},
    {"int setClonePreShader(int clone,char *_func)", setClonePreShader, nullptr, nullptr},
    {"int setClonePreShaderPtr(int clone,int pfunc)", setClonePreShaderPtr, nullptr, nullptr},
    {"int setClonePreShaderPtrParam(int clone,int pfunc,int param)", setClonePreShaderPtrParam, nullptr, nullptr},
    {"int setClonePreShaderShadows(int clone,char *_func)", setClonePreShaderShadows, nullptr, nullptr},
    {"int setClonePreShaderShadowsPtr(int clone,int pfunc)", setClonePreShaderShadowsPtr, nullptr, nullptr},
    {"int setTemporaryCloneWO(int wo)", setTemporaryCloneWO, nullptr, nullptr},
    {"int mapDrawingCloneShadows(int wo)", mapDrawingCloneShadows, nullptr, nullptr},
    {"int registerCloneMethod(int clone,char * _sfn)", registerCloneMethod, nullptr, nullptr},
    {"int toggleCloneMethods(int clones)", toggleCloneMethods, nullptr, nullptr},
};

}  // namespace

// The row count is computed from the array, so adding a native needs only a new row.
const NativeFamily cloneShadersNativeFamily = {"natives/clone_shaders.cpp", kCloneShaderBodies,
                                               (int)(sizeof(kCloneShaderBodies) / sizeof(kCloneShaderBodies[0]))};

namespace {

// Reads the machine through each function, so it must run while that program's function records
// still exist. Only the pointers are cleared: the shader numbers stay, and code that runs a
// function must test the pointer, not the number.
void forgetIn(CloneSlot& c, const ScriptMachine* machine)
{
    // Addresses of the fields, so that the loop can null them in place. A new function field in
    // CloneSlot must be added here, or it would keep pointing into a program that is gone.
    // generateFunction is included although no native above sets it.
    ScriptFunction** hooks[] = {&c.shaderFunction,   &c.shadowShaderFunction, &c.preShader,
                                &c.preShaderShadows, &c.generateFunction,     &c.method};
    for (ScriptFunction** f : hooks)
        if (*f && (*f)->machine == machine) *f = nullptr;
}

void forgetInScene(SceneContext* scene, const ScriptMachine* machine)
{
    for (CloneSlot& c : scene->clones) forgetIn(c, machine);
}

}  // namespace

void forgetCloneFunctionsOf(ScriptMachine* machine)
{
    // Without this test, a null machine would match any function whose own machine is null.
    if (!machine) return;
    forgetInScene(&mainScene, machine);
    for (SecondaryScene* s : secondaryScenes) {
        if (!s) continue;
        // A secondary scene may refer to the main scene, which has already been done. Two entries
        // that share another scene merely repeat the pass, and the second finds nothing left to
        // clear.
        if (s->scene && s->scene != &mainScene) forgetInScene(s->scene, machine);
        // The saved records are separate from the clones of any scene, so they need their own
        // pass, even when the entry's scene was skipped above. Single entries may be empty.
        if (!s->savedClones) continue;
        for (int i = 0; i < kSecondaryClones; ++i)
            if (CloneSlot* c = s->savedClones[i]) forgetIn(*c, machine);
    }
}
