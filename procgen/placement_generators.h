// The placement generators of the generation commands: copies of a template
// (a bank object, or the current object taken out of the scene) laid on a
// grid (GRID), over a shuffled lattice (POPULATED), as a random tree of ever
// smaller copies (FRACTAL) or along the shape path (SHAPED); and the cloud
// mesh of a plasma height field (CLOUDS). Randomness comes from the engine's
// table, so a line repeats from the same table position.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct MeshObject;
struct SceneContext;

constexpr int kFractalChildren = 128;

// -1 or below: the template is the current object; 0 to 4: that bank slot.
extern int32_t bankSlot;

struct FractalNode {
    float size;
    Vector3 position;
    Vector3 rotation;  // whole degrees, 0 to 359
    FractalNode* children[kFractalChildren];
};

void generateGrid(SceneContext* scene, int x, int y, int z, int gap);
void generatePopulated(SceneContext* scene);
void generateFractal(SceneContext* scene, int spread);
void generateShaped(SceneContext* scene, int orientation, int spacing);

// The fractal settings: depth, branch count (1 to 128), size percent and
// random skip; process-wide, as FRACTAL last set them.
struct FractalSettings {
    int32_t depth, branches, percent, skip;
};
extern FractalSettings fractalSettings;
struct PopulatedSettings {
    int32_t gap, cells, fill, skip;
};
extern PopulatedSettings populatedSettings;

FractalNode* buildFractalTree(int depth, const Vector3& position, float size);
FractalNode* buildSpreadFractalTree(int depth, const Vector3& position, float size);
void freeFractalTree(FractalNode* node);

// The index of the shape segment holding distance d along the path, with
// its start distance; -1 at or beyond the end.
int findShapeSegment(float d, float* start);

// CLOUDS: the field, mirrored and band-filtered as asked, meshed and
// appended to the world table as the current object at the current world
// object's position. Grids of 1 or less, or above 512 a side, add nothing.
void generateClouds(SceneContext* scene, int w, int h, int lo, int hi, int seed, int mirror, int band);
// Recursive midpoint displacement of the rectangle (x0, y0)-(x1, y1) of a
// byte field w wide.
void plasmaFill(uint8_t* field, int w, int x0, int y0, int x1, int y1);
