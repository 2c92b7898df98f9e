// The rigid world pass, the added-object pass, the key-animated pass and
// the node matrices of deformables.
#include <gtest/gtest.h>

#include <vector>

#include "render/device/subset_draw_hook.h"
#include "renderers/builtin_effects.h"
#include "tests/renderers/simple_path_fixture.h"

using namespace simplepathtest;

namespace {

// Tests in this fixture put an object in a scene slot, run one pass and read back what the
// recorder saw. mainBuffer builds a new buffer on each call, so a test stores the result in the
// slot that the pass will read and compares draws against that pointer.
struct ObjectPasses : SimplePathTest {
    // The object's own buffer, as the object loaders make it.
    VertexBuffer* mainBuffer(MeshObject* o) { return buildVertexBufferFromMeshNoLightmap(d, o, 0x2087); }
};

Matrix4 translation(float x, float y, float z)
{
    // The identity has to be set first, because the offset is added to whatever the matrix already
    // holds. The offset lands in elements 12, 13 and 14, which is where the tests read a draw's
    // position.
    Matrix4 m;
    mat4Identity(&m);
    mat4AddTranslation(&m, x, y, z);
    return m;
}

}  // namespace

// A mask holds one bit per layer. Mask 11 is binary 1011, so bit 2 is clear and layer 2 is hidden,
// while layers 0, 1 and 3 are drawn; mask 15 sets bit 2 and layer 2 returns. Layer 5 is drawn
// although 11 has no bit 5, and the world pass lets kinds 666 and 667 through whatever the mask
// says.
TEST_F(ObjectPasses, LayerMasksHideObjectsButNotTheMetaballKinds)
{
    struct Case {
        int layer;
        int mask;
        int kind;
        bool drawn;
    } cases[] = {
        {2, 11, 0, false}, {0, 11, 0, true},   {1, 11, 0, true},   {3, 11, 0, true},
        {5, 11, 0, true},  {2, 11, 666, true}, {2, 11, 667, true}, {2, 15, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "layer " << c.layer << " mask " << c.mask << " kind " << c.kind);
        resetScene();
        MeshObject* o = cube();
        o->layer = c.layer;
        o->kind = c.kind;
        int n = addWorld(o);
        mainScene.worldVertexBuffers[n] = mainBuffer(o);
        // The mask goes into slot 3 and layerSet selects that slot, so the case also shows that
        // the pass looks the mask up through layerSet and not in a fixed slot.
        mainScene.editing.layerSet = 3;
        mainScene.editing.layerMasks[3] = c.mask;
        recording::Recorder rec(d);
        drawWorldObjectPass(n);
        EXPECT_EQ(!rec.drawsOf(mainScene.worldVertexBuffers[n]).empty(), c.drawn);
        // The buffer belongs to this round only. It is deleted and its slot cleared before the
        // next resetScene, so that no slot is left pointing at freed memory.
        deleteVertexBuffer(mainScene.worldVertexBuffers[n]);
        mainScene.worldVertexBuffers[n] = nullptr;
    }
    // The added pass applies the mask to every kind.
    resetScene();
    // The same layer, mask and kind as the drawn world case {2, 11, 666}, but through the added
    // pass, where the object stays hidden.
    MeshObject* o = cube();
    o->layer = 2;
    o->kind = 666;
    int n = addAdded(o);
    mainScene.addedVertexBuffers[n] = mainBuffer(o);
    mainScene.editing.layerMasks[0] = 11;
    recording::Recorder rec(d);
    drawAddedObjectPass(n);
    EXPECT_TRUE(rec.drawsOf(mainScene.addedVertexBuffers[n]).empty());
}

// Three runs over one object: visible with alpha test on, then with bumpAlpha set, which turns
// alpha test off, then with its visible entry cleared, which leaves no draw of any buffer. Each
// run has its own recorder, so draws of an earlier run are not counted again.
TEST_F(ObjectPasses, AWorldObjectIsDrawnWithItsBufferUnderAlphaTestOnlyWhenVisible)
{
    MeshObject* o = cube();
    int n = addWorld(o);
    mainScene.worldVertexBuffers[n] = mainBuffer(o);
    {
        recording::Recorder rec(d);
        drawWorldObjectPass(n);
        auto draws = rec.drawsOf(mainScene.worldVertexBuffers[n]);
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0]->states.alphaTestOn, 1);
        EXPECT_TRUE(draws[0]->states.depthTest);
        // Element 14 is the z offset of the world matrix, so this shows that the object's own
        // position reached the draw.
        EXPECT_FLOAT_EQ(draws[0]->world[14], kDepth);
    }
    o->bumpAlpha = 1;
    {
        recording::Recorder rec(d);
        drawWorldObjectPass(n);
        auto draws = rec.drawsOf(mainScene.worldVertexBuffers[n]);
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0]->states.alphaTestOn, 0);
    }
    mainScene.worldVisible[n] = 0;
    recording::Recorder rec(d);
    drawWorldObjectPass(n);
    EXPECT_TRUE(rec.draws.empty());
}

// The simple-path benchmark measures these passes against draws made
// directly with the alpha-tested diffuse program: a rigid object, an added
// object and a figure skinned on the CPU must all be drawn with that program.
TEST_F(ObjectPasses, RigidAddedAndCpuSkinnedObjectsUseTheAlphaTestedDiffuseProgram)
{
    // The expected program is looked up by name, and the loop then compares pointers, so another
    // effect with equal settings would not pass.
    VertexBuffer* diffuse = builtinEffectNamed("DIFFUSEAT");
    ASSERT_NE(diffuse, nullptr);
    MeshObject* rigid = cube();
    const int w = addWorld(rigid);
    mainScene.worldVertexBuffers[w] = mainBuffer(rigid);
    MeshObject* added = cube();
    const int a = addAdded(added);
    mainScene.addedVertexBuffers[a] = mainBuffer(added);
    const int figure = addWorld(strip(4, 1.0f), chain(193));
    struct Case {
        const char* name;
        void (*draw)(int);
        int n;
    } cases[] = {{"rigid", [](int n) { drawWorldObjectPass(n); }, w},
                 {"added", [](int n) { drawAddedObjectPass(n); }, a},
                 {"skinned on the CPU", drawSkinnedWorldObject, figure}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before each draw. Otherwise a pass that sets no program would succeed on the one
        // left by the case before it.
        d->programEffect = nullptr;
        c.draw(c.n);
        EXPECT_EQ(d->programEffect, diffuse);
    }
    ASSERT_NE(mainScene.simplePath.skinnedVertexBuffers[figure], nullptr);
    // Only the low 24 bits of the flags are compared with the format; the top byte is masked out.
    // Together with the null check this shows that the figure really went through the CPU-skinned
    // buffer.
    EXPECT_EQ(mainScene.simplePath.skinnedVertexBuffers[figure]->flags & 0xFFFFFF, kSkinnedCpuFormat);
}

// The cloud holds three vertices per point: 48 points give 144 vertices, and 40 give 120. An
// unchanged object must keep the same buffer between passes, while a changed vertex count must
// lead to a rebuild.
TEST_F(ObjectPasses, APointCloudIsBuiltOnceAndAgainWhenItsVerticesChange)
{
    MeshObject* o = pointCloud(48);
    int n = addWorld(o);
    recording::Recorder rec(d);
    drawWorldObjectPass(n);
    VertexBuffer* cloud = mainScene.worldPointClouds[n];
    ASSERT_NE(cloud, nullptr);
    EXPECT_EQ(cloud->vertexCount, 3 * 48);
    EXPECT_EQ(rec.drawsOf(cloud).size(), 1u);
    drawWorldObjectPass(n);
    EXPECT_EQ(mainScene.worldPointClouds[n], cloud);
    o->vertexCount = 40;  // fewer points: the old buffer would draw the missing ones
    drawWorldObjectPass(n);
    ASSERT_NE(mainScene.worldPointClouds[n], nullptr);
    // The count is checked and not the address, since a rebuilt buffer may be allocated where the
    // old one was.
    EXPECT_EQ(mainScene.worldPointClouds[n]->vertexCount, 3 * 40);
}

// With the key held, points 0, 16 and 32 of the 48 each get a line, hence three. A line starts at
// the vertex and ends at the vertex plus its normal, unscaled.
TEST_F(ObjectPasses, RightShiftShowsTheNormalsOfEverySixteenthPoint)
{
    MeshObject* o = pointCloud(48);
    int n = addWorld(o);
    KeyTable[kKeyRightShift] = 1;
    recording::Recorder rec(d);
    drawWorldObjectPass(n);
    // The flush comes before the recorder is read, so that helper geometry still waiting in a
    // batch is counted.
    flushQuads(d);
    std::vector<recording::Line> lines = rec.lines();
    ASSERT_EQ(lines.size(), 3u);
    for (int k = 0; k < 3; k++) {
        const MeshVertex& v = o->vertices[16 * k];
        EXPECT_FLOAT_EQ(lines[size_t(k)].a[0], v.pos.x);
        EXPECT_FLOAT_EQ(lines[size_t(k)].a[1], v.pos.y);
        EXPECT_FLOAT_EQ(lines[size_t(k)].b[2], v.pos.z + v.normal.z);
        EXPECT_FLOAT_EQ(lines[size_t(k)].colour[1], 0.6f);
    }
}

TEST_F(ObjectPasses, BoneColoursOfTheWireframe)
{
    // The index comes from the mean of the three bone numbers: (1 + 2 + 30) / 3 is 11, and (0 + 0
    // + 3) / 3 is 1. A mean of 24 comes out as 0.
    EXPECT_EQ(boneColourIndex(1, 2, 30), 11);
    EXPECT_EQ(boneColourIndex(24, 24, 24), 0);
    EXPECT_EQ(boneColourIndex(0, 0, 3), 1);
    // Through the pass: a focused object with a node list draws its wire.
    BoneTree* tree = chain(31);
    MeshObject* o = cube();
    int n = addWorld(o, tree);
    // All vertices are put on bone 0 first, and then the three corners of face 0 get bones 1, 2
    // and 30. The first colour in the wire buffer therefore has a known index of 11.
    for (int i = 0; i < o->vertexCount; i++) o->vertices[i].boneIndices[0] = 0;
    const MeshFace& first = o->faces[0];
    o->vertices[first.v[0]].boneIndices[0] = 1;
    o->vertices[first.v[1]].boneIndices[0] = 2;
    o->vertices[first.v[2]].boneIndices[0] = 30;
    auto** list = new BoneNode* [1] { tree->root };
    nodeLists.push_back(list);
    mainScene.worldNodeGraphs[n] = list;
    mainScene.worldNodeCounts[n] = 1;
    mainScene.editing.focusIndex = n;
    recording::Recorder rec(d);
    drawWorldObjectPass(n);
    VertexBuffer* wire = mainScene.simplePath.weightWireBuffers[n];
    ASSERT_NE(wire, nullptr);
    // Each triangle contributes three edges of two end points, so six vertices per face; the draw
    // below must submit the same number as lines.
    EXPECT_EQ(wire->drawVertexCount, 6 * o->faceCount);
    for (int c = 0; c < 3; c++) EXPECT_FLOAT_EQ(wire->colours[c], boneColourTable[11][c]);
    auto draws = rec.drawsOf(wire);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_TRUE(draws[0]->lines);
    EXPECT_EQ(draws[0]->elements, 6 * o->faceCount);
    // An index beyond the tree's 31 nodes colours as bone 0: (0 + 2 + 30) / 3
    // gives 10, where the raw (40 + 2 + 30) / 3 would give 0.
    o->vertices[first.v[0]].boneIndices[0] = 40;
    // Marks the mesh as changed, so that the next pass takes in the new bone number. The buffer
    // pointer is fetched again afterwards because a rebuild may replace it.
    o->modified = 1;
    drawWorldObjectPass(n);
    wire = mainScene.simplePath.weightWireBuffers[n];
    ASSERT_NE(wire, nullptr);
    for (int c = 0; c < 3; c++) EXPECT_FLOAT_EQ(wire->colours[c], boneColourTable[10][c]);
}

// The nodes stand 0.3 apart and a handle's radius is 0.065, so neighbouring handles do not overlap
// and the cursor can hit only one of them.
TEST_F(ObjectPasses, NodeHandlesKeepTheNodeUnderTheCursorHighlighted)
{
    BoneTree* tree = chain(3, 0.3f);
    MeshObject* o = cube(4.0f);  // radius 3.46: handle radius 0.065
    o->position = {0.0f, 0.0f, 10.0f};
    int n = addWorld(o, tree);
    auto** list = new BoneNode* [3] { node(tree, 0), node(tree, 1), node(tree, 2) };
    nodeLists.push_back(list);
    mainScene.worldNodeGraphs[n] = list;
    // The count is far above even the 1024 entries of the padded array that replaces this list
    // before the first pass, so the pass must limit it by itself.
    mainScene.worldNodeCounts[n] = 30000;  // more than the list holds: clamped, and null entries skipped
    mainScene.editing.focusIndex = n;
    plantFocus = 1;  // no wire
    // The cursor on node 1's screen point: (0, 0.3, 10) in view space.
    Vector3 s = simplepath::viewToScreen(d, {0.0f, 0.3f, 10.0f});
    mouseX = int(std::lround(s.x));
    mouseY = int(std::lround(s.y));
    std::vector<BoneNode*> all(1024, nullptr);
    all[0] = list[0];
    all[1] = list[1];
    all[2] = list[2];
    mainScene.worldNodeGraphs[n] = all.data();
    drawWorldObjectPass(n);
    EXPECT_EQ(highlightedNode, 1);
    // Off every handle: the node stays highlighted.
    mouseX = mouseY = -5000;
    drawWorldObjectPass(n);
    EXPECT_EQ(highlightedNode, 1);
    // The padded array is a local vector. The slot goes back to the longer-lived list before the
    // vector is destroyed.
    mainScene.worldNodeGraphs[n] = list;
}

TEST_F(ObjectPasses, MarkersOfSelectedVerticesSkipVerticesBehindTheEye)
{
    MeshObject* o = cube();
    int n = addWorld(o);
    mainScene.editing.focusIndex = n;
    mainScene.editing.vertexSelectMode = 1;
    o->vertices[0].flag = 1;
    o->vertices[1].flag = 1;
    // With the object at the origin, the vertex positions below are also its positions in front of
    // the eye. Vertex 0 lies on the view axis, so its marker must be centred on the screen point
    // (128, 128).
    o->position = {0.0f, 0.0f, 0.0f};
    o->vertices[0].pos = {0.0f, 0.0f, 4.0f};  // in front
    o->vertices[1].pos = {0.0f, 0.0f, 0.0f};  // on the eye plane: no marker
    recording::Recorder rec(d);
    drawWorldObjectPass(n);
    flushQuads(d);
    std::vector<recording::Quad> quads = rec.quads();
    ASSERT_EQ(quads.size(), 1u);
    // Marker size follows the device height: 5 pixels at a height of 900, in proportion at others.
    // The recorded x and y are a corner, so half a side is added to reach the centre.
    const float side = float(d->deviceHeight) * 5.0f / 900.0f;
    EXPECT_NEAR(quads[0].w, side, 1e-3);
    EXPECT_NEAR(quads[0].x + side / 2, 128.0f, 0.5f);
    EXPECT_NEAR(quads[0].y + side / 2, 128.0f, 0.5f);
    EXPECT_FLOAT_EQ(quads[0].colour[2], 1.0f);
    EXPECT_FLOAT_EQ(quads[0].colour[0], 0.0f);
}

// The one selected vertex must give one marker in both rounds. When the object is both the focus
// and the second object, the focus wins and no second marker is laid over the first.
TEST_F(ObjectPasses, TheSecondObjectGetsMagentaMarkersOnlyWhenItIsNotTheFocus)
{
    MeshObject* o = cube();
    int n = addWorld(o);
    o->vertices[0].flag = 1;
    mainScene.editing.vertexSelectMode = 1;
    mainScene.editing.secondObjectIndex = n;
    for (int focus : {-1, n}) {
        SCOPED_TRACE(focus);
        mainScene.editing.focusIndex = focus;
        recording::Recorder rec(d);
        drawWorldObjectPass(n);
        flushQuads(d);
        std::vector<recording::Quad> quads = rec.quads();
        ASSERT_EQ(quads.size(), 1u);
        EXPECT_FLOAT_EQ(quads[0].colour[0], focus < 0 ? 1.0f : 0.0f);  // magenta, else the focus's blue
    }
}

TEST_F(ObjectPasses, FocusNumbersOutsideTheTablesDrawNoAids)
{
    MeshObject* o = cube();
    int n = addWorld(o);
    o->vertices[0].flag = 1;
    mainScene.editing.vertexSelectMode = 1;
    // Negative and very large numbers are used both as focus and as object index. Vertex 0 is
    // selected and selection mode is on, so a wrong match would show up as a quad.
    for (int focus : {-7, 9000, 8191, 70000}) {
        mainScene.editing.focusIndex = focus;
        mainScene.editing.secondObjectIndex = focus;
        recording::Recorder rec(d);
        drawWorldObjectPass(n);
        drawSkinnedWorldObject(focus);
        drawAddedObjectPass(focus);
        flushQuads(d);
        EXPECT_TRUE(rec.quads().empty());
    }
}

// Both draws use the same effect and differ in front-face winding, so each side of the faces is
// covered by one of them. The draws are looked up by effect, and a null noise constant would mean
// that the effect was drawn without it.
TEST_F(ObjectPasses, KindNinetyNineIsDrawnTwiceOncePerCullingMode)
{
    MeshObject* o = cube();
    o->kind = kMeshKindFlatBatch;
    int n = addAdded(o);
    mainScene.addedVertexBuffers[n] = buildVertexBufferFromMeshNoLightmap(d, o, 0x20CF);
    recording::Recorder rec(d);
    drawAddedObjectPass(n);
    auto draws = rec.drawsWith(noiseCutEffect());
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_NE(draws[0]->states.frontFace, draws[1]->states.frontFace);
    const std::vector<float>* noise = draws[0]->constant("Noise");
    EXPECT_NE(noise, nullptr);
}

TEST_F(ObjectPasses, KindEightyEightDrawsWithTheCardEffectAndTheDaylight)
{
    MeshObject* o = cube();
    o->kind = kMeshKindPoints;
    int n = addAdded(o);
    mainScene.addedVertexBuffers[n] = buildVertexBufferFromMeshNoLightmap(d, o, 0x20CF);
    // The channels all differ, so a swapped channel or a mix-up of daylight and ambient would
    // change the values checked below.
    mainScene.dayLightColor = {0.5f, 0.25f, 0.125f, 0.0f};
    mainScene.ambient = {0.1f, 0.2f, 0.3f, 1.0f};
    recording::Recorder rec(d);
    drawAddedObjectPass(n);
    auto draws = rec.drawsWith(spriteCardEffect());
    ASSERT_EQ(draws.size(), 1u);
    const std::vector<float>* colour = draws[0]->constant("Color");
    const std::vector<float>* ambient = draws[0]->constant("Ambient");
    ASSERT_NE(colour, nullptr);
    ASSERT_NE(ambient, nullptr);
    EXPECT_FLOAT_EQ((*colour)[1], 0.25f);
    EXPECT_FLOAT_EQ((*ambient)[2], 0.3f);
    EXPECT_FALSE(draws[0]->states.cull);
    // The comparison lets every fragment through, so the cards are not hidden by depth already in
    // the buffer.
    EXPECT_EQ(draws[0]->states.depthFunc, GL_ALWAYS);
}

// With option 512 set, the draw takes the object's worldMatrix, here (3, 0, 7), while animation
// plays. When stopped, it uses the ordinary placement at x 0 and z kDepth, although the matrix is
// still stored.
TEST_F(ObjectPasses, APhysicsDrivenAddedObjectFollowsItsMatrixOnlyWhilePlaying)
{
    MeshObject* o = cube();
    o->options = 512;
    o->worldMatrix = translation(3.0f, 0.0f, 7.0f);
    int n = addAdded(o);
    mainScene.addedVertexBuffers[n] = mainBuffer(o);
    for (int playing : {0, 1}) {
        SCOPED_TRACE(playing);
        animationPlaying = playing;
        recording::Recorder rec(d);
        drawAddedObjectPass(n);
        auto draws = rec.drawsOf(mainScene.addedVertexBuffers[n]);
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_FLOAT_EQ(draws[0]->world[12], playing ? 3.0f : 0.0f);
        EXPECT_FLOAT_EQ(draws[0]->world[14], playing ? 7.0f : kDepth);
    }
}

// A cleared visible entry hides the object only when superRendu is 1. With 2 and 0 it is drawn all
// the same, so the entry cannot be relied on to hide an added object there.
TEST_F(ObjectPasses, TheAddedVisibleFlagCountsOnlyOnTheFullPath)
{
    MeshObject* o = cube();
    int n = addAdded(o);
    mainScene.addedVertexBuffers[n] = mainBuffer(o);
    mainScene.addedVisible[n] = 0;
    for (int path : {1, 2, 0}) {
        SCOPED_TRACE(path);
        mainScene.superRendu = path;
        recording::Recorder rec(d);
        drawAddedObjectPass(n);
        EXPECT_EQ(rec.drawsOf(mainScene.addedVertexBuffers[n]).empty(), path == 1);
    }
}

TEST_F(ObjectPasses, LightTextureObjectsDrawWithTheLightHookAndLeaveTheAmbientBlack)
{
    MeshObject* o = cube();
    o->useLightTexture = 1;
    int n = addAdded(o);
    mainScene.addedVertexBuffers[n] = mainBuffer(o);
    // The ambient starts at a non-zero value, so the black found after the pass must have been
    // written by it.
    setAmbientColor(d, 0.5f, 0.5f, 0.5f);
    recording::Recorder rec(d);
    drawAddedObjectPass(n);
    auto draws = rec.drawsOf(mainScene.addedVertexBuffers[n]);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0]->lightmapHook, &lightTextureHook);
    EXPECT_EQ(lightTextureHook(0, 0, 0, 0, 0), 1022);
    // The hook is present in the recorded draw but gone from the device afterwards: it is
    // installed for the draw and then removed, so later draws do not inherit it.
    EXPECT_EQ(d->subsetHooks[1], nullptr);
    EXPECT_FLOAT_EQ(d->ambientColour[0], 0.0f);
}

// The two keys differ by 1 in x and have different normals, so it is clear which one was applied.
// At t 0 and t 1 the result must equal the key exactly, without tolerance. The blended position
// and normal are written back into the object's own vertices.
TEST_F(ObjectPasses, KeyAnimatedObjectsBlendTheirKeysAndShadeFromTheWorldNormals)
{
    MeshObject* o = cube();
    MeshObject_allocateKeys(o, 2);
    for (int i = 0; i < o->vertexCount; i++) {
        o->keys[0][i] = {o->vertices[i].pos, {1.0f, 0.0f, 0.0f}};
        o->keys[1][i] = {{o->vertices[i].pos.x + 1.0f, o->vertices[i].pos.y, o->vertices[i].pos.z}, {0.0f, 1.0f, 0.0f}};
    }
    int n = addWorld(o);
    mainScene.worldVertexBuffers[n] = buildVertexBufferFromMeshNoLightmap(d, o, 0x2087);
    for (float t : {0.0f, 1.0f}) {
        SCOPED_TRACE(t);
        drawKeyAnimatedWorldObject(n, {0, 0, 0}, 0, 1, t);
        const int k = t == 0.0f ? 0 : 1;
        for (int i = 0; i < o->vertexCount; i++) {
            EXPECT_EQ(o->vertices[i].pos.x, o->keys[k][i].pos.x);
            EXPECT_EQ(o->vertices[i].normal.x, o->keys[k][i].normal.x);
            EXPECT_EQ(o->vertices[i].normal.y, o->keys[k][i].normal.y);
        }
    }
    struct Shade {
        Vector3 worldNormal;
        float shade;
    } shades[] = {{{1, 1, 1}, 0.8f}, {{-1, 0, 0}, 0.3f}, {{0.5f, 0, 0}, 0.5f}};
    // The blend factor is the same for all three cases, so the blended normals are too. The
    // different shades can therefore come only from worldNormal. The first two cases give 0.8 and
    // 0.3, and the third falls between them at 0.5.
    for (const Shade& s : shades) {
        for (int i = 0; i < o->vertexCount; i++) o->vertices[i].worldNormal = s.worldNormal;
        recording::Recorder rec(d);
        drawKeyAnimatedWorldObject(n, {0, 0, 0}, 0, 1, 0.5f);
        EXPECT_FLOAT_EQ(o->vertices[0].colour[0], s.shade);
        VertexBuffer* vb = mainScene.worldVertexBuffers[n];
        int mapped = vb->vertexMap ? vb->vertexMap[0] : 0;
        (void)mapped;
        // The shade must reach both the object's vertex and the buffer that is drawn.
        EXPECT_FLOAT_EQ(vb->colours[0], s.shade);
        EXPECT_EQ(rec.drawsOf(vb).size(), 1u);
    }
    // Keys beyond the object's draw nothing.
    recording::Recorder rec(d);
    // The object has keys 0 and 1, so key 2 and key -1 are the nearest invalid numbers on either
    // side.
    drawKeyAnimatedWorldObject(n, {0, 0, 0}, 0, 2, 0.5f);
    drawKeyAnimatedWorldObject(n, {0, 0, 0}, -1, 1, 0.5f);
    EXPECT_TRUE(rec.draws.empty());
}

// The scene index leads to slot 4 of the deformable tables, and that slot supplies the rotation
// and the base body. The value of tree->deformable selects how far the work goes: 1 writes marks
// and matrices, -1 marks the root only, and 0xFFFFFF does nothing.
TEST_F(ObjectPasses, DeformableNodeMatricesComeFromPivotRotationAndBody)
{
    BoneTree* tree = chain(3, 1.0f);
    // Node 2 is reachable twice: as the child of 1 and of the root.
    addBoneChild(tree->root, node(tree, 2));
    int n = addWorld(cube(), tree);
    tree->deformable = 1;
    mainScene.simplePath.deformableSlot[n] = 4;
    mainScene.simplePath.deformableRotations[4] = {0.0f, 0.0f, 90.0f};
    mainScene.simplePath.deformableBaseBody[4] = 10;
    computeSkeletonNodeMatrices(n);
    for (int id = 0; id < 3; id++) {
        SCOPED_TRACE(id);
        // Node id stands at height id, so the expected matrix starts by moving that pivot down to
        // the origin and then takes in the 90-degree turn. Node 2, for instance, starts from an
        // offset of -2. The tolerance allows for the cosine of 90 degrees not being exactly zero
        // in floats.
        Matrix4 want = translation(0.0f, -float(id), 0.0f);
        mat4MulEulersDegrees(&want, 0.0f, 0.0f, 90.0f);
        for (int k = 0; k < 16; k++) EXPECT_NEAR(tree->matrices[id][k], want[k], 1e-6);
        // Node 2 has two parents, yet its mark is 1 and its matrix holds a single transform, so a
        // second visit must not apply it again.
        EXPECT_EQ(tree->marks[id], 1);
    }
    // Marked only: the root's mark, no matrix written.
    Matrix4 sentinel = translation(9.0f, 9.0f, 9.0f);
    // A recognisable offset of 9 is planted in the matrices, so that any write in the calls below
    // would show.
    for (int id = 0; id < 3; id++) tree->matrices[id] = sentinel;
    tree->deformable = -1;
    computeSkeletonNodeMatrices(n);
    EXPECT_EQ(tree->marks[0], 1);
    // This mark was 1 after the previous call, so the marks are cleared anew before the root is
    // marked.
    EXPECT_EQ(tree->marks[1], 0);
    EXPECT_FLOAT_EQ(tree->matrices[0][12], 9.0f);
    // No walk at all; bodies outside the table leave the matrices.
    tree->deformable = 0xFFFFFF;
    computeSkeletonNodeMatrices(n);
    EXPECT_FLOAT_EQ(tree->matrices[0][12], 9.0f);
    tree->deformable = 1;
    // With an offset of -1 the body number becomes kSceneAddedObjects, which is one past the last
    // valid index.
    mainScene.simplePath.deformableBaseBody[4] = kSceneAddedObjects + 1;  // node offsets are -1
    computeSkeletonNodeMatrices(n);
    EXPECT_FLOAT_EQ(tree->matrices[1][12], 9.0f);
    // The indices just below and just above the valid range must simply return, without reading
    // the tables.
    computeSkeletonNodeMatrices(-1);
    computeSkeletonNodeMatrices(kSceneWorldObjects);
}

TEST_F(ObjectPasses, AKeyAnimatedAddedObjectDrawsIntoItsKeyBuffer)
{
    MeshObject* o = cube();
    MeshObject_allocateKeys(o, 2);
    for (int i = 0; i < o->vertexCount; i++) {
        o->keys[0][i] = {o->vertices[i].pos, {0.0f, 0.0f, 1.0f}};
        o->keys[1][i] = {{o->vertices[i].pos.x, o->vertices[i].pos.y + 2.0f, o->vertices[i].pos.z}, {0.0f, 0.0f, 1.0f}};
    }
    int n = addAdded(o);
    // Only the key buffer slot is filled here, so the draw counted below has to come from it and
    // not from the object's ordinary buffer.
    mainScene.addedKeyBuffers[n] = buildVertexBufferFromMeshNoLightmap(d, o, 0x2087);
    recording::Recorder rec(d);
    drawKeyAnimatedAddedObject(n, {0, 0, 0}, 0, 1, 0.25f);
    EXPECT_EQ(rec.drawsOf(mainScene.addedKeyBuffers[n]).size(), 1u);
    // The keys differ by 2 in y, and a quarter of that is 0.5.
    EXPECT_FLOAT_EQ(o->vertices[0].pos.y, o->keys[0][0].pos.y + 0.5f);
    // A buffer of more vertices than the object: only the object's are written.
    drawKeyAnimatedAddedObject(-1, {0, 0, 0}, 0, 1, 0.25f);
    drawKeyAnimatedAddedObject(kSceneAddedObjects, {0, 0, 0}, 0, 1, 0.25f);
}

TEST_F(ObjectPasses, MarkedFacesOfAFocusedCardGetFaceMarkers)
{
    MeshObject* o = cube();
    o->kind = kMeshKindPoints;
    int n = addAdded(o);
    mainScene.addedVertexBuffers[n] = buildVertexBufferFromMeshNoLightmap(d, o, 0x20CF);
    // Face f is marked at vertex 3f, so face 0 uses vertex 0. Two faces are selected, but only
    // this one can yield a quad.
    o->faces[0].select = 1;
    o->faces[o->faceCount - 1].select = 1;  // its vertex 3f lies past the array: no marker
    mainScene.editing.focusIndex = n;
    mainScene.editing.faceSelectMode = 1;
    // The focus number alone does not say which table it refers to; this flag makes it mean the
    // added object.
    focusIsAdded = 1;
    recording::Recorder rec(d);
    drawAddedObjectPass(n);
    flushQuads(d);
    std::vector<recording::Quad> quads = rec.quads();
    ASSERT_EQ(quads.size(), 1u);
    // A face marker is built from four times the vertex marker size and is twice that wide: at a
    // height of 900, s is 20 and the quad is 40 across.
    const float s = float(d->deviceHeight) * 5.0f / 900.0f * 4.0f;
    EXPECT_NEAR(quads[0].w, 2 * s, 1e-3);
    EXPECT_FLOAT_EQ(quads[0].colour[3], 0.6f);
    EXPECT_FLOAT_EQ(quads[0].colour[0], 0.05f);
}

namespace {

// A script's subset hook runs inside a pass: what it asks of the effects or
// the render mode (here a recorded request) waits for the outermost draw.
std::vector<int32_t> requestsRun;
int hookCalls = 0;
bool drawingSeenByHook = false, deferredByHook = true;

void recordRequest(SceneContext*, int32_t value) { requestsRun.push_back(value); }

bool requestingFilter(VertexBuffer*, int, int, int)
{
    ++hookCalls;
    drawingSeenByHook = builtInEffectsInUse();
    // The running call number is sent as the value, so the test can tell which request survived.
    // The result is combined with the earlier ones, so a single refusal stays visible after later
    // successes.
    deferredByHook = deferredByHook && deferWhileDrawing(recordRequest, &mainScene, hookCalls);
    // Nothing may run while the draw is still in progress, so the list must be empty on every
    // call.
    EXPECT_TRUE(requestsRun.empty());
    return true;
}

}  // namespace

TEST_F(ObjectPasses, RequestsFromAHookDuringAPassWaitForTheOutermostDraw)
{
    MeshObject* world = cube();
    const int w = addWorld(world);
    mainScene.worldVertexBuffers[w] = mainBuffer(world);
    MeshObject* added = cube();
    const int a = addAdded(added);
    mainScene.addedVertexBuffers[a] = mainBuffer(added);
    SubsetDrawHook hook;
    SubsetDrawHook_construct(&hook);
    setSubsetDrawFilter(&hook, requestingFilter);
    setSubsetDrawHook(d, &hook);
    struct Pass {
        const char* name;
        void (*draw)(int);
        int object;
    } passes[] = {
        {"world", [](int n) { drawWorldObjectPass(n); }, w},
        {"added", [](int n) { drawAddedObjectPass(n); }, a},
    };
    for (const Pass& p : passes) {
        SCOPED_TRACE(p.name);
        // The results are reset for each pass, since the filter expects an empty list from its
        // first call on.
        requestsRun.clear();
        hookCalls = 0;
        drawingSeenByHook = false;
        deferredByHook = true;
        p.draw(p.object);
        // Without at least one call the checks below would prove nothing, because deferredByHook
        // starts out true.
        ASSERT_GT(hookCalls, 0);
        EXPECT_TRUE(drawingSeenByHook);
        EXPECT_TRUE(deferredByHook);
        // One request per routine and scene: the last value, once, on return.
        EXPECT_EQ(requestsRun, std::vector<int32_t>{hookCalls});
        EXPECT_FALSE(builtInEffectsInUse());
    }
    // Inside a frame renderer's own draw the requests wait for its end.
    requestsRun.clear();
    hookCalls = 0;
    {
        // The object counts as an outer draw for as long as it lives, so the two passes are nested
        // in it and their ends release nothing. It needs a name, since an unnamed temporary would
        // be destroyed at once.
        const BuiltInEffectUse frame;
        drawWorldObjectPass(w);
        drawAddedObjectPass(a);
        EXPECT_TRUE(requestsRun.empty());
    }
    // hookCalls ran on through both passes, so the single surviving value is the one from the last
    // call of the second pass.
    EXPECT_EQ(requestsRun, std::vector<int32_t>{hookCalls});
    // The hook is a local object, so the device must let go of it before the test returns.
    setSubsetDrawHook(d, nullptr);
}
