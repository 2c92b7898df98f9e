// The per-pass constants: which shader contexts receive them, the projector
// tables per render mode with the copy into the light pass record, the
// shadow-size constant, the objects' depth contexts and the two sphere tests.
#include "renderers/light_pass_constants.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/builtin_effects.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_context.h"
#include "scene/scene_package_state.h"
#include "tests/render/device/gl_context.h"

using namespace effect_slot;

namespace {

// Writes light-pass constants through the scene's setters and reads them back from the compiled
// effects and the light pass record. The first fixture test builds one scene with its built-in
// effects and later fixture tests reuse it, so values left in an effect carry over from test to
// test. For that reason the tests clear or mark a constant before the call they judge, and put
// back the effect and global fields they borrow. The plain tests at the end make scenes of their
// own and check the sphere tests, one of them against a reference written out here.
SceneContextPtr& sharedScene()
{
    // Null until a fixture test's SetUp fills it, so a run that selects only the plain tests
    // creates no effects.
    static SceneContextPtr scene;
    return scene;
}

// The shared scene's effects go at the end of the run, while the GL context exists.
struct SharedSceneRelease : ::testing::Environment {
    void TearDown() override
    {
        // The effects are released through the scene that holds them, so this comes before the
        // reset. The pointer is null when no fixture test ran.
        if (sharedScene()) releaseBuiltInEffects(sharedScene().get());
        sharedScene().reset();
    }
};
::testing::Environment* const sharedSceneRelease = ::testing::AddGlobalTestEnvironment(new SharedSceneRelease);

struct LightPassConstants : GlTest {
    SceneContext* s = nullptr;
    // A deque keeps its elements in place when it grows at the end. The scene's tables hold raw
    // pointers to these objects, which a growing vector would leave dangling.
    std::deque<MeshObject> objects;
    void SetUp() override
    {
        GlTest::SetUp();
        SceneContextPtr& shared = sharedScene();
        if (!shared) {
            shared = makeSceneContext();
            shared->renderMode = 2;
            createBuiltInEffects(shared.get());
        }
        s = shared.get();
        // The matrices are set again for each test. The view is a translation by (1, 2, 3) and the
        // projection is the identity with x scaled by 2, so element 0 of view x projection is 2.
        // That is the 2.0f the tests look for in the REF matrices.
        RenderDevice* d = s->device ? s->device : &renderDevice;
        mat4Identity(&d->matrices[kGLViewMatrix]);
        mat4AddTranslation(&d->matrices[kGLViewMatrix], 1, 2, 3);
        mat4Identity(&d->projectionCopy);
        d->projectionCopy[0] = 2;
    }
    void TearDown() override
    {
        // Still null if SetUp ended before it picked up the shared scene.
        if (!s) return;
        s->renderMode = 2;
        // The counts drop to zero and the contexts are emptied before the objects are destructed,
        // because the shared scene lives on and its tables still point at them.
        s->addedCount = s->worldCount = 0;
        for (auto& slot : s->shaderContexts) slot = nullptr;
        for (MeshObject& o : objects) MeshObject_destruct(&o);
    }
    // Finds a constant by name in a built-in effect and returns a pointer to its stored value, or
    // null when the slot is empty, the effect has no compiler or the name is unknown.
    const float* constant(int slot, const char* name)
    {
        const VertexBuffer* e = s->builtInEffects[slot];
        const EffectConstant* c = e && e->compiler ? findEffectConstant(e->compiler, name) : nullptr;
        // Comparing three characters makes REF and REF2 alike read the matrix; other names read
        // the vector.
        return c ? (std::strncmp(name, "REF", 3) == 0 ? c->matrix : c->vector) : nullptr;
    }
    // Zeroes REF so that a non-zero element afterwards proves the tested call wrote it. Without
    // this a matrix bound by an earlier test on the shared effect would pass for a new one.
    void clearRef(int slot)
    {
        Matrix4 zero{};
        if (s->builtInEffects[slot]) setEffectMatrix(s->builtInEffects[slot], "REF", &zero);
    }
    // Appends a constructed object to the scene's added table and counts it. The deque owns the
    // object and TearDown destructs it, so a test must not delete it.
    MeshObject& added()
    {
        objects.emplace_back();
        MeshObject& o = objects.back();
        MeshObject_construct(&o);
        s->addedObjects[s->addedCount++] = &o;
        return o;
    }
};

// Runs each mode from a zeroed REF and a zeroed record entry. Modes 0 and 1 must leave both at
// zero, mode 2 must fill both.
TEST_F(LightPassConstants, OneMapTableFollowsTheRenderMode)
{
    ASSERT_NE(s->builtInEffects[EFFECT_SCRIPT_BUMP2_ONE], nullptr);
    for (int mode : {0, 1, 2}) {
        clearRef(EFFECT_SCRIPT_BUMP2_ONE);
        ASSERT_NE(constant(EFFECT_SCRIPT_BUMP2_ONE, "REF"), nullptr);
        s->lightPassState.refMatrices[0] = Matrix4{};
        s->renderMode = mode;
        setOneMapProjectorConstants(s, {4, 5, 6});
        const float* ref = constant(EFFECT_SCRIPT_BUMP2_ONE, "REF");
        bool bound = false;
        for (int k = 0; k < 16; ++k) bound = bound || ref[k] != 0;
        EXPECT_EQ(bound, mode == 2) << mode;
        EXPECT_EQ(s->lightPassState.refMatrices[0][0] == 2.0f, mode == 2) << mode;
    }
    // Read after the loop, so this is what the last call, in mode 2, left in the effect.
    const float* lightPos = constant(EFFECT_SCRIPT_BUMP2_ONE, "LIGHTPOS");
    ASSERT_NE(lightPos, nullptr);
    EXPECT_EQ(lightPos[0], 4.0f);
    EXPECT_EQ(lightPos[2], 6.0f);
    // The copy is view x projection.
    Matrix4 expected;
    RenderDevice* d = s->device ? s->device : &renderDevice;
    mat4Multiply(&expected, &d->matrices[kGLViewMatrix], &d->projectionCopy);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(s->lightPassState.refMatrices[0][k], expected[k]);
}

TEST_F(LightPassConstants, SpotMapEffectsBoundInEveryMode)
{
    ASSERT_NE(s->builtInEffects[EFFECT_SCRIPT_BUMP2_SPM], nullptr);
    // In mode 1 the one-map table of the previous test binds nothing, so a filled REF here shows
    // that the spot maps do not wait for mode 2.
    s->renderMode = 1;
    clearRef(EFFECT_SCRIPT_BUMP2_SPM);
    ASSERT_NE(constant(EFFECT_SCRIPT_BUMP2_SPM, "REF"), nullptr);
    setSpotMapProjectorConstants(s, {1, 1, 1});
    EXPECT_NE(constant(EFFECT_SCRIPT_BUMP2_SPM, "REF")[0], 0.0f);
    EXPECT_EQ(s->lightPassState.refMatrices[1][0], 2.0f);
}

TEST_F(LightPassConstants, PointMapsUseTheClassPassMode)
{
    ASSERT_NE(s->builtInEffects[EFFECT_SCRIPT_BUMP2_FOURTY], nullptr);
    // The two modes differ on purpose. With classLightPass at 1 the dynamic mode 2 decides and the
    // matrix is written; with 0 the plain render mode 0 decides and the entry stays zero.
    s->renderMode = 0;
    s->renderModeDynamic = 2;
    s->classLightPass = 1;
    s->lightPassState.refMatrices[3] = Matrix4{};
    setPointMapProjectorConstants(s, 2, {0, 0, 0});
    EXPECT_EQ(s->lightPassState.refMatrices[3][0], 2.0f);  // REF3, entry mapIndex + 1
    s->classLightPass = 0;
    // Zeroed again, or the matrix from the first call would still be there and hide that the
    // second wrote nothing.
    s->lightPassState.refMatrices[3] = Matrix4{};
    setPointMapProjectorConstants(s, 2, {0, 0, 0});
    EXPECT_EQ(s->lightPassState.refMatrices[3][0], 0.0f);
    setPointMapProjectorConstants(s, 7, {0, 0, 0});  // no such map: nothing
}

TEST_F(LightPassConstants, UsedShaderContexts)
{
    VertexBuffer* a = s->builtInEffects[EFFECT_SCRIPT_BUMP2_ONE];
    VertexBuffer* b = s->builtInEffects[EFFECT_SCRIPT_BUMP2_SPM];
    VertexBuffer* c = s->builtInEffects[EFFECT_SCRIPT_BUMP2_FOURTY];
    ASSERT_TRUE(a && b && c);
    // The effects are shared with other tests, so their own references are kept here and put back
    // at the end.
    const int32_t refs[3] = {a->shaderRef, b->shaderRef, c->shaderRef};
    a->shaderRef = 77;    // never marked by its number
    b->shaderRef = 5;     // marked by its number
    c->shaderRef = -666;  // marked only through an added object's context
    s->shaderContexts[0] = a;
    s->shaderContexts[1] = b;
    s->shaderContexts[2] = c;
    MeshObject& o = added();
    o.passEffects[1] = c;
    // 2 is the index of c in shaderContexts, the entry whose mark is checked below.
    o.passEffectNumbers[1] = 2;
    // Works out the marks afresh and also resets each context's remembered pass light, which is
    // checked on entry 0 although that context is unused.
    resetSceneLightPassState(s);
    EXPECT_EQ(s->shaderContextUsed[0], 0);
    EXPECT_EQ(s->shaderContextUsed[1], 1);
    EXPECT_EQ(s->shaderContextUsed[2], 1);
    EXPECT_EQ(s->shaderContextPassLight[0], kPassLightCacheReset);
    // The same effect through a world object only: not marked.
    s->addedCount = 0;
    resetSceneLightPassState(s);
    EXPECT_EQ(s->shaderContextUsed[2], 0);
    // Light constants on the used contexts; a bad light number binds nothing.
    s->lights[0].range = 0;
    RenderDevice* d = s->device ? s->device : &renderDevice;
    d->lights[3].position = {7, 8, 9};
    d->lights[3].attenuation = 0;  // 1 / 1e-6 instead of a division by zero
    d->lights[3].range = 0;
    // After the second reset only b is still marked, so b is the context to inspect. The expected
    // 7 comes from the device's light 3, not from the scene's own light table.
    setSceneLightPassShaderConstants(s, 3);
    const EffectConstant* light = findEffectConstant(b->compiler, "Light");
    if (light) {
        EXPECT_EQ(light->vector[0], 7.0f);
    }
    // One number below the range and one above it; the calls only have to return.
    setSceneLightPassShaderConstants(s, -5);
    setSceneLightPassShaderConstants(s, 5000);
    a->shaderRef = refs[0];
    b->shaderRef = refs[1];
    c->shaderRef = refs[2];
}

TEST_F(LightPassConstants, ShadowSizeNeedsANameAndASize)
{
    s->shadowMapOne = 256;
    s->shadowMapSizeVarName[0] = '\0';
    setShadowSizeConstant(s, -1);  // no name: nothing, nothing copied
    // From here the name refers to a constant the effect has, so the size alone decides whether
    // something is bound.
    std::strcpy(s->shadowMapSizeVarName, "MULTI");
    VertexBuffer* b = s->builtInEffects[EFFECT_SCRIPT_BUMP2_SPM];
    s->shaderContexts[1] = b;
    s->shaderContextUsed[1] = 1;
    s->shadowMapOne = 0;
    // Gives the constant a known start of zero, whatever an earlier test left in it.
    setEffectVectorXYZ(b, "MULTI", 0, 0, 0);
    // This pointer is kept across the calls below and shows each new value, so no second lookup is
    // needed.
    const EffectConstant* multi = findEffectConstant(b->compiler, "MULTI");
    ASSERT_NE(multi, nullptr);
    const float before = multi->vector[0];
    setSceneShadowSizeConstant(s, -1);  // size 0 binds nothing
    EXPECT_EQ(multi->vector[0], before);
    s->shadowMapOne = 256;
    // With index -1 the size is taken from shadowMapOne. For 256 the constant becomes 256 in x and
    // 1/256 in y.
    setShadowSizeConstant(s, -1);
    EXPECT_EQ(multi->vector[0], 256.0f);
    EXPECT_FLOAT_EQ(multi->vector[1], 1.0f / 256.0f);
    // TearDown does not touch the name, so it is emptied here for the tests that follow.
    s->shadowMapSizeVarName[0] = '\0';
}

TEST_F(LightPassConstants, DepthContextMapTypeFourBindsNoRef)
{
    VertexBuffer* z = s->builtInEffects[EFFECT_SCRIPT_BUMP2_SPM];
    MeshObject& o = added();
    o.zBufferMappingEffect = z;
    clearRef(EFFECT_SCRIPT_BUMP2_SPM);
    // Type 4 still binds the light position but leaves the cleared REF at zero. The call with -1
    // below fills REF on the same effect, so the zero here comes from the type and not from a
    // missing constant.
    setSceneContextShadowConstants(s, 4, {3, 3, 3});
    EXPECT_EQ(constant(EFFECT_SCRIPT_BUMP2_SPM, "REF")[0], 0.0f);
    EXPECT_EQ(constant(EFFECT_SCRIPT_BUMP2_SPM, "LIGHTPOS")[0], 3.0f);
    setSceneContextShadowConstants(s, -1, {3, 3, 3});
    EXPECT_NE(constant(EFFECT_SCRIPT_BUMP2_SPM, "REF")[0], 0.0f);
}

TEST_F(LightPassConstants, DepthContextsOfSparseTablesAreEachBoundAndNothingPastTheCounts)
{
    // World and added tables where few objects have a depth context: each
    // present one is bound, whichever of the two it has and wherever it
    // stands (the last counted object too); an object past a count is not.
    const int slots[] = {EFFECT_SCRIPT_BUMP2_SPM,   EFFECT_SCRIPT_BUMPWO_SPM,      EFFECT_SCRIPT_BUMP2_SPOT,
                         EFFECT_SCRIPT_BUMPWO_SPOT, EFFECT_SCRIPT_MORPH_EMPTY_SPM, EFFECT_SCRIPT_MORPH_PLAIN_SPM};
    for (int slot : slots) ASSERT_NE(s->builtInEffects[slot], nullptr) << slot;
    // No call in this test passes -9 as a light position, so an effect still showing it was not
    // reached.
    const Vector3 marker = {-9, -9, -9};
    for (int slot : slots) setEffectPoint(s->builtInEffects[slot], "LIGHTPOS", &marker);
    // The world-table counterpart of added(): the deque owns the object, the scene only points at
    // it.
    auto world = [&]() -> MeshObject& {
        objects.emplace_back();
        MeshObject& o = objects.back();
        MeshObject_construct(&o);
        s->worldObjects[s->worldCount++] = &o;
        return o;
    };
    // One object per row: depthSlot goes to zBufferEffect and mappingSlot to zBufferMappingEffect.
    // The rows cover neither, either one and both, in each table, with the last row of each table
    // carrying an effect.
    struct Case {
        bool inWorld;
        int depthSlot, mappingSlot;  // -1: none
    } cases[] = {
        {true, -1, -1},  {true, EFFECT_SCRIPT_BUMP2_SPM, -1},
        {true, -1, -1},  {true, -1, EFFECT_SCRIPT_BUMPWO_SPM},
        {false, -1, -1}, {false, -1, EFFECT_SCRIPT_BUMP2_SPOT},
        {false, -1, -1}, {false, EFFECT_SCRIPT_BUMPWO_SPOT, EFFECT_SCRIPT_MORPH_EMPTY_SPM},
    };
    for (const Case& c : cases) {
        MeshObject& o = c.inWorld ? world() : added();
        o.zBufferEffect = c.depthSlot >= 0 ? s->builtInEffects[c.depthSlot] : nullptr;
        o.zBufferMappingEffect = c.mappingSlot >= 0 ? s->builtInEffects[c.mappingSlot] : nullptr;
    }
    // Entry 2 is the third world row, which has no effects, so emptying it takes nothing away from
    // the expected bindings. The object itself stays in the deque and is still destructed.
    s->worldObjects[2] = nullptr;  // an empty entry inside the count
    // Past the added count: an object with a depth context of its own.
    MeshObject& past = added();
    past.zBufferEffect = s->builtInEffects[EFFECT_SCRIPT_MORPH_PLAIN_SPM];
    // Four added rows precede it, so the object stays in the table at index 4 while the count goes
    // back to 4.
    s->addedCount--;
    clearRef(EFFECT_SCRIPT_BUMPWO_SPM);
    clearRef(EFFECT_SCRIPT_MORPH_EMPTY_SPM);
    // shadowDepthMulti is a global, so it is restored right after the call.
    const Vector3 savedMulti = shadowDepthMulti;
    shadowDepthMulti = {0.25f, 0.5f, 0.75f};
    // Map index 1 selects REF2. REF was zeroed above on the two mapping effects and must still be
    // zero afterwards.
    setSceneContextShadowConstants(s, 1, {4, 5, 6});
    shadowDepthMulti = savedMulti;
    for (int slot : {EFFECT_SCRIPT_BUMP2_SPM, EFFECT_SCRIPT_BUMPWO_SPM, EFFECT_SCRIPT_BUMP2_SPOT,
                     EFFECT_SCRIPT_BUMPWO_SPOT, EFFECT_SCRIPT_MORPH_EMPTY_SPM}) {
        const float* p = constant(slot, "LIGHTPOS");
        ASSERT_NE(p, nullptr) << slot;
        EXPECT_EQ(p[0], 4.0f) << slot;
        EXPECT_EQ(p[2], 6.0f) << slot;
    }
    // The mapping contexts get the second map's matrix; both kinds MULTI.
    for (int slot : {EFFECT_SCRIPT_BUMPWO_SPM, EFFECT_SCRIPT_MORPH_EMPTY_SPM}) {
        const EffectConstant* ref = findEffectConstant(s->builtInEffects[slot]->compiler, "REF2");
        ASSERT_NE(ref, nullptr) << slot;
        EXPECT_EQ(ref->matrix[0], 2.0f) << slot;  // view (a translation) x projection (x scaled by 2)
        EXPECT_EQ(constant(slot, "REF")[0], 0.0f) << slot;
    }
    for (int slot : {EFFECT_SCRIPT_BUMP2_SPM, EFFECT_SCRIPT_BUMPWO_SPOT, EFFECT_SCRIPT_BUMP2_SPOT}) {
        const float* multi = constant(slot, "MULTI");
        ASSERT_NE(multi, nullptr) << slot;
        EXPECT_EQ(multi[0], 0.25f) << slot;
        EXPECT_EQ(multi[2], 0.75f) << slot;
    }
    EXPECT_EQ(constant(EFFECT_SCRIPT_MORPH_PLAIN_SPM, "LIGHTPOS")[0], -9.0f);
    // Puts the marker back so that no later test finds this test's light position in the shared
    // effects.
    for (int slot : slots) setEffectPoint(s->builtInEffects[slot], "LIGHTPOS", &marker);
}

TEST_F(LightPassConstants, ListedDepthContextsAreTheBoundOnesAndAListTakenAgainFollowsAChange)
{
    // A material, a world object and two added objects with depth contexts
    // among objects without: the list holds them in the binding's order,
    // and binding the list reaches each of their effects.
    VertexBuffer* e1 = s->builtInEffects[EFFECT_SCRIPT_BUMP2_SPM];
    VertexBuffer* e2 = s->builtInEffects[EFFECT_SCRIPT_BUMPWO_SPM];
    VertexBuffer* e3 = s->builtInEffects[EFFECT_SCRIPT_BUMP2_SPOT];
    ASSERT_TRUE(e1 && e2 && e3);
    objects.emplace_back();
    MeshObject& w = objects.back();
    MeshObject_construct(&w);
    s->worldObjects[s->worldCount++] = &w;
    w.zBufferEffect = e1;
    MeshObject& plain = added();
    MeshObject& a = added();
    a.zBufferMappingEffect = e2;
    MeshObject& later = added();
    std::vector<const MeshObject*> list;
    listDepthContexts(s, &list);
    std::vector<const MeshObject*> expected;
    // Materials come first, then world objects, then added ones. The shared scene may hold
    // materials with depth contexts of their own, so they are gathered here and not assumed
    // absent.
    for (const MeshObject* m : s->materials)
        if (m && (m->zBufferEffect || m->zBufferMappingEffect)) expected.push_back(m);
    expected.push_back(&w);
    expected.push_back(&a);
    EXPECT_EQ(list, expected);
    const Vector3 marker = {-9, -9, -9};
    // Marks all three effects, including e3, which no listed object has yet.
    for (VertexBuffer* e : {e1, e2, e3}) setEffectPoint(e, "LIGHTPOS", &marker);
    setListedContextShadowConstants(s, list, -1, {4, 5, 6});
    EXPECT_EQ(constant(EFFECT_SCRIPT_BUMP2_SPM, "LIGHTPOS")[0], 4.0f);
    EXPECT_EQ(constant(EFFECT_SCRIPT_BUMPWO_SPM, "LIGHTPOS")[1], 5.0f);
    EXPECT_EQ(constant(EFFECT_SCRIPT_BUMP2_SPOT, "LIGHTPOS")[0], -9.0f);
    // An object given an effect afterwards is in the next list only.
    later.zBufferEffect = e3;
    // The list is a snapshot: it was taken before this object had an effect, so e3 keeps its
    // marker even though the object is now eligible.
    setListedContextShadowConstants(s, list, -1, {7, 8, 9});
    EXPECT_EQ(constant(EFFECT_SCRIPT_BUMP2_SPOT, "LIGHTPOS")[0], -9.0f);
    // Taking the list into the same vector replaces its contents. If it appended, the earlier
    // entries would appear twice and the comparison would fail.
    listDepthContexts(s, &list);
    expected.push_back(&later);
    EXPECT_EQ(list, expected);
    setListedContextShadowConstants(s, list, -1, {7, 8, 9});
    EXPECT_EQ(constant(EFFECT_SCRIPT_BUMP2_SPOT, "LIGHTPOS")[0], 7.0f);
    (void)plain;
    for (VertexBuffer* e : {e1, e2, e3}) setEffectPoint(e, "LIGHTPOS", &marker);
}

TEST(LightPassTests, SphereInLightViewAndDaylightCaster)
{
    SceneContextPtr s = makeSceneContext();
    auto d = std::make_unique<RenderDevice>();
    // A device of its own keeps this test off the global one and needs no GL context.
    s->device = d.get();
    mat4Identity(&d->matrices[kViewMatrix]);
    s->lightPassState.passAxis = {0, 0, 1};
    s->lightPassState.passPosition = {0, 0, 0};
    EXPECT_TRUE(testSphereInLightView(s.get(), {0, 0, 10}, 1));
    EXPECT_FALSE(testSphereInLightView(s.get(), {0, 0, -10}, 1));
    EXPECT_TRUE(testSphereInLightView(s.get(), {11.5f, 0, 10}, 0.1f));  // within the 1.2 margin
    // At depth 10 an offset of 11.5 is 1.15 times the depth and is accepted, while 13.5 is 1.35
    // times the depth and is refused.
    EXPECT_FALSE(testSphereInLightView(s.get(), {13.5f, 0, 10}, 0.1f));
    // Daylight along +y: the view points all far off along x are beyond one side plane.
    const Vector3 down = {0, 1, 0};
    s->lightPassState.passAxis = down;
    // Along the axis the caster at the origin is 100 past this eye, so the early acceptance does
    // not apply and the side planes decide.
    s->cameraEye = {0, -100, 0};
    s->frameEye = {100, 0, 0};
    for (Vector3& c : s->shadowFrustumCorners) c = {120, 0, 5};
    EXPECT_FALSE(testDaylightCasterInView(s.get(), down, {0, 0, 0}, 5));
    // The caster is centred on the frame eye, so that point cannot lie beyond a plane pushed out
    // by the radius of 5, and no plane rejects the caster.
    EXPECT_TRUE(testDaylightCasterInView(s.get(), down, {100, 0, 0}, 5));
    s->cameraEye = {0, 100, 0};  // the caster lies on the light's side of the eye
    EXPECT_TRUE(testDaylightCasterInView(s.get(), down, {0, 0, 0}, 5));
}

float dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The daylight caster test as written, for the prepared form to agree with.
bool casterInViewAsWritten(const SceneContext* scene, Vector3 direction, Vector3 c, float r)
{
    const Vector3 axis = scene->lightPassState.passAxis;
    // A caster behind the camera along the pass axis is accepted without looking at the planes.
    // With axis (0, 1, 0), eye y 100 and caster y 0 the difference is -100.
    if (dot(axis, c) - dot(axis, scene->cameraEye) < 0) return true;
    Vector3 u, v;
    vec3Base(&u, &direction, 0);
    vec3Base(&v, &direction, 1);
    // Two directions from the light's base and their opposites, giving four side planes around the
    // path of the caster's shadow.
    const Vector3 planes[4] = {u, {-u.x, -u.y, -u.z}, v, {-v.x, -v.y, -v.z}};
    for (const Vector3& n : planes) {
        // The furthest reach of the sphere along this normal; a view point counts as beyond only
        // when strictly past it.
        const float limit = dot(n, c) + r;
        int beyond = dot(n, scene->frameEye) - limit > 0;
        for (const Vector3& q : scene->shadowFrustumCorners) beyond += dot(n, q) - limit > 0;
        // Five is the frame eye plus the frustum corners. For normal +x, a caster at the origin
        // with radius 5 has limit 5; an eye at x 100 and corners at x 120 are all beyond, so its
        // shadow misses the view. One point short of five keeps the caster.
        if (beyond == 5) return false;
    }
    return true;
}

// Random daylight passes and casters: the view prepared once for a pass
// answers for each caster as the test as written does (both answers occur).
TEST(DaylightCasterView, APreparedViewAnswersAsTheTestAsWritten)
{
    SceneContextPtr s = makeSceneContext();
    // The fixed seed gives the same passes and casters in each run, so a reported pass and caster
    // number can be found again.
    std::mt19937 random(11);
    // Maps a draw to the range from -span to span in 20001 steps: 0 gives -span, 10000 gives 0 and
    // 20000 gives span.
    auto f = [&](float span) { return (float(random() % 20001) / 10000.0f - 1.0f) * span; };
    // Braces evaluate the three draws from left to right, which keeps the sequence the same on
    // each compiler.
    auto v3 = [&](float span) { return Vector3{f(span), f(span), f(span)}; };
    int answers[2] = {0, 0};
    for (int pass = 0; pass < 200; pass++) {
        Vector3 direction = v3(1);
        vec3Normalize(&direction);
        s->lightPassState.passAxis = direction;
        s->cameraEye = v3(50);
        s->frameEye = v3(50);
        for (Vector3& c : s->shadowFrustumCorners) c = v3(80);
        // Prepared after the axis, eyes and corners are set, and reused for the 50 casters below
        // while those stay unchanged.
        const DaylightCasterView view = prepareDaylightCasterView(s.get(), direction);
        for (int k = 0; k < 50; k++) {
            const Vector3 c = v3(150);
            // Shifts the draw so that the radius runs from 0 to 40 and is never negative.
            const float r = f(20) + 20.0f;
            const bool expected = casterInViewAsWritten(s.get(), direction, c, r);
            ASSERT_EQ(daylightCasterInView(view, c, r), expected) << "pass " << pass << ", caster " << k;
            EXPECT_EQ(testDaylightCasterInView(s.get(), direction, c, r), expected);
            answers[expected ? 1 : 0]++;
        }
    }
    // Of the 10000 casters more than 100 must fall on each side, or agreement could come from a
    // test that gives the same answer throughout.
    EXPECT_GT(answers[0], 100);
    EXPECT_GT(answers[1], 100);
}

}  // namespace
