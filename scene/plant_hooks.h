// What the scene records ask of the plants, whose generators live in the
// procedural modelling above them: the release of a plant's generators, the
// plant's p5 test, its part meshes and its shadow box. The plants' owner
// installs the routines (installPlantRoutines); a null entry answers as a
// scene whose plants hold no generator data.
#pragma once

#include <cstdint>

struct MeshObject;
struct PlantShadowBox;
struct SceneContext;

struct ScenePlantRoutines {
    // Frees both generators of the plant and clears the two entries.
    void (*releaseGenerators)(SceneContext* scene, int plant);
    // Whether the plant counts (value p5 of its parameters above 0).
    bool (*counts)(const SceneContext* scene, int plant);
    // The plant's part meshes (the last the foliage), at most capacity; the count.
    int (*parts)(const SceneContext* scene, int plant, MeshObject** parts, int capacity);
    // Position, box offsets and p5; false when the plant cannot be read.
    bool (*shadowBox)(const SceneContext* scene, int32_t plant, PlantShadowBox* box);
};

// Installs the routines (copied; null: none).
void setScenePlantRoutines(const ScenePlantRoutines* routines);
const ScenePlantRoutines& scenePlantRoutines();
