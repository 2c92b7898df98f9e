// Which world object a point is in: the careful search the renderers and the
// recalculation use, the simpler one behind the script's worldCloser, and the
// nearest static object by box centre that the visibility pass uses; with the
// index that lets a pass over many objects ask the first and the last
// without testing every world object. They read the scene's world-object table (skipping empty entries) and the
// objects' world boxes, positions and kinds (0 empty room, 1 plain, 2
// exterior). Box tests are strict: a point on a face of a box is outside.
#pragma once

#include <cstdint>
#include <vector>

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
    AreaGrid rooms;          // rooms and solid objects findWOInsider may return: their box
    AreaGrid exteriors;      // exterior objects it may return: their box grown by 6 in x and z
    AreaGrid nearExteriors;  // the same objects with their box grown by 2.5, for the nearest-exterior test
    AreaGrid holders;        // static world objects: 1.1 x their draw radius around their box centre

    // What the index and findWOInsider's box tests read of each world object
    // at the last build, bit for bit: a refresh that finds every entry the
    // same keeps the index (and the remembered answers) as they are.
    // (Only what the lookups read is kept: an entry that is neither eligible
    // nor static is all zero, a static one that is not eligible keeps its box
    // and radius.)
    struct Shape {
        uint32_t flags;  // kShapeEligible, kShapeStatic
        int32_t kind;
        float worldBox[6];
        Vector3 position;
        float drawRadius;
    };
    static constexpr uint32_t kShapeEligible = 1, kShapeStatic = 2;
    std::vector<Shape> shapes;
    // The last answer of findWOInsider per asking slot, for the point it was
    // asked at; forgotten by every build.
    struct Answer {
        Vector3 point;
        int32_t insider;
        bool known;
    };
    std::vector<Answer> answers;
    uint64_t builds = 0;  // how many times the index was built
};

// (Re)builds the index of the scene's world objects as they stand.
void buildWorldObjectIndex(WorldObjectIndex* index, const SceneContext* scene);
// Builds the index again only when it was built for another scene or count,
// or when what it or findWOInsider's box tests read of a world object
// (whether the entry is eligible and static, its kind, world box, position
// and draw radius) differs from the last build. True when it built.
bool refreshWorldObjectIndex(WorldObjectIndex* index, const SceneContext* scene);
int32_t findWOInsider(SceneContext* scene, Vector3 p, const WorldObjectIndex& index);
int32_t findContainingWorldObject(const SceneContext* scene, Vector3 p, const WorldObjectIndex& index);
// findWOInsider through the index for an asking slot (an added object's
// number, say) that remembers its answer: the same slot asking at the same
// point (bit for bit) before the index is built again gets that answer
// without a search. Answers that needed the segment test between a room and
// an exterior object are not remembered, since that test reads the objects'
// faces, which the refresh does not compare. The answers stay right while a
// refresh would not build (callers refresh first). A slot outside 0 ..
// kSceneAddedObjects + kSceneWorldObjects - 1, or an index that does not
// fit the scene, searches as findWOInsider does.
int32_t findWOInsiderRemembered(SceneContext* scene, Vector3 p, WorldObjectIndex& index, int32_t slot);
