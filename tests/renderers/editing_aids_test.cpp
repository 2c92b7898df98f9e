// The editing aids: pick rings and their hit test, skeleton overlays, the
// bone segment list and joint circles, the bone-volume fit, the selected-
// face film in pixels, and the three texts of the simple path compiled
// under Mesa and checked by glslangValidator, with the card's radial alpha.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "mesh/solid_primitives.h"
#include "render/device/effects.h"
#include "tests/render/device/glsl_validator.h"
#include "tests/renderers/scene_effect_draw.h"
#include "tests/renderers/simple_path_fixture.h"

using namespace simplepathtest;

namespace {

struct EditingAids : SimplePathTest {
    // World radius whose ring has the given pixel radius at view depth z.
    float radiusFor(float pixels, float z) const { return pixels * z / d->distanceToScreen; }
};

}  // namespace

TEST_F(EditingAids, ARingAsWideAsTheDeviceHasThirtyTwoSegments)
{
    recording::Recorder rec(d);
    const float z = 5.0f;
    float depth = drawPickRing({0.0f, 0.0f, z}, radiusFor(float(d->deviceWidth), z), 1, 1, 0, 0.3f);
    flushQuads(d);
    EXPECT_EQ(depth, kNoPick);  // the cursor is far away
    std::vector<recording::Line> lines = rec.lines();
    ASSERT_EQ(lines.size(), 5u * 32u);  // four halo lines and the ring per segment
    int yellow = 0;
    for (const recording::Line& l : lines) yellow += l.colour[0] == 1.0f && l.colour[1] == 1.0f;
    EXPECT_EQ(yellow, 32);
    // A small ring: 16 + trunc(32 sqrt(rs / width)).
    rec.clear();
    drawPickRing({0.0f, 0.0f, z}, radiusFor(4.0f, z), 1, 1, 0, 0.3f);
    flushQuads(d);
    EXPECT_EQ(rec.lines().size(), 5u * size_t(16 + int(32 * std::sqrt(4.0f / float(d->deviceWidth)))));
}

TEST_F(EditingAids, TheCursorOnTheRingsEdgeDoesNotHitIt)
{
    const float z = 5.0f, rs = 10.0f;
    Vector3 centre = simplepath::viewToScreen(d, {0.0f, 0.0f, z});
    ASSERT_NEAR(centre.x, 128.0f, 1e-3);
    struct Case {
        int dx;
        bool hit;
    } cases[] = {{0, true}, {9, true}, {10, false}, {11, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dx);
        mouseX = 128 + c.dx;
        mouseY = 128;
        float depth = drawPickRing({0.0f, 0.0f, z}, radiusFor(rs, z), 1, 1, 0, 0.3f);
        if (c.hit) {
            EXPECT_NEAR(depth, z, 1e-5);
        } else EXPECT_EQ(depth, kNoPick);
    }
    mouseX = 128;
    EXPECT_EQ(drawPickRing({0.0f, 0.0f, -1.0f}, 1.0f, 1, 1, 0, 0.3f), kNoPick);  // behind the eye
    EXPECT_EQ(drawNodeHandle(nullptr, 1.0f, false), kNoPick);
}

TEST_F(EditingAids, AFocusSkeletonLinksOnlyJointsInFront)
{
    BoneTree* tree = chain(3, 3.0f);
    node(tree, 0)->pivot = {0.0f, 0.0f, 5.0f};
    node(tree, 1)->pivot = {0.5f, 0.0f, 5.0f};
    node(tree, 2)->pivot = {0.5f, 0.0f, -5.0f};  // behind the eye
    updateTreeMatrices(tree);
    recording::Recorder rec(d);
    drawFocusSkeleton(tree, tree->root, 4.0f);
    flushQuads(d);
    std::vector<recording::Line> lines = rec.lines();
    // Two rings (node 2 is behind) and the five lines of one link.
    int white = 0, blue = 0;
    for (const recording::Line& l : lines) {
        white += l.colour[0] == 1.0f && l.colour[1] == 1.0f && l.colour[2] == 1.0f;
        blue += l.colour[0] == 0.0f && l.colour[1] == 0.0f && l.colour[2] == 1.0f;
    }
    EXPECT_EQ(white, 1);
    EXPECT_EQ(blue, 2);
    // The second skeleton: grey single lines.
    rec.clear();
    drawSecondSkeleton(tree, tree->root, 4.0f);
    flushQuads(d);
    int grey = 0;
    for (const recording::Line& l : rec.lines()) grey += l.colour[0] == 0.75f;
    EXPECT_EQ(grey, 1);
}

TEST_F(EditingAids, NodeHandlesLinkTheirChildrenWhateverTheDepth)
{
    BoneTree* tree = chain(2, 1.0f);
    node(tree, 0)->pivot = {0.0f, 0.0f, 5.0f};
    node(tree, 1)->pivot = {0.0f, 0.0f, -5.0f};
    recording::Recorder rec(d);
    drawNodeHandle(tree->root, 4.0f, false);
    flushQuads(d);
    int white = 0;
    for (const recording::Line& l : rec.lines()) white += l.colour[0] == 1.0f && l.colour[2] == 1.0f;
    EXPECT_EQ(white, 1);
}

TEST_F(EditingAids, AOneNodeTreeGivesOneSegmentAndOneCircle)
{
    BoneTree* tree = chain(1);
    tree->root->pivot = {0.0f, 0.0f, 5.0f};
    recording::Recorder rec(d);
    EXPECT_EQ(drawBoneTreeJoints(&mainScene, tree, nullptr), 0);
    flushQuads(d);
    const SceneEditing& e = mainScene.editing;
    ASSERT_EQ(e.boneSegmentCount, 1);
    EXPECT_EQ(e.boneSegments[0].jointId, 0);
    EXPECT_EQ(e.boneSegments[0].childId, -1);
    EXPECT_FLOAT_EQ(e.boneSegments[0].childCount, 1.0f);
    EXPECT_FLOAT_EQ(e.boneSegments[0].start.z, 5.0f);
    EXPECT_FLOAT_EQ(e.boneSegments[0].end.z, 5.0f);
    const float rad = 0.15f * d->distanceToScreen / 5.0f;
    const int segments = std::min(32, 12 + int(32 * std::sqrt(rad / float(d->deviceWidth))));
    EXPECT_EQ(rec.lines().size(), size_t(5 * segments));
    // A chain: one segment per bone, the last joint without children.
    BoneTree* three = chain(3, 1.0f);
    collectBoneSegments(&mainScene, three, three->root, nullptr, false);
    ASSERT_EQ(e.boneSegmentCount, 3);
    EXPECT_EQ(e.boneSegments[0].childId, 1);
    EXPECT_FLOAT_EQ(e.boneSegments[0].end.y, 1.0f);
    EXPECT_EQ(e.boneSegments[2].childId, -1);
}

TEST_F(EditingAids, CirclesBehindTheCameraOrWithoutSizeAndBadNumbers)
{
    recording::Recorder rec(d);
    drawHandleRing(&mainScene, {0.0f, 0.0f, -3.0f}, 1.0f, 1, 1, 0, 0.0f);
    flushQuads(d);
    EXPECT_TRUE(rec.lines().empty());
    drawHandleRing(&mainScene, {0.0f, 0.0f, 3.0f}, 0.0f, 1, 1, 0, 0.0f);
    flushQuads(d);
    EXPECT_EQ(rec.lines().size(), 5u * 12u);  // twelve segments of zero length
    rec.clear();
    drawHandleRing(&mainScene, {0.0f, 0.0f, 3.0f}, 1e9f, 1, 1, 0, 0.0f);
    flushQuads(d);
    EXPECT_EQ(rec.lines().size(), 5u * 32u);
    rec.clear();
    for (float bad : {std::nanf(""), -1.0f}) drawHandleRing(&mainScene, {0.0f, 0.0f, 3.0f}, bad, 1, 1, 0, 0.0f);
    drawPickRing({0.0f, 0.0f, 3.0f}, std::nanf(""), 1, 1, 0, 0.0f);
    flushQuads(d);
    EXPECT_TRUE(rec.lines().empty());
    int out = 7;
    EXPECT_FALSE(checkedScreenInt(std::nanf(""), 0, 32, &out));
    EXPECT_FALSE(checkedScreenInt(33.0f, 0, 32, &out));
    EXPECT_FALSE(checkedScreenInt(-1.0f, 0, 32, &out));
    EXPECT_EQ(out, 7);
    EXPECT_TRUE(checkedScreenInt(31.9f, 0, 32, &out));
    EXPECT_EQ(out, 31);
}

TEST_F(EditingAids, BoneVolumesFitTheirVertices)
{
    BoneTree* tree = chain(3, 2.0f);
    MeshObject* o = object();
    MeshObject_allocate(o, 4, 0);
    // Vertex 0 near joint 1 (nearer its child than itself), off the bone by 0.5.
    o->vertices[0].pos = {0.5f, 1.5f, 0.0f};
    o->vertices[0].boneIndices[0] = 0;
    o->vertices[0].boneIndices[1] = 0;
    // Vertices of the last joint (no child): a box of their offsets.
    o->vertices[1].pos = {1.0f, 4.5f, -2.0f};
    o->vertices[2].pos = {-0.5f, 3.0f, 0.25f};
    for (int i : {1, 2}) o->vertices[i].boneIndices[0] = o->vertices[i].boneIndices[1] = 2;
    // Vertex 3 drives bone 5000: no node of the tree.
    o->vertices[3].pos = {100.0f, 0.0f, 0.0f};
    o->vertices[3].boneIndices[0] = 5000;
    o->vertices[3].boneIndices[1] = -3;
    updateTreeMatrices(tree);
    Matrix4 identity;
    mat4Identity(&identity);
    fitBoneCapsules(&mainScene, tree, &identity, o, 2.0f);
    BoneNode* n0 = node(tree, 0);
    EXPECT_NEAR(n0->volumeRadii[0], 1.0f, 1e-5);  // 0.5 x scale 2
    EXPECT_NEAR(n0->volumeLength, 2.0f, 1e-5);
    EXPECT_NEAR(n0->volumeAxis.y, 1.0f, 1e-5);
    BoneNode* n1 = node(tree, 1);  // one child, no vertices: radius 0, the bone's length
    EXPECT_EQ(n1->volumeRadii[0], 0.0f);
    EXPECT_NEAR(n1->volumeLength, 2.0f, 1e-5);
    BoneNode* n2 = node(tree, 2);  // pivot (0, 4, 0)
    EXPECT_NEAR(n2->volumeRadii[0], 1.0f, 1e-5);
    EXPECT_NEAR(n2->volumeRadii[1], 2.0f, 1e-5);
    EXPECT_NEAR(n2->volumeLength, 1.0f, 1e-5);
    EXPECT_EQ(n2->volumeAxis.y, 1.0f);
    // A joint without children and without vertices: a zero box, axis up.
    BoneTree* single = chain(1);
    MeshObject* empty = object();
    fitBoneCapsules(&mainScene, single, &identity, empty, 1.0f);
    EXPECT_EQ(single->root->volumeRadii[0], 0.0f);
    EXPECT_EQ(single->root->volumeLength, 0.0f);
    EXPECT_EQ(single->root->volumeAxis.y, 1.0f);
}

TEST_F(EditingAids, TheSelectedFaceFilmLiesOverTheSelectedFaces)
{
    MeshObject* o = object();
    buildQuadMesh(o, {-1.0f, -1.0f, 5.0f}, {1.0f, -1.0f, 5.0f}, {1.0f, 1.0f, 5.0f}, {-1.0f, 1.0f, 5.0f});
    ASSERT_EQ(o->faceCount, 2);
    o->faces[0].select = 1;
    uploadSolid(kTextureWhite, 255, 255, 255, 255);
    setRenderState(d, 4, 0);
    setRenderState(d, 1, 1);
    const Matrix4 place = placementFromPose(o->position, o->rotation);  // the caller places the object
    setDeviceWorldMatrix(d, &place);
    recording::Recorder rec(d);
    drawSelectedFaces(o);
    auto draws = rec.objectDraws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0]->elements, 3);
    EXPECT_TRUE(draws[0]->states.blend);
    EXPECT_EQ(d->currentVertexBuffer, nullptr);  // the temporary buffer is gone
    std::vector<uint8_t> px = pixels();
    int yellow = 0;
    for (size_t i = 0; i + 3 < px.size(); i += 4)
        yellow += std::abs(px[i] - 153) <= 2 && std::abs(px[i + 1] - 153) <= 2 && px[i + 2] == 0;
    // One of the two triangles of the quad's 76.8 x 76.8 pixels: the one
    // of corners (-1, -1), (1, -1), (1, 1), above the diagonal on screen.
    EXPECT_NEAR(yellow, 76.8 * 76.8 / 2, 150);
    EXPECT_TRUE(drawtest::near(at(px, 147, 109), {153, 153, 0, 92}, 3));
    EXPECT_TRUE(drawtest::near(at(px, 109, 147), {0, 0, 0, 0}, 0));
    // No selected face: no draw, no buffer.
    o->faces[0].select = 0;
    rec.clear();
    drawSelectedFacesFlat(o);
    EXPECT_TRUE(rec.draws.empty());
}

TEST_F(EditingAids, TheThreeTextsCompileUnderMesaAndPassTheValidator)
{
    namespace fs = std::filesystem;
    fs::path folder = fs::temp_directory_path() / ("kru_simple_path_fx_" + std::to_string(getpid()));
    fs::create_directories(folder);
    struct Text {
        const char* name;
        VertexBuffer* effect;
    } texts[] = {{"palette", paletteSkinEffect()}, {"card", spriteCardEffect()}, {"noise", noiseCutEffect()}};
    for (const Text& t : texts) {
        SCOPED_TRACE(t.name);
        VertexBuffer* vb = t.effect;
        ASSERT_NE(vb->passObjects.program[0], 0u);
        GLint linked = 0;
        glGetProgramiv(vb->passObjects.program[0], GL_LINK_STATUS, &linked);
        EXPECT_EQ(linked, GL_TRUE);
        ASSERT_NE(vb->passProgramTexts[0][0], nullptr);
        std::vector<fs::path> files = {folder / (std::string(t.name) + ".vert")};
        writeText(files[0], vb->passProgramTexts[0][0]);
        if (vb->passProgramTexts[0][1]) {
            files.push_back(folder / (std::string(t.name) + ".frag"));
            writeText(files[1], vb->passProgramTexts[0][1]);
        }
        std::string output;
        EXPECT_EQ(runValidator(files, &output), 0) << output;
    }
    fs::remove_all(folder);
    // Made once: the same objects on every call.
    EXPECT_EQ(paletteSkinEffect(), texts[0].effect);
}

TEST_F(EditingAids, TheCardsAlphaFallsWithRadius)
{
    scenefx::Target target;
    scenefx::Inputs in;
    in.matrices["WORLD"] = scenefx::identity();
    in.matrices["VIEWPROJ"] = scenefx::identity();
    in.matrices["VIEW"] = scenefx::identity();
    in.vectors["Color"] = {1, 1, 1, 1};
    in.vectors["Ambient"] = {0, 0, 0, 0};
    // Texture coordinates 1 run from -0.5 to 0.5 over the quad (the pixel
    // coordinate, x Scale 2, from -1 to 1); texture coordinates 0 are 0, so
    // the tangent frame adds nothing, and the small normal keeps the push
    // along it inside the depth range.
    const float corners[6][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f},
                                 {-0.5f, -0.5f}, {0.5f, 0.5f},  {-0.5f, 0.5f}};
    std::vector<scenefx::Vertex> quad(6);
    for (size_t i = 0; i < quad.size(); i++) {
        quad[i].pos = {2 * corners[i][0], 2 * corners[i][1], 0.0f, 1.0f};
        quad[i].normal = {0.0f, 0.0f, 0.1f};
        quad[i].uv = {0.0f, 0.0f};
        quad[i].uv1 = {corners[i][0], corners[i][1]};
    }
    scenefx::Image image = target.drawOnce(spriteCardEffect(), quad, in);
    int centre = image.at(32, 32)[3], middle = image.at(48, 32)[3], edge = image.at(62, 32)[3];
    EXPECT_GT(centre, 240);
    EXPECT_GT(centre, middle);
    EXPECT_GT(middle, edge);
    // w = exp(-(x^2 + y^2)^2), x = 0.5156 at the centre of pixel 48 of 64.
    const double x = (48.5 / 32.0) - 1.0;
    EXPECT_NEAR(middle, 255.0 * std::exp(-(x * x) * (x * x)), 3.0);
}
