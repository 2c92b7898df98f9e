// IMPOSTORS: grass blades or bank-object copies scattered over the ground,
// merged and cut into quadrant tiles of added objects, and the
// single-impostor mode.
#include "procgen/grass_impostors.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/matrix4.h"
#include "base/random_table.h"
#include "mesh/face_extraction.h"
#include "mesh/mapping_math.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_generators.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_orientation.h"
#include "mesh/mesh_placement.h"
#include "mesh/vertex_normals.h"
#include "procgen/modelling_state.h"
#include "procgen/surface_scatter.h"
#include "procgen/surface_scatter_internal.h"
#include "scene/scene_context.h"
#include "scene/texture_slots.h"

namespace {

// Both generators share one path: openGround rewinds the random table and refreshes the ground,
// the ground's faces are walked to collect sample points in proportion to area, and a blade or a
// copy is then built at each point. The merged mesh goes through splitTiles, whose deepest parts
// appendTile puts into the scene; mode 666 skips the merge and appends one object per sample. All
// random choices come from one table whose position carries over from step to step, so adding,
// removing or reordering a draw changes what is placed after it.
constexpr float kPi = 3.14159265f;

// Draws n numbers and drops them; the table position repeats every 65,536.
void skipDraws(int n)
{
    // Only the remainder is drawn, because a whole round of the table ends where it began: n =
    // 65,537 costs one draw. A negative n draws nothing.
    for (int i = 0; i < n % kRandomTableSize; i++) nextTableRandom();
}

// The shared opening: table rewound, the seed's draws dropped, the blocking
// boxes, the ground's world vertices. Null without a ground.
MeshObject* openGround(SceneContext* scene, int seed)
{
    // The rewind must come before the seed's draws, so that the starting position depends on the
    // seed alone and not on earlier runs.
    resetTableRandom();
    skipDraws(seed);
    computeAddedBlockingBoxes(scene);
    MeshObject* ground = sceneWorldObject(scene, scene->currentObject);
    if (ground) computeObjectWorldVertices(ground);
    return ground;
}

// Strictly inside the x and z range of an added object not named TAG... or NAV...
bool blocked(const SceneContext* scene, float x, float z)
{
    for (int n = 0; n < scene->addedCount; n++) {
        const MeshObject* o = sceneAddedObject(scene, n);
        // The prefix test is case-sensitive and looks at three characters, so "TAGGED" is skipped
        // as well as "TAG".
        if (!o || std::strncmp(o->name, "TAG", 3) == 0 || std::strncmp(o->name, "NAV", 3) == 0) continue;
        // The y range (entries 2 and 3) is not consulted, so an object far above or below the
        // point still blocks it. A point exactly on the border is not blocked.
        if (x > o->worldBox[0] && x < o->worldBox[1] && z > o->worldBox[4] && z < o->worldBox[5]) return true;
    }
    return false;
}

// The fractions y and z weight the face's corners; callers keep y + z below 1 so that the point
// stays inside the triangle. The normal is interpolated with the same weights. It relies on
// openGround having refreshed the ground's world vertices.
scatter::Sample sampleOn(const MeshObject* ground, const MeshFace& face, float y, float z)
{
    scatter::Sample s;
    s.position = scatter::facePoint(ground, face, y, z, false);
    s.normal = mapping::normalized(scatter::facePoint(ground, face, y, z, true));
    if (ground->kind == 0) s.normal = mapping::scale(s.normal, -1.0f);
    return s;
}

// Costs one draw and gives steps of 1/10000, for example 0.1234 for a draw of 51234. For
// non-negative draws the result stays below 1.
float drawFraction() { return static_cast<float>(nextTableRandom() % 10000) / 10000.0f; }

// The interpreter state after a merging run.
void takeMergedState(SceneContext* scene)
{
    // The ground's index must be saved before currentObject is overwritten. addedCount is read
    // before the run's tiles are appended, so callers have to call this ahead of the split.
    scene->secondObject = scene->currentObject;
    scene->currentObject = scene->addedCount;
    duzAzedovAddedMode = 1;
    scene->zoom = 10.0f;
}

void nameMerged(MeshObject* mesh)
{
    std::snprintf(mesh->name, kMeshNameSize, "%s", "GRASS");
    mesh->modified = 1;
}

// An empty mesh counts as success and adds nothing; false means that the append gave no index. The
// name is set on the added object, found again through its index.
bool appendTile(SceneContext* scene, const MeshObject* mesh)
{
    if (mesh->faceCount == 0) return true;
    const int index = scatter::appendGenerated(scene, mesh, 10);
    if (index < 0) return false;
    std::snprintf(sceneAddedObject(scene, index)->name, kMeshNameSize, "%s", "GRASS");
    return true;
}

// Recentres the mesh, tags each face with a quadrant, evens the tags out per block, then extracts
// and splits each quadrant until maxDepth, where the part is appended. The mesh is changed on the
// way (vertices, position, tags) but stays the caller's to delete.
bool splitTiles(SceneContext* scene, int depth, int maxDepth, MeshObject* mesh, int blockSize)
{
    const Vector3 c = centerObjectOnBounds(mesh);
    // The centring shift goes into the position, so the part stays where it was while its own
    // origin moves to the middle, which is where the next cut falls.
    mesh->position = mapping::add(mesh->position, c);
    mesh->rotation = {0, 0, 0};
    if (depth >= maxDepth) return appendTile(scene, mesh);
    for (int f = 0; f < mesh->faceCount; f++) {
        MeshFace& face = mesh->faces[f];
        if (!mapping::faceValid(mesh, f)) continue;
        float x = 0.0f, z = 0.0f;
        for (int k = 0; k < 3; k++) {
            x += mesh->vertices[face.v[k]].pos.x;
            z += mesh->vertices[face.v[k]].pos.z;
        }
        x /= 3.0f;
        z /= 3.0f;
        if (x == 0.0f || z == 0.0f) continue;
        // Quadrants by the sign of the face's centre: (-1, -1) gives 1, (1, -1) gives 2, (-1, 1)
        // gives 3 and (1, 1) gives 4.
        face.tag = x < 0.0f ? (z < 0.0f ? 1 : 3) : (z < 0.0f ? 2 : 4);
    }
    // A block (one blade plane or one copy) goes whole to the lowest quadrant it touches.
    const int block = std::max(1, blockSize);
    // Going through the tags in ascending order makes the lowest one win: once a block is
    // rewritten to 1, no 2, 3 or 4 is left in it for the later rounds to find.
    for (int t = 1; t <= 4; t++) {
        for (int f = 0; f < mesh->faceCount;) {
            if (mesh->faces[f].tag != t) {
                f++;
                continue;
            }
            // Blocks are counted from face 0, so the faces must stay in the order they were built.
            // With blocks of 4, a hit on face 6 retags faces 4 to 7 and the scan goes on at 8.
            const int start = f - f % block;
            const int end = std::min(mesh->faceCount, start + block);
            for (int g = start; g < end; g++) mesh->faces[g].tag = t;
            f = end;
        }
    }
    for (int t = 1; t <= 4; t++) {
        MeshObject* part = extractTaggedFaces(mesh, t);
        if (!part) continue;
        // The part's vertices are still relative to this mesh's centre, so it needs the same
        // position before the recursive call recentres it.
        part->position = mesh->position;
        part->rotation = mesh->rotation;
        bool ok = part->faceCount == 0 || splitTiles(scene, depth + 1, maxDepth, part, blockSize);
        // The part is deleted before the result is tested, so a failure frees it too. Tiles
        // appended before the failure stay in the scene.
        deleteMeshObject(part);
        if (!ok) return false;
    }
    return true;
}

}  // namespace

// Four faces make a block because one blade plane is two quads of two triangles. The two crossed
// planes of one plant are separate blocks and may land in different tiles.
bool splitGrassTiles(SceneContext* scene, int depth, int maxDepth, MeshObject* mesh)
{
    if (!scene || !mesh) return false;
    return splitTiles(scene, depth, std::clamp(maxDepth, 0, kGrassMaxDepth), mesh, 4);
}

// Only the bank's face count is used; it must equal the number of faces each copy contributed to
// the mesh, or the cuts would run through copies.
bool splitCopyTiles(SceneContext* scene, int depth, int maxDepth, MeshObject* mesh, const MeshObject* bank)
{
    if (!scene || !mesh || !bank) return false;
    return splitTiles(scene, depth, std::clamp(maxDepth, 0, kGrassMaxDepth), mesh, bank->faceCount);
}

// Samples are collected first so that the mesh can be allocated at its exact size; a second loop
// then draws size and turn for each sample and writes its quads.
void generateGrassBlades(SceneContext* scene, int texture, int size, int height, int density, int depth, int plane1,
                         int plane2, int seed, int noUnder)
{
    if (!scene || size <= 0 || density < 0 || depth < 0 || seed < 0 || (!plane1 && !plane2)) return;
    const TextureSlot* slot = textureSlotAt(&scene->textureTables, kTextureTableColour, texture);
    if (!slot) return;
    const float aspect =
        slot->width > 0 && slot->height > 0 ? static_cast<float>(slot->width) / static_cast<float>(slot->height) : 1.0f;
    MeshObject* ground = openGround(scene, seed);
    if (!ground) return;
    // This is half the blade's width, since the quad reaches z0 to either side of its point: size
    // 40 gives 1.0, a blade 2 wide before scaling.
    const float z0 = static_cast<float>(size) * 2.5f / 100.0f;
    const int planes = (plane1 ? 1 : 0) + (plane2 ? 1 : 0);
    // Each plane takes 8 vertices but only 4 faces, so the vertex count is what sets the limit on
    // samples.
    const int64_t cap = scatter::kMaxMergedElements / (8 * planes);
    std::vector<scatter::Sample> samples;
    double sum = 0.0;
    for (int f = 0; f < ground->faceCount && static_cast<int64_t>(samples.size()) < cap; f++) {
        const MeshFace& face = ground->faces[f];
        if (!mapping::faceValid(ground, f)) continue;
        // The sum is kept across faces, so small faces that are each owed less than one blade
        // still add up to some. With size 40 and density 100, a face area of 10 adds 1.5.
        sum += scatter::faceArea(ground, face) * 0.5f * 0.3f * static_cast<float>(density) / (z0 * 100.0f);
        const int k = scatter::takeWholeUnits(&sum);
        bool under = false;
        // A noUnder of 1 switches the blocking test off. Here it is made once per face, at its
        // centre, and holds for all blades of that face.
        if (noUnder != 1) {
            float cx = 0.0f, cz = 0.0f;
            for (int c = 0; c < 3; c++) {
                cx += ground->vertices[face.v[c]].world.x;
                cz += ground->vertices[face.v[c]].world.z;
            }
            under = blocked(scene, cx / 3.0f, cz / 3.0f);
        }
        for (int i = 0; i < k && static_cast<int64_t>(samples.size()) < cap; i++) {
            const float y = drawFraction();
            const float z = drawFraction() * (1.0f - y);
            // Drawn even when the face is free, so blocking does not shift the positions of later
            // samples.
            const int32_t r = nextTableRandom();
            // On a blocked face the seed also sets the share that survives: seed 50 keeps
            // remainders 951 to 999, seeds 0 and 1 keep none, and seeds from 1001 keep all.
            if (under && !(r % 1000 > 1000 - seed)) continue;
            samples.push_back(sampleOn(ground, face, y, z));
        }
    }
    const float e = toleranceLarge;
    MeshObject* mesh = newMeshObject();
    MeshObject_allocate(mesh, static_cast<int>(samples.size()) * 8 * planes,
                        static_cast<int>(samples.size()) * 4 * planes);
    int vertex = 0, faceIndex = 0;
    const Vector2 uv[4] = {{1 - e, 1 - e}, {e, 1 - e}, {e, e}, {1 - e, e}};
    // Writes one plane as two quads. The back quad starts from the opposite side, which reverses
    // its winding, and reaches e further out. Each quad has its own four vertices; if shared, the
    // opposing face normals would cancel.
    auto blade = [&](const Vector3& p, const Vector3& t, float w, const Vector3& n) {
        const float w2 = w + e;
        const Vector3 front[4] = {mapping::add(p, mapping::scale(t, w)), mapping::sub(p, mapping::scale(t, w)),
                                  mapping::add(mapping::sub(p, mapping::scale(t, w)), n),
                                  mapping::add(mapping::add(p, mapping::scale(t, w)), n)};
        const Vector3 back[4] = {mapping::sub(p, mapping::scale(t, w2)), mapping::add(p, mapping::scale(t, w2)),
                                 mapping::add(mapping::add(p, mapping::scale(t, w2)), n),
                                 mapping::add(mapping::sub(p, mapping::scale(t, w2)), n)};
        for (int q = 0; q < 2; q++) {
            const int b = vertex;
            for (int c = 0; c < 4; c++) {
                mesh->vertices[b + c].pos = q == 0 ? front[c] : back[c];
                mesh->vertices[b + c].uv = uv[c];
            }
            setQuadFacePair(mesh, faceIndex, b, b + 1, b + 2, b + 3);
            vertex += 4;
            faceIndex += 2;
        }
    };
    for (const scatter::Sample& s : samples) {
        const float scale = drawFraction() * 0.3f + 0.7f;
        float h = static_cast<float>(height) * 2.5f / 100.0f * scale;
        float w = scale * z0;
        // Remainders 998 and 999 pass, so about 2 blades in 1000 are widened; height has its own
        // draw and can be stretched independently.
        if (nextTableRandom() % 1000 > 997) w *= 1.7f;
        if (nextTableRandom() % 1000 > 997) h *= 1.7f;
        // Dividing by the aspect keeps the texture's proportions: a 128 x 256 slot has aspect 0.5
        // and doubles the height. The minus sign undoes the flip in sampleOn, so on a ground of
        // kind 0 blades rise along its stored normals.
        h = -h / aspect;
        Vector3 t1, t2;
        vec3Base(&t1, &s.normal, 0);
        vec3Base(&t2, &s.normal, 1);
        Matrix4 turn;
        mat4Identity(&turn);
        // Both directions get the same turn about the normal, which keeps the angle between the
        // planes. A draw of 5000 gives 45 degrees; the range stops just short of 90.
        mat4MulAxisAngle(&turn, &s.normal, static_cast<float>(nextTableRandom() % 10000) * (kPi / 2) / 10000.0f);
        t1 = mapping::transformDirection(t1, turn);
        t2 = mapping::transformDirection(t2, turn);
        const Vector3 n = mapping::scale(s.normal, h);
        if (plane1) blade(s.position, t1, w, n);
        if (plane2) blade(s.position, t2, w, n);
    }
    for (int f = 0; f < mesh->faceCount; f++) {
        mesh->faces[f].texture = static_cast<int16_t>(texture);
        mesh->faces[f].ref = 1;
    }
    refreshFaceVertexPointers(mesh);
    computeVertexNormals(mesh, -1);
    // The vertices were written in world coordinates, so the centring shift alone is the position.
    mesh->position = centerObjectOnBounds(mesh);
    mesh->rotation = {0, 0, 0};
    nameMerged(mesh);
    takeMergedState(scene);
    if (depth != 0) {
        splitGrassTiles(scene, 0, depth, mesh);
    } else {
        appendTile(scene, mesh);
    }
    deleteMeshObject(mesh);
}

void generateImpostors(SceneContext* scene, const MeshObject* bank, int density, int depth, int seed, int noUnder,
                       int mode)
{
    if (!scene || !bank || bank->vertexCount <= 0 || bank->faceCount <= 0) return;
    if (density < 0 || depth < 0 || seed < 0 || (mode != 0 && mode != 1 && mode != 666)) return;
    // The radius divides the density below, so zero, NaN and infinity are all turned away here.
    const float radius = getObjectRadius(bank);
    if (!(radius > 0.0f) || !std::isfinite(radius)) return;
    MeshObject* ground = openGround(scene, seed);
    if (!ground) return;
    // Dividing by the larger count keeps both the vertex and the face totals within the limit. The
    // cap holds for mode 666 too.
    const int64_t cap = scatter::kMaxMergedElements / std::max(bank->vertexCount, bank->faceCount);
    std::vector<scatter::Sample> samples;
    double sum = 0.0;
    for (int f = 0; f < ground->faceCount && static_cast<int64_t>(samples.size()) < cap; f++) {
        const MeshFace& face = ground->faces[f];
        if (!mapping::faceValid(ground, f)) continue;
        sum += scatter::faceArea(ground, face) * 0.5f * 0.3f * static_cast<float>(density) / (radius * 100.0f);
        const int k = scatter::takeWholeUnits(&sum);
        for (int i = 0; i < k && static_cast<int64_t>(samples.size()) < cap; i++) {
            const float y = drawFraction();
            const float z = drawFraction() * (1.0f - y);
            const scatter::Sample s = sampleOn(ground, face, y, z);
            const int32_t c = nextTableRandom();
            // Unlike the blades, each point is tested by itself, so a large face can be partly
            // covered. A blocked point survives only on remainder 999, or when noUnder is 1.
            const bool under = blocked(scene, s.position.x, s.position.z);
            if (!under || noUnder == 1 || c % 1000 == 999) samples.push_back(s);
            // These draws are dropped whether or not the sample was kept, so the next candidate
            // starts from the same table position either way.
            skipDraws(seed);
        }
    }
    auto drawAngle = [&] {
        for (int k = 0; k < 3; k++) nextTableRandom();
        skipDraws(seed);
        return static_cast<float>(nextTableRandom() % 10000) * (kPi * 0.5f) / 10000.0f;
    };
    if (mode == 666) {
        int base = -1;
        for (const scatter::Sample& s : samples) {
            const float angle = drawAngle();
            // The first sample becomes the full copy and its index is kept in base; later samples
            // become small boxes that refer to it by name.
            MeshObject* o = base < 0 ? MeshObject_duplicate(bank) : newMeshObject();
            if (base >= 0) buildBoxMesh(o, 0.5f, 0.5f, 0.5f);
            o->position = s.position;
            o->rotation = {0, angle, 0};
            const int index = scatter::appendGenerated(scene, o, 2);
            // The local object is deleted before the index is tested, so stopping early does not
            // leak it; the objects added so far remain.
            deleteMeshObject(o);
            if (index < 0) return;
            MeshObject* added = sceneAddedObject(scene, index);
            if (base < 0) {
                base = index;
                std::snprintf(added->name, kMeshNameSize, "BASEIMP%d", index);
                continue;
            }
            std::snprintf(added->name, kMeshNameSize, "IMP%d", index);
            // The old text is released before the pointer is replaced. textSize holds the whole
            // zero-filled buffer, not the string's length, and drops to 0 together with a null
            // text when the allocation fails.
            std::free(added->text);
            added->text = static_cast<char*>(std::calloc(128, 1));
            if (added->text) {
                std::snprintf(added->text, 128, "IMPOSTORNAME \"BASEIMP%d\"", base);
                added->textSize = 128;
            } else {
                added->textSize = 0;
            }
        }
        return;
    }
    // The bank object is read-only, so any reversal of orientation is done on a private copy.
    MeshObject* copy = MeshObject_duplicate(bank);
    if (copy->kind != 0) inverseObjectOrientation(copy);
    MeshBuilder builder;
    MeshBuilder_init(&builder, static_cast<int>(samples.size()) * bank->vertexCount,
                     static_cast<int>(samples.size()) * bank->faceCount);
    const Vector3 yAxis = {0, 1, 0};
    for (const scatter::Sample& s : samples) {
        const float angle = drawAngle();
        Matrix4 r, t, m;
        mat4Identity(&r);
        mat4MulAxisAngle(&r, &yAxis, angle);
        mat4Identity(&t);
        if (mode == 0) {
            mat4MulOrientY(&t, &s.position, &s.normal);
        } else {
            mat4AddTranslationVec(&t, &s.position);
        }
        // The turn and the placement are joined so that each copy spins about its own y axis and
        // not about the world origin.
        mat4Multiply(&m, &r, &t);
        MeshBuilder_appendTransformed(&builder, copy, &m);
    }
    deleteMeshObject(copy);
    MeshObject* mesh = scatter::emitCentred(&builder);
    // Leaving here skips takeMergedState, so the scene's selection is unchanged when no mesh
    // results.
    if (!mesh) return;
    nameMerged(mesh);
    takeMergedState(scene);
    // Depth 0 needs no special case: splitTiles then appends the whole mesh as one tile.
    splitCopyTiles(scene, 0, depth, mesh, bank);
    deleteMeshObject(mesh);
}
