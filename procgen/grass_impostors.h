// IMPOSTORS and their variants: crossed two-sided blades of one texture, or
// copies of an object-bank object, scattered over the ground (the world
// object at currentObject, whatever the added mode) and merged into "GRASS"
// added objects cut into quadrant tiles; or, in the single-impostor mode,
// one real copy "BASEIMP%d" and 0.5 boxes "IMP%d" naming it. The random
// table is rewound first, so a run repeats.
#pragma once

struct SceneContext;
struct MeshObject;

// Deepest tile split: 4^6 tiles at most.
constexpr int kGrassMaxDepth = 6;

// Blades on plane1 and/or plane2 of `texture` (a colour slot; an unused one
// has aspect 1). Adds nothing for a texture outside the table, neither plane,
// a size of 0 or below, or a negative density, depth or seed.
void generateGrassBlades(SceneContext* scene, int texture, int size, int height, int density, int depth, int plane1,
                         int plane2, int seed, int noUnder);

// Copies of bank: mode 0 along the ground normal, 1 upright, 666 single
// impostors. A null or empty bank, another mode, or negative density, depth
// or seed adds nothing.
void generateImpostors(SceneContext* scene, const MeshObject* bank, int density, int depth, int seed, int noUnder,
                       int mode);

// Cuts the mesh into quadrant tiles about its bounds centre down to maxDepth
// (blocks of blockSize faces stay whole) and appends each tile as "GRASS".
// False once the added table is full.
bool splitGrassTiles(SceneContext* scene, int depth, int maxDepth, MeshObject* mesh);
bool splitCopyTiles(SceneContext* scene, int depth, int maxDepth, MeshObject* mesh, const MeshObject* bank);
