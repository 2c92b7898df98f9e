// The baked lighting layers: plant shadows and emittance projected onto
// reduced copies of the world objects, the receiver and emitter exclusions,
// the plant mask sizes, the tolerances around a build, the weld of the
// receiver reduction and the release of an earlier build.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mesh/face_normals.h"
#include "mesh/mesh_placement.h"
#include "package/package_vegetals.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/baked_layers.h"
#include "scene/light_marks.h"
#include "scene/plant_hooks.h"
#include "scene/scene_context.h"
#include "tests/render/device/gl_context.h"
#include "world_fixtures.h"

namespace {

// The tests place small hand-made objects in a scene, run buildPlantShadows or buildEmittance, and
// inspect the layer buffers, which are indexed like the world objects. Plants come from stub
// routines that the fixture installs in place of the current ones and puts back in TearDown.
// Objects need face normals and world vertices before they enter the world, which withNormals
// supplies. The last two tests need no scene and work on weldVertices and reduceMesh directly.
MeshObject* withNormals(MeshObject* o)
{
    for (int f = 0; f < o->faceCount; f++) computeFaceLocalNormal(&o->faces[f], o);
    // World vertices are a snapshot of the object's present placement; code that moves it
    // afterwards must call this again, as emitter() does.
    computeObjectWorldVertices(o);
    return o;
}

// One test plant: a box of 1 x 2 x 1 standing at (0, 0, 0).
MeshObject* plantPart = nullptr;
// Reads the scene's own plantCount, so exactly the plants made by plants() count.
bool plantCounts(const SceneContext* scene, int plant) { return plant < scene->plantCount; }
// Every plant number gets the same shared part. The result is the number of parts written: 0 when
// the caller has no room or the box has not been made yet.
int plantParts(const SceneContext*, int, MeshObject** parts, int capacity)
{
    if (capacity < 1 || !plantPart) return 0;
    parts[0] = plantPart;
    return 1;
}
// The extents repeat those of the box built in plants(); change both together, or the shadow box
// no longer encloses the part.
bool plantBox(const SceneContext*, int32_t, PlantShadowBox* box)
{
    box->position = {0, 0, 0};
    box->minimum = {-0.5f, 0, -0.5f};
    box->maximum = {0.5f, 2, 0.5f};
    box->p5 = 1;
    return true;
}

struct BakedLayersTest : GlTest {
    // Declared before the scene, so it is destroyed after it.
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    SceneContextPtr scene = makeSceneContext();
    // The routines are set without naming a scene, so they outlive this fixture's scene and must
    // be restored for later tests.
    ScenePlantRoutines saved{};
    // A known projection target: tests compare the device's pointer with it to see that a build
    // put the target back.
    VertexBuffer spare;
    void SetUp() override
    {
        GlTest::SetUp();
        saved = scenePlantRoutines();
        scene->device = device.get();
        device->deviceActive = true;
        VertexBuffer_construct(&spare);
        device->projectionTarget = &spare;
        scene->rawCachePath[0] = '\0';
        scene->dayLightVector = {0, -1, 0};
        scene->textureToneMode = 666;
    }
    void TearDown() override
    {
        // The layers go first, while the device, the plant count and the plant routines are still
        // in place.
        releasePlantShadows(scene.get());
        releaseEmittance(scene.get());
        for (int p = 0; p < scene->plantCount; p++) {
            std::free(scene->plantDescriptions[p]);
            scene->plantDescriptions[p] = nullptr;
        }
        scene->plantCount = 0;
        setScenePlantRoutines(&saved);
        // All plants share this one part, so it is deleted once and not in the loop over the
        // plants.
        deleteMeshObject(plantPart);
        plantPart = nullptr;
        fixtures::clearWorld(scene.get());
        scene->device = nullptr;
        // spare is declared after device and so destroyed before it; the device must not keep
        // pointing at it.
        device->projectionTarget = nullptr;
    }
    // Call it once per test: TearDown frees just the part and the descriptions that the pointers
    // hold at the end.
    void plants(int count, float parameter9)
    {
        ScenePlantRoutines r{};
        r.counts = plantCounts;
        r.parts = plantParts;
        r.shadowBox = plantBox;
        setScenePlantRoutines(&r);
        plantPart = withNormals(fixtures::makeBox({-0.5f, 0, -0.5f}, {0.5f, 2, 0.5f}));
        for (int p = 0; p < count; p++) {
            // Allocated with calloc because TearDown uses std::free; all fields not set below stay
            // zero.
            auto* d = static_cast<VegetalDescription*>(std::calloc(1, sizeof(VegetalDescription)));
            // Index 8 is the ninth parameter, the one the mask size depends on.
            d->parameters[8] = parameter9;
            for (int32_t& t : d->textures) t = -1;
            scene->plantDescriptions[p] = d;
        }
        scene->plantCount = count;
    }
    // A shell floor (kind 2, facing down: its reversed copy faces up).
    static MeshObject* shellFloor(const char* name)
    {
        MeshObject* o = withNormals(fixtures::square(6, 0, false, 2));
        // The name matters: a shell called UNDERWATER gets no plant shadow.
        std::strcpy(o->name, name);
        return o;
    }
    // An emitter square of half side 1 at height 2 facing down.
    static MeshObject* emitter(float x = 0)
    {
        MeshObject* o = withNormals(fixtures::square(1, 0, false, 55));
        o->position = {x, 2, 0};
        // withNormals took the world vertices before the move, so they still describe the square
        // at height 0 until this call.
        computeObjectWorldVertices(o);
        return o;
    }
};

// There are two possible receivers but no plant and no emitter, so neither build may leave a
// buffer.
TEST_F(BakedLayersTest, NothingToBakeLeavesNoLayerAndThePrecisionAsItWas)
{
    fixtures::setWorld(scene.get(), {shellFloor("ROOM"), withNormals(fixtures::square(3, 0, true, 0))});
    for (int fine : {0, 1}) {
        // The tolerances are globals beside the scene's setting, so each pass sets all four to a
        // matching state. A build that switched precision and returned early would show up in one
        // of the two passes.
        scene->finePrecision = fine;
        toleranceSmall = fine ? 1e-6f : 1e-5f;
        toleranceMedium = fine ? 1e-5f : 0.001f;
        toleranceLarge = fine ? 0.001f : 0.01f;
        buildPlantShadows(scene.get());
        buildEmittance(scene.get());
        EXPECT_EQ(scene->finePrecision, fine);
        // Exact comparison is right: the old values have to come back bit for bit, not roughly.
        EXPECT_EQ(toleranceSmall, fine ? 1e-6f : 1e-5f);
        EXPECT_EQ(toleranceMedium, fine ? 1e-5f : 0.001f);
        EXPECT_EQ(toleranceLarge, fine ? 0.001f : 0.01f);
        for (int n = 0; n < 2; n++) {
            EXPECT_EQ(scene->plantShadowBuffers[n], nullptr);
            EXPECT_EQ(scene->emittanceBuffers[n], nullptr);
        }
    }
    EXPECT_EQ(device->projectionTarget, &spare);
}

TEST_F(BakedLayersTest, PlantShadowsReachShellsButNotUnderwater)
{
    plants(1, 4.0f);
    // Positions in this list are the buffer indices checked below: 0 receives, 1 is excluded by
    // name, 2 by status.
    fixtures::setWorld(scene.get(),
                       {shellFloor("ROOM"), shellFloor("UNDERWATER"), withNormals(fixtures::square(6, 0, true, 0))});
    const int lights = device->lightCount;
    buildPlantShadows(scene.get());
    ASSERT_NE(scene->plantShadowBuffers[0], nullptr);
    // The vertex and index counts below are fixed sizes of the buffer; this count is what shows
    // that a shadow was really written.
    EXPECT_GT(scene->plantShadowBuffers[0]->drawIndexCount, 0);
    EXPECT_EQ(scene->plantShadowBuffers[0]->flags, kPlantShadowLayerFormat);
    EXPECT_EQ(scene->plantShadowBuffers[0]->vertexCount, kLayerBufferVertices);
    EXPECT_EQ(scene->plantShadowBuffers[0]->indexCount, kLayerBufferIndices);
    EXPECT_EQ(scene->plantShadowBuffers[1], nullptr);  // UNDERWATER
    EXPECT_EQ(scene->plantShadowBuffers[2], nullptr);  // status 0
    ASSERT_GE(scene->plantShadowBuffers[0]->subsetCount, 1);
    // Plant 0 uses the base number itself, and each further plant the next one.
    EXPECT_EQ(scene->plantShadowBuffers[0]->firstSubset->texture2, scene->plantShadowTextureBase);
    EXPECT_EQ(device->lightCount, lights);  // the temporary light is not counted
    EXPECT_EQ(device->projectionTarget, &spare);
    EXPECT_TRUE(isTextureLoaded(device.get(), scene->plantShadowTextureBase));
}

TEST_F(BakedLayersTest, MaskSizesFollowTheQualityAndParameterNine)
{
    struct Case {
        int quality;
        float parameter9;
        int size;
    } cases[] = {{1, 4.0f, 128}, {1, 3.0f, 64}, {0, 4.0f, 64}, {0, 1.0f, 32}, {-1, 4.0f, 32}, {-1, 2.0f, 16}};
    // Each quality has two sizes, the larger one at parameter 4: 128 or 64 for quality 1, 64 or 32
    // for 0, 32 or 16 for -1. The last argument is the previous size, which these rows must
    // ignore.
    for (const Case& c : cases) EXPECT_EQ(plantShadowMaskSize(c.quality, c.parameter9, 64), c.size);
    EXPECT_EQ(plantShadowMaskSize(5, 4.0f, 16), 16);  // any other quality keeps the previous size
    plants(1, 4.0f);
    for (int quality : {1, -1}) {
        scene->plantShadowQuality = quality;
        // The second pass builds over the first without a release, so the stored size must follow
        // from 128 to 32. No object is placed: masks are made even without a receiver.
        buildPlantShadows(scene.get());
        ASSERT_NE(scene->plantShadowMasks[0], nullptr);
        EXPECT_EQ(scene->plantShadowMaskSizes[0], quality == 1 ? 128 : 32);
    }
}

TEST_F(BakedLayersTest, PlantsWhoseShadowTextureWouldReachTheToneCurveCopiesAreSkipped)
{
    plants(2, 1.0f);
    scene->plantShadowTextureBase = 2047;  // plant 1 would take 2048
    fixtures::setWorld(scene.get(), {shellFloor("ROOM")});
    buildPlantShadows(scene.get());
    // The limit applies per plant: plant 0 at 2047 is still baked although plant 1 is left out.
    EXPECT_TRUE(isTextureLoaded(device.get(), 2047));
    EXPECT_FALSE(isTextureLoaded(device.get(), 2048));
    ASSERT_NE(scene->plantShadowBuffers[0], nullptr);
    // Walks all subsets, so one left behind for the skipped plant would be found.
    for (const VertexBufferSubset* s = scene->plantShadowBuffers[0]->firstSubset; s; s = s->next)
        EXPECT_EQ(s->texture2, 2047);
}

TEST_F(BakedLayersTest, EmittanceReachesOthersButNotNoemitanceNorEmitters)
{
    MeshObject* floor = withNormals(fixtures::square(4, 0, true, 0));
    MeshObject* excluded = withNormals(fixtures::square(4, 0, true, 0));
    std::strcpy(excluded->name, "NOEMITANCE");
    // The order fixes the indices: receiver 0, excluded 1, emitters 2 and 3. The emitters overlap
    // in x but must not light each other.
    fixtures::setWorld(scene.get(), {floor, excluded, emitter(), emitter(0.5f)});
    // A texture number set on the first emitter alone, to recognise its subset in the receiver's
    // layer.
    scene->worldObjects[2]->faces[0].texture = 9;
    buildEmittance(scene.get());
    ASSERT_NE(scene->emittanceBuffers[0], nullptr);
    const VertexBuffer* layer = scene->emittanceBuffers[0];
    EXPECT_EQ(layer->flags, kEmittanceLayerFormat);
    // Both emitters bake: the second appends after the first.
    ASSERT_EQ(layer->subsetCount, 2);
    EXPECT_EQ(layer->firstSubset->texture, 9);
    // The second emitter's indices start where the first one's end, so it neither overwrites them
    // nor leaves a gap.
    EXPECT_EQ(layer->lastSubset->startIndex, layer->firstSubset->endIndex);
    EXPECT_EQ(scene->emittanceBuffers[1], nullptr);
    EXPECT_EQ(scene->emittanceBuffers[2], nullptr);
    EXPECT_EQ(scene->emittanceBuffers[3], nullptr);
    // The light stands one unit behind the emitter (at height 3): the image
    // of the square of side 2 at height 2 has side 6.
    double area = 0;
    // The first subset starts at index 0, so its end index divided by three is its triangle count.
    // The second emitter's shifted image stays out of the sum.
    for (int t = 0; t < layer->firstSubset->endIndex / 3; t++) {
        const float* p = layer->positions;
        const uint32_t* i = layer->indices + 3 * t;
        const double ux = p[3 * i[1]] - p[3 * i[0]], uz = p[3 * i[1] + 2] - p[3 * i[0] + 2];
        const double vx = p[3 * i[2]] - p[3 * i[0]], vz = p[3 * i[2] + 2] - p[3 * i[0] + 2];
        // Half the cross product in the xz plane; fabs makes the result independent of winding.
        area += 0.5 * std::fabs(ux * vz - uz * vx);
    }
    // The light is 1 from the emitter and 3 from the floor, so side 2 grows to 6 and the area to
    // 36. The image reaches 3 from the centre and the floor 4, so nothing is cut off.
    EXPECT_NEAR(area, 36.0, 1e-3);
}

TEST_F(BakedLayersTest, AnEmitterWithoutFacesIsSkipped)
{
    // One vertex and no faces, yet marked 55 like the working emitters. The floor could receive,
    // so the missing layer is due to the emitter alone.
    MeshObject* empty = fixtures::makeObject({{0, 2, 0}}, {}, 55);
    fixtures::setWorld(scene.get(), {withNormals(fixtures::square(4, 0, true, 0)), empty});
    buildEmittance(scene.get());
    EXPECT_EQ(scene->emittanceBuffers[0], nullptr);
}

TEST_F(BakedLayersTest, ABakeWithoutAFreeLightRecordIsSkipped)
{
    fixtures::setWorld(scene.get(), {withNormals(fixtures::square(4, 0, true, 0)), emitter()});
    // A full light table: the bake cannot add its temporary light. It must give up without a layer
    // and leave the count alone.
    device->lightCount = kDeviceLightCount;
    buildEmittance(scene.get());
    EXPECT_EQ(scene->emittanceBuffers[0], nullptr);
    EXPECT_EQ(device->lightCount, kDeviceLightCount);
}

TEST_F(BakedLayersTest, ASecondBuildReleasesTheFirst)
{
    plants(1, 4.0f);
    // One world for both builds: object 0 receives plant shadows, object 1 receives emittance from
    // object 2.
    fixtures::setWorld(scene.get(), {shellFloor("ROOM"), withNormals(fixtures::square(4, 0, true, 0)), emitter()});
    buildPlantShadows(scene.get());
    buildEmittance(scene.get());
    ASSERT_NE(scene->plantShadowBuffers[0], nullptr);
    ASSERT_NE(scene->emittanceBuffers[1], nullptr);
    // Built again without a release: the earlier layers and masks are freed
    // (LeakSanitizer checks this under the sanitizer build).
    buildPlantShadows(scene.get());
    buildEmittance(scene.get());
    EXPECT_NE(scene->plantShadowBuffers[0], nullptr);
    EXPECT_NE(scene->emittanceBuffers[1], nullptr);
    // TearDown releases once more, so a release has to cope with layers that are already gone.
    releasePlantShadows(scene.get());
    EXPECT_EQ(scene->plantShadowMasks[0], nullptr);
    EXPECT_EQ(scene->plantShadowMaskSizes[0], 0);
    EXPECT_EQ(scene->plantShadowBuffers[0], nullptr);
    EXPECT_FALSE(isTextureLoaded(device.get(), scene->plantShadowTextureBase));
}

TEST(ReceiverWeld, CloseVerticesMergeOnlyWithMatchingTextureCoordinates)
{
    // Vertices 0 and 3 at the same place: uv 0.1 apart keeps both; equal uv
    // and 1e-6 apart merges them, and face (0, 1, 3) disappears.
    for (bool merge : {false, true}) {
        // Once 3 becomes 0, face (0, 1, 3) has a repeated corner and is dropped, while (3, 2, 1)
        // becomes (0, 2, 1). That one stays although it is (0, 1, 2) reversed, hence two faces.
        MeshObject* o =
            fixtures::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}}, {{{0, 1, 2}}, {{0, 1, 3}}, {{3, 2, 1}}});
        // The values lie on either side of the tolerances passed below: 1e-6 is under 1e-5, and
        // 0.1 is over 0.001.
        o->vertices[3].pos = {merge ? 1e-6f : 0.0f, 0, 0};
        o->vertices[3].uv = {o->vertices[0].uv.x + (merge ? 0.0f : 0.1f), o->vertices[0].uv.y};
        char* text = static_cast<char*>(std::malloc(4));
        std::strcpy(text, "abc");
        o->text = text;
        o->textSize = 4;
        MeshObject* w = weldVertices(o, 1e-5f, 0.001f);
        EXPECT_EQ(w->vertexCount, merge ? 3 : 4);
        EXPECT_EQ(w->faceCount, merge ? 2 : 3);
        EXPECT_EQ(w->text, text);  // the text moved
        // The original gives up its pointer, so the two objects deleted below never both own the
        // text.
        EXPECT_EQ(o->text, nullptr);
        deleteMeshObject(w);
        deleteMeshObject(o);
    }
}

TEST(ReceiverWeld, ReductionMergesACoplanarGridIntoFewFaces)
{
    // A 4 x 4 grid of separate quads over one plane: welding joins the seams
    // and the re-mesh leaves the outline's two triangles.
    std::vector<Vector3> points;
    std::vector<std::array<int, 3>> faces;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            const int b = int(points.size());
            // Bit 0 of k steps in x and bit 1 in z, giving corners (0,0), (1,0), (0,1), (1,1).
            // Neighbouring quads repeat their shared corners: 64 vertices where the grid has 25
            // places.
            for (int k = 0; k < 4; k++) points.push_back({float(i + (k & 1)), 0, float(j + (k >> 1))});
            // Both triangles wind the same way, with their normals along +y, so the whole grid is
            // one plane with one facing.
            faces.push_back({b, b + 2, b + 1});
            faces.push_back({b + 1, b + 2, b + 3});
        }
    MeshObject* o = withNormals(fixtures::makeObject(points, faces));
    // Equal coordinates everywhere, since vertices whose coordinates differ are not welded and the
    // seams would stay.
    for (int v = 0; v < o->vertexCount; v++) o->vertices[v].uv = {0, 0};
    MeshObject* r = reduceMesh(o);
    ASSERT_NE(r, nullptr);
    // 32 faces go in. The bound leaves room for a few more than the ideal two without accepting an
    // unreduced grid.
    EXPECT_LT(r->faceCount, 8);
    double area = 0;
    for (int f = 0; f < r->faceCount; f++) {
        const Vector3 a = r->vertices[r->faces[f].v[0]].pos, b = r->vertices[r->faces[f].v[1]].pos,
                      c = r->vertices[r->faces[f].v[2]].pos;
        area += 0.5 * std::fabs((b.x - a.x) * (c.z - a.z) - (b.z - a.z) * (c.x - a.x));
    }
    // The count alone would also pass with faces missing; the area of 4 x 4 = 16 shows that the
    // plane is still fully covered.
    EXPECT_NEAR(area, 16.0, 1e-4);
    // The reduction is an object of its own, and the source still belongs to the test.
    deleteMeshObject(r);
    deleteMeshObject(o);
}

}  // namespace
