// Pieces the shadow-map depth and receive passes share: where an object is,
// which casters a pass may draw, the map targets and the constants every
// effect that writes or samples a map receives.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct MeshObject;
struct RenderDevice;
struct SceneContext;
struct SceneList;
struct VertexBuffer;

namespace shadowmap {

// Render-state value of a map surface -> its secondary-surface width (0 when
// the value names no secondary surface).
int surfaceWidth(const RenderDevice* d, int32_t surface);
// True when the light pass state's set is one of the three map sets.
bool validMapSet(const SceneContext* scene);
// Makes map surface `surface` the target for a depth pass (plain pass state)
// with the whole surface as viewport when asked, and depth test on.
void beginMapTarget(RenderDevice* d, int32_t surface, bool viewport);
// Front faces by the reflection plane: counter-clockwise while it is active.
void setFrontFaces(const SceneContext* scene, RenderDevice* d);
// The device's GL view x projection, as setEffectViewProj binds it.
Matrix4 viewProjection(const RenderDevice* d);

// Sphere of an added object (its world matrix's translation, its draw
// radius) and of a world object (its world box's centre and half diagonal,
// at least its draw radius; its placement when the box is empty).
// (The added-object tests run for every caster of every map: defined below,
// inline.)
inline Vector3 addedCentre(const MeshObject* o);
inline float addedRadius(const MeshObject* o);
Vector3 worldCentre(const MeshObject* o);
float worldRadius(const MeshObject* o);
inline float distance(Vector3 a, Vector3 b);
// d < g + r or d < g.
inline bool withinBound(float d, float g, float r) { return d < g + r || d < g; }

// Added object n casts shadows: its switch on and flag bit 3 clear.
inline bool castsShadows(const SceneContext* scene, int n, const MeshObject* o);
// A reflective world object (kind 2 with a reflection surface) while the
// scene draws reflection surfaces: left out of the maps.
bool reflectiveSkipped(const SceneContext* scene, const MeshObject* o);
bool reflective(const MeshObject* o);
// The world object holding o (its containerIndex), null when none. The
// holder is a world object of the drawing scene, also for the objects of a
// registered scene (their placement looks it up there).
MeshObject* containerOf(const SceneContext* scene, const MeshObject* o);
// The buffer the passes draw world object w from: its draw buffer when the
// object is smooth-shaded, else its light-pass buffer (the draw buffer when
// it has none).
VertexBuffer* worldPassBuffer(const SceneContext* scene, int w);
bool smoothShaded(const SceneContext* scene, int w);

// The light an object takes for light slot `slot` (0 to 2) of the renderers'
// passes: with precomputed lights its stored light of that slot (the first
// of its holder's when it has one; kDayLight for an outdoor daylit object in slot
// 0), else the first light of the nearest-light search (for a negative pass
// light, with fixedLight, the stored first light). -1 for another slot.
// `lightScene` is the scene the pass lights: the object's holder is one of
// its world objects, also for a registered scene's object, whose placement
// found the holder in the drawing scene's world.
int32_t slotLight(const SceneContext* lightScene, const MeshObject* o, int w, Vector3 centre, int32_t slot,
                  bool fixedLight);
// The three lights of the nearest-light search of object o (world object w,
// or an added object with w < 0), its holder a world object of lightScene
// (the drawing scene also for a registered scene's object).
void nearestLights(const SceneContext* lightScene, const MeshObject* o, int w, Vector3 p, int32_t* l1, int32_t* l2,
                   int32_t* l3);
// Marks world object `holder` of scene as drawn around a caster, for the
// receive pass (nothing for an index outside the table).
void markReceiver(SceneContext* scene, int32_t holder);

// Added object n into the current map (device world matrix, morph keys,
// drawMorphDepth or drawDepth) with drawScene as the drawers' scene and the
// object's own scene's buffer; marked as drawn into a map.
void drawAddedDepth(SceneContext* drawScene, SceneContext* own, int n, int32_t light);
// The same for the receive passes (drawMorphReceive or drawReceive).
void drawAddedReceive(SceneContext* drawScene, SceneContext* own, int n);
// World object w with effect E (its own override or the fallback): "WORLD",
// the parameters, no subset hook; its draw or light-pass buffer by its
// shading, with polygon offset `offset` (0: none) around a light-pass-buffer
// draw; the draw effect cleared after. E null draws nothing.
void drawWorldWith(SceneContext* scene, int w, VertexBuffer* E, int offset);

// The forms of the stencil receive pass: the light passes' pass, the
// directional map's own half, and the scene renderers' marks of a point
// light's four maps and of the daylight map.
enum class ReceiveForm { LightPass, Directional, PointMaps, Daylight };
void drawReceiveForm(SceneContext* scene, ReceiveForm form, const Matrix4& cameraView, const SceneList* worldList,
                     int32_t lightSlot, int32_t light, Vector3 direction);

// The receive half of the directional map: its one map resolved into the
// stencil (always cleared first), world objects with polygon offset 2.
void drawDirectionalReceive(SceneContext* scene, const Matrix4& cameraView, int32_t light, Vector3 direction);

// The point clouds (world objects without faces) whose sphere the map's
// camera may see, drawn into the current map; depthCasterDrawn set. True
// when one was drawn.
bool drawPointCloudCasters(SceneContext* scene);

// "MULTI" on an effect.
void setMulti(VertexBuffer* e);

// Each world-object index of the list, in list order.
template <typename F>
void forListedWorldObjects(const SceneList* list, F f);
// The casters among the added objects of scene s: test(n, object) decides
// for each one in table order, then f(n, object) draws those that passed,
// the ones without morph keys first and then the others (all in table order
// when oneLoop is set). A test may not depend on the draws before it.
template <typename T, typename F>
void forAddedCasters(SceneContext* s, bool oneLoop, T test, F f);
// f(w, object, position) for each world object of scene s with the
// bone-tree mark (a bone tree drawn this frame) and, unless classScene, its
// worldVisible switch on.
template <typename F>
void forBoneTreeObjects(SceneContext* s, bool classScene, F f);

}  // namespace shadowmap

// ---- templates ----

#include <cmath>
#include <vector>

#include "mesh/mesh_object.h"
#include "renderers/object_drawing.h"
#include "scene/scene_context.h"

inline Vector3 shadowmap::addedCentre(const MeshObject* o)
{
    return {o->worldMatrix[12], o->worldMatrix[13], o->worldMatrix[14]};
}

inline float shadowmap::addedRadius(const MeshObject* o) { return o->drawRadius; }

inline float shadowmap::distance(Vector3 a, Vector3 b)
{
    const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return std::sqrt(x * x + y * y + z * z);
}

inline bool shadowmap::castsShadows(const SceneContext* scene, int n, const MeshObject* o)
{
    return n >= 0 && n < kSceneAddedObjects && scene->addedCastsShadows[n] && (o->drawFlags & 8) == 0;
}

template <typename F>
void shadowmap::forListedWorldObjects(const SceneList* list, F f)
{
    if (!list) return;
    for (const SceneListNode* n = list->first; n; n = n->next) f(n->value);
}

template <typename T, typename F>
void shadowmap::forAddedCasters(SceneContext* s, bool oneLoop, T test, F f)
{
    const int count = s->addedCount < kSceneAddedObjects ? s->addedCount : kSceneAddedObjects;
    if (oneLoop) {
        for (int n = 0; n < count; ++n)
            if (MeshObject* o = s->addedObjects[n]; o && test(n, o)) f(n, o);
        return;
    }
    // One walk tests every object; only a caster is asked its key count, and
    // the morph casters wait, in order, until the others are drawn. The
    // draws change no test's input (positions, switches, the light's view),
    // so testing a morph object before the draws after it gives the same.
    std::vector<int> morphed;
    for (int n = 0; n < count; ++n) {
        MeshObject* o = s->addedObjects[n];
        if (!o || !test(n, o)) continue;
        if (getAddedMorphKeyCount(s, n) > 0) morphed.push_back(n);
        else f(n, o);
    }
    for (const int n : morphed)
        if (MeshObject* o = s->addedObjects[n]) f(n, o);
}

template <typename F>
void shadowmap::forBoneTreeObjects(SceneContext* s, bool classScene, F f)
{
    for (int w = 0; w < s->worldCount && w < kSceneWorldObjects; ++w) {
        MeshObject* o = s->worldObjects[w];
        if (!o || !o->daylightDrawn || !s->worldBoneTrees[w]) continue;
        if (!classScene && !s->worldVisible[w]) continue;
        f(w, o, Vector3{o->worldMatrix[12], o->worldMatrix[13], o->worldMatrix[14]});
    }
}
