// A floor mirror under a red cube, drawn by the frame render driver under
// GL: with stencil mirrors the mirrored cube appears inside the mirror's
// pixels where its reflected corners project, and nothing changes outside
// the mirror; texture mirrors give the same picture; texture mirrors
// without composite leave the frame as it is without the mirror and hold
// the mirrored picture in the mirror surface.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/view_utilities.h"
#include "render/shaderscript/shader_compiler.h"
#include "renderers/builtin_effects.h"
#include "renderers/frame_render_driver.h"
#include "renderers/mirror_passes.h"
#include "scene/scene_context.h"
#include "scene/scene_package_state.h"
#include "scene/scene_vertex_buffers.h"
#include "scene/visibility_tests.h"
#include "tests/render/device/draw_fixture.h"
#include "tests/renderers/daylit_world.h"

namespace {

constexpr int kRedTexture = 2;
constexpr int kBlackTexture = 3;  // the mirror's own faces: drawn additively, they add nothing
constexpr float kMirrorY = -1.0f;
constexpr int kMirrorSurface = 5;  // SECONDARY6

// The mirror's own effect: black, its faces in world space like those of a
// package's lightmapped rooms. Drawn additively it adds nothing to the
// frame; it writes the mirror's mask.
const char* const kBlackEffectText = R"FX([VERTEXFORMAT]
    XYZ NORMAL DIFFUSE TEX0
[DEFINES]
    MATRIX VIEWPROJ;
    VECTOR Color;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        oPos = iPos *4 VIEWPROJ;
    [DIFFUSE]
        c = Color;
        c.w = 1.0;
        oDiffuse = c;
    [SHADER]
        Out = Diffuse;
[RENDER_STATE]
    ZBuffer True
    ZBufferWrite False
[END]
)FX";

struct Pixel {
    float x, y;
};

// A camera at the origin looking along +z (60 degrees) onto a 256 x 256
// surface. A red cube from (-1, 0.5, 6) to (1, 1.5, 8), a smooth PLAIN world
// object lit by the ambient light, above a mirror at y = -1 (an EMPTY world
// object with the plane (0, 1, 0, 1)) that covers x from -10 to 0 and z from
// 1.5 to 30: the left half of the mirrored cube falls on the mirror, the
// right half beside it.
struct MirrorFloor : drawtest::DrawTest {
    SceneContextPtr scene = makeSceneContext();
    int mirror = -1, cube = -1;

    void SetUp() override
    {
        DrawTest::SetUp();
        if (HasFatalFailure()) return;
        scene->device = d;
        scene->cameraEye = {0, 0, 0};
        scene->cameraTarget = {0, 0, 1};
        scene->ambient = scene->ambientSecond = {1, 1, 1, 1};
        daylit::setFrontCamera(d);
        uploadSolid(kRedTexture, 255, 0, 0, 255);
        uploadSolid(kBlackTexture, 0, 0, 0, 255);
        scene->renderMode = 2;
        createBuiltInEffects(scene.get());
        ASSERT_TRUE(createSecondarySurface(d, kMirrorSurface, drawtest::kSide, drawtest::kSide));

        daylit::Faces f;
        f.quad({{{-10, kMirrorY, 1.5f}, {0, kMirrorY, 1.5f}, {0, kMirrorY, 30}, {-10, kMirrorY, 30}}}, {0, 1, 0});
        mirror = add(f, kBlackTexture, {-10, kMirrorY, 1.5f}, {0, kMirrorY, 30}, kMeshKindEmpty, 0);
        ASSERT_GE(mirror, 0);
        VertexBuffer* vb = scene->worldVertexBuffers[mirror];
        for (VertexBufferSubset* s = vb->firstSubset; s; s = s->next) s->mode = 2;
        vb->hasSubsetModes = 1;
        char* message = compileEffect(vb, kBlackEffectText);
        ASSERT_EQ(message, nullptr) << message;
        setEffectViewProj(vb, "VIEWPROJ");
        MeshObject* m = scene->worldObjects[mirror];
        m->planes[0] = {0, 1, 0, -kMirrorY};
        m->position = {-5, kMirrorY, 15};

        daylit::Faces c;
        const float x0 = -1, x1 = 1, y0 = -0.5f, y1 = 0.5f, z0 = -1, z1 = 1;
        c.quad({{{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}}}, {0, 0, -1});
        c.quad({{{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}}}, {0, 0, 1});
        c.quad({{{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}}}, {0, -1, 0});
        c.quad({{{x0, y1, z0}, {x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}}}, {0, 1, 0});
        c.quad({{{x0, y0, z0}, {x0, y1, z0}, {x0, y1, z1}, {x0, y0, z1}}}, {-1, 0, 0});
        c.quad({{{x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}}}, {1, 0, 0});
        cube = add(c, kRedTexture, {-1, 0.5f, 6}, {1, 1.5f, 8}, kMeshKindPlain, 1);
        ASSERT_GE(cube, 0);
        scene->worldObjects[cube]->position = {0, 1, 7};  // inside the mirror's box: the walk reaches it
    }
    void TearDown() override
    {
        releaseBuiltInEffects(scene.get());
        daylit::releaseWorld(scene.get());
        DrawTest::TearDown();
    }
    int add(const daylit::Faces& f, int texture, Vector3 lo, Vector3 hi, int kind, uint8_t smooth)
    {
        MeshObject* o = daylit::newFacesObject(f);
        for (int t = 0; t < o->faceCount; t++) o->faces[t].texture = int16_t(texture);
        o->kind = kind;
        mat4Identity(&o->worldMatrix);
        const float box[6] = {lo.x, hi.x, lo.y, hi.y, lo.z, hi.z};
        for (int i = 0; i < 6; i++) o->worldBox[i] = box[i];
        const int j = appendSceneWorldObject(scene.get(), o);
        if (j < 0) {
            deleteMeshObject(o);
            return -1;
        }
        scene->package.smoothing[j] = smooth;
        scene->worldVisible[j] = 1;
        scene->worldVertexBuffers[j] = buildSceneVertexBuffer(d, o, daylit::kSmoothDrawMask);
        return scene->worldVertexBuffers[j] ? j : -1;
    }
    std::vector<uint8_t> frame(bool withMirror)
    {
        for (int j = 0; j < scene->worldCount; j++) setObjectFrameVisible(scene->worldObjects[j], 1);
        scene->worldObjects[mirror]->planeCount = withMirror ? 1 : 0;
        clear(0, 0, 0, 0);
        renderSceneFrame(scene.get(), {0, 0, 0}, {0, 0, 1}, 256, 256, 0, 0, 1, 0, 1, 0, 0);
        return pixels();
    }
    // Where a world point lands on the read-back surface (column, row).
    Pixel project(Vector3 p)
    {
        Matrix4 vp;
        getViewProjectionMatrix(d, vp);
        const float x = p.x * vp[0] + p.y * vp[4] + p.z * vp[8] + vp[12];
        const float y = p.x * vp[1] + p.y * vp[5] + p.z * vp[9] + vp[13];
        const float w = p.x * vp[3] + p.y * vp[7] + p.z * vp[11] + vp[15];
        return {(x / w + 1.0f) * 0.5f * drawtest::kSide, (1.0f - y / w) * 0.5f * drawtest::kSide};
    }
    static Vector3 reflected(Vector3 p) { return {p.x, 2.0f * kMirrorY - p.y, p.z}; }
    static std::array<int, 4> at(const std::vector<uint8_t>& px, Pixel p)
    {
        return drawtest::DrawTest::at(px, int(p.x), int(p.y));
    }
    // The points of the mirrored cube's face towards the camera (z = 6),
    // its corners reflected in the plane, on the mirror's side (x < 0) or
    // beside it, kept 0.15 inside the face's edges.
    std::vector<Pixel> mirroredFace(bool onTheMirror)
    {
        std::vector<Pixel> out;
        for (float x : {0.15f, 0.4f, 0.6f, 0.85f})
            for (float y : {0.65f, 0.85f, 1.0f, 1.15f, 1.35f})
                out.push_back(project(reflected({onTheMirror ? -x : x, y, 6.0f})));
        return out;
    }
    // Whether a pixel is clear of the mirror's projected quad (at least two
    // pixels away from it).
    bool offTheMirror(int x, int y)
    {
        const Vector3 corners[4] = {{-10, kMirrorY, 1.5f}, {0, kMirrorY, 1.5f}, {0, kMirrorY, 30}, {-10, kMirrorY, 30}};
        Pixel q[4];
        for (int k = 0; k < 4; k++) q[k] = project(corners[k]);
        bool allPositive = true, allNegative = true;
        for (int k = 0; k < 4; k++) {
            const Pixel a = q[k], b = q[(k + 1) % 4];
            const float ex = b.x - a.x, ey = b.y - a.y, len = std::sqrt(ex * ex + ey * ey);
            const float side = (ex * (y + 0.5f - a.y) - ey * (x + 0.5f - a.x)) / len;
            allPositive = allPositive && side > -2.0f;
            allNegative = allNegative && side < 2.0f;
        }
        return !(allPositive || allNegative);
    }
};

int differingPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tolerance)
{
    int n = 0;
    for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
        for (int c = 0; c < 3; c++)
            if (std::abs(int(a[i + size_t(c)]) - int(b[i + size_t(c)])) > tolerance) {
                n++;
                break;
            }
    return n;
}

TEST_F(MirrorFloor, WithoutTheMirrorOnlyTheCubeIsSeen)
{
    const std::vector<uint8_t> px = frame(false);
    const std::array<int, 4> red = at(px, project({0, 1, 6}));
    EXPECT_GT(red[0], 150);
    EXPECT_LT(red[1], 30);
    EXPECT_LT(red[2], 30);
    for (bool side : {true, false})
        for (Pixel p : mirroredFace(side)) {
            const std::array<int, 4> c = at(px, p);
            EXPECT_EQ(c[0] + c[1] + c[2], 0) << p.x << "," << p.y;
        }
}

TEST_F(MirrorFloor, StencilMirrorShowsTheMirroredCubeOnlyOnTheMirror)
{
    const std::vector<uint8_t> without = frame(false);
    const std::array<int, 4> red = at(without, project({0, 1, 6}));
    ASSERT_TRUE(setMirrorMode(scene.get(), kStencilMirrors));
    const std::vector<uint8_t> with = frame(true);
    // The mirrored cube, where its reflected corners project.
    for (Pixel p : mirroredFace(true)) EXPECT_TRUE(drawtest::near(at(with, p), red, 4)) << p.x << "," << p.y;
    // Beside the mirror the mirrored cube is not drawn.
    for (Pixel p : mirroredFace(false)) EXPECT_EQ(at(with, p), at(without, p)) << p.x << "," << p.y;
    // Off the mirror every pixel is as without it.
    int off = 0, changed = 0;
    for (int y = 0; y < drawtest::kSide; y++)
        for (int x = 0; x < drawtest::kSide; x++) {
            if (!offTheMirror(x, y)) continue;
            off++;
            changed += drawtest::DrawTest::at(with, x, y) != drawtest::DrawTest::at(without, x, y);
        }
    EXPECT_GT(off, 20000);
    EXPECT_EQ(changed, 0);
    // The cube itself is unchanged.
    EXPECT_EQ(at(with, project({0, 1, 6})), red);
}

TEST_F(MirrorFloor, TextureMirrorGivesTheStencilMirrorsPicture)
{
    ASSERT_TRUE(setMirrorMode(scene.get(), kStencilMirrors));
    const std::vector<uint8_t> stencil = frame(true);
    ASSERT_TRUE(setMirrorMode(scene.get(), 1));
    ASSERT_EQ(scene->classScene, kTextureMirrors);
    const std::vector<uint8_t> texture = frame(true);
    ASSERT_EQ(texture.size(), stencil.size());
    EXPECT_EQ(differingPixels(texture, stencil, 2), 0);
    const std::array<int, 4> red = at(stencil, project({0, 1, 6}));
    for (Pixel p : mirroredFace(true)) EXPECT_TRUE(drawtest::near(at(texture, p), red, 4)) << p.x << "," << p.y;
}

TEST_F(MirrorFloor, TextureMirrorWithoutCompositeLeavesTheFrameAndFillsTheSurface)
{
    const std::vector<uint8_t> without = frame(false);
    const std::array<int, 4> red = at(without, project({0, 1, 6}));
    ASSERT_TRUE(setMirrorMode(scene.get(), -1));
    ASSERT_EQ(scene->classScene, kTextureMirrorsNoComposite);
    const std::vector<uint8_t> with = frame(true);
    EXPECT_EQ(differingPixels(with, without, 0), 0);
    uint8_t* p = nullptr;
    int w = 0, h = 0;
    readSecondarySurfacePixels(d, kSecondary1 + kMirrorSurface, &p, &w, &h);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(w, drawtest::kSide);
    const std::vector<uint8_t> surface(p, p + size_t(w) * size_t(h) * 4);
    std::free(p);
    for (Pixel q : mirroredFace(true)) EXPECT_TRUE(drawtest::near(at(surface, q), red, 4)) << q.x << "," << q.y;
}

}  // namespace

namespace {

// The GL bindings a frame's passes may touch: the texture of every unit,
// the draw and read framebuffers, the buffers, the program's vertex
// arrays and the active unit.
struct GlBindings {
    std::array<GLint, 8> textures{};
    GLint active = 0, drawFramebuffer = 0, readFramebuffer = 0, arrayBuffer = 0, elementBuffer = 0;
    GLint packBuffer = 0, unpackBuffer = 0;
    std::array<GLint, 16> attributeBuffers{};

    static GlBindings read()
    {
        GlBindings b;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &b.active);
        for (int u = 0; u < 8; u++) {
            glActiveTexture(GLenum(GL_TEXTURE0 + u));
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &b.textures[size_t(u)]);
        }
        glActiveTexture(GLenum(b.active));
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &b.drawFramebuffer);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &b.readFramebuffer);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &b.arrayBuffer);
        glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &b.elementBuffer);
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &b.packBuffer);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &b.unpackBuffer);
        for (int a = 0; a < 16; a++) {
            GLint on = 0;
            glGetVertexAttribiv(GLuint(a), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &on);
            if (on)
                glGetVertexAttribiv(GLuint(a), GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &b.attributeBuffers[size_t(a)]);
        }
        return b;
    }
    bool operator==(const GlBindings&) const = default;
};

}  // namespace

// A texture-mirror frame draws into the mirror surface and samples it for
// the composite; afterwards every binding is as a frame without the mirror
// leaves it (the frame's target drawn and read, no surface texture left on
// a unit, no buffer left bound), and the next plain frame draws the same
// picture as before the mirror frame.
TEST_F(MirrorFloor, ATextureMirrorFrameLeavesTheBindingsOfAPlainFrame)
{
    const std::vector<uint8_t> first = frame(false);
    frame(false);
    const GlBindings plain = GlBindings::read();
    ASSERT_TRUE(setMirrorMode(scene.get(), 1));
    frame(true);
    const std::vector<uint8_t> after = frame(false);
    const GlBindings afterMirror = GlBindings::read();
    EXPECT_EQ(afterMirror.drawFramebuffer, plain.drawFramebuffer);
    EXPECT_EQ(afterMirror.readFramebuffer, plain.readFramebuffer);
    EXPECT_EQ(afterMirror.textures, plain.textures);
    EXPECT_EQ(afterMirror.active, plain.active);
    EXPECT_EQ(afterMirror.arrayBuffer, 0);
    EXPECT_EQ(afterMirror.elementBuffer, 0);
    EXPECT_EQ(afterMirror.packBuffer, 0);
    EXPECT_EQ(afterMirror.unpackBuffer, 0);
    EXPECT_EQ(afterMirror.attributeBuffers, plain.attributeBuffers);
    const GLuint mirrorTexture = d->surfaceColour[kMirrorSurface];
    ASSERT_NE(mirrorTexture, 0u);
    for (GLint t : afterMirror.textures) EXPECT_NE(GLuint(t), mirrorTexture);
    EXPECT_EQ(differingPixels(after, first, 0), 0);
}
