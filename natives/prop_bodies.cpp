// The prop and impostor body natives: reading and setting the motion of the
// body addProp gave an added object (its prop, addressed by the added
// object's number) or of an impostor record's body (addressed by its number
// in the scene's impostor table), making it static, dynamic, waiting or
// pushed, its mass, restitution and fluid behaviour, and releasing every
// impostor. Each body is reached after the step of the environment that
// holds it, so no native writes a body a threaded step is moving. A number
// outside its table, or one without a body, changes nothing: reads write
// nothing and give the record's "none" value (getPropVitesseNorm -1.0,
// impostorGet zeros and 0).
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "base/matrix4.h"
#include "base/quaternion.h"
#include "mesh/mesh_object.h"
#include "mesh/prop_body.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "physics/env_physic.h"
#include "physics/physics_settings.h"
#include "physics/prop_physics.h"
#include "scene/scene_context.h"
#include "scene_physics/env_controls.h"
#include "scene_physics/env_stepping.h"

namespace {

constexpr float kGravity = 9.81f;
constexpr float kRadiansToDegrees = 180.0f / 3.1415927f;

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

// The engine matrix m into matrix cell i. A script matrix names its floats
// column by column (a11, a21, ...), so the engine's storage order is the
// script's transposed layout: its translation reads as a14, a24, a34.
void writeMatrix(ScriptVariable* p, int i, const Matrix4& m) {
  if (float* f = nativeCellFloats(nativeRunningFunction(), &p[i], 16))
    for (int k = 0; k < 16; k++) f[k] = m.m[k];
}

bool finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Joins the step of the environment that holds the body (the one its maker
// recorded, else every environment of the scene holding it).
void joinStepOf(const PropBody* body, int env) {
  if (isEnvironmentNumber(env)) {
    sceneEnvironmentAfterStep(currentScene, env);
    return;
  }
  for (int e = 0; e < kSceneEnvironments; e++) {
    EnvPhysic* holder = currentScene->envPhysics[e];
    if (holder && isPropInEnv(holder, body)) sceneEnvironmentAfterStep(currentScene, e);
  }
}

// The prop of added object n after its environment's step; null when none.
PropBody* propOf(int32_t n) {
  if (!currentScene || !isPropNumber(n) || !currentScene->props[n]) return nullptr;
  PropBody* body = currentScene->props[n];
  joinStepOf(body, isAddedObjectNumber(n) ? currentScene->addedPropNumber[n] : -1);
  return body;
}

// Impostor record n, null when none.
CloneSlot* impostorRecord(int32_t n) {
  if (!currentScene || !isAddedObjectNumber(n)) return nullptr;
  return currentScene->impostorBodies[n];
}

// The body of impostor n after the step of the environments holding it.
PropBody* impostorOf(int32_t n) {
  CloneSlot* record = impostorRecord(n);
  if (!record || !record->body) return nullptr;
  joinStepOf(record->body, -1);
  return record->body;
}

// ---- prop reads ----

int32_t getPropPosition(ScriptVariable* p) {
  if (const PropBody* b = propOf(p[0].intValue)) writeVector(p, 1, b->position);
  return 0;
}

int32_t getPropVitesse(ScriptVariable* p) {
  if (const PropBody* b = propOf(p[0].intValue)) writeVector(p, 1, b->velocity);
  return 0;
}

float getPropVitesseNorm(ScriptVariable* p) {
  const PropBody* b = propOf(p[0].intValue);
  if (!b) return -1.0f;
  return vec3Length(&b->velocity);
}

int32_t getPropOmega(ScriptVariable* p) {
  if (const PropBody* b = propOf(p[0].intValue)) writeVector(p, 1, b->angularVelocity);
  return 0;
}

int32_t getPropForce(ScriptVariable* p) {
  if (const PropBody* b = propOf(p[0].intValue)) writeVector(p, 1, b->force);
  return 0;
}

int32_t getPropMatrix(ScriptVariable* p) {
  if (const PropBody* b = propOf(p[0].intValue)) writeMatrix(p, 1, buildPropMatrix(b));
  return 0;
}

int32_t getPropMatrixOrientation(ScriptVariable* p) {
  if (const PropBody* b = propOf(p[0].intValue)) writeMatrix(p, 1, buildPropRotationMatrix(b));
  return 0;
}

int32_t getPropOrientation(ScriptVariable* p) {
  if (const PropBody* b = propOf(p[0].intValue)) {
    const Matrix4 r = buildPropRotationMatrix(b);
    Vector3 e;
    mat4ToEulers(&r, &e.x, &e.y, &e.z);
    writeVector(p, 1, {e.x * kRadiansToDegrees, e.y * kRadiansToDegrees, e.z * kRadiansToDegrees});
  }
  return 0;
}

int32_t propGet(ScriptVariable* p) {
  const PropBody* b = propOf(p[0].intValue);
  if (!b) return 0;
  Vector3 position, rotation;
  const int resting = bodyPose(b, &position, &rotation);
  writeVector(p, 1, position);
  writeVector(p, 2, rotation);
  return resting;
}

float propGetMass(ScriptVariable* p) {
  const PropBody* b = propOf(p[0].intValue);
  return b ? b->mass : 0.0f;
}

int32_t testStaticProp(ScriptVariable* p) {
  const PropBody* b = propOf(p[0].intValue);
  return b && b->resting ? 1 : 0;
}

int32_t testStaticClone(ScriptVariable* p) {
  PropBody* b = cloneBody(currentScene, p[0].intValue);
  if (!b) return 0;
  joinStepOf(b, -1);
  return b->resting ? 1 : 0;
}

// ---- prop writes ----

int32_t setPropPosition(ScriptVariable* p) {
  const Vector3 v = vectorArg(p, 1);
  PropBody* b = propOf(p[0].intValue);
  if (b && finite(v)) b->position = v;
  return 0;
}

int32_t setPropVitesse(ScriptVariable* p) {
  const Vector3 v = vectorArg(p, 1);
  PropBody* b = propOf(p[0].intValue);
  if (b && finite(v)) b->velocity = v;
  return 0;
}

int32_t setPropAngularVelocity(ScriptVariable* p) {
  const Vector3 v = vectorArg(p, 1);
  PropBody* b = propOf(p[0].intValue);
  if (b && finite(v)) b->angularVelocity = v;
  return 0;
}

int32_t setPropOrientation(ScriptVariable* p) {
  const Vector3 e = vectorArg(p, 1);
  PropBody* b = propOf(p[0].intValue);
  if (b && finite(e)) quatFromEulersDegrees(&b->orientation, e.x, e.y, e.z);
  return 0;
}

int32_t propDynamic(ScriptVariable* p) {
  bodyDynamic(propOf(p[0].intValue));
  return 0;
}

int32_t propDynamicNoGravity(ScriptVariable* p) {
  bodyDynamicNoGravity(propOf(p[0].intValue));
  return 0;
}

// Dynamic, but the body keeps moving for `static` steps before it may rest.
int32_t propDynamicWait(ScriptVariable* p) {
  PropBody* b = propOf(p[0].intValue);
  if (!b) return 0;
  bodyDynamic(b);
  b->restCounter = p[1].intValue;
  return 0;
}

int32_t propDynamicPush(ScriptVariable* p) {
  bodyDynamicPush(propOf(p[0].intValue), {p[1].floatValue, p[2].floatValue, p[3].floatValue});
  return 0;
}

int32_t propSetForce(ScriptVariable* p) {
  bodySetForce(propOf(p[0].intValue), {p[1].floatValue, p[2].floatValue, p[3].floatValue});
  return 0;
}

// mass x force acting at position + point.
int32_t setPropForce(ScriptVariable* p) {
  const Vector3 point = vectorArg(p, 1);
  const Vector3 force = vectorArg(p, 2);
  PropBody* b = propOf(p[0].intValue);
  if (!b || !finite(point) || !finite(force)) return 0;
  bodySetForce(b, force);
  b->impulsePoint = {b->position.x + point.x, b->position.y + point.y, b->position.z + point.z};
  return 0;
}

int32_t propStatique(ScriptVariable* p) {
  bodyStatique(propOf(p[0].intValue));
  return 0;
}

int32_t propSetMass(ScriptVariable* p) {
  bodySetMass(propOf(p[0].intValue), p[1].floatValue);
  return 0;
}

int32_t propSetRestitution(ScriptVariable* p) {
  bodySetRestitution(propOf(p[0].intValue), p[1].floatValue);
  return 0;
}

int32_t propFluid(ScriptVariable* p) {
  PropBody* b = propOf(p[0].intValue);
  if (!b) return 0;
  b->fluid = 1;
  b->bodyViscosity = p[1].floatValue;
  b->temperature = p[2].floatValue;
  return 0;
}

// The second argument switches collisions: 1 on, anything else off.
int32_t propColliding(ScriptVariable* p) {
  if (PropBody* b = propOf(p[0].intValue)) b->noCollision = p[1].intValue == 1 ? 0 : 1;
  return 0;
}

int32_t setAddedLinkCollision(ScriptVariable* p) {
  if (PropBody* b = propOf(p[0].intValue)) b->linkCollision = p[1].intValue == 1 ? 1 : 0;
  return 0;
}

// ---- impostors ----

int32_t impostorGet(ScriptVariable* p) {
  Vector3 position = {0.0f, 0.0f, 0.0f}, rotation = {0.0f, 0.0f, 0.0f};
  const int resting = bodyPose(impostorOf(p[0].intValue), &position, &rotation);
  writeVector(p, 1, position);
  writeVector(p, 2, rotation);
  return resting;
}

int32_t impostorGetVelocity(ScriptVariable* p) {
  if (const PropBody* b = impostorOf(p[0].intValue)) writeVector(p, 1, b->velocity);
  return 0;
}

int32_t impostorGetOmega(ScriptVariable* p) {
  if (const PropBody* b = impostorOf(p[0].intValue)) writeVector(p, 1, b->angularVelocity);
  return 0;
}

int32_t impostorSetVelocity(ScriptVariable* p) {
  bodySetVelocity(impostorOf(p[0].intValue), vectorArg(p, 1));
  return 0;
}

int32_t impostorSetOmega(ScriptVariable* p) {
  bodySetOmega(impostorOf(p[0].intValue), vectorArg(p, 1));
  return 0;
}

// Gravity's force with the force point one unit above the body, awake.
int32_t impostorDynamic(ScriptVariable* p) {
  PropBody* b = impostorOf(p[0].intValue);
  if (!b) return 0;
  b->force = {0.0f, kGravity * b->mass, 0.0f};
  b->impulsePoint = {b->position.x, b->position.y + 1.0f, b->position.z};
  b->resting = 0;
  b->restCounter = staticRest;
  return 0;
}

int32_t impostorDynamicNoGravity(ScriptVariable* p) {
  PropBody* b = impostorOf(p[0].intValue);
  if (!b) return 0;
  b->resting = 0;
  b->restCounter = staticRest;
  return 0;
}

int32_t impostorStatique(ScriptVariable* p) {
  bodyStatique(impostorOf(p[0].intValue));
  return 0;
}

// The body's state as one line, cut to the string's capacity.
int32_t impostorGetInfos(ScriptVariable* p) {
  const PropBody* b = impostorOf(p[0].intValue);
  if (!b) return 0;
  char text[512];
  std::snprintf(text, sizeof text,
                "pos: %3.3f %3.3f %3.3f v: %3.3f %3.3f %3.3f w: %3.3f %3.3f %3.3f / %d / m: %3.3f -> %s",
                b->position.x, b->position.y, b->position.z, b->velocity.x, b->velocity.y, b->velocity.z,
                b->angularVelocity.x, b->angularVelocity.y, b->angularVelocity.z, b->restCounter, b->mass,
                b->resting ? "STATIC" : "MOVING");
  nativeWriteCellText(nativeRunningFunction(), &p[1], text);
  return 0;
}

// Releases every impostor record and its body. Each environment of the
// scene that holds the body lets it go first (after its step), so none
// keeps a released body.
int32_t impostorsClean(ScriptVariable*) {
  if (!currentScene) return 0;
  for (CloneSlot*& record : currentScene->impostorBodies) {
    if (!record) continue;
    if (PropBody* body = record->body) {
      for (int e = 0; e < kSceneEnvironments; e++) {
        if (!currentScene->envPhysics[e]) continue;
        EnvPhysic* env = sceneEnvironmentAfterStep(currentScene, e);
        if (!env) continue;
        while (isPropInEnv(env, body) && removePropFromEnv(env, body)) {
        }
      }
      deleteScenePropBody(body);
    }
    delete record;
    record = nullptr;
  }
  return 0;
}

// The added object whose geometry add shares, -1 when it has its own.
int32_t isAddedImpostor(ScriptVariable* p) {
  const MeshObject* o = currentScene ? sceneAddedObject(currentScene, p[0].intValue) : nullptr;
  if (!o || o->sourceIndex < 0) return -1;
  return o->sourceIndex;
}

// The added object whose geometry n shares, else n itself.
int32_t addedImpostor(ScriptVariable* p) {
  const int32_t n = p[0].intValue;
  const MeshObject* o = currentScene ? sceneAddedObject(currentScene, n) : nullptr;
  return o && o->sourceIndex >= 0 ? o->sourceIndex : n;
}

const NativeBody kPropBodyBodies[] = {
    {"int getPropPosition(int n,vector position)", getPropPosition, nullptr, nullptr},
    {"int getPropVitesse(int n,vector vitesse)", getPropVitesse, nullptr, nullptr},
    {"int getPropVelocity(int n,vector velocity)", getPropVitesse, nullptr, nullptr},
    {"float getPropVitesseNorm(int n)", nullptr, getPropVitesseNorm, nullptr},
    {"int getPropOmega(int n,vector omega)", getPropOmega, nullptr, nullptr},
    {"int getPropAngularVelocity(int n,vector angular)", getPropOmega, nullptr, nullptr},
    {"int getPropForce(int n,vector vitesse)", getPropForce, nullptr, nullptr},
    {"int getPropMatrix(int n,matrix m)", getPropMatrix, nullptr, nullptr},
    {"int getPropMatrixOrientation(int n,matrix mo)", getPropMatrixOrientation, nullptr, nullptr},
    {"int getPropOrientation(int n,vector eulers)", getPropOrientation, nullptr, nullptr},
    {"int propGet(int n,vector p,vector r)", propGet, nullptr, nullptr},
    {"float propGetMass(int n)", nullptr, propGetMass, nullptr},
    {"int setPropPosition(int n,vector position)", setPropPosition, nullptr, nullptr},
    {"int setPropVitesse(int n,vector vitesse)", setPropVitesse, nullptr, nullptr},
    {"int setPropVelocity(int n,vector velocity)", setPropVitesse, nullptr, nullptr},
    {"int setPropAngularVelocity(int n,vector eulers)", setPropAngularVelocity, nullptr, nullptr},
    {"int setPropOrientation(int n,vector eulers)", setPropOrientation, nullptr, nullptr},
    {"int propDynamic(int n)", propDynamic, nullptr, nullptr},
    {"int propDynamicNoGravity(int n)", propDynamicNoGravity, nullptr, nullptr},
    {"int propDynamicWait(int n,int static)", propDynamicWait, nullptr, nullptr},
    {"int propDynamicPush(int n,float x,float y,float z)", propDynamicPush, nullptr, nullptr},
    {"int propSetForce(int n,float fx,float fy,float fz)", propSetForce, nullptr, nullptr},
    {"int setPropForce(int n,vector point,vector force)", setPropForce, nullptr, nullptr},
    {"int propStatique(int n)", propStatique, nullptr, nullptr},
    {"int propSetMass(int n,float m)", propSetMass, nullptr, nullptr},
    {"int propSetRestitution(int n,float r)", propSetRestitution, nullptr, nullptr},
    {"int propFluid(int n,float visco,float temp)", propFluid, nullptr, nullptr},
    {"int propColliding(int n,int env)", propColliding, nullptr, nullptr},
    {"int setAddedLinkCollision(int add,int tag)", setAddedLinkCollision, nullptr, nullptr},
    {"int testStaticProp(int n)", testStaticProp, nullptr, nullptr},
    {"int testStaticClone(int n)", testStaticClone, nullptr, nullptr},
    {"int impostorGet(int n,vector p,vector r)", impostorGet, nullptr, nullptr},
    {"int impostorGetVelocity(int imp,vector v)", impostorGetVelocity, nullptr, nullptr},
    {"int impostorGetOmega(int imp,vector v)", impostorGetOmega, nullptr, nullptr},
    {"int impostorSetVelocity(int imp,vector v)", impostorSetVelocity, nullptr, nullptr},
    {"int impostorSetOmega(int imp,vector v)", impostorSetOmega, nullptr, nullptr},
    {"int impostorDynamic(int n)", impostorDynamic, nullptr, nullptr},
    {"int impostorDynamicNoGravity(int n)", impostorDynamicNoGravity, nullptr, nullptr},
    {"int impostorStatique(int n)", impostorStatique, nullptr, nullptr},
    {"int impostorGetInfos(int imp,char * _str)", impostorGetInfos, nullptr, nullptr},
    {"int impostorsClean()", impostorsClean, nullptr, nullptr},
    {"int isAddedImpostor(int add)", isAddedImpostor, nullptr, nullptr},
    {"int addedImpostor(int n)", addedImpostor, nullptr, nullptr},
};

}  // namespace

const NativeFamily propBodyNativeFamily = {
    "natives/prop_bodies.cpp", kPropBodyBodies,
    static_cast<int>(sizeof(kPropBodyBodies) / sizeof(kPropBodyBodies[0])), nullptr};
