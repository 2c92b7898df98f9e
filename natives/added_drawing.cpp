// The natives that draw one added object from a script, with the current
// scene's lights: drawAdded through the general drawer, drawAddedExt through
// the daylight drawer (daylight slot -666). Each sets the pass light to
// nlight for the call, and for an environment-mapped object its pass mode,
// lets an only-shadows object draw, rebuilds the object's world matrix unless
// it is placed by it, and puts the switches back afterwards.
#include "mesh/mesh_object.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "renderers/frame_visibility.h"
#include "renderers/object_drawing.h"
#include "scene/light_selection.h"
#include "scene/scene_context.h"

namespace {

constexpr int kScriptShaderSlots = 64;

bool isDrawLight(int32_t light) { return light == kDayLight || (light >= 0 && light < kDeviceLightCount); }

// Every shader context the object carries names one of the 64 script
// shader slots (666 on the ambient context means "no ambient draw").
bool shaderNumbersValid(const MeshObject* o)
{
    for (int k = 0; k < kMeshPassEffects; k++) {
        if (!o->passEffects[k]) continue;
        const int16_t number = o->passEffectNumbers[k];
        if (k == 0 && number == 666) continue;
        if (number < 0 || number >= kScriptShaderSlots) return false;
    }
    return true;
}

int32_t drawAddedWith(ScriptVariable* p, bool daylight)
{
    SceneContext* s = currentScene;
    const int32_t n = p[0].intValue, nlight = p[1].intValue;
    MeshObject* o = s ? sceneAddedObject(s, n) : nullptr;
    if (!o || !isDrawLight(nlight) || !shaderNumbersValid(o)) return 0;
    ObjectDrawSwitches& sw = s->drawSwitches;
    sw.passLight = nlight;
    if (o->bump) {
        if (nlight == 1) sw.envmapPassMode = 1;
        else if (nlight >= 2) sw.envmapPassMode = 2;
    }
    const uint8_t onlyShadows = s->addedOnlyShadows[n];
    s->addedOnlyShadows[n] = 0;
    if (o->options != 512) buildWorldMatrix(s, o);
    const Matrix4 world = o->worldMatrix;
    const Matrix4 reflection = sw.builtInReflection;
    if (daylight) drawAddedObjectExt(s, n, kDayLight, world, reflection, -1, -1, false, s);
    else drawAddedPass(s, n, {world[12], world[13], world[14]}, world, reflection, -1, 0, s);
    sw.passLight = -1;
    sw.envmapPassMode = 0;
    s->addedOnlyShadows[n] = onlyShadows;
    return 0;
}

int32_t drawAdded(ScriptVariable* p) { return drawAddedWith(p, false); }
int32_t drawAddedExt(ScriptVariable* p) { return drawAddedWith(p, true); }

const NativeBody kAddedDrawingBodies[] = {
    {"int drawAdded(int n,int nlight)", drawAdded, nullptr, nullptr},
    {"int drawAddedExt(int n,int nlight)", drawAddedExt, nullptr, nullptr},
};

}  // namespace

const NativeFamily addedDrawingNativeFamily = {"natives/added_drawing.cpp", kAddedDrawingBodies,
                                               (int)(sizeof(kAddedDrawingBodies) / sizeof(kAddedDrawingBodies[0]))};
