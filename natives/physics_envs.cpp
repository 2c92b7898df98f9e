// The script's side of the rigid-body environments of the current scene:
// making and deleting environments, entering static geometry, planes,
// bodies, deformables and particles, stepping (on the script's thread or on
// a worker), driving clone bodies, moving static copies, taking links and
// deformables apart, and the process-wide settings that creation reads.
// An environment is addressed by a world-object slot number. Every number
// is checked by the routine it reaches; a bad one changes nothing and gives
// the record's "nothing" result.
#include <cmath>
#include <cstdint>
#include <string>

#include "engine/secondary_scenes.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "physics/env_particles.h"
#include "physics/env_physic.h"
#include "physics/physics_settings.h"
#include "scene/engine_globals.h"
#include "scene/scene_context.h"
#include "scene_physics/collision_move.h"
#include "scene_physics/deformable_removal.h"
#include "scene_physics/deformables.h"
#include "scene_physics/env_controls.h"
#include "scene_physics/env_slots.h"
#include "scene_physics/env_stepping.h"
#include "scene_physics/link_texts.h"
#include "scene_physics/scene_bodies.h"

namespace {

using objectnatives::vectorArg;
using objectnatives::writeVector;

// Reads three neighbouring float cells, for signatures that spell x, y and z as separate floats: i
// = 2 takes cells 2, 3 and 4. A parameter declared as a vector goes through vectorArg instead and
// takes one index, so the two are not interchangeable.
Vector3 threeFloats(ScriptVariable* p, int i) { return {p[i].floatValue, p[i + 1].floatValue, p[i + 2].floatValue}; }

// The slot's environment once no threaded step of it runs: the routines
// that change an environment never overlap its worker.
EnvPhysic* idleEnvironment(int wo) { return ::sceneEnvironmentAfterStep(currentScene, wo); }

// The depth of the static meshes added next: LEVELORTHO, which scripts may
// assign, holds setDepthEnv's value.
void takeTreeDepth() { envTreeDepth = levelOrtho; }

// ---- environments ----

int32_t createEnvPhysic(ScriptVariable* p)
{
    // A script may have assigned LEVELORTHO at any moment since the last build, so the depth is
    // copied again right before the environment is made; the creation routine itself is not handed
    // a depth.
    takeTreeDepth();
    return ::createEnvPhysic(currentScene, p[0].intValue);
}

int32_t createEnvPhysicParams(ScriptVariable* p)
{
    takeTreeDepth();
    return ::createEnvPhysicParams(currentScene, p[0].intValue, p[1].floatValue, p[2].floatValue);
}

// The extra integer in cell 1 pushes the two floats to cells 2 and 3, one further than in
// createEnvPhysicParams.
int32_t createEnvPhysicWOParams(ScriptVariable* p)
{
    takeTreeDepth();
    return ::createEnvPhysicWOParams(currentScene, p[0].intValue, p[1].intValue, p[2].floatValue, p[3].floatValue);
}

// Unlike the other three creation natives it takes no tree depth and passes no result on: the
// script gets 0 whatever happened.
int32_t createEnvPhysicVoid(ScriptVariable* p)
{
    ::createEnvPhysicVoid(currentScene, p[0].intValue);
    return 0;
}

int32_t deleteEnvPhysic(ScriptVariable* p) { return ::deleteEnvPhysic(currentScene, p[0].intValue); }

// Returns a float, so its table row fills the float column and leaves the int column null.
float ydownEnvPhysic(ScriptVariable* p) { return ::ydownEnvPhysic(currentScene, p[0].intValue); }

// "int getEnvInfos(int n,char * _str)": at most the string's capacity.
int32_t getEnvInfos(ScriptVariable* p)
{
    // Starts at 0 so that nothing is written unless the lookup supplies both a buffer and its
    // size; the routine is then told how far it may write into the script's own string.
    int64_t capacity = 0;
    char* out = nativeCellBuffer(nativeRunningFunction(), &p[1], &capacity);
    if (out && capacity > 0) ::getEnvInfos(currentScene, p[0].intValue, out, size_t(capacity));
    return 0;
}

// The pointer from idleEnvironment serves as a test: it shows that the slot holds an environment
// whose threaded step is over, and the change itself addresses the slot by number again. With no
// environment the call does nothing and still gives 0.
int32_t setEnvGravity(ScriptVariable* p)
{
    if (idleEnvironment(p[0].intValue)) ::setEnvGravity(currentScene, p[0].intValue, p[1].floatValue);
    return 0;
}

// ---- static geometry ----

// The static-geometry natives give 0; a full mesh or plane table refuses
// the 129th entry with -1.
bool meshTableFull(int wo)
{
    // A slot without an environment counts as not full, so the calling native carries on, finds
    // nothing to add to and gives 0. The -1 therefore means a full table and not a bad slot
    // number.
    const EnvPhysic* env = sceneEnvironment(currentScene, wo);
    return env && env->meshCount >= kEnvMaxMeshes;
}
// Planes have their own count and limit, apart from the meshes: an environment with a full mesh
// table can still take planes.
bool planeTableFull(int wo)
{
    const EnvPhysic* env = sceneEnvironment(currentScene, wo);
    return env && env->planeCount >= kEnvMaxPlanes;
}

// The pattern of the mesh natives below: refuse when the table is full, copy the tree depth, wait
// for a running step, then add. The depth has to be in place before the mesh is built. A result of
// 0 does not prove that a mesh was added, since a missing environment gives 0 too. The table binds
// this body to two script names, so a change here affects both.
int32_t addObjToEnvPhysic(ScriptVariable* p)
{
    if (meshTableFull(p[0].intValue)) return -1;
    takeTreeDepth();
    if (idleEnvironment(p[0].intValue)) ::addObjToEnvPhysic(currentScene, p[0].intValue, p[1].intValue);
    return 0;
}

int32_t addAddedToEnvPhysic(ScriptVariable* p)
{
    if (meshTableFull(p[0].intValue)) return -1;
    takeTreeDepth();
    if (idleEnvironment(p[0].intValue)) ::addAddedToEnvPhysic(currentScene, p[0].intValue, p[1].intValue);
    return 0;
}

int32_t addAddedImpostorsToEnvPhysic(ScriptVariable* p)
{
    if (meshTableFull(p[0].intValue)) return -1;
    takeTreeDepth();
    if (idleEnvironment(p[0].intValue)) ::addAddedImpostorsToEnvPhysic(currentScene, p[0].intValue, p[1].intValue);
    return 0;
}

// Takes geometry from a secondary scene into an environment of the current one, so two scenes are
// involved: cell 0 is a slot in the current scene, cell 1 picks the source scene, and cells 2 and
// 3 choose what to take from it.
int32_t addSecondaryAddedToEnvPhysic(ScriptVariable* p)
{
    if (meshTableFull(p[0].intValue)) return -1;
    takeTreeDepth();
    const int scn = p[1].intValue;
    // The number is tested before it indexes the array. A valid number can still have no entry, or
    // an entry with no scene, hence the two further tests below.
    const SecondaryScene* s = isSecondarySceneNumber(scn) ? secondaryScenes[scn] : nullptr;
    // The environment test stands last, so a bad source scene ends the call without waiting for a
    // threaded step. Each failed test here leaves the environment unchanged and gives 0.
    if (s && s->scene && idleEnvironment(p[0].intValue))
        ::addSecondaryAddedToEnvPhysic(currentScene, p[0].intValue, s->scene, p[2].intValue, p[3].intValue);
    return 0;
}

int32_t addCloneToEnvPhysic(ScriptVariable* p)
{
    if (meshTableFull(p[0].intValue)) return -1;
    takeTreeDepth();
    if (idleEnvironment(p[0].intValue)) ::addCloneToEnvPhysic(currentScene, p[0].intValue, p[1].intValue);
    return 0;
}

// Water meshes pass through the same full-table test as solid ones, so both kinds draw on one
// limit. The viscosity comes last in the script's argument list.
int32_t addWaterAddedToEnvPhysic(ScriptVariable* p)
{
    if (meshTableFull(p[0].intValue)) return -1;
    takeTreeDepth();
    if (idleEnvironment(p[0].intValue))
        ::addWaterAddedToEnvPhysic(currentScene, p[0].intValue, p[1].intValue, p[2].floatValue);
    return 0;
}

// There is no object number here, so the viscosity sits in cell 1 and not in cell 2 as it does for
// addWaterAddedToEnvPhysic.
int32_t addWaterVoxelToEnvPhysic(ScriptVariable* p)
{
    if (meshTableFull(p[0].intValue)) return -1;
    takeTreeDepth();
    if (idleEnvironment(p[0].intValue)) ::addWaterVoxelToEnvPhysic(currentScene, p[0].intValue, p[1].floatValue);
    return 0;
}

int32_t addWaterVoxelDirectToEnvPhysic(ScriptVariable* p)
{
    if (meshTableFull(p[0].intValue)) return -1;
    takeTreeDepth();
    if (idleEnvironment(p[0].intValue)) ::addWaterVoxelDirectToEnvPhysic(currentScene, p[0].intValue, p[1].floatValue);
    return 0;
}

// Follows the mesh natives but takes no tree depth, which is a setting for meshes. The four
// coefficients a, b, c and d go on as the script gave them, with no normalising at this point.
int32_t addPlane(ScriptVariable* p)
{
    if (planeTableFull(p[0].intValue)) return -1;
    if (idleEnvironment(p[0].intValue))
        ::addPlane(currentScene, p[0].intValue, p[1].floatValue, p[2].floatValue, p[3].floatValue, p[4].floatValue);
    return 0;
}

// Water planes are tested against the same count as solid planes, so the two share one limit. The
// viscosity follows the four plane coefficients, in cell 5.
int32_t addPlaneWater(ScriptVariable* p)
{
    if (planeTableFull(p[0].intValue)) return -1;
    if (idleEnvironment(p[0].intValue))
        ::addPlaneWater(currentScene, p[0].intValue, p[1].floatValue, p[2].floatValue, p[3].floatValue, p[4].floatValue,
                        p[5].floatValue);
    return 0;
}

// ---- bodies ----

int32_t addProp(ScriptVariable* p)
{
    ::addPropFromAdded(currentScene, p[0].intValue, p[1].intValue);
    return 0;
}

int32_t addPropClone(ScriptVariable* p)
{
    // The scene is tested first because the clone lookup needs one; without a scene the clone
    // counts as missing.
    const CloneSlot* clone = currentScene ? ::sceneClone(currentScene, p[1].intValue) : nullptr;
    // A missing clone, or one with another source kind, gives -1, which addProp does not do. Past
    // this point the result is 0 whether or not the body was made.
    if (!clone || clone->sourceKind != 2) return -1;
    ::addPropFromClone(currentScene, p[0].intValue, p[1].intValue, p[2].intValue);
    return 0;
}

// Each vector parameter takes one index, so the two vectors are arguments 3 and 4 and the flags
// are argument 5, not 9.
int32_t addPropImpostor(ScriptVariable* p)
{
    ::addPropImpostor(currentScene, p[0].intValue, p[1].intValue, p[2].intValue, vectorArg(p, 3), vectorArg(p, 4),
                      p[5].intValue);
    return 0;
}

// The three removals hand the routine's own result back to the script, while the three matching
// additions above drop theirs.
int32_t delProp(ScriptVariable* p) { return ::delProp(currentScene, p[0].intValue, p[1].intValue); }
int32_t delPropClone(ScriptVariable* p) { return ::delPropClone(currentScene, p[0].intValue, p[1].intValue); }
int32_t delPropImpostor(ScriptVariable* p) { return ::delPropImpostor(currentScene, p[0].intValue, p[1].intValue); }

// Takes no environment number: the object and its displacement are all the routine gets besides
// the scene. Its outcome is not reported, so the script reads 0 in every case.
int32_t movePhysicCollision(ScriptVariable* p)
{
    ::moveAddedWithCollision(currentScene, p[0].intValue, vectorArg(p, 1));
    return 0;
}

// ---- clone bodies ----

int32_t cloneDynamicNoGravity(ScriptVariable* p) { return ::cloneDynamicNoGravity(currentScene, p[0].intValue); }
// The clone number alone is enough for this group of natives; the script does not name the
// environment that holds the body.
int32_t cloneDynamic(ScriptVariable* p) { return ::cloneDynamic(currentScene, p[0].intValue); }
int32_t cloneDynamicPush(ScriptVariable* p)
{
    return ::cloneDynamicPush(currentScene, p[0].intValue, threeFloats(p, 1));
}
// The force arrives as three separate floats, while velocity and omega below arrive as one vector
// each. The reader used here has to match the signature in the table, or the values come from the
// wrong cells.
int32_t cloneSetForce(ScriptVariable* p) { return ::cloneSetForce(currentScene, p[0].intValue, threeFloats(p, 1)); }
int32_t cloneSetVelocity(ScriptVariable* p) { return ::cloneSetVelocity(currentScene, p[0].intValue, vectorArg(p, 1)); }
int32_t cloneSetOmega(ScriptVariable* p) { return ::cloneSetOmega(currentScene, p[0].intValue, vectorArg(p, 1)); }
int32_t cloneStatique(ScriptVariable* p) { return ::cloneStatique(currentScene, p[0].intValue); }
int32_t cloneSetMass(ScriptVariable* p) { return ::cloneSetMass(currentScene, p[0].intValue, p[1].floatValue); }
int32_t cloneSetRestitution(ScriptVariable* p)
{
    return ::cloneSetRestitution(currentScene, p[0].intValue, p[1].floatValue);
}
float cloneGetMass(ScriptVariable* p) { return ::cloneGetMass(currentScene, p[0].intValue); }

// The script's vector is written only when the clone has a body. Otherwise it keeps its old
// contents, and since the result is 0 both times, a script that needs to know should preset the
// vector.
int32_t cloneGetVelocity(ScriptVariable* p)
{
    if (const PropBody* b = ::cloneBody(currentScene, p[0].intValue)) writeVector(p, 1, b->velocity);
    return 0;
}

int32_t cloneGetOmega(ScriptVariable* p)
{
    if (const PropBody* b = ::cloneBody(currentScene, p[0].intValue)) writeVector(p, 1, b->angularVelocity);
    return 0;
}

// Gives position and rotation through the two vectors and the resting state as the result. A clone
// without a body also gives 0, the same as a body that is not resting.
int32_t propCloneGet(ScriptVariable* p)
{
    Vector3 position, rotation;
    // Leaving early keeps both script vectors as they were; going on would copy out locals that
    // may not have been filled.
    if (!::cloneBody(currentScene, p[0].intValue)) return 0;
    const int resting = ::propCloneGet(currentScene, p[0].intValue, &position, &rotation);
    writeVector(p, 1, position);
    writeVector(p, 2, rotation);
    return resting;
}

// ---- deformables ----

// The deformable build with its link settings; a refusal gives 0.
int32_t buildWorldDeformable(ScriptVariable* p, float spring, int32_t pinned)
{
    // The build routine has no parameters for these two settings, so they travel through globals
    // and must be set before the call. They keep their values afterwards; since each of the four
    // natives sets both, nothing carries over from one build to the next through them.
    springConstant = spring;
    fixedUp = pinned;
    const int d = ::setWOtoDeformableCommon(currentScene, p[0].intValue, p[1].intValue);
    // Deformable 0 and a refusal look alike to the script: -1 becomes 0, 0 stays 0, and 3 stays 3.
    return d < 0 ? 0 : d;
}

// The variants without a spring argument pass -1.0 as the spring constant, which also replaces one
// set by an earlier spring variant.
int32_t setWOtoDeformable(ScriptVariable* p) { return buildWorldDeformable(p, -1.0f, 0); }
int32_t setWOtoDeformableFixedUp(ScriptVariable* p) { return buildWorldDeformable(p, -1.0f, 1); }
// Reads cell 2, which exists only in the signatures that declare k; the plain variants must not
// read it.
int32_t setWOtoDeformableSpring(ScriptVariable* p) { return buildWorldDeformable(p, p[2].floatValue, 0); }
int32_t setWOtoDeformableSpringFixedUp(ScriptVariable* p) { return buildWorldDeformable(p, p[2].floatValue, 1); }

int32_t deleteDeformable(ScriptVariable* p) { return ::deleteDeformable(currentScene, p[0].intValue); }
int32_t deleteJointDeformable(ScriptVariable* p)
{
    return ::deleteJointDeformable(currentScene, p[0].intValue, p[1].intValue);
}
int32_t setDrawBonesDeformable(ScriptVariable* p)
{
    return ::setDrawBonesDeformable(currentScene, p[0].intValue, p[1].intValue);
}
int32_t setDrawCloneBonesDeformable(ScriptVariable* p)
{
    return ::setDrawCloneBonesDeformable(currentScene, p[0].intValue, p[1].intValue);
}
int32_t getEndJointAddedDeformable(ScriptVariable* p)
{
    return ::getEndJointAddedDeformable(currentScene, p[0].intValue);
}
int32_t getEndJointDeformable(ScriptVariable* p) { return ::getEndJointDeformable(currentScene, p[0].intValue); }

// Uses the relax value last stored by setDeformablesParams, so that native has to run first for
// its choice to count. Any value other than 0 turns relaxing on.
int32_t endLinksJointsMerge(ScriptVariable*)
{
    ::endLinksJointsMerge(currentScene, relaxLinks != 0);
    return 0;
}

// Only exactly 1 switches it on; 2 or -1 switch it off just as 0 does.
int32_t setDeformableCollision(ScriptVariable* p)
{
    deformableCollision = p[0].intValue == 1 ? 1 : 0;
    return 0;
}

// A negative argument means "keep the current value", tested separately for each: (-1, 0.5)
// changes the fixed friction alone. A NaN fails the comparison as well and is ignored.
int32_t setDeformableFriction(ScriptVariable* p)
{
    if (p[0].floatValue >= 0.0f) normalFriction = p[0].floatValue;
    if (p[1].floatValue >= 0.0f) fixedFriction = p[1].floatValue;
    return 0;
}

int32_t setDeformablesProp(ScriptVariable* p)
{
    deformablesProp = p[0].intValue;
    return 0;
}

// Both numbers are stored as given, without reduction to 0 or 1. The second is read again by
// endLinksJointsMerge at the time of that call.
int32_t setDeformablesParams(ScriptVariable* p)
{
    reallink = p[0].intValue;
    relaxLinks = p[1].intValue;
    return 0;
}

// ---- particles and fluids ----

int32_t addParticle(ScriptVariable* p)
{
    // The pointer is used directly, so it has to come from idleEnvironment: the particle store
    // must not change while a worker steps the same environment. Only a last argument of 1 asks
    // for replacement; other values count as no.
    if (EnvPhysic* env = idleEnvironment(p[0].intValue))
        addEnvParticle(env, vectorArg(p, 1), vectorArg(p, 2), p[3].floatValue, p[4].intValue == 1);
    return 0;
}

// The viscosity in cell 4 moves the replace flag to cell 5, one further than in addParticle.
int32_t addParticleVisc(ScriptVariable* p)
{
    if (EnvPhysic* env = idleEnvironment(p[0].intValue))
        addEnvParticleVisc(env, vectorArg(p, 1), vectorArg(p, 2), p[3].floatValue, p[4].floatValue, p[5].intValue == 1);
    return 0;
}

// An environment without particles is left alone, so calling this twice in a row is harmless.
int32_t freeParticles(ScriptVariable* p)
{
    EnvPhysic* env = idleEnvironment(p[0].intValue);
    if (env && env->particleCount > 0) freeEnvParticles(env);
    return 0;
}

int32_t setSPHParticles(ScriptVariable* p)
{
    if (EnvPhysic* env = idleEnvironment(p[0].intValue)) {
        // The radius goes through its own routine, while the two values after it are plain fields.
        // Assigning a radius field here instead would bypass whatever that routine does.
        setEnvSPHRadius(env, p[1].floatValue);
        env->restDensity = p[2].floatValue;
        env->pressureFactor = p[3].floatValue;
    }
    return 0;
}

// All three values are overwritten on each call. There is no "keep" value as in
// setDeformableFriction, so a script changing one must pass the other two again.
int32_t setEnvParamsFluid(ScriptVariable* p)
{
    if (EnvPhysic* env = idleEnvironment(p[0].intValue)) {
        env->fluidViscosity = p[1].floatValue;
        env->environmentTemperature = p[2].floatValue;
        env->fluidDistance = p[3].floatValue;
    }
    return 0;
}

// ---- links ----

int32_t deleteLinkJoint(ScriptVariable* p) { return ::deleteLinkJoint(currentScene, p[0].intValue, p[1].intValue); }
int32_t deleteLink(ScriptVariable* p)
{
    return ::deleteLink(currentScene, p[0].intValue, p[1].intValue, p[2].intValue);
}

// ---- stepping ----

int32_t calculateEnvPhysic(ScriptVariable* p)
{
    ::calculateEnvPhysic(currentScene, p[0].intValue, p[1].floatValue);
    return 0;
}

// Starts a step on a worker; waitThreadedEnvPhysic is its counterpart. Natives here that go
// through idleEnvironment hold back until that step is over, so a change made straight after this
// call costs the script the wait.
int32_t calculateThreadedEnvPhysic(ScriptVariable* p)
{
    ::calculateThreadedEnvPhysic(currentScene, p[0].intValue, p[1].floatValue);
    return 0;
}

int32_t waitThreadedEnvPhysic(ScriptVariable* p)
{
    ::waitThreadedEnvPhysic(currentScene, p[0].intValue);
    return 0;
}

// "int setCollisionFunctionEnvPhysic(int env,char * fn)": a function of the
// running program; an unknown name clears the slot's function.
int32_t setCollisionFunctionEnvPhysic(ScriptVariable* p)
{
    ScriptFunction* running = nativeRunningFunction();
    // The text is read through the running function, and the same function then tells the search
    // which program to look in, so the callback comes from the calling script's own program.
    const std::string name = nativeCellText(running, &p[1]);
    ::setEnvCollisionFunction(currentScene, p[0].intValue, nativeFindFunction(running, name.c_str()));
    return 0;
}

int32_t unsetCollisionFunctionEnvPhysic(ScriptVariable* p)
{
    ::unsetCollisionFunctionEnvPhysic(currentScene, p[0].intValue);
    return 0;
}

// As with the other switches that compare with 1, a toggle of 2 means off.
int32_t setFullProcessingPhysic(ScriptVariable* p)
{
    fullProcessingPhysics = p[0].intValue == 1 ? 1 : 0;
    return 0;
}

// ---- static copies ----

int32_t setEnvPosition(ScriptVariable* p) { return ::setEnvPosition(currentScene, p[0].intValue, threeFloats(p, 1)); }
int32_t setEnvRotation(ScriptVariable* p) { return ::setEnvRotation(currentScene, p[0].intValue, threeFloats(p, 1)); }
int32_t setEnvTransformationWO(ScriptVariable* p)
{
    return ::setEnvTransformationWO(currentScene, p[0].intValue, p[1].intValue);
}
// The object number in cell 1 moves the coordinates to cells 2, 3 and 4, hence the index 2 here
// and in the three natives of the same shape below.
int32_t setEnvWOPosition(ScriptVariable* p)
{
    return ::setEnvWOPosition(currentScene, p[0].intValue, p[1].intValue, threeFloats(p, 2));
}
int32_t setEnvWORotation(ScriptVariable* p)
{
    return ::setEnvWORotation(currentScene, p[0].intValue, p[1].intValue, threeFloats(p, 2));
}
int32_t setEnvAddPosition(ScriptVariable* p)
{
    return ::setEnvAddPosition(currentScene, p[0].intValue, p[1].intValue, threeFloats(p, 2));
}
int32_t setEnvAddRotation(ScriptVariable* p)
{
    return ::setEnvAddRotation(currentScene, p[0].intValue, p[1].intValue, threeFloats(p, 2));
}
// Takes its position and rotation as two vectors, so they are read at 1 and 2 with vectorArg,
// unlike the float triples above.
int32_t setPositionRotationAddedEnvPhysic(ScriptVariable* p)
{
    return ::setPositionRotationAddedEnvPhysic(currentScene, p[0].intValue, vectorArg(p, 1), vectorArg(p, 2));
}
int32_t setKeysAddedEnvPhysic(ScriptVariable* p)
{
    return ::setKeysAddedEnvPhysic(currentScene, p[0].intValue, p[1].intValue, p[2].intValue, p[3].floatValue);
}
int32_t getAddedIndexCollisionMesh(ScriptVariable* p)
{
    return ::getAddedIndexCollisionMesh(currentScene, p[0].intValue);
}
// Has no arguments and so ignores its parameter; it works on the whole current scene.
int32_t updateVoxelObjectPhysic(ScriptVariable*) { return ::updateVoxelObjectPhysic(currentScene); }
int32_t setAddedEnvMapping(ScriptVariable* p) { return ::setAddedEnvMapping(currentScene, p[0].intValue); }

// ---- settings ----

int32_t setEnvParams(ScriptVariable* p)
{
    // These are process-wide values with no slot number, so they are not tied to one environment
    // or scene. They are stored without a range check.
    staticResponse = p[0].floatValue;
    staticFriction = p[1].floatValue;
    return 0;
}

// The counterpart of setEnvParams for bodies: the first argument, called response in the
// signature, is stored as the default restitution.
int32_t setObjParams(ScriptVariable* p)
{
    defaultRestitution = p[0].floatValue;
    defaultFriction = p[1].floatValue;
    return 0;
}

int32_t setDepthEnv(ScriptVariable* p)
{
    // Both variables have to change together. If only envTreeDepth were set, the next
    // takeTreeDepth would overwrite it with the old LEVELORTHO before a mesh was built.
    envTreeDepth = levelOrtho = p[0].intValue;
    return 0;
}

// Stores one more than the script asks for: 10 becomes 11 and 0 becomes 1. Code that reads
// environmentIterations must allow for that extra one.
int32_t setIterations(ScriptVariable* p)
{
    // N + 1 without overflow for the largest N.
    environmentIterations = p[0].intValue < INT32_MAX ? p[0].intValue + 1 : INT32_MAX;
    return 0;
}

int32_t setStatic(ScriptVariable* p)
{
    staticRest = p[0].intValue;
    return 0;
}

// The first value is the limit for speed and the second the limit for spin; both are replaced on
// each call.
int32_t setStaticMinValues(ScriptVariable* p)
{
    staticMinSpeed = p[0].floatValue;
    staticMinSpin = p[1].floatValue;
    return 0;
}

int32_t setKMass(ScriptVariable* p)
{
    volumeMassFactor = p[0].floatValue;
    return 0;
}

int32_t setMulMass(ScriptVariable* p)
{
    massMultiplier = p[0].floatValue;
    return 0;
}

int32_t enableScaleTime(ScriptVariable* p)
{
    environmentScaleTime = p[0].intValue == 1 ? 1 : 0;
    return 0;
}

// Any value other than 0 switches this on, so 2 means on here but off in enableScaleTime.
int32_t activateLODforPhysic(ScriptVariable* p)
{
    physicsLevelOfDetail = p[0].intValue != 0 ? 1 : 0;
    return 0;
}

// Stored only: the physics runs the same either way.
int32_t setSingleThreadPhysic(ScriptVariable* p)
{
    // The stored value is the reverse of the argument: a toggle of 1 stores 0, while 0, 2 or any
    // other number stores 1.
    singleThreadPhysics = p[0].intValue != 1 ? 1 : 0;
    return 0;
}

// Each row ties a script signature to its body: int bodies stand in the first function column,
// float bodies in the second, and the last is null throughout. The p[] indexes in a body follow
// the argument order in its signature, so the two must be changed together. A native missing from
// this table cannot be found through the family below.
const NativeBody kPhysicsEnvBodies[] = {
    {"int createEnvPhysic(int wo)", createEnvPhysic, nullptr, nullptr},
    {"int createEnvPhysicParams(int wo,float r,float f)", createEnvPhysicParams, nullptr, nullptr},
    {"int createEnvPhysicWOParams(int wo,int n,float r,float f)", createEnvPhysicWOParams, nullptr, nullptr},
    {"int createEnvPhysicVoid(int wo)", createEnvPhysicVoid, nullptr, nullptr},
    {"int deleteEnvPhysic(int env)", deleteEnvPhysic, nullptr, nullptr},
    {"float ydownEnvPhysic(int wo)", nullptr, ydownEnvPhysic, nullptr},
    {"int getEnvInfos(int n,char * _str)", getEnvInfos, nullptr, nullptr},
    {"int setEnvGravity(int wo,float g)", setEnvGravity, nullptr, nullptr},
    {"int addObjToEnvPhysic(int wo,int obj)", addObjToEnvPhysic, nullptr, nullptr},
    {"int addWorldToEnvPhysic(int wo,int obj)", addObjToEnvPhysic, nullptr, nullptr},
    {"int addAddedToEnvPhysic(int wo,int add)", addAddedToEnvPhysic, nullptr, nullptr},
    {"int addAddedImpostorsToEnvPhysic(int wo,int add)", addAddedImpostorsToEnvPhysic, nullptr, nullptr},
    {"int addSecondaryAddedToEnvPhysic(int wo,int scn,int as,int add)", addSecondaryAddedToEnvPhysic, nullptr, nullptr},
    {"int addCloneToEnvPhysic(int wo,int clone)", addCloneToEnvPhysic, nullptr, nullptr},
    {"int addWaterAddedToEnvPhysic(int wo,int add,float visco)", addWaterAddedToEnvPhysic, nullptr, nullptr},
    {"int addWaterVoxelToEnvPhysic(int wo,float visco)", addWaterVoxelToEnvPhysic, nullptr, nullptr},
    {"int addWaterVoxelDirectToEnvPhysic(int wo,float visco)", addWaterVoxelDirectToEnvPhysic, nullptr, nullptr},
    {"int addPlane(int wo,float a,float b,float c,float d)", addPlane, nullptr, nullptr},
    {"int addPlaneWater(int wo,float a,float b,float c,float d,float visco)", addPlaneWater, nullptr, nullptr},
    {"int addProp(int env,int n)", addProp, nullptr, nullptr},
    {"int addPropClone(int env,int n,int flag)", addPropClone, nullptr, nullptr},
    {"int addPropImpostor(int wo,int n,int add,vector p,vector r,int flags)", addPropImpostor, nullptr, nullptr},
    {"int delProp(int env,int n)", delProp, nullptr, nullptr},
    {"int delPropClone(int env,int n)", delPropClone, nullptr, nullptr},
    {"int delPropImpostor(int wo,int n)", delPropImpostor, nullptr, nullptr},
    {"int movePhysicCollision(int add,vector dep)", movePhysicCollision, nullptr, nullptr},
    {"int cloneDynamicNoGravity(int n)", cloneDynamicNoGravity, nullptr, nullptr},
    {"int cloneDynamic(int n)", cloneDynamic, nullptr, nullptr},
    {"int cloneDynamicPush(int n,float x,float y,float z)", cloneDynamicPush, nullptr, nullptr},
    {"int cloneSetForce(int n,float fx,float fy,float fz)", cloneSetForce, nullptr, nullptr},
    {"int cloneSetVelocity(int n,vector velocity)", cloneSetVelocity, nullptr, nullptr},
    {"int cloneSetOmega(int n,vector omega)", cloneSetOmega, nullptr, nullptr},
    {"int cloneStatique(int n)", cloneStatique, nullptr, nullptr},
    {"int cloneSetMass(int n,float m)", cloneSetMass, nullptr, nullptr},
    {"int cloneSetRestitution(int n,float r)", cloneSetRestitution, nullptr, nullptr},
    {"float cloneGetMass(int n)", nullptr, cloneGetMass, nullptr},
    {"int cloneGetVelocity(int n,vector velocity)", cloneGetVelocity, nullptr, nullptr},
    {"int cloneGetOmega(int n,vector omega)", cloneGetOmega, nullptr, nullptr},
    {"int propCloneGet(int n,vector p,vector r)", propCloneGet, nullptr, nullptr},
    {"int setWOtoDeformable(int env,int n)", setWOtoDeformable, nullptr, nullptr},
    {"int setWOtoDeformableFixedUp(int env,int n)", setWOtoDeformableFixedUp, nullptr, nullptr},
    {"int setWOtoDeformableSpring(int env,int n,float k)", setWOtoDeformableSpring, nullptr, nullptr},
    {"int setWOtoDeformableSpringFixedUp(int env,int n,float k)", setWOtoDeformableSpringFixedUp, nullptr, nullptr},
    {"int deleteDeformable(int n)", deleteDeformable, nullptr, nullptr},
    {"int deleteJointDeformable(int n,int add)", deleteJointDeformable, nullptr, nullptr},
    {"int setDrawBonesDeformable(int d,int onoff)", setDrawBonesDeformable, nullptr, nullptr},
    {"int setDrawCloneBonesDeformable(int clone,int onoff)", setDrawCloneBonesDeformable, nullptr, nullptr},
    {"int getEndJointAddedDeformable(int n)", getEndJointAddedDeformable, nullptr, nullptr},
    {"int getEndJointDeformable(int n)", getEndJointDeformable, nullptr, nullptr},
    {"int endLinksJointsMerge()", endLinksJointsMerge, nullptr, nullptr},
    {"int setDeformableCollision(int onoff)", setDeformableCollision, nullptr, nullptr},
    {"int setDeformableFriction(float normal,float fixed)", setDeformableFriction, nullptr, nullptr},
    {"int setDeformablesProp(int prp)", setDeformablesProp, nullptr, nullptr},
    {"int setDeformablesParams(int reallink,int relax)", setDeformablesParams, nullptr, nullptr},
    {"int addParticle(int wo,vector pos,vector vit,float mass,int replace)", addParticle, nullptr, nullptr},
    {"int addParticleVisc(int wo,vector pos,vector vit,float mass,float visce,int replace)", addParticleVisc, nullptr,
     nullptr},
    {"int freeParticles(int wo)", freeParticles, nullptr, nullptr},
    {"int setSPHParticles(int env,float radius,float density,float presure)", setSPHParticles, nullptr, nullptr},
    {"int setEnvParamsFluid(int wo,float visco,float temp,float dist)", setEnvParamsFluid, nullptr, nullptr},
    {"int deleteLinkJoint(int env,int j)", deleteLinkJoint, nullptr, nullptr},
    {"int deleteLink(int env,int n,int k)", deleteLink, nullptr, nullptr},
    {"int calculateEnvPhysic(int env,float DT)", calculateEnvPhysic, nullptr, nullptr},
    {"int calculateThreadedEnvPhysic(int env,float DT)", calculateThreadedEnvPhysic, nullptr, nullptr},
    {"int waitThreadedEnvPhysic(int env)", waitThreadedEnvPhysic, nullptr, nullptr},
    {"int setCollisionFunctionEnvPhysic(int env,char * fn)", setCollisionFunctionEnvPhysic, nullptr, nullptr},
    {"int unsetCollisionFunctionEnvPhysic(int env)", unsetCollisionFunctionEnvPhysic, nullptr, nullptr},
    {"int setFullProcessingPhysic(int toggle)", setFullProcessingPhysic, nullptr, nullptr},
    {"int setEnvPosition(int env,float x,float y,float z)", setEnvPosition, nullptr, nullptr},
    {"int setEnvRotation(int env,float x,float y,float z)", setEnvRotation, nullptr, nullptr},
    {"int setEnvTransformationWO(int env,int wo)", setEnvTransformationWO, nullptr, nullptr},
    {"int setEnvWOPosition(int env,int wo,float x,float y,float z)", setEnvWOPosition, nullptr, nullptr},
    {"int setEnvWORotation(int env,int wo,float x,float y,float z)", setEnvWORotation, nullptr, nullptr},
    {"int setEnvAddPosition(int env,int add,float x,float y,float z)", setEnvAddPosition, nullptr, nullptr},
    {"int setEnvAddRotation(int env,int add,float x,float y,float z)", setEnvAddRotation, nullptr, nullptr},
    {"int setPositionRotationAddedEnvPhysic(int wo,vector pos,vector rot)", setPositionRotationAddedEnvPhysic, nullptr,
     nullptr},
    {"int setKeysAddedEnvPhysic(int wo,int key1,int key2,float t)", setKeysAddedEnvPhysic, nullptr, nullptr},
    {"int getAddedIndexCollisionMesh(int add)", getAddedIndexCollisionMesh, nullptr, nullptr},
    {"int updateVoxelObjectPhysic()", updateVoxelObjectPhysic, nullptr, nullptr},
    {"int setAddedEnvMapping(int add)", setAddedEnvMapping, nullptr, nullptr},
    {"int setEnvParams(float response,float friction)", setEnvParams, nullptr, nullptr},
    {"int setObjParams(float response,float friction)", setObjParams, nullptr, nullptr},
    {"int setDepthEnv(int n)", setDepthEnv, nullptr, nullptr},
    {"int setIterations(int N)", setIterations, nullptr, nullptr},
    {"int setStatic(int iter)", setStatic, nullptr, nullptr},
    {"int setStaticMinValues(float s1,float s2)", setStaticMinValues, nullptr, nullptr},
    {"int setKMass(float m)", setKMass, nullptr, nullptr},
    {"int setMulMass(float mul)", setMulMass, nullptr, nullptr},
    {"int enableScaleTime(int val)", enableScaleTime, nullptr, nullptr},
    {"int activateLODforPhysic(int onoff)", activateLODforPhysic, nullptr, nullptr},
    {"int setSingleThreadPhysic(int toggle)", setSingleThreadPhysic, nullptr, nullptr},
};

}  // namespace

// The one name this source offers to the rest of the program, since everything else sits in the
// unnamed namespace. The row count is worked out from the array's size, so adding or removing a
// row needs no other change.
const NativeFamily physicsEnvNativeFamily = {
    "natives/physics_envs.cpp", kPhysicsEnvBodies,
    static_cast<int>(sizeof(kPhysicsEnvBodies) / sizeof(kPhysicsEnvBodies[0]))};
