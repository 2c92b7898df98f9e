// The shadow-map passes: the sphere extent and the map widths against
// double-precision references, the map-set tables, and under GL what the
// maps hold (a quad's distance, white after a clear, no clear of an empty
// map, the four maps of a point light against rays cast here, one caster
// alone), the stencil-cleared mark across two lights and the render-mode-1
// receive mask of a cube over a floor against the planar shadow polygon and
// against the stencil-volume mask of the same scene.
#include "renderers/shadow_map_passes.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/builtin_effect_constants.h"
#include "renderers/secondary_scene_drawing.h"
#include "renderers/shadow_volumes.h"
#include "scene/builtin_effect_slots.h"
#include "scene/light_pass_state.h"
#include "scene/scene_context.h"
#include "scene/scene_package_state.h"
#include "scene/scene_vertex_buffers.h"
#include "scene/visibility_tests.h"
#include "tests/render/device/draw_fixture.h"
#include "tests/render/device/test_meshes.h"
#include "tests/renderers/gl_perspective.h"
#include "tests/renderers/recording_device.h"
#include "tests/renderers/scene_effect_draw.h"

using namespace effect_slot;

namespace {

// ---- CPU ----

// The extent as the formula gives it, in double precision.
double referenceExtent(double x, double y, double z, double r, double k)
{
    const double ex = x / z, ey = y / z, f = r * k / z;
    if (ex + f < -1 || ex - f > 1 || ey + f < -1 || ey - f > 1) return 0.0;
    auto clip = [f](double e) { return e + f > 1 ? 1 - e : e - f < -1 ? 1 + e : f; };
    return std::max(clip(ex), clip(ey)) / f * r;
}

TEST(ProjectedSphereExtent, EdgeCasesAgainstADoublePrecisionReference)
{
    SceneContextPtr scene = makeSceneContext();
    RenderDevice device;
    scene->device = &device;
    mat4Identity(&device.matrices[kViewMatrix]);
    const double k = device.distanceToScreen;
    ASSERT_EQ(k, 768.0);
    struct Row {
        double ex, ey, z, r;
        const char* what;
    } rows[] = {
        {0.0, 0.0, 768.0, 0.25, "wholly inside: r"},
        {0.3, -0.2, 1536.0, 0.5, "inside, off centre"},
        {-0.9, 0.0, 768.0, 0.25, "across the left edge only: the larger clipped extent, r"},
        {-0.9, -0.85, 768.0, 0.25, "across the left and bottom edges"},
        {0.95, 0.9, 768.0, 0.2, "across the right and top edges"},
        {-1.5, 0.0, 768.0, 0.25, "wholly beyond the left edge: 0"},
        {0.0, 1.3, 768.0, 0.25, "wholly beyond the top edge: 0"},
    };
    for (const Row& row : rows) {
        const Vector3 p = {float(row.ex * row.z), float(row.ey * row.z), float(row.z)};
        const double want = referenceExtent(p.x, p.y, p.z, row.r, k);
        EXPECT_NEAR(projectedSphereExtent(scene.get(), p, float(row.r)), want, 1e-5) << row.what;
    }
    EXPECT_FLOAT_EQ(projectedSphereExtent(scene.get(), {0, 0, 768}, 0.25f), 0.25f);
    EXPECT_NEAR(projectedSphereExtent(scene.get(), {-0.9f * 768, -0.85f * 768, 768}, 0.25f), 0.15f, 1e-5);
    // At or behind the eye and without a radius: the whole radius, never 0/0.
    for (Vector3 p : {Vector3{0, 0, 0}, Vector3{3, 1, -5}, Vector3{0, 0, -1e-9f}}) {
        const float e = projectedSphereExtent(scene.get(), p, 2.0f);
        EXPECT_TRUE(std::isfinite(e));
        EXPECT_EQ(e, 2.0f);
    }
    EXPECT_EQ(projectedSphereExtent(scene.get(), {1, 2, 50}, 0.0f), 0.0f);
    // The view's translation and rotation count: the same sphere one unit
    // along the view's x axis moved into its z.
    Matrix4& v = device.matrices[kViewMatrix];
    v = Matrix4{};
    v[2] = 1;  // x -> z
    v[4] = 1;  // y -> x
    v[9] = 1;  // z -> y
    v[15] = 1;
    v[14] = 768.0f;  // pushed 768 forward
    EXPECT_NEAR(projectedSphereExtent(scene.get(), {0, 0, 0}, 0.25f), 0.25f, 1e-6);
    EXPECT_NEAR(projectedSphereExtent(scene.get(), {0, -0.9f * 768, 0}, 0.25f),
                referenceExtent(-0.9 * 768, 0, 768, 0.25, k), 1e-5);
}

TEST(ShadowMapWidths, DaylightClampsAndTheDirectionalMinimum)
{
    struct Row {
        float forced, shadowDistance, nearest, far, want;
        const char* what;
    } rows[] = {
        {-1, 1, 0, 16, 16, "small scene: at least 16"},
        {-1, 5000, 300, 5000, 768, "wide scene: at most 768"},
        {-1, 100, 10, 80, 104, "far + 24 below the distance rule"},
        {-1, 20, 10, 500, 48, "2 x distance + 0.4 x nearest + 4"},
        {900, 5000, 300, 5000, 900, "the forced width above the widest"},
        {40, 1, 0, 16, 40, "the forced width above the least"},
    };
    for (const Row& r : rows) {
        const double fitted = std::min(2.0 * r.shadowDistance + 0.4 * r.nearest + 4.0, double(r.far) + 24.0);
        const double ref = std::max(double(r.forced), std::min(768.0, std::max(16.0, fitted)));
        EXPECT_NEAR(ref, r.want, 1e-4) << r.what;
        EXPECT_NEAR(daylightShadowMapWidth(r.forced, r.shadowDistance, r.nearest, r.far), r.want, 1e-4) << r.what;
    }
    // With no caster (nearest 0, far 16): exactly 32 whatever the distance.
    for (float distance : {0.0f, 1.0f, 100.0f, 1e6f}) EXPECT_EQ(directionalShadowMapSize(distance, 0, 16), 32.0f);
    EXPECT_FLOAT_EQ(directionalShadowMapSize(100, 10, 60), 64.0f);
    EXPECT_EQ(directionalShadowMapSize(10, 5, 600), 32.0f);
    EXPECT_FLOAT_EQ(directionalShadowMapSize(30, 10, 600), 68.0f);
}

TEST(ShadowMapSets, ChoiceTables)
{
    // shadowMapPrecision x the light's map set -> set (0 first, 1 second, 2 third, -1 keep).
    struct Row {
        int precision, lightSet, want;
    } rows[] = {
        {0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {0, 3, -1}, {0, -1, -1}, {7, 1, 1}, {1, 0, 1},
        {1, 1, 2}, {1, 2, 2}, {1, 9, 2}, {2, 0, 2},  {2, 1, 2},   {2, 5, 2},
    };
    for (const Row& r : rows)
        EXPECT_EQ(shadowMappedPassSet(r.precision, r.lightSet), r.want) << r.precision << " " << r.lightSet;
    EXPECT_EQ(renderShadowMapSet(0), 2);
    EXPECT_EQ(renderShadowMapSet(1), 1);
    EXPECT_EQ(renderShadowMapSet(2), 0);
    EXPECT_EQ(renderShadowMapSet(3), -1);
    EXPECT_EQ(renderShadowMapSet(-1), -1);
    // Map 2 of the second set: SECONDARY16, sampled as texture -16.
    LightPassState st;
    initLightPassState(&st);
    useShadowMapSet(&st, shadowMappedPassSet(0, 1));
    EXPECT_EQ(shadowMapSurface(&st, 2), kSecondary1 + 15);
    EXPECT_EQ(shadowMapTexture(&st, 2), -16);
    useShadowMapSet(&st, shadowMappedPassSet(2, 0));
    EXPECT_EQ(st.shadowSurfaceBase, kSecondary1 + 17);
}

// ---- Under GL ----

constexpr uint32_t kPlainFormat = VB_XYZ | VB_NORMAL | VB_DIFFUSE | VB_TEX0 | VB_VERTEX_UV | VB_VERTEX_MAP;

// A map's pixel decoded as the depth effects pack it.
double decode(const std::vector<uint8_t>& px, int side, int x, int y)
{
    const uint8_t* p = &px[(size_t(y) * size_t(side) + size_t(x)) * 4];
    return p[0] / 255.0 / (256.0 * 256.0 * 256.0) + p[1] / 255.0 / (256.0 * 256.0) + p[2] / 255.0 / 256.0 +
           p[3] / 255.0;
}
bool white(const std::vector<uint8_t>& px, int side, int x, int y)
{
    const uint8_t* p = &px[(size_t(y) * size_t(side) + size_t(x)) * 4];
    return p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255;
}

// The four directions from a point light to the faces of a regular
// tetrahedron, the first straight down.
std::array<Vector3, 4> tetrahedron()
{
    const float s = std::sqrt(8.0f) / 3.0f, c = 1.0f / 3.0f;
    std::array<Vector3, 4> d = {Vector3{0, -1, 0}, Vector3{s, c, 0}, Vector3{-s / 2, c, s * std::sqrt(3.0f) / 2},
                                Vector3{-s / 2, c, -s * std::sqrt(3.0f) / 2}};
    return d;
}

// 4 x 4 inverse in double (Gauss-Jordan with pivoting); row-major elements.
std::array<double, 16> invert(const Matrix4& m)
{
    double a[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 8; ++c) a[r][c] = c < 4 ? double(m[4 * r + c]) : (c - 4 == r ? 1.0 : 0.0);
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        std::swap(a[c], a[pivot]);
        const double d = a[c][c];
        for (double& v : a[c]) v /= d;
        for (int r = 0; r < 4; ++r)
            if (r != c) {
                const double f = a[r][c];
                for (int k = 0; k < 8; ++k) a[r][k] -= f * a[c][k];
            }
    }
    std::array<double, 16> out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[size_t(4 * r + c)] = a[r][c + 4];
    return out;
}

// Row vector (x, y, z, 1) times m, divided by w.
std::array<double, 3> transform(const std::array<double, 16>& m, double x, double y, double z)
{
    double o[4];
    for (int c = 0; c < 4; ++c)
        o[c] = x * m[size_t(c)] + y * m[size_t(4 + c)] + z * m[size_t(8 + c)] + m[size_t(12 + c)];
    return {o[0] / o[3], o[1] / o[3], o[2] / o[3]};
}

// Every test scene: a 64 x 64 map size, the shadow effects compiled, a point
// light 0 and added objects built from local meshes placed by world matrices.
struct MapScene : drawtest::DrawTest {
    SceneContextPtr scene = makeSceneContext();
    SceneContext* s = scene.get();
    scenefx::Effects effects;
    std::vector<VertexBuffer*> buffers;
    std::vector<MeshObject*> objects;
    int mapSide = 64;
    Vector3 savedMulti = shadowDepthMulti;
    Matrix4 identity;

    void SetUp() override
    {
        DrawTest::SetUp();
        if (HasFatalFailure()) return;
        s->device = d;
        currentScene = s;
        s->objectsLoadedFlag = 1;
        d->stencilAvailable = true;
        mat4Identity(&identity);
        resizeMaps(mapSide);
        for (auto [slot, name] : {std::pair{SHADOWZBUFFER, "SHADOWZBUFFER"},
                                  {SHADOWZBUFFER_MORPH, "SHADOWZBUFFER_MORPH"},
                                  {SHADOWZBUFFER_TREE, "SHADOWZBUFFER_TREE"},
                                  {SHADOWMAPPING4, "SHADOWMAPPING4"},
                                  {SHADOWMAPPING1, "SHADOWMAPPING1"}}) {
            VertexBuffer* e = effects.get(name);
            ASSERT_NE(e, nullptr) << name;
            e->device = d;
            s->builtInEffects[slot] = e;
        }
        s->builtInEffects[activeShadowMappingEffect] = s->builtInEffects[SHADOWMAPPING4];
        bindBuiltInEffectSamplers(s, 0);
        d->matrices[kSceneProjectionMatrix] = glPerspective(135.0f, 0.5f, 100.0f);
        d->nearPlane = 0.5f;
        d->farPlane = 100.0f;
        setPointLight(d, 0, {0, 0, 0}, 1, 1, 1, 1, 30);
        setPointLight(d, 1, {5, 5, 5}, 1, 1, 1, 1, 30);
        d->lightCount = 2;
        shadowDepthMulti = {0.08f, 10.0f, 0.0f};
        s->renderModeDynamic = 1;
        s->renderMode = 1;
    }
    void TearDown() override
    {
        shadowDepthMulti = savedMulti;
        setDrawEffect(d, nullptr);
        setCurrentVertexBuffer(d, nullptr);
        for (int n = 0; n < s->addedCount; ++n) {
            s->addedVertexBuffers[n] = nullptr;
            s->addedObjects[n] = nullptr;
        }
        s->addedCount = 0;
        for (int w = 0; w < s->worldCount; ++w) {
            s->worldObjects[w] = nullptr;
            s->worldVertexBuffers[w] = nullptr;
        }
        s->worldCount = 0;
        for (VertexBuffer* b : buffers) deleteVertexBuffer(b);
        for (MeshObject* o : objects) deleteMeshObject(o);
        for (auto& e : s->builtInEffects) e = nullptr;
        currentScene = &mainScene;
        DrawTest::TearDown();
    }

    void resizeMaps(int side)
    {
        mapSide = side;
        for (int i = 8; i < 21; ++i) {  // SECONDARY9 to SECONDARY21
            freeSecondarySurface(d, i);
            ASSERT_TRUE(createSecondarySurface(d, i, side, side));
        }
    }
    // Added object from a mesh whose vertices are local, placed at `at`; both
    // windings so that either culling draws it.
    int add(MeshPtr mesh, Vector3 at, float radius, bool twoSided = true)
    {
        MeshObject* o = mesh.release();
        if (twoSided) {
            const int m = o->faceCount;
            MeshObject* both = newMeshObject();
            std::vector<Vector3> p;
            for (int i = 0; i < o->vertexCount; ++i) p.push_back(o->vertices[i].pos);
            std::vector<TestFace> f;
            for (int k = 0; k < m; ++k) {
                f.push_back({o->faces[k].v[0], o->faces[k].v[1], o->faces[k].v[2]});
                f.push_back({o->faces[k].v[0], o->faces[k].v[2], o->faces[k].v[1]});
            }
            deleteMeshObject(both);
            deleteMeshObject(o);
            o = makeMesh(p, f).release();
        }
        for (int k = 0; k < o->faceCount; ++k) o->faces[k].texture = drawtest::kWhiteSlot;
        objects.push_back(o);
        mat4Identity(&o->worldMatrix);
        mat4AddTranslation(&o->worldMatrix, at.x, at.y, at.z);
        o->drawRadius = o->cullRadius = radius;
        o->containerIndex = -1;
        for (int k = 0; k < 16; ++k) o->lightLinks[k] = -1;
        o->lightLinks[0] = 0;
        setObjectFrameVisible(o, 1);
        setObjectShadowVisible(o, 1);
        const int n = appendSceneAddedObject(s, o);
        VertexBuffer* vb = buildSceneVertexBuffer(d, o, kPlainFormat);
        buffers.push_back(vb);
        s->addedVertexBuffers[n] = vb;
        return n;
    }
    // World object from a mesh of local vertices, placed at `at` (both
    // windings), visible, with its world box.
    int addWorld(MeshPtr mesh, Vector3 at, float radius)
    {
        const int n = add(std::move(mesh), at, radius);
        MeshObject* o = s->addedObjects[n];
        VertexBuffer* vb = s->addedVertexBuffers[n];
        s->addedObjects[n] = nullptr;
        s->addedVertexBuffers[n] = nullptr;
        s->addedCount = n;
        const int w = appendSceneWorldObject(s, o);
        s->worldVertexBuffers[w] = vb;
        s->worldVisible[w] = 1;
        for (int k = 0; k < 3; ++k) {
            o->worldBox[2 * k] = 1e9f;
            o->worldBox[2 * k + 1] = -1e9f;
        }
        const float at3[3] = {at.x, at.y, at.z};
        for (int i = 0; i < o->vertexCount; ++i) {
            const float v[3] = {o->vertices[i].pos.x, o->vertices[i].pos.y, o->vertices[i].pos.z};
            for (int k = 0; k < 3; ++k) {
                o->worldBox[2 * k] = std::min(o->worldBox[2 * k], v[k] + at3[k]);
                o->worldBox[2 * k + 1] = std::max(o->worldBox[2 * k + 1], v[k] + at3[k]);
            }
        }
        return w;
    }
    static MeshPtr square(float h)  // in the xy plane
    {
        return makeMesh({{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}}, {{0, 1, 2}, {0, 2, 3}});
    }
    static MeshPtr floorSquare(float h)  // in the xz plane
    {
        return makeMesh({{-h, 0, -h}, {h, 0, -h}, {h, 0, h}, {-h, 0, h}}, {{0, 1, 2}, {0, 2, 3}});
    }
    std::vector<uint8_t> mapPixels(int surface)
    {
        flushQuads(d);
        uint8_t* p = nullptr;
        int w = 0, h = 0;
        readSecondarySurfacePixels(d, surface, &p, &w, &h);
        std::vector<uint8_t> out;
        if (p) out.assign(p, p + size_t(w) * size_t(h) * 4);
        std::free(p);
        EXPECT_EQ(w, mapSide);
        return out;
    }
    void holdAll()
    {
        std::fill(std::begin(s->lightPassState.mapHoldsContent), std::end(s->lightPassState.mapHoldsContent), 1);
    }
};

TEST_F(MapScene, QuadDepthDecodesToItsDistanceAndAClearedMapIsWhite)
{
    // The effect interpolates the distance of the vertices: a small quad, so
    // that its corners are as far as its centre within a packing step.
    d->matrices[kSceneProjectionMatrix] = glPerspective(60.0f, 0.5f, 100.0f);
    add(square(0.3f), {0, 0, 6}, 0.5f);
    holdAll();
    ASSERT_EQ(drawPointShadowMap(s, 0, identity, 0, {0, 0, 1}), 1);
    EXPECT_EQ(s->lightPassState.mapHoldsContent[0], 1);
    EXPECT_EQ(s->lightPassState.shadowSurfaceBase, kSecondary1 + 9);
    const std::vector<uint8_t> px = mapPixels(kSecondary1 + 9);
    const int c = mapSide / 2;
    EXPECT_NEAR(decode(px, mapSide, c, c), 6.0 * 0.08, 1.0 / 255) << decode(px, mapSide, c, c);
    EXPECT_TRUE(white(px, mapSide, 1, 1));  // outside the quad: the clear
    EXPECT_TRUE(white(px, mapSide, mapSide - 2, c));
    // With nothing in view the map is cleared once (it held content) and
    // stays white; the body says 0 and the map is marked empty.
    setObjectShadowVisible(s->addedObjects[0], 1);
    s->addedVisible[0] = 0;
    EXPECT_EQ(drawPointShadowMap(s, 0, identity, 0, {0, 0, 1}), 0);
    EXPECT_EQ(s->lightPassState.mapHoldsContent[0], 0);
    const std::vector<uint8_t> cleared = mapPixels(kSecondary1 + 9);
    EXPECT_TRUE(white(cleared, mapSide, c, c));
    EXPECT_TRUE(white(cleared, mapSide, 3, 50));
}

// A registered scene as the engine would give it: its context and its
// placement (translation only).
struct MapRecord {
    SceneContext* scene = nullptr;
    std::unique_ptr<SecondaryPlacement> placement = std::make_unique<SecondaryPlacement>();
    Vector3 translation{};
};
bool mapRecordScene(const SceneListNode* node, RegisteredScene* out)
{
    MapRecord* r = static_cast<MapRecord*>(node->data);
    out->record = r;
    out->scene = r->scene;
    out->placement = r->placement.get();
    out->translation = r->translation;
    mat4Identity(&out->matrix);
    return true;
}

// The casters of a registered scene go into the map from where the frame's
// placement put them.
TEST_F(MapScene, ARegisteredScenesCastersArePlacedFirst)
{
    const SecondarySceneServices saved = secondarySceneServices;
    setSecondarySceneServices({mapRecordScene, nullptr, nullptr});
    SceneContextPtr other = makeSceneContext();
    other->device = d;
    MapRecord record;
    record.scene = other.get();
    SceneListNode node{};
    node.data = &record;
    s->secondarySceneList.first = s->secondarySceneList.last = &node;
    d->matrices[kSceneProjectionMatrix] = glPerspective(60.0f, 0.5f, 100.0f);
    // The square moves into the registered scene, 100 units behind the light
    // by its own matrix (which the placement keeps: mode 512).
    add(square(0.3f), {0, 0, -94}, 0.5f);
    MeshObject* o = s->addedObjects[0];
    o->options = 512;
    other->addedObjects[0] = o;
    other->addedVertexBuffers[0] = s->addedVertexBuffers[0];
    other->addedCount = 1;
    s->addedObjects[0] = nullptr;
    s->addedVertexBuffers[0] = nullptr;
    s->addedCount = 0;
    holdAll();
    placeRegisteredScenes(s, {0, 0, 0}, {0, 0, 1});
    EXPECT_EQ(drawPointShadowMap(s, 0, identity, 0, {0, 0, 1}), 0);
    record.translation = {0, 0, 100};
    placeRegisteredScenes(s, {0, 0, 0}, {0, 0, 1});
    holdAll();
    ASSERT_EQ(drawPointShadowMap(s, 0, identity, 0, {0, 0, 1}), 1);
    const std::vector<uint8_t> px = mapPixels(kSecondary1 + 9);
    const int c = mapSide / 2;
    EXPECT_NEAR(decode(px, mapSide, c, c), 6.0 * 0.08, 1.0 / 255);
    s->secondarySceneList.first = s->secondarySceneList.last = nullptr;
    other->addedObjects[0] = nullptr;
    other->addedVertexBuffers[0] = nullptr;
    other->addedCount = 0;
    setSecondarySceneServices(saved);
}

TEST_F(MapScene, AnEmptyMapIsNotClearedAgain)
{
    add(square(1.0f), {0, 0, 6}, 1.5f);
    s->addedVisible[0] = 0;
    // A sentinel colour in map 1 of the first set.
    setRenderState(d, 9, kSecondary1 + 10);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0.2f, 0.4f, 0.6f, 0.8f);
    glClear(GL_COLOR_BUFFER_BIT);
    s->lightPassState.mapHoldsContent[1] = 0;
    EXPECT_EQ(drawPointShadowMap(s, 1, identity, 0, {0, 0, 1}), 0);
    const std::vector<uint8_t> px = mapPixels(kSecondary1 + 10);
    EXPECT_TRUE(drawtest::near({px[0], px[1], px[2], px[3]}, {51, 102, 153, 204}, 1));
    // A map index outside 0 to 3 or a set outside the three draws nothing.
    s->addedVisible[0] = 1;
    recording::Recorder rec(d);
    EXPECT_EQ(drawPointShadowMap(s, 4, identity, 0, {0, 0, 1}), 0);
    EXPECT_EQ(drawPointShadowMap(s, -1, identity, 0, {0, 0, 1}), 0);
    s->lightPassState.shadowSurfaceBase = 12345;
    EXPECT_EQ(drawRenderShadowMap(s, 0, identity, 0, {0, 0, 1}, 7), 0);
    EXPECT_EQ(drawShadowMappedPass(s, 4, 0, identity, nullptr, 0, {0, 0, 1}), 0);
    EXPECT_TRUE(rec.objectDraws().empty());
}

// A static world object in the light's view is drawn and counts; one with
// morph keys is not drawn by that loop and must not count either (no
// receive pass for a map without casters).
TEST_F(MapScene, StaticWorldObjectsCountOnlyWhenDrawn)
{
    MeshObject* w = square(0.3f).release();
    for (int k = 0; k < w->faceCount; ++k) w->faces[k].texture = drawtest::kWhiteSlot;
    for (int k = 0; k < w->vertexCount; ++k) w->vertices[k].pos.z = 6.0f;
    refreshFaceVertexPointers(w);
    const float box[6] = {-0.3f, 0.3f, -0.3f, 0.3f, 6.0f, 6.0f};
    std::copy(box, box + 6, w->worldBox);
    w->drawRadius = 0.5f;
    objects.push_back(w);
    const int n = appendSceneWorldObject(s, w);
    VertexBuffer* vb = buildSceneVertexBuffer(d, w, kPlainFormat);
    buffers.push_back(vb);
    s->worldVertexBuffers[n] = vb;
    d->matrices[kSceneProjectionMatrix] = glPerspective(60.0f, 0.5f, 100.0f);
    holdAll();
    EXPECT_EQ(drawPointShadowMap(s, 0, identity, 0, {0, 0, 1}), 1);
    EXPECT_NEAR(decode(mapPixels(kSecondary1 + 9), mapSide, mapSide / 2, mapSide / 2), 6.0 * 0.08, 1.0 / 255);
    w->keyCount = 2;
    holdAll();
    EXPECT_EQ(drawPointShadowMap(s, 0, identity, 0, {0, 0, 1}), 0);
    EXPECT_EQ(s->lightPassState.mapHoldsContent[0], 0);
    s->worldVertexBuffers[n] = nullptr;
    s->worldObjects[n] = nullptr;
    s->worldCount = 0;
}

TEST_F(MapScene, SingleCasterLetsOnlyItsObjectIntoTheMap)
{
    const int a = add(square(0.5f), {-1.5f, 0, 6}, 0.8f);
    const int b = add(square(0.5f), {1.5f, 0, 6}, 0.8f);
    // Texels held left and right of the centre column, along the centre row.
    auto sides = [&](int single) {
        holdAll();
        s->lightPassState.singleCaster = single;
        EXPECT_EQ(drawPointShadowMap(s, 0, identity, 0, {0, 0, 1}), 1);
        const std::vector<uint8_t> px = mapPixels(kSecondary1 + 9);
        std::array<int, 2> held = {0, 0};
        for (int x = 0; x < mapSide; ++x)
            if (!white(px, mapSide, x, mapSide / 2)) held[x < mapSide / 2 ? 0 : 1]++;
        return held;
    };
    const auto onlyA = sides(a), onlyB = sides(b), every = sides(-1);
    EXPECT_TRUE((onlyA[0] > 0) != (onlyA[1] > 0)) << onlyA[0] << " " << onlyA[1];
    EXPECT_TRUE((onlyB[0] > 0) != (onlyB[1] > 0)) << onlyB[0] << " " << onlyB[1];
    EXPECT_NE(onlyA[0] > 0, onlyB[0] > 0);  // opposite sides
    EXPECT_GT(every[0], 0);
    EXPECT_GT(every[1], 0);
    s->lightPassState.singleCaster = -1;
}

// An added object whose casts-shadows switch is off stays out of the map;
// switched on again it is drawn.
TEST_F(MapScene, TheCastsShadowsSwitchKeepsAnObjectOutOfTheMap)
{
    const int a = add(square(0.5f), {-1.5f, 0, 6}, 0.8f);
    const int b = add(square(0.5f), {1.5f, 0, 6}, 0.8f);
    auto sides = [&] {
        holdAll();
        drawPointShadowMap(s, 0, identity, 0, {0, 0, 1});
        const std::vector<uint8_t> px = mapPixels(kSecondary1 + 9);
        std::array<int, 2> held = {0, 0};
        for (int x = 0; x < mapSide; ++x)
            if (!white(px, mapSide, x, mapSide / 2)) held[x < mapSide / 2 ? 0 : 1]++;
        return held;
    };
    const auto both = sides();
    ASSERT_GT(both[0], 0);
    ASSERT_GT(both[1], 0);
    s->addedCastsShadows[b] = 0;
    const auto withoutB = sides();
    EXPECT_TRUE((withoutB[0] > 0) != (withoutB[1] > 0)) << withoutB[0] << " " << withoutB[1];
    s->addedCastsShadows[a] = 0;
    holdAll();
    EXPECT_EQ(drawPointShadowMap(s, 0, identity, 0, {0, 0, 1}), 0) << "no caster left";
    s->addedCastsShadows[a] = s->addedCastsShadows[b] = 1;
    const auto again = sides();
    EXPECT_EQ(again, both);
}

// The four maps of a light above a cube over a floor: every texel holds,
// for the first triangle its ray meets (cast here in double precision
// through the map's own view-projection), the distance to the light
// interpolated from the triangle's corners, as the depth effect computes it.
struct Triangle {
    std::array<std::array<double, 3>, 3> p;
};

// The nearest hit of the ray o + t u: t and the interpolated corner distance
// to o; t infinite when no triangle is met (Moller-Trumbore).
std::array<double, 2> castRay(const std::vector<Triangle>& tris, const std::array<double, 3>& o,
                              const std::array<double, 3>& u)
{
    auto sub = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
        return std::array<double, 3>{a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    };
    auto cross = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
        return std::array<double, 3>{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    auto dot = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    auto len = [&](const std::array<double, 3>& a) { return std::sqrt(dot(a, a)); };
    std::array<double, 2> best = {std::numeric_limits<double>::infinity(), 0};
    for (const Triangle& t : tris) {
        const auto e1 = sub(t.p[1], t.p[0]), e2 = sub(t.p[2], t.p[0]);
        const auto h = cross(u, e2);
        const double a = dot(e1, h);
        if (std::fabs(a) < 1e-12) continue;
        const auto q0 = sub(o, t.p[0]);
        const double b1 = dot(q0, h) / a;
        const auto q = cross(q0, e1);
        const double b2 = dot(u, q) / a;
        const double tt = dot(e2, q) / a;
        if (b1 < 0 || b2 < 0 || b1 + b2 > 1 || tt <= 1e-9 || tt >= best[0]) continue;
        const double dist = (1 - b1 - b2) * len(sub(t.p[0], o)) + b1 * len(sub(t.p[1], o)) + b2 * len(sub(t.p[2], o));
        best = {tt, dist};
    }
    return best;
}

TEST_F(MapScene, FourPointLightMapsHoldTheFacesOfTheirDirections)
{
    const Vector3 light = {0.3f, 5.0f, -0.2f};
    setPointLight(d, 0, light, 1, 1, 1, 1, 40);
    shadowDepthMulti = {0.05f, 10.0f, 0.0f};  // the farthest floor corner packs below 1
    add(makeCube(), {0, 2, 0}, 0.87f);
    add(floorSquare(8.0f), {0, 0, 0}, 11.4f);
    std::vector<Triangle> tris;
    for (int n = 0; n < s->addedCount; ++n) {
        const MeshObject* o = s->addedObjects[n];
        const Vector3 at = {o->worldMatrix[12], o->worldMatrix[13], o->worldMatrix[14]};
        for (int f = 0; f < o->faceCount; ++f) {
            Triangle t;
            for (int k = 0; k < 3; ++k) {
                const Vector3 v = o->vertices[o->faces[f].v[k]].pos;
                t.p[size_t(k)] = {double(v.x) + at.x, double(v.y) + at.y, double(v.z) + at.z};
            }
            tris.push_back(t);
        }
    }
    const auto dirs = tetrahedron();
    holdAll();
    int maps = 0;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const int drew = drawShadowMappedPass(s, i, 0, identity, nullptr, 0, dirs[size_t(i)]);
        const std::array<double, 16> inv = invert(s->lightPassState.refMatrices[i + 1]);
        const std::vector<uint8_t> px = mapPixels(s->lightPassState.shadowSurfaceBase + i);
        int agree = 0, checked = 0, held = 0;
        for (int y = 1; y < mapSide; y += 3)
            for (int x = 1; x < mapSide; x += 3) {
                const double nx = (x + 0.5) / mapSide * 2 - 1, ny = 1 - (y + 0.5) / mapSide * 2;
                const auto a = transform(inv, nx, ny, -1), b = transform(inv, nx, ny, 1);
                std::array<double, 3> u = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
                const double len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
                for (double& c : u) c /= len;
                const auto hit = castRay(tris, {light.x, light.y, light.z}, u);
                const bool met = std::isfinite(hit[0]);
                const bool kept = !white(px, mapSide, x, y);
                checked++;
                held += kept;
                if (met ? kept && std::fabs(decode(px, mapSide, x, y) - hit[1] * 0.05) < 2.0 / 255 : !kept) agree++;
            }
        EXPECT_EQ(drew, held > 0 ? 1 : 0);
        maps += held > 0;
        EXPECT_GE(double(agree) / checked, 0.95) << agree << " of " << checked;
    }
    EXPECT_EQ(maps, 4);  // the floor reaches into every map at this light height
}

// A cube over a floor, a camera above: the mode-1 stencil marks of the four
// point-light maps against the planar shadow polygon rasterised here, and
// against the stencil-volume mask of the same scene.
TEST_F(MapScene, ReceiveMaskMatchesThePlanarShadowAndTheVolumeMask)
{
    // Maps fine enough that a map texel is below a third of a target pixel on
    // the floor, so that the mask's edge follows the silhouette.
    resizeMaps(1024);
    shadowDepthMulti = {0.02f, 10.0f, 0.004f};
    const Vector3 light = {1.0f, 6.0f, 0.5f};
    setPointLight(d, 0, light, 1, 1, 1, 1, 50);
    const int cubeIndex = add(makeCube(), {0, 2, 0}, 0.87f, false);
    const int floorIndex = add(floorSquare(8.0f), {0, 0, 0}, 11.4f);
    MeshObject* cube = s->addedObjects[cubeIndex];
    cube->kind = kMeshKindPlain;
    setObjectShadowVisible(cube, 0);  // a caster, not a receiver
    (void)floorIndex;
    // The four maps, with the map camera's projection.
    const auto dirs = tetrahedron();
    holdAll();
    int drew = 0;
    for (int i = 0; i < 4; ++i) drew += drawShadowMappedPass(s, i, 0, identity, nullptr, 0, dirs[size_t(i)]);
    ASSERT_GT(drew, 0);
    // The camera: 10 above the origin looking straight down, 60 degrees.
    Matrix4 view{};
    view[0] = 1;
    view[9] = 1;
    view[6] = -1;
    view[14] = 10;
    view[15] = 1;
    setRenderState(d, 9, kSecondary1);
    setDeviceViewport(d, 0, 0, drawtest::kSide, drawtest::kSide);
    setViewMatrix(d, &view);
    d->projectionCopy = glPerspective(60.0f, 0.5f, 100.0f);
    d->matrices[kProjectionMatrix] = d->projectionCopy;
    for (int k : {0, 5, 9, 10}) d->matrices[kProjectionMatrix][k] = -d->matrices[kProjectionMatrix][k];
    settleOwedGlCalls();  // GL handed to the fixture's own clear: the device's waiting calls first
    glDepthMask(GL_TRUE);
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    drawShadowMapReceiverPass(s, 0, view, nullptr, 0, {0, -1, 0});
    setRenderState(d, 9, 20);
    auto readStencil = [&]() {
        std::vector<uint8_t> out(size_t(drawtest::kSide) * drawtest::kSide);
        glBindFramebuffer(GL_FRAMEBUFFER, d->surfaceFramebuffer[0]);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, drawtest::kSide, drawtest::kSide, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, out.data());
        return out;
    };
    const std::vector<uint8_t> received = readStencil();

    // The shadow polygon: the cube's corners projected from the light onto
    // the floor (double precision), then to pixels, and their hull.
    const Vector4 plane = {0, 1, 0, 0};
    const Vector4 l4 = {light.x, light.y, light.z, 1};
    Matrix4 flatten;
    mat4PlanarShadow(&flatten, &plane, &l4);
    const Matrix4 vp = [&] {
        Matrix4 m;
        mat4Multiply(&m, &d->matrices[kGLViewMatrix], &d->projectionCopy);
        return m;
    }();
    std::vector<std::array<double, 2>> corners;
    for (int k = 0; k < 8; ++k) {
        const double p[3] = {k & 1 ? 0.5 : -0.5, (k & 2 ? 0.5 : -0.5) + 2.0, k & 4 ? 0.5 : -0.5};
        double q[4];
        for (int r = 0; r < 4; ++r)
            q[r] = flatten[4 * r] * p[0] + flatten[4 * r + 1] * p[1] + flatten[4 * r + 2] * p[2] + flatten[4 * r + 3];
        const double w[3] = {q[0] / q[3], q[1] / q[3], q[2] / q[3]};
        double c[4];
        for (int j = 0; j < 4; ++j) c[j] = w[0] * vp[j] + w[1] * vp[4 + j] + w[2] * vp[8 + j] + vp[12 + j];
        corners.push_back({(c[0] / c[3] + 1) / 2 * drawtest::kSide, (c[1] / c[3] + 1) / 2 * drawtest::kSide});
    }
    std::sort(corners.begin(), corners.end());
    auto cross = [](const std::array<double, 2>& o, const std::array<double, 2>& a, const std::array<double, 2>& b) {
        return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
    };
    std::vector<std::array<double, 2>> hull(16);
    size_t k = 0;
    for (size_t i = 0; i < corners.size(); ++i) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], corners[i]) <= 0) k--;
        hull[k++] = corners[i];
    }
    for (size_t i = corners.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(hull[k - 2], hull[k - 1], corners[i - 1]) <= 0) k--;
        hull[k++] = corners[i - 1];
    }
    hull.resize(k - 1);
    auto inside = [&](double x, double y) {
        for (size_t i = 0; i < hull.size(); ++i) {
            const auto& a = hull[i];
            const auto& b = hull[(i + 1) % hull.size()];
            if ((b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]) < 0) return false;
        }
        return true;
    };
    auto iou = [&](auto a, auto b) {
        int both = 0, either = 0;
        for (int y = 0; y < drawtest::kSide; ++y)
            for (int x = 0; x < drawtest::kSide; ++x) {
                const bool p = a(x, y), q = b(x, y);
                both += p && q;
                either += p || q;
            }
        return either ? double(both) / either : 0.0;
    };
    auto receivedAt = [&](int x, int y) { return received[size_t(y) * drawtest::kSide + size_t(x)] != 0; };
    int marked = 0;
    for (uint8_t v : received) marked += v != 0;
    ASSERT_GT(marked, 200);
    EXPECT_GE(iou(receivedAt, [&](int x, int y) { return inside(x + 0.5, y + 0.5); }), 0.95);

    // The stencil-volume mask of the same cube: the floor's depth, then the
    // cube's volume through the device's stencil technique.
    s->superRendu = 1;
    createShadowVertexBuffers(s, s);
    ASSERT_NE(s->addedMorphBuffers[cubeIndex], nullptr);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, d->surfaceFramebuffer[0]);
    settleOwedGlCalls();  // GL handed to the fixture's own draw: the device's waiting calls first
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(d->projectionCopy.m);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(d->matrices[kGLViewMatrix].m);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glDisable(GL_CULL_FACE);
    glClearStencil(0);
    glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glBegin(GL_QUADS);
    glVertex3f(-30, 0, -30);
    glVertex3f(30, 0, -30);
    glVertex3f(30, 0, 30);
    glVertex3f(-30, 0, 30);
    glEnd();
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    setRenderState(d, 24, 76);
    drawAddedShadowVolumeWithMatrix(s, cubeIndex, 0, cube->worldMatrix);
    setRenderState(d, 9, 20);
    const std::vector<uint8_t> volume = readStencil();
    auto volumeAt = [&](int x, int y) { return volume[size_t(y) * drawtest::kSide + size_t(x)] != 0; };
    EXPECT_GE(iou(receivedAt, volumeAt), 0.95);
    releaseShadowVertexBuffers(s, s);  // every shadow buffer the creation made
}

// A point light's four maps over a floor that is a world object, a cube
// (an added object, not a receiver) between them: the maps mark the floor,
// which stands near the light, for the receive pass, and drop a mark that an
// earlier light left on a world object far away; the receive pass then marks
// the stencil on the floor in the cube's shadow and not on the lit floor.
TEST_F(MapScene, APointLightsMapsMarkTheWorldObjectsNearItForTheReceivePass)
{
    resizeMaps(256);
    shadowDepthMulti = {0.02f, 10.0f, 0.004f};
    const Vector3 light = {1.0f, 6.0f, 0.5f};
    setPointLight(d, 0, light, 1, 1, 1, 1, 50);
    const int cubeIndex = add(makeCube(), {0, 2, 0}, 0.87f, false);
    setObjectShadowVisible(s->addedObjects[cubeIndex], 0);
    const int floor = addWorld(floorSquare(8.0f), {0, 0, 0}, 11.4f);
    const int far = addWorld(floorSquare(1.0f), {300, 0, 300}, 1.5f);
    s->worldShadowMapReceiver[far] = 1;
    const auto dirs = tetrahedron();
    holdAll();
    int drew = 0;
    for (int i = 0; i < 4; ++i) drew += drawPointShadowMap(s, i, identity, 0, dirs[size_t(i)]);
    ASSERT_GT(drew, 0);
    EXPECT_EQ(s->worldShadowMapReceiver[floor], 1);
    EXPECT_EQ(s->worldShadowMapReceiver[far], 0);

    // The camera 10 above the origin looking straight down, 60 degrees.
    Matrix4 view{};
    view[0] = 1;
    view[9] = 1;
    view[6] = -1;
    view[14] = 10;
    view[15] = 1;
    setRenderState(d, 9, kSecondary1);
    setDeviceViewport(d, 0, 0, drawtest::kSide, drawtest::kSide);
    setViewMatrix(d, &view);
    d->projectionCopy = glPerspective(60.0f, 0.5f, 100.0f);
    d->matrices[kProjectionMatrix] = d->projectionCopy;
    for (int k : {0, 5, 9, 10}) d->matrices[kProjectionMatrix][k] = -d->matrices[kProjectionMatrix][k];
    settleOwedGlCalls();  // GL handed to the fixture's own clear: the device's waiting calls first
    glDepthMask(GL_TRUE);
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    s->lightPassState.stencilCleared = 0;
    drawShadowReceivePass(s, view, 0, dirs[3]);
    setRenderState(d, 9, 20);
    std::vector<uint8_t> stencil(size_t(drawtest::kSide) * drawtest::kSide);
    glBindFramebuffer(GL_FRAMEBUFFER, d->surfaceFramebuffer[0]);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, drawtest::kSide, drawtest::kSide, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil.data());
    Matrix4 vp;
    mat4Multiply(&vp, &d->matrices[kGLViewMatrix], &d->projectionCopy);
    auto markedAt = [&](double x, double z) {
        double c[4];
        for (int j = 0; j < 4; ++j) c[j] = x * vp[j] + z * vp[8 + j] + vp[12 + j];
        const int px = int((c[0] / c[3] + 1) / 2 * drawtest::kSide), py = int((c[1] / c[3] + 1) / 2 * drawtest::kSide);
        return stencil[size_t(py) * drawtest::kSide + size_t(px)] != 0;
    };
    // The cube's corners seen from the light meet the floor at t = 6 / 4.5
    // (its lower face) and 6 / 3.5 (its upper face) of the way: the shadow
    // spans x from 1 + 1.714 x (-1.5) = -1.57 to 1 + 1.333 x (-0.5) = 0.33 and
    // z from 0.5 - 1.714 = -1.21 to 0.5.
    EXPECT_TRUE(markedAt(-0.5, -0.25));
    EXPECT_TRUE(markedAt(-0.9, -0.25));
    EXPECT_FALSE(markedAt(2.5, 2.5));
    EXPECT_FALSE(markedAt(-3.5, -0.25));
}

TEST_F(MapScene, StencilClearedCarriesAcrossTwoLightsOfAFrame)
{
    auto stencilAt = [&]() {
        uint8_t v = 0;
        glBindFramebuffer(GL_FRAMEBUFFER, d->surfaceFramebuffer[0]);
        glReadPixels(10, 10, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &v);
        return int(v);
    };
    auto fill = [&](int v) {
        setRenderState(d, 9, kSecondary1);
        glStencilMask(0xFF);
        glClearStencil(v);
        glClear(GL_STENCIL_BUFFER_BIT);
    };
    s->lightPassState.stencilCleared = 0;
    fill(5);
    setRenderState(d, 9, kSecondary1);
    drawShadowReceivePass(s, identity, 0, {0, -1, 0});
    EXPECT_EQ(s->lightPassState.stencilCleared, 1);
    EXPECT_EQ(stencilAt(), 0);  // the first light's pass cleared it
    fill(5);
    setRenderState(d, 9, kSecondary1);
    drawShadowReceivePass(s, identity, 1, {0, -1, 0});
    EXPECT_EQ(stencilAt(), 5);  // the second light's pass did not
    // The renderers' point-light marks clear it every time.
    drawShadowMapReceiverPass(s, 0, identity, nullptr, 1, {0, -1, 0});
    EXPECT_EQ(stencilAt(), 0);
    setRenderState(d, 9, 20);
}

TEST_F(MapScene, DirectionalMapIsThirtyTwoWithoutCastersAndTheDaylightWidthIsForced)
{
    mat4Identity(&d->matrices[kViewMatrix]);
    s->cameraTarget = {0, 0, 0};
    EXPECT_EQ(drawDirectionalShadowMap(s, identity, 0, {0, -1, 0}, kSecondary1, 2), 0);
    EXPECT_EQ(s->lightPassState.passOrthoSize, 32.0f);
    EXPECT_EQ(s->lightPassState.shadowSurfaceBase, kSecondary1 + 9);
    EXPECT_EQ(s->lightPassState.passRange, 1000.0f);
    // The daylight map: the forced width wins over the widest map.
    s->forcedShadowMapDistance = 900.0f;
    EXPECT_EQ(drawDaylightShadowMapPass(s, 0, identity, nullptr, -666, s->dayLightVector, kSecondary1), 0);
    EXPECT_EQ(s->lightPassState.passOrthoSize, 900.0f);
    EXPECT_EQ(s->lightPassState.shadowSurfaceBase, kSecondary1 + 8);  // SECONDARY9 with the first set
    // Frozen: the stored map, its width and result stay.
    s->exteriorShadows = 1;
    s->forcedShadowMapDistance = -1.0f;
    s->daylightMapResult = 1;
    EXPECT_EQ(drawDaylightShadowMapPass(s, 0, identity, nullptr, -666, s->dayLightVector, kSecondary1), 1);
    EXPECT_EQ(s->lightPassState.passOrthoSize, 900.0f);
    s->exteriorShadows = 0;
    s->forcedShadowMapDistance = -1.0f;
    EXPECT_EQ(drawDaylightShadowMapPass(s, 0, identity, nullptr, -666, s->dayLightVector, kSecondary1), 0);
    // No caster: the least distance 16 + 24 under the default shadow distance.
    EXPECT_EQ(s->lightPassState.passOrthoSize, 40.0f);
}

// The daylight map's eye stands the daylight distance (160) back from the
// camera target: a floor square at the target lies 160 from it along the
// light, past the camera's far plane of 100, and still goes into the map at
// its depth 160 x MULTI.x; the frozen map keeps that projection. The
// camera's planes are left as they were.
TEST_F(MapScene, TheDaylightMapHoldsCastersPastTheCamerasFarPlane)
{
    s->renderMode = 2;
    shadowDepthMulti = {0.004f, 10.0f, 0.0f};
    s->dayLightVector = {0.0f, 1.0f, 0.0f};
    s->cameraTarget = {0, 0, 0};
    s->cameraEye = {0, -10, 0};
    const int n = add(floorSquare(2.0f), {0, 0, 0}, 3.0f);
    s->addedObjects[n]->lightLinks[0] = -666;  // lit by the daylight
    s->daylightMapClearPending = 1;
    ASSERT_EQ(drawDaylightShadowMapPass(s, 0, identity, nullptr, -666, s->dayLightVector, kSecondary1), 1);
    EXPECT_EQ(d->nearPlane, 0.5f);
    EXPECT_EQ(d->farPlane, 100.0f);
    const double depth = 160.0 * 0.004;
    const int c = mapSide / 2;
    std::vector<uint8_t> px = mapPixels(s->lightPassState.shadowSurfaceBase);
    EXPECT_NEAR(decode(px, mapSide, c, c), depth, 1.0 / 255) << decode(px, mapSide, c, c);
    EXPECT_TRUE(white(px, mapSide, 1, 1));  // beside the square: the clear
    // The frozen map gives its receivers the projection it was drawn with.
    const Matrix4 drawn = d->projectionCopy;
    s->exteriorShadows = 1;
    EXPECT_EQ(drawDaylightShadowMapPass(s, 0, identity, nullptr, -666, s->dayLightVector, kSecondary1), 1);
    s->exteriorShadows = 0;
    for (int k = 0; k < 16; ++k) EXPECT_EQ(d->projectionCopy[k], drawn[k]) << k;
    EXPECT_EQ(d->farPlane, 100.0f);
}

// ---- One point light's four maps worked out once ----

// What the four maps of light 0 drew: each draw's buffer, world matrix and
// constants, each map's pixels and the added objects' range marks.
struct FourMaps {
    std::vector<std::tuple<VertexBuffer*, std::vector<float>, std::map<std::string, std::vector<float>>>> draws;
    std::array<std::vector<uint8_t>, 4> pixels;
    std::vector<uint8_t> inRange;
    std::array<int, 4> results{};
    bool operator==(const FourMaps& o) const
    {
        return draws == o.draws && pixels == o.pixels && inRange == o.inRange && results == o.results;
    }
};

struct FourMapScene : MapScene {
    std::array<Vector3, 4> dirs = tetrahedron();
    // Maps `from` to 3 of light 0 (slot 0); between open and close when
    // `stretch`; `between` runs after the first of them.
    FourMaps maps(bool stretch, int from = 0, const std::function<void()>& between = nullptr,
                  MapCasterList* kept = nullptr, int slot = 0)
    {
        FourMaps out;
        holdAll();
        recording::Recorder rec(d);
        if (stretch) openFourMapStretch(s, slot, 0, kept);
        for (int i = from; i < 4; ++i) {
            out.results[size_t(i)] = drawShadowMappedPass(s, i, slot, identity, nullptr, 0, dirs[size_t(i)]);
            if (i == from && between) between();
        }
        if (stretch) closeFourMapStretch();
        for (const recording::Draw* w : rec.objectDraws())
            out.draws.emplace_back(w->buffer, std::vector<float>(w->world.m, w->world.m + 16), w->constants);
        for (int i = from; i < 4; ++i) out.pixels[size_t(i)] = mapPixels(s->lightPassState.shadowSurfaceBase + i);
        out.inRange.assign(s->addedInLightRange, s->addedInLightRange + s->addedCount);
        return out;
    }
    void place(int n, Vector3 at)
    {
        MeshObject* o = s->addedObjects[n];
        mat4Identity(&o->worldMatrix);
        mat4AddTranslation(&o->worldMatrix, at.x, at.y, at.z);
    }
};

// Casters around light 0 in every map's direction, one out of its range,
// one with its shadows off, one lit by light 1: the maps of one stretch
// draw what the maps drawn one by one draw, and every change made between
// two lights' stretches is followed.
TEST_F(FourMapScene, AStretchDrawsWhatTheMapsDrawOneByOneAndFollowsChangesBetweenLights)
{
    s->renderMode = 2;
    setPointLight(d, 0, {0, 0, 0}, 1, 1, 1, 1, 12);
    const int below = add(square(0.6f), {0, -5, 0}, 0.9f);
    const int side = add(square(0.6f), {5, 1.5f, 0}, 0.9f);
    const int far = add(square(0.6f), {0, 0, 40}, 0.9f);
    const int off = add(square(0.6f), {-2.5f, 1.5f, 4.3f}, 0.9f);
    const int other = add(square(0.6f), {-2.5f, 1.5f, -4.3f}, 0.9f);
    s->addedCastsShadows[below] = s->addedCastsShadows[side] = s->addedCastsShadows[far] = 1;
    s->addedCastsShadows[other] = 1;
    s->addedCastsShadows[off] = 0;
    s->addedObjects[other]->lightLinks[0] = 1;
    for (int n = 0; n < s->addedCount; ++n) s->addedVisible[n] = 1;
    struct Change {
        const char* what;
        std::function<void()> apply;
    } changes[] = {
        {"nothing", [] {}},
        {"a caster moved out of the range",
         [&] {
             place(side, {15, 1.5f, 0});
         }},
        {"one moved into it",
         [&] {
             place(far, {0, 0, 5});
         }},
        {"shadows switched on", [&] { s->addedCastsShadows[off] = 1; }},
        {"the light slot names light 0", [&] { s->addedObjects[other]->lightLinks[0] = 0; }},
        {"an object hidden", [&] { s->addedVisible[below] = 0; }},
        {"the light moved",
         [&] {
             setPointLight(d, 0, {0, 2, 0}, 1, 1, 1, 1, 12);
         }},
        {"the range shrunk",
         [&] {
             setPointLight(d, 0, {0, 2, 0}, 1, 1, 1, 1, 7);
         }},
        {"an object added",
         [&] {
             const int n = add(square(0.6f), {0, 2, 4}, 0.9f);
             s->addedCastsShadows[n] = 1;
             s->addedVisible[n] = 1;
         }},
    };
    FourMaps last;
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        c.apply();
        const FourMaps one = maps(false), kept = maps(true);
        EXPECT_TRUE(one == kept);
        EXPECT_FALSE(one.draws.empty());
        if (std::string(c.what) != "nothing") {
            EXPECT_FALSE(one == last) << "the change shows in the maps";
        }
        last = one;
    }
}

// A depth effect an object gains between two lights gets the next light's
// constants in every map of its stretch.
TEST_F(FourMapScene, AnObjectsNewDepthEffectIsBoundInTheNextStretch)
{
    s->renderMode = 2;
    setPointLight(d, 0, {1, 2, 3}, 1, 1, 1, 1, 12);
    const int a = add(square(0.6f), {0, -5, 0}, 0.9f);
    const int c = add(square(0.6f), {5, 1.5f, 0}, 0.9f);  // no caster: only the binding reaches its effect
    s->addedCastsShadows[a] = s->addedVisible[a] = s->addedVisible[c] = 1;
    s->addedCastsShadows[c] = 0;
    VertexBuffer* e = s->builtInEffects[SHADOWMAPPING1];
    const Vector3 marker = {-9, -9, -9};
    setEffectPoint(e, "LIGHTPOS", &marker);
    maps(true);
    const EffectConstant* pos = findEffectConstant(e->compiler, "LIGHTPOS");
    ASSERT_NE(pos, nullptr);
    EXPECT_EQ(pos->vector[0], -9.0f) << "no object carries it yet";
    s->addedObjects[c]->zBufferEffect = e;
    maps(true);
    EXPECT_EQ(pos->vector[0], 1.0f);
    EXPECT_EQ(pos->vector[1], 2.0f);
    EXPECT_EQ(pos->vector[2], 3.0f);
    s->addedObjects[c]->zBufferEffect = nullptr;
}

// Between two maps of one stretch only a script can change the scene, and
// only a clone's function runs there: with one, a caster moved after the
// first map (as the function could) is drawn where it stands in the next
// maps. The camera's far range cut between two maps is followed in any
// case.
TEST_F(FourMapScene, AChangeBetweenTwoMapsOfAStretchShowsInTheNext)
{
    s->renderMode = 2;
    setPointLight(d, 0, {0, 0, 0}, 1, 1, 1, 1, 12);
    const int a = add(square(0.6f), {0, -5, 0}, 0.9f);
    const int b = add(square(0.6f), {5, 1.5f, 0}, 0.9f);
    for (int n : {a, b}) {
        s->addedCastsShadows[n] = 1;
        s->addedVisible[n] = 1;
    }
    // A clone with a script function (never run: it names no object).
    alignas(64) static unsigned char function[64];
    s->NBClones = 1;
    setCloneSlotDefaults(&s->clones[0]);
    s->clones[0].object = -1;
    s->clones[0].preShaderShadows = reinterpret_cast<ScriptFunction*>(function);
    const FourMaps before = maps(false, 1);
    const FourMaps moved = maps(true, 0, [&] { place(b, {-2.5f, 1.5f, 4.3f}); });
    const FourMaps expected = maps(false, 1);
    EXPECT_FALSE(expected == before) << "the move shows in maps 1 to 3";
    ASSERT_GE(moved.draws.size(), expected.draws.size());
    EXPECT_TRUE(
        std::equal(expected.draws.begin(), expected.draws.end(), moved.draws.end() - long(expected.draws.size())));
    for (int i = 1; i < 4; ++i) EXPECT_EQ(moved.pixels[size_t(i)], expected.pixels[size_t(i)]) << i;
    s->NBClones = 0;
    s->clones[0].preShaderShadows = nullptr;

    const float farRange = s->occlusionRangeSecond;
    const FourMaps cut = maps(true, 0, [&] { s->occlusionRangeSecond = 0.01f; });
    const FourMaps fresh = maps(false, 1);
    s->occlusionRangeSecond = farRange;
    EXPECT_FALSE(fresh == maps(false, 1)) << "the far range shows in maps 1 to 3";
    ASSERT_GE(cut.draws.size(), fresh.draws.size());
    EXPECT_TRUE(std::equal(fresh.draws.begin(), fresh.draws.end(), cut.draws.end() - long(fresh.draws.size())));
    for (int i = 1; i < 4; ++i) EXPECT_EQ(cut.pixels[size_t(i)], fresh.pixels[size_t(i)]) << i;
}

// One kept list serves the three slots while every slot's light is the
// nearest one, and is listed again for each slot while the slots' stored
// lights are used: a caster whose second slot names another light casts
// into light 0's maps in slot 0 only. Either way the maps are those drawn
// without a list.
TEST_F(FourMapScene, AKeptListServesEverySlotUnlessTheSlotsStoredLightsAreUsed)
{
    s->renderMode = 2;
    setPointLight(d, 0, {0, 0, 0}, 1, 1, 1, 1, 12);
    setPointLight(d, 1, {40, 0, 0}, 1, 1, 1, 1, 12);
    d->lightCount = 2;
    const int a = add(square(0.6f), {0, -5, 0}, 0.9f);
    const int b = add(square(0.6f), {5, 1.5f, 0}, 0.9f);
    for (int n : {a, b}) s->addedCastsShadows[n] = s->addedVisible[n] = 1;
    s->addedObjects[a]->lightLinks[1] = 0;
    s->addedObjects[b]->lightLinks[1] = 1;
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "stored lights" : "nearest lights");
        s->drawSwitches.usePrecomputedLights = stored ? 1 : 0;
        MapCasterList kept;
        FourMaps bySlot[2];
        for (int slot = 0; slot < 2; ++slot) {
            SCOPED_TRACE(slot);
            const FourMaps walked = maps(false, 0, nullptr, nullptr, slot);
            bySlot[slot] = maps(true, 0, nullptr, &kept, slot);
            EXPECT_TRUE(walked == bySlot[slot]);
            EXPECT_FALSE(walked.draws.empty());
        }
        EXPECT_TRUE(kept.valid);
        EXPECT_EQ(kept.slot, stored ? 1 : 0) << "listed again only for stored lights";
        EXPECT_EQ(bySlot[0] == bySlot[1], !stored) << "object b casts for light 0 in slot 0 only";
    }
    s->drawSwitches.usePrecomputedLights = 0;
}

// The range marks of a kept list, made four at a time, are the walk's:
// spheres a few float steps either side of the light's reach, radii above
// the range, a missing object between the others (the list is then not in
// table order) and a count that is no multiple of four.
TEST_F(FourMapScene, AKeptListsRangeMarksAreTheWalksAtTheLimit)
{
    s->renderMode = 2;
    const float range = 12.0f;
    setPointLight(d, 0, {0.25f, 0, 0}, 1, 1, 1, 1, range);
    const float r = 0.9f;
    const float limit = range - r;
    std::vector<float> along;
    for (float x = limit, k = 0; k < 3; ++k) {
        along.push_back(x);
        x = std::nextafter(x, 0.0f);
    }
    for (float x = std::nextafter(limit, 100.0f), k = 0; k < 3; ++k) {
        along.push_back(x);
        x = std::nextafter(x, 100.0f);
    }
    along.push_back(limit * 0.5f);
    for (const bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "a missing object" : "table order");
        const int first = s->addedCount;
        for (const float x : along) {
            const int n = add(square(0.6f), {0.25f + x, 0, 0}, r);
            s->addedCastsShadows[n] = s->addedVisible[n] = 1;
        }
        for (const float z : {-60.0f, 60.0f}) {
            const int wide = add(square(0.6f), {60, 0, z}, range + 1.0f);  // larger than the range
            s->addedCastsShadows[wide] = s->addedVisible[wide] = 1;
        }
        MeshObject* gone = nullptr;
        if (missing) std::swap(gone, s->addedObjects[first + 2]);
        std::memset(s->addedInLightRange, 7, sizeof(s->addedInLightRange));
        const FourMaps walked = maps(false);
        std::memset(s->addedInLightRange, 7, sizeof(s->addedInLightRange));
        MapCasterList kept;
        const FourMaps listed = maps(true, 0, nullptr, &kept);
        EXPECT_EQ(kept.tableOrder, !missing);
        EXPECT_NE(s->addedCount % 4, 0);
        EXPECT_EQ(walked.inRange, listed.inRange);
        EXPECT_TRUE(walked == listed);
        int in = 0;
        for (uint8_t m : walked.inRange) in += m == 1;
        EXPECT_GT(in, 2);
        EXPECT_LT(in, s->addedCount - 2);
        if (missing) std::swap(gone, s->addedObjects[first + 2]);
    }
}

// A list kept from light to light holds each added object's slot light,
// but works out again at each light one that reads a record past the
// device's defined lights, which the passes between two lights move (the
// daylight's scratch record): here the cube's holder names light 0 and that
// record, and whichever is nearer lights it. Moved away between two
// lights, the record leaves the cube to light 0, whose maps then take it,
// as the walk without the list finds.
TEST_F(FourMapScene, AKeptListFollowsASlotLightReadingARecordPastTheDefinedLights)
{
    s->renderMode = 2;
    setPointLight(d, 0, {0, 0, 0}, 1, 1, 1, 1, 12);
    MeshObject* holder = newMeshObject();
    objects.push_back(holder);
    for (int k = 0; k < 16; ++k) holder->lightLinks[k] = -1;
    holder->lightLinks[0] = 0;
    holder->lightLinks[1] = 2;
    setObjectFrameVisible(holder, 1);
    s->worldObjects[0] = holder;
    s->worldCount = 1;
    const int a = add(square(0.6f), {0, -5, 0}, 0.9f);
    s->addedObjects[a]->containerIndex = 0;
    s->addedCastsShadows[a] = s->addedVisible[a] = 1;
    MapCasterList kept;
    const Vector3 records[] = {{0, -5.5f, 0}, {50, 50, 50}, {0, -5.5f, 0}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        setPointLight(d, 2, records[i], 1, 1, 1, 1, 12);
        d->lightCount = 2;
        const FourMaps walked = maps(false), listed = maps(true, 0, nullptr, &kept);
        EXPECT_TRUE(walked == listed);
        EXPECT_EQ(walked.draws.empty(), i != 1) << "light 0 lights the cube only with the record away";
    }
    EXPECT_TRUE(kept.valid);
    s->worldObjects[0] = nullptr;
    s->worldCount = 0;
}

}  // namespace
