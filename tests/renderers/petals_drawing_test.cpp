// Drawing petals sets with the recording device under Mesa: the projected
// quads (what is drawn, where and how large), the alpha and distance limits,
// the petals scale, and a static set's card buffer drawn in one call.
#include "renderers/petals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/render_settings.h"
#include "tests/render/device/draw_fixture.h"
#include "tests/renderers/recording_device.h"

namespace {

constexpr float kNearDistance = 0.5f;

struct PetalsDrawing : drawtest::DrawTest {
    PetalsSet* set = nullptr;

    void SetUp() override
    {
        DrawTest::SetUp();
        if (HasFatalFailure()) return;
        processDevice = d;
        d->nearPlane = kNearDistance;
        d->distanceToScreen = 768.0f;
        // View: identity (looking along +z). Projection: clip (x, y, z - 0.1, z),
        // so a point at depth z lands at x / z; the screen matrix centres the target.
        Matrix4& v = d->matrices[kViewMatrix];
        mat4Identity(&v);
        Matrix4& p = d->matrices[kProjectionMatrix];
        p = Matrix4{};
        p[0] = p[5] = p[10] = p[11] = 1.0f;
        p[14] = -0.1f;
        Matrix4& s = d->matrices[kScreenMatrix];
        mat4Identity(&s);
        s[0] = s[5] = s[12] = s[13] = float(drawtest::kSide) / 2.0f;
        petalsScale = 1.0f;
        particleRenderScale = 1.0f;
        set = petalsInitSet(16);
        set->device = d;
    }
    void TearDown() override
    {
        deletePetalsSet(set);
        petalsScale = 1.0f;
        DrawTest::TearDown();
    }
    std::vector<recording::Quad> draw(float zfar = 100.0f)
    {
        recording::Recorder rec(d);
        drawPetalsSet(set, float(drawtest::kSide), float(drawtest::kSide), {0, 0, 0}, zfar, nullptr);
        flushQuads(d);
        return rec.quads();
    }
};

TEST_F(PetalsDrawing, ProjectedQuadPlaceAndSize)
{
    petalAddFire(set, 2.0f, 0.0f, 10.0f, 1.0f, 0.5f, 0.25f, drawtest::kWhiteSlot);
    const auto quads = draw();
    ASSERT_EQ(quads.size(), 1u);
    // K = fov x 1.5 x height / window height (not the primary target): 768 x 1.5.
    const float hs = 768.0f * 1.5f * 1.6f / 10.0f;
    const float X = 2.0f / 10.0f * 128.0f + 128.0f;
    EXPECT_NEAR(quads[0].x, X - hs, 0.05f);
    EXPECT_NEAR(quads[0].w, 2 * hs, 0.05f);
    EXPECT_NEAR(quads[0].y, 128.0f - hs, 0.05f);
    EXPECT_NEAR(quads[0].colour[1], 0.5f, 1e-6f);
    EXPECT_NEAR(quads[0].colour[3], 0.3f, 1e-6f);  // the birth alpha x setAlpha
    // 0.25 units nearer the camera: (9.75 - 0.1) / 9.75, written as 0.5 - z / 2.
    EXPECT_NEAR(quads[0].z, 0.5f - (9.65f / 9.75f) / 2.0f, 1e-5f);
}

TEST_F(PetalsDrawing, SetAlphaZeroDependsOnTheFirstParticle)
{
    set->setAlpha = 0.0f;
    petalAddFire(set, 0, 0, 10, 1, 1, 1, drawtest::kWhiteSlot);
    petalAddFire(set, 1, 0, 10, 1, 1, 1, drawtest::kWhiteSlot);
    EXPECT_TRUE(draw().empty());
    set->count = 0;
    petalAddImpostor(set, 0, 0, 10, 1, 1, 1, drawtest::kWhiteSlot);
    petalAddFire(set, 1, 0, 10, 1, 1, 1, drawtest::kWhiteSlot);
    petalAddImpostor(set, 0, 0, 200, 1, 1, 1, drawtest::kWhiteSlot);  // beyond zfar: not visible
    const auto quads = draw();
    ASSERT_EQ(quads.size(), 2u);
    // The impostor stands on its point at alpha 1: (X - hw / 2, Y - 2 hs, hw, 2 hs).
    const float hs = 768.0f * 1.5f * 0.68f / 10.0f;
    EXPECT_NEAR(quads[0].w, hs, 0.05f);
    EXPECT_NEAR(quads[0].h, 2 * hs, 0.05f);
    EXPECT_NEAR(quads[0].y + quads[0].h, 128.0f, 0.05f);
    EXPECT_FLOAT_EQ(quads[0].colour[3], 1.0f);
    EXPECT_FLOAT_EQ(quads[1].colour[3], 0.0f);  // the fire at alpha x 0
}

TEST_F(PetalsDrawing, NearAndFarAreExclusive)
{
    const float zfar = 50.0f;
    petalAddFire(set, 0, 0, kNearDistance, 1, 1, 1, drawtest::kWhiteSlot);  // at the near distance
    petalAddFire(set, 0, 0, std::nextafter(kNearDistance, 1.0f) + 0.001f, 1, 1, 1,
                 drawtest::kWhiteSlot);                            // just beyond it
    petalAddFire(set, 0, 0, zfar, 1, 1, 1, drawtest::kWhiteSlot);  // at zfar
    petalAddFire(set, 0, 0, zfar - 0.01f, 1, 1, 1, drawtest::kWhiteSlot);
    petalAddFire(set, 0, 0, -5.0f, 1, 1, 1, drawtest::kWhiteSlot);  // behind the camera
    const auto quads = draw(zfar);
    EXPECT_EQ(quads.size(), 2u);
}

TEST_F(PetalsDrawing, DoublingTheScaleDoublesSizesNotPositions)
{
    petalAddParticule(set, 3, 1, 10, 0, 0, 0, 1, 1, 1, 0, drawtest::kWhiteSlot);
    const auto one = draw();
    petalsScale = 2.0f;
    const auto two = draw();
    ASSERT_EQ(one.size(), 1u);
    ASSERT_EQ(two.size(), 1u);
    EXPECT_NEAR(two[0].w, 2 * one[0].w, 0.01f);
    EXPECT_NEAR(two[0].h, 2 * one[0].h, 0.01f);
    EXPECT_NEAR(two[0].x + two[0].w / 2, one[0].x + one[0].w / 2, 0.01f);
    EXPECT_NEAR(two[0].y + two[0].h / 2, one[0].y + one[0].h / 2, 0.01f);
}

TEST_F(PetalsDrawing, GridOrderDrawsTheCellsNearTheCamera)
{
    // Grooves at x = 0, 100, ..., 900 and depth 1,000 (all on screen); the camera
    // square is centred at x 1,700 with half-width zfar = 1,100.
    for (int i = 0; i < 10; i++) petalAddGroove(set, float(i * 100), 0, 1000, 1, 1, 1, 5, drawtest::kWhiteSlot);
    auto centres = [&](bool grid) {
        if (grid) buildPetalsGrid(set);
        set->particles[0].position.x = 650.0f;  // moved after the build
        recording::Recorder rec(d);
        drawPetalsSet(set, 256, 256, {1700, 0, 0}, 1100.0f, nullptr);
        flushQuads(d);
        std::vector<int> out;
        for (const auto& q : rec.quads()) out.push_back(int(std::lround((q.x + q.w / 2 - 128.0f) / 128.0f * 1000.0f)));
        set->particles[0].position.x = 0.0f;
        petalsFreeGrid(set);
        return out;
    };
    // Without the grid each particle is tested where it is (x > 600).
    EXPECT_EQ(centres(false), (std::vector<int>{650, 700, 800, 900}));
    // With it whole cells are: the cell of x 600 (centre 599) lies within
    // zfar + one diagonal; the moved particle stays in its old cell.
    EXPECT_EQ(centres(true), (std::vector<int>{600, 700, 800, 900}));
}

TEST_F(PetalsDrawing, StaticSetDrawsItsCardBufferInOneCall)
{
    resetPetals();
    for (int i = 0; i < 6; i++) petalAddFixed(set, float(i), 0, 10, 1, 1, 1, 1, i % 2 == 0 ? 3 : 7);
    petalAddImpostor(set, 0, 0, 10, 1, 1, 1, 3);
    set->cardEffect = petalsCardEffect1;
    set->cardEffect2 = petalsCardEffect2;
    set->staticFlag = 1;
    buildPetalsVertexBuffer(set);
    ASSERT_NE(set->staticBuffer, nullptr);
    EXPECT_EQ(set->alphaTested, 1);
    EXPECT_EQ(set->staticBuffer->vertexCount, 4 * 7);
    EXPECT_EQ(set->staticBuffer->indexCount, 6 * 7);
    std::vector<int> textures;
    int covered = 0;
    for (VertexBufferSubset* s = set->staticBuffer->firstSubset; s; s = s->next) {
        textures.push_back(s->texture);
        EXPECT_EQ(s->startIndex, covered);
        covered = s->endIndex;
    }
    EXPECT_EQ(textures, (std::vector<int>{3, 7}));
    EXPECT_EQ(covered, 6 * 7);
    recording::Recorder rec(d);
    drawPetalsSet(set, 256, 256, {0, 0, 0}, 100.0f, nullptr);
    const auto cards = rec.drawsOf(set->staticBuffer);
    ASSERT_FALSE(cards.empty());
    for (const recording::Draw* c : cards) EXPECT_EQ(c->effect, petalsCardEffect1);
    ASSERT_NE(cards[0]->constant("scale"), nullptr);
    EXPECT_FLOAT_EQ((*cards[0]->constant("scale"))[0], 0.625f);
    EXPECT_TRUE(rec.quads().empty());
    EXPECT_EQ(petalsSetStaticFlag(set), 1);
    releasePetalsCardEffects();
}

}  // namespace
