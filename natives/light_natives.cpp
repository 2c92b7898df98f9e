// Light natives: the device's point lights (position, colour, attenuation,
// range), the two lights every added object carries, the dynamic-light
// constants of an effect, the daylight (colour, vector, scale, distances and
// its overlays), the ambient and underwater colours, the nearest-light and
// lit-point queries, and the light passes' switches.
//
// Light numbers name records of the device's 1,024 lights: a number outside
// the table gives -1 and changes nothing (the colour and position getters
// answer the daylight for a negative number). Object numbers go through the
// checked object tables, effect numbers through the scene's script effects:
// a bad one gives -1 and changes nothing.
#include <cmath>

#include "base/marker_values.h"
#include "base/matrix4.h"
#include "natives/acting_context.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "renderers/render_settings.h"
#include "renderers/scene_overlays.h"
#include "scene/light_bsp_queries.h"
#include "scene/scene_context.h"

using namespace objectnatives;

namespace {

// Integer natives return this when a number names nothing or a cell holds no vector. The daylight,
// ambient and underwater natives do not use it and answer 0 whatever happens.
constexpr int32_t kRefused = -1;
// The chosen-light queries answer with this marker instead of kRefused when the object or the
// entry does not exist.
constexpr int32_t kNoLightChosen = kNotSet;
// Value of an object's options that makes its worldMatrix the authority on its placement.
// objectLightWorldPosition then leaves the matrix alone.
constexpr int32_t kPlacedByMatrix = 512;
// The setLight native has no range argument, so this range goes with each call. setLightRange is
// the native that writes a different one.
constexpr float kScriptLightRange = 100.0f;

// Gives a pointer into the live device table, not a copy, so writing through it changes the light
// itself. The bounds are tested before the device is looked up, so -1 or 1024 gives null without
// touching it. Callers must test for null.
LightRecord* lightAt(int nl) { return nl >= 0 && nl < kDeviceLightCount ? &currentSceneDevice()->lights[nl] : nullptr; }

// The three floats of vector cell i as a colour or point; false when the
// cell holds no vector.
bool readColour(ScriptVariable* p, int i, float out[3])
{
    // Asks for all three floats at once. On failure out has not been written yet, so a caller may
    // pass a live colour and keep its old value.
    const float* f = cellFloats(p, i, 3);
    if (!f) return false;
    out[0] = f[0];
    out[1] = f[1];
    out[2] = f[2];
    return true;
}

// Turns writing a vector back to the script into a single return expression for the getters. It
// answers 0 regardless of how the write went, so a caller has to make its own refusals before
// calling it.
int32_t writeResult(ScriptVariable* p, int i, const Vector3& v)
{
    writeVector(p, i, v);
    return 0;
}

// These two overloads let the getters share writeResult: lights keep colours as float arrays,
// while the scene keeps them as Vector4, whose w is dropped here.
Vector3 toVector(const float* f) { return {f[0], f[1], f[2]}; }
Vector3 toVector(const Vector4& v) { return {v.x, v.y, v.z}; }

// ---- device lights ----

int32_t setLight(ScriptVariable* p)
{
    Vector3 pos;
    float c[3];
    // Everything is checked and read into locals before the device is changed, so a bad colour
    // cell cannot leave a light with a new position and its old colour.
    if (!lightAt(p[0].intValue) || !readVector(p, 1, &pos) || !readColour(p, 2, c)) return kRefused;
    setPointLight(currentSceneDevice(), p[0].intValue, pos, c[0], c[1], c[2], p[3].floatValue, kScriptLightRange);
    return 0;
}

int32_t setLightPosition(ScriptVariable* p)
{
    LightRecord* l = lightAt(p[0].intValue);
    // The vector is read straight into the light's record. The null test must stay first, because
    // the address of l->position is formed in the second half of the condition.
    if (!l || !readVector(p, 1, &l->position)) return kRefused;
    return 0;
}

int32_t setLightColor(ScriptVariable* p)
{
    LightRecord* l = lightAt(p[0].intValue);
    // The record's own array can be the destination because readColour writes nothing until it has
    // found all three floats.
    if (!l || !readColour(p, 1, l->colour)) return kRefused;
    return 0;
}

int32_t setLightAttenuation(ScriptVariable* p)
{
    LightRecord* l = lightAt(p[0].intValue);
    if (!l) return kRefused;
    // Stored as given, with no clamping, so zero and negative values reach the record.
    l->attenuation = p[1].floatValue;
    return 0;
}

int32_t setLightRange(ScriptVariable* p)
{
    LightRecord* l = lightAt(p[0].intValue);
    if (!l) return kRefused;
    l->range = p[1].floatValue;
    return 0;
}

float getLightAttenuation(ScriptVariable* p)
{
    const LightRecord* l = lightAt(p[0].intValue);
    // The float getters refuse with -1.0f, which a script cannot tell apart from a stored
    // attenuation of -1.
    return l ? l->attenuation : -1.0f;
}

float getLightRange(ScriptVariable* p)
{
    const LightRecord* l = lightAt(p[0].intValue);
    return l ? l->range : -1.0f;
}

// A negative light number names the daylight.
int32_t getLightColor(ScriptVariable* p)
{
    const int nl = p[0].intValue;
    // Any negative number takes this path, not just -1. With no current scene the answer is 0 and
    // the script's vector is not written, whereas a number past the table, such as 1024, goes on
    // to lightAt and gives -1.
    if (nl < 0) return currentScene ? writeResult(p, 1, toVector(currentScene->dayLightColor)) : 0;
    const LightRecord* l = lightAt(nl);
    return l ? writeResult(p, 1, toVector(l->colour)) : kRefused;
}

int32_t getLightPosition(ScriptVariable* p)
{
    const int nl = p[0].intValue;
    // The daylight has no position, so its direction vector is returned in place of one. A caller
    // passing a negative number must not treat the result as a point.
    if (nl < 0) return currentScene ? writeResult(p, 1, currentScene->dayLightVector) : 0;
    const LightRecord* l = lightAt(nl);
    return l ? writeResult(p, 1, l->position) : kRefused;
}

int32_t getLightCloser(ScriptVariable* p)
{
    Vector3 v;
    if (!readVector(p, 0, &v)) return kRefused;
    // The helper's answer is passed on unchanged. getSecondLightCloser takes a value below 0 from
    // the same helper to mean that no light was found.
    return sortLightsByDistance(currentSceneDevice(), v);
}

int32_t getSecondLightCloser(ScriptVariable* p)
{
    Vector3 v;
    if (!readVector(p, 0, &v)) return kRefused;
    // The nearest light is worked out again here, so the result does not depend on an earlier
    // getLightCloser call. That light is then excluded from the second search, which is skipped
    // when there was no first light.
    const int first = sortLightsByDistance(currentSceneDevice(), v);
    return first < 0 ? -1 : closestLightExcept(currentSceneDevice(), first, v);
}

// Entry nl of a world object's chosen lights.
int32_t chosenLight(const MeshObject* o, int nl)
{
    // sizeof does not evaluate its operand, so naming o here is fine even when it is null; the
    // test on the next line comes before any real access. The limit follows the array if
    // lightLinks changes size.
    constexpr int kLinks = (int)(sizeof(o->lightLinks) / sizeof(o->lightLinks[0]));
    if (!o || nl < 0 || nl >= kLinks) return kNoLightChosen;
    return o->lightLinks[nl];
}

// The first argument is a world object number, the second an index into that object's links. A bad
// value in either gives kNoLightChosen.
int32_t getLightWorld(ScriptVariable* p) { return chosenLight(worldObjectAt(p[0].intValue), p[1].intValue); }

int32_t getLightAdded(ScriptVariable* p)
{
    const MeshObject* o = addedObjectAt(p[0].intValue);
    if (!o) return kNoLightChosen;
    // An added object is answered with the links of the world object its containerIndex names, not
    // with links of its own. If that index names no world object, chosenLight receives null and
    // gives kNoLightChosen.
    return chosenLight(worldObjectAt(o->containerIndex), p[1].intValue);
}

// ---- lit-point tests ----

// Light nl's tree, or the daylight's: 1 lit, 0 in shadow or without a
// tree; -1 for a light number outside the scene's light count.
int32_t bspLight(ScriptVariable* p)
{
    Vector3 v;
    // A cell without a vector gives -1 here, the same answer as a light number outside the scene's
    // count.
    if (!readVector(p, 1, &v)) return kRefused;
    return getBSPLight(currentScene, p[0].intValue, v);
}

int32_t bspDayLight(ScriptVariable* p)
{
    Vector3 v;
    // Unlike bspLight, a cell without a vector gives 0, so a script sees the same answer as for a
    // point in shadow.
    if (!readVector(p, 0, &v)) return 0;
    return getBSPDayLight(currentScene, v);
}

// ---- scene light switches ----

int32_t lightDrawThresold(ScriptVariable* p)
{
    if (currentScene) currentScene->lightDrawThreshold = p[0].floatValue;
    return 0;
}

int32_t setNiterRecursDynamicLight(ScriptVariable* p)
{
    if (currentScene) currentScene->niterRecursDynamicLight = p[0].intValue;
    return 0;
}

int32_t renderDrawDaylight(ScriptVariable* p)
{
    // Only exactly 1 switches the pass on. Any other value, 2 or -1 included, switches it off,
    // unlike drawEnvMappingInLight, which ignores such values.
    if (currentScene) currentScene->renderDrawDaylight = p[0].intValue == 1 ? 1 : 0;
    return 0;
}

int32_t renderDrawLights(ScriptVariable* p)
{
    if (currentScene) currentScene->renderDrawLights = p[0].intValue == 1 ? 1 : 0;
    return 0;
}

// 0 and 1 switch the environment mapping of the light passes off and on;
// any other value keeps the switch as it is.
int32_t drawEnvMappingInLight(ScriptVariable* p)
{
    const int onoff = p[0].intValue;
    // The range test comes before the narrowing cast, so a value such as 256 is ignored rather
    // than being cut down to 0 and switching the mapping off.
    if (currentScene && (onoff == 0 || onoff == 1)) currentScene->envMappingInLight = (uint8_t)onoff;
    return 0;
}

// ---- the lights of added objects ----

MeshObjectLight* objectLight(ScriptVariable* p, int which)
{
    // The object number is checked but which is not: callers must pass 0 for the first light or 1
    // for the second. The pointer leads into the object itself, so setObjectLight changes it in
    // place.
    MeshObject* o = addedObjectAt(p[0].intValue);
    return o ? &o->lights[which] : nullptr;
}

int32_t setObjectLight(ScriptVariable* p, int which)
{
    MeshObjectLight* l = objectLight(p, which);
    Vector3 pos;
    float c[3];
    // Both vectors are read before the first assignment below, so a refused call leaves the
    // object's light as it was.
    if (!l || !readVector(p, 1, &pos) || !readColour(p, 2, c)) return kRefused;
    l->position = pos;
    l->colour[0] = c[0];
    l->colour[1] = c[1];
    l->colour[2] = c[2];
    // The attenuation argument is kept in state, which also decides whether the light counts as
    // dynamic: see isDynamicLight and isSecondDynamicLight for how its sign and size are read.
    l->state = p[3].floatValue;
    return 0;
}

int32_t setDynamicLight(ScriptVariable* p) { return setObjectLight(p, 0); }
int32_t setSecondDynamicLight(ScriptVariable* p) { return setObjectLight(p, 1); }

int32_t objectLightPosition(ScriptVariable* p, int which)
{
    const MeshObjectLight* l = objectLight(p, which);
    // Returns the position as it was stored, relative to the object. objectLightWorldPosition is
    // the one that carries it through the object's matrix.
    return l ? writeResult(p, 1, l->position) : kRefused;
}

int32_t getDynamicLightPosition(ScriptVariable* p) { return objectLightPosition(p, 0); }
int32_t getSecondDynamicLightPosition(ScriptVariable* p) { return objectLightPosition(p, 1); }

// The light placed by the object: unless the object is placed by its
// matrix, the matrix is first made again from its rotation and position.
int32_t objectLightWorldPosition(ScriptVariable* p, int which)
{
    MeshObject* o = addedObjectAt(p[0].intValue);
    if (!o) return kRefused;
    // This compares the whole options value rather than testing a bit, so options of 513 would
    // still have the matrix rebuilt.
    if (o->options != kPlacedByMatrix) {
        // The matrix is reset first because the next two calls build on what it already holds;
        // without the reset, repeated queries would pile up rotations. Rotation is applied before
        // translation so that the object's position is not itself rotated. The result stays in the
        // object, so this getter does change it, and only rotation and position go into the
        // matrix.
        mat4Identity(&o->worldMatrix);
        mat4MulEulersDegreesVec(&o->worldMatrix, &o->rotation);
        mat4AddTranslationVec(&o->worldMatrix, &o->position);
    }
    return writeResult(p, 1, placePoint(o->lights[which].position, o->worldMatrix));
}

int32_t getDynamicLightWorldPosition(ScriptVariable* p) { return objectLightWorldPosition(p, 0); }
int32_t getSecondDynamicLightWorldPosition(ScriptVariable* p) { return objectLightWorldPosition(p, 1); }

int32_t objectLightColour(ScriptVariable* p, int which)
{
    const MeshObjectLight* l = objectLight(p, which);
    return l ? writeResult(p, 1, toVector(l->colour)) : kRefused;
}

int32_t getDynamicLightColor(ScriptVariable* p) { return objectLightColour(p, 0); }
int32_t getSecondDynamicLightColor(ScriptVariable* p) { return objectLightColour(p, 1); }

float getDynamicLightAttenuation(ScriptVariable* p)
{
    const MeshObjectLight* l = objectLight(p, 0);
    // Returns the raw state, so a negative code comes back as it was set. A bad object number
    // gives -1.0f, which is also a possible stored value.
    return l ? l->state : -1.0f;
}

float getSecondDynamicLightAttenuation(ScriptVariable* p)
{
    const MeshObjectLight* l = objectLight(p, 1);
    return l ? l->state : -1.0f;
}

// The first light counts above 0 and below -2 (the codes of its other light
// kinds), the second only above 0.
int32_t isDynamicLight(ScriptVariable* p)
{
    const MeshObjectLight* l = objectLight(p, 0);
    // A state of 0.5 or -3 gives 1, while 0, -1 and exactly -2 give 0. A bad object number also
    // gives 0, not -1.
    return l && (l->state > 0.0f || l->state < -2.0f) ? 1 : 0;
}

int32_t isSecondDynamicLight(ScriptVariable* p)
{
    const MeshObjectLight* l = objectLight(p, 1);
    // Here a state of -3 gives 0, although the same value in the first light would give 1.
    return l && l->state > 0.0f ? 1 : 0;
}

// ---- dynamic-light constants of an effect ----

VertexBuffer* effectAt(int n)
{
    SceneContext* s = currentScene;
    // The number must pass the check before it is used as an index on the next line. A non-null
    // result therefore also proves that there is a current scene, which drawRenderSetLight relies
    // on.
    if (!s || !isScriptShaderNumber(n)) return nullptr;
    const ScriptShaderSlot& slot = s->scriptShaders[n];
    // A slot in use may still hold a null effect, so callers test the returned pointer and not
    // just the number.
    return slot.inUse ? slot.effect : nullptr;
}

// Keeps infinities and NaN out of the effect constants. An attenuation of 0 makes 1 / att
// infinite, and the effect then receives 0.
float finiteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

// The light's position (w 0), colour, 1 / attenuation and its range with
// the distance where its falloff begins (0.7 of the range) and the inverse
// of the span between the two.
void setLightConstants(VertexBuffer* e, const char* light, Vector3 pos, const char* colour, const float c[3],
                       const char* attenuation, float att, const char* rangeName, float range)
{
    // 8.4 / 12 is 0.7. A range of 100 gives a start of 70 and an inverse span of 1 / 30, about
    // 0.033. A range of 0 makes the span 0 too, and finiteOrZero turns its inverse into 0.
    const float start = range * 8.4f / 12.0f;
    setEffectVectorXYZW(e, light, pos.x, pos.y, pos.z, 0.0f);
    setEffectVectorXYZ(e, colour, c[0], c[1], c[2]);
    setEffectFloat(e, attenuation, finiteOrZero(1.0f / att));
    setEffectVectorXYZ(e, rangeName, range, start, finiteOrZero(1.0f / (range - start)));
}

int32_t setDynamicLightParams(ScriptVariable* p)
{
    VertexBuffer* e = effectAt(p[0].intValue);
    Vector3 pos;
    float c[3];
    if (!e || !readVector(p, 1, &pos) || !readColour(p, 2, c)) return kRefused;
    // The constant names are fixed here, so the effect has to declare its parameters under these
    // names. setDynamicLightParamsNames is for effects that use others.
    setLightConstants(e, "Light", pos, "Color", c, "Attenuation", p[3].floatValue, "Range", p[4].floatValue);
    return 0;
}

// Returns a string by value. Its c_str() may be passed directly in a call, since the temporary
// lives until that whole statement ends, but the pointer must not be kept for later.
std::string textAt(const ScriptVariable* p, int i) { return nativeCellText(nativeRunningFunction(), &p[i]); }

int32_t setDynamicLightParamsNames(ScriptVariable* p)
{
    VertexBuffer* e = effectAt(p[0].intValue);
    Vector3 pos;
    float c[3];
    // Name and value cells alternate in this native, so the position is in cell 2 and the colour
    // in cell 4, not in 1 and 2 as in setDynamicLightParams.
    if (!e || !readVector(p, 2, &pos) || !readColour(p, 4, c)) return kRefused;
    setLightConstants(e, textAt(p, 1).c_str(), pos, textAt(p, 3).c_str(), c, textAt(p, 5).c_str(), p[6].floatValue,
                      textAt(p, 7).c_str(), p[8].floatValue);
    return 0;
}

int32_t drawRenderSetLight(ScriptVariable* p)
{
    VertexBuffer* e = effectAt(p[0].intValue);
    if (!e) return kRefused;
    // currentScene needs no test of its own because effectAt gives null without a scene. The value
    // sent is the pass position at the moment of the call, so a script has to call this again
    // after it changes.
    setEffectVector(e, textAt(p, 1).c_str(), &currentScene->lightPassState.passPosition);
    return 0;
}

// ---- daylight ----

int32_t setDayLightColor(ScriptVariable* p)
{
    float c[3];
    // Only x, y and z are replaced and w keeps its value. With no scene or no vector in the cell
    // nothing changes, and the script still gets 0.
    if (currentScene && readColour(p, 0, c)) {
        currentScene->dayLightColor.x = c[0];
        currentScene->dayLightColor.y = c[1];
        currentScene->dayLightColor.z = c[2];
    }
    return 0;
}

int32_t setDayLightVector(ScriptVariable* p)
{
    if (currentScene) readVector(p, 0, &currentScene->dayLightVector);
    return 0;
}

int32_t getDayLightColor(ScriptVariable* p)
{
    return currentScene ? writeResult(p, 0, toVector(currentScene->dayLightColor)) : 0;
}

int32_t getDayLightVector(ScriptVariable* p)
{
    return currentScene ? writeResult(p, 0, currentScene->dayLightVector) : 0;
}

int32_t setDayLightScale(ScriptVariable* p)
{
    if (currentScene) currentScene->dayLightScale = p[0].floatValue;
    return 0;
}

int32_t setDaylightDistance(ScriptVariable* p)
{
    // This distance is not a member of the scene, so it can be set without a current scene and the
    // value is shared by every scene that becomes current.
    daylightDistance = p[0].floatValue;
    return 0;
}

float getDaylightDistance(ScriptVariable*) { return daylightDistance; }

int32_t setDaylightMinDistance(ScriptVariable* p)
{
    daylightMinDistance = p[0].floatValue;
    return 0;
}

// Where the sun stands seen from the camera's target.
int32_t getLightExterior(ScriptVariable* p)
{
    const SceneContext* s = currentScene;
    if (!s) return 0;
    // The daylight vector points away from the sun, so the sun is found by stepping back along it.
    // With the target at (10, 0, 0), a vector of (0, -1, 0) and a distance of 100, the result is
    // (10, 100, 0). The vector is not normalised here, so its length scales the distance.
    return writeResult(p, 0, vecSub(s->cameraTarget, vecScale(s->dayLightVector, daylightDistance)));
}

// Culling on with clockwise front faces, then the overlay.
void cullClockwise()
{
    setRenderState(currentSceneDevice(), kCullState, kCullOn);
    setRenderState(currentSceneDevice(), kCullState, kFrontCounterClockwise);
}

int32_t renderDrawDayLightToScreen(ScriptVariable*)
{
    if (!currentScene) return 0;
    cullClockwise();
    drawDayLightScreenOverlay(currentScene);
    return 0;
}

int32_t renderDrawDayLightVector(ScriptVariable* p)
{
    Vector3 pos;
    // The point is read before any render state is touched, so a refused call leaves the device's
    // culling as it was.
    if (!currentScene || !readVector(p, 0, &pos)) return 0;
    cullClockwise();
    drawDayLightVectorOverlay(currentScene, pos);
    return 0;
}

// ---- ambient and underwater colours ----

int32_t setColour(ScriptVariable* p, Vector4* target)
{
    float c[3];
    // Shared by the four ambient setters. The target's w is left alone, and a cell without a
    // vector leaves the whole colour unchanged while the answer is still 0.
    if (readColour(p, 0, c)) {
        target->x = c[0];
        target->y = c[1];
        target->z = c[2];
    }
    return 0;
}

// The scene is tested before the member's address is formed, because setColour does not check its
// target for null.
int32_t setAmbient(ScriptVariable* p) { return currentScene ? setColour(p, &currentScene->ambient) : 0; }
int32_t setAmbientSecond(ScriptVariable* p) { return currentScene ? setColour(p, &currentScene->ambientSecond) : 0; }
int32_t getAmbient(ScriptVariable* p) { return currentScene ? writeResult(p, 0, toVector(currentScene->ambient)) : 0; }
int32_t getAmbientSecond(ScriptVariable* p)
{
    return currentScene ? writeResult(p, 0, toVector(currentScene->ambientSecond)) : 0;
}
// The two primary setters write to mainScene whichever scene is current, so they need no scene
// test.
int32_t setPrimaryAmbient(ScriptVariable* p) { return setColour(p, &mainScene.ambient); }
int32_t setPrimaryAmbientSecond(ScriptVariable* p) { return setColour(p, &mainScene.ambientSecond); }

int32_t setUnderwaterColor(ScriptVariable* p)
{
    // The underwater colour is read as a plain vector, with no fourth component to preserve, so it
    // does not go through setColour.
    if (currentScene) readVector(p, 0, &currentScene->underwaterColor);
    return 0;
}

int32_t getUnderwaterColor(ScriptVariable* p)
{
    return currentScene ? writeResult(p, 0, currentScene->underwaterColor) : 0;
}

// Each row ties a script declaration to its body: functions returning int32_t go in the first slot
// and those returning float in the second. The bodies take their arguments by cell number in the
// declared order, a vector taking one cell, so reordering a declaration's parameters means
// changing the p[] indices in its body.
const NativeBody kLightBodies[] = {
    {"int setLight(int nl,vector position,vector color,float att)", setLight, nullptr, nullptr},
    {"int setLightPosition(int nl,vector position)", setLightPosition, nullptr, nullptr},
    {"int setLightColor(int nl,vector color)", setLightColor, nullptr, nullptr},
    {"int setLightAttenuation(int nl,float att)", setLightAttenuation, nullptr, nullptr},
    {"int setLightRange(int nl,float range)", setLightRange, nullptr, nullptr},
    {"float getLightAttenuation(int nl)", nullptr, getLightAttenuation, nullptr},
    {"float getLightRange(int nl)", nullptr, getLightRange, nullptr},
    {"int getLightColor(int nl,vector color)", getLightColor, nullptr, nullptr},
    {"int getLightPosition(int nl,vector position)", getLightPosition, nullptr, nullptr},
    {"int getLightCloser(vector v)", getLightCloser, nullptr, nullptr},
    {"int getSecondLightCloser(vector v)", getSecondLightCloser, nullptr, nullptr},
    {"int getLightWorld(int wld,int nl)", getLightWorld, nullptr, nullptr},
    {"int getLightAdded(int add,int nl)", getLightAdded, nullptr, nullptr},
    {"int getBSPLight(int nl,vector position)", bspLight, nullptr, nullptr},
    {"int getBSPDayLight(vector position)", bspDayLight, nullptr, nullptr},
    {"int lightDrawThresold(float koef)", lightDrawThresold, nullptr, nullptr},
    {"int setNiterRecursDynamicLight(int N)", setNiterRecursDynamicLight, nullptr, nullptr},
    {"int setDynamicLight(int n,vector pos,vector color,float att)", setDynamicLight, nullptr, nullptr},
    {"int setSecondDynamicLight(int n,vector pos,vector color,float att)", setSecondDynamicLight, nullptr, nullptr},
    {"int getDynamicLightPosition(int n,vector v)", getDynamicLightPosition, nullptr, nullptr},
    {"int getSecondDynamicLightPosition(int n,vector v)", getSecondDynamicLightPosition, nullptr, nullptr},
    {"int getDynamicLightWorldPosition(int n,vector v)", getDynamicLightWorldPosition, nullptr, nullptr},
    {"int getSecondDynamicLightWorldPosition(int n,vector v)", getSecondDynamicLightWorldPosition, nullptr, nullptr},
    {"int getDynamicLightColor(int n,vector v)", getDynamicLightColor, nullptr, nullptr},
    {"int getSecondDynamicLightColor(int n,vector v)", getSecondDynamicLightColor, nullptr, nullptr},
    {"float getDynamicLightAttenuation(int n)", nullptr, getDynamicLightAttenuation, nullptr},
    {"float getSecondDynamicLightAttenuation(int n)", nullptr, getSecondDynamicLightAttenuation, nullptr},
    {"int isDynamicLight(int n)", isDynamicLight, nullptr, nullptr},
    {"int isSecondDynamicLight(int n)", isSecondDynamicLight, nullptr, nullptr},
    {"int setDynamicLightParams(int ns,vector pos,vector color,float attenuation,float range)", setDynamicLightParams,
     nullptr, nullptr},
    {"int setDynamicLightParamsNames(int ns,char * _slight,vector pos,char * _scol,vector color,char * _satt,float "
     "att,char * _srange,float range)",
     setDynamicLightParamsNames, nullptr, nullptr},
    {"int drawRenderSetLight(int ns,char * str)", drawRenderSetLight, nullptr, nullptr},
    {"int setDayLightColor(vector color)", setDayLightColor, nullptr, nullptr},
    {"int setDayLightVector(vector vect)", setDayLightVector, nullptr, nullptr},
    {"int getDayLightColor(vector color)", getDayLightColor, nullptr, nullptr},
    {"int getDayLightVector(vector vect)", getDayLightVector, nullptr, nullptr},
    {"int setDayLightScale(float scale)", setDayLightScale, nullptr, nullptr},
    {"int setDaylightDistance(float d)", setDaylightDistance, nullptr, nullptr},
    {"float getDaylightDistance()", nullptr, getDaylightDistance, nullptr},
    {"int setDaylightMinDistance(float d)", setDaylightMinDistance, nullptr, nullptr},
    {"int getLightExterior(vector light)", getLightExterior, nullptr, nullptr},
    {"int renderDrawDaylight(int toggle)", renderDrawDaylight, nullptr, nullptr},
    {"int renderDrawLights(int toggle)", renderDrawLights, nullptr, nullptr},
    {"int renderDrawDayLightToScreen()", renderDrawDayLightToScreen, nullptr, nullptr},
    {"int renderDrawDayLightVector(vector pos)", renderDrawDayLightVector, nullptr, nullptr},
    {"int setAmbient(vector ambient)", setAmbient, nullptr, nullptr},
    {"int setAmbientSecond(vector ambient)", setAmbientSecond, nullptr, nullptr},
    {"int getAmbient(vector ambient)", getAmbient, nullptr, nullptr},
    {"int getAmbientSecond(vector ambient)", getAmbientSecond, nullptr, nullptr},
    {"int setPrimaryAmbient(vector ambient)", setPrimaryAmbient, nullptr, nullptr},
    {"int setPrimaryAmbientSecond(vector ambient)", setPrimaryAmbientSecond, nullptr, nullptr},
    {"int setUnderwaterColor(vector color)", setUnderwaterColor, nullptr, nullptr},
    {"int getUnderwaterColor(vector color)", getUnderwaterColor, nullptr, nullptr},
    {"int drawEnvMappingInLight(int onoff)", drawEnvMappingInLight, nullptr, nullptr},
};

}  // namespace

// The row count is computed from the array, so a row added to the table is included without
// further changes.
const NativeFamily lightNativeFamily = {"natives/light_natives.cpp", kLightBodies,
                                        (int)(sizeof(kLightBodies) / sizeof(kLightBodies[0]))};
