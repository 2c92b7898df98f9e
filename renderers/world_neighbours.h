// The world objects' neighbour lists: per world object, the world objects
// that touch it.
#pragma once

struct SceneContext;

// Recomputes the world objects' bounds and radii, then records as neighbours
// each pair of world objects that pass the contact tests (64 per object).
void buildWorldNeighbours(SceneContext* scene);
