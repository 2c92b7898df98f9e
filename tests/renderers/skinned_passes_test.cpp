// The skinned passes: palette and CPU paths at the 192-node threshold, the
// daylight floor, the selection tint, buffers dropped on super-render
// changes and rebuilt after geometry changes, two-bone skinning against a
// double-precision reference, and the same pose on both paths in pixels.
#include <gtest/gtest.h>

#include <random>

#include "tests/renderers/simple_path_fixture.h"

using namespace simplepathtest;

namespace {

// Draws strips bound to bone chains and checks what comes out at several levels: the recorded
// draws and their constants, the vertex buffer kept for the object in mainScene.simplePath, and
// the final pixels. The chain length picks the path under test, and two tests call
// skinVerticesTwoBones directly to read the skinned vertices from the mesh. A buffer stays in its
// slot between draws, so a test that switches path on purpose has to release it or reset the scene
// first.
struct SkinnedPasses : SimplePathTest {};

// A strip bound to the first two nodes of an n-node chain.
int skinnedFigure(SimplePathTest& t, int nodes, BoneTree** treeOut = nullptr)
{
    BoneTree* tree = t.chain(nodes);
    if (treeOut) *treeOut = tree;
    return t.addWorld(t.strip(1, 1.0f), tree);
}

}  // namespace

TEST_F(SkinnedPasses, TheThresholdOf192NodesChoosesThePaletteOrTheCpuPath)
{
    // 192 is the last node count on the palette path and 193 the first on the CPU path, so an
    // off-by-one in the limit fails one of the two.
    struct Case {
        int nodes;
        bool palette;
        uint32_t format;
    } cases[] = {{2, true, kSkinnedPaletteFormat}, {192, true, kSkinnedPaletteFormat}, {193, false, kSkinnedCpuFormat}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nodes);
        resetScene();
        int n = skinnedFigure(*this, c.nodes);
        recording::Recorder rec(d);
        drawSkinnedWorldObject(n);
        VertexBuffer* vb = mainScene.simplePath.skinnedVertexBuffers[n];
        ASSERT_NE(vb, nullptr);
        // Only the low 24 bits of the flags are compared with the format; the mask drops the top
        // byte.
        EXPECT_EQ(vb->flags & 0xFFFFFF, c.format);
        auto draws = rec.drawsOf(vb);
        ASSERT_FALSE(draws.empty());
        EXPECT_EQ(draws[0]->effect == paletteSkinEffect(), c.palette);
        if (c.palette) {
            const std::vector<float>* palette = draws[0]->constant("PALETTE");
            ASSERT_NE(palette, nullptr);
            // One 4x4 matrix per node, the unused ones included: 2 nodes give 32 floats and 192
            // give 3,072, though the strip is bound to two nodes.
            EXPECT_EQ(palette->size(), size_t(16 * c.nodes));
        } else {
            // The CPU path hands over vertices that are already in world space, so any other world
            // matrix would place them twice.
            Matrix4 identity;
            mat4Identity(&identity);
            for (int k = 0; k < 16; k++) EXPECT_EQ(draws[0]->world[k], identity[k]);
        }
        EXPECT_EQ(draws[0]->states.alphaTestOn, 1);
        EXPECT_NEAR(draws[0]->states.alphaRef, 16.0f / 255.0f, 1e-6);
        releaseSimplePathBuffers(&mainScene);
    }
}

TEST_F(SkinnedPasses, ANormalFacingAwayFromTheDaylightStillGetsTheFloor)
{
    // 193 nodes force the CPU path, where the lighting ends up in vb->colours and can be read
    // without a render.
    BoneTree* tree = nullptr;
    int n = skinnedFigure(*this, 193, &tree);
    mainScene.dayLightVector = {0.0f, 0.0f, 1.0f};  // the strip's normals point at -z
    drawSkinnedWorldObject(n);
    VertexBuffer* vb = mainScene.simplePath.skinnedVertexBuffers[n];
    ASSERT_NE(vb, nullptr);
    ASSERT_GT(vb->vertexCount, 0);
    for (int i = 0; i < vb->vertexCount; i++) {
        // Colours are four floats per vertex, so 4 * i is red and 4 * i + 3 is alpha. The normal
        // (0, 0, -1) against the light (0, 0, 1) gives -1, which the floor lifts to 0.2, while
        // alpha stays 1.
        EXPECT_FLOAT_EQ(vb->colours[4 * i], 0.2f);
        EXPECT_FLOAT_EQ(vb->colours[4 * i + 3], 1.0f);
    }
    // Now normal and light agree and the product is 1. vb is not fetched again, so the check
    // counts on the second draw refreshing the colours in the same buffer.
    mainScene.dayLightVector = {0.0f, 0.0f, -1.0f};
    drawSkinnedWorldObject(n);
    EXPECT_NEAR(vb->colours[0], 1.0f, 1e-5);
}

TEST_F(SkinnedPasses, ASelectedObjectIsTintedAndShowsNoSkeleton)
{
    BoneTree* tree = nullptr;
    int n = skinnedFigure(*this, 3, &tree);
    // The object keeps the focus in both passes, so only the selection can make the skeleton
    // disappear.
    mainScene.editing.focusIndex = n;
    for (bool selected : {false, true}) {
        SCOPED_TRACE(selected);
        selectionMode = selected;
        worldObjectSelected[n] = selected;
        recording::Recorder rec(d);
        drawSkinnedWorldObject(n);
        // Flushed while the recorder is still alive, so that quads waiting in the batch are sent
        // before the draws are counted.
        flushQuads(d);
        auto draws = rec.drawsWith(paletteSkinEffect());
        ASSERT_EQ(draws.size(), 1u);
        const std::vector<float>* colour = draws[0]->constant("Color");
        ASSERT_NE(colour, nullptr);
        if (selected) {
            EXPECT_FLOAT_EQ((*colour)[0], 0.1f);
            EXPECT_FLOAT_EQ((*colour)[1], 0.7f);
            EXPECT_FLOAT_EQ((*colour)[2], 1.0f);
            EXPECT_TRUE(rec.lines().empty());
        } else {
            EXPECT_FLOAT_EQ((*colour)[0], 1.0f);
            EXPECT_FALSE(rec.lines().empty());  // rings and links of the focus skeleton
        }
    }
}

TEST_F(SkinnedPasses, ASuperRenderChangeFreesEachSkinnedBufferOnceAndTheyComeBack)
{
    // 3 nodes take the palette path and 200 the CPU path, so the release is checked for both kinds
    // of buffer.
    int a = skinnedFigure(*this, 3);
    int b = skinnedFigure(*this, 200);
    drawSkinnedWorldObject(a);
    drawSkinnedWorldObject(b);
    // References to the slots, not copies of the pointers: the later checks must see what each
    // draw left in the slot.
    VertexBuffer*& bufferA = mainScene.simplePath.skinnedVertexBuffers[a];
    VertexBuffer*& bufferB = mainScene.simplePath.skinnedVertexBuffers[b];
    ASSERT_NE(bufferA, nullptr);
    ASSERT_NE(bufferB, nullptr);
    mainScene.superRendu = 1;
    recording::Recorder rec(d);
    drawSkinnedWorldObject(a);  // the first draw after the change drops both
    EXPECT_EQ(bufferA, nullptr);
    EXPECT_EQ(bufferB, nullptr);
    EXPECT_EQ(fullRenderPathSeen, 1);
    drawSkinnedWorldObject(b);
    // The recorder covers the draws of a and b, so this shows that neither object is drawn here
    // while super render is on.
    EXPECT_TRUE(rec.objectDraws().empty());
    EXPECT_EQ(bufferB, nullptr);
    mainScene.superRendu = 0;
    drawSkinnedWorldObject(a);
    EXPECT_NE(bufferA, nullptr);
    EXPECT_EQ(bufferB, nullptr);  // rebuilt lazily, at its own next draw
    drawSkinnedWorldObject(b);
    EXPECT_NE(bufferB, nullptr);
}

TEST_F(SkinnedPasses, ABufferIsBuiltAgainWhenTheMeshChanges)
{
    int n = skinnedFigure(*this, 3);
    MeshObject* o = mainScene.worldObjects[n];
    drawSkinnedWorldObject(n);
    VertexBuffer* first = mainScene.simplePath.skinnedVertexBuffers[n];
    ASSERT_NE(first, nullptr);
    drawSkinnedWorldObject(n);
    // Nothing changed between the two draws, so the buffer must be reused and the pointer stays
    // the same.
    EXPECT_EQ(mainScene.simplePath.skinnedVertexBuffers[n], first);
    const int vertices = first->vertexCount;
    // More vertices: the old buffer would map past them, or miss the new ones.
    MeshObject* longer = strip(3, 1.0f);
    // Arrays and counts are swapped together, so each mesh keeps counts that fit its arrays and
    // each array still has exactly one owner.
    std::swap(o->vertices, longer->vertices);
    std::swap(o->faces, longer->faces);
    std::swap(o->vertexCount, longer->vertexCount);
    std::swap(o->faceCount, longer->faceCount);
    refreshFaceVertexPointers(o);
    refreshFaceVertexPointers(longer);
    drawSkinnedWorldObject(n);
    ASSERT_NE(mainScene.simplePath.skinnedVertexBuffers[n], nullptr);
    EXPECT_GT(mainScene.simplePath.skinnedVertexBuffers[n]->vertexCount, vertices);
    // Same counts, but edited since.
    VertexBuffer* second = mainScene.simplePath.skinnedVertexBuffers[n];
    o->modified = 1;
    drawSkinnedWorldObject(n);
    // Only presence is checked, because a new buffer may be allocated at the address of the freed
    // one and comparing the pointers would settle nothing.
    EXPECT_NE(mainScene.simplePath.skinnedVertexBuffers[n], nullptr);
    (void)second;
}

TEST_F(SkinnedPasses, BoneIndicesBeyondTheTreeFollowBoneZero)
{
    BoneTree* tree = nullptr;
    int n = skinnedFigure(*this, 3, &tree);
    MeshObject* o = mainScene.worldObjects[n];
    node(tree, 0)->translate = {0.0f, 0.0f, 0.0f};
    node(tree, 1)->translate = {0.0f, 2.0f, 0.0f};  // bone 1 moves, bone 0 stays
    for (int i = 0; i < o->vertexCount; i++) {
        o->vertices[i].boneIndices[0] = int16_t(-1);  // 65,535 unsigned
        o->vertices[i].boneIndices[1] = 5000;
        // colour[0] is the weight of the first bone, and the second gets the rest, here 0.7. Both
        // weights are above zero, so a wrong fallback for either index shows: with bone 1 in place
        // of index 5000, y would be off by 0.7 * 2 = 1.4.
        o->vertices[i].colour[0] = 0.3f;
    }
    skinVerticesTwoBones(n);
    for (int i = 0; i < o->vertexCount; i++) {
        EXPECT_FLOAT_EQ(o->vertices[i].world.x, o->vertices[i].pos.x + o->position.x);
        EXPECT_FLOAT_EQ(o->vertices[i].world.y, o->vertices[i].pos.y + o->position.y);
    }
}

TEST_F(SkinnedPasses, TwoBoneSkinningMatchesADoublePrecisionReference)
{
    BoneTree* tree = chain(6, 0.2f);
    int n = addWorld(strip(4, 1.0f), tree);
    MeshObject* o = mainScene.worldObjects[n];
    // The fixed seed makes a failing pose come back on the next run.
    std::mt19937 random(55);
    std::uniform_real_distribution<float> angle(-40.0f, 40.0f), unit(0.0f, 1.0f);
    for (int round = 0; round < 5; round++) {
        for (int id = 0; id < 6; id++) node(tree, id)->eulers = {angle(random), angle(random), angle(random)};
        for (int i = 0; i < o->vertexCount; i++) {
            o->vertices[i].colour[0] = unit(random);
            o->vertices[i].boneIndices[0] = int16_t(random() % 6);
            o->vertices[i].boneIndices[1] = int16_t(random() % 6);
            // z is fixed at -1 and x and y stay within 0.5 of zero, so the normal never has zero
            // length. It is usually longer than 1, which makes the normalising step count.
            o->vertices[i].normal = {unit(random) - 0.5f, unit(random) - 0.5f, -1.0f};
        }
        o->rotation = {angle(random), angle(random), angle(random)};
        // Has to run after the new angles are set and before the reference, which reads the
        // matrices this call leaves in tree->matrices.
        skinVerticesTwoBones(n);
        // The reference: the same node matrices, products and blend in double.
        for (int i = 0; i < o->vertexCount; i++) {
            const MeshVertex& v = o->vertices[i];
            const Matrix4& m0 = tree->matrices[v.boneIndices[0]];
            const Matrix4& m1 = tree->matrices[v.boneIndices[1]];
            double w = v.colour[0];
            double p[3], q[3], nn[3];
            for (int c = 0; c < 3; c++) {
                // Row vector times matrix: component c takes elements c, 4 + c and 8 + c, and the
                // translation is added from 12 + c.
                double a =
                    double(v.pos.x) * m0[c] + double(v.pos.y) * m0[4 + c] + double(v.pos.z) * m0[8 + c] + m0[12 + c];
                double b =
                    double(v.pos.x) * m1[c] + double(v.pos.y) * m1[4 + c] + double(v.pos.z) * m1[8 + c] + m1[12 + c];
                p[c] = w * a + (1 - w) * b;
                // A normal is a direction, so the translation at 12 + c is left out.
                double na =
                    double(v.normal.x) * m0[c] + double(v.normal.y) * m0[4 + c] + double(v.normal.z) * m0[8 + c];
                double nb =
                    double(v.normal.x) * m1[c] + double(v.normal.y) * m1[4 + c] + double(v.normal.z) * m1[8 + c];
                nn[c] = w * na + (1 - w) * nb;
            }
            // The length is taken after the blend, since a mix of two turned normals is generally
            // shorter than either of them.
            double length = std::sqrt(nn[0] * nn[0] + nn[1] * nn[1] + nn[2] * nn[2]);
            for (int c = 0; c < 3; c++) q[c] = nn[c] / length;
            EXPECT_NEAR(v.world.x, p[0], 1e-4);
            EXPECT_NEAR(v.world.y, p[1], 1e-4);
            EXPECT_NEAR(v.world.z, p[2], 1e-4);
            EXPECT_NEAR(v.worldNormal.x, q[0], 1e-4);
            EXPECT_NEAR(v.worldNormal.y, q[1], 1e-4);
            EXPECT_NEAR(v.worldNormal.z, q[2], 1e-4);
        }
    }
}

TEST_F(SkinnedPasses, The192NodePoseLooksTheSameOnThePaletteAndOnTheCpuPath)
{
    BoneTree* tree = chain(192, 0.005f);
    int n = addWorld(strip(8, 1.2f, 20), tree);  // bones up to 161
    // Turns 28 nodes (0, 7, up to 189) by 3 each about z, so the bends add up along the chain and
    // a matrix taken from the wrong node would shift the picture.
    for (int id = 0; id < 192; id += 7) node(tree, id)->eulers = {0.0f, 0.0f, 3.0f};
    mainScene.dayLightVector = {0.3f, -0.2f, -0.9f};
    vec3Normalize(&mainScene.dayLightVector);
    clear(0, 0, 0, 0);
    drawSkinnedWorldObject(n);
    const std::vector<uint8_t> palette = pixels();
    // Without a minimum of lit pixels, two blank images would pass the comparison.
    ASSERT_GT(litPixels(palette), 1000);
    // A 193rd node below the last leaves the pose of the others as it was,
    // and sends the object down the CPU path.
    BoneNode* last = node(tree, 191);
    ASSERT_TRUE(addBoneChild(last, newBoneNode(last, 192)));
    allocateTreeMatrices(tree, 193);
    // The buffer in the slot still has the palette format; dropping it makes the next draw build
    // one for the CPU path.
    releaseSimplePathBuffers(&mainScene);
    clear(0, 0, 0, 0);
    drawSkinnedWorldObject(n);
    ASSERT_EQ(mainScene.simplePath.skinnedVertexBuffers[n]->flags & 0xFFFFFF, kSkinnedCpuFormat);
    const std::vector<uint8_t> cpu = pixels();
    ASSERT_EQ(cpu.size(), palette.size());
    int worst = 0;
    for (size_t i = 0; i < cpu.size(); i++) worst = std::max(worst, std::abs(int(cpu[i]) - int(palette[i])));
    // One step of 255 per channel is left for rounding, as the two paths do their sums in
    // different places.
    EXPECT_LE(worst, 1);
}
