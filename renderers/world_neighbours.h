// The world objects' neighbour lists: per world object, the world objects
// it touches or contains. The link-depth walks, the daylight tree and the
// light homes follow them.
#pragma once

struct SceneContext;

// The contact test is used only while both objects have fewer faces.
constexpr int kNeighbourContactFaceLimit = 512;
// Points of the roof test between two shells.
constexpr int kShellRoofSamples = 16;

// Recomputes every world object's world box (from its world vertices, which
// the caller computes first) and radius, then the lists: touching pairs
// (both under 512 faces) are linked when shellsConnect holds; other pairs
// when the centre of the later one's box lies strictly inside the earlier
// one's box, unless exactly one of them is of kind 2. An object left without
// links is linked to every object not of kind 1 whose box strictly contains
// its centre, itself included. A list holds at most 64 entries.
void buildWorldNeighbours(SceneContext* scene);

// True unless world objects j and i are both of kind 2 (shells), each is
// crossed by the vertical segment of height h (the larger box height) from
// its base point (box centre, minimum y - 1), and of the 16 points from j's
// base point towards i's at least one has a segment of height h that crosses
// neither. False for an index outside the table.
bool shellsConnect(SceneContext* scene, int j, int i);
