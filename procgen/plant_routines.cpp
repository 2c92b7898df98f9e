// The installation of the plants into the package reader, the daylight
// test and the scene records.
#include "procgen/plant_routines.h"

#include <algorithm>
#include <cmath>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "package/package_log.h"
#include "package/package_vegetals.h"
#include "render/device/render_device.h"
#include "scene/light_marks.h"
#include "scene/plant_hooks.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"

namespace {

// One line per package for its refused plants: the first plant of a load is
// the one generated with seed offset 0 on the near generator.
bool refusalLogged = false;

// The generator comes from new, which pairs with the delete in releaseGenerators.
VegetationGenerator* packageInit(RenderDevice* device)
{
    auto* g = new VegetationGenerator;
    vegetalInit(g);
    g->device = device;
    return g;
}

void packageSetVariant(VegetationGenerator* g, int32_t variant)
{
    if (g) g->leafOnly = variant;
}

void packageClearInitFlag(VegetationGenerator* g)
{
    if (g) g->useMetaballs = 0;
}

// Both sides go through the same conversion, so the comparison sees exactly the values
// packageGenerate would use. A null on either side counts as different.
bool packageMatches(VegetationGenerator*, const PlantParameters* p, float value9, const PlantParameters* earlier,
                    float earlierValue9)
{
    if (!p || !earlier) return false;
    const PlantParams a = plantParamsFromPackage(*p), b = plantParamsFromPackage(*earlier);
    return vegetalSameParams(&a, &b, value9, earlierValue9);
}

// Converts, checks and only then generates. Base 0 with layer 0 marks the first plant of a load
// and re-arms the log line; after one refusal, later ones stay silent until that pair comes round
// again.
void packageGenerate(VegetationGenerator* g, const PlantParameters* p, float value9, int bufferBase, int layer)
{
    if (!g || !p) return;
    if (bufferBase == 0 && layer == 0) refusalLogged = false;
    g->ownParams = plantParamsFromPackage(*p);
    // Points into the generator itself, so the parameters outlive the reader's record, but a
    // generator must not be copied or moved bytewise. It is set before the check, so a refused
    // plant still has parameters for queries such as plantCounts.
    g->params = &g->ownParams;
    const char* reason = nullptr;
    if (!plantParamsValid(g->ownParams, value9, &reason)) {
        if (!refusalLogged) packageLog("Package load: a vegetal is skipped (%s)\n", reason ? reason : "bad parameters");
        refusalLogged = true;
        return;
    }
    vegetalGenerate(g, &g->ownParams, value9, bufferBase, layer);
}

void packageShareFrom(VegetationGenerator* g, const PlantParameters* p, VegetationGenerator* source)
{
    if (!g || !p) return;
    // The generator keeps its own converted copy here too, so its parameters do not hang on the
    // reader's record or on the source.
    g->ownParams = plantParamsFromPackage(*p);
    vegetalShareFrom(g, &g->ownParams, source);
}

void packageSetPosition(VegetationGenerator* g, Vector3 position)
{
    if (g) g->position = position;
}

void releaseGenerators(SceneContext* scene, int plant)
{
    if (!scene || !isPlantNumber(plant)) return;
    // Iterates by reference so that each slot can be set to null once its generator is gone, which
    // makes a second call do nothing. The extra mesh is reached through the generator and so has
    // to go before it.
    for (VegetationGenerator*& g : scene->plants[plant]) {
        if (!g) continue;
        vegetalRelease(g);
        deleteMeshObject(g->extraMesh);
        delete g;
        g = nullptr;
    }
}

// A plant counts only when it has parameters and a leaf size above zero.
bool plantCounts(const SceneContext* scene, int plant)
{
    const VegetationGenerator* g = scenePlantGenerator(scene, plant);
    return g && g->params && g->params->leafSize > 0.0f;
}

// Hands out one mesh per level plus one, so 3 levels give 4 parts. The answer is all or nothing: a
// missing mesh or too little capacity returns 0, and parts may then already hold some pointers, so
// callers must go by the count. The meshes still belong to the generator.
int plantParts(const SceneContext* scene, int plant, MeshObject** parts, int capacity)
{
    const VegetationGenerator* g = scenePlantGenerator(scene, plant);
    if (!g || !g->params) return 0;
    const int count = std::clamp(g->params->levels, 0, kPlantMaxLevels) + 1;
    if (count > capacity) return 0;
    for (int s = 0; s < count; s++) {
        if (!g->slotMesh[s]) return 0;
        parts[s] = g->slotMesh[s];
    }
    return count;
}

bool plantShadowBox(const SceneContext* scene, int32_t plant, PlantShadowBox* box)
{
    const VegetationGenerator* g = scenePlantGenerator(scene, plant);
    if (!g || !g->params) return false;
    box->position = g->position;
    box->minimum = g->plantMin;
    box->maximum = g->plantMax;
    box->p5 = g->params->leafSize;
    return true;
}

bool vegetalPosition(const SceneContext* scene, int vegetal, Vector3* position)
{
    return scenePlantPosition(scene, vegetal, position);
}

// The plant's shadow mask when the scene has one, else its box.
bool shadedByVegetal(SceneContext* scene, int vegetal, Vector3 point, float margin)
{
    // The number is checked before it indexes the mask array. The margin matters only for the
    // mask; the box test takes none.
    if (!isPlantNumber(vegetal)) return false;
    if (scene->plantShadowMasks[vegetal]) return plantMaskShadowsPoint(scene, vegetal, point, margin);
    return plantBoxShadowsPoint(scene, vegetal, point);
}

// The box of the first generator; false when it holds no geometry.
bool shadedByVegetalBox(SceneContext* scene, int vegetal, Vector3 point, float)
{
    const VegetationGenerator* g = scenePlantGenerator(scene, vegetal);
    // A minimum above the maximum marks a box that no geometry has widened.
    if (!g || g->plantMin.x > g->plantMax.x) return false;
    return plantBoxShadowsPoint(scene, vegetal, point);
}

}  // namespace

PlantParams plantParamsFromPackage(const PlantParameters& p)
{
    PlantParams q{};
    q.levels = p.species;
    q.compared = p.growth[0];
    q.lengthRatio = p.growth[1];
    q.radiusRatio = p.growth[2];
    q.density = p.growth[3];
    q.leafSize = p.growth[4];
    q.sides = p.integers[0];
    q.spread = p.integers[1];
    q.branchStart = p.growth8;
    q.random = &plantRandomTable;
    const float tube = p.value10;
    // Converting a float that is not finite or does not fit an int is undefined, so such values
    // become 0. Others are cut towards zero, 3.7 giving 3.
    q.tubeLevels = std::isfinite(tube) && std::fabs(tube) < 1.0e9f ? int32_t(tube) : 0;
    q.gnarl = p.values11to16[0];
    // The first of the six values has gone to gnarl. The other five fill stored 0 to 4, and
    // value17 takes the last place.
    for (int i = 0; i < 5; i++) q.stored[i] = p.values11to16[i + 1];
    q.stored[5] = p.value17;
    return q;
}

VegetationGenerator* scenePlantGenerator(const SceneContext* scene, int plant)
{
    if (!scene || !isPlantNumber(plant)) return nullptr;
    return scene->plants[plant][0];
}

bool scenePlantPosition(const SceneContext* scene, int plant, Vector3* position)
{
    const VegetationGenerator* g = scenePlantGenerator(scene, plant);
    if (!g || !position) return false;
    *position = g->position;
    return true;
}

void installPlantRoutines()
{
    // The empty braces leave any routine not set below as null.
    VegetalRoutines r{};
    r.init = packageInit;
    r.setParamsA = vegetalSetParamsA;
    r.setParamsB = vegetalSetParamsB;
    r.setVariant = packageSetVariant;
    r.clearInitFlag = packageClearInitFlag;
    r.matches = packageMatches;
    r.generate = packageGenerate;
    r.shareFrom = packageShareFrom;
    r.setPosition = packageSetPosition;
    r.free = vegetalFree;
    setVegetalRoutines(&r);
    setDaylightServices(DaylightServices{vegetalPosition, shadedByVegetal, shadedByVegetalBox});
    const ScenePlantRoutines plants{releaseGenerators, plantCounts, plantParts, plantShadowBox};
    setScenePlantRoutines(&plants);
}

void uninstallPlantRoutines()
{
    setVegetalRoutines(nullptr);
    setDaylightServices(DaylightServices{});
    setScenePlantRoutines(nullptr);
}

void drawScenePlants(SceneContext* scene, Vector3 camera, Vector3 light)
{
    if (!scene) return;
    const int plants = std::clamp(scene->plantCount, 0, kScenePlants);
    for (int p = 0; p < plants; p++) {
        VegetationGenerator* near = scene->plants[p][0];
        // The near generator decides for the whole plant: without it, or without its device, the
        // far one is not drawn either.
        if (!near || !near->device) continue;
        const Vector3 at = near->position;
        const float dx = at.x - camera.x, dy = at.y - camera.y, dz = at.z - camera.z;
        // Distance and translation both use the near generator's position, so the far one is drawn
        // in the same place whatever its own position says.
        VegetationGenerator* g =
            std::sqrt(dx * dx + dy * dy + dz * dz) < kPlantNearDistance ? near : scene->plants[p][1];
        if (!g) continue;
        Matrix4 world;
        Matrix4_construct(&world);
        mat4AddTranslationVec(&world, &at);
        setDeviceWorldMatrix(g->device, &world);
        vegetalDrawLit(g, camera, light);
    }
    // The device still holds the last plant's translation, which would shift whatever is drawn
    // next without a matrix of its own.
    if (scene->device) setWorldIdentity(scene->device);
}
