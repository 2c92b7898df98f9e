// The script's side of the connected and free parts of an environment's
// physics: links between props (one from a world point, or whole sets from
// a link description text), the particle pool (reading and writing single
// particles, wind and pushes, interaction and viscosity, mesh contacts) and
// the eight ibliss node lattices. An environment is addressed by a
// world-object slot number; particle, prop, mesh and lattice numbers are
// checked against their tables, and a bad one changes nothing and gives the
// record's "nothing" result. Particles and contact records are read only
// once the environment's threaded step has finished.
#include <cmath>
#include <cstdint>
#include <string>

#include "base/matrix4.h"
#include "engine/engine_main.h"
#include "mesh/mesh_object.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "physics/env_link.h"
#include "physics/env_links.h"
#include "physics/env_particles.h"
#include "physics/env_physic.h"
#include "physics/ibliss_field.h"
#include "physics/prop_physics.h"
#include "render/device/render_device.h"
#include "renderers/render_settings.h"
#include "scene/scene_context.h"
#include "scene_physics/env_stepping.h"
#include "scene_physics/link_texts.h"

namespace {

// The three floats of vector cell i, (0, 0, 0) for a cell without them.
Vector3 vectorArg(ScriptVariable* p, int i) {
  const float* f = nativeCellFloats(nativeRunningFunction(), &p[i], 3);
  return f ? Vector3{f[0], f[1], f[2]} : Vector3{0.0f, 0.0f, 0.0f};
}

// Writes v into vector cell i when it has room.
void writeVector(ScriptVariable* p, int i, const Vector3& v) {
  if (float* f = nativeCellFloats(nativeRunningFunction(), &p[i], 3)) {
    f[0] = v.x;
    f[1] = v.y;
    f[2] = v.z;
  }
}

// The slot's environment once no threaded step of it runs.
EnvPhysic* idleEnvironment(int wo) { return currentScene ? ::sceneEnvironmentAfterStep(currentScene, wo) : nullptr; }

// ---- links ----

// Whether setLinksAdded marks the object's links as skeleton links.
int32_t skeletonLinks = 0;

// Every link of every list of the environment: the links are numbered in
// that order, so the last one made is this count - 1.
int32_t environmentLinkCount(const EnvPhysic* env) {
  int32_t count = 0;
  for (int i = 0; i < env->linkListCount && i < kEnvMaxLinkLists; i++)
    for (const EnvLink* l = env->linkLists[i]; l; l = l->next) count++;
  return count;
}

// A world point in the frame of added object n: its placement (Euler
// angles in degrees, then its position) or, for the prop variants, the
// body's current world matrix, inverted.
Vector3 localAnchor(const MeshObject* object, const PropBody* body, bool propFrame, const Vector3& p) {
  Matrix4 placement;
  if (propFrame) {
    placement = buildPropMatrix(body);
  } else {
    mat4Identity(&placement);
    mat4MulEulersDegrees(&placement, object->rotation.x, object->rotation.y, object->rotation.z);
    mat4AddTranslation(&placement, object->position.x, object->position.y, object->position.z);
  }
  Matrix4 inverse;
  mat4Invert(&inverse, &placement);
  const float* m = inverse.m;
  return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
          p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
}

// Added object n with a body in the environment, or null.
MeshObject* linkedObject(int n) {
  if (!isPropNumber(n)) return nullptr;
  MeshObject* object = sceneAddedObject(currentScene, n);
  return object && currentScene->props[n] ? object : nullptr;
}

// Makes the object's chain the list that starts with `made` when it had none.
void keepChain(EnvPhysic* env, MeshObject* owner, EnvLink* chain, EnvLink* made) {
  if (chain || !made) return;
  owner->links = made;
  owner->linksGeneration = env->linkListGeneration;
}

int32_t linkFixed(ScriptVariable* p, bool propFrame) {
  EnvPhysic* env = idleEnvironment(p[0].intValue);
  MeshObject* object = linkedObject(p[1].intValue);
  if (!env || !object) return -1;
  PropBody* body = currentScene->props[p[1].intValue];
  const Vector3 point = vectorArg(p, 2);
  const Vector3 anchor = localAnchor(object, body, propFrame, point);
  EnvLink* chain = objectLinkChain(env, object);
  EnvLink* made = chain ? appendLinkFixed(chain, point, body, anchor) : newLinkListFixed(env, point, body, anchor);
  if (!made) return -1;
  keepChain(env, object, chain, made);
  return environmentLinkCount(env) - 1;
}

int32_t setLinkFixed(ScriptVariable* p) { return linkFixed(p, false); }
int32_t setLinkFixedProp(ScriptVariable* p) { return linkFixed(p, true); }

// pi / 16: the friction angle of a joint made with friction 1.
constexpr float kJointFrictionAngle = 0.19634955f;

int32_t linkJoint(ScriptVariable* p, bool propFrame) {
  EnvPhysic* env = idleEnvironment(p[0].intValue);
  MeshObject* objectA = linkedObject(p[1].intValue);
  MeshObject* objectB = linkedObject(p[2].intValue);
  if (!env || !objectA || !objectB) return -1;
  PropBody* a = currentScene->props[p[1].intValue];
  PropBody* b = currentScene->props[p[2].intValue];
  const Vector3 point = vectorArg(p, 3);
  const Vector3 anchorA = localAnchor(objectA, a, propFrame, point);
  const Vector3 anchorB = localAnchor(objectB, b, propFrame, point);
  EnvLink* chain = objectLinkChain(env, objectB);
  EnvLink* made = chain ? appendLinkJoint(chain, a, b, anchorA, anchorB) : newLinkListJoint(env, a, b, anchorA, anchorB);
  if (!made) return -1;
  keepChain(env, objectB, chain, made);
  if (p[4].intValue == 1) objectB->links->angleLimit = kJointFrictionAngle;
  return environmentLinkCount(env) - 1;
}

int32_t setLinkJoint(ScriptVariable* p) { return linkJoint(p, false); }
int32_t setLinkJointProp(ScriptVariable* p) { return linkJoint(p, true); }

int32_t setLinksAdded(ScriptVariable* p) {
  if (p[1].intValue < 0) return 0;
  return setLinksAddedFromProperties(currentScene, p[0].intValue, p[1].intValue, 0.1f, 0, 1.0f, skeletonLinks != 0);
}

int32_t setLinksBallAdded(ScriptVariable* p) {
  if (p[1].intValue < 0) return 0;
  return setLinksAddedFromProperties(currentScene, p[0].intValue, p[1].intValue, 0.1f, 1, 1.0f, false);
}

int32_t setLinksAddedFriction(ScriptVariable* p) {
  if (p[1].intValue < 0) return 0;
  return setLinksAddedFromProperties(currentScene, p[0].intValue, p[1].intValue, p[2].floatValue, 0, 1.0f, false);
}

int32_t setLinksSpringAdded(ScriptVariable* p) {
  if (p[1].intValue < 0) return 0;
  return setLinksAddedFromProperties(currentScene, p[0].intValue, p[1].intValue, 0.1f, 2, p[2].floatValue, false);
}

// "int setLinksAddedString(int wo,int add,float friction,char *script)": the
// script's text (read up to its capacity) in place of the object's own.
int32_t setLinksAddedString(ScriptVariable* p) {
  if (p[1].intValue < 0 || !currentScene) return 0;
  const std::string text = nativeCellText(nativeRunningFunction(), &p[3]);
  return setLinksAddedCommon(currentScene, p[0].intValue, p[1].intValue, text.c_str(), p[2].floatValue, 0, 1.0f);
}

int32_t setLinksSkelet(ScriptVariable* p) {
  skeletonLinks = p[0].intValue;
  return 0;
}

int32_t startLinksJointsMerge(ScriptVariable*) {
  ::startLinksJointsMerge();
  return 0;
}

// ---- particles ----

// The environment's pool once its step has finished; null without one.
EnvParticle* particlePool(int wo, EnvPhysic** envOut = nullptr) {
  EnvPhysic* env = idleEnvironment(wo);
  if (envOut) *envOut = env;
  return env && env->particleCount > 0 ? envParticles(env) : nullptr;
}

// Particle n of the pool, null for a number outside it.
EnvParticle* poolParticle(int wo, int n) {
  EnvPhysic* env = nullptr;
  EnvParticle* pool = particlePool(wo, &env);
  return pool && n >= 0 && n < env->particleCount ? &pool[n] : nullptr;
}

int32_t getParticlesActive(ScriptVariable* p) {
  const EnvParticle* q = poolParticle(p[0].intValue, p[1].intValue);
  return q && q->active ? 1 : 0;
}

int32_t getParticlesXYZ(ScriptVariable* p) {
  if (const EnvParticle* q = poolParticle(p[0].intValue, p[1].intValue)) writeVector(p, 2, q->position);
  return 0;
}

int32_t getParticlesVitXYZ(ScriptVariable* p) {
  if (const EnvParticle* q = poolParticle(p[0].intValue, p[1].intValue)) writeVector(p, 2, q->velocity);
  return 0;
}

float getParticlesTime(ScriptVariable* p) {
  const EnvParticle* q = poolParticle(p[0].intValue, p[1].intValue);
  return q ? q->age : 0.0f;
}

int32_t setParticlesActive(ScriptVariable* p) {
  if (EnvParticle* q = poolParticle(p[0].intValue, p[1].intValue)) q->active = p[2].intValue == 1 ? 1 : 0;
  return 0;
}

int32_t setParticlesXYZ(ScriptVariable* p) {
  if (EnvParticle* q = poolParticle(p[0].intValue, p[1].intValue)) q->position = vectorArg(p, 2);
  return 0;
}

int32_t setParticlesVitXYZ(ScriptVariable* p) {
  if (EnvParticle* q = poolParticle(p[0].intValue, p[1].intValue)) q->velocity = vectorArg(p, 2);
  return 0;
}

int32_t setParticlesTime(ScriptVariable* p) {
  if (EnvParticle* q = poolParticle(p[0].intValue, p[1].intValue)) q->age = p[2].floatValue;
  return 0;
}

int32_t setParticlesDependency(ScriptVariable* p) {
  if (EnvParticle* q = poolParticle(p[0].intValue, p[1].intValue)) q->dependency = p[2].intValue == 1 ? 1 : 0;
  return 0;
}

// "int initParticles(int wo,int nb)": a pool only where none is; an
// existing pool keeps its size whatever nb is.
int32_t initParticles(ScriptVariable* p) {
  EnvPhysic* env = idleEnvironment(p[0].intValue);
  if (env && env->particleCount <= 0 && p[1].intValue > 0) initEnvParticles(env, p[1].intValue);
  return 0;
}

int32_t initParticlesBounds(ScriptVariable* p) {
  if (EnvPhysic* env = idleEnvironment(p[0].intValue)) {
    env->particleGridSize[0] = p[1].intValue;
    env->particleGridSize[1] = p[2].intValue;
    env->particleGridSize[2] = p[3].intValue;
  }
  return 0;
}

int32_t resetParticles(ScriptVariable* p) {
  EnvPhysic* env = nullptr;
  if (EnvParticle* pool = particlePool(p[0].intValue, &env)) {
    for (int i = 0; i < env->particleCount; i++) {
      pool[i].active = 0;
      pool[i].dependency = 1;
      pool[i].position = {0.0f, 0.0f, 0.0f};
      pool[i].velocity = {0.0f, 0.0f, 0.0f};
    }
  }
  return 0;
}

// Runs f on every active particle of the pool.
template <typename F>
void forActiveParticles(int wo, F f) {
  EnvPhysic* env = nullptr;
  EnvParticle* pool = particlePool(wo, &env);
  if (!pool) return;
  for (int i = 0; i < env->particleCount; i++)
    if (pool[i].active) f(i, pool[i]);
}

int32_t setGravityParticles(ScriptVariable* p) {
  const unsigned char on = p[1].intValue == 1 ? 1 : 0;
  forActiveParticles(p[0].intValue, [on](int, EnvParticle& q) { q.gravity = on; });
  return 0;
}

// "int setWindParticles(int wo,int onoff,vector wind)": off clears the wind
// flags and keeps the push vectors.
int32_t setWindParticles(ScriptVariable* p) {
  const bool on = p[1].intValue == 1;
  const Vector3 wind = vectorArg(p, 2);
  forActiveParticles(p[0].intValue, [on, wind](int, EnvParticle& q) {
    q.wind = on ? 1 : 0;
    if (on) q.push = wind;
  });
  return 0;
}

int32_t setPushAllParticles(ScriptVariable* p) {
  const Vector3 push = vectorArg(p, 1);
  forActiveParticles(p[0].intValue, [push](int, EnvParticle& q) { q.push = push; });
  return 0;
}

// Particles a to b - 1; nothing when a >= b.
int32_t setPushParticles(ScriptVariable* p) {
  const int a = p[1].intValue, b = p[2].intValue;
  const Vector3 push = vectorArg(p, 3);
  if (a >= b) return 0;
  forActiveParticles(p[0].intValue, [a, b, push](int i, EnvParticle& q) {
    if (i >= a && i < b) q.push = push;
  });
  return 0;
}

// "int pushParticles(int wo,vector p,float R,float force)": every particle
// strictly closer than R to p is pushed away from it, the harder the closer.
int32_t pushParticles(ScriptVariable* p) {
  EnvPhysic* env = nullptr;
  EnvParticle* pool = particlePool(p[0].intValue, &env);
  const Vector3 c = vectorArg(p, 1);
  const float R = p[2].floatValue, force = p[3].floatValue;
  if (!pool || !(R > 0.0f)) return 0;
  for (int i = 0; i < env->particleCount; i++) {
    const Vector3 d = {pool[i].position.x - c.x, pool[i].position.y - c.y, pool[i].position.z - c.z};
    const float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (!(distance < R)) continue;
    const float k = force * (R - distance) / R;
    pool[i].push = {d.x * k, d.y * k, d.z * k};
  }
  return 0;
}

int32_t setInteractionParticles(ScriptVariable* p) {
  if (EnvPhysic* env = idleEnvironment(p[0].intValue)) {
    env->particleInteractionStep = p[1].floatValue;
    env->particleIterations = p[2].intValue;
  }
  return 0;
}

// A negative saturation stands for none: 1,000,000.
int32_t setInteractionMulParticles(ScriptVariable* p) {
  if (EnvPhysic* env = idleEnvironment(p[0].intValue)) {
    env->particleInteractionMul = p[1].floatValue;
    env->particleSaturation = p[2].floatValue < 0.0f ? 1000000.0f : p[2].floatValue;
  }
  return 0;
}

int32_t setViscosityParticles(ScriptVariable* p) {
  if (EnvPhysic* env = idleEnvironment(p[0].intValue)) {
    env->particleViscosity = p[1].floatValue;
    env->particleViscosityIn = p[2].floatValue;
    env->particleViscosityOut = p[3].floatValue;
  }
  return 0;
}

int32_t setIterParticles(ScriptVariable* p) {
  if (EnvPhysic* env = idleEnvironment(p[0].intValue)) env->particleTimeFactor = p[1].floatValue;
  return 0;
}

// "int isAnyParticlesCollidingMesh(int env,int mesh,vector mini,vector maxi)":
// the contact box of a static mesh entry the particles touched in the last
// step, and its mean contact count (at least 1).
int32_t isAnyParticlesCollidingMesh(ScriptVariable* p) {
  const EnvPhysic* env = idleEnvironment(p[0].intValue);
  const int mesh = p[1].intValue;
  if (!env || mesh < 0 || mesh >= env->meshCount || mesh >= kEnvMaxMeshes) return 0;
  const MeshParticleContacts& c = env->meshParticleContacts[mesh];
  if (!c.hit) return 0;
  writeVector(p, 2, c.boundsMin);
  writeVector(p, 3, c.boundsMax);
  const int32_t mean = c.subIterations > 0 ? c.hitCount / c.subIterations : 0;
  return mean > 0 ? mean : 1;
}

int32_t renderScaleParticles(ScriptVariable* p) {
  particleRenderScale = p[0].floatValue;
  return 0;
}

// On: the scale of the current render target against the screen, so that
// particles drawn off screen keep their on-screen size.
int32_t renderOffScreenScaleParticles(ScriptVariable* p) {
  if (p[0].intValue == 1 && screenSize.width > 0)
    particleRenderScale = float(getRenderTargetWidth(&renderDevice)) / float(screenSize.width);
  else
    particleRenderScale = 1.0f;
  return 0;
}

// ---- ibliss node lattices ----

int32_t iblissNew(ScriptVariable* p) {
  if (iblissField(p[0].intValue)) return -1;
  newIblissField(p[0].intValue);
  return 0;
}

int32_t iblissNewWith(ScriptVariable* p) {
  if (iblissField(p[0].intValue)) return -1;
  if (IblissField* field = newIblissField(p[0].intValue)) iblissInitWith(field, p[1].intValue, p[2].floatValue);
  return 0;
}

int32_t iblissNewCia(ScriptVariable* p) {
  if (iblissField(p[0].intValue)) return -1;
  if (IblissField* field = newIblissField(p[0].intValue)) iblissInitDefault(field);
  return 0;
}

int32_t iblissAdd(ScriptVariable* p) {
  if (IblissField* field = iblissField(p[0].intValue))
    iblissAddCharge(field, {p[1].floatValue, p[2].floatValue, p[3].floatValue}, p[4].floatValue);
  return 0;
}

int32_t iblissZero(ScriptVariable* p) {
  if (IblissField* field = iblissField(p[0].intValue)) field->chargeCount = 0;
  return 0;
}

int32_t iblissSetKD(ScriptVariable* p) {
  if (IblissField* field = iblissField(p[0].intValue)) ::iblissSetKD(field, p[1].intValue, p[2].floatValue);
  return 0;
}

int32_t iblissGetK(ScriptVariable* p) {
  const IblissField* field = iblissField(p[0].intValue);
  return field ? field->K : 0;
}

float iblissGetD(ScriptVariable* p) {
  const IblissField* field = iblissField(p[0].intValue);
  return field ? field->D : 0.0f;
}

// Nodes outside the lattice in use (0 to 2K - 1 on each axis) are refused.
int32_t iblissGet(ScriptVariable* p) {
  if (const Vector3* node = iblissParticle(iblissField(p[0].intValue), p[1].intValue, p[2].intValue, p[3].intValue))
    writeVector(p, 4, *node);
  return 0;
}

int32_t iblissSet(ScriptVariable* p) {
  if (Vector3* node = iblissParticle(iblissField(p[0].intValue), p[1].intValue, p[2].intValue, p[3].intValue))
    *node = vectorArg(p, 4);
  return 0;
}

int32_t iblissCalc(ScriptVariable* p) {
  if (IblissField* field = iblissField(p[0].intValue)) iblissStep(field, p[1].intValue, p[2].intValue, p[3].floatValue);
  return 0;
}

int32_t iblissReset(ScriptVariable*) {
  freeIblissFields();
  return 0;
}

const NativeBody kSoftPhysicsBodies[] = {
    {"int setLinkFixed(int env,int n,vector p)", setLinkFixed, nullptr, nullptr},
    {"int setLinkFixedProp(int env,int n,vector p)", setLinkFixedProp, nullptr, nullptr},
    {"int setLinkJoint(int env,int a,int b,vector p,int friction)", setLinkJoint, nullptr, nullptr},
    {"int setLinkJointProp(int env,int a,int b,vector p,int friction)", setLinkJointProp, nullptr, nullptr},
    {"int setLinksAdded(int wo,int add)", setLinksAdded, nullptr, nullptr},
    {"int setLinksBallAdded(int wo,int add)", setLinksBallAdded, nullptr, nullptr},
    {"int setLinksAddedFriction(int wo,int add,float f)", setLinksAddedFriction, nullptr, nullptr},
    {"int setLinksSpringAdded(int wo,int add,float K)", setLinksSpringAdded, nullptr, nullptr},
    {"int setLinksAddedString(int wo,int add,float friction,char *script)", setLinksAddedString, nullptr, nullptr},
    {"int setLinksSkelet(int onoff)", setLinksSkelet, nullptr, nullptr},
    {"int startLinksJointsMerge()", startLinksJointsMerge, nullptr, nullptr},
    {"int getParticlesActive(int wo,int n)", getParticlesActive, nullptr, nullptr},
    {"int getParticlesXYZ(int wo,int n,vector pos)", getParticlesXYZ, nullptr, nullptr},
    {"int getParticlesVitXYZ(int wo,int n,vector vit)", getParticlesVitXYZ, nullptr, nullptr},
    {"float getParticlesTime(int wo,int n)", nullptr, getParticlesTime, nullptr},
    {"int setParticlesActive(int wo,int n,int toggle)", setParticlesActive, nullptr, nullptr},
    {"int setParticlesXYZ(int wo,int n,vector pos)", setParticlesXYZ, nullptr, nullptr},
    {"int setParticlesVitXYZ(int wo,int n,vector vit)", setParticlesVitXYZ, nullptr, nullptr},
    {"int setParticlesTime(int wo,int n,float t)", setParticlesTime, nullptr, nullptr},
    {"int setParticlesDependency(int wo,int n,int value)", setParticlesDependency, nullptr, nullptr},
    {"int initParticles(int wo,int nb)", initParticles, nullptr, nullptr},
    {"int initParticlesBounds(int wo,int dimx,int dimy,int dimz)", initParticlesBounds, nullptr, nullptr},
    {"int resetParticles(int wo)", resetParticles, nullptr, nullptr},
    {"int setGravityParticles(int wo,int onoff)", setGravityParticles, nullptr, nullptr},
    {"int setWindParticles(int wo,int onoff,vector wind)", setWindParticles, nullptr, nullptr},
    {"int setPushAllParticles(int wo,vector push)", setPushAllParticles, nullptr, nullptr},
    {"int setPushParticles(int wo,int a,int b,vector push)", setPushParticles, nullptr, nullptr},
    {"int pushParticles(int wo,vector p,float R,float force)", pushParticles, nullptr, nullptr},
    {"int setInteractionParticles(int wo,float step,int iter)", setInteractionParticles, nullptr, nullptr},
    {"int setInteractionMulParticles(int wo,float mul,float sat)", setInteractionMulParticles, nullptr, nullptr},
    {"int setViscosityParticles(int wo,float v,float mulin,float mulout)", setViscosityParticles, nullptr, nullptr},
    {"int setIterParticles(int env,float dt)", setIterParticles, nullptr, nullptr},
    {"int isAnyParticlesCollidingMesh(int env,int mesh,vector mini,vector maxi)", isAnyParticlesCollidingMesh,
     nullptr, nullptr},
    {"int renderScaleParticles(float scale)", renderScaleParticles, nullptr, nullptr},
    {"int renderOffScreenScaleParticles(int onoff)", renderOffScreenScaleParticles, nullptr, nullptr},
    {"int iblissNew(int i)", iblissNew, nullptr, nullptr},
    {"int iblissNewWith(int i,int K,float D)", iblissNewWith, nullptr, nullptr},
    {"int iblissNewCia(int i)", iblissNewCia, nullptr, nullptr},
    {"int iblissAdd(int i,float x,float y,float z,float R)", iblissAdd, nullptr, nullptr},
    {"int iblissZero(int i)", iblissZero, nullptr, nullptr},
    {"int iblissSetKD(int i,int K,float D)", iblissSetKD, nullptr, nullptr},
    {"int iblissGetK(int i)", iblissGetK, nullptr, nullptr},
    {"float iblissGetD(int i)", nullptr, iblissGetD, nullptr},
    {"int iblissGet(int i,int x,int y,int z,vector p)", iblissGet, nullptr, nullptr},
    {"int iblissSet(int i,int x,int y,int z,vector p)", iblissSet, nullptr, nullptr},
    {"int iblissCalc(int i,int K1,int K2,float dt)", iblissCalc, nullptr, nullptr},
    {"int iblissReset()", iblissReset, nullptr, nullptr},
};

}  // namespace

const NativeFamily softPhysicsNativeFamily = {
    "natives/soft_physics.cpp", kSoftPhysicsBodies,
    static_cast<int>(sizeof(kSoftPhysicsBodies) / sizeof(kSoftPhysicsBodies[0])), nullptr};
