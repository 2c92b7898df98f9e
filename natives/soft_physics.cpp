// The script's side of the connected and free parts of an environment's
// physics: links between props (one from a world point, or whole sets from
// a link description text), deformables and their clones, the pivots a
// clone edits, bone trees stepped by their own solver and props bound to
// another object's skeleton, the particle pool (reading and writing single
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
#include "natives/bone_access.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "physics/bone_tree_dynamics.h"
#include "physics/env_link.h"
#include "physics/env_links.h"
#include "physics/env_particles.h"
#include "physics/env_physic.h"
#include "physics/ibliss_field.h"
#include "physics/physics_settings.h"
#include "physics/prop_physics.h"
#include "render/device/render_device.h"
#include "renderers/render_settings.h"
#include "scene/scene_context.h"
#include "scene_physics/bone_binding.h"
#include "scene_physics/deformables.h"
#include "scene_physics/env_stepping.h"
#include "scene_physics/link_texts.h"

namespace {

using objectnatives::vectorArg;
using objectnatives::writeVector;

// The slot's environment once no threaded step of it runs.
EnvPhysic* idleEnvironment(int wo) { return currentScene ? ::sceneEnvironmentAfterStep(currentScene, wo) : nullptr; }

// ---- links ----

// Whether setLinksAdded marks the object's links as skeleton links.
int32_t skeletonLinks = 0;

// Every link of every list of the environment: the links are numbered in
// that order, so the last one made is this count - 1.
int32_t environmentLinkCount(const EnvPhysic* env)
{
    // Walks the lists afresh on each call. Two lists of 3 and 2 links give 5, so the highest link
    // number is 4. The second bound keeps i inside linkLists whatever linkListCount says.
    int32_t count = 0;
    for (int i = 0; i < env->linkListCount && i < kEnvMaxLinkLists; i++)
        for (const EnvLink* l = env->linkLists[i]; l; l = l->next) count++;
    return count;
}

// A world point in the frame of added object n: its placement (Euler
// angles in degrees, then its position) or, for the prop variants, the
// body's current world matrix, inverted.
Vector3 localAnchor(const MeshObject* object, const PropBody* body, bool propFrame, const Vector3& p)
{
    // propFrame picks where the frame comes from: the body's current matrix, or the angles and
    // position stored on the object. The two can differ once the body has moved, and the anchor is
    // fixed in the frame chosen here.
    Matrix4 placement;
    if (propFrame) {
        placement = buildPropMatrix(body);
    } else {
        mat4Identity(&placement);
        // Rotation goes in before translation, in the order the world placement is built. Swapping
        // the two calls would give another matrix for a turned object, and so another anchor.
        mat4MulEulersDegrees(&placement, object->rotation.x, object->rotation.y, object->rotation.z);
        mat4AddTranslation(&placement, object->position.x, object->position.y, object->position.z);
    }
    Matrix4 inverse;
    mat4Invert(&inverse, &placement);
    const float* m = inverse.m;
    // The point is multiplied as a row vector, so the translation sits in m[12] to m[14]. For an
    // unturned object at (10, 0, 0) the inverse holds -10 in m[12], and the world point (12, 1, 0)
    // becomes the anchor (2, 1, 0).
    return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
            p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
}

// Added object n with a body in the environment, or null.
MeshObject* linkedObject(int n)
{
    // The number is checked first because it indexes props below. An object without a body is
    // refused as well, so callers that get a non-null result can use props[n] with no further null
    // test.
    if (!isPropNumber(n)) return nullptr;
    MeshObject* object = sceneAddedObject(currentScene, n);
    return object && currentScene->props[n] ? object : nullptr;
}

// Makes the object's chain the list that starts with `made` when it had none.
void keepChain(EnvPhysic* env, MeshObject* owner, EnvLink* chain, EnvLink* made)
{
    // An object that already had a chain keeps its head, since the new link was appended behind
    // it. A failed creation leaves the owner untouched.
    if (chain || !made) return;
    owner->links = made;
    // The stamp is stored together with the pointer, recording which generation of the
    // environment's link lists the head belongs to. Setting one without the other would leave the
    // pair inconsistent.
    owner->linksGeneration = env->linkListGeneration;
}

// Shared body of the two fixed-link natives: ties a prop to a world point and returns a link
// number, or -1 when the environment, the object or its body is missing or the link cannot be
// made. The same point is passed twice, once in world space and once in the prop's own frame.
int32_t linkFixed(ScriptVariable* p, bool propFrame)
{
    // The environment is fetched through idleEnvironment because its link lists are about to be
    // changed, which must not happen while its threaded step is walking them.
    EnvPhysic* env = idleEnvironment(p[0].intValue);
    MeshObject* object = linkedObject(p[1].intValue);
    if (!env || !object) return -1;
    PropBody* body = currentScene->props[p[1].intValue];
    const Vector3 point = vectorArg(p, 2);
    const Vector3 anchor = localAnchor(object, body, propFrame, point);
    EnvLink* chain = objectLinkChain(env, object);
    // The object's links hang together in one chain. The first link opens a new list in the
    // environment and later ones are appended to it, so several fixed links on one prop take up a
    // single list.
    EnvLink* made = chain ? appendLinkFixed(chain, point, body, anchor) : newLinkListFixed(env, point, body, anchor);
    if (!made) return -1;
    keepChain(env, object, chain, made);
    return environmentLinkCount(env) - 1;
}

// Takes the anchor from the placement stored on the object.
int32_t setLinkFixed(ScriptVariable* p) { return linkFixed(p, false); }
// Takes the anchor from the body's current matrix, which suits a prop that the physics has already
// moved.
int32_t setLinkFixedProp(ScriptVariable* p) { return linkFixed(p, true); }

// pi / 16: the friction angle of a joint made with friction 1.
constexpr float kJointFrictionAngle = 0.19634955f;

// Shared body of the two joint natives. The link goes into the chain of the second object, b; the
// chain of a is neither read nor changed. The order of the two arguments therefore decides which
// object owns the joint.
int32_t linkJoint(ScriptVariable* p, bool propFrame)
{
    EnvPhysic* env = idleEnvironment(p[0].intValue);
    MeshObject* objectA = linkedObject(p[1].intValue);
    MeshObject* objectB = linkedObject(p[2].intValue);
    if (!env || !objectA || !objectB) return -1;
    PropBody* a = currentScene->props[p[1].intValue];
    PropBody* b = currentScene->props[p[2].intValue];
    const Vector3 point = vectorArg(p, 3);
    // One world point is expressed in both frames, so the two anchors coincide when the joint is
    // made. With unturned objects at (0, 0, 0) and (4, 0, 0) and the point (2, 0, 0), the anchors
    // are (2, 0, 0) and (-2, 0, 0).
    const Vector3 anchorA = localAnchor(objectA, a, propFrame, point);
    const Vector3 anchorB = localAnchor(objectB, b, propFrame, point);
    EnvLink* chain = objectLinkChain(env, objectB);
    EnvLink* made =
        chain ? appendLinkJoint(chain, a, b, anchorA, anchorB) : newLinkListJoint(env, a, b, anchorA, anchorB);
    if (!made) return -1;
    keepChain(env, objectB, chain, made);
    // This must follow keepChain: when b had no chain, it is keepChain that sets objectB->links,
    // which is dereferenced here. A friction other than 1 leaves the angle limit as the link's
    // creation set it.
    if (p[4].intValue == 1) objectB->links->angleLimit = kJointFrictionAngle;
    return environmentLinkCount(env) - 1;
}

int32_t setLinkJoint(ScriptVariable* p) { return linkJoint(p, false); }
int32_t setLinkJointProp(ScriptVariable* p) { return linkJoint(p, true); }

// Builds the links from the object's own description with friction 0.1, link kind 0 and spring
// constant 1. It is the one native of this group that passes on the switch set by setLinksSkelet.
int32_t setLinksAdded(ScriptVariable* p)
{
    if (p[1].intValue < 0) return 0;
    return setLinksAddedFromProperties(currentScene, p[0].intValue, p[1].intValue, 0.1f, 0, 1.0f, skeletonLinks != 0);
}

// Same path as setLinksAdded with link kind 1 instead of 0. The skeleton mark is passed as false,
// whatever setLinksSkelet last stored.
int32_t setLinksBallAdded(ScriptVariable* p)
{
    if (p[1].intValue < 0) return 0;
    return setLinksAddedFromProperties(currentScene, p[0].intValue, p[1].intValue, 0.1f, 1, 1.0f, false);
}

// Link kind 0 again, with the script's friction in place of 0.1. A friction of 0.1 gives the same
// call as setLinksAdded with the skeleton switch off.
int32_t setLinksAddedFriction(ScriptVariable* p)
{
    if (p[1].intValue < 0) return 0;
    return setLinksAddedFromProperties(currentScene, p[0].intValue, p[1].intValue, p[2].floatValue, 0, 1.0f, false);
}

// Link kind 2, where the script's third argument is the spring constant; friction stays at 0.1.
int32_t setLinksSpringAdded(ScriptVariable* p)
{
    if (p[1].intValue < 0) return 0;
    return setLinksAddedFromProperties(currentScene, p[0].intValue, p[1].intValue, 0.1f, 2, p[2].floatValue, false);
}

// "int setLinksAddedString(int wo,int add,float friction,char *script)": the
// script's text (read up to its capacity) in place of the object's own.
int32_t setLinksAddedString(ScriptVariable* p)
{
    // A negative object number or a missing scene ends the call before the script's text is
    // fetched. The result is then 0, not -1.
    if (p[1].intValue < 0 || !currentScene) return 0;
    // The string is held in a local so that the pointer from c_str() stays valid for the whole
    // build call below.
    const std::string text = nativeCellText(nativeRunningFunction(), &p[3]);
    return setLinksAddedCommon(currentScene, p[0].intValue, p[1].intValue, text.c_str(), p[2].floatValue, 0, 1.0f);
}

// The value is kept until the next call, so it applies to every later setLinksAdded and not just
// the next one. Any non-zero value counts as on when it is read.
int32_t setLinksSkelet(ScriptVariable* p)
{
    skeletonLinks = p[0].intValue;
    return 0;
}

// The leading :: in the body is needed: inside this namespace the plain name means this native,
// which hides the engine routine of the same name.
int32_t startLinksJointsMerge(ScriptVariable*)
{
    ::startLinksJointsMerge();
    return 0;
}

// ---- particles ----

// The environment's pool once its step has finished; null without one.
EnvParticle* particlePool(int wo, EnvPhysic** envOut = nullptr)
{
    // envOut is filled even when there is no pool, and may then be null. Callers therefore test
    // the returned pool first and read env->particleCount only after that.
    EnvPhysic* env = idleEnvironment(wo);
    if (envOut) *envOut = env;
    return env && env->particleCount > 0 ? envParticles(env) : nullptr;
}

// Particle n of the pool, null for a number outside it.
EnvParticle* poolParticle(int wo, int n)
{
    EnvPhysic* env = nullptr;
    EnvParticle* pool = particlePool(wo, &env);
    // A non-null pool implies a non-null env, so the order of the tests protects the read of
    // particleCount. The result points into the pool itself, so writing through it changes the
    // live particle.
    return pool && n >= 0 && n < env->particleCount ? &pool[n] : nullptr;
}

// An inactive particle and a number outside the pool both give 0, so a script cannot tell them
// apart by this result.
int32_t getParticlesActive(ScriptVariable* p)
{
    const EnvParticle* q = poolParticle(p[0].intValue, p[1].intValue);
    return q && q->active ? 1 : 0;
}

// For a bad number the script's vector keeps its old contents and the result is still 0. A script
// that needs to notice this should set the vector to a known value beforehand.
int32_t getParticlesXYZ(ScriptVariable* p)
{
    if (const EnvParticle* q = poolParticle(p[0].intValue, p[1].intValue)) writeVector(p, 2, q->position);
    return 0;
}

int32_t getParticlesVitXYZ(ScriptVariable* p)
{
    if (const EnvParticle* q = poolParticle(p[0].intValue, p[1].intValue)) writeVector(p, 2, q->velocity);
    return 0;
}

// Returns a float, so it is registered in the table's float column instead of the int one. A
// missing particle gives 0, the same as one whose age is 0.
float getParticlesTime(ScriptVariable* p)
{
    const EnvParticle* q = poolParticle(p[0].intValue, p[1].intValue);
    return q ? q->age : 0.0f;
}

// Exactly 1 activates; any other value, such as 2 or -1, deactivates. Position, velocity and age
// stay as they were, so a particle switched back on resumes with its old state.
int32_t setParticlesActive(ScriptVariable* p)
{
    if (EnvParticle* q = poolParticle(p[0].intValue, p[1].intValue)) q->active = p[2].intValue == 1 ? 1 : 0;
    return 0;
}

// Moves the particle without touching its velocity; a script that wants it to start at rest must
// also call setParticlesVitXYZ.
int32_t setParticlesXYZ(ScriptVariable* p)
{
    if (EnvParticle* q = poolParticle(p[0].intValue, p[1].intValue)) q->position = vectorArg(p, 2);
    return 0;
}

int32_t setParticlesVitXYZ(ScriptVariable* p)
{
    if (EnvParticle* q = poolParticle(p[0].intValue, p[1].intValue)) q->velocity = vectorArg(p, 2);
    return 0;
}

int32_t setParticlesTime(ScriptVariable* p)
{
    if (EnvParticle* q = poolParticle(p[0].intValue, p[1].intValue)) q->age = p[2].floatValue;
    return 0;
}

// Like the active switch, the value is normalised: 1 stores 1 and any other value stores 0.
// resetParticles puts this flag back to 1, so it has to be cleared again after a reset.
int32_t setParticlesDependency(ScriptVariable* p)
{
    if (EnvParticle* q = poolParticle(p[0].intValue, p[1].intValue)) q->dependency = p[2].intValue == 1 ? 1 : 0;
    return 0;
}

// "int initParticles(int wo,int nb)": a pool only where none is; an
// existing pool keeps its size whatever nb is.
int32_t initParticles(ScriptVariable* p)
{
    // The pool is made only once the step is over, because creating it changes what the step works
    // on. A second call with a larger nb does nothing, and the result is 0 in each case.
    EnvPhysic* env = idleEnvironment(p[0].intValue);
    if (env && env->particleCount <= 0 && p[1].intValue > 0) initEnvParticles(env, p[1].intValue);
    return 0;
}

// Records the three grid sizes in the environment and nothing more; this call does not remake or
// clear an existing pool.
int32_t initParticlesBounds(ScriptVariable* p)
{
    if (EnvPhysic* env = idleEnvironment(p[0].intValue)) {
        env->particleGridSize[0] = p[1].intValue;
        env->particleGridSize[1] = p[2].intValue;
        env->particleGridSize[2] = p[3].intValue;
    }
    return 0;
}

// Empties the pool without changing its size. Age, push, and the gravity and wind flags are not
// cleared, so a particle activated again still carries them until a script sets them.
int32_t resetParticles(ScriptVariable* p)
{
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
void forActiveParticles(int wo, F f)
{
    // The common loop of the gravity, wind and push natives. f also receives the particle's index,
    // which setPushParticles needs. Inactive particles are skipped, so one that is activated later
    // does not have the setting and the native must be called again.
    EnvPhysic* env = nullptr;
    EnvParticle* pool = particlePool(wo, &env);
    if (!pool) return;
    for (int i = 0; i < env->particleCount; i++)
        if (pool[i].active) f(i, pool[i]);
}

int32_t setGravityParticles(ScriptVariable* p)
{
    // Anything but 1 switches gravity off for the active particles.
    const unsigned char on = p[1].intValue == 1 ? 1 : 0;
    forActiveParticles(p[0].intValue, [on](int, EnvParticle& q) { q.gravity = on; });
    return 0;
}

// "int setWindParticles(int wo,int onoff,vector wind)": off clears the wind
// flags and keeps the push vectors.
int32_t setWindParticles(ScriptVariable* p)
{
    // The wind shares the push field with the push natives: switching wind on overwrites an
    // earlier push, and a later push call replaces the wind vector while the wind flag stays set.
    const bool on = p[1].intValue == 1;
    const Vector3 wind = vectorArg(p, 2);
    forActiveParticles(p[0].intValue, [on, wind](int, EnvParticle& q) {
        q.wind = on ? 1 : 0;
        if (on) q.push = wind;
    });
    return 0;
}

// Replaces the push vector of the active particles and leaves their wind flags alone. A zero
// vector therefore cancels the push.
int32_t setPushAllParticles(ScriptVariable* p)
{
    const Vector3 push = vectorArg(p, 1);
    forActiveParticles(p[0].intValue, [push](int, EnvParticle& q) { q.push = push; });
    return 0;
}

// Particles a to b - 1; nothing when a >= b.
int32_t setPushParticles(ScriptVariable* p)
{
    const int a = p[1].intValue, b = p[2].intValue;
    const Vector3 push = vectorArg(p, 3);
    if (a >= b) return 0;
    // The range is tested inside the loop over the pool, so a and b need no clamping: a of -5 and
    // b of 3 reach particles 0, 1 and 2, and a b beyond the pool stops at its last particle.
    forActiveParticles(p[0].intValue, [a, b, push](int i, EnvParticle& q) {
        if (i >= a && i < b) q.push = push;
    });
    return 0;
}

// "int pushParticles(int wo,vector p,float R,float force)": every particle
// strictly closer than R to p is pushed away from it, the harder the closer.
int32_t pushParticles(ScriptVariable* p)
{
    // Uses the pool directly and not forActiveParticles, so inactive particles within the radius
    // get the push as well.
    EnvPhysic* env = nullptr;
    EnvParticle* pool = particlePool(p[0].intValue, &env);
    const Vector3 c = vectorArg(p, 1);
    const float R = p[2].floatValue, force = p[3].floatValue;
    // Written as a negated comparison so that a NaN radius is refused along with zero and negative
    // ones. It also keeps the division by R below from dividing by zero.
    if (!pool || !(R > 0.0f)) return 0;
    for (int i = 0; i < env->particleCount; i++) {
        const Vector3 d = {pool[i].position.x - c.x, pool[i].position.y - c.y, pool[i].position.z - c.z};
        const float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        // The negated form also skips a particle whose distance is NaN, so its push is not
        // overwritten with NaN.
        if (!(distance < R)) continue;
        // k falls from force at the centre to 0 at the radius, and it scales the offset itself,
        // not a unit vector. With R 10 and force 2, a particle 5 away gets k 1 and a push of
        // length 5; one at distance 1 gets k 1.8 and a push of length 1.8.
        const float k = force * (R - distance) / R;
        pool[i].push = {d.x * k, d.y * k, d.z * k};
    }
    return 0;
}

// Sets the interaction step and the number of iterations together, so both have to be given even
// to change one of them.
int32_t setInteractionParticles(ScriptVariable* p)
{
    if (EnvPhysic* env = idleEnvironment(p[0].intValue)) {
        env->particleInteractionStep = p[1].floatValue;
        env->particleIterations = p[2].intValue;
    }
    return 0;
}

// A negative saturation stands for none: 1,000,000.
int32_t setInteractionMulParticles(ScriptVariable* p)
{
    if (EnvPhysic* env = idleEnvironment(p[0].intValue)) {
        env->particleInteractionMul = p[1].floatValue;
        // Zero is not negative, so a saturation of 0 is stored as 0. To lift the limit a script
        // passes a value such as -1.
        env->particleSaturation = p[2].floatValue < 0.0f ? 1000000.0f : p[2].floatValue;
    }
    return 0;
}

int32_t setViscosityParticles(ScriptVariable* p)
{
    if (EnvPhysic* env = idleEnvironment(p[0].intValue)) {
        env->particleViscosity = p[1].floatValue;
        env->particleViscosityIn = p[2].floatValue;
        env->particleViscosityOut = p[3].floatValue;
    }
    return 0;
}

// Despite the native's name this sets a time factor; the iteration count is set by
// setInteractionParticles.
int32_t setIterParticles(ScriptVariable* p)
{
    if (EnvPhysic* env = idleEnvironment(p[0].intValue)) env->particleTimeFactor = p[1].floatValue;
    return 0;
}

// "int isAnyParticlesCollidingMesh(int env,int mesh,vector mini,vector maxi)":
// the contact box of a static mesh entry the particles touched in the last
// step, and its mean contact count (at least 1).
int32_t isAnyParticlesCollidingMesh(ScriptVariable* p)
{
    // The contact records are filled by the environment's step, so it has to be over before they
    // are read.
    const EnvPhysic* env = idleEnvironment(p[0].intValue);
    const int mesh = p[1].intValue;
    // The number is tested against both the count of meshes and the size of the contact table,
    // because it indexes the table directly below.
    if (!env || mesh < 0 || mesh >= env->meshCount || mesh >= kEnvMaxMeshes) return 0;
    const MeshParticleContacts& c = env->meshParticleContacts[mesh];
    if (!c.hit) return 0;
    writeVector(p, 2, c.boundsMin);
    writeVector(p, 3, c.boundsMax);
    // Whole-number division: 9 hits over 4 sub-iterations give 2, while 3 over 4 give 0 and are
    // raised to 1 below. That keeps the result 0 for "not touched", and the zero test avoids a
    // division by zero.
    const int32_t mean = c.subIterations > 0 ? c.hitCount / c.subIterations : 0;
    return mean > 0 ? mean : 1;
}

// The scale is shared with renderOffScreenScaleParticles, and the last of the two natives called
// decides it.
int32_t renderScaleParticles(ScriptVariable* p)
{
    particleRenderScale = p[0].floatValue;
    return 0;
}

// On: the scale of the current render target against the screen, so that
// particles drawn off screen keep their on-screen size.
int32_t renderOffScreenScaleParticles(ScriptVariable* p)
{
    // The widths are converted to float before dividing: a 512-wide target on a 1024-wide screen
    // gives 0.5, where whole numbers would give 0. Switching off sets 1, so a scale set earlier by
    // renderScaleParticles is lost and must be set again.
    if (p[0].intValue == 1 && screenSize.width > 0)
        particleRenderScale = float(getRenderTargetWidth(&renderDevice)) / float(screenSize.width);
    else particleRenderScale = 1.0f;
    return 0;
}

// ---- ibliss node lattices ----

int32_t iblissNew(ScriptVariable* p)
{
    // An existing lattice is refused with -1 so that its nodes and charges are not replaced by
    // accident. The result is 0 otherwise, even when no lattice could be made for the number.
    if (iblissField(p[0].intValue)) return -1;
    newIblissField(p[0].intValue);
    return 0;
}

// Creates the lattice and sets its K and D in one call; the set-up is skipped when creation gives
// null. -1 again means that the number was already in use.
int32_t iblissNewWith(ScriptVariable* p)
{
    if (iblissField(p[0].intValue)) return -1;
    if (IblissField* field = newIblissField(p[0].intValue)) iblissInitWith(field, p[1].intValue, p[2].floatValue);
    return 0;
}

// As iblissNewWith, but K and D come from the default set-up instead of the script.
int32_t iblissNewCia(ScriptVariable* p)
{
    if (iblissField(p[0].intValue)) return -1;
    if (IblissField* field = newIblissField(p[0].intValue)) iblissInitDefault(field);
    return 0;
}

int32_t iblissAdd(ScriptVariable* p)
{
    if (IblissField* field = iblissField(p[0].intValue))
        iblissAddCharge(field, {p[1].floatValue, p[2].floatValue, p[3].floatValue}, p[4].floatValue);
    return 0;
}

// Resetting the count drops the charges added by iblissAdd. The nodes, K and D are left as they
// are.
int32_t iblissZero(ScriptVariable* p)
{
    if (IblissField* field = iblissField(p[0].intValue)) field->chargeCount = 0;
    return 0;
}

// The :: selects the engine routine that works on a lattice; the plain name would mean this
// native.
int32_t iblissSetKD(ScriptVariable* p)
{
    if (IblissField* field = iblissField(p[0].intValue)) ::iblissSetKD(field, p[1].intValue, p[2].floatValue);
    return 0;
}

// A missing lattice gives 0.
int32_t iblissGetK(ScriptVariable* p)
{
    const IblissField* field = iblissField(p[0].intValue);
    return field ? field->K : 0;
}

float iblissGetD(ScriptVariable* p)
{
    const IblissField* field = iblissField(p[0].intValue);
    return field ? field->D : 0.0f;
}

// Nodes outside the lattice in use (0 to 2K - 1 on each axis) are refused.
int32_t iblissGet(ScriptVariable* p)
{
    // The getter leaves the script's vector unchanged when the node is refused, and returns 0 in
    // both cases.
    if (const Vector3* node = iblissParticle(iblissField(p[0].intValue), p[1].intValue, p[2].intValue, p[3].intValue))
        writeVector(p, 4, *node);
    return 0;
}

int32_t iblissSet(ScriptVariable* p)
{
    // iblissParticle returns a pointer to the node itself, so the assignment edits the lattice in
    // place.
    if (Vector3* node = iblissParticle(iblissField(p[0].intValue), p[1].intValue, p[2].intValue, p[3].intValue))
        *node = vectorArg(p, 4);
    return 0;
}

int32_t iblissCalc(ScriptVariable* p)
{
    if (IblissField* field = iblissField(p[0].intValue))
        iblissStep(field, p[1].intValue, p[2].intValue, p[3].floatValue);
    return 0;
}

int32_t iblissReset(ScriptVariable*)
{
    freeIblissFields();
    return 0;
}

// ---- deformables ----

// Row n of the scene's deformable table, null outside 0 .. count - 1.
const DeformableRecord* deformableRow(int n)
{
    if (!currentScene) return nullptr;
    const DeformableTable& table = currentScene->deformables;
    // The number is held against the table's count and its fixed capacity, and -1 is refused too.
    // Callers rely on this: cloneDeformable's -1 for "none" can be passed straight on and ends as
    // a null row.
    return n >= 0 && n < table.count && n < kSceneDeformables ? &table.rows[n] : nullptr;
}

// The body of piece k (an added object's prop), null when none.
PropBody* pieceBody(int k) { return isPropNumber(k) && currentScene ? currentScene->props[k] : nullptr; }

int32_t numberDeformable(ScriptVariable*) { return currentScene ? currentScene->deformables.count : 0; }

// Gives the added-object number of the first piece. The pieces are numbered consecutively from
// there, so together with getNbAddedDeformable a script can walk over them.
int32_t getAddedDeformable(ScriptVariable* p)
{
    const DeformableRecord* row = deformableRow(p[0].intValue);
    return row ? row->firstPiece : -1;
}

// endPiece is one past the last piece: a first piece of 12 and an end of 20 give 8 pieces,
// numbered 12 to 19. A bad number gives -1, which differs from a deformable with no pieces.
int32_t getNbAddedDeformable(ScriptVariable* p)
{
    const DeformableRecord* row = deformableRow(p[0].intValue);
    return row ? row->endPiece - row->firstPiece : -1;
}

int32_t getStartJointDeformable(ScriptVariable* p)
{
    const DeformableRecord* row = deformableRow(p[0].intValue);
    return row ? row->firstLinkList : -1;
}

// 1 when no moving piece of deformable n goes faster than limit, in
// velocity or in spin.
int32_t staticDeformable(int n, float limit)
{
    const DeformableRecord* row = deformableRow(n);
    // Without a row or an environment the answer is 0, so a deformable that does not exist is
    // reported as not at rest.
    if (!row || !currentScene || !idleEnvironment(row->environment)) return 0;
    // Squared lengths are compared to avoid square roots. With a limit of 0.25 the bound is
    // 0.0625, so a velocity of (0.2, 0.2, 0), squared length 0.08, counts as moving.
    const float limit2 = limit * limit;
    for (int k = row->firstPiece; k < row->endPiece; k++) {
        const PropBody* b = pieceBody(k);
        // Missing, static and resting bodies cannot count as moving. If the loop skips all the
        // pieces, the result is 1.
        if (!b || b->isStatic || b->resting) continue;
        const Vector3& v = b->velocity;
        const Vector3& w = b->angularVelocity;
        if (v.x * v.x + v.y * v.y + v.z * v.z > limit2 || w.x * w.x + w.y * w.y + w.z * w.z > limit2) return 0;
    }
    return 1;
}

int32_t isStaticDeformable(ScriptVariable* p) { return staticDeformable(p[0].intValue, 0.25f); }
// The script's value multiplies the standard limit and is not a speed itself: 1 behaves like
// isStaticDeformable, and 2 allows speeds up to 0.5.
int32_t isStaticDeformableParam(ScriptVariable* p) { return staticDeformable(p[0].intValue, p[1].floatValue * 0.25f); }

// Wakes every piece of deformable d with the force f (per unit of mass)
// acting at *at, or at each piece's own position when at is null.
void pushDeformable(int d, Vector3 f, const Vector3* at)
{
    const DeformableRecord* row = deformableRow(d);
    // One infinite or NaN component would be written into the force of every piece, so the whole
    // push is dropped before any body is changed.
    if (!row || !std::isfinite(f.x) || !std::isfinite(f.y) || !std::isfinite(f.z)) return;
    if (!idleEnvironment(row->environment)) return;
    for (int k = row->firstPiece; k < row->endPiece; k++) {
        PropBody* b = pieceBody(k);
        if (!b) continue;
        // The body is woken and its rest counter set back along with the new force; a body left
        // marked as resting would still be taken as being at rest, as staticDeformable does.
        b->resting = 0;
        b->restCounter = staticRest;
        // Scaling by mass gives light and heavy pieces the same acceleration: f of (0, 2, 0) on a
        // mass of 3 stores (0, 6, 0). The value replaces a force set earlier and does not add to
        // it.
        b->force = {f.x * b->mass, f.y * b->mass, f.z * b->mass};
        // A shared point makes the force act off-centre on pieces lying elsewhere, which turns
        // them; at its own position a piece is pushed without that lever arm.
        b->impulsePoint = at ? *at : b->position;
    }
}

// Reads three separate float arguments from consecutive cells, unlike vectorArg, which reads one
// vector argument from a single cell.
Vector3 threeFloats(ScriptVariable* p, int i) { return {p[i].floatValue, p[i + 1].floatValue, p[i + 2].floatValue}; }

int32_t setDeformableForce(ScriptVariable* p)
{
    pushDeformable(p[0].intValue, threeFloats(p, 1), nullptr);
    return 0;
}

// The force acts at the first piece: the others turn about it.
int32_t setDeformableCouple(ScriptVariable* p)
{
    const DeformableRecord* row = deformableRow(p[0].intValue);
    const PropBody* first = row ? pieceBody(row->firstPiece) : nullptr;
    if (first) {
        // The point is copied out of the body, so the pointer given to pushDeformable does not
        // refer to a body that the push is changing.
        const Vector3 at = first->position;
        pushDeformable(p[0].intValue, threeFloats(p, 1), &at);
    }
    return 0;
}

int32_t setDeformableRelaxation(ScriptVariable* p)
{
    relaxationToggle = p[0].intValue;
    return 0;
}

int32_t setSizeDeformable(ScriptVariable* p)
{
    deformableSize = p[0].floatValue;
    return 0;
}

int32_t setDeformableMatrices(ScriptVariable* p)
{
    const DeformableTable* table = currentScene ? &currentScene->deformables : nullptr;
    const int wo = p[0].intValue;
    // The world-object number is checked before it indexes worldBoneTrees here and deformableOfWO
    // below. Without a bone tree there are no matrices to update.
    if (!table || !isWorldObjectNumber(wo) || !currentScene->worldBoneTrees[wo]) return 0;
    const DeformableRecord* row = deformableRow(table->deformableOfWO[wo]);
    // The matrices are taken from the pieces' bodies, so the threaded step must have finished
    // moving them.
    if (row && idleEnvironment(row->environment)) updateWorldDeformableMatrices(currentScene, wo);
    return 0;
}

// The clone deformables, with the link settings the build reads.
int32_t buildCloneDeformable(ScriptVariable* p, float spring, int32_t pinned)
{
    // The build takes these two settings from globals, not arguments, so they must be written
    // before the call. They keep their values afterwards, which is why each native sets both.
    springConstant = spring;
    fixedUp = pinned;
    if (!currentScene) return -1;
    return setCloneDeformableCommon(currentScene, p[0].intValue, p[1].intValue, p[2].intValue);
}

// The forms without a spring argument pass -1 as the spring constant.
int32_t setCloneDeformable(ScriptVariable* p) { return buildCloneDeformable(p, -1.0f, 0); }
int32_t setCloneDeformableFixedUp(ScriptVariable* p) { return buildCloneDeformable(p, -1.0f, 1); }
int32_t setCloneDeformableSpring(ScriptVariable* p) { return buildCloneDeformable(p, p[3].floatValue, 0); }
int32_t setCloneDeformableSpringFixedUp(ScriptVariable* p) { return buildCloneDeformable(p, p[3].floatValue, 1); }
// The two smooth forms pass the same settings as the plain forms and so build the same deformable.
int32_t setCloneDeformableSmooth(ScriptVariable* p) { return buildCloneDeformable(p, -1.0f, 0); }
int32_t setCloneDeformableSmoothFixedUp(ScriptVariable* p) { return buildCloneDeformable(p, -1.0f, 1); }

// The deformable made from clone c, -1 when none.
int cloneDeformable(int c)
{
    const CloneSlot* clone = currentScene ? sceneClone(currentScene, c) : nullptr;
    // The number stored in the clone is checked against the table before it is returned, so a
    // result of 0 or more has both a clone and a row behind it.
    return clone && deformableRow(clone->deformable) ? clone->deformable : -1;
}

int32_t setCloneDeformableForce(ScriptVariable* p)
{
    // A clone without a deformable gives -1 here, which pushDeformable refuses through
    // deformableRow, so no separate test is needed.
    pushDeformable(cloneDeformable(p[0].intValue), threeFloats(p, 1), nullptr);
    return 0;
}

int32_t setCloneDeformableCouple(ScriptVariable* p)
{
    const int d = cloneDeformable(p[0].intValue);
    if (d >= 0) {
        // sceneClone needs no null test here, since d of 0 or more means cloneDeformable has just
        // found this clone. The force acts at the clone's position, where setDeformableCouple uses
        // the first piece.
        const Vector3 at = sceneClone(currentScene, p[0].intValue)->position;
        pushDeformable(d, threeFloats(p, 1), &at);
    }
    return 0;
}

// The first three numbers are the force in cells 1 to 3; the point it acts at is the vector in
// cell 4.
int32_t setCloneDeformableForceLocal(ScriptVariable* p)
{
    const Vector3 at = vectorArg(p, 4);
    pushDeformable(cloneDeformable(p[0].intValue), threeFloats(p, 1), &at);
    return 0;
}

// The clone's own pivot matrices from its pieces' bodies; the copy grows
// with the tree first, so no node writes past it.
int32_t setCloneDeformableMatrix(ScriptVariable* p)
{
    const int d = cloneDeformable(p[0].intValue);
    const DeformableRecord* row = deformableRow(d);
    // A non-null row also proves that there is a scene and a clone with this number, so both are
    // used below without another test.
    if (!row || !idleEnvironment(row->environment)) return 0;
    CloneSlot* clone = sceneClone(currentScene, p[0].intValue);
    BoneTree* tree = isWorldObjectNumber(row->worldObject) ? currentScene->worldBoneTrees[row->worldObject] : nullptr;
    if (!tree || !tree->root) return 0;
    const int count = bonenatives::treeNodeCount(tree);
    if (!clone->pivotMatrices || clone->pivotMatrixCount < count) {
        // The larger array is filled before the old one is released, because the old matrices are
        // copied over. If the copy holds 20 and the tree has 24 nodes, 20 are kept and the last 4
        // start as identity.
        Matrix4* grown = new Matrix4[count];
        for (int i = 0; i < count; i++) {
            if (clone->pivotMatrices && i < clone->pivotMatrixCount) grown[i] = clone->pivotMatrices[i];
            else mat4Identity(&grown[i]);
        }
        // The clone owns this array, so it must come from new[] to match the delete[]. Deleting a
        // null pointer does nothing, which covers a clone's first copy.
        delete[] clone->pivotMatrices;
        clone->pivotMatrices = grown;
        clone->pivotMatrixCount = count;
    }
    updateCloneDeformableMatrices(currentScene, p[0].intValue, tree, tree->root);
    return 0;
}

// Adds the node number to the first pivot of the clone's deformable: a base of 40 and node 3 give
// 43. The node is not checked against the tree, and a missing clone gives 0.
int32_t getCloneDeformablePivot(ScriptVariable* p)
{
    const CloneSlot* clone = currentScene ? sceneClone(currentScene, p[0].intValue) : nullptr;
    return clone ? clone->deformablePivot + p[1].intValue : 0;
}

// ---- clone pivots ----

// The tree of the world object numbered by the clone's source, whatever the
// clone's kind.
BoneTree* cloneSourceTree(const CloneSlot* slot) { return slot ? bonenatives::worldTreeAt(slot->object) : nullptr; }

int32_t getCloneNbPivots(ScriptVariable* p)
{
    const CloneSlot* slot = bonenatives::cloneAt(p[0].intValue);
    // Stricter than the pivot getters below: only a clone of source kind 0 has its nodes counted
    // here, while cloneSourceTree does not look at the kind.
    if (!slot || slot->sourceKind != 0) return 0;
    return bonenatives::treeNodeCount(bonenatives::worldTreeAt(slot->object));
}

int32_t getClonePivot(ScriptVariable* p, bool eulers)
{
    // The values come from the tree of the source world object, not from the clone's own matrices.
    // Clones of the same world object therefore read the same angles and translations.
    BoneTree* tree = cloneSourceTree(bonenatives::cloneAt(p[0].intValue));
    if (const BoneNode* node = bonenatives::treeNode(tree, p[1].intValue))
        writeVector(p, 2, eulers ? node->eulers : node->translate);
    return 0;
}

int32_t getClonePivotEulers(ScriptVariable* p) { return getClonePivot(p, true); }
int32_t getClonePivotTranslate(ScriptVariable* p) { return getClonePivot(p, false); }

// Sets one field of node np in the shared tree, poses the tree and gives
// the clone its own copy of the node matrices.
int32_t setClonePivot(ScriptVariable* p, Vector3 BoneNode::*field)
{
    CloneSlot* slot = bonenatives::cloneAt(p[0].intValue);
    BoneTree* tree = cloneSourceTree(slot);
    // The count is taken once and handed to the three calls below, so the node check, the matrix
    // update and the copy all agree on the tree's size.
    const int count = bonenatives::treeNodeCount(tree);
    BoneNode* node = bonenatives::treeNode(tree, p[1].intValue, count);
    if (!node) return 0;
    // The edit stays in the shared tree after the call, so getClonePivot on another clone of the
    // same object returns it too. What belongs to this clone is the matrix copy made below.
    node->*field = vectorArg(p, 2);
    // The order matters: the node matrices are recomputed from the edited field first and copied
    // second. Copying first would give the clone the pose from before the edit.
    bonenatives::updateMatrices(tree, count);
    bonenatives::copyClonePivots(slot, tree, count);
    return 0;
}

// The member pointer tells setClonePivot which of the node's vectors to overwrite; the other two
// stay as they are.
int32_t setClonePivotEulers(ScriptVariable* p) { return setClonePivot(p, &BoneNode::eulers); }
int32_t setClonePivotScale(ScriptVariable* p) { return setClonePivot(p, &BoneNode::scale); }
int32_t setClonePivotTranslate(ScriptVariable* p) { return setClonePivot(p, &BoneNode::translate); }

// ---- bone-tree dynamics and bound props ----

// The fixed gravity of the two short forms.
constexpr Vector3 kBonesTreeGravity = {0.0f, 0.1f, 0.0f};

// Short form: base 1, momentum and velocity factors 1, and the fixed gravity. It passes false and
// 0 for the root drive and its limit.
int32_t calcPhysicBonesTree(ScriptVariable* p)
{
    calcPhysicBonesTreeCommon(bonenatives::worldTreeAt(p[0].intValue), p[1].intValue, p[2].intValue, vectorArg(p, 3),
                              p[4].floatValue, 1, 1.0f, 1.0f, kBonesTreeGravity, false, 0.0f);
    return 0;
}

// Differs from calcPhysicBonesTree in one argument, the base switch, which is 0 here.
int32_t calcPhysicBaseBonesTree(ScriptVariable* p)
{
    calcPhysicBonesTreeCommon(bonenatives::worldTreeAt(p[0].intValue), p[1].intValue, p[2].intValue, vectorArg(p, 3),
                              p[4].floatValue, 0, 1.0f, 1.0f, kBonesTreeGravity, false, 0.0f);
    return 0;
}

// Base, momentum, velocity and gravity come from the script. Passing 1, 1, 1 and (0, 0.1, 0) gives
// the same call as calcPhysicBonesTree.
int32_t calcPhysicFullBonesTree(ScriptVariable* p)
{
    calcPhysicBonesTreeCommon(bonenatives::worldTreeAt(p[0].intValue), p[1].intValue, p[2].intValue, vectorArg(p, 3),
                              p[4].floatValue, p[5].intValue, p[6].floatValue, p[7].floatValue, vectorArg(p, 8), false,
                              0.0f);
    return 0;
}

// The root form drives the root by rootmove.
int32_t calcPhysicRootFullBonesTree(ScriptVariable* p)
{
    // The vector handed on is the one in cell 4, so the time step and what follows sit one cell
    // later than in calcPhysicFullBonesTree. Cell 10, ymax, is used by this form alone; the others
    // pass 0.
    calcPhysicBonesTreeCommon(bonenatives::worldTreeAt(p[0].intValue), p[1].intValue, p[2].intValue, vectorArg(p, 4),
                              p[5].floatValue, p[6].intValue, p[7].floatValue, p[8].floatValue, vectorArg(p, 9), true,
                              p[10].floatValue);
    return 0;
}

// The stored flag is the inverse of the argument: 1 fixes the root, and any other value frees it.
// It stays in force for later steps until it is set again.
int32_t setBonesTreeRootFixed(ScriptVariable* p)
{
    bonesTreeRootFree = p[0].intValue != 1;
    return 0;
}

int32_t setPhysicBonesTreeAttenuation(ScriptVariable* p)
{
    bonesTreeAttenuation = p[0].floatValue;
    return 0;
}

// The binding routines answer -1 for a refusal; the natives give 0 either way.
int32_t createPropBonesTree(ScriptVariable* p)
{
    // The last two arguments are the full and no-normalisation choices. This native and the three
    // after it cover their four combinations.
    if (currentScene) createPropBonesTreeCommon(currentScene, p[0].intValue, p[1].intValue, false, false);
    return 0;
}
int32_t createPropFullBonesTree(ScriptVariable* p)
{
    if (currentScene) createPropBonesTreeCommon(currentScene, p[0].intValue, p[1].intValue, true, false);
    return 0;
}
int32_t createPropBonesTreeNoNorm(ScriptVariable* p)
{
    if (currentScene) createPropBonesTreeCommon(currentScene, p[0].intValue, p[1].intValue, false, true);
    return 0;
}
int32_t createPropFullBonesTreeNoNorm(ScriptVariable* p)
{
    if (currentScene) createPropBonesTreeCommon(currentScene, p[0].intValue, p[1].intValue, true, true);
    return 0;
}

// Shared body of the four placed bindings, which add a position and a rotation vector from cells 2
// and 3 to the same two choices.
int32_t placedBinding(ScriptVariable* p, bool full, bool noNorm)
{
    if (currentScene)
        createPropPlacedBonesTreeCommon(currentScene, p[0].intValue, p[1].intValue, vectorArg(p, 2), vectorArg(p, 3),
                                        full, noNorm);
    return 0;
}
int32_t createPropPlacedBonesTree(ScriptVariable* p) { return placedBinding(p, false, false); }
int32_t createPropPlacedFullBonesTree(ScriptVariable* p) { return placedBinding(p, true, false); }
int32_t createPropPlacedBonesTreeNoNorm(ScriptVariable* p) { return placedBinding(p, false, true); }
int32_t createPropPlacedFullBonesTreeNoNorm(ScriptVariable* p) { return placedBinding(p, true, true); }

int32_t createPropNodeBonesTree(ScriptVariable* p)
{
    if (currentScene) bindPropToBone(currentScene, p[0].intValue, p[1].intValue, p[2].intValue);
    return 0;
}

// The bone number comes after the two vectors, in cell 4, where createPropNodeBonesTree has it in
// cell 2.
int32_t createPropPlacedNodeBonesTree(ScriptVariable* p)
{
    if (currentScene)
        bindPropToBonePlaced(currentScene, p[0].intValue, p[1].intValue, vectorArg(p, 2), vectorArg(p, 3),
                             p[4].intValue);
    return 0;
}

// Each row pairs a script signature with its body: int natives in the first pointer, float natives
// in the second. The order of the parameters in the text is the order of the cells p[0], p[1] and
// so on that the body reads, so a change to one needs the same change in the other.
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
    {"int numberDeformable()", numberDeformable, nullptr, nullptr},
    {"int getAddedDeformable(int n)", getAddedDeformable, nullptr, nullptr},
    {"int getNbAddedDeformable(int n)", getNbAddedDeformable, nullptr, nullptr},
    {"int getStartJointDeformable(int n)", getStartJointDeformable, nullptr, nullptr},
    {"int isStaticDeformable(int n)", isStaticDeformable, nullptr, nullptr},
    {"int isStaticDeformableParam(int n,float seuil)", isStaticDeformableParam, nullptr, nullptr},
    {"int setDeformableForce(int clone,float x,float y,float z)", setDeformableForce, nullptr, nullptr},
    {"int setDeformableCouple(int clone,float x,float y,float z)", setDeformableCouple, nullptr, nullptr},
    {"int setDeformableRelaxation(int toggle)", setDeformableRelaxation, nullptr, nullptr},
    {"int setSizeDeformable(float sz)", setSizeDeformable, nullptr, nullptr},
    {"int setDeformableMatrices(int wo)", setDeformableMatrices, nullptr, nullptr},
    {"int setCloneDeformable(int clone,int wo,int env)", setCloneDeformable, nullptr, nullptr},
    {"int setCloneDeformableFixedUp(int clone,int wo,int env)", setCloneDeformableFixedUp, nullptr, nullptr},
    {"int setCloneDeformableSpring(int clone,int wo,int env,float k)", setCloneDeformableSpring, nullptr, nullptr},
    {"int setCloneDeformableSpringFixedUp(int clone,int wo,int env,float k)", setCloneDeformableSpringFixedUp, nullptr,
     nullptr},
    {"int setCloneDeformableSmooth(int clone,int wo,int env)", setCloneDeformableSmooth, nullptr, nullptr},
    {"int setCloneDeformableSmoothFixedUp(int clone,int wo,int env)", setCloneDeformableSmoothFixedUp, nullptr,
     nullptr},
    {"int setCloneDeformableForce(int clone,float x,float y,float z)", setCloneDeformableForce, nullptr, nullptr},
    {"int setCloneDeformableCouple(int clone,float x,float y,float z)", setCloneDeformableCouple, nullptr, nullptr},
    {"int setCloneDeformableForceLocal(int clone,float x,float y,float z,vector G)", setCloneDeformableForceLocal,
     nullptr, nullptr},
    {"int setCloneDeformableMatrix(int clone)", setCloneDeformableMatrix, nullptr, nullptr},
    {"int getCloneDeformablePivot(int clone,int node)", getCloneDeformablePivot, nullptr, nullptr},
    {"int getCloneNbPivots(int clone)", getCloneNbPivots, nullptr, nullptr},
    {"int getClonePivotEulers(int clone,int np,vector v)", getClonePivotEulers, nullptr, nullptr},
    {"int getClonePivotTranslate(int clone,int np,vector v)", getClonePivotTranslate, nullptr, nullptr},
    {"int setClonePivotEulers(int clone,int np,vector v)", setClonePivotEulers, nullptr, nullptr},
    {"int setClonePivotScale(int clone,int np,vector v)", setClonePivotScale, nullptr, nullptr},
    {"int setClonePivotTranslate(int clone,int np,vector v)", setClonePivotTranslate, nullptr, nullptr},
    {"int calcPhysicBonesTree(int wo,int key,int vit,vector move,float dt)", calcPhysicBonesTree, nullptr, nullptr},
    {"int calcPhysicBaseBonesTree(int wo,int key,int vit,vector move,float dt)", calcPhysicBaseBonesTree, nullptr,
     nullptr},
    {"int calcPhysicFullBonesTree(int wo,int key,int vit,vector move,float dt,int base,float momentum,float "
     "velocity,vector gravity)",
     calcPhysicFullBonesTree, nullptr, nullptr},
    {"int calcPhysicRootFullBonesTree(int wo,int key,int vit,vector move,vector rootmove,float dt,int base,float "
     "momentum,float velocity,vector gravity,float ymax)",
     calcPhysicRootFullBonesTree, nullptr, nullptr},
    {"int setBonesTreeRootFixed(int toggle)", setBonesTreeRootFixed, nullptr, nullptr},
    {"int setPhysicBonesTreeAttenuation(float att)", setPhysicBonesTreeAttenuation, nullptr, nullptr},
    {"int createPropBonesTree(int prop,int wo)", createPropBonesTree, nullptr, nullptr},
    {"int createPropFullBonesTree(int prop,int wo)", createPropFullBonesTree, nullptr, nullptr},
    {"int createPropBonesTreeNoNorm(int prop,int wo)", createPropBonesTreeNoNorm, nullptr, nullptr},
    {"int createPropFullBonesTreeNoNorm(int prop,int wo)", createPropFullBonesTreeNoNorm, nullptr, nullptr},
    {"int createPropPlacedBonesTree(int prop,int wo,vector coo,vector rot)", createPropPlacedBonesTree, nullptr,
     nullptr},
    {"int createPropPlacedFullBonesTree(int prop,int wo,vector coo,vector rot)", createPropPlacedFullBonesTree, nullptr,
     nullptr},
    {"int createPropPlacedBonesTreeNoNorm(int prop,int wo,vector coo,vector rot)", createPropPlacedBonesTreeNoNorm,
     nullptr, nullptr},
    {"int createPropPlacedFullBonesTreeNoNorm(int prop,int wo,vector coo,vector rot)",
     createPropPlacedFullBonesTreeNoNorm, nullptr, nullptr},
    {"int createPropNodeBonesTree(int prop,int wo,int affect)", createPropNodeBonesTree, nullptr, nullptr},
    {"int createPropPlacedNodeBonesTree(int prop,int wo,vector coo,vector rot,int affect)",
     createPropPlacedNodeBonesTree, nullptr, nullptr},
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
    {"int isAnyParticlesCollidingMesh(int env,int mesh,vector mini,vector maxi)", isAnyParticlesCollidingMesh, nullptr,
     nullptr},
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

// The number of bodies is worked out from the array, so a new native needs a row in the table and
// no change here.
const NativeFamily softPhysicsNativeFamily = {
    "natives/soft_physics.cpp", kSoftPhysicsBodies,
    static_cast<int>(sizeof(kSoftPhysicsBodies) / sizeof(kSoftPhysicsBodies[0]))};
