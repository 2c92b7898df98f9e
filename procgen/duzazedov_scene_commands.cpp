// The generation commands that act on lights, plants and the whole scene:
// the impostor rows (IMPOSTORS and its VERTICAL, SINGLE and NOUNDER forms),
// SELECTLIGHT, ADDLIGHT, REPLACE LIGHTS / VEGETALS, CREATETAG; SCENEDISPLACE,
// MAPPERFULLSCENESCALING, FULLSCENESCALING, LINK, UNLINK and the day-light
// and ambient values.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mesh/mesh_builder.h"
#include "mesh/mesh_generators.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "mesh/object_utilities.h"
#include "package/package_vegetals.h"
#include "procgen/duzazedov_links.h"
#include "procgen/grass_impostors.h"
#include "procgen/modelling_state.h"
#include "procgen/plant_routines.h"
#include "procgen/scene_command_state.h"
#include "procgen/scene_keys.h"
#include "procgen/vegetation.h"
#include "render/device/render_device.h"
#include "scene/link_table.h"
#include "scene/scene_animation.h"
#include "scene/scene_passes.h"

// Runs one command line against the scene it carries: runSceneCommands compares the first word,
// and the matching handler parses its numbers with readInt and readFloat, then edits object
// tables, device lights, plants or keyframes. LineEnd::True marks the line as consumed, even where
// a handler refused its arguments, while LineEnd::Continue leaves it to whoever comes next. The
// scene scale, the axis factors and the two position-only switches outlive a line, so a later
// scaling command starts from the previous values. Objects, anchors and lights store their
// positions separately, so displacing and scaling walk each store in turn.
int32_t selectedLight = 0;
// When nonzero, FULLSCENESCALING moves added objects without resizing them. The value stays in
// force until word 7 of a later command replaces it.
int32_t addedPositionOnly = 0;
// When nonzero, FULLSCENESCALING moves plants but skips rebuildPlant, so their geometry and
// descriptions stay as they were.
int32_t plantsPositionOnly = 0;

namespace {

constexpr int kMarkerTexture = 1023;
constexpr float kMarkerSide = 0.5f;
// This and the next two values are what ADDLIGHT uses when its line gives no attenuation, no range
// or no "FO" word.
constexpr float kDefaultAttenuation = 0.4f;
constexpr float kDefaultRange = 12.0f;
constexpr float kDefaultFoFactor = 0.042f;
constexpr int kAnchorRecords = 4;
constexpr int kVegetalVertices = 65536;
// One more than kObjectBanks, so the index kObjectBanks itself is still a valid bank slot.
constexpr int kBankSlots = kObjectBanks + 1;
// The last axis factors FULLSCENESCALING accepted; they stand in for factor words a later line
// leaves out.
Vector3 axisFactors = {1.0f, 1.0f, 1.0f};

int readInt(const DuzAzedovLine& line, int n, int fallback)
{
    int value = fallback;
    // "%d" stops at the first character that is not part of an integer, so "3.7" gives 3 and
    // "12abc" gives 12; only a word that does not start with a number gives the fallback.
    if (std::sscanf(line.word(n).c_str(), "%d", &value) != 1) value = fallback;
    return value;
}

// The word's "%f" into *value; a word without a number leaves it.
void readFloat(const DuzAzedovLine& line, int n, float* value)
{
    float v = 0;
    if (std::sscanf(line.word(n).c_str(), "%f", &v) == 1) *value = v;
}

// Words n, n + 1 and n + 2 into the vector's components (each kept when its
// word holds no number).
void readVector(const DuzAzedovLine& line, int n, Vector3* v)
{
    readFloat(line, n, &v->x);
    readFloat(line, n + 1, &v->y);
    readFloat(line, n + 2, &v->z);
}

// ---- impostors ----

struct ImpostorRow {
    const char* word;
    int noUnder;
    // Reaches generateImpostors only; the grass form does not use it.
    int mode;
    bool grass;  // without "BANK" the grass form
};
// Rows are tried from top to bottom and the first one whose word matches decides the outcome.
constexpr ImpostorRow kImpostorRows[] = {
    {"VERTICALIMPOSTORSNOUNDER", 1, 1, false},
    {"VERTICALIMPOSTORS", 0, 1, false},
    {"VERTICALSINGLEIMPOSTORSNOUNDER", 1, 666, false},
    {"VERTICALSINGLEIMPOSTORS", 0, 666, false},
    {"IMPOSTORSNOUNDER", 1, 0, true},
    {"IMPOSTORS", 0, 0, true},
};

LineEnd impostors(DuzAzedovLine& line)
{
    for (const ImpostorRow& row : kImpostorRows) {
        if (!line.is(0, row.word)) continue;
        if (line.is(1, "BANK")) {
            // A missing slot number becomes -1, which fails the range test below. The line is then
            // consumed without generating anything, just as for an empty bank.
            const int slot = readInt(line, 2, -1);
            // Words 3 and 4 are read by the form and change nothing.
            const MeshObject* bank = slot >= 0 && slot < kBankSlots ? objectBank[slot] : nullptr;
            if (bank) {
                generateImpostors(line.scene, bank, readInt(line, 5, 0), readInt(line, 6, 0), readInt(line, 7, 0),
                                  row.noUnder, row.mode);
            }
            return LineEnd::True;
        }
        // The vertical forms exist only with "BANK"; without it the line is handed on unconsumed.
        if (!row.grass) return LineEnd::Continue;
        int v[8];
        // Words 1 to 8 become the eight grass arguments in order, with 0 for a word that holds no
        // number.
        for (int k = 0; k < 8; ++k) v[k] = readInt(line, 1 + k, 0);
        generateGrassBlades(line.scene, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], row.noUnder);
        return LineEnd::True;
    }
    return LineEnd::Continue;
}

// ---- lights, plants and markers ----

RenderDevice* deviceOf(SceneContext* scene) { return scene->device; }

// The number of lights that may be indexed on the device. The clamp keeps loops inside the fixed
// light array whatever the stored count is, and a missing device gives 0, so loops bounded by this
// can use the device pointer without a test of their own.
int deviceLights(SceneContext* scene)
{
    RenderDevice* device = deviceOf(scene);
    return device ? std::clamp(device->lightCount, 0, kDeviceLightCount) : 0;
}

// The numbers sit at fixed word positions: index at 1, position at 3 to 5, colour at 7 to 9,
// attenuation at 11, range at 12, and an optional "FO" at 13 with its value at 14. Words 2, 6 and
// 10 are not read, so they must be present as fillers to keep the rest aligned.
LineEnd addLight(DuzAzedovLine& line)
{
    const int i = readInt(line, 1, -1);
    // An index that is missing or out of range consumes the line and changes nothing; both the
    // penumbra table and the device lights are indexed with it below.
    if (i < 0 || i >= kSceneLights) return LineEnd::True;
    Vector3 p = {0, 0, 0};
    float colour[3] = {0, 0, 0};
    float attenuation = kDefaultAttenuation, range = kDefaultRange;
    readVector(line, 3, &p);
    for (int k = 0; k < 3; ++k) readFloat(line, 7 + k, &colour[k]);
    readFloat(line, 11, &attenuation);
    readFloat(line, 12, &range);
    SceneContext* scene = line.scene;
    // With "FO" but no number after it, the slot keeps its earlier penumbra; without "FO" it is
    // reset to the default. This happens even when the scene has no device.
    if (line.is(13, "FO")) readFloat(line, 14, &scene->interiorPenumbra[i]);
    else scene->interiorPenumbra[i] = kDefaultFoFactor;
    if (RenderDevice* device = deviceOf(scene)) {
        std::memcpy(device->lights[i].colour, colour, sizeof colour);
        setPointLight(device, i, p, colour[0], colour[1], colour[2], attenuation, range);
    }
    return LineEnd::True;
}

// A 0.5 box of texture 1023 (or the given mesh) appended to the added table.
MeshObject* appendMarker(SceneContext* scene, const char* name, const Vector3& at, MeshObject* mesh = nullptr)
{
    // A mesh passed in keeps its own faces and textures; only the box built here gets the marker
    // texture.
    MeshObject* marker = mesh;
    if (!marker) {
        marker = newMeshObject();
        buildBoxMesh(marker, kMarkerSide, kMarkerSide, kMarkerSide);
        for (int f = 0; f < marker->faceCount; ++f) marker->faces[f].texture = kMarkerTexture;
    }
    // From here on a given mesh and a new box are treated alike: name, keys, rotation, position
    // and kind are overwritten. A name longer than the field is cut, since snprintf limits the
    // write and terminates it.
    std::snprintf(marker->name, kMeshNameSize, "%s", name);
    marker->keyCount = 0;
    marker->bump = 0;
    marker->sceneId = scene->sceneId;
    marker->rotation = {0, 0, 0};
    marker->position = at;
    marker->kind = 0;
    // Null tells the caller that the table took no object, so the marker must not be used after
    // that.
    return appendTableObject(scene, addedTable(scene), marker) >= 0 ? marker : nullptr;
}

// Turns each device light into an added marker object. The light's place goes into the marker's
// position, while its colour, range and attenuation are written into the marker's text.
LineEnd replaceLights(SceneContext* scene)
{
    RenderDevice* device = deviceOf(scene);
    for (int i = 0; i < deviceLights(scene); ++i) {
        const LightRecord& light = device->lights[i];
        char text[256];
        std::snprintf(text, sizeof text,
                      "INIT : LIGHT CENTER %2.2f %2.2f %2.2f RANGE %2.2f ATT %2.3f MEDIUMD PENUMBRA2 NOTTHIS",
                      light.colour[0], light.colour[1], light.colour[2], light.range, light.attenuation);
        MeshObject* marker = appendMarker(scene, "LIGHTREPLACE", light.position);
        if (!marker) break;  // the added table is full
        // The text is heap memory owned by the object, so the old one is freed before the new copy
        // replaces it.
        std::free(marker->text);
        marker->text = strdup(text);
        marker->drawFlags = 0;
    }
    // The scene and the device each keep a light count, and both must be cleared or the replaced
    // lights would still be counted in one of them.
    scene->lightCount = 0;
    if (device) device->lightCount = 0;
    return LineEnd::True;
}

int plantCount(SceneContext* scene) { return std::clamp(scene->plantCount, 0, kScenePlants); }

// The plant's meshes merged into one object: every slot mesh with faces, its
// faces given the slot's texture.
MeshObject* mergedPlant(const VegetationGenerator* g)
{
    MeshBuilder builder;
    MeshBuilder_init(&builder, kVegetalVertices, kVegetalVertices);
    // The test on g lets a plant without a generator through: nothing is appended, and the result
    // is whatever an empty builder emits, or a new empty object.
    for (int s = 0; g && s < kPlantSlots; ++s) {
        const MeshObject* mesh = g->slotMesh[s];
        if (!mesh || mesh->faceCount <= 0) continue;
        MeshObject* copy = MeshObject_duplicate(mesh);
        if (!copy) continue;
        // Clearing the copy's placement keeps the merged mesh in the plant's own space;
        // appendMarker later puts the whole object at the plant's position.
        copy->rotation = copy->position = {0, 0, 0};
        for (int f = 0; f < copy->faceCount; ++f) {
            MeshFace& face = copy->faces[f];
            face.tag = 0;
            face.select = 0;
            face.ref = 0;
            // Only the low 16 bits of the slot's texture value are kept: 70000 would become 4464.
            face.texture = static_cast<int16_t>(g->slotTexture[s] & 0xFFFF);
            face.texture2 = 0;
        }
        MeshBuilder_appendLocal(&builder, copy);
        deleteMeshObject(copy);
    }
    MeshObject* merged = MeshBuilder_emit(&builder);
    MeshBuilder_destroy(&builder);
    // A null result would make appendMarker build its marker box instead, so an empty object is
    // returned in its place.
    return merged ? merged : newMeshObject();
}

void deleteGenerator(VegetationGenerator*& g);

LineEnd replaceVegetals(DuzAzedovLine& line)
{
    SceneContext* scene = line.scene;
    // With "AS ADDED" each plant leaves its merged mesh behind; otherwise only a marker box marks
    // where it stood.
    const bool asAdded = line.is(2, "AS") && line.is(3, "ADDED");
    for (int i = 0; i < plantCount(scene); ++i) {
        const VegetationGenerator* g = scene->plants[i][0];
        const Vector3 at = g ? g->position : Vector3{0, 0, 0};
        // The position and the merged mesh are taken from the generator before the next line
        // deletes it.
        appendMarker(scene, "VEGETAL", at, asAdded ? mergedPlant(g) : nullptr);
        for (VegetationGenerator*& generator : scene->plants[i]) deleteGenerator(generator);
        releaseScenePlant(scene, i);  // the description and the plant's slots
    }
    scene->plantCount = 0;
    return LineEnd::True;
}

LineEnd createTag(DuzAzedovLine& line)
{
    SceneContext* scene = line.scene;
    Vector3 at = {0, 0, 0};
    readVector(line, 1, &at);
    appendMarker(scene, "TAG", at);
    // The table is fetched after the append, so the new tag is flagged as modified along with the
    // other objects.
    for (const ObjectTable& table : {worldTable(scene), addedTable(scene)}) {
        for (int n = 0; n < tableCount(table); ++n) {
            if (table.objects[n]) table.objects[n]->modified = 1;
        }
    }
    return LineEnd::True;
}

// ---- the whole scene ----

// Light i defined again at its new position, its colour, attenuation and range kept.
void moveLight(RenderDevice* device, int i, const Vector3& position)
{
    // Copied by value, because setPointLight redefines the same slot these settings are read from.
    const LightRecord light = device->lights[i];
    setPointLight(device, i, position, light.colour[0], light.colour[1], light.colour[2], light.attenuation,
                  light.range);
}

void displaceLights(SceneContext* scene, const Vector3& d)
{
    RenderDevice* device = deviceOf(scene);
    for (int i = 0; i < deviceLights(scene); ++i) {
        const Vector3& p = device->lights[i].position;
        moveLight(device, i, {p.x + d.x, p.y + d.y, p.z + d.z});
    }
}

// Calls f on the position at the start of each non-null anchor record. f gets a reference into the
// record, so what it writes changes the anchor in place.
template <class F>
void forEachAnchor(SceneContext* scene, F&& f)
{
    for (int n = 0; n < kSceneAddedObjects; ++n) {
        for (int k = 0; k < kAnchorRecords; ++k) {
            if (scene->addedPartKeys[n][k]) f(*static_cast<Vector3*>(scene->addedPartKeys[n][k]));
        }
    }
}

LineEnd sceneDisplace(DuzAzedovLine& line)
{
    SceneContext* scene = line.scene;
    Vector3 d = {0, 0, 0};
    readVector(line, 1, &d);
    // Word 4 equal to 1 moves the lights alone. Otherwise objects and anchors move, and the lights
    // go with them unless word 5 is nonzero: "SCENEDISPLACE 0 5 0 0 1" raises y by 5 and leaves
    // the lights where they are.
    if (readInt(line, 4, 0) == 1) {
        displaceLights(scene, d);
        return LineEnd::True;
    }
    for (const ObjectTable& table : {worldTable(scene), addedTable(scene)}) {
        for (int n = 0; n < tableCount(table); ++n) {
            if (table.objects[n]) vec3AddInPlace(&table.objects[n]->position, d);
        }
    }
    forEachAnchor(scene, [&](Vector3& p) { vec3AddInPlace(&p, d); });
    if (readInt(line, 5, 0) == 0) displaceLights(scene, d);
    return LineEnd::True;
}

LineEnd mapperSceneScaling(DuzAzedovLine& line)
{
    // The value is stored in the shared scene scale, so it also becomes the default for a later
    // FULLSCENESCALING. A line without a number reuses the current scale.
    readFloat(line, 1, &duzAzedovSceneScale);
    const float s = duzAzedovSceneScale;
    const ObjectTable table = activeTable(line.scene);
    for (int n = 0; n < tableCount(table); ++n) {
        MeshObject* object = table.objects[n];
        // The selection limits the work only in selection mode 1; in other modes the whole active
        // table is scaled.
        if (!object || (duzAzedovSelectionMode == 1 && !duzAzedovSelected(n))) continue;
        object->modified = 1;
        for (int i = 0; i < object->vertexCount; ++i)
            object->vertices[i].uv = {object->vertices[i].uv.x * s, object->vertices[i].uv.y * s};
    }
    return LineEnd::True;
}

Vector3 scaled(const Vector3& p, const Vector3& f) { return {p.x * f.x, p.y * f.y, p.z * f.z}; }

// Rotation and position baked into the vertices, scaled per axis and
// re-centred on the vertices' mean, which becomes the position.
void rebakeScaled(MeshObject* object, const Vector3& f)
{
    // Rotation has to be baked first, because the factors apply along the scene's axes; scaling
    // the unrotated vertices would stretch a turned object along its own axes.
    applyObjectRotation(object);
    for (int i = 0; i < object->vertexCount; ++i) object->vertices[i].pos = scaled(object->vertices[i].pos, f);
    // The mean is read before centring removes it from the vertices. With vertices at x 4 and 6
    // and a factor of 2, they become 8 and 12, the mean is 10, and the object ends with vertices
    // at -2 and 2 around position 10.
    const Vector3 mean = object->vertexCount > 0 ? getVerticesMean(object) : Vector3{0, 0, 0};
    if (object->vertexCount > 0) centerObjectOnMean(object);
    object->position = mean;
    object->rotation = {0, 0, 0};
}

// Scales the stored camera and object keys so that playback fits the scaled scene. Positions and
// offsets take the per-axis factors, while zoom, a single number, takes their mean m. Each camera
// table may be absent and is tested on its own.
void scaleKeyframes(SceneContext* scene, const Vector3& f, float m)
{
    SceneAnimation* store = scene->keyframeStore;
    if (!store || store->nbFrames < 1) return;
    // Keys 0 to the last key: the tables hold nbFrames + 1 entries, no more.
    const int entries = sceneKeyEntries(scene);
    for (int k = 0; k < entries; ++k) {
        if (store->keyEye) store->keyEye[k] = scaled(store->keyEye[k], f);
        if (store->keyTarget) store->keyTarget[k] = scaled(store->keyTarget[k], f);
        if (store->keyTargetOffset) store->keyTargetOffset[k] = scaled(store->keyTargetOffset[k], f);
        if (store->keyZoom) store->keyZoom[k] *= m;
    }
    for (int n = 0; n < kAnimationObjects; ++n) {
        scaleWorldKeyPositions(scene, n, f);
        scaleAddedKeyPositions(scene, n, f);
    }
    store->savedEye = scaled(store->savedEye, f);
    store->savedTarget = scaled(store->savedTarget, f);
    store->savedTargetOffset = scaled(store->savedTargetOffset, f);
    store->savedZoom *= m;
    // Base positions are scaled only for objects present in the table, and the second bound keeps
    // the index inside the animation arrays when the table is longer.
    for (int n = 0; n < tableCount(worldTable(scene)) && n < kAnimationObjects; ++n)
        store->worldBasePosition[n] = scaled(store->worldBasePosition[n], f);
    for (int n = 0; n < tableCount(addedTable(scene)) && n < kAnimationObjects; ++n)
        store->addedBasePosition[n] = scaled(store->addedBasePosition[n], f);
}

// A generator replacing `old`: its device, leaf-only switch, wood kind,
// blend mode and slot textures carried over (the scaling sets none).
VegetationGenerator* replacementGenerator(const VegetationGenerator* old)
{
    auto* g = new VegetationGenerator;
    // Initialisation comes before the copies, so the carried-over values are the ones that remain.
    // The position is not carried over; fullSceneScaling sets it afterwards.
    vegetalInit(g);
    g->device = old->device;
    g->leafOnly = old->leafOnly;
    g->useMetaballs = old->useMetaballs;
    g->blendMode = old->blendMode;
    std::memcpy(g->slotTexture, old->slotTexture, sizeof g->slotTexture);
    std::memcpy(g->slotValueB, old->slotValueB, sizeof g->slotValueB);
    return g;
}

// Frees a generator with its extra mesh and clears the caller's pointer, so the plant slot does
// not keep a dangling address and a second call does nothing.
void deleteGenerator(VegetationGenerator*& g)
{
    if (!g) return;
    vegetalRelease(g);
    deleteMeshObject(g->extraMesh);
    delete g;
    g = nullptr;
}

// Plant i grown again from its description with density and leaf size
// times m and the trunk times m and the scene scale; it shares the geometry
// of the last earlier plant whose parameters match. A plant without a
// description or generators is left as it is.
void rebuildPlant(SceneContext* scene, int i, float m)
{
    auto* description = static_cast<VegetalDescription*>(scene->plantDescriptions[i]);
    VegetationGenerator* near = scene->plants[i][0];
    VegetationGenerator* far = scene->plants[i][1];
    // Checked before the description is touched, so a plant that cannot be rebuilt does not end up
    // with scaled parameters and old geometry.
    if (!description || !near || !far) return;
    description->parameters[3] *= m;
    description->parameters[4] *= m;
    // With m of 2 and a scene scale of 1.5 the trunk grows threefold. The products are stored in
    // the description, so a further scaling command multiplies the already scaled values.
    description->parameters[8] *= m * duzAzedovSceneScale;
    const float trunk = description->parameters[8];
    // Both replacements are made while the old generators still exist, since their settings are
    // copied from them.
    VegetationGenerator* fresh[2] = {replacementGenerator(near), replacementGenerator(far)};
    deleteGenerator(scene->plants[i][0]);
    deleteGenerator(scene->plants[i][1]);
    const PlantParams params = plantParamsFromPackage(plantParametersOf(*description));
    for (VegetationGenerator* g : fresh) {
        g->ownParams = params;
        // params points into the same object, so a generator copied by value would still refer to
        // the original's parameters.
        g->params = &g->ownParams;
    }
    int match = -1, generated = 0;
    // Plants are rebuilt in ascending order, so earlier ones already hold their new parameters
    // when compared. The loop runs on after a match because it also counts the earlier plants that
    // are not shared copies: if plant 1 shares from plant 0, plant 2 gets a count of 1 and passes
    // 3 to vegetalGenerate.
    for (int k = 0; k < i; ++k) {
        VegetationGenerator* earlier = scene->plants[k][0];
        const auto* other = static_cast<const VegetalDescription*>(scene->plantDescriptions[k]);
        if (earlier && !earlier->sharedCopy) ++generated;
        if (!earlier || !scene->plants[k][1] || !other) continue;
        if (vegetalSameParams(&params, &earlier->ownParams, trunk, other->parameters[8])) match = k;
    }
    const char* reason = nullptr;
    for (int rank = 0; rank < 2; ++rank) {
        // A match shares geometry rank by rank, near with near and far with far. With no match and
        // invalid parameters nothing is generated, yet the fresh generator still takes the slot.
        if (match >= 0) vegetalShareFrom(fresh[rank], &fresh[rank]->ownParams, scene->plants[match][rank]);
        else if (plantParamsValid(params, trunk, &reason))
            vegetalGenerate(fresh[rank], &fresh[rank]->ownParams, trunk, 3 * generated, rank);
        scene->plants[i][rank] = fresh[rank];
    }
}

bool usableFactor(float f) { return std::isfinite(f) && f != 0.0f; }

// Scales the scene by per-axis factors from words 3 to 5, with the scene scale in word 2 and the
// position-only switches in words 7 and 8. Omitted words fall back to the values of the last
// accepted command.
LineEnd fullSceneScaling(DuzAzedovLine& line)
{
    SceneContext* scene = line.scene;
    // The new values are read into locals first, so a refused line leaves the stored scale and
    // factors unchanged.
    float sceneScale = duzAzedovSceneScale;
    Vector3 f = axisFactors;
    readFloat(line, 2, &sceneScale);
    readVector(line, 3, &f);
    // Zero or non-finite factors would flatten or poison the scene: refused.
    if (!usableFactor(sceneScale) || !usableFactor(f.x) || !usableFactor(f.y) || !usableFactor(f.z))
        return LineEnd::True;
    duzAzedovSceneScale = sceneScale;
    axisFactors = f;
    addedPositionOnly = readInt(line, 7, addedPositionOnly);
    plantsPositionOnly = readInt(line, 8, plantsPositionOnly);
    // Single-number quantities such as zoom and leaf size cannot follow three axes, so they use
    // the mean: factors 1, 2 and 3 give 2.
    const float m = (f.x + f.y + f.z) / 3.0f;
    scaleKeyframes(scene, f, m);
    const ObjectTable world = worldTable(scene);
    for (int n = 0; n < tableCount(world); ++n) {
        if (MeshObject* object = world.objects[n]) {
            object->modified = 1;
            rebakeScaled(object, f);
        }
    }
    const ObjectTable added = addedTable(scene);
    for (int n = 0; n < tableCount(added); ++n) {
        MeshObject* object = added.objects[n];
        if (!object) continue;
        // Tags only mark a place, so they move without changing size even when other added objects
        // are rescaled.
        if (addedPositionOnly || std::strcmp(object->name, "TAG") == 0) object->position = scaled(object->position, f);
        else rebakeScaled(object, f);
    }
    forEachAnchor(scene, [&](Vector3& p) { p = scaled(p, f); });
    for (int i = 0; i < plantCount(scene); ++i) {
        VegetationGenerator* near = scene->plants[i][0];
        if (!near) continue;
        // Computed before the rebuild, which deletes the generator that near points to; near must
        // not be used after that call.
        const Vector3 at = scaled(near->position, f);
        if (!plantsPositionOnly) rebuildPlant(scene, i, m);
        // The slots are read again here, because after a rebuild they hold new generators that
        // have not been given a position.
        for (VegetationGenerator* g : scene->plants[i]) {
            if (g) g->position = at;
        }
    }
    RenderDevice* device = deviceOf(scene);
    for (int i = 0; i < deviceLights(scene); ++i) moveLight(device, i, scaled(device->lights[i].position, f));
    return LineEnd::True;
}

// Words 1 to 3 into three separate floats; a component whose word holds no number keeps its
// current value. It also serves the day-light direction.
void readColour(const DuzAzedovLine& line, float* x, float* y, float* z)
{
    readFloat(line, 1, x);
    readFloat(line, 2, y);
    readFloat(line, 3, z);
}

}  // namespace

LineEnd runSceneCommands(DuzAzedovLine& line)
{
    SceneContext* scene = line.scene;
    const std::string& w0 = line.word(0);
    if (w0 == "SELECTLIGHT") {
        selectedLight = readInt(line, 1, selectedLight);
        return LineEnd::True;
    }
    if (w0 == "ADDLIGHT") return addLight(line);
    if (w0 == "REPLACE" && line.is(1, "LIGHTS")) return replaceLights(scene);
    if (w0 == "REPLACE" && line.is(1, "VEGETALS")) return replaceVegetals(line);
    if (w0 == "CREATETAG") return createTag(line);
    // Continue comes back both for words that are no impostor command and for the vertical forms
    // without "BANK", so the tests below still run.
    const LineEnd impostor = impostors(line);
    if (impostor != LineEnd::Continue) return impostor;
    if (w0 == "SCENEDISPLACE") return sceneDisplace(line);
    if (w0 == "MAPPERFULLSCENESCALING") return mapperSceneScaling(line);
    if (w0 == "FULLSCENESCALING") return fullSceneScaling(line);
    if (w0 == "UNLINK") {
        linkRemove(scene, readInt(line, 2, 0), readInt(line, 3, 0));
        return LineEnd::True;
    }
    if (w0 == "LINK") {
        // The link's point is read from words 5 to 7 and its two numbers from words 2 and 3;
        // whatever is missing counts as 0.
        Vector3 p = {0, 0, 0};
        readVector(line, 5, &p);
        linkAdd(scene, readInt(line, 2, 0), readInt(line, 3, 0), p);
        return LineEnd::True;
    }
    if (w0 == "DAYLIGHTVECTOR")
        readColour(line, &scene->dayLightVector.x, &scene->dayLightVector.y, &scene->dayLightVector.z);
    else if (w0 == "DAYLIGHT")
        readColour(line, &scene->dayLightColor.x, &scene->dayLightColor.y, &scene->dayLightColor.z);
    else if (w0 == "LIGHTCOLOR")
        readColour(line, &defaultLightColour[0], &defaultLightColour[1], &defaultLightColour[2]);
    else if (w0 == "AMBIENTINTERIOR")
        readColour(line, &scene->ambientSecond.x, &scene->ambientSecond.y, &scene->ambientSecond.z);
    else if (w0 == "AMBIENT") readColour(line, &scene->ambient.x, &scene->ambient.y, &scene->ambient.z);
    else return LineEnd::Continue;
    return LineEnd::True;
}
