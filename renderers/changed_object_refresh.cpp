// The changed-object refresh of the main scene.
#include "renderers/changed_object_refresh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "mesh/mapping_math.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "mesh/vertex_normals.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "renderers/simple_path_passes.h"
#include "scene/object_properties.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "scene/simple_path_state.h"

namespace {

// What the refresh remembers between frames.
struct RefreshMemory {
    int32_t focusA = -1, focusB = -1, focusTable = 0;
    int32_t worldCount = -1, addedCount = -1;
};
RefreshMemory memory;

constexpr int32_t kGroupNormalsFlag = 0x10;

int clampedCount(int n, int limit) { return n < 0 ? 0 : (n > limit ? limit : n); }

RenderDevice* refreshDevice() { return simplePathDevice(); }

void replaceBadName(MeshObject* o, const char* fallback)
{
    if (o && !isValidObjectName(o->name)) {
        std::memset(o->name, 0, kObjectNameWindow);
        std::strcpy(o->name, fallback);
    }
}

void markModified(bool added, int n)
{
    if (n < 0) return;
    MeshObject* o = added ? sceneAddedObject(&mainScene, n) : sceneWorldObject(&mainScene, n);
    if (o) o->modified = 1;
}

// The alternate colours (pos2) kept in the world positions while the bake
// writes its colours into them, and put back after the buffer is built.
void saveAlternateColours(MeshObject* o)
{
    for (int i = 0; i < o->vertexCount; ++i) o->vertices[i].world = o->vertices[i].pos2;
}
void restoreAlternateColours(MeshObject* o)
{
    for (int i = 0; i < o->vertexCount; ++i) o->vertices[i].pos2 = o->vertices[i].world;
    computeObjectWorldVertices(o);
}

void bakeLight(MeshObject* o, BakeRow row, bool selected)
{
    const Vector3 l = mainScene.dayLightVector;
    for (int i = 0; i < o->vertexCount; ++i) {
        MeshVertex& v = o->vertices[i];
        const float d = v.worldNormal.x * l.x + v.worldNormal.y * l.y + v.worldNormal.z * l.z;
        const BakedColour c = bakedColour(row, d, selected);
        v.pos2 = {c.r, c.g, c.b};
        v.altAlpha = c.a;
    }
}

void clearFaceTags(MeshObject* o)
{
    for (int f = 0; f < o->faceCount; ++f) o->faces[f].tag = 0;
}

bool selectedIn(bool added, int n)
{
    // The selection marks are one per object number, shared by both tables.
    return selectionMode != 0 && n >= 0 && n < kSimplePathObjects && worldObjectSelected[n] != 0 &&
           (focusIsAdded != 0) == added;
}

void rebuild(VertexBuffer*& slot, MeshObject* o, uint32_t format)
{
    deleteVertexBuffer(slot);
    slot = nullptr;
    RenderDevice* d = refreshDevice();
    if (d && o->faceCount > 0) slot = buildVertexBufferFromMeshNoLightmap(d, o, format);
}

void refreshWorldObject(int n)
{
    SceneContext& s = mainScene;
    MeshObject* o = s.worldObjects[n];
    if (!o) {
        deleteVertexBuffer(s.worldVertexBuffers[n]);
        s.worldVertexBuffers[n] = nullptr;
        return;
    }
    if (o->faceCount <= 0 || !o->faces || !o->vertices) {
        o->modified = 0;
        return;
    }
    if (!o->modified) return;
    deleteMeshObject(o->derived);
    o->derived = nullptr;
    o->radius = getObjectRadius(o);
    o->modified = 0;
    computeObjectWorldVertices(o);
    saveAlternateColours(o);
    BoneTree* tree = s.worldBoneTrees[n];
    bakeLight(o, bakeRowOf(o, true, tree != nullptr, 0), selectedIn(false, n));
    clearFaceTags(o);
    if (tree) {
        // The skinned pass builds its buffer (palette or CPU format by the
        // tree's node count) from the baked colours when it finds none.
        VertexBuffer*& skinned = s.simplePath.skinnedVertexBuffers[n];
        deleteVertexBuffer(skinned);
        skinned = nullptr;
        s.simplePath.skinnedSources[n] = {};
    } else {
        rebuild(s.worldVertexBuffers[n], o, kRefreshWorldFormat);
    }
    restoreAlternateColours(o);
}

// Kind 88: three vertices of its own per face, each card's second
// coordinates the corners of an equilateral triangle of circumradius 2.
// The vertex-animation keys are expanded per corner in the same order.
void unweldCards(MeshObject* o)
{
    const int faces = o->faceCount;
    const int oldCount = o->vertexCount;
    MeshVertex* vertices = new MeshVertex[size_t(3) * faces];
    for (int f = 0; f < faces; ++f)
        for (int k = 0; k < 3; ++k) {
            const int from = o->faces[f].v[k];
            MeshVertex_construct(&vertices[3 * f + k]);
            if (from >= 0 && from < oldCount) vertices[3 * f + k] = o->vertices[from];
        }
    for (int key = 0; key < o->keyCount && o->keys; ++key) {
        KeyVertex* old = o->keys[key];
        if (!old) continue;
        KeyVertex* expanded = new KeyVertex[size_t(3) * faces]();
        for (int f = 0; f < faces; ++f)
            for (int k = 0; k < 3; ++k) {
                const int from = o->faces[f].v[k];
                if (from >= 0 && from < oldCount) expanded[3 * f + k] = old[from];
            }
        delete[] old;
        o->keys[key] = expanded;
    }
    delete[] o->vertices;
    o->vertices = vertices;
    o->vertexCount = 3 * faces;
    const float r3 = std::sqrt(3.0f);
    const Vector2 corners[3] = {{0.0f, -2.0f}, {r3, 1.0f}, {-r3, 1.0f}};
    for (int f = 0; f < faces; ++f) {
        for (int k = 0; k < 3; ++k) {
            o->faces[f].v[k] = 3 * f + k;
            o->vertices[3 * f + k].uv2 = corners[k];
        }
        o->faces[f].select2 = 0;
    }
    refreshFaceVertexPointers(o);
}

// The cards drawn back to front: the buffer's triangles ordered by the
// distance of their placed centres along the viewing direction (target
// minus eye), measured from the eye, the farthest first; ties keep their
// face order. The order goes into the buffer's index list.
void sortCardsByDepth(VertexBuffer* b, const MeshObject* o, const Vector3& eye, const Vector3& target)
{
    const int faces = o->faceCount;
    if (!b || !b->indices || faces <= 0 || b->indexCount != 3 * faces || o->vertexCount != 3 * faces) return;
    const Matrix4 m = placementFromPose(o->position, o->rotation);
    const Vector3 dir = {target.x - eye.x, target.y - eye.y, target.z - eye.z};
    std::vector<std::pair<float, int>> keys(static_cast<size_t>(faces));
    for (int f = 0; f < faces; ++f) {
        const MeshVertex* v = o->vertices + 3 * f;
        const Vector3 centre = {(v[0].pos.x + v[1].pos.x + v[2].pos.x) / 3.0f,
                                (v[0].pos.y + v[1].pos.y + v[2].pos.y) / 3.0f,
                                (v[0].pos.z + v[1].pos.z + v[2].pos.z) / 3.0f};
        const Vector3 c = mapping::transformPoint(centre, m);
        float depth = (c.x - eye.x) * dir.x + (c.y - eye.y) * dir.y + (c.z - eye.z) * dir.z;
        if (!std::isfinite(depth)) depth = 0.0f;
        keys[size_t(f)] = {depth, f};
    }
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (int j = 0; j < faces; ++j)
        for (int k = 0; k < 3; ++k) b->indices[3 * j + k] = uint32_t(3 * keys[size_t(j)].second + k);
    unlockIndexBuffer(b);
}

// Kinds above 88: quads of five vertices, the centre and four corners.
void cornerQuads(MeshObject* o)
{
    const Vector2 corners[5] = {{0, 0}, {-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    const int groups = o->vertexCount / 5;
    for (int g = 0; g < groups; ++g)
        for (int k = 0; k < 5; ++k) o->vertices[5 * g + k].uv2 = corners[k];
}

// The added object whose buffers added object n draws with (n is a
// duplicate of it), or -1.
int sharedSource(const SceneContext& s, int n)
{
    const MeshObject* o = s.addedObjects[n];
    const int source = o ? o->sourceIndex : -1;
    return source >= 0 && source < kSceneAddedObjects && source != n && s.addedObjects[source] ? source : -1;
}

// Empties added slot n. A duplicate's buffer belongs to its source, which
// still draws with it (or frees it itself): only the slot is emptied.
void releaseAddedBuffer(SceneContext& s, int n)
{
    if (sharedSource(s, n) < 0) deleteVertexBuffer(s.addedVertexBuffers[n]);
    s.addedVertexBuffers[n] = nullptr;
}

// Every duplicate forgets its source and the buffers it shared (they stay
// with the source) and is marked, so that this pass builds its own.
void dropAddedObjectSharing(SceneContext& s)
{
    for (int n = 0; n < kSceneAddedObjects; ++n) {
        MeshObject* o = s.addedObjects[n];
        if (!o || o->sourceIndex < 0) continue;
        const int source = o->sourceIndex;
        if (source < kSceneAddedObjects && source != n && s.addedKeyBuffers[n] == s.addedKeyBuffers[source])
            s.addedKeyBuffers[n] = nullptr;
        o->modified = 1;
    }
    unlinkAddedDuplicates(&s);
}

bool sharerSkipped = false;

bool refreshAddedObject(int n)
{
    SceneContext& s = mainScene;
    MeshObject* o = s.addedObjects[n];
    if (!o) {
        deleteVertexBuffer(s.addedVertexBuffers[n]);
        s.addedVertexBuffers[n] = nullptr;
        return false;
    }
    if (!o->modified) return false;
    if (sharedSource(s, n) >= 0) {
        // A duplicate draws with its source's buffers: it takes them again
        // once the source is rebuilt.
        o->modified = 0;
        sharerSkipped = true;
        return false;
    }
    o->radius = getObjectRadius(o);
    o->modified = 0;
    if (!o->vertices || o->vertexCount <= 0) return true;
    computeObjectWorldVertices(o);
    saveAlternateColours(o);
    if (o->kind < kMeshKindPoints) {
        bakeLight(o, bakeRowOf(o, false, false, 0), selectedIn(true, n));
        if (o->faces) clearFaceTags(o);
        rebuild(s.addedVertexBuffers[n], o, o->bump ? kRefreshAddedBumpFormat : kRefreshWorldFormat);
        restoreAlternateColours(o);
    } else if (o->kind == kMeshKindPoints) {
        if (o->faces && o->faceCount > 0) unweldCards(o);
        rebuild(s.addedVertexBuffers[n], o, kRefreshCardFormat);
        sortCardsByDepth(s.addedVertexBuffers[n], o, s.cameraEye, s.cameraTarget);
    } else {
        cornerQuads(o);
        RenderDevice* d = refreshDevice();
        deleteVertexBuffer(s.addedVertexBuffers[n]);
        s.addedVertexBuffers[n] = d ? buildVertexBufferFromMeshNoLightmap(d, o, kRefreshCardFormat) : nullptr;
    }
    return true;
}

}  // namespace

bool isValidObjectName(const char* name)
{
    if (!name) return false;
    for (int i = 0; i < kObjectNameWindow; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == 0) return true;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return false;
}

BakeRow bakeRowOf(const MeshObject* o, bool world, bool hasTree, int precalcLights)
{
    if (std::strncmp(o->name, "NAV", 3) == 0) return BakeRow::Navigation;
    if (!world) return BakeRow::Added;
    if (hasTree) return BakeRow::WorldTree;
    if (precalcLights != 0) return BakeRow::WorldPrecalc;
    return o->kind == 0 ? BakeRow::WorldKind0 : BakeRow::WorldOther;
}

BakedColour bakedColour(BakeRow row, float d, bool selected)
{
    const bool facing = row == BakeRow::WorldTree || row == BakeRow::WorldPrecalc || row == BakeRow::WorldOther;
    float c = std::clamp(facing ? d : -d, 0.3f, 1.0f);
    if (std::isnan(c)) c = 0.3f;
    if (row == BakeRow::Navigation) return {c, c, c, 0.5f};
    const float g = selected ? 0.0f : 1.0f;
    return {c, c * g, c, 1.0f};
}

void resetChangedObjectRefresh() { memory = RefreshMemory{}; }

void refreshChangedObjects()
{
    SceneContext& s = mainScene;
    if (s.superRendu != 0) return;
    const int worlds = clampedCount(s.worldCount, kSceneWorldObjects);
    const int addeds = clampedCount(s.addedCount, kSceneAddedObjects);
    // Names.
    for (int i = 0; i < worlds; ++i) replaceBadName(s.worldObjects[i], "WORLD");
    for (int i = 0; i < addeds; ++i) replaceBadName(s.addedObjects[i], "ADDED");
    // Focus marks: the objects the focus left and the ones it reached, in the
    // table the focus now names.
    const SceneEditing& e = s.editing;
    if (e.focusIndex != memory.focusA || e.secondObjectIndex != memory.focusB || focusIsAdded != memory.focusTable) {
        const bool added = focusIsAdded != 0;
        for (int n : {memory.focusA, memory.focusB, e.focusIndex, e.secondObjectIndex}) markModified(added, n);
    }
    // A new added-object count may have moved the objects a duplicate names:
    // every duplicate stops sharing its source's buffers and builds its own.
    if (s.addedCount != memory.addedCount) dropAddedObjectSharing(s);
    memory.worldCount = s.worldCount;
    memory.addedCount = s.addedCount;
    // Changed world objects lose their buffers; those without faces are done.
    for (int i = 0; i < worlds; ++i) {
        MeshObject* o = s.worldObjects[i];
        if (!o || !o->modified) continue;
        deleteVertexBuffer(s.worldVertexBuffers[i]);
        s.worldVertexBuffers[i] = nullptr;
        if (o->faceCount <= 0) o->modified = 0;
    }
    // Normals of changed added objects: per group or plain, by flag 0x10.
    for (int i = 0; i < addeds; ++i) {
        MeshObject* o = s.addedObjects[i];
        if (!o || !o->modified) continue;
        const bool byGroup = (o->drawFlags & kGroupNormalsFlag) != 0;
        if (byGroup && !o->tagNormalsState && o->faces) {
            for (int f = 0; f < o->faceCount; ++f) o->faces[f].tag = o->faces[f].group;
            computeVertexNormalsByTag(o);
            clearFaceTags(o);
            o->tagNormalsState = 1;
        } else if (!byGroup && o->tagNormalsState) {
            computeVertexNormals(o, -1);
            o->tagNormalsState = 0;
        }
        releaseAddedBuffer(s, i);
    }
    for (int i = 0; i < worlds; ++i) refreshWorldObject(i);
    bool addedRebuilt = false;
    sharerSkipped = false;
    for (int i = 0; i < addeds; ++i) addedRebuilt = refreshAddedObject(i) || addedRebuilt;
    if (sharerSkipped)
        for (int i = 0; i < addeds; ++i)
            if (const int source = sharedSource(s, i); source >= 0 && !s.addedVertexBuffers[i])
                s.addedVertexBuffers[i] = s.addedVertexBuffers[source];
    if (addedRebuilt)
        for (int j = 0; j < addeds; ++j)
            if (s.addedObjects[j]) parseWOProperties(&s, j);
    memory.focusA = e.focusIndex;
    memory.focusB = e.secondObjectIndex;
    memory.focusTable = focusIsAdded;
}
