// The carried lights drawn into a reflection: which lights take part (near
// the eye, reached, DISTANT, the second light's visibility), the slots they
// take and the light count put back, and how the mirrored lit draws are
// made (the mirror as "REFLEC", front faces turned, spot maps skipping
// DRAWFLAT objects).
#include <gtest/gtest.h>

#include <GL/glew.h>

#include "base/matrix4.h"
#include "renderers/reflection_passes.h"
#include "scene/builtin_effect_slots.h"
#include "tests/renderers/dynamic_light_scene.h"

using namespace effect_slot;

namespace {

// Adds a mirror and a third, unreached world object to the lit scene. Tests place carriers with
// carry, switch them off with darken and run the reflection pass through draw, whose result is the
// light count reached while gathering.
struct ReflectedLights : dynlighttest::DynamicLightScene {
    MeshObject* room = nullptr;  // a world object far away, not reached
    Matrix4 mirror{};

    void SetUp() override
    {
        DynamicLightScene::SetUp();
        if (HasFatalFailure()) return;
        room = newMeshObject();
        const float box[6] = {100, 110, -1, 5, 100, 110};
        for (int i = 0; i < 6; i++) room->worldBox[i] = box[i];
        // Index 2 shows that the base scene already holds two world objects; the container numbers
        // in the cases rely on this.
        ASSERT_EQ(appendSceneWorldObject(scene.get(), room), 2);
        // A link depth of 1 marks these two as reached and the room's 0 as not reached, which
        // decides whether lights contained in them take part.
        scene->worldObjects[0]->linkDepth = 1;
        scene->worldObjects[1]->linkDepth = 1;
        room->linkDepth = 0;
        scene->occlusionRange = 100.0f;
        // The distance limit is this value over 30, so 768 gives 25.6: a carrier at z 8 is near
        // enough and one at z 30 is not.
        d->distanceToScreen = 768.0f;
        // The plane y = -1.
        mat4Identity(&mirror);
        // Maps y to -y - 2, so y = -1 stays put and y = 0 goes to -2.
        mirror[5] = -1.0f;
        mirror[13] = -2.0f;
        setReflectionMatrix(d, &mirror);
        effects(1, 1);
    }
    // A carrier with light `which` lit (range 6, attenuation 0.5).
    int carry(Vector3 at, int32_t container, int which, int32_t mode = 0, uint8_t detail = 1)
    {
        const int n = addCube(at);
        MeshObject* o = added[size_t(n)];
        o->containerIndex = container;
        MeshObjectLight& l = o->lights[which];
        l.state = 0.5f;
        l.range = 6.0f;
        l.position = {0, 0, 0};
        l.colour[0] = 1.0f;
        l.colour[1] = 0.5f;
        l.colour[2] = 0.25f;
        l.mode = mode;
        l.detail = detail;
        l.penumbra = 0.042f;
        l.scale = 2.0f;
        return n;
    }
    // Carriers from earlier cases stay in the scene, so their lights are put out to leave just the
    // one under test.
    void darken()
    {
        for (MeshObject* o : added) o->lights[0].state = o->lights[1].state = 0.0f;
    }
    int32_t draw(bool noContainer)
    {
        return drawReflectionDynamicLights(scene.get(), mirror, 0, 0, 3.0f, 4.0f, noContainer);
    }
};

// Each row changes one condition around an accepted light. Acceptance is checked twice: by the
// returned count, and by whether the first world object was drawn at all.
TEST_F(ReflectedLights, WhichCarriedLightsReachTheReflection)
{
    struct Case {
        const char* what;
        Vector3 at;
        int32_t container;
        bool noContainer;
        int which;
        uint8_t detail;
        bool shadowVisible;
        bool accepted;
    };
    // The DISTANT rows use detail 9. They show that the flag lifts the container and
    // behind-the-camera tests but not the distance limit, and that it does not lift the container
    // test for a second light.
    const Case cases[] = {
        {"near the eye, no container object", {0, 0, 8}, -1, true, 0, 1, true, true},
        {"beyond focal length / 30", {0, 0, 30}, -1, true, 0, 1, true, false},
        {"DISTANT beyond focal length / 30", {0, 0, 30}, -1, true, 0, 9, true, false},
        {"in no world object, with a container", {0, 0, 8}, -1, false, 0, 1, true, false},
        {"DISTANT in no world object, with a container", {0, 0, 8}, -1, false, 0, 9, true, true},
        {"in a reached world object", {0, 0, 8}, 1, false, 0, 1, true, true},
        {"in a world object not reached", {0, 0, 8}, 2, false, 0, 1, true, false},
        {"in a world object not reached, no container object", {0, 0, 8}, 2, true, 0, 1, true, true},
        {"second light of a shown carrier", {0, 0, 8}, -1, true, 1, 1, true, true},
        {"second light of a carrier not shown", {0, 0, 8}, -1, true, 1, 1, false, false},
        {"second light DISTANT in no world object", {0, 0, 8}, -1, false, 1, 9, true, false},
        {"behind the camera", {0, 0, -8}, -1, true, 0, 1, true, false},
        {"DISTANT behind the camera", {0, 0, -8}, -1, true, 0, 9, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        darken();
        const int n = carry(c.at, c.container, c.which, 0, c.detail);
        setObjectShadowVisible(added[size_t(n)], c.shadowVisible ? 1 : 0);
        // Three slots count as taken, so an accepted light must land in slot 3 and make the result
        // 4.
        d->lightCount = 3;
        recording::Recorder rec(d);
        EXPECT_EQ(draw(c.noContainer), c.accepted ? 4 : 3);
        EXPECT_EQ(d->lightCount, 3);
        EXPECT_EQ(rec.drawsOf(scene->worldVertexBuffers[0]).empty(), !c.accepted);
        if (c.accepted) {
            // Putting the count back does not wipe the slot, so the record can still be read after
            // the draw.
            const LightRecord& L = d->lights[3];
            EXPECT_FLOAT_EQ(L.position.x, c.at.x);
            EXPECT_FLOAT_EQ(L.position.z, c.at.z);
            EXPECT_FLOAT_EQ(L.range, 6.0f);
        }
    }
}

// Starting from 5, the three lights take slots 5, 6 and 7 and the result is 8. Their differing x
// positions tell which carrier went into which slot.
TEST_F(ReflectedLights, EachLightTakesTheNextSlotAndTheCountIsPutBack)
{
    carry({0, 0, 8}, -1, 0);
    carry({1, 0, 9}, -1, 0, 1);  // a spot: drawn as a point light
    carry({-1, 0, 9}, -1, 1);
    d->lightCount = 5;
    EXPECT_EQ(draw(true), 8);
    EXPECT_EQ(d->lightCount, 5);
    EXPECT_FLOAT_EQ(d->lights[6].position.x, 1.0f);
    EXPECT_FLOAT_EQ(d->lights[7].position.x, -1.0f);
    // No light: the first free slot.
    darken();
    EXPECT_EQ(draw(true), 5);
    // The table's end stops the gathering.
    carry({0, 0, 8}, -1, 0);
    carry({0, 1, 8}, -1, 0);
    // One slot is left for two lit carriers, so the first fills it and the second must be dropped
    // rather than written past the table.
    d->lightCount = kDeviceLightCount - 1;
    EXPECT_EQ(draw(true), kDeviceLightCount);
    EXPECT_EQ(d->lightCount, kDeviceLightCount - 1);
    d->lightCount = 0;
}

// Checks the state and constants of the lit draws on a world object and on the carrier itself.
TEST_F(ReflectedLights, LitDrawsBindTheMirrorAndTurnTheFrontFaces)
{
    const int n = carry({0, 0, 8}, -1, 0);
    recording::Recorder rec(d);
    d->lightCount = 0;
    ASSERT_EQ(draw(true), 1);
    for (const VertexBuffer* b : {scene->worldVertexBuffers[0], scene->addedVertexBuffers[n]}) {
        auto draws = rec.drawsOf(b);
        ASSERT_FALSE(draws.empty());
        // A buffer may be drawn more than once in the pass; the last draw is taken as the lit one.
        const recording::Draw* lit = draws.back();
        // A mirror reverses the winding of every triangle, so the front face has to be turned as
        // well or culling would remove the wrong side.
        EXPECT_EQ(lit->states.frontFace, GL_CCW);
        EXPECT_TRUE(lit->states.blend);
        const std::vector<float>* reflec = lit->constant("REFLEC");
        ASSERT_NE(reflec, nullptr);
        ASSERT_EQ(reflec->size(), 16u);
        for (int k = 0; k < 16; k++) EXPECT_FLOAT_EQ((*reflec)[size_t(k)], mirror[k]) << k;
        const std::vector<float>* colour = lit->constant("Color");
        ASSERT_NE(colour, nullptr);
        // The carrier's green is 0.5 and its state is also 0.5; a colour scaled by the state would
        // arrive as 0.25.
        EXPECT_FLOAT_EQ((*colour)[1], 0.5f);
    }
    // The reflected world objects take the plain lit effect.
    EXPECT_EQ(rec.drawsOf(scene->worldVertexBuffers[0]).back()->effect, slot(EFFECT_SCRIPT_BUMPWO_BASIC));
}

// One DRAWFLAT cube stays in place while the carrier's light changes mode between the cases.
TEST_F(ReflectedLights, SpotMapsSkipDrawFlatObjectsThatPointLightsLight)
{
    const int flat = addCube({0, -1, 9});
    added[size_t(flat)]->drawFlat = 1;
    struct Case {
        const char* what;
        int32_t mode;
        bool flatLit;
    };
    const Case cases[] = {
        {"point light", 0, true},
        {"spot light", 1, true},
        {"spot map", 666, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        darken();
        const int n = carry({0, 0, 8}, -1, 0, c.mode);
        scene->addedSpotMapTexture[n][0] = 0;
        d->lightCount = 0;
        recording::Recorder rec(d);
        ASSERT_EQ(draw(true), 1);
        EXPECT_EQ(rec.drawsOf(scene->addedVertexBuffers[flat]).empty(), !c.flatLit);
        // The carrier is not DRAWFLAT and must be drawn in each mode, so a missing flat cube is
        // down to its flag and not to a pass that drew no added objects.
        EXPECT_FALSE(rec.drawsOf(scene->addedVertexBuffers[n]).empty());
        auto floor = rec.drawsOf(scene->worldVertexBuffers[0]);
        ASSERT_FALSE(floor.empty());
        EXPECT_EQ(floor.back()->effect, slot(c.mode == 666 ? EFFECT_SCRIPT_BUMPWO_SPM : EFFECT_SCRIPT_BUMPWO_BASIC));
        // Afterwards the lit slots hold the basic set again.
        EXPECT_EQ(scene->builtInEffects[activeWorldLightEffect], slot(EFFECT_SCRIPT_BUMPWO_BASIC));
    }
}

TEST_F(ReflectedLights, PolygonOffsetForWorldObjectsOnlyInRenderModeZero)
{
    const int n = carry({0, 0, 8}, -1, 0);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        effects(mode, 1);
        d->lightCount = 0;
        recording::Recorder rec(d);
        ASSERT_EQ(draw(true), 1);
        auto added = rec.drawsOf(scene->addedVertexBuffers[n]);
        ASSERT_FALSE(added.empty());
        // The recorder reports 0 whenever polygon offset is disabled, whatever units GL still
        // holds, so this accepts either way of having no offset.
        EXPECT_EQ(added.back()->states.polygonOffset, 0.0f);
        if (mode == 1) {
            auto floor = rec.drawsOf(scene->worldVertexBuffers[0]);
            ASSERT_FALSE(floor.empty());
            EXPECT_EQ(floor.back()->states.polygonOffset, 0.0f);
        }
    }
}

TEST_F(ReflectedLights, DynamicLightModeOverrideHoldsOnlyDuringTheDraw)
{
    carry({0, 0, 8}, -1, 0);
    // The override replaces the dynamic render mode for the length of the draw. SetUp chose mode
    // 1, so reading 1 afterwards shows that the 2 did not stay behind.
    scene->dynamicLightModeOverride = 2;
    d->lightCount = 0;
    ASSERT_EQ(draw(true), 1);
    EXPECT_EQ(scene->renderModeDynamic, 1);
    scene->dynamicLightModeOverride = -1;
}

}  // namespace
