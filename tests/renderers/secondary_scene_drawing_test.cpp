// The registered secondary scenes in the frame renderers: their placement
// (camera hand-over, placed matrices, holders in the main scene, daylight
// records, the virtualised scene, the secondary context), and under GL the
// base-image draw of their added objects from the farthest to the nearest
// with their texture resources on the device, glass objects never drawn.
#include "renderers/secondary_scene_drawing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "render/device/texture_manager.h"
#include "render/device/vertex_buffer.h"
#include "renderers/builtin_effect_texts.h"
#include "renderers/builtin_effects.h"
#include "renderers/frame_render_driver.h"
#include "renderers/light_pass_constants.h"
#include "scene/scene_context.h"
#include "scene/scene_vertex_buffers.h"
#include "scene/visibility_tests.h"
#include "tests/render/device/draw_fixture.h"
#include "tests/renderers/daylit_world.h"
#include "tests/renderers/recording_device.h"

namespace {

// A registered scene as the engine would give it, and services that read it
// from the node; the state calls are counted.
struct FakeRecord {
    SceneContext* scene = nullptr;
    std::unique_ptr<SecondaryPlacement> placement = std::make_unique<SecondaryPlacement>();
    TextureManager* sceneTextures = nullptr;
    Vector3 rotation{}, translation{};
    Matrix4 matrix{};
    FakeRecord() { mat4Identity(&matrix); }
};
int restores = 0, saves = 0;

bool fakeScene(const SceneListNode* node, RegisteredScene* out)
{
    FakeRecord* r = static_cast<FakeRecord*>(node->data);
    if (!r || !r->scene) return false;
    out->record = r;
    out->scene = r->scene;
    out->placement = r->placement.get();
    out->sceneTextures = r->sceneTextures;
    out->rotation = r->rotation;
    out->translation = r->translation;
    out->matrix = r->matrix;
    return true;
}

struct InstalledServices {
    SecondarySceneServices saved = secondarySceneServices;
    InstalledServices()
    {
        restores = saves = 0;
        setSecondarySceneServices({fakeScene, [](void*) { ++restores; }, [](void*) { ++saves; }});
    }
    ~InstalledServices() { setSecondarySceneServices(saved); }
};

// Objects owned by the test, put into scenes by hand and taken out again.
struct Objects {
    std::deque<MeshObject> store;
    MeshObject* make()
    {
        MeshObject* o = MeshObject_construct(&store.emplace_back());
        for (int k = 0; k < 16; k++) o->lightLinks[k] = o->lightLinks2[k] = -1;
        return o;
    }
    ~Objects()
    {
        for (MeshObject& o : store) {
            MeshObject_release(&o);
            MeshObject_destruct(&o);
        }
    }
};

// The registered scene in the list of the scene that draws it, and the
// list emptied again.
struct Registration {
    FakeRecord record;
    SceneListNode node{};
    void attach(SceneContext* main, SceneContext* scene)
    {
        record.scene = scene;
        node.data = &record;
        main->secondarySceneList.first = main->secondarySceneList.last = &node;
    }
    static void leave(SceneContext* main) { main->secondarySceneList.first = main->secondarySceneList.last = nullptr; }
};

void detach(SceneContext* s)
{
    for (int j = 0; j < kSceneWorldObjects; j++) {
        s->worldObjects[j] = nullptr;
        s->worldBoneTrees[j] = nullptr;
    }
    for (int j = 0; j < kSceneAddedObjects; j++) s->addedObjects[j] = nullptr;
    s->worldCount = s->addedCount = 0;
}

struct SecondaryPlacementTest : ::testing::Test {
    InstalledServices services;
    SceneContextPtr main = makeSceneContext();
    SceneContextPtr other = makeSceneContext();
    Registration registration;
    FakeRecord& record = registration.record;
    Objects objects;

    void SetUp() override { registration.attach(main.get(), other.get()); }
    void TearDown() override
    {
        Registration::leave(main.get());
        detach(main.get());
        detach(other.get());
    }
    MeshObject* room(int kind, Vector3 lo, Vector3 hi)
    {
        MeshObject* o = objects.make();
        o->kind = kind;
        o->faceCount = 1;  // a holder has faces; only the count is read here
        const float box[6] = {lo.x, hi.x, lo.y, hi.y, lo.z, hi.z};
        for (int i = 0; i < 6; i++) o->worldBox[i] = box[i];
        o->position = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
        main->worldObjects[main->worldCount++] = o;
        return o;
    }
    MeshObject* added(Vector3 at)
    {
        MeshObject* o = objects.make();
        o->position = at;
        other->addedObjects[other->addedCount++] = o;
        return o;
    }
};

TEST_F(SecondaryPlacementTest, AddedObjectsArePlacedWithTheirHoldersAndDaylight)
{
    MeshObject* exterior = room(kMeshKindExterior, {-5, 0, -5}, {5, 4, 5});
    room(kMeshKindEmpty, {20, 0, -5}, {30, 4, 5});
    exterior->lightLinks[0] = 3;  // a real light first
    record.translation = {10, 0, 0};
    mat4Identity(&record.matrix);
    mat4AddTranslation(&record.matrix, 0, 1, 0);
    // Own positions; placed ones are 10 further along x and 1 higher.
    added({-9, 1, 0});            // placed (1, 2, 0): in the EXTERIOR room
    added({15, 1, 0});            // (25, 2, 0): in the EMPTY room
    added({90, 1, 90});           // outside both
    added({-9, 1, 1})->bump = 1;  // environment-mapped in the room with a real light
    MeshObject* envOutside = added({90, 1, 80});
    envOutside->bump = 1;  // environment-mapped outside: its own first light (none)
    envOutside->drawFlags = 1;
    const Vector3 eye = {1, 2, 3}, target = {4, 5, 6};
    main->shadowVolumeExtra = 7.5f;
    placeRegisteredScenes(main.get(), eye, target);

    // The main camera handed over.
    EXPECT_FLOAT_EQ(other->cameraEye.z, 3.0f);
    EXPECT_FLOAT_EQ(other->cameraTarget.x, 4.0f);
    EXPECT_FLOAT_EQ(other->shadowVolumeExtra, 7.5f);
    EXPECT_FLOAT_EQ(other->secondaryBaseTranslation.x, 10.0f);
    const SecondaryPlacement& p = *record.placement;
    struct Expect {
        int16_t holder;
        uint8_t daylight;
    } expect[] = {{0, 1}, {1, 0}, {-1, 1}, {0, 0}, {-1, 1}};
    for (int j = 0; j < other->addedCount; j++) {
        SCOPED_TRACE(j);
        ASSERT_EQ(p.addedPlaced[j], 1);
        const Vector3 own = other->addedObjects[j]->position;
        EXPECT_FLOAT_EQ(p.addedMatrices[j][12], own.x + 10.0f);
        EXPECT_FLOAT_EQ(p.addedMatrices[j][13], own.y + 1.0f);
        EXPECT_FLOAT_EQ(p.addedMatrices[j][14], own.z);
        // The object keeps its own matrix until the draw copies the placed one in.
        EXPECT_FLOAT_EQ(other->addedObjects[j]->worldMatrix[12], own.x);
        EXPECT_EQ(p.addedContainer[j], expect[j].holder);
        EXPECT_EQ(p.addedDaylight[j][0], expect[j].daylight);
        EXPECT_EQ(p.addedDaylight[j][1], 0);
        EXPECT_EQ(p.addedDaylight[j][2], 0);
    }

    // The daylight drawn apart: no daylight but by the environment-mapped rule.
    main->drawSwitches.daylightSeparate = 1;
    placeRegisteredScenes(main.get(), eye, target);
    const uint8_t apart[] = {0, 0, 0, 0, 1};
    for (int j = 0; j < other->addedCount; j++) EXPECT_EQ(p.addedDaylight[j][0], apart[j]) << j;

    // A virtualised scene looks up no holder in the main scene.
    other->virtualScene = 1;
    placeRegisteredScenes(main.get(), eye, target);
    for (int j = 0; j < other->addedCount; j++) EXPECT_EQ(p.addedContainer[j], -1) << j;
}

TEST_F(SecondaryPlacementTest, SkinnedShownWorldObjectsOnlyAndLastFramesPlacementDropped)
{
    room(kMeshKindExterior, {-5, 0, -5}, {5, 4, 5});
    BoneTree* tree = reinterpret_cast<BoneTree*>(&record);  // only its presence is read
    for (int j = 0; j < 3; j++) {
        MeshObject* o = objects.make();
        o->position = {1, 1, float(j)};
        other->worldObjects[other->worldCount++] = o;
    }
    other->worldBoneTrees[0] = other->worldBoneTrees[1] = tree;  // 2 is static
    other->worldVisible[1] = 0;                                  // 1 is not shown
    MeshObject* a = added({0, 1, 0});
    placeRegisteredScenes(main.get(), {0, 0, 0}, {0, 0, 1});
    const SecondaryPlacement& p = *record.placement;
    EXPECT_EQ(p.worldPlaced[0], 1);
    EXPECT_EQ(p.worldPlaced[1], 0);
    EXPECT_EQ(p.worldPlaced[2], 0);
    EXPECT_EQ(p.worldContainer[0], 0);
    EXPECT_EQ(p.addedPlaced[0], 1);
    // A matrix set directly (mode 512) is kept as the object's own.
    a->options = 512;
    mat4Identity(&a->worldMatrix);
    mat4AddTranslation(&a->worldMatrix, 0, 0, 40);
    placeRegisteredScenes(main.get(), {0, 0, 0}, {0, 0, 1});
    EXPECT_FLOAT_EQ(p.addedMatrices[0][14], 40.0f);
    EXPECT_EQ(p.addedContainer[0], -1);
    // The next frame without the object: no placed matrix for it.
    other->addedObjects[0] = nullptr;
    placeRegisteredScenes(main.get(), {0, 0, 0}, {0, 0, 1});
    EXPECT_EQ(p.addedPlaced[0], 0);
    // While the main scene is itself a secondary scene its list is left alone.
    other->addedObjects[0] = a;
    main->secondaryContext = 1;
    other->cameraEye = {9, 9, 9};
    placeRegisteredScenes(main.get(), {0, 0, 0}, {0, 0, 1});
    EXPECT_EQ(p.addedPlaced[0], 0);
    EXPECT_FLOAT_EQ(other->cameraEye.x, 9.0f);
    main->secondaryContext = 0;
}

TEST_F(SecondaryPlacementTest, TheEnteredWalkAppliesThePlacementAndRestoresTheState)
{
    MeshObject* a = added({0, 0, 5});
    record.translation = {0, 0, 2};
    placeRegisteredScenes(main.get(), {0, 0, 0}, {0, 0, 1});
    int seen = 0;
    forEachRegisteredSceneEntered(main.get(), [&](SceneContext* s) {
        EXPECT_EQ(s, other.get());
        EXPECT_FLOAT_EQ(a->worldMatrix[14], 7.0f);
        EXPECT_EQ(a->containerIndex, -1);
        ++seen;
    });
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(restores, 1);
    // Without services no scene is reached.
    setSecondarySceneServices({nullptr, nullptr, nullptr});
    forEachRegisteredSceneEntered(main.get(), [&](SceneContext*) { ++seen; });
    EXPECT_EQ(seen, 1);
}

// ---- Under GL ----

// The daylit floor and cube of the base-image tests in the main scene; a
// registered scene with added quads in front of the camera (the camera at
// the origin looking along +z).
struct SecondaryDraw : drawtest::DrawTest {
    InstalledServices services;
    SceneContextPtr scene = makeSceneContext();
    SceneContextPtr other = makeSceneContext();
    Registration registration;
    FakeRecord& record = registration.record;
    Objects objects;
    std::vector<VertexBuffer*> buffers;
    TextureManager ownTextures{};

    void SetUp() override
    {
        DrawTest::SetUp();
        if (HasFatalFailure()) return;
        TextureManager_construct(&ownTextures);
        record.sceneTextures = &ownTextures;
        other->device = d;
        ASSERT_TRUE(daylit::setUpFloorAndCube(*this, scene.get()));
        registration.attach(scene.get(), other.get());
    }
    void TearDown() override
    {
        Registration::leave(scene.get());
        releaseBuiltInEffects(scene.get());
        clearBuiltInEffectSlots(other.get());
        daylit::releaseWorld(scene.get());
        for (int j = 0; j < scene->addedCount; j++) scene->addedVertexBuffers[j] = nullptr;
        for (int j = 0; j < other->addedCount; j++) other->addedVertexBuffers[j] = nullptr;
        detach(scene.get());
        detach(other.get());
        for (VertexBuffer* b : buffers) deleteVertexBuffer(b);
        DrawTest::TearDown();
    }
    // A quad of half side 0.5 facing the camera at (x, y, z), added to s.
    int quad(SceneContext* s, Vector3 at)
    {
        MeshObject* o = objects.make();
        MeshObject_allocate(o, 4, 2);
        const Vector3 c[4] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
        for (int k = 0; k < 4; k++) {
            o->vertices[k].pos = o->vertices[k].world = c[k];
            o->vertices[k].normal = o->vertices[k].worldNormal = {0, 0, -1};
            o->vertices[k].uv = {0.5f, 0.5f};
        }
        const int f[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (int t = 0; t < 2; t++)
            for (int k = 0; k < 3; k++) o->faces[t].v[k] = f[t][k];
        refreshFaceVertexPointers(o);
        o->position = at;
        o->radius = o->drawRadius = o->cullRadius = 0.8f;
        const int n = s->addedCount++;
        s->addedObjects[n] = o;
        s->addedVisible[n] = 1;
        VertexBuffer* vb = buildSceneVertexBuffer(d, o, daylit::kSmoothDrawMask);
        buffers.push_back(vb);
        s->addedVertexBuffers[n] = vb;
        return n;
    }
    void frame(int mode)
    {
        releaseBuiltInEffects(scene.get());
        scene->renderMode = mode;
        createBuiltInEffects(scene.get());
        shareBuiltInEffects(other.get(), scene.get());
        for (int j = 0; j < scene->worldCount; j++) setObjectFrameVisible(scene->worldObjects[j], 1);
        clear(0, 0, 0, 0);
        renderSceneFrame(scene.get(), {0, 0, 0}, {0, 0, 1}, 256, 256, 0, 0, 1, 0, 1, 0, 0);
    }
    // The order in which the buffers of s's added objects were first drawn.
    std::vector<int> firstDrawOrder(const recording::Recorder& rec, const SceneContext* s) const
    {
        std::vector<int> order;
        for (const recording::Draw* draw : rec.objectDraws())
            for (int j = 0; j < s->addedCount; j++)
                if (draw->buffer == s->addedVertexBuffers[j] && std::find(order.begin(), order.end(), j) == order.end())
                    order.push_back(j);
        return order;
    }
};

TEST_F(SecondaryDraw, AddedObjectsAreDrawnFarthestFirstWhereTheyArePlaced)
{
    record.translation = {0, 0, 2};
    const int nearest = quad(other.get(), {0.5f, 0.5f, 6});
    const int farthest = quad(other.get(), {-0.5f, 0.5f, 10});
    const int middle = quad(other.get(), {0, -0.5f, 8});
    for (int mode = 0; mode < 4; mode++) {
        SCOPED_TRACE(mode);
        restores = saves = 0;
        recording::Recorder rec(d);
        frame(mode);
        EXPECT_EQ(firstDrawOrder(rec, other.get()), (std::vector<int>{farthest, middle, nearest}));
        // Drawn where the placement puts them, two units further along z.
        for (int j : {nearest, farthest, middle}) {
            const auto draws = rec.drawsOf(other->addedVertexBuffers[j]);
            ASSERT_FALSE(draws.empty());
            const std::vector<float>* world = draws.front()->constant("WORLD");
            ASSERT_NE(world, nullptr);
            ASSERT_EQ(world->size(), 16u);
            EXPECT_FLOAT_EQ((*world)[14], other->addedObjects[j]->position.z + 2.0f);
            // Inside the main scene's floor (the holder found for the placed
            // position): the floor's light slots.
            const int16_t holder = record.placement->addedContainer[j];
            ASSERT_GE(holder, 0);
            EXPECT_EQ(other->addedObjects[j]->containerIndex, holder);
            for (int k = 0; k < 3; k++)
                EXPECT_EQ(other->addedObjects[j]->lightLinks[k], scene->worldObjects[holder]->lightLinks[k]);
        }
        // Its clone records brought in around its clone pass (and saved
        // after it), and brought in again for the clones of the daylight's
        // unshadowed pass, the frame's one light pass.
        EXPECT_EQ(restores, 2);
        EXPECT_EQ(saves, 1);
        // The main scene's texture manager is the device's again.
        EXPECT_EQ(d->sceneManager, scene->savedDeviceTextures.sceneManager);
        EXPECT_NE(d->sceneManager, &ownTextures);
    }
    // A virtualised scene's objects lie inside no world object of the main
    // scene: the daylight alone.
    other->virtualScene = 1;
    scene->worldObjects[0]->lightLinks[0] = 4;
    frame(0);
    for (int j : {nearest, farthest, middle}) {
        EXPECT_EQ(other->addedObjects[j]->containerIndex, -1);
        EXPECT_EQ(other->addedObjects[j]->lightLinks[0], -666);
        EXPECT_EQ(other->addedObjects[j]->lightLinks[1], -1);
        EXPECT_EQ(other->addedObjects[j]->lightLinks[2], -1);
    }
}

// The view test looks where the object is drawn: an object whose own
// position lies behind the camera but whose placement puts it in front is
// drawn, and the other way round.
TEST_F(SecondaryDraw, AnObjectIsInViewWhereItIsPlaced)
{
    const int behind = quad(other.get(), {0, 0, -10});
    const int ahead = quad(other.get(), {0, 0, 10});
    record.translation = {0, 0, 20};  // behind -> z 10, ahead -> z 30
    recording::Recorder rec(d);
    frame(0);
    EXPECT_EQ(record.placement->addedInView[behind], 1);
    EXPECT_FALSE(rec.drawsOf(other->addedVertexBuffers[behind]).empty());
    record.translation = {0, 0, -20};  // behind -> z -30, ahead -> z -10
    rec.clear();
    frame(0);
    EXPECT_EQ(record.placement->addedInView[ahead], 0);
    EXPECT_TRUE(rec.drawsOf(other->addedVertexBuffers[ahead]).empty());
}

TEST_F(SecondaryDraw, GlassAddedObjectsAreNeverDrawnInTheBaseImage)
{
    const int plain = quad(scene.get(), {0.5f, 0.5f, 3});
    const int glass = quad(scene.get(), {-0.5f, 0.5f, 3});
    scene->addedObjects[glass]->kind = kMeshKindGlass;
    const int otherGlass = quad(other.get(), {0, 0.5f, 3});
    other->addedObjects[otherGlass]->kind = kMeshKindGlass;
    const int otherPlain = quad(other.get(), {0, -0.5f, 3});
    for (int mode = 0; mode < 4; mode++) {
        SCOPED_TRACE(mode);
        recording::Recorder rec(d);
        frame(mode);
        EXPECT_FALSE(rec.drawsOf(scene->addedVertexBuffers[plain]).empty());
        EXPECT_FALSE(rec.drawsOf(other->addedVertexBuffers[otherPlain]).empty());
        EXPECT_TRUE(rec.drawsOf(scene->addedVertexBuffers[glass]).empty());
        EXPECT_TRUE(rec.drawsOf(other->addedVertexBuffers[otherGlass]).empty());
    }
}

TEST_F(SecondaryDraw, ASecondaryContextLeavesItsListUndrawn)
{
    const int j = quad(other.get(), {0, 0, 8});
    recording::Recorder rec(d);
    frame(2);
    ASSERT_FALSE(rec.drawsOf(other->addedVertexBuffers[j]).empty());
    // While the main scene is itself a secondary scene, its list is not drawn.
    rec.clear();
    scene->secondaryContext = 1;
    frame(2);
    EXPECT_TRUE(rec.drawsOf(other->addedVertexBuffers[j]).empty());
    scene->secondaryContext = 0;
}

}  // namespace

// ---- The registered scenes in the light stages ----

namespace {

bool additive(const recording::Draw* draw)
{
    return draw->states.blend && draw->states.srcBlend == GL_ONE && draw->states.dstBlend == GL_ONE;
}

// A registered scene's added quad inside the main scene's floor, whose
// first light slot is the daylight, and the frame's light slots its own.
struct SecondaryLight : SecondaryDraw {
    int j = -1;
    SceneContext* (*savedSceneOf)(const SceneListNode*) = lightPassSceneOf;
    void SetUp() override
    {
        SecondaryDraw::SetUp();
        if (HasFatalFailure()) return;
        // The selection slots reach the registered scene as the engine's
        // node reader lets them.
        lightPassSceneOf = [](const SceneListNode* node) {
            return node->data ? static_cast<FakeRecord*>(node->data)->scene : nullptr;
        };
        scene->worldObjects[0]->lightLinks[0] = -666;
        record.translation = {0, 0, 2};
        scene->objectsLoadedFlag = other->objectsLoadedFlag = 1;  // the objects are ready to draw
        j = addedQuad({0, -0.5f, 6});
        other->addedObjects[j]->drawFlags = 2;  // outdoor
        setObjectShadowVisible(other->addedObjects[j], 1);
    }
    // A quad of the registered scene in the added objects' buffer format,
    // which their drawers take.
    int addedQuad(Vector3 at)
    {
        const int n = quad(other.get(), at);
        VertexBuffer* vb = buildSceneVertexBuffer(
            d, other->addedObjects[n], VB_XYZ | VB_NORMAL | VB_DIFFUSE | VB_TEX0 | VB_VERTEX_UV | VB_VERTEX_MAP);
        buffers.push_back(vb);
        other->addedVertexBuffers[n] = vb;
        return n;
    }
    void TearDown() override
    {
        lightPassSceneOf = savedSceneOf;
        SecondaryDraw::TearDown();
    }
    void frameWithShadows(int mode, uint8_t shadowsOn)
    {
        releaseBuiltInEffects(scene.get());
        scene->renderMode = mode;
        createBuiltInEffects(scene.get());
        shareBuiltInEffects(other.get(), scene.get());
        for (int k = 0; k < scene->worldCount; k++) setObjectFrameVisible(scene->worldObjects[k], 1);
        clear(0, 0, 0, 0);
        renderSceneFrame(scene.get(), {0, 0, 0}, {0, 0, 1}, 256, 256, 0, 0, 1, shadowsOn, 1, shadowsOn ? 2 : 0, 0);
    }
};

// Mode 0 with shadows: the registered scene's outdoor object casts its
// stencil volume for the daylight (from the temporary light 100 units back),
// so the daylight's shadowed pass runs and lights the object once under the
// stencil test, marking its daylight record; the light count is restored.
TEST_F(SecondaryLight, InModeZeroTheRegisteredScenesObjectCastsAndTakesTheShadowedDaylight)
{
    d->stencilAvailable = true;
    other->superRendu = 1;
    createShadowVertexBuffers(other.get(), other.get());
    ASSERT_NE(other->addedMorphBuffers[j], nullptr);
    d->lightCount = 0;
    recording::Recorder rec(d);
    frameWithShadows(0, 1);
    EXPECT_FALSE(rec.drawsOf(other->addedMorphBuffers[j]).empty());
    EXPECT_EQ(record.placement->addedDaylight[j][0], 1);
    int stencilled = 0;
    for (const recording::Draw* draw : rec.drawsOf(other->addedVertexBuffers[j]))
        stencilled += additive(draw) && draw->states.stencilTest;
    EXPECT_GE(stencilled, 1);
    EXPECT_EQ(d->lightCount, 0);
    deleteVertexBuffer(other->addedMorphBuffers[j]);
    other->addedMorphBuffers[j] = nullptr;
    other->addedObjects[j]->shadowSource = nullptr;
}

}  // namespace

// ---- The registered scenes in the unshadowed passes and the late glass ----

namespace {

// The light stages without shadows: the main scene's floor, the holder of
// every placed object, takes point light 0 in its second slot.
struct SecondaryUnshadowed : SecondaryLight {
    const Vector3 lightAt = {0.0f, 4.0f, 5.0f};
    void SetUp() override
    {
        SecondaryLight::SetUp();
        if (HasFatalFailure()) return;
        scene->worldObjects[0]->lightLinks[1] = 0;
        setPointLight(d, 0, lightAt, 0.8f, 0.6f, 0.4f, 0.5f, 20.0f);
        d->lights[0].enabled = 1;
        d->lightCount = 1;
    }
    // A glass object carries an effect of its own, which its draws use.
    void ownEffect(VertexBuffer* vb)
    {
        const bool sharing = d->automaticallyCloneShaders;
        d->automaticallyCloneShaders = false;  // compiled for this buffer alone
        char* message = compileSceneEffect(vb, findSceneEffectText("EFFECT_SCRIPT_AMBIENT"));
        d->automaticallyCloneShaders = sharing;
        EXPECT_EQ(message, nullptr) << message;
        std::free(message);
    }
    // The draws of buffer b lit by light 0 (its position as "Light").
    std::vector<const recording::Draw*> litByLightZero(const recording::Recorder& rec, const VertexBuffer* b) const
    {
        std::vector<const recording::Draw*> out;
        for (const recording::Draw* draw : rec.drawsOf(b)) {
            const std::vector<float>* light = draw->constant("Light");
            if (light && light->size() >= 3 && (*light)[0] == lightAt.x && (*light)[1] == lightAt.y &&
                (*light)[2] == lightAt.z)
                out.push_back(draw);
        }
        return out;
    }
};

// The registered scene's added object lies in the floor, whose second slot
// holds light 0: the unshadowed pass of light 0 adds that light to it in
// every mode, once, with the light's colour, where the placement puts it,
// while the main scene's own world lights stay as they were.
TEST_F(SecondaryUnshadowed, TheRegisteredScenesAddedObjectTakesTheLightOfItsHoldersSlot)
{
    // The registered scene has world objects of its own: the holder's
    // number names one of them too, whose slots hold no light.
    MeshObject* own = objects.make();
    own->position = {50, 0, 50};
    other->worldObjects[other->worldCount++] = own;
    for (int mode = 0; mode < 4; mode++) {
        SCOPED_TRACE(mode);
        recording::Recorder rec(d);
        frameWithShadows(mode, 0);
        ASSERT_EQ(record.placement->addedContainer[j], 0);
        const auto lit = litByLightZero(rec, other->addedVertexBuffers[j]);
        ASSERT_EQ(lit.size(), 1u);
        const recording::Draw* draw = lit.front();
        EXPECT_TRUE(additive(draw));
        const std::vector<float>* colour = draw->constant("Color");
        ASSERT_NE(colour, nullptr);
        ASSERT_GE(colour->size(), 3u);
        EXPECT_FLOAT_EQ((*colour)[0], 0.8f);
        EXPECT_FLOAT_EQ((*colour)[1], 0.6f);
        EXPECT_FLOAT_EQ((*colour)[2], 0.4f);
        const std::vector<float>* world = draw->constant("WORLD");
        ASSERT_NE(world, nullptr);
        ASSERT_EQ(world->size(), 16u);
        EXPECT_FLOAT_EQ((*world)[12], 0.0f);
        EXPECT_FLOAT_EQ((*world)[13], -0.5f);
        EXPECT_FLOAT_EQ((*world)[14], 8.0f);  // six along z, placed two further
        // The pass leaves the scene's daylight record as the placement set it.
        EXPECT_EQ(record.placement->addedDaylight[j][1], 0);
    }
    // A light no slot of the holder names is not added.
    scene->worldObjects[0]->lightLinks[1] = -1;
    recording::Recorder rec(d);
    frameWithShadows(2, 0);
    EXPECT_TRUE(litByLightZero(rec, other->addedVertexBuffers[j]).empty());
    other->worldObjects[--other->worldCount] = nullptr;
}

// With the daylight switch on, the glass added objects are drawn once more
// after the light passes: the main scene's first, then the registered
// scene's in index order (not farthest first), each where it is placed and
// never before the light passes are over.
TEST_F(SecondaryUnshadowed, LateGlassObjectsAfterTheMainScenesInIndexOrder)
{
    const int mainGlass = quad(scene.get(), {0.5f, 0.5f, 4});
    scene->addedObjects[mainGlass]->kind = kMeshKindGlass;
    const int nearGlass = addedQuad({-0.5f, 0.5f, 3});  // placed at z 5
    const int farGlass = addedQuad({0.5f, -0.5f, 9});   // placed at z 11
    for (int g : {nearGlass, farGlass}) {
        other->addedObjects[g]->kind = kMeshKindGlass;
        ownEffect(other->addedVertexBuffers[g]);
    }
    ownEffect(scene->addedVertexBuffers[mainGlass]);
    scene->dayLightSpotOn = 1;
    for (int mode = 0; mode < 4; mode++) {
        SCOPED_TRACE(mode);
        recording::Recorder rec(d);
        frameWithShadows(mode, 0);
        std::vector<std::pair<const SceneContext*, int>> order;
        size_t lastLit = 0, firstGlass = 0, index = 0;
        for (const recording::Draw* draw : rec.objectDraws()) {
            ++index;
            const size_t before = order.size();
            if (draw->buffer == scene->addedVertexBuffers[mainGlass]) order.push_back({scene.get(), mainGlass});
            for (int g : {nearGlass, farGlass})
                if (draw->buffer == other->addedVertexBuffers[g]) order.push_back({other.get(), g});
            if (before == 0 && order.size() == 1) firstGlass = index;
            if (draw->buffer == other->addedVertexBuffers[j] && draw->constant("Light")) lastLit = index;
        }
        // Each glass object is drawn twice (back faces, then front faces).
        const std::vector<std::pair<const SceneContext*, int>> expected = {
            {scene.get(), mainGlass}, {scene.get(), mainGlass}, {other.get(), nearGlass},
            {other.get(), nearGlass}, {other.get(), farGlass},  {other.get(), farGlass}};
        EXPECT_EQ(order, expected);
        // After the light passes: the plain object's lit draw comes first.
        ASSERT_GT(lastLit, 0u);
        EXPECT_GT(firstGlass, lastLit);
        for (const recording::Draw* draw : rec.drawsOf(other->addedVertexBuffers[farGlass])) {
            const std::vector<float>* world = draw->constant("WORLD");
            ASSERT_NE(world, nullptr);
            ASSERT_EQ(world->size(), 16u);
            EXPECT_FLOAT_EQ((*world)[14], 11.0f);
        }
    }
    // With the daylight switch off no glass object is drawn.
    scene->dayLightSpotOn = 0;
    recording::Recorder rec(d);
    frameWithShadows(2, 0);
    EXPECT_TRUE(rec.drawsOf(other->addedVertexBuffers[nearGlass]).empty());
    EXPECT_TRUE(rec.drawsOf(scene->addedVertexBuffers[mainGlass]).empty());
}

}  // namespace
