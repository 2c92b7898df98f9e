// The lit-point questions the script asks of the scene's light trees: is a
// point lit by the day light, or by light number nl.
#pragma once

#include "base/math3d.h"

struct SceneContext;

// 0 when the scene has no day-light tree, else 1 lit or 0 in shadow.
int getBSPDayLight(const SceneContext* scene, Vector3 position);
// -1 for a light number outside the scene's light table or not below its
// light count, 0 when light nl has no tree, else 1 lit or 0 in shadow.
int getBSPLight(const SceneContext* scene, int nl, Vector3 position);
