// The immediate prop collision natives: the narrow phase run now on a prop's
// body against the static meshes or the other bodies of its environment,
// not read from the last step's reports. A prop is the body the scene's prop
// table holds for an added object; the environment is the one of a
// world-object slot. Each native first waits for a threaded step of that
// environment: the step shares contact slot 0's lists and the bodies' world
// data with these tests.
#include <cstdint>

#include "natives/native_bodies.h"
#include "physics/collision_queries.h"
#include "physics/env_collision.h"
#include "physics/env_physic.h"
#include "physics/prop_collision.h"
#include "scene/scene_context.h"
#include "scene_physics/env_slots.h"

namespace {

// The environment of slot n of the current scene, after its step; null when
// there is none.
EnvPhysic* environmentAfterStep(int32_t n)
{
    EnvPhysic* env = sceneEnvironment(currentScene, n);
    if (env) waitEnvStep(env);
    return env;
}

// The index in the environment's body array of added object add's prop
// body (its first slot), or -1 when the object has no prop or the prop is
// not in this environment.
int32_t propIndexIn(const EnvPhysic* env, int32_t add)
{
    if (!isPropNumber(add)) return -1;
    const PropBody* body = currentScene->props[add];
    if (!body) return -1;
    const int32_t count = env->bodyCount < kEnvBodySlots ? env->bodyCount : kEnvBodySlots;
    for (int32_t i = 0; i < count; i++)
        if (env->bodies[i] == body) return i;
    return -1;
}

// "int isPropCollidingEnv(int env,int add)": 1 at the first static mesh,
// in entry order, that the prop's body touches (test mode, nothing moved).
int32_t isPropCollidingEnv(ScriptVariable* p)
{
    EnvPhysic* env = environmentAfterStep(p[0].intValue);
    if (!env) return 0;
    const int32_t b = propIndexIn(env, p[1].intValue);
    if (b < 0) return 0;
    updatePropWorldData(env->bodies[b]);
    const int32_t meshes = env->meshCount < kEnvMaxMeshes ? env->meshCount : kEnvMaxMeshes;
    for (int32_t e = 0; e < meshes; e++)
        if (collidePropEnvMesh(env, b, e, 0, 0) == 1) return 1;
    return 0;
}

// "int isPropCollidingObjs(int env,int add)": 1 at the first other body of
// the environment, in array order, that the prop's body touches.
int32_t isPropCollidingObjs(ScriptVariable* p)
{
    EnvPhysic* env = environmentAfterStep(p[0].intValue);
    if (!env) return 0;
    const int32_t b = propIndexIn(env, p[1].intValue);
    if (b < 0) return 0;
    updatePropWorldData(env->bodies[b]);
    const int32_t count = env->bodyCount < kEnvBodySlots ? env->bodyCount : kEnvBodySlots;
    for (int32_t i = 0; i < count; i++) {
        if (i == b || !env->bodies[i]) continue;
        updatePropWorldData(env->bodies[i]);
        if (collidePropProp(env, b, i, 0, 0) == 1) return 1;
    }
    return 0;
}

// "int isPropCollidingProp(int env,int a,int b)": 1 when the two props'
// bodies touch; 0 when either has no body in the environment.
int32_t isPropCollidingProp(ScriptVariable* p)
{
    EnvPhysic* env = environmentAfterStep(p[0].intValue);
    if (!env) return 0;
    const int32_t a = propIndexIn(env, p[1].intValue);
    const int32_t b = propIndexIn(env, p[2].intValue);
    if (a < 0 || b < 0) return 0;
    updatePropWorldData(env->bodies[a]);
    updatePropWorldData(env->bodies[b]);
    return collidePropProp(env, a, b, 0, 0) == 1 ? 1 : 0;
}

const NativeBody kPropCollisionBodies[] = {
    {"int isPropCollidingProp(int env,int a,int b)", isPropCollidingProp, nullptr, nullptr},
    {"int isPropCollidingObjs(int env,int add)", isPropCollidingObjs, nullptr, nullptr},
    {"int isPropCollidingEnv(int env,int add)", isPropCollidingEnv, nullptr, nullptr},
};

}  // namespace

const NativeFamily propCollisionsNativeFamily = {
    "natives/prop_collisions.cpp", kPropCollisionBodies,
    static_cast<int>(sizeof(kPropCollisionBodies) / sizeof(kPropCollisionBodies[0]))};
