// Taking link lists and deformables apart again: removing one link or a
// whole link list of an environment, removing the links of one piece of a
// deformable, and deleting a deformable with its pieces. Every removal of a
// link list keeps the deformable table's list ranges pointing at the same
// lists; deleting a deformable renumbers the later deformables, the added
// objects after its pieces and the clones tied to the later deformables.
// Numbers come from scripts and are range-checked: a bad one changes
// nothing. Each routine waits for a running step of the environment first.
#pragma once

struct SceneContext;
struct EnvPhysic;

// Removes link list L of the environment in slot env (its links freed, the
// later lists moved down) and adjusts the deformable ranges: a deformable
// whose range holds L loses one list at its end, the later ones move down.
// 1 when removed; 0 for a bad slot or list number.
int removeLinkListOfEnv(SceneContext* scene, int env, int L);
// Link list j of slot env as a whole (removeLinkListOfEnv). 0 always.
int deleteLinkJoint(SceneContext* scene, int env, int j);
// With k > 0 the k-th link after the head of list n: the link before it ends
// the list and the links after it become a new list at the end of the
// environment's lists. With k <= 0 the head: the second link, when there is
// one, heads the list in its place, else the list is removed. Nothing for
// a bad n or a list without a k-th link. 0 always.
int deleteLink(SceneContext* scene, int env, int n, int k);
// Removes the links of deformable n that start at the body of added object
// add (see the definition). -1 when n is at or past the deformable count;
// 0 otherwise.
int deleteJointDeformable(SceneContext* scene, int n, int add);
// Deletes deformable n: its pieces (added objects and their bodies), its
// link lists, its table row; its world object's tree may be made
// deformable again. 0 always.
int deleteDeformable(SceneContext* scene, int n);
// One past deformable n's last piece or last link list; -1 when n is not a
// deformable.
int getEndJointAddedDeformable(const SceneContext* scene, int n);
int getEndJointDeformable(const SceneContext* scene, int n);
// addedVisible of deformable d's pieces (shown or hidden); a clone's
// deformable through its deformable field. 0 always.
int setDrawBonesDeformable(SceneContext* scene, int d, int onoff);
int setDrawCloneBonesDeformable(SceneContext* scene, int clone, int onoff);
