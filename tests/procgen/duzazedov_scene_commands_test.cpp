// The light, marker, impostor and scene-wide generation commands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/random_table.h"
#include "mesh/mesh_placement.h"
#include "mesh/vertex_normals.h"
#include "package/package_vegetals.h"
#include "procgen/duzazedov_frame.h"
#include "procgen/plant_routines.h"
#include "procgen/scene_command_state.h"
#include "procgen/vegetation.h"
#include "render/device/render_device.h"
#include "scene/link_table.h"
#include "scene/scene_animation.h"
#include "tests/procgen/duzazedov_fixture.h"

namespace {

using namespace duzazedov_harness;

// Runs text commands through the interpreter and checks what they leave in the scene, the render
// device and a few globals. A test builds a small scene by hand, passes one line at a time to
// run() and reads the state back. The result of run() tells whether the line was taken as a
// command, not whether it changed something, so lines with bad operands are checked for true and
// for an unchanged scene. Steps within a test build on each other, so their order matters. The
// fixture lends the scene a render device and takes it back before the base teardown.
class DuzAzedovSceneCommands : public SceneFixture {
protected:
    void SetUp() override
    {
        // The base set-up has to come first because it provides the scene that the next line
        // writes to.
        SceneFixture::SetUp();
        scene->device = device.get();
        duzAzedovSceneScale = 1.0f;
    }
    void TearDown() override
    {
        // The device belongs to the fixture and dies with it, so the scene must let go of the
        // pointer before the base teardown and before the next test.
        scene->device = nullptr;
        scene->lightCount = 0;
        // The displacement test puts a calloc record in this table, hence std::free here. Clearing
        // the slot as well keeps a later reset from meeting a dangling pointer.
        for (void*& record : scene->addedPartKeys[0]) {
            std::free(record);
            record = nullptr;
        }
        // The scale is a global that MAPPERFULLSCENESCALING changes; left at 2 it would leak into
        // the next test.
        duzAzedovSceneScale = 1.0f;
        SceneFixture::TearDown();
    }
    void light(int i, Vector3 p, float range)
    {
        // Colour and attenuation are fixed at values that print exactly in two and three decimals,
        // which the REPLACE LIGHTS text check relies on.
        setPointLight(device.get(), i, p, 0.5f, 0.25f, 1.0f, 0.125f, range);
        // The count covers the highest index used, so setting light 3 alone gives a count of 4,
        // and setting a lower one afterwards does not shrink it.
        device->lightCount = std::max(device->lightCount, i + 1);
    }
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
};

// Operands left out fall back to defaults: colour 0, attenuation 0.4, range 12 and factor 0.042.
// The factor is seeded with 0.5 before the commands, so that a default written over it can be told
// from a value left alone.
TEST_F(DuzAzedovSceneCommands, AddLightDefaultsFoFactorAndRange)
{
    scene->interiorPenumbra[3] = 0.5f;
    EXPECT_TRUE(run("ADDLIGHT 3 at 1 2 3"));
    const LightRecord& l = device->lights[3];
    EXPECT_FLOAT_EQ(l.position.y, 2.0f);
    EXPECT_FLOAT_EQ(l.colour[0], 0.0f);
    EXPECT_FLOAT_EQ(l.attenuation, 0.4f);
    EXPECT_FLOAT_EQ(l.range, 12.0f);
    EXPECT_FLOAT_EQ(scene->interiorPenumbra[3], 0.042f);
    scene->interiorPenumbra[4] = 0.5f;
    // Three cases differ here: no FO word writes 0.042, a bare FO keeps the seeded 0.5, and FO
    // 0.07 writes 0.07.
    EXPECT_TRUE(run("ADDLIGHT 4 at 0 0 0 c 1 0.5 0.25 a 0.3 20 FO"));  // FO without a number keeps the factor
    EXPECT_FLOAT_EQ(scene->interiorPenumbra[4], 0.5f);
    EXPECT_FLOAT_EQ(device->lights[4].range, 20.0f);
    EXPECT_FLOAT_EQ(device->lights[4].colour[1], 0.5f);
    EXPECT_TRUE(run("ADDLIGHT 4 at 0 0 0 c 1 0.5 0.25 a 0.3 20 FO 0.07"));
    EXPECT_FLOAT_EQ(scene->interiorPenumbra[4], 0.07f);
    // An index of 1024, a negative one and a missing one are still taken as the command, so the
    // result is true.
    for (const char* text : {"ADDLIGHT 1024 at 1 1 1", "ADDLIGHT -1 at 1 1 1", "ADDLIGHT"}) EXPECT_TRUE(run(text));
    EXPECT_TRUE(run("SELECTLIGHT 7"));
    EXPECT_EQ(selectedLight, 7);
}

// REPLACE LIGHTS turns a light into a marker object whose text describes it, then empties the
// light lists. The marker takes over the light's position.
TEST_F(DuzAzedovSceneCommands, ReplaceLightsWritesTheExactText)
{
    light(0, {1, 2, 3}, 15.5f);
    // light() raises the device's count only; the scene keeps a count of its own, which has to be
    // set to match.
    scene->lightCount = 1;
    EXPECT_TRUE(run("REPLACE LIGHTS"));
    ASSERT_EQ(scene->addedCount, 1);
    MeshObject* marker = scene->addedObjects[0];
    EXPECT_STREQ(marker->name, "LIGHTREPLACE");
    ASSERT_NE(marker->text, nullptr);
    // The whole string is compared, so the number formats count too: colour and range have two
    // decimals (15.5 becomes 15.50) and attenuation has three.
    EXPECT_STREQ(marker->text, "INIT : LIGHT CENTER 0.50 0.25 1.00 RANGE 15.50 ATT 0.125 MEDIUMD PENUMBRA2 NOTTHIS");
    EXPECT_FLOAT_EQ(marker->position.z, 3.0f);
    for (int f = 0; f < marker->faceCount; ++f) EXPECT_EQ(marker->faces[f].texture, 1023);
    EXPECT_EQ(scene->lightCount, 0);
    EXPECT_EQ(device->lightCount, 0);
    EXPECT_TRUE(run("REPLACE LIGHTS"));  // none left: nothing more
    EXPECT_EQ(scene->addedCount, 1);
    EXPECT_TRUE(run("CREATETAG"));
    // The first marker holds slot 0 of the added table, so the tag lands in slot 1.
    EXPECT_STREQ(scene->addedObjects[1]->name, "TAG");
    EXPECT_FLOAT_EQ(scene->addedObjects[1]->position.x, 0.0f);
}

// The three numbers are the offset. A fourth word of 1 moves the lights alone, and a fifth word of
// 1 moves everything but the lights.
TEST_F(DuzAzedovSceneCommands, SceneDisplaceMovesObjectsAnchorsAndLights)
{
    MeshObject* w = addBox("W", 1.0f, {1, 1, 1});
    MeshObject* a = addBox("A", 1.0f, {2, 2, 2}, true);
    // The record is raw memory whose first three floats are read back as a position. It must come
    // from calloc because TearDown releases it with std::free.
    scene->addedPartKeys[0][1] = std::calloc(1, 36);
    light(0, {0, 0, 0}, 5.0f);
    const Vector3 before = w->vertices[0].pos;
    EXPECT_TRUE(run("SCENEDISPLACE 0 10 0 0 0"));
    EXPECT_FLOAT_EQ(w->position.y, 11.0f);
    EXPECT_FLOAT_EQ(a->position.y, 12.0f);
    EXPECT_FLOAT_EQ(static_cast<Vector3*>(scene->addedPartKeys[0][1])->y, 10.0f);
    EXPECT_FLOAT_EQ(device->lights[0].position.y, 10.0f);
    // The move goes into the object's position; the vertices stay in local coordinates.
    EXPECT_FLOAT_EQ(w->vertices[0].pos.y, before.y);
    EXPECT_TRUE(run("SCENEDISPLACE 0 10 0 1"));  // the lights only
    EXPECT_FLOAT_EQ(w->position.y, 11.0f);
    EXPECT_FLOAT_EQ(device->lights[0].position.y, 20.0f);
    // The object goes from 11 to 21 while the light stays at the 20 it reached in the step before.
    EXPECT_TRUE(run("SCENEDISPLACE 0 10 0 0 1"));  // keep the lights
    EXPECT_FLOAT_EQ(w->position.y, 21.0f);
    EXPECT_FLOAT_EQ(device->lights[0].position.y, 20.0f);
    EXPECT_FLOAT_EQ(device->lights[0].range, 5.0f);
}

// Scaling by 1 first shows the side effect on its own: the object's rotation is folded into its
// vertices and its position moves to their mean, with the world shape unchanged. Scaling by 2 then
// covers objects, animation keys, lights and the TAG marker.
TEST_F(DuzAzedovSceneCommands, FullSceneScalingOfObjectsKeysAndLights)
{
    MeshObject* w = addBox("W", 2.0f, {1, 0, 0});
    w->rotation = {0, 90, 0};
    MeshObject* tag = addBox("TAG", 1.0f, {1, 1, 1}, true);
    const float tagVertex = tag->vertices[0].pos.x;
    light(0, {1, 2, 3}, 5.0f);
    computeObjectWorldVertices(w);
    // The world coordinates have to be computed before the command, while the 90 degree turn is
    // still held in the rotation, to have something to compare with.
    const Vector3 world0 = w->vertices[0].world;
    EXPECT_TRUE(run("FULLSCENESCALING x 1 1 1 1"));
    EXPECT_FLOAT_EQ(w->rotation.y, 0.0f);
    computeObjectWorldVertices(w);
    EXPECT_NEAR(w->vertices[0].world.x, world0.x, 1e-5f);
    EXPECT_NEAR(w->vertices[0].world.z, world0.z, 1e-5f);
    EXPECT_NEAR(w->position.x, 1.0f, 1e-5f);  // the mean of its vertices

    SceneAnimation* store = new SceneAnimation;
    SceneAnimation_construct(store);
    // With nbFrames at 2 the valid keys are 0, 1 and 2, one more than the count, which is why the
    // loops run to k <= 2.
    store->nbFrames = 2;
    scene->keyframeStore = store;
    ASSERT_TRUE(ensureCameraKeyTables(store));
    ASSERT_TRUE(ensureWorldKeyTables(store, 0));
    for (int k = 0; k <= 2; ++k) {
        store->keyEye[k] = {1, 1, 1};
        store->keyZoom[k] = 3.0f;
        store->worldKeyPosition[0][k] = {1, 1, 1};
    }
    EXPECT_TRUE(run("FULLSCENESCALING x 1 2 2 2"));
    for (int k = 0; k <= 2; ++k) {  // the last key too, and no entry past it
        EXPECT_FLOAT_EQ(store->keyEye[k].x, 2.0f) << k;
        // Zoom scales like a distance here, from 3 to 6, whereas the range of a light stays at 5.
        EXPECT_FLOAT_EQ(store->keyZoom[k], 6.0f) << k;
        EXPECT_FLOAT_EQ(store->worldKeyPosition[0][k].z, 2.0f) << k;
    }
    EXPECT_FLOAT_EQ(device->lights[0].position.z, 6.0f);
    EXPECT_FLOAT_EQ(device->lights[0].range, 5.0f);
    EXPECT_FLOAT_EQ(tag->position.y, 2.0f);
    EXPECT_FLOAT_EQ(tag->vertices[0].pos.x, tagVertex);  // TAG: only its position
    EXPECT_NEAR(w->position.x, 2.0f, 1e-5f);
    // The store belongs to this test, so it is detached before its tables and then the store
    // itself are freed; otherwise the scene would keep a dangling pointer for the commands below.
    scene->keyframeStore = nullptr;
    freeAnimationKeyTables(store);
    delete store;

    // Zero or non-finite factors change nothing.
    for (const char* text :
         {"FULLSCENESCALING x 1 0 1 1", "FULLSCENESCALING x 1 nan 1 1", "FULLSCENESCALING x 0 1 1 1"}) {
        EXPECT_TRUE(run(text));
        // The object must still stand at the 2.0 reached by the doubling above, for a zero as well
        // as for a nan.
        EXPECT_NEAR(w->position.x, 2.0f, 1e-5f) << text;
    }
}

TEST_F(DuzAzedovSceneCommands, TextureScalingAmbientAndLinks)
{
    MeshObject* w = addBox("W", 1.0f);
    w->vertices[0].uv = {0.25f, 0.5f};
    EXPECT_TRUE(run("MAPPERFULLSCENESCALING 2"));
    EXPECT_FLOAT_EQ(w->vertices[0].uv.y, 1.0f);
    EXPECT_FLOAT_EQ(duzAzedovSceneScale, 2.0f);
    // The 7 is a sentinel: DAYLIGHT gets two numbers, so the third component has to survive.
    scene->dayLightColor = {0, 0, 7, 0};
    EXPECT_TRUE(run("DAYLIGHT 0.5 0.25"));
    EXPECT_FLOAT_EQ(scene->dayLightColor.x, 0.5f);
    EXPECT_FLOAT_EQ(scene->dayLightColor.z, 7.0f);
    EXPECT_TRUE(run("AMBIENT 0.2 0.3 0.4"));
    EXPECT_FLOAT_EQ(scene->ambient.z, 0.4f);
    EXPECT_TRUE(run("AMBIENTINTERIOR 0.6 0.6 0.6"));
    EXPECT_FLOAT_EQ(scene->ambientSecond.x, 0.6f);
    // The extra S shows that the keyword must match as a whole word; a prefix match would have
    // accepted the line.
    EXPECT_FALSE(run("AMBIENTS 1 1 1"));
    EXPECT_TRUE(run("LINK x 3 4 x 1 2 3"));
    // Adding the same pair by hand returns 0, which proves that LINK stored the link between 3 and
    // 4.
    EXPECT_EQ(linkAdd(scene, 3, 4, {0, 0, 0}), 0);  // already linked
    EXPECT_TRUE(run("UNLINK x 3 -1"));
}

// The same row must give the same scene on a second run, although the two words after the bank
// number change from 0 0 to 9 9.
TEST_F(DuzAzedovSceneCommands, ImpostorRowsRepeatAndIgnoreWordsThreeAndFour)
{
    ASSERT_TRUE(run("ADD GRID 4 4 2"));
    MeshObject* bank = newMeshObject();
    buildBoxMesh(bank, 0.2f, 0.2f, 0.2f);
    objectBank[2] = bank;
    duzAzedovAddedMode = 0;
    scene->currentObject = 0;
    const int before = scene->addedCount;
    EXPECT_TRUE(run("IMPOSTORS BANK 2 0 0 40 1 7"));
    // The dump is a text of the whole scene, so comparing two of them covers more than the number
    // of objects.
    const std::string first = dumpScene();
    ASSERT_GT(scene->addedCount, before);
    while (scene->addedCount > before) removeTableObject(addedTable(scene), scene->addedCount - 1, false);
    // Moves the shared random sequence on by one, so the second run can match only if the command
    // does not depend on where the sequence stood.
    nextTableRandom();
    EXPECT_TRUE(run("IMPOSTORS BANK 2 9 9 40 1 7"));
    EXPECT_EQ(dumpScene(), first);
    EXPECT_FALSE(run("VERTICALIMPOSTORS 2 0 0 40 1 7"));  // no BANK: no command
    // This test fills bank 2 alone. Banks 3 and 5 are empty and -1 is outside the table, so these
    // rows are accepted but add nothing.
    for (const char* text :
         {"IMPOSTORS BANK 5 0 0 40 1 7", "IMPOSTORS BANK -1 0 0 40 1 7", "IMPOSTORS BANK 3 0 0 40 1 7"}) {
        const int count = scene->addedCount;
        EXPECT_TRUE(run(text)) << text;
        EXPECT_EQ(scene->addedCount, count) << text;
    }
}

// Two plants of one description: FULLSCENESCALING x 1 2 2 2 grows the first
// again with the trunk doubled (and density and leaf size), the second
// shares its geometry; positions doubled, slot textures carried over. With
// plantsPositionOnly only the positions change.
TEST_F(DuzAzedovSceneCommands, FullSceneScalingRebuildsThePlants)
{
    auto describe = [](Vector3 at) {
        // calloc zeroes the fields that are not set below.
        auto* d = static_cast<VegetalDescription*>(std::calloc(1, sizeof(VegetalDescription)));
        d->kind = 4;
        // The checks further down use entries 3, 4 and 8, which go from 0.5, 0.4 and 4.0 to 1.0,
        // 0.8 and 8.0 under a factor of 2.
        const float p[9] = {1.0f, 0.6f, 0.08f, 0.5f, 0.4f, 8, 40, 0.3f, 4.0f};
        std::memcpy(d->parameters, p, sizeof p);
        d->value10 = 3;
        d->position = at;
        return d;
    };
    for (int n = 0; n < 2; ++n) {
        VegetalDescription* d = describe({float(n), 1, 0});
        scene->plantDescriptions[n] = d;
        for (int rank = 0; rank < 2; ++rank) {
            auto* g = new VegetationGenerator;
            vegetalInit(g);
            g->ownParams = plantParamsFromPackage(plantParametersOf(*d));
            // params points into the generator itself, so it must be set on the final heap object
            // and not on one that is copied later.
            g->params = &g->ownParams;
            g->slotTexture[0] = 33;
            // Plant 0 is grown first because plant 1 borrows its geometry rank by rank, so the
            // loop over n cannot be reversed.
            if (n == 0) vegetalGenerate(g, &g->ownParams, 4.0f, 0, rank);
            else vegetalShareFrom(g, &g->ownParams, scene->plants[0][rank]);
            g->position = d->position;
            scene->plants[n][rank] = g;
        }
    }
    scene->plantCount = 2;
    // Kept for its address only; the command replaces the generator, so it must not be
    // dereferenced afterwards.
    VegetationGenerator* before = scene->plants[0][0];
    EXPECT_TRUE(run("FULLSCENESCALING x 1 2 2 2 x 0 0"));
    auto* d0 = static_cast<VegetalDescription*>(scene->plantDescriptions[0]);
    EXPECT_FLOAT_EQ(d0->parameters[8], 8.0f);
    EXPECT_FLOAT_EQ(d0->parameters[3], 1.0f);
    EXPECT_FLOAT_EQ(d0->parameters[4], 0.8f);
    VegetationGenerator* g0 = scene->plants[0][0];
    ASSERT_NE(g0, nullptr);
    EXPECT_NE(g0, before);
    EXPECT_EQ(g0->sharedCopy, 0);
    ASSERT_NE(g0->slotMesh[0], nullptr);
    EXPECT_GT(g0->slotMesh[0]->faceCount, 0);
    EXPECT_EQ(g0->slotTexture[0], 33);
    EXPECT_NE(scene->plants[1][0]->sharedCopy, 0);  // the second shares the first's geometry
    EXPECT_FLOAT_EQ(scene->plants[1][1]->position.x, 2.0f);
    EXPECT_FLOAT_EQ(g0->position.y, 2.0f);

    VegetationGenerator* kept = scene->plants[0][0];
    // The last word, 1, asks for positions only: y goes from 2 to 4, while the generator and the
    // parameters stay as the first scaling left them.
    EXPECT_TRUE(run("FULLSCENESCALING x 1 2 2 2 x 0 1"));
    EXPECT_EQ(scene->plants[0][0], kept);
    EXPECT_FLOAT_EQ(kept->position.y, 4.0f);
    EXPECT_FLOAT_EQ(d0->parameters[8], 8.0f);
    EXPECT_TRUE(run("REPLACE VEGETALS"));  // the plants go, two markers come
    EXPECT_EQ(scene->plantCount, 0);
    EXPECT_EQ(scene->addedCount, 2);
    EXPECT_STREQ(scene->addedObjects[1]->name, "VEGETAL");
    EXPECT_EQ(scene->plants[0][0], nullptr);
}

// Half the height of a mesh centred on y = 0, taken as the largest absolute y; a mesh without
// vertices gives 0.
float halfExtentY(const MeshObject* o)
{
    float e = 0;
    for (int i = 0; i < o->vertexCount; ++i) e = std::fmax(e, std::fabs(o->vertices[i].pos.y));
    return e;
}

// A ground of two faces tilted about x, 10 by 10 in plan: y rises by 5 over z.
MeshObject* tiltedGround()
{
    // The caller owns the mesh until it hands it to the scene.
    MeshObject* g = newMeshObject();
    MeshObject_allocate(g, 4, 2);
    const Vector3 p[4] = {{0, 0, 0}, {10, 0, 0}, {10, 5, 10}, {0, 5, 10}};
    for (int i = 0; i < 4; ++i) g->vertices[i].pos = p[i];
    // Both triangles use the diagonal from vertex 0 to vertex 2, and both lie in the plane y = z /
    // 2.
    const int corners[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (int f = 0; f < 2; ++f) {
        for (int k = 0; k < 3; ++k) g->faces[f].v[k] = corners[f][k];
    }
    refreshFaceVertexPointers(g);
    computeVertexNormalsAllFaces(g);
    return g;
}

// The samples of density a over the tilted ground for a bank object of
// radius R: each face adds |cross of its edges| x 0.5 x 0.3 x a / (R x 100)
// to a running sum, and takes one sample for each whole unit above it.
int impostorSamples(float a, float radius)
{
    const float cross = 10.0f * std::sqrt(125.0f);  // |(10, 0, 0) x (10, 5, 10)|, the same for both faces
    // The sum is not reset between faces. With a = 40 and a radius of about 0.245 a face adds
    // about 27.39: the first gives 27 samples and carries 0.39 over, the second reaches 27.77 and
    // gives 27 more, 54 in all.
    float sum = 0;
    int samples = 0;
    for (int f = 0; f < 2; ++f) {
        sum += cross * 0.5f * 0.3f * a / (radius * 100.0f);
        while (sum > 1) {
            ++samples;
            sum -= 1;
        }
    }
    return samples;
}

// The NOUNDER bank rows on the tilted ground with an added box standing on
// it: every sample is taken, whatever stands above it. VERTICALIMPOSTORSNOUNDER
// merges upright copies of the bank (each keeps the bank's height, turned
// about y only) into one GRASS object at depth 0 and makes it current in the
// added table; VERTICALSINGLEIMPOSTORSNOUNDER puts the real copy on the
// first sample and 0.5 boxes naming it on the others, on the ground's plane,
// and leaves the interpreter's state alone.
TEST_F(DuzAzedovSceneCommands, NoUnderImpostorRowsTakeEverySample)
{
    appendSceneWorldObject(scene, tiltedGround());
    addBox("ROCK", 4, {5, 2.5f, 5}, true);
    MeshObject* bank = newMeshObject();
    buildBoxMesh(bank, 0.2f, 0.4f, 0.2f);
    objectBank[2] = bank;
    // Half the diagonal of the 0.2 by 0.4 by 0.2 box, about 0.245.
    const float radius = std::sqrt(0.1f * 0.1f * 2 + 0.2f * 0.2f);
    const int samples = impostorSamples(40, radius);
    // Guards against an empty test: with few samples the loops below would prove little.
    ASSERT_GT(samples, 10);

    scene->currentObject = 0;
    EXPECT_TRUE(run("VERTICALIMPOSTORSNOUNDER BANK 2 0 0 40 0 7"));
    // ROCK is in slot 0, and the merged object follows in slot 1.
    ASSERT_EQ(scene->addedCount, 2);
    const MeshObject* grass = scene->addedObjects[1];
    EXPECT_STREQ(grass->name, "GRASS");
    EXPECT_EQ(grass->kind, 2);
    EXPECT_EQ(grass->drawFlags, 10);
    ASSERT_EQ(grass->faceCount, samples * bank->faceCount);
    ASSERT_EQ(grass->vertexCount, samples * bank->vertexCount);
    // The copies lie one after another in the vertex array, so copy c starts at c times the bank's
    // vertex count. A copy leaning with the slope would not keep the height of 0.4.
    for (int c = 0; c < samples; ++c) {
        float lo = 1e9f, hi = -1e9f;
        for (int i = 0; i < bank->vertexCount; ++i) {
            lo = std::fmin(lo, grass->vertices[c * bank->vertexCount + i].pos.y);
            hi = std::fmax(hi, grass->vertices[c * bank->vertexCount + i].pos.y);
        }
        EXPECT_NEAR(hi - lo, 0.4f, 1e-4f) << "copy " << c;
    }
    EXPECT_EQ(scene->currentObject, 1);
    EXPECT_EQ(scene->secondObject, 0);
    EXPECT_EQ(duzAzedovAddedMode, 1);

    // Takes GRASS away again and puts the interpreter's state back, so the second command starts
    // from ROCK alone. The second object is set to 5 so that a write to it would show.
    removeTableObject(addedTable(scene), 1, false);
    duzAzedovAddedMode = 0;
    scene->currentObject = 0;
    scene->secondObject = 5;
    EXPECT_TRUE(run("VERTICALSINGLEIMPOSTORSNOUNDER BANK 2 0 0 40 0 7"));
    ASSERT_EQ(scene->addedCount, 1 + samples);
    // Slot 0 is still ROCK, so n is both the slot and the number in the object's name.
    for (int n = 1; n <= samples; ++n) {
        const MeshObject* o = scene->addedObjects[n];
        SCOPED_TRACE(n);
        EXPECT_EQ(o->kind, 2);
        EXPECT_EQ(o->drawFlags, 2);
        EXPECT_EQ(o->sceneId, scene->sceneId);
        EXPECT_NEAR(o->position.y, o->position.z / 2, 1e-4f);  // on the ground's plane
        EXPECT_GE(o->position.x, 0.0f);
        EXPECT_LE(o->position.x, 10.0f);
        // The turn about y stays within a quarter circle, from 0 up to but not including about
        // 1.5708 radians.
        EXPECT_GE(o->rotation.y, 0.0f);
        EXPECT_LT(o->rotation.y, 1.5708f);
        if (n == 1) {
            EXPECT_EQ(std::string(o->name), "BASEIMP1");
            EXPECT_EQ(o->vertexCount, bank->vertexCount);
            EXPECT_NEAR(halfExtentY(o), 0.2f, 1e-6f);
        } else {
            EXPECT_EQ(std::string(o->name), "IMP" + std::to_string(n));
            // The other samples are plain boxes of side 0.5, hence 0.25, against 0.2 for the real
            // copy of the 0.4 high bank.
            EXPECT_NEAR(halfExtentY(o), 0.25f, 1e-6f);
            ASSERT_NE(o->text, nullptr);
            EXPECT_STREQ(o->text, "IMPOSTORNAME \"BASEIMP1\"");
        }
    }
    EXPECT_EQ(duzAzedovAddedMode, 0);
    EXPECT_EQ(scene->currentObject, 0);
    EXPECT_EQ(scene->secondObject, 5);
}

// DAYLIGHTVECTOR sets the scene's day-light vector and LIGHTCOLOR the first
// three components of the default light colour; a word that holds no number
// leaves its component as it was.
TEST_F(DuzAzedovSceneCommands, DaylightVectorAndLightColour)
{
    scene->dayLightVector = {9, 9, 9};
    EXPECT_TRUE(run("DAYLIGHTVECTOR 0.5 -1 0.25"));
    EXPECT_FLOAT_EQ(scene->dayLightVector.x, 0.5f);
    EXPECT_FLOAT_EQ(scene->dayLightVector.y, -1.0f);
    EXPECT_FLOAT_EQ(scene->dayLightVector.z, 0.25f);
    // The x holds no number and the third word is missing; both components keep the values of the
    // line before.
    EXPECT_TRUE(run("DAYLIGHTVECTOR 2 x"));
    EXPECT_FLOAT_EQ(scene->dayLightVector.x, 2.0f);
    EXPECT_FLOAT_EQ(scene->dayLightVector.y, -1.0f);
    EXPECT_FLOAT_EQ(scene->dayLightVector.z, 0.25f);
    // The default colour is a global that the fixture does not restore, so the test saves it and
    // puts it back itself. The checks in between are EXPECTs, which do not leave the test, so a
    // failed one still reaches the restore.
    float saved[4];
    std::memcpy(saved, defaultLightColour, sizeof saved);
    const float start[4] = {1, 0.85f, 0.3f, 0.75f};
    std::memcpy(defaultLightColour, start, sizeof start);
    EXPECT_TRUE(run("LIGHTCOLOR 0.1 0.2"));
    EXPECT_FLOAT_EQ(defaultLightColour[0], 0.1f);
    EXPECT_FLOAT_EQ(defaultLightColour[1], 0.2f);
    EXPECT_FLOAT_EQ(defaultLightColour[2], 0.3f);
    EXPECT_FLOAT_EQ(defaultLightColour[3], 0.75f);  // only three components
    std::memcpy(defaultLightColour, saved, sizeof saved);
}

}  // namespace
