// SPOSX to SNEGZ: the step of one axis added to the extent of the marked
// vertices, the selected objects or the current object.
#pragma once

#include "base/math3d.h"
#include "procgen/duzazedov_frame.h"

// True when the value is not a number.
bool isNanFloat(float value);
// The marked vertices' spread along direction, about their mean, grows by
// step against the object's radius (keys too: only the current key while
// left shift is held). An object of radius 0 or without a marked vertex is
// left as it is.
void stretchSelectedVertices(MeshObject* object, const Vector3& direction, float step);
// The object at currentObject of the active table, one of a selection:
// scaled by (step + extent) / extent per axis about its origin (not with
// spreadOnly) and its position spread about centre by the same factors.
void scaleSelectedObjectByStep(SceneContext* scene, const Vector3& step, const Vector3& extents, const Vector3& centre,
                               bool spreadOnly);
// The current object scaled by (step + e) / e per axis, e its largest
// absolute local coordinate.
void scaleCurrentObjectByStep(SceneContext* scene, const Vector3& step);
// The keyword handler (code: SNEGZ 0 .. SPOSX 5); ends the line.
LineEnd axisStepCommand(SceneContext* scene, int code, bool space, bool spreadOnly);
