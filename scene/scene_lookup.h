// Which world object a point is in: the careful search the renderers and the
// recalculation use, the simpler one behind the script's worldCloser, and the
// nearest static object by box centre that the visibility pass uses; with the
// index that lets a pass over many objects ask the first and the last
// without testing every world object. They read the scene's world-object table (skipping empty entries) and the
// objects' world boxes, positions and kinds (0 empty room, 1 plain, 2
// exterior). Box tests are strict: a point on a face of a box is outside.
#pragma once

#include <cstdint>

#include "base/math3d.h"
#include "scene/area_grid.h"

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

// The static world object (no bone tree) whose box centre is nearest p among
// those nearer than 1.1 x their draw radius; the first found wins ties; -1
// for none.
int32_t findContainingWorldObject(const SceneContext* scene, Vector3 p);

// The scene's world objects sorted by area, so that findWOInsider and
// findContainingWorldObject test only the objects whose area may hold the
// point, in the same order and with the same tests and tie rules: the
// answers are the linear searches' own. Built once per pass over objects; it
// stays right while the world objects' boxes, kinds, faces, keys, bone trees
// and draw radii stay as they were. Asked for another scene or another
// world-object count than it was built for, the lookups search linearly.
struct WorldObjectIndex {
    const SceneContext* scene = nullptr;
    int32_t worldCount = 0;
    AreaGrid rooms;      // rooms and solid objects findWOInsider may return: their box
    AreaGrid exteriors;  // exterior objects it may return: their box grown by 6 in x and z
    AreaGrid nearExteriors;  // the same objects with their box grown by 2.5, for the nearest-exterior test
    AreaGrid holders;    // static world objects: 1.1 x their draw radius around their box centre
};

// (Re)builds the index of the scene's world objects as they stand.
void buildWorldObjectIndex(WorldObjectIndex* index, const SceneContext* scene);
int32_t findWOInsider(SceneContext* scene, Vector3 p, const WorldObjectIndex& index);
int32_t findContainingWorldObject(const SceneContext* scene, Vector3 p, const WorldObjectIndex& index);
