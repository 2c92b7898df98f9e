// The plants where the layers below wait for them: the package reader's
// vegetal routines, the daylight test's vegetal services and the scene
// records' plant queries, all installed by one call; and the scene's plant
// drawing.
#pragma once

#include <cstdint>

#include "base/math3d.h"
#include "procgen/vegetation.h"

struct PlantParameters;
struct SceneContext;

// Installs the generator into setVegetalRoutines, setDaylightServices and
// setScenePlantRoutines (the engine's static set-up runs it).
void installPlantRoutines();
// Removes what installPlantRoutines installed (the interim answers return).
void uninstallPlantRoutines();

// The generator's parameters from the package reader's plant parameters.
PlantParams plantParamsFromPackage(const PlantParameters& p);

// Plant n's first (near) generator, null when the plant has none.
VegetationGenerator* scenePlantGenerator(const SceneContext* scene, int plant);
// Plant n's position (its first generator's); false when it has none.
bool scenePlantPosition(const SceneContext* scene, int plant, Vector3* position);

// Every plant of the scene: the near generator within 40 units of the
// camera, the far one beyond, each translated to the plant's position.
void drawScenePlants(SceneContext* scene, Vector3 camera, Vector3 light);
