// Link description texts: the lines, usually in an added object's property
// text, that join the bodies of added objects with links of an environment.
// Each line may name SLINK, SPIVOT, SSPRING (to a world point) and DLINK,
// DPIVOT, DBALL, DSPRING (to the added object named in brackets, [n]);
// parentheses hold the point ("XYZ" world coordinates, "MIDDLE", "THIS" or
// vertex indices of the object), an axis or a constant. Points are taken in
// the objects' base poses (the scene's keyframe store).
//
// Outside merge mode an object's links go to its link chain (the list that
// its earlier texts started); in merge mode every link goes to one shared
// list. A chain or shared list whose environment was emptied since it was
// made counts as none.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct SceneContext;
struct EnvPhysic;
struct EnvLink;
struct MeshObject;

// Lines longer than this end the text.
inline constexpr int kLinkTextLineLimit = 256;

// Reads the links of added object n from text into environment env (after
// its running step) with the friction given to the bodies, the mode (0
// joints, 1 pivots about x, 2 springs of constant K for DLINK; 2 also makes
// SLINK a spring of constant 2.5) and K. Returns the environment's link-list
// count before the call; 0 for an empty slot, a number outside the added
// table or a null text. A line with a missing body, object or point makes
// no link; a full link-list table refuses new lists.
int setLinksAddedCommon(SceneContext* scene, int env, int n, const char* text, float friction, int mode, float K);

// The same over added object add's property text: 0 for add outside the
// table or an object without text. With markMerged every link of the
// object's chain is marked merged afterwards (the skeleton setting).
int setLinksAddedFromProperties(SceneContext* scene, int env, int add, float friction, int mode, float K,
                                bool markMerged);

// Merge mode: the start forgets the shared list and turns it on; the end
// marks every link of the shared list merged (and relaxed with relax), when
// that list is still one of an environment of the scene, then turns merge
// mode off and forgets the list.
void startLinksJointsMerge();
void endLinksJointsMerge(SceneContext* scene, bool relax);
bool linksMergeModeOn();

// (P - base position of n) x inverse(R), R being n's base rotation matrix:
// a world point in the base frame of added object n. Written to out and
// returned.
Vector3 addedBaseLocalPoint(Vector3* out, const SceneContext* scene, int n, Vector3 P, const Matrix4& R);

// The object's link chain when it was made in env's current lists; null
// otherwise.
EnvLink* objectLinkChain(const EnvPhysic* env, const MeshObject* object);

// The blank-separated integers of text into out, at most capacity of them
// (each token read from its first 31 characters). Runs of blanks part
// tokens; every token position counts, and one that is not a number (or the
// empty token after trailing blanks) leaves its element as it was. Returns
// the count of positions.
int parseIntList(const char* text, int32_t* out, int capacity);
