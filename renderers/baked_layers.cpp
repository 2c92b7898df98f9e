// The plant-shadow and emittance builds: the receivers' reduced copies, the
// plant masks and the raw cache around them, and the vertex welding the
// reduced copies go through.
#include "renderers/baked_layers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/matrix4.h"
#include "mesh/coplanar_remesh.h"
#include "mesh/face_extraction.h"
#include "mesh/mapping_math.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_orientation.h"
#include "mesh/mesh_placement.h"
#include "mesh/vertex_normals.h"
#include "mesh/vertex_weld.h"
#include "package/package_vegetals.h"
#include "physics/collision_instance.h"
#include "physics/collision_tree.h"
#include "platform/debug_print.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/projection_passes.h"
#include "scene/light_marks.h"
#include "scene/plant_silhouette.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "scene/texture_decoding.h"

namespace {

constexpr int kBuilderCapacity = 30000;
constexpr int kDaylitCopyBase = 2944;
constexpr int kToneCurveCopyBase = 2048;  // device textures from here on are the tone-curve copies
constexpr int kEmitterKind = 55;

int worldTableCount(const SceneContext* scene) { return std::clamp(scene->worldCount, 0, kSceneWorldObjects); }
int plantTableCount(const SceneContext* scene) { return std::clamp(scene->plantCount, 0, kScenePlants); }

// The plane tolerances of the fine or the coarse precision.
void setTolerances(bool fine)
{
    toleranceSmall = fine ? 1e-6f : 1e-5f;
    toleranceMedium = fine ? 1e-5f : 0.001f;
    toleranceLarge = fine ? 0.001f : 0.01f;
}

// Both builds run with the coarse tolerances and put back the precision
// they found.
struct CoarsePrecision {
    SceneContext* scene;
    int fine;
    explicit CoarsePrecision(SceneContext* s) : scene(s), fine(s->finePrecision)
    {
        setTolerances(false);
        scene->finePrecision = 0;
    }
    ~CoarsePrecision()
    {
        setTolerances(fine != 0);
        scene->finePrecision = fine ? 1 : 0;
    }
};

VertexBuffer* newLayerBuffer(unsigned format)
{
    auto* buffer = new VertexBuffer;
    VertexBuffer_construct(buffer);
    buffer->flags = format;
    allocateVertexBufferNoKeys(buffer, kLayerBufferVertices, kLayerBufferIndices);
    buffer->drawVertexCount = buffer->drawIndexCount = 0;
    return buffer;
}

void deleteLayer(VertexBuffer*& buffer)
{
    deleteVertexBuffer(buffer);
    buffer = nullptr;
}

void readRawCacheIfPending(SceneContext* scene)
{
    if (scene->rawCachePath[0] && scene->rawCacheLoaded == 0) readWriteRawTextureCache(scene, 1);
}
void writeRawCacheIfLoaded(SceneContext* scene)
{
    if (scene->rawCachePath[0] && scene->rawCacheLoaded == 1) readWriteRawTextureCache(scene, 0);
}

// The daylit copies of every texture in use, rebuilt.
void rebuildDaylitCopies(SceneContext* scene)
{
    for (int i = 0; i < kSceneTextureCount; i++) {
        if (!scene->textureTables.textures[size_t(i)].inUse) continue;
        if (scene->device) freeDeviceTexture(scene->device, kDaylitCopyBase + i);
        const TextureSlot& bump = scene->textureTables.bumps[size_t(i)];
        buildPlantLightingTexture(scene, i, bump.pixels, bump.width, bump.height);
    }
}

// One receiver: its reduced copy at the origin with a grouped partition.
struct PreparedReceiver {
    MeshObject* mesh = nullptr;
    EnvMeshEntry entry{};
    ~PreparedReceiver()
    {
        freeCollisionTree(&entry.partitionTree);
        deleteMeshObject(mesh);
    }
};

// The copy is the caller's (it is released here). False when nothing is left.
bool prepareReceiver(MeshBuilder* builder, MeshObject* copy, int depth, PreparedReceiver* out)
{
    MeshBuilder_reset(builder);
    if (!copy) return false;
    computeObjectWorldVertices(copy);
    MeshBuilder_appendWorld(builder, copy);
    deleteMeshObject(copy);
    MeshObject* emitted = MeshBuilder_emit(builder);
    if (!emitted) return false;
    MeshObject* reduced = reduceMesh(emitted);
    deleteMeshObject(emitted);
    if (!reduced || reduced->faceCount == 0) {
        deleteMeshObject(reduced);
        return false;
    }
    computeVertexNormalsAllFaces(reduced);
    reduced->position = {0.0f, 0.0f, 0.0f};
    reduced->rotation = {0.0f, 0.0f, 0.0f};
    reduced->options &= ~512;
    out->mesh = reduced;
    initCollisionTree(&out->entry.partitionTree);
    initCollisionInstanceGrouped(&out->entry, reduced, 0.0f, 0.0f, depth);
    Matrix4 identity;
    mat4Identity(&identity);
    setCollisionInstanceMatrix(&out->entry, &identity);
    return true;
}

// The temporary light of a bake: the record just past the device's lights,
// which must lie in the table. -1 when it does not.
int temporaryLight(RenderDevice* device, Vector3 position)
{
    const int light = device->lightCount;
    if (light < 0 || light >= kDeviceLightCount) return -1;
    setPointLight(device, light, position, 1.0f, 1.0f, 1.0f, 0.0f, 50.0f);
    return light;
}

bool plantCounts(const SceneContext* scene, int plant) { return scenePlantCounts(scene, plant); }

// The shadow texture of the plant lies below the tone-curve copies.
bool plantTextureFits(const SceneContext* scene, int plant)
{
    const int target = scene->plantShadowTextureBase + plant;
    return target >= 0 && target < kToneCurveCopyBase;
}

// The alpha plane of the texture the plant's description names for its
// last mesh: malloc'd, null when the slot holds no pixels.
uint8_t* plantAlphaPlane(const SceneContext* scene, int plant, int* w, int* h)
{
    *w = *h = 0;
    const auto* description = static_cast<const VegetalDescription*>(scene->plantDescriptions[plant]);
    if (!description) return nullptr;
    MeshObject* parts[10];
    const int count = scenePlantParts(scene, plant, parts, 10);
    const int last = std::clamp(count - 1, 0, 9);
    const int t = description->textures[last];
    if (t < 0 || t >= kSceneTextureCount) return nullptr;
    const TextureSlot& slot = scene->textureTables.textures[size_t(t)];
    if (!slot.pixels || slot.width <= 0 || slot.height <= 0) return nullptr;
    const size_t n = size_t(slot.width) * size_t(slot.height);
    auto* alpha = static_cast<uint8_t*>(std::malloc(n));
    if (!alpha) return nullptr;
    for (size_t k = 0; k < n; k++) alpha[k] = slot.pixels[4 * k + 3];
    *w = slot.width;
    *h = slot.height;
    return alpha;
}

void buildPlantMasks(SceneContext* scene)
{
    RenderDevice* device = scene->device;
    int size = 64;
    for (int i = 0; i < plantTableCount(scene); i++) {
        if (!plantCounts(scene, i)) continue;
        const auto* description = static_cast<const VegetalDescription*>(scene->plantDescriptions[i]);
        size = plantShadowMaskSize(scene->plantShadowQuality, description ? description->parameters[8] : 0.0f, size);
        int aw, ah;
        uint8_t* alpha = plantAlphaPlane(scene, i, &aw, &ah);
        // Without an alpha plane the mask is drawn from an opaque one.
        static const std::vector<uint8_t> kOpaque(16 * 16, 255);
        uint8_t* mask = alpha ? renderVegetalSilhouette(scene, i, size, size, alpha, aw, ah)
                              : renderVegetalSilhouette(scene, i, size, size, kOpaque.data(), 16, 16);
        std::free(alpha);
        std::free(scene->plantShadowMasks[i]);
        scene->plantShadowMasks[i] = mask;
        scene->plantShadowMaskSizes[i] = static_cast<int16_t>(mask ? size : 0);
        if (!mask || !device) continue;
        if (!plantTextureFits(scene, i)) {
            debugPrintf("Plant %d: shadow texture %d would overwrite the tone-curve copies; skipped\n", i,
                        scene->plantShadowTextureBase + i);
            continue;
        }
        std::vector<uint8_t> image(size_t(size) * size * 4);
        for (size_t k = 0; k < size_t(size) * size; k++) {
            image[k * 4] = image[k * 4 + 1] = image[k * 4 + 2] = 255;
            image[k * 4 + 3] = mask[k];
        }
        setTextureImage(device, scene->plantShadowTextureBase + i, size, size, image.data(), size, size, 1);
    }
}

// The faces with a zero mode byte of a reversed copy of R.
MeshObject* plantReceiverCopy(const MeshObject* object)
{
    MeshObject* inverted = duplicateInvertedObject(object);
    if (!inverted) return nullptr;
    for (int f = 0; f < inverted->faceCount; f++) inverted->faces[f].tag = inverted->faces[f].ref != 0 ? 1 : 0;
    MeshObject* kept = extractTaggedFaces(inverted, 0);
    deleteMeshObject(inverted);
    return kept;
}

// One layer per world object that `receives`: a fresh buffer, the
// receiver's reduced copy (`copy` of the object) with a partition of the
// depth, the bakes (`bake`, with the buffer as the device's projection
// target) and the buffer released when nothing was written. The builder of
// the receiver copies lives for the whole pass; the target goes back to the
// device's own buffer at its end.
template <typename Receives, typename Copy, typename Bake>
void bakeReceivers(SceneContext* scene, VertexBuffer** layers, unsigned format, int depth, Receives receives, Copy copy,
                   Bake bake)
{
    RenderDevice* device = scene->device;
    VertexBuffer* spare = device->projectionTarget;
    MeshBuilder builder;
    MeshBuilder_init(&builder, kBuilderCapacity, kBuilderCapacity);
    for (int r = 0; r < worldTableCount(scene); r++) {
        const MeshObject* object = scene->worldObjects[r];
        if (!object || !receives(object)) continue;
        VertexBuffer*& layer = layers[r];
        layer = newLayerBuffer(format);
        PreparedReceiver receiver;
        if (prepareReceiver(&builder, copy(object), depth, &receiver)) {
            device->projectionTarget = layer;
            bake(&receiver.entry);
            device->projectionTarget = spare;
        }
        if (layer->drawIndexCount == 0) deleteLayer(layer);
    }
    MeshBuilder_destroy(&builder);
    device->projectionTarget = spare;
}

}  // namespace

int plantShadowMaskSize(int quality, float parameter9, int previous)
{
    const bool large = parameter9 > 3.0f;
    switch (quality) {
    case 1: return large ? 128 : 64;
    case 0: return large ? 64 : 32;
    case -1: return large ? 32 : 16;
    default: return previous;
    }
}

void releasePlantShadows(SceneContext* scene)
{
    if (!scene) return;
    for (int i = 0; i < kScenePlants; i++) {
        if (!scene->plantShadowMasks[i]) continue;
        std::free(scene->plantShadowMasks[i]);
        scene->plantShadowMasks[i] = nullptr;
        scene->plantShadowMaskSizes[i] = 0;
        if (scene->device && plantTextureFits(scene, i))
            freeDeviceTexture(scene->device, scene->plantShadowTextureBase + i);
    }
    for (VertexBuffer*& buffer : scene->plantShadowBuffers) deleteLayer(buffer);
}

void releaseEmittance(SceneContext* scene)
{
    if (!scene) return;
    for (VertexBuffer*& buffer : scene->emittanceBuffers) deleteLayer(buffer);
}

void buildPlantShadows(SceneContext* scene)
{
    if (!scene) return;
    // A build over an earlier one would overwrite (and leak) its layers.
    releasePlantShadows(scene);
    CoarsePrecision precision(scene);
    if (plantTableCount(scene) == 0) return;
    RenderDevice* device = scene->device;
    if (!device) return;
    // The plants' boxes are read where they are used (scenePlantShadowBox).
    // The raw cache, the daylit copies and the plant masks.
    readRawCacheIfPending(scene);
    rebuildDaylitCopies(scene);
    buildPlantMasks(scene);
    writeRawCacheIfLoaded(scene);
    // The bake's device state: the scene's ambient colour, projection passes 66.
    setAmbientColor(device, scene->ambient.x, scene->ambient.y, scene->ambient.z);
    setRenderState(device, kProjectionPassState, 66);
    // The receivers' plant-shadow layers.
    const Vector3 D = scene->dayLightVector;
    bakeReceivers(
        scene, scene->plantShadowBuffers, kPlantShadowLayerFormat, 9,
        [](const MeshObject* o) { return o->kind == 2 && std::strcmp(o->name, "UNDERWATER") != 0; },
        [](const MeshObject* o) { return plantReceiverCopy(o); },
        [&](EnvMeshEntry* receiver) {
            bool first = true;
            for (int j = 0; j < plantTableCount(scene); j++) {
                if (!plantCounts(scene, j) || !plantTextureFits(scene, j)) continue;
                PlantShadowBox box;
                if (!scenePlantShadowBox(scene, j, &box)) continue;
                setRenderState(device, kCullState, kFrontClockwise);
                setRenderState(device, kBlendState, kBlendOn);
                setTextureStage0(device, scene->plantShadowTextureBase + j);
                const Vector3 boxCentre = {box.position.x, box.position.y + 0.5f * (box.minimum.y + box.maximum.y),
                                           box.position.z};
                const bool tone = scene->textureToneMode != 0;
                const Vector3 from = tone ? box.position : boxCentre;
                const int light =
                    temporaryLight(device, {from.x - 100.0f * D.x, from.y - 100.0f * D.y, from.z - 100.0f * D.z});
                if (light < 0) continue;  // no free light record: this bake is skipped
                if (tone) {
                    const float height = 0.5f * (box.maximum.y - box.minimum.y);
                    const float dx = box.maximum.x - box.minimum.x, dz = box.maximum.z - box.minimum.z;
                    const float width = std::sqrt(dx * dx + dz * dz) / 2.5f;
                    projectShadowSquareOntoObject(device, light, box.position, height, width, receiver, 1,
                                                  first ? 7u : 6u);
                } else {
                    projectShadowSquareOntoObject(device, light, boxCentre, 3.0f, 3.0f, receiver, 1, first ? 3u : 2u);
                }
                device->lightCount = light;
                first = false;
            }
        });
}

void buildEmittance(SceneContext* scene)
{
    if (!scene) return;
    releaseEmittance(scene);
    CoarsePrecision precision(scene);
    readRawCacheIfPending(scene);
    // The emitting world objects; without one there is nothing to bake.
    std::vector<int> emitters;
    for (int e = 0; e < worldTableCount(scene); e++)
        if (scene->worldObjects[e] && scene->worldObjects[e]->kind == kEmitterKind) emitters.push_back(e);
    if (emitters.empty()) return;
    RenderDevice* device = scene->device;
    if (!device) return;
    rebuildDaylitCopies(scene);
    writeRawCacheIfLoaded(scene);
    // The bake's device state: the scene's ambient colour, projection passes 66.
    setAmbientColor(device, scene->ambient.x, scene->ambient.y, scene->ambient.z);
    setRenderState(device, kProjectionPassState, 66);
    // The receivers' emittance layers.
    bakeReceivers(
        scene, scene->emittanceBuffers, kEmittanceLayerFormat, 6,
        [](const MeshObject* o) { return o->kind != kEmitterKind && std::strcmp(o->name, "NOEMITANCE") != 0; },
        [](const MeshObject* o) { return o->kind != 0 ? duplicateInvertedObject(o) : MeshObject_duplicate(o); },
        [&](EnvMeshEntry* receiver) {
            bool first = true;
            for (int e : emitters) {
                MeshObject* emitter = scene->worldObjects[e];
                // An emitter without faces has no mean normal to stand behind.
                if (emitter->faceCount <= 0) continue;
                emitter->options &= ~512;
                Matrix4 M;
                buildObjectPlacementMatrix(emitter, &M);
                Vector3 sum = {0.0f, 0.0f, 0.0f};
                for (int f = 0; f < emitter->faceCount; f++) sum = mapping::add(sum, emitter->faces[f].normal);
                const Vector3 d = mapping::normalized(mapping::scale(sum, -1.0f / float(emitter->faceCount)));
                setRenderState(device, kCullState, kFrontClockwise);
                setRenderState(device, kBlendState, kBlendOn);
                setTextureStage0(device, emitter->faces[0].texture);
                const int light = temporaryLight(device, mapping::transformPoint(d, M));
                if (light < 0) continue;
                projectEmitterOntoObject(device, light, emitter, receiver, first ? kProjectFresh : 0u);
                device->lightCount = light;
                first = false;
            }
        });
}

MeshObject* reduceMesh(const MeshObject* object)
{
    if (!object) return nullptr;
    MeshObject* c = MeshObject_duplicate(object);
    for (int pass = 0; pass < 2 && c; pass++) {
        MeshObject* w = weldVertices(c, toleranceSmall, 0.001f);
        deleteMeshObject(c);
        c = nullptr;
        if (!w) break;
        for (int f = 0; f < w->faceCount; f++) w->faces[f].tag = w->faces[f].group = 0;
        c = w->faceCount > 0 ? remeshCoplanarByTag(w, 1, 0) : nullptr;
        if (!c) c = MeshObject_duplicate(w);
        deleteMeshObject(w);
    }
    return c;
}

namespace {

struct Cell {
    int64_t x, y, z;
    bool operator==(const Cell& o) const { return x == o.x && y == o.y && z == o.z; }
};
struct CellHash {
    size_t operator()(const Cell& c) const
    {
        return size_t(c.x * 73856093) ^ size_t(c.y * 19349663) ^ size_t(c.z * 83492791);
    }
};

}  // namespace

MeshObject* weldVertices(MeshObject* object, float a, float b)
{
    if (!object) return nullptr;
    if (object->keyCount > 0 && object->keys) return weldVerticesWithKeys(object, a, b);
    // Face groups and second texture coordinates cleared.
    for (int f = 0; f < object->faceCount; f++) object->faces[f].group = 0;
    for (int v = 0; v < object->vertexCount; v++) object->vertices[v].uv2 = {0.0f, 0.0f};
    // The first earlier kept vertex that matches, found through a grid of
    // cells no smaller than the position tolerance: every vertex within a of
    // a point lies in its cell or a neighbouring one, and the lowest index
    // among them is the one a scan in order would meet first.
    const int n = object->vertexCount;
    std::vector<int> target(size_t(n), -1);
    const float cellSize = std::max(a, 1e-3f);
    auto cellOf = [&](Vector3 p, Cell* c) {
        const double x = std::floor(double(p.x) / cellSize), y = std::floor(double(p.y) / cellSize),
                     z = std::floor(double(p.z) / cellSize);
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || std::fabs(x) > 1e15 || std::fabs(y) > 1e15 ||
            std::fabs(z) > 1e15)
            return false;
        *c = {int64_t(x), int64_t(y), int64_t(z)};
        return true;
    };
    std::unordered_map<Cell, std::vector<int>, CellHash> cells;
    int kept = 0;
    for (int j = 0; j < n; j++) {
        const MeshVertex& vj = object->vertices[j];
        Cell c;
        const bool gridded = cellOf(vj.pos, &c);
        int match = -1;
        if (gridded && a > 0.0f)
            for (int64_t dx = -1; dx <= 1; dx++)
                for (int64_t dy = -1; dy <= 1; dy++)
                    for (int64_t dz = -1; dz <= 1; dz++) {
                        auto it = cells.find({c.x + dx, c.y + dy, c.z + dz});
                        if (it == cells.end()) continue;
                        for (int l : it->second) {
                            if (match >= 0 && l >= match) continue;
                            const MeshVertex& vl = object->vertices[l];
                            const float px = vj.pos.x - vl.pos.x, py = vj.pos.y - vl.pos.y, pz = vj.pos.z - vl.pos.z;
                            const float du = vj.uv.x - vl.uv.x, dv = vj.uv.y - vl.uv.y;
                            if (std::sqrt(px * px + py * py + pz * pz) < a && du * du + dv * dv < b) match = l;
                        }
                    }
        if (match >= 0) {
            target[size_t(j)] = target[size_t(match)];
            continue;
        }
        target[size_t(j)] = kept++;
        if (gridded) cells[c].push_back(j);
    }
    // 3., 5., 6.
    int faces = 0;
    for (int f = 0; f < object->faceCount; f++) {
        const int32_t* v = object->faces[f].v;
        if (v[0] < 0 || v[1] < 0 || v[2] < 0 || v[0] >= n || v[1] >= n || v[2] >= n) continue;
        const int x = target[size_t(v[0])], y = target[size_t(v[1])], z = target[size_t(v[2])];
        if (x != y && y != z && x != z) faces++;
    }
    MeshObject* result = newMeshObject();
    MeshObject_allocate(result, kept, faces);
    std::vector<uint8_t> copied(size_t(kept), 0);
    for (int j = 0; j < n; j++) {
        const int t = target[size_t(j)];
        if (copied[size_t(t)]) continue;
        copied[size_t(t)] = 1;
        MeshVertex& out = result->vertices[t];
        out = object->vertices[j];
        out.mark = out.flag = 0;
        out.work = 0;
    }
    int k = 0;
    for (int f = 0; f < object->faceCount; f++) {
        const MeshFace& source = object->faces[f];
        const int32_t* v = source.v;
        if (v[0] < 0 || v[1] < 0 || v[2] < 0 || v[0] >= n || v[1] >= n || v[2] >= n) continue;
        const int x = target[size_t(v[0])], y = target[size_t(v[1])], z = target[size_t(v[2])];
        if (x == y || y == z || x == z) continue;
        MeshFace& out = result->faces[k++];
        out = source;
        out.v[0] = x;
        out.v[1] = y;
        out.v[2] = z;
        std::memset(out.cornerUV, 0, sizeof out.cornerUV);
        out.size = 0.0f;
        out.scratch = 0;
        out.cell = 0;
        std::memset(out.contactMarks, 0, sizeof out.contactMarks);
    }
    // The welded object: face pointers, normals, settings and the moved text.
    refreshFaceVertexPointers(result);
    computeVertexNormalsAllFaces(result);
    copyObjectSettings(result, object);
    copyObjectName(result, object);
    result->text = object->text;
    result->textSize = object->textSize;
    object->text = nullptr;
    object->textSize = 0;
    return result;
}
