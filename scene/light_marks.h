// Which objects a light reaches and which stand between a point and the day
// light: the reach marks over the world-neighbour lists, the added objects
// near a light, the shadow casters of one light, the plant day-light tests,
// the segment-against-face tests, the 3 x 3 blur of height maps and the
// foliage dither table of the lighting precalculation.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct MeshBuilder;
struct MeshFace;
struct SceneContext;

constexpr int kFoliageDitherSize = 128;

// Marks (reachMark) the world objects reached from `object`: at depth 0 every
// mark is cleared, the object marked, and for an exterior object the
// exterior objects it holds or that hold it (margin 1.0); then, below
// maxDepth, its neighbours other than `from` with the same overlap rule,
// walked one level deeper each.
void markLinkedObjects(SceneContext* scene, int32_t from, int32_t object, int32_t depth, int32_t maxDepth);
// containerIndex 1 on the world objects reached from start, 0 on the others.
void markLightReachableWorld(SceneContext* scene, int32_t start, int32_t maxDepth);
// containerIndex of every added object: 1 when one of its box edges passes
// within radius of p (and within 0.65 x precalcDistance vertically), else 0.
void markAddedNearPoint(SceneContext* scene, Vector3 p, float radius);
// The box-edge test behind both: true when an edge of the box has a sample
// within radius of p.
bool isBoxNearPoint(const SceneContext* scene, const float box[6], Vector3 p, float radius);

// Empties `casters` and appends to it, in world space, every world object
// that can cast a shadow of the light at p held by world object s: the
// objects reached from s and the ones standing on them, near p, with faces,
// without morph keys or a bone tree; plain and exterior objects as reversed
// copies, rooms as they are. The builder stops silently at its capacities.
void collectLightCasters(SceneContext* scene, MeshBuilder* casters, int32_t s, Vector3 p, float radius,
                         int32_t maxDepth);

// A plant's box as the day-light tests read it: position, the offsets of the
// box around it and parameter p5 (a plant whose p5 is not above 0 is skipped).
struct PlantShadowBox {
    Vector3 position;
    Vector3 minimum;
    Vector3 maximum;
    float p5;
};
// Plant n's box; false when the plant cannot be read.
bool scenePlantShadowBox(const SceneContext* scene, int32_t plant, PlantShadowBox* box);

// Whether the plant's box lies across the day-light ray to p.
bool plantBoxShadowsPoint(const SceneContext* scene, int32_t plant, Vector3 p);
// The same, then the ray's crossing of the plant's mask square (side 2 x
// halfSize, facing the day light) must fall on a mask value above 128.
bool plantMaskShadowsPoint(const SceneContext* scene, int32_t plant, Vector3 p, float halfSize);
// The box forms of the two tests, for a plant already read.
bool plantBoxShadowsPointBox(const SceneContext* scene, const PlantShadowBox& box, Vector3 p);
bool plantMaskShadowsPointBox(const SceneContext* scene, const PlantShadowBox& box, const uint8_t* mask, int32_t size,
                              Vector3 p, float halfSize);

// Segment a-b against a face (world positions of its vertices and its world
// normal); a point on the plane does not count. On a hit the crossing point
// goes to the scene's brushHitPoint.
bool segmentHitsFace(SceneContext* scene, Vector3 a, Vector3 b, const MeshFace* face);
// Segment a-b against the quad q0..q3 with plane normal n; each edge test
// allows epsilon (the plane epsilon: 1e-5, 1e-6 with fine precision).
bool segmentHitsQuad(Vector3 a, Vector3 b, const Vector3 q[4], Vector3 n, float epsilon);
// The plane epsilon of the scene's precision setting.
float scenePlaneEpsilon(const SceneContext* scene);

// 1 2 1 / 2 4 2 / 1 2 1 divided by 16, neighbours outside counting 0.
void blurGreyImage3x3(uint8_t* pixels, int32_t width, int32_t height);

// Fills the scene's 128 x 128 foliage dither table once (the C runtime's
// generator); built on the main thread before any precalculation worker
// reads it.
void buildFoliageDitherTable(SceneContext* scene);
// The dither value for a hit at (x, z) of a plant's box: foliage is present
// above 350; 700 without a table.
int32_t foliageDitherValue(const SceneContext* scene, float x, float z);
