// The super-render build: the cut of a world object along its lights' shadow
// trees (lit bits against isPointLit), the lit-bits lightmap entries, the
// near test and the step driver.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mesh/mesh_builder.h"
#include "mesh/mesh_placement.h"
#include "physics/light_bsp.h"
#include "platform/key_input.h"
#include "render/device/render_device.h"
#include "render/device/texture_manager.h"
#include "render/device/vertex_buffer.h"
#include "renderers/shadow_trees.h"
#include "renderers/super_render.h"
#include "renderers/world_neighbours.h"
#include "scene/bump_textures.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/texture_uploads.h"
#include "tests/render/device/gl_context.h"
#include "world_fixtures.h"

namespace {

constexpr int kEntry = 16;

using fixtures::square;

// A floor of n x n cells facing up, every face naming lightmap entry 16.
MeshObject* floorGrid(float half, int n)
{
    MeshObject* grid = newMeshObject();
    buildGridMesh(grid, 2 * half, 2 * half, n);
    std::strcpy(grid->name, "FLOOR");
    for (int& l : grid->lightLinks) l = -1;
    for (int f = 0; f < grid->faceCount; f++) grid->faces[f].group = kEntry;
    computeObjectWorldVertices(grid);
    return grid;
}

struct SuperRenderTest : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    SceneContextPtr scene = makeSceneContext();
    void SetUp() override
    {
        GlTest::SetUp();
        scene->device = device.get();
    }
    void TearDown() override
    {
        for (int n = 0; n < scene->worldCount; n++) {
            freeWOVertexBuffers(scene.get(), n);
            deleteMeshObject(scene->worldWorkMeshes[n]);
            deleteMeshObject(scene->precalcCopies[n]);
            scene->worldWorkMeshes[n] = scene->precalcCopies[n] = nullptr;
        }
        fixtures::clearWorld(scene.get());
        for (LightBsp*& tree : scene->lightBsps) deleteLightBsp(tree);
        deleteLightBsp(scene->dayLightBsp);
        scene->device = nullptr;
    }
    void world(const std::vector<MeshObject*>& objects)
    {
        fixtures::setWorld(scene.get(), objects);
        buildWorldNeighbours(scene.get());
    }
    int addLight(Vector3 p) { return fixtures::addPointLight(device.get(), p); }
    static Vector3 centroid(const MeshObject* m, const MeshFace& f)
    {
        Vector3 c{0, 0, 0};
        for (int k = 0; k < 3; k++) {
            const Vector3 p = m->vertices[f.v[k]].pos;
            c = {c.x + p.x / 3, c.y + p.y / 3, c.z + p.z / 3};
        }
        return c;
    }
};

TEST(LitBitsTable, EntriesFollowTheAtlasLayout)
{
    const int expected[8] = {0, kEntry, kEntry + 2, kEntry + 3, kEntry + 4, kEntry + 5, kEntry + 6, kEntry + 7};
    for (int bits = 0; bits < 8; bits++) EXPECT_EQ(litBitsLightmapEntry(kEntry, bits), expected[bits]) << bits;
}

TEST_F(SuperRenderTest, EveryFacesLitBitsEqualItsTreesAtTheCentroid)
{
    // Floor lit by two point lights (slots 0 and 2), each shadowed by its own
    // square, and the daylight in slot 1, which never cuts.
    MeshObject* floor = floorGrid(4.0f, 4);
    MeshObject* a = square(0.7f, 3.0f, false, 0, -1.0f, 0.5f);
    MeshObject* b = square(0.6f, 2.5f, false, 0, 1.2f, -0.8f);
    world({floor, a, b});
    const int L0 = addLight({-1.5f, 6, 1});
    const int L2 = addLight({2, 5, -1});
    floor->lightLinks[0] = L0, floor->lightLinks[1] = -666, floor->lightLinks[2] = L2;
    buildLightShadowBspDefault(scene.get(), L0);
    buildLightShadowBspDefault(scene.get(), L2);
    ASSERT_GT(scene->lightBsps[L0]->shadowTrees.count, 0);
    ASSERT_GT(scene->lightBsps[L2]->shadowTrees.count, 0);
    buildSuperRenderObject(scene.get(), 0);
    const MeshObject* render = scene->worldWorkMeshes[0];
    ASSERT_NE(render, nullptr);
    int seen[8] = {};
    for (int f = 0; f < render->faceCount; f++) {
        const MeshFace& face = render->faces[f];
        const Vector3 c = centroid(render, face);
        const int bits = isPointLit(scene->lightBsps[L0], c) * 1 + isPointLit(scene->lightBsps[L2], c) * 4;
        EXPECT_EQ(face.tag, bits) << "face " << f << " at " << c.x << ", " << c.z;
        EXPECT_EQ(face.group, litBitsLightmapEntry(kEntry, face.tag));
        EXPECT_EQ(face.aux, kEntry + 1);
        seen[face.tag & 7]++;
    }
    EXPECT_GT(seen[5], 0);  // both lights
    EXPECT_GT(seen[1], 0);  // only slot 0 (in the second light's shadow)
    EXPECT_GT(seen[4], 0);  // only slot 2
    EXPECT_NE(scene->worldVertexBuffers[0], nullptr);
    EXPECT_EQ(scene->worldExtraBuffers[0], scene->worldVertexBuffers[0]);  // no reflection plane
    EXPECT_NE(scene->worldFaceNormalBuffers[0], nullptr);                  // the light-pass copy
}

TEST_F(SuperRenderTest, DaylightCutsInSlotZeroOnly)
{
    MeshObject* shell = square(8.0f, 0.0f, false, 2);
    MeshObject* occluder = square(1.0f, 3.0f, true, 1);
    MeshObject* floor = floorGrid(4.0f, 2);
    floor->position = {0, 0.01f, 0};
    computeObjectWorldVertices(floor);
    world({shell, occluder, floor});
    scene->worldNeighbours[0].neighbour[0] = 1;
    scene->worldNeighbours[0].count = 1;
    scene->dayLightVector = {0.25f, -1.0f, 0.0f};
    buildDaylightShadowBsp(scene.get(), -1);
    ASSERT_EQ(scene->dayLightBsp->shadowTrees.count, 1);

    floor->lightLinks[0] = -666;
    buildSuperRenderObject(scene.get(), 2);
    int shadowed = 0;
    for (int f = 0; f < scene->worldWorkMeshes[2]->faceCount; f++) {
        const MeshFace& face = scene->worldWorkMeshes[2]->faces[f];
        Vector3 c = centroid(scene->worldWorkMeshes[2], face);
        c.y += 0.01f;
        EXPECT_EQ(face.tag, isPointLit(scene->dayLightBsp, c));
        shadowed += face.tag == 0;
    }
    EXPECT_GT(shadowed, 0);

    // In slot 1 the daylight never cuts: the faces stay whole and unlit
    // unless the slot lights the whole object.
    floor->lightLinks[0] = -1, floor->lightLinks[1] = -666;
    for (int whole = 0; whole < 2; whole++) {
        floor->slotLitMarks[1] = whole;
        buildSuperRenderObject(scene.get(), 2);
        const MeshObject* render = scene->worldWorkMeshes[2];
        EXPECT_EQ(render->faceCount, floor->faceCount);
        for (int f = 0; f < render->faceCount; f++) {
            EXPECT_EQ(render->faces[f].tag, whole ? 2 : 0);
            EXPECT_EQ(render->faces[f].group, whole ? kEntry + 2 : 0);
        }
    }
}

// The reflection-clipped buffer keeps the faces with a vertex strictly on
// the positive side of the object's first plane: of a 2 x 2 floor from
// x = -4 to 4 under the plane x > 0 the four faces of the right column (the
// left ones touch x = 0 only). No face there, or no plane, gives the
// fallback; reflectionClipBuilt tells the two apart. Both forms.
TEST_F(SuperRenderTest, TheReflectionClipKeepsThePositiveSideOrFallsBack)
{
    auto* fallback = new VertexBuffer();
    VertexBuffer_construct(fallback);
    using Build = VertexBuffer* (*)(SceneContext*, MeshObject*, VertexBuffer*);
    for (Build build : {Build(buildReflectionClipBuffer), Build(buildReflectionClipBufferSmooth)}) {
        MeshObject* floor = floorGrid(4.0f, 2);
        ASSERT_EQ(floor->faceCount, 8);
        struct Row {
            const char* what;
            int planes;
            Vector4 plane;
            int built, indices;
        };
        const Row rows[] = {
            {"right half", 1, {1, 0, 0, 0}, 1, 12},
            {"no face beyond x = 100", 1, {1, 0, 0, -100}, 0, 0},
            {"no plane", 0, {1, 0, 0, 0}, 0, 0},
        };
        for (const Row& r : rows) {
            floor->planeCount = r.planes;
            floor->planes[0] = r.plane;
            floor->reflectionClipBuilt = 1 - r.built;
            VertexBuffer* b = build(scene.get(), floor, fallback);
            EXPECT_EQ(floor->reflectionClipBuilt, r.built) << r.what;
            if (!r.built) {
                EXPECT_EQ(b, fallback) << r.what;
                continue;
            }
            ASSERT_NE(b, fallback) << r.what;
            ASSERT_NE(b, nullptr) << r.what;
            EXPECT_EQ(b->indexCount, r.indices) << r.what;
            deleteVertexBuffer(b);
        }
        EXPECT_EQ(floor->faceCount, 8);  // the object keeps its faces
        deleteMeshObject(floor);
    }
    deleteVertexBuffer(fallback);
}

TEST_F(SuperRenderTest, AnObjectExactlyAtTwoAndAHalfReachesIsNotCut)
{
    // The floor's geometry stays at the origin while its position (which the
    // near test reads) moves along x, level with the light.
    MeshObject* floor = floorGrid(2.0f, 2);
    MeshObject* occluder = square(0.5f, 1.0f, false, 0);
    world({floor, occluder});
    scene->precalcDistance = 4.0f;
    const int L = addLight({0, 2, 0});
    buildLightShadowBspDefault(scene.get(), L);
    ASSERT_EQ(scene->lightBsps[L]->shadowTrees.count, 1);
    floor->lightLinks[0] = L;
    auto placeAt = [&](float x) {
        for (int v = 0; v < floor->vertexCount; v++)
            floor->vertices[v].pos = {floor->vertices[v].pos.x + floor->position.x - x,
                                      floor->vertices[v].pos.y + floor->position.y - 2.0f, floor->vertices[v].pos.z};
        floor->position = {x, 2.0f, 0.0f};
        computeObjectWorldVertices(floor);
    };
    placeAt(10.0f);  // 2.5 x 4 exactly
    buildSuperRenderObject(scene.get(), 0);
    EXPECT_EQ(scene->worldWorkMeshes[0]->faceCount, floor->faceCount);
    for (int f = 0; f < floor->faceCount; f++) EXPECT_EQ(scene->worldWorkMeshes[0]->faces[f].tag, 0);
    placeAt(9.99f);  // just inside: cut, the shadowed pieces without the bit
    buildSuperRenderObject(scene.get(), 0);
    const MeshObject* render = scene->worldWorkMeshes[0];
    EXPECT_GT(render->faceCount, floor->faceCount);
    int lit = 0, dark = 0;
    for (int f = 0; f < render->faceCount; f++) (render->faces[f].tag == 1 ? lit : dark)++;
    EXPECT_GT(lit, 0);
    EXPECT_GT(dark, 0);
}

TEST_F(SuperRenderTest, ObjectsAboveTheLimitKeepTheirBuffers)
{
    MeshObject* big = floorGrid(4.0f, 129);  // 33,282 faces
    world({big});
    buildSuperRenderObject(scene.get(), 0);
    EXPECT_EQ(scene->worldWorkMeshes[0], nullptr);
    EXPECT_EQ(scene->worldVertexBuffers[0], nullptr);
}

TEST_F(SuperRenderTest, AStateOtherThanOneBuildsOnlyTheDaylightTree)
{
    MeshObject* floor = floorGrid(4.0f, 2);
    world({floor});
    addLight({0, 5, 0});
    scene->superRendu = 2;
    scene->superRenderStep = 0;
    EXPECT_TRUE(superRenderBuildStep(scene.get()));
    EXPECT_NE(scene->dayLightBsp, nullptr);
    EXPECT_EQ(scene->lightBsps[0], nullptr);
    EXPECT_EQ(scene->worldVertexBuffers[0], nullptr);
}

TEST_F(SuperRenderTest, TheDriverRunsTreesLightmapsAndBuffersInSteps)
{
    MeshObject* floor = floorGrid(4.0f, 2);
    MeshObject* occluder = square(1.0f, 3.0f, false, 0);
    world({floor, occluder});
    const int L = addLight({0, 6, 0});
    floor->lightLinks[0] = L;
    scene->superRendu = 1;
    beginSuperRenderBuild(scene.get());
    EXPECT_EQ(scene->superRenderStep, 0);
    int steps = 0;
    while (!superRenderBuildStep(scene.get()) && steps < 100) steps++;
    EXPECT_EQ(steps, 1 + 2 * 2);  // one light and two objects twice; step 0 also builds the daylight tree
    EXPECT_NE(scene->dayLightBsp, nullptr);
    EXPECT_NE(scene->lightBsps[L], nullptr);
    for (int n = 0; n < 2; n++) {
        ASSERT_NE(scene->worldWorkMeshes[n], nullptr) << n;
        EXPECT_NE(scene->worldVertexBuffers[n], nullptr) << n;
    }
}

TEST_F(SuperRenderTest, ToggleBuildsFromZeroOnlyAndRefusesTheCurrentState)
{
    MeshObject* floor = floorGrid(4.0f, 2);
    MeshObject* occluder = square(1.0f, 3.0f, false, 0);
    world({floor, occluder});
    addLight({0, 6, 0});
    scene->superRendu = 0;
    EXPECT_EQ(toggleSuperRender(scene.get(), 0), -1);
    EXPECT_EQ(scene->worldVertexBuffers[0], nullptr);
    EXPECT_EQ(scene->lightBsps[0], nullptr);

    EXPECT_EQ(toggleSuperRender(scene.get(), 1), 1);
    EXPECT_EQ(scene->superRendu, 1);
    ASSERT_NE(scene->lightBsps[0], nullptr);
    ASSERT_NE(scene->worldWorkMeshes[0], nullptr);
    VertexBuffer* built = scene->worldVertexBuffers[0];
    EXPECT_NE(built, nullptr);
    EXPECT_EQ(toggleSuperRender(scene.get(), 1), -1);
    // A change between two nonzero states keeps the built data.
    EXPECT_EQ(toggleSuperRender(scene.get(), 2), 1);
    EXPECT_EQ(scene->superRendu, 2);
    EXPECT_EQ(scene->worldVertexBuffers[0], built);
}

// The build from state 0 starts from a reset lighting state: glow state 0,
// the lightmap tiles still waiting for the old atlas freed.
TEST_F(SuperRenderTest, ToggleResetsTheLightingStateFirst)
{
    world({floorGrid(4.0f, 2)});
    addLight({0, 6, 0});
    scene->superRendu = 0;
    scene->glowState = 3;
    ASSERT_TRUE(addPendingLightmapTile(scene.get(), 100, 1, static_cast<uint8_t*>(std::calloc(16, 4))));
    EXPECT_EQ(toggleSuperRender(scene.get(), 1), 1);
    EXPECT_EQ(scene->glowState, 0);
    EXPECT_EQ(scene->worldPendingTiles[100].head, nullptr);
    EXPECT_EQ(scene->worldPendingTiles[100].count, 0);
    // From a nonzero state the toggle only changes the state.
    scene->glowState = 3;
    EXPECT_EQ(toggleSuperRender(scene.get(), 2), 1);
    EXPECT_EQ(scene->glowState, 3);
}

TEST_F(SuperRenderTest, TheToggleAndTheStepDriverMakeTheSameMeshes)
{
    MeshObject* floor = floorGrid(4.0f, 3);
    MeshObject* occluder = square(1.0f, 3.0f, false, 0);
    world({floor, occluder});
    addLight({0.5f, 6, 0});
    addLight({-1, 5, 1});
    auto snapshot = [&]() {
        std::vector<std::vector<int>> out;
        for (int n = 0; n < 2; n++) {
            std::vector<int> faces;
            const MeshObject* m = scene->worldWorkMeshes[n];
            for (int f = 0; m && f < m->faceCount; f++) faces.push_back(m->faces[f].tag * 1000 + m->faces[f].group);
            out.push_back(faces);
        }
        return out;
    };
    scene->superRendu = 1;
    beginSuperRenderBuild(scene.get());
    while (!superRenderBuildStep(scene.get())) {
    }
    const auto driven = snapshot();
    ASSERT_FALSE(driven[0].empty());
    scene->superRendu = 0;
    EXPECT_EQ(toggleSuperRender(scene.get(), 1), 1);
    EXPECT_EQ(snapshot(), driven);
}

TEST_F(SuperRenderTest, TheToggleGivesEveryTextureWithoutABumpMapTheFlatOne)
{
    // A texture with no bump map of its own: the build from the toggle must
    // make the same flat map the load-time build makes, or the lighting reads
    // a map that was never made. A texture with its own map keeps it.
    device->options[68] = {8192, 1};
    MeshObject* floor = floorGrid(4.0f, 2);
    world({floor});
    addLight({0, 6, 0});
    scene->textureTables.textures[3].inUse = 1;
    scene->textureTables.textures[4].inUse = 1;
    scene->textureTables.bumps[4].inUse = 1;
    scene->superRendu = 0;
    ASSERT_EQ(getTextureSlot(device->sceneManager, kBumpNormalBase + 3), nullptr);
    EXPECT_EQ(toggleSuperRender(scene.get(), 1), 1);
    const TextureSlot& flat = scene->textureTables.bumps[3];
    ASSERT_EQ(flat.inUse, 1);
    ASSERT_NE(flat.pixels, nullptr);
    EXPECT_EQ(flat.width, kBumpPlaceholderSide);
    EXPECT_EQ(flat.height, kBumpPlaceholderSide);
    for (int k = 0; k < kBumpPlaceholderSide * kBumpPlaceholderSide; k++) ASSERT_EQ(flat.pixels[k], 0) << k;
    const DeviceTexture* normals = getTextureSlot(device->sceneManager, kBumpNormalBase + 3);
    ASSERT_NE(normals, nullptr);
    EXPECT_EQ(normals->width, kBumpPlaceholderSide);
    EXPECT_EQ(scene->textureTables.bumps[4].pixels, nullptr);  // its own map is not replaced
    EXPECT_EQ(getTextureSlot(device->sceneManager, kBumpNormalBase + 4), nullptr);
    EXPECT_EQ(getTextureSlot(device->sceneManager, kBumpNormalBase + 5), nullptr);  // no texture, no map
    for (TextureSlot& s : scene->textureTables.bumps) {
        std::free(s.pixels);
        std::free(s.normalMap);
        resetTextureSlot(&s);
    }
    for (TextureSlot& s : scene->textureTables.textures) resetTextureSlot(&s);
    freeTextureManager(device->sceneManager);
}

// A broken world object: every vertex at one point, so that every face is a
// lightmap patch of its own. Its patches were once numbered and finished by
// scans of every face per patch, a time that grows with the square of the
// face count.
MeshObject* collapsedObject(int faces)
{
    MeshObject* o = newMeshObject();
    MeshObject_allocate(o, 3, faces);
    for (int f = 0; f < faces; f++) setIntTriple(o->faces[f].v, 0, 1, 2);
    std::strcpy(o->name, "BROKEN");
    for (int& l : o->lightLinks) l = -1;
    computeObjectWorldVertices(o);
    return o;
}

TEST_F(SuperRenderTest, TheToggleOverAnObjectOfFortyThousandPatchesEndsInSeconds)
{
    MeshObject* broken = collapsedObject(40000);
    MeshObject* floor = floorGrid(4.0f, 2);
    world({broken, floor});
    broken->lightLinks[0] = addLight({0, 6, 0});
    scene->superRendu = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(toggleSuperRender(scene.get(), 1), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(broken->faces[39999].tag, 40000);
    EXPECT_NE(scene->worldVertexBuffers[1], nullptr);
}

// The player being closed while the build runs: the build stops taking the
// lights and objects left, and the lightmaps of the patches left, and the
// toggle returns at once.
TEST_F(SuperRenderTest, AClosingPlayerCutsTheToggleShort)
{
    MeshObject* broken = collapsedObject(40000);
    MeshObject* floor = floorGrid(4.0f, 2);
    world({broken, floor});
    broken->lightLinks[0] = addLight({0, 6, 0});
    scene->superRendu = 0;
    requestClose();
    EXPECT_TRUE(closeRequestPending());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(toggleSuperRender(scene.get(), 1), 1);
    const auto took = std::chrono::steady_clock::now() - start;
    resetKeyInput();
    EXPECT_FALSE(closeRequestPending());
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_EQ(scene->lightBsps[broken->lightLinks[0]], nullptr);  // no light tree was built
    EXPECT_EQ(scene->worldVertexBuffers[1], nullptr);
    EXPECT_EQ(scene->superRendu, 1);
}

}  // namespace
