// The physics environments of a scene's slots, as the script routines reach
// them: creation (with the scene's merged fixed geometry, a world object's
// copy, or no mesh), deletion, filling with static meshes and planes, and
// reading. A slot number is a world-object number; slot numbers, object
// numbers and sizes come from scripts and are range-checked: a slot outside
// the table or without an environment changes nothing.
#pragma once

#include <cstddef>

struct SceneContext;
struct EnvPhysic;
struct MeshBuilder;

// The process-wide builder of the fixed geometry (150,000 vertices, 50,000
// faces) that addFixedObject and its variants fill; createEnvPhysic and
// createEnvPhysicParams emit it as their world mesh. Constructed by the
// engine's static set-up.
extern MeshBuilder fixedObjectsBuilder;
void constructFixedObjectsBuilder();
void releaseFixedObjectsBuilder();

// The slot's environment, null when none or outside the table.
EnvPhysic* sceneEnvironment(const SceneContext* scene, int wo);

// A new environment for slot wo with the merged fixed geometry as its world
// mesh, the creation settings' response and friction. An environment in the
// slot is freed first (after its step). -1 when the geometry is empty (the
// slot is left empty) or wo is outside the table; 0 once made.
int createEnvPhysic(SceneContext* scene, int wo);
// The same without any mesh.
int createEnvPhysicVoid(SceneContext* scene, int wo);
// As createEnvPhysic with response r and friction f, but 0 without change
// when the slot already has an environment.
int createEnvPhysicParams(SceneContext* scene, int wo, float r, float f);
// With a copy of world object n as the world mesh; 0 without change when the
// slot has an environment, -1 unless 0 <= n < the world-object count.
int createEnvPhysicWOParams(SceneContext* scene, int wo, int n, float r, float f);
// Waits for the step, frees the world mesh, empties, releases and destroys
// the environment. 0 in every case.
int deleteEnvPhysic(SceneContext* scene, int wo);

// topHeight, or 10,000,000 without an environment.
float ydownEnvPhysic(const SceneContext* scene, int wo);
// Writes "<bodies> props in <meshes> env of g(<gravity>)" into out, at most
// capacity bytes with its NUL. 1 when written; 0, out untouched, without an
// environment, without room or for a null out.
int getEnvInfos(const SceneContext* scene, int n, char* out, size_t capacity);

// Static meshes from objects. Each routine makes the object's collision copy
// (a duplicate; world objects of a non-zero kind turned inside out), places
// it, frees the copy its slot held before, prepares its faces, marks it as a
// static copy (kind 0,
// envIndex its entry number) and adds it with the creation settings'
// response and friction (the water forms: minus visco as the response) and
// depth (1 for at most 3 faces). A copy placed from an added object takes
// the translation of its worldMatrix without rotation while the keyframes
// place it (placement mode 512), its position and rotation otherwise.
// 1 when added; 0, nothing changed, when the slot has no environment, the
// object does not exist, the mesh table is full, or an environment still
// holds the copy the slot keeps (replacing it would free a mesh that
// environment collides with; once it is deleted the slot takes a new copy).
// World object obj into worldEnvBodies[obj] (envIndex left as it was).
int addObjToEnvPhysic(SceneContext* scene, int wo, int obj);
// Added object add into addedEnvBodies[add].
int addAddedToEnvPhysic(SceneContext* scene, int wo, int add);
// Added object add of the secondary scene `secondary` (the caller resolves
// the scene number), placed from that object, into addedEnvBodies[as] of
// scene.
int addSecondaryAddedToEnvPhysic(SceneContext* scene, int wo, const SceneContext* secondary, int as, int add);
// The faces that stand for added object add in collisions, into
// addedEnvBodies[add], placed from add itself: its navigation object
// ("NAVADD<add>"); else, for an impostor, its source's navigation object or
// the source. 0, the old copy kept, when it has neither.
int addAddedImpostorsToEnvPhysic(SceneContext* scene, int wo, int add);
// The added object a clone shows (source kind 2 only), placed at the
// clone's position and rotation, into addedEnvBodies of that object; the
// clone's skeleton then follows its own bone matrices (hasPivots 1).
int addCloneToEnvPhysic(SceneContext* scene, int wo, int clone);
int addWaterAddedToEnvPhysic(SceneContext* scene, int wo, int add, float visco);
// A copy of the scene's voxel object at the origin, into voxelEnvCopy.
int addWaterVoxelToEnvPhysic(SceneContext* scene, int wo, float visco);
// The voxel object itself, moved to the origin: it is its own collision copy
// and stays the scene's (voxelEnvCopy is freed and left null). Also refused
// while this environment already holds it.
int addWaterVoxelDirectToEnvPhysic(SceneContext* scene, int wo, float visco);

// Planes with the creation settings' response (water: minus visco) and
// friction; the plane's number, or -1 when refused (no environment, a zero
// normal, a full table).
int addPlane(SceneContext* scene, int wo, float a, float b, float c, float d);
int addPlaneWater(SceneContext* scene, int wo, float a, float b, float c, float d, float visco);
// The gravity of an existing environment; 1 when set, else 0.
int setEnvGravity(SceneContext* scene, int wo, float g);
