// The steps of the edit-command table that other commands share: moving and
// turning the current target, the selection, or the marked vertices.
#pragma once

#include "base/math3d.h"

struct MeshObject;
struct SceneContext;

// The mean local position of the marked vertices; false when none is marked.
bool markedVertexMean(const MeshObject* object, Vector3* mean);
// position += (dx, dy, dz) and modified when currentObject names an object
// of the active table.
void moveCurrentTarget(SceneContext* scene, float dx, float dy, float dz);
// Moves the marked vertices by s / 4; their morph keys move by the same
// amounts measured in each key's own normal frame.
void moveMarkedVertices(MeshObject* object, Vector3 s);
// With vertex marks set, turns the current object's marked vertices about
// their mean by the Euler angles (degrees); else adds them to its rotation.
void rotateCurrentTarget(SceneContext* scene, int ax, int ay, int az);
// Turns the selected objects of the active table as one group about the
// centre of their common world box; their rotations are baked in.
void rotateSelection(SceneContext* scene, float ax, float ay, float az);
