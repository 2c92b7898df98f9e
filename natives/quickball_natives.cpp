// The script's side of the quickballs: the ball list filled one ball at a
// time or from a physics environment's live particles, reset with or
// without its box, the four draws (balls, smoke, clouds, a scene effect),
// and the settings the quickball pass reads. The list holds 65,536 balls:
// every append past that is refused.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "physics/env_particles.h"
#include "physics/env_physic.h"
#include "renderers/quickballs.h"
#include "renderers/render_settings.h"
#include "scene/scene_context.h"
#include "scene_physics/env_stepping.h"

namespace {

using objectnatives::vectorArg;

// The ScriptVariable parameter goes unread but has to stay, since the function's address goes into
// the same table slot as the bodies that do take arguments.
int32_t quickballResetNative(ScriptVariable*)
{
    quickballReset();
    return 0;
}

int32_t quickballResetAndMoreNative(ScriptVariable* p)
{
    quickballResetAndMore(p[0].floatValue);
    return 0;
}

int32_t quickballSetupNative(ScriptVariable* p)
{
    quickballSetup(p[0].floatValue, p[1].floatValue);
    return 0;
}

int32_t quickballSetupAndMoreNative(ScriptVariable* p)
{
    quickballSetupAndMore(p[0].floatValue, p[1].floatValue, p[2].floatValue);
    return 0;
}

int32_t quickballSetParams(ScriptVariable* p)
{
    // These two are plain globals, while the scale, sprite, mode and switches set further down are
    // fields of quickballs.
    quickballLum = p[0].floatValue;
    quickballAdd = p[1].floatValue;
    return 0;
}

int32_t quickballSetScale(ScriptVariable* p)
{
    quickballs.scale = p[0].floatValue;
    return 0;
}

int32_t quickballSetSprite(ScriptVariable* p)
{
    quickballs.sprite = p[0].intValue;
    return 0;
}

int32_t quickballAdd(ScriptVariable* p)
{
    // The script sees only 0 or -1: a negative result from quickballAddBall becomes -1, and any
    // other value is reduced to 0.
    return quickballAddBall(p[0].floatValue, p[1].floatValue, p[2].floatValue, p[3].floatValue) < 0 ? -1 : 0;
}

// A vector takes up one argument index, so R is p[1] here but p[3] in quickballAdd, where x, y and
// z are passed separately.
int32_t quickballAddVNative(ScriptVariable* p) { return quickballAddV(vectorArg(p, 0), p[1].floatValue) < 0 ? -1 : 0; }

// The positions of particles 0, step, 2 step, ... of world object wo's
// environment whose active byte is set, once no threaded step of it runs.
std::vector<Vector3> activeParticles(int32_t wo, int32_t step)
{
    std::vector<Vector3> out;
    EnvPhysic* env = sceneEnvironmentAfterStep(currentScene, wo);
    const EnvParticle* parts = env ? envParticles(env) : nullptr;
    // A missing environment and one without a particle array both end here with an empty list.
    if (!parts) return out;
    // A step of 0 would keep the loop on particle 0, and a negative one would index before the
    // array, so both are treated as 1.
    if (step < 1) step = 1;
    // The step counts all particles, live or not: with step 2 and particle 2 inactive, the result
    // is 0, 4, 6 and so on. The size test counts only the live ones collected. The 64-bit index
    // keeps a large step from overflowing, as in 1,500,000,000 + 1,500,000,000.
    for (int64_t i = 0; i < env->particleCount && out.size() < size_t(kQuickballMax); i += step)
        if (parts[i].active) out.push_back(parts[i].position);
    return out;
}

int32_t quickballEnvPhysicAdd(ScriptVariable* p)
{
    const std::vector<Vector3> points = activeParticles(p[0].intValue, 1);
    // The result of the append is not passed on, so the script gets 0 even when no particle was
    // live.
    quickballAddPoints(points.data(), int32_t(points.size()), 1, p[1].floatValue);
    return 0;
}

int32_t quickballEnvPhysicStepAdd(ScriptVariable* p)
{
    // The script's order is wo, R, step, so the step is p[2] and the radius p[1].
    const std::vector<Vector3> points = activeParticles(p[0].intValue, p[2].intValue);
    quickballAddPoints(points.data(), int32_t(points.size()), 1, p[1].floatValue);
    return 0;
}

int32_t drawInMode(ScriptVariable* p, int32_t mode)
{
    // The mode is shared state that stays set after the draw. It is 0, 1 or 2 for the built-in
    // looks and negative for a scene effect.
    quickballs.mode = mode;
    initQuickballEffects();
    drawQuickballs(p[0].intValue, p[2].floatValue, vectorArg(p, 1));
    return 0;
}

int32_t quickballDraw(ScriptVariable* p) { return drawInMode(p, 0); }
int32_t quickballSmokeDraw(ScriptVariable* p) { return drawInMode(p, 1); }
int32_t quickballCloudDraw(ScriptVariable* p) { return drawInMode(p, 2); }

// Shader slot outside 0..63: -1; an empty slot draws nothing.
int32_t quickballOwnerDraw(ScriptVariable* p)
{
    const int32_t shader = p[3].intValue;
    // The range test has to come before the lookup below, which uses the number as an array index.
    if (!isShaderContextNumber(shader)) return -1;
    if (!currentScene || !currentScene->shaderContexts[shader]) return 0;
    // The 1 added before negating keeps slot 0 apart from mode 0: slot 0 gives -1 and slot 63
    // gives -64, so the slot is -mode - 1.
    return drawInMode(p, -(shader + 1));
}

int32_t quickballDrawSilhouette(ScriptVariable* p)
{
    // Only exactly 1 switches this on; 2 or -1 switches it off.
    quickballs.silhouette = p[0].intValue == 1 ? 1 : 0;
    return 0;
}

int32_t quickballZFight(ScriptVariable* p)
{
    quickballs.occluders = p[0].intValue == 1 ? 1 : 0;
    return 0;
}

int32_t quickballSetDiffuse(ScriptVariable* p)
{
    // Unlike the two switches above, the value is stored as given, not reduced to 0 or 1.
    quickballs.diffuse = p[0].intValue;
    return 0;
}

// A slot outside the table leaves the effect as it is.
int32_t quickballSetShaderBlackNative(ScriptVariable* p)
{
    quickballSetShaderBlack(p[0].intValue);
    return 0;
}

int32_t quickballSetShaderBlackMorphNative(ScriptVariable* p)
{
    quickballSetShaderBlackMorph(p[0].intValue);
    return 0;
}

// Each text's parameter order must match the p[] indices its function reads. All of these return
// int, so they sit in the first function slot.
const NativeBody kQuickballBodies[] = {
    {"int quickballReset()", quickballResetNative, nullptr, nullptr},
    {"int quickballSetParams(float lum,float add)", quickballSetParams, nullptr, nullptr},
    {"int quickballSetScale(float scale)", quickballSetScale, nullptr, nullptr},
    {"int quickballResetAndMore(float value)", quickballResetAndMoreNative, nullptr, nullptr},
    {"int quickballSetSprite(int nt)", quickballSetSprite, nullptr, nullptr},
    {"int quickballAdd(float x,float y,float z,float R)", quickballAdd, nullptr, nullptr},
    {"int quickballAddV(vector p,float R)", quickballAddVNative, nullptr, nullptr},
    {"int quickballDraw(int nt,vector light,float a)", quickballDraw, nullptr, nullptr},
    {"int quickballSmokeDraw(int nt,vector light,float a)", quickballSmokeDraw, nullptr, nullptr},
    {"int quickballCloudDraw(int nt,vector light,float a)", quickballCloudDraw, nullptr, nullptr},
    {"int quickballOwnerDraw(int nt,vector light,float a,int shader)", quickballOwnerDraw, nullptr, nullptr},
    {"int quickballSetup(float derivate,float mapping)", quickballSetupNative, nullptr, nullptr},
    {"int quickballSetupAndMore(float derivate,float mapping,float param)", quickballSetupAndMoreNative, nullptr,
     nullptr},
    {"int quickballDrawSilhouette(int onoff)", quickballDrawSilhouette, nullptr, nullptr},
    {"int quickballZFight(int onoff)", quickballZFight, nullptr, nullptr},
    {"int quickballSetShaderBlack(int shd)", quickballSetShaderBlackNative, nullptr, nullptr},
    {"int quickballSetShaderBlackMorph(int shd)", quickballSetShaderBlackMorphNative, nullptr, nullptr},
    {"int quickballSetDiffuse(int onoff)", quickballSetDiffuse, nullptr, nullptr},
    {"int quickballEnvPhysicAdd(int wo,float R)", quickballEnvPhysicAdd, nullptr, nullptr},
    {"int quickballEnvPhysicStepAdd(int wo,float R,int step)", quickballEnvPhysicStepAdd, nullptr, nullptr},
};

}  // namespace

// The count is computed from the array, so a new row needs no change here.
const NativeFamily quickballNativeFamily = {"natives/quickball_natives.cpp", kQuickballBodies,
                                            (int)(sizeof(kQuickballBodies) / sizeof(kQuickballBodies[0]))};
