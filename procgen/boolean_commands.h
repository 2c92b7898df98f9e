// The boolean commands on two world objects of the generation commands'
// scene: BOOLEAN ADD, BOOLEAN SUB and WAZABOOL. Each cuts one operand along
// the other twice, on two worker threads at once, and puts the results into
// the world table in place of the operands; the command waits for both.
#pragma once

struct MeshObject;
struct SceneContext;

// BOOLEAN ADD and BOOLEAN SUB: the current and the second world object
// replaced by their cut, cleaned versions; an operand whose cut keeps
// nothing leaves the table (freed). Nothing in selection mode, in added
// mode, with equal indices or an index outside the table.
void booleanAddWorldObjects(SceneContext* scene);
void booleanSubWorldObjects(SceneContext* scene);
// WAZABOOL: the current object split in two along the second one (the part
// outside it in the current slot, the part inside appended); nothing in
// selection mode, with an index outside the table or when the table has no
// room for a second part.
void wazaboolWorldObjects(SceneContext* scene);

// A cut result welded, simplified and welded within its face groups twice,
// around the removal of its degenerate faces; a new object (null when a step
// leaves nothing), the argument stays the caller's.
MeshObject* cleanBooleanResult(MeshObject* result);
// The vertex words and the face tags and marks of world object n (added
// object n in added mode) cleared; an index outside the table is ignored.
void clearObjectWorkTags(SceneContext* scene, int n);
