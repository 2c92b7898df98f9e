// Lightmap texels: per light slot an intensity falling with distance and
// faded to nothing at the scene's reach, the daylight's unclamped term, the
// ambient base by object kind, and the direction sum in the patch's tangent
// frame; images reduced for small patches and stored at the patch's entries.
#include "renderers/world_lighting.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/marker_values.h"
#include "base/matrix4.h"
#include "mesh/lightmap_patches.h"
#include "mesh/mesh_object.h"
#include "platform/debug_print.h"
#include "platform/key_input.h"
#include "procgen/vegetation.h"
#include "render/device/lightmap_atlas.h"
#include "render/device/render_device.h"
#include "scene/scene_context.h"
#include "scene/texture_slots.h"
#include "scene/texture_uploads.h"

// Lights objects by two routes that share computePatchImages and finishPatch. The direct route,
// precalcWorldObjectLighting, builds the patches, allocates atlas tiles and fills them at once.
// The worker route is split in three: prepareObjectEdges numbers the patches and reserves their
// entries, precalcWorldObjectLightingWorker computes the images and queues copies, and
// finishWorldLighting uploads the queues. Those steps must run in that order, and objects must be
// numbered in the order they are uploaded, since faces name entries before the tiles exist.
float lightAttenuationScale = 1.0f;

namespace {

// A link with this value means daylight, not an empty slot; other values outside the device's
// light range count as empty.
constexpr int kDaylightSlot = kNotSet;
// Slots 0 to 2 can be switched by the seven combinations; slots 3 to 5 are added to all of them.
constexpr int kLightSlotsUsed = 6;
constexpr int kMaxImageSide = 512;  // the reductions' scratch buffer serves up to this side

// Set on a thread while it runs the worker variant: the main-thread routines
// (shared scratch, device calls) must never run there.
thread_local bool insideLightingWorker = false;

Vector3 sub(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 scale(Vector3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
Vector3 add(Vector3 a, Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
float length(Vector3 a) { return std::sqrt(dot(a, a)); }

// Points are row vectors: the translation sits in m[12] to m[14]. Normals go through rotate
// instead, which leaves it out.
Vector3 transform(const Matrix4& m, Vector3 p)
{
    return {p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12], p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
            p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]};
}

Vector3 rotate(const Matrix4& m, Vector3 p)
{
    return {p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8], p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9],
            p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10]};
}

// The fraction is cut off, not rounded: 0.5 gives 127, and 255 is reached from 1.0 upwards.
uint8_t channelByte(float v)
{
    if (!(v > 0.0f)) return 0;  // negatives (a face turned from the daylight) and NaN
    if (v >= 1.0f) return 255;
    return uint8_t(int(v * 255.0f));
}

bool worldIndexValid(const SceneContext* scene, int w)
{
    return scene && w >= 0 && w < kSceneWorldObjects && w < scene->worldCount && scene->worldObjects[w];
}

bool smoothShaded(const SceneContext* scene, int w) { return scene->package.smoothing[w] == 1; }

// Returns 0 for a side outside 1 to 512; both lighting routes then compute no images.
int imageSide(const SceneContext* scene)
{
    const int n = scene->lightmapPageSize;
    return n >= 1 && n <= kMaxImageSide ? n : 0;
}

// The eight n x n RGBA images of one patch: combinations 1 to 7, then the direction image.
constexpr int kNoReduction = 4;  // images at full size
// One instance serves all patches of an object in turn, so anything that outlives the patch must
// be copied out. The reduction is 1 for a quarter of the side, 2 for half and 4 for full size.
struct PatchImages {
    std::vector<uint8_t> image[kLightmapEntriesPerPatch];
    int reduction = kNoReduction;
};

struct ObjectFrame {
    Matrix4 rotation;   // R: rotation only
    Matrix4 placement;  // M: R then the position
    bool underwater;
};

ObjectFrame objectFrame(const MeshObject* o)
{
    ObjectFrame f;
    mat4Identity(&f.rotation);
    mat4MulEulersDegrees(&f.rotation, o->rotation.x, o->rotation.y, o->rotation.z);
    f.placement = f.rotation;
    mat4AddTranslation(&f.placement, o->position.x, o->position.y, o->position.z);
    // The name is copied with a terminator added, because strstr would run past a name that fills
    // its whole field.
    char name[kMeshNameSize + 1];
    std::memcpy(name, o->name, kMeshNameSize);
    name[kMeshNameSize] = 0;
    f.underwater = std::strstr(name, "UNDERWATER") != nullptr;
    return f;
}

void computePatchImages(const SceneContext* scene, const MeshObject* o, const ObjectFrame& frame,
                        const LightmapPatch& patch, int n, PatchImages* out)
{
    const Vector3 O = patch.origin;
    const Vector3 E1 = sub(patch.cornerA, O), E2 = sub(patch.cornerB, O);
    const float l1 = length(E1), l2 = length(E2);
    Vector3 N = rotate(frame.rotation, patch.normal);
    // For kinds other than 0 the normal is turned round, which reverses which side of the face
    // counts as lit.
    if (o->kind != 0) N = scale(N, -1.0f);
    // The sign of the texture area tells a mirrored mapping: deltas (1, 0) and (0, 1) give 1,
    // swapped they give -1. It turns the tangent along the first edge.
    const float s = patch.uvDeltaA.x * patch.uvDeltaB.y - patch.uvDeltaA.y * patch.uvDeltaB.x > 0.0f ? 1.0f : -1.0f;
    // A zero side gives no tangent term along it.
    const float k1 = l1 > 0.0f ? s / l1 : 0.0f, k2 = l2 > 0.0f ? 1.0f / l2 : 0.0f;

    const Vector3 D = scene->dayLightVector;
    // Positive when the face looks against the daylight vector, and scaled by that vector's
    // length. It is not clamped, so a face turned away loses light: base 0.3 with day colour 1 and
    // G = -0.2 leaves 0.1.
    const float G = -dot(N, D);
    const float dl = length(D);
    const Vector3 Ld = dl > 0.0f ? scale(D, -1.0f / dl) : Vector3{0, 0, 0};
    const float tx = dot(Ld, E1) * k1, ty = dot(Ld, E2) * k2;

    const RenderDevice* device = scene->device;
    const float reach = scene->precalcDistance;
    // The fade covers the last 30 percent of the reach. For a reach of 1000 the factor is 1 at
    // 700, 1 - sqrt(75 / 300) = 0.5 at 775 and 0 from 1000 on. A reach of 0 gives 0 before the
    // division by the zero width is made.
    const float fadeStart = 0.7f * reach, fadeWidth = 0.3f * reach;
    const Vector3 dayColour = frame.underwater
                                  ? scene->underwaterColor
                                  : Vector3{scene->dayLightColor.x, scene->dayLightColor.y, scene->dayLightColor.z};
    Vector3 base;
    if (o->kind == 2)
        base = frame.underwater ? Vector3{0, 0, 0} : Vector3{scene->ambient.x, scene->ambient.y, scene->ambient.z};
    else base = {scene->ambientSecond.x, scene->ambientSecond.y, scene->ambientSecond.z};
    const float attScale = lightAttenuationScale;

    for (auto& image : out->image) image.assign(size_t(n) * size_t(n) * 4, 0);
    // Dividing by n - 1 puts the first and last texels exactly on the patch's corners: with n =
    // 64, column 63 lies at the far end of E1. finishPatch maps the coordinates to texel centres
    // to match.
    const float step = n > 1 ? 1.0f / float(n - 1) : 0.0f;  // n = 1: the patch origin alone
    for (int r = 0; r < n; r++)
        for (int c = 0; c < n; c++) {
            const Vector3 local = add(add(O, scale(E1, float(c) * step)), scale(E2, float(r) * step));
            const Vector3 W = transform(frame.placement, local);
            // Starts straight out of the surface, so a texel without any light still has a valid
            // direction.
            Vector3 direction{0.0f, 0.0f, 1.0f};
            Vector3 slot[kLightSlotsUsed] = {};
            for (int i = 0; i < kLightSlotsUsed; i++) {
                const int L = o->lightLinks[i];
                // Must be tested before the range check below, which would drop the daylight as an
                // empty slot if its marker lies outside the light range.
                if (L == kDaylightSlot) {
                    direction = add(direction, {tx, ty, G});
                    slot[i] = scale(dayColour, G);
                    continue;
                }
                if (L < 0 || L >= kDeviceLightCount || !device) continue;  // no light in the slot
                const LightRecord& light = device->lights[L];
                const Vector3 d = sub(light.position, W);
                const float dist = length(d);
                if (!(dist > 0.0f)) continue;  // a light on the texel has no direction
                const Vector3 u = scale(d, 1.0f / dist);
                const float cosL = dot(u, N);
                float intensity = 0.0f;
                if (dist <= light.range) {
                    // Falls with 1 / distance: attenuation 0.01 at scale 1 and distance 50 gives
                    // 2. The lower bound avoids a division by zero for lights without attenuation.
                    // Values above 1 are kept until channelByte clamps the final sum.
                    if (cosL > 0.0f) intensity = 1.0f / (std::max(light.attenuation * attScale, 1e-6f) * dist);
                    if (dist > fadeStart)
                        intensity =
                            dist < reach ? intensity * (1.0f - std::sqrt((dist - fadeStart) / fadeWidth)) : 0.0f;
                }
                Vector3 t{dot(u, E1) * k1, dot(u, E2) * k2, cosL};
                // Reduced to unit length, so a light's brightness does not weigh in the direction
                // sum; lights behind the surface add nothing.
                vec3Normalize(&t);
                if (t.z < 0.0f) t = {0, 0, 0};
                direction = add(direction, t);
                const float k = intensity * cosL;
                slot[i] = {k * light.colour[0], k * light.colour[1], k * light.colour[2]};
            }
            const Vector3 always = add(add(slot[3], slot[4]), slot[5]);
            const size_t texel = (size_t(r) * size_t(n) + size_t(c)) * 4;
            // Bit i of m switches slot i: m = 5 adds slots 0 and 2 and lands in image 4.
            // Combination 0 is left out because unlit faces use the shared ambient tile.
            for (int m = 1; m <= 7; m++) {
                Vector3 colour = add(base, always);
                if (m & 1) colour = add(colour, slot[0]);
                if (m & 2) colour = add(colour, slot[1]);
                if (m & 4) colour = add(colour, slot[2]);
                uint8_t* p = &out->image[m - 1][texel];
                p[0] = channelByte(colour.x), p[1] = channelByte(colour.y), p[2] = channelByte(colour.z), p[3] = 255;
            }
            // Unit length keeps the bytes below within 1 to 255. A direction of (0, 0, 1) is
            // stored as 128, 128, 255; x and y are stored with their sign reversed.
            vec3Normalize(&direction);
            uint8_t* p = &out->image[7][texel];
            p[0] = uint8_t(int(128.0f - direction.x * 127.0f));
            p[1] = uint8_t(int(128.0f - direction.y * 127.0f));
            p[2] = uint8_t(int(128.0f + direction.z * 127.0f));
            p[3] = 128;
        }
    // The product of the side lengths picks the tile size: 2 by 3 gives 6 and a quarter, 5 by 5
    // gives 25 and half, 6 by 6 gives exactly 36 and full size.
    const float q = l1 * l2;
    out->reduction = q < 6.25f ? 1 : q < 36.0f ? 2 : 4;
}

// The faces of each patch label 1 .. P in face order (a counting sort on the
// tags), so that finishing a patch walks its own faces, not every face of
// the object once per patch.
struct PatchFaces {
    std::vector<int> start;  // label k's faces: faces[start[k] .. start[k + 1])
    std::vector<int> faces;
    // Vertex v was last taken by the patch of this label (0 none).
    std::vector<int> vertexLabel;
    // Counts go one place beyond their label, so the running sum turns them into start positions.
    // Tags 2, 1, 2 with P = 2 give counts 0, 0, 1, 2, then starts 0, 0, 1, 3 and the face list 1,
    // 0, 2: label 1 owns face 1, label 2 faces 0 and 2. Tags outside 1 to P are ignored.
    PatchFaces(const MeshObject* o, int P)
        : start(size_t(std::max(P, 0)) + 2, 0), vertexLabel(size_t(o->vertexCount), 0)
    {
        auto labelled = [&](int f) { return o->faces[f].tag >= 1 && o->faces[f].tag <= P; };
        for (int f = 0; f < o->faceCount; f++)
            if (labelled(f)) start[size_t(o->faces[f].tag) + 1]++;
        for (size_t k = 1; k < start.size(); k++) start[k] += start[k - 1];
        faces.resize(size_t(start.back()));
        std::vector<int> next(start.begin(), start.end() - 1);
        for (int f = 0; f < o->faceCount; f++)
            if (labelled(f)) faces[size_t(next[size_t(o->faces[f].tag)]++)] = f;
    }
};

// A patch's last steps: its vertices' second texture coordinates onto
// the texel centres of a tile of the reduction's size (each vertex once), its
// faces at entry T.
void finishPatch(MeshObject* o, int label, int reduction, int T, PatchFaces& patches)
{
    // The tile's side in texels: with a cell size of 64, reductions 1, 2 and 4 give 16, 32 and 64.
    const int st = reduction * lightmapCellSize / 4;
    const float fst = float(st > 0 ? st : 1);
    // Maps 0 to 1 onto the first and last texel centres, so filtering does not reach into a
    // neighbouring tile. For 16 texels the offset is 0.03125 and the span 0.9375, so 1 becomes
    // 0.96875, or 15.5 / 16.
    const float span = (fst - 0.5f) / fst - 0.5f / fst, offset = 0.5f / fst;
    for (int i = patches.start[size_t(label)]; i < patches.start[size_t(label) + 1]; i++) {
        MeshFace& face = o->faces[patches.faces[size_t(i)]];
        for (int c = 0; c < 3 && st > 0; c++) {
            const int v = face.v[c];
            // The mapping is applied in place, so doing it twice would shrink the coordinates
            // again. The mark holds per label: a vertex used by faces of two patches would be
            // mapped by both.
            if (patches.vertexLabel[size_t(v)] == label) continue;
            patches.vertexLabel[size_t(v)] = label;
            Vector2& uv = o->vertices[v].uv2;
            uv.x = uv.x * span + offset;
            uv.y = uv.y * span + offset;
        }
        // group is the patch's first entry and aux the direction image right behind it, matching
        // the order in entryOf.
        face.group = T;
        face.aux = T + 1;
    }
}

int highestLabel(const MeshObject* o)
{
    int p = 0;
    for (int f = 0; f < o->faceCount; f++) p = std::max(p, int(o->faces[f].tag));
    return p;
}

// Must pass before PatchFaces and finishPatch, which use the vertex indices without checking them.
bool facesValid(const MeshObject* o)
{
    if (!o->faces || !o->vertices || o->faceCount < 1) return false;
    for (int f = 0; f < o->faceCount; f++)
        for (int c = 0; c < 3; c++)
            if (o->faces[f].v[c] < 0 || o->faces[f].v[c] >= o->vertexCount) return false;
    return true;
}

}  // namespace

// Reserves atlas entries without allocating tiles: with the counter at 40 and three patches, the
// base is 40 and the counter moves to 64. The patch array stays with the object until the worker
// frees it or the object is numbered again.
void numberLightmapPatches(SceneContext* scene, int w)
{
    if (!worldIndexValid(scene, w)) return;
    MeshObject* o = scene->worldObjects[w];
    if (o->faceCount < 1) return;
    std::memset(o->slotLitMarks, 0, sizeof o->slotLitMarks);
    if (smoothShaded(scene, w)) return;
    delete[] o->lightmapPatches;
    int count = 0;
    o->lightmapPatches = buildLightmapPatches(o, &count);
    o->lightmapBase = scene->lightmapPageCount;
    o->lightmapPatchCount = o->lightmapPatches ? highestLabel(o) : 0;
    scene->lightmapPageCount += kLightmapEntriesPerPatch * o->lightmapPatchCount;
}

// Uses up what numberLightmapPatches left: lightmapBase moves on by one patch's entries per label
// and the patch array is freed, so another run needs a new numbering. It makes no device calls;
// the second parameter is ignored.
void precalcWorldObjectLightingWorker(SceneContext* scene, int, int w)
{
    if (!worldIndexValid(scene, w)) return;
    insideLightingWorker = true;
    MeshObject* o = scene->worldObjects[w];
    std::memset(o->slotLitMarks, 0, sizeof o->slotLitMarks);
    LightmapPatch* patches = o->lightmapPatches;
    const int n = imageSide(scene);
    if (!smoothShaded(scene, w) && patches && n > 0 && facesValid(o)) {
        const ObjectFrame frame = objectFrame(o);
        // Never more patches than were numbered, or the faces would name entries reserved for
        // another object.
        const int P = std::min(highestLabel(o), o->lightmapPatchCount);
        PatchFaces marks(o, P);
        PatchImages images;
        for (int k = 1; k <= P; k++) {
            const int T = o->lightmapBase;
            o->lightmapBase += kLightmapEntriesPerPatch;
            if (closeRequestPending()) {  // the player closes: the patches left get no images
                // The faces still get their reserved entry, so their numbering stays the same with
                // or without images.
                finishPatch(o, k, kNoReduction, T, marks);
                continue;
            }
            computePatchImages(scene, o, frame, patches[k], n, &images);
            for (int i = 0; i < kLightmapEntriesPerPatch; i++) {
                const uint8_t* source = images.image[i].data();
                // The queue needs a block of its own per tile, because the next patch overwrites
                // the images.
                uint8_t* copy = images.reduction == 1   ? quarterSquareImageCopy(scene, source)
                                : images.reduction == 2 ? halveSquareImageCopy(scene, source)
                                                        : static_cast<uint8_t*>(std::malloc(images.image[i].size()));
                if (copy && images.reduction == 4) std::memcpy(copy, source, images.image[i].size());
                // An accepted copy belongs to the queue; a refused one is freed here, and freeing
                // null does nothing.
                if (!copy || !addPendingLightmapTile(scene, w, images.reduction, copy)) std::free(copy);
            }
            finishPatch(o, k, images.reduction, T, marks);
        }
    }
    // Cleared after freeing, so the delete in the next numbering does not free the array twice.
    delete[] o->lightmapPatches;
    o->lightmapPatches = nullptr;
    insideLightingWorker = false;
}

// Keeps its patch array local and leaves lightmapPatches and lightmapBase alone, so it needs no
// numbering beforehand. Entries come from the atlas as the tiles are allocated.
void precalcWorldObjectLighting(SceneContext* scene, int w)
{
    assert(!insideLightingWorker);  // shared scratch and device calls: main thread only
    if (!worldIndexValid(scene, w)) return;
    MeshObject* o = scene->worldObjects[w];
    if (o->faceCount < 1) return;
    std::memset(o->slotLitMarks, 0, sizeof o->slotLitMarks);
    if (smoothShaded(scene, w)) return;
    refreshVegetationBounds(scene);
    RenderDevice* device = scene->device;
    const int n = imageSide(scene);
    int count = 0;
    LightmapPatch* patches = buildLightmapPatches(o, &count);
    if (patches && device && n > 0) {
        const ObjectFrame frame = objectFrame(o);
        const int P = highestLabel(o);
        PatchFaces marks(o, P);
        PatchImages images;
        for (int k = 1; k <= P; k++) {
            if (closeRequestPending()) {  // the player closes: the patches left get no tiles
                finishPatch(o, k, kNoReduction, -1, marks);
                continue;
            }
            computePatchImages(scene, o, frame, patches[k], n, &images);
            const int a = images.reduction;
            const char* group = getTextureGroupName(device);
            // The tiles are allocated and filled with no texture group set; the caller's group is
            // put back afterwards.
            setTextureGroupName(device, nullptr);
            int T = -1;
            for (int t = 0; t < kLightmapEntriesPerPatch; t++) {
                // All eight are taken before any is filled; the updates below rely on their
                // entries following one another from T.
                const int entry = a == 4 ? allocateLightmapTile4(device) : allocateLightmapTile(device, a);
                if (t == 0) T = entry;
            }
            if (T >= 0) {
                // Image order to entry order: combination 1 goes to T, the direction image to T +
                // 1, and combinations 2 to 7 to T + 2 to T + 7. That is the layout
                // litBitsLightmapEntry counts on when it adds the bits to the entry.
                static const int entryOf[kLightmapEntriesPerPatch] = {0, 2, 3, 4, 5, 6, 7, 1};
                for (int i = 0; i < kLightmapEntriesPerPatch; i++) {
                    const uint8_t* source = images.image[i].data();
                    const uint8_t* pixels = a == 1   ? quarterSquareImage(scene, source)
                                            : a == 2 ? halveSquareImage(scene, source)
                                                     : source;
                    if (pixels) updateLightmapTile(device, T + entryOf[i], pixels);
                }
            }
            setTextureGroupName(device, group);
            finishPatch(o, k, a, T, marks);
        }
    }
    delete[] patches;
}

void uploadPendingLightmaps(SceneContext* scene)
{
    assert(!insideLightingWorker);
    if (!scene) return;
    RenderDevice* device = scene->device;
    const char* name = device ? getTextureGroupName(device) : nullptr;
    if (device) setTextureGroupName(device, nullptr);
    const int count = std::clamp(scene->worldCount, 0, kSceneWorldObjects);
    for (int w = 0; w < count; w++) {
        MeshObject* o = scene->worldObjects[w];
        // Smooth-shaded objects and those with a bone tree, a node graph or keys get no upload;
        // their queued tiles are just freed below.
        const bool eligible = o && o->faceCount > 0 && !smoothShaded(scene, w) && !scene->worldBoneTrees[w] &&
                              !scene->worldNodeGraphs[w] && o->keyCount == 0;
        if (eligible && device) {
            PendingLightmapTile* group[kLightmapEntriesPerPatch];
            PendingLightmapTile* node = scene->worldPendingTiles[w].head;
            // The entry each label's first face with one names, in one pass.
            std::vector<int> entryOfLabel(size_t(highestLabel(o)) + 1, -1);
            for (int f = 0; f < o->faceCount; f++) {
                // Negative tags share element 0 with unlabelled faces, which keeps the index in
                // range; the next line never fills that element.
                int& entry = entryOfLabel[size_t(std::max(o->faces[f].tag, 0))];
                if (o->faces[f].tag >= 1 && entry < 0) entry = o->faces[f].group;
            }
            int label = 1;
            while (takeLightmapGroup(node, group)) {
                // Groups were queued in label order, so counting them gives the label they belong
                // to.
                node = group[7]->next;
                const int T = uploadLightmapGroup(device, group);
                // The faces name the entry the patch was numbered with: another
                // allocation since the reset would shift the atlas under them.
                const int named = size_t(label) < entryOfLabel.size() ? entryOfLabel[size_t(label)] : -1;
                if (named != T)
                    debugPrintf(
                        "Lightmaps: world object %d patch %d was uploaded at atlas entry %d but its faces "
                        "name entry %d\n",
                        w, label, T, named);
                label++;
            }
        }
        // Runs for objects without an upload too, and after it for the others, since the upload
        // still reads the queued nodes.
        freePendingLightmapTiles(scene, w);
    }
    if (device) setTextureGroupName(device, name);
}

// The box encloses the slot meshes at 1.5 times their size around the generator's position:
// position 100 and local x 2 give 103. Without any vertices the minimum stays above the maximum
// and the centre is 0.
void computeVegetationGroupBounds(SceneContext*, VegetationGenerator* generator)
{
    if (!generator) return;
    Vector3 lo = {10000000.0f, 10000000.0f, 10000000.0f};
    Vector3 hi = {-10000000.0f, -10000000.0f, -10000000.0f};
    for (int s = 0; s < kPlantSlots; s++) {
        const MeshObject* mesh = generator->slotMesh[s];
        if (!mesh || !mesh->vertices) continue;
        for (int v = 0; v < mesh->vertexCount; v++) {
            const Vector3 l = mesh->vertices[v].pos;
            const Vector3 p = {generator->position.x + 1.5f * l.x, generator->position.y + 1.5f * l.y,
                               generator->position.z + 1.5f * l.z};
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        }
    }
    generator->boundsMin = lo;
    generator->boundsMax = hi;
    generator->boundsCentre = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
    // Set even when no mesh was found. refreshVegetationBounds skips a generator with this flag,
    // so it must be cleared for a changed plant to be measured again.
    generator->boundsReady = 1;
}

void refreshVegetationBounds(SceneContext* scene)
{
    if (!scene) return;
    const int plants = std::clamp(scene->plantCount, 0, kScenePlants);
    for (int p = 0; p < plants; p++)
        if (scene->plants[p][0] && !scene->plants[p][0]->boundsReady)
            computeVegetationGroupBounds(scene, scene->plants[p][0]);
}

// The preparation before the worker run: the worker computes neither the vegetation bounds nor the
// patches and relies on the numbering made here.
void prepareObjectEdges(SceneContext* scene, int w)
{
    refreshVegetationBounds(scene);
    numberLightmapPatches(scene, w);
}

// To be called once the workers have finished, because it reads and frees the queues they fill.
void finishWorldLighting(SceneContext* scene) { uploadPendingLightmaps(scene); }
