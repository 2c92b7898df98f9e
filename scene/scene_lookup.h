// Which world object a point is in: the careful search the renderers and the
// recalculation use, and the simpler one behind the script's worldCloser.
// Both read the scene's world-object table (skipping empty entries) and the
// objects' world boxes, positions and kinds (0 empty room, 1 plain, 2
// exterior). Box tests are strict: a point on a face of a box is outside.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct SceneContext;

// The world object that holds the point, -1 for none. Objects with morph
// keys, without faces or with a bone tree are never returned. Rooms and
// solid objects hold a point within their box shifted up by a twentieth of
// its height (the highest such box wins); exterior objects within their box
// grown by 2.5 (the nearest wins); a segment test decides between the two;
// failing both, the first exterior object within 6 in x and z.
int32_t findWOInsider(SceneContext* scene, Vector3 p);

// The world object that holds the point, else the one whose position is
// nearest (below 10,000,000 away); -1 only without such an object.
int32_t findWOCloser(const SceneContext* scene, Vector3 p);
