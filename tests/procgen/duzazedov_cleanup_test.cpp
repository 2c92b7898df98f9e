// The clean-up, reduction and axis-step generation commands run through the
// interpreter's chain on small fixtures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/math3d.h"
#include "mesh/coplanar_remesh.h"
#include "mesh/face_extraction.h"
#include "mesh/face_tagging.h"
#include "mesh/face_topology.h"
#include "mesh/mesh_decimation.h"
#include "mesh/mesh_placement.h"
#include "mesh/mesh_weld.h"
#include "mesh/sphere_primitives.h"
#include "procgen/degenerate_faces.h"
#include "procgen/duzazedov_axis_step.h"
#include "scene/scene_animation.h"
#include "tests/procgen/duzazedov_fixture.h"

namespace {

using namespace duzazedov_harness;

class DuzAzedovCleanup : public SceneFixture {};

// A box with one extra face of three collinear vertices (V1 in the middle)
// and one of two equal corners.
MeshObject* boxWithSlivers(SceneContext* scene)
{
    MeshObject* o = appendBox(scene, "S", 2, {0, 0, 0}, false);
    MeshObject* grown = newMeshObject();
    MeshObject_allocate(grown, o->vertexCount + 3, o->faceCount + 2);
    for (int i = 0; i < o->vertexCount; ++i) grown->vertices[i] = o->vertices[i];
    for (int f = 0; f < o->faceCount; ++f) grown->faces[f] = o->faces[f];
    const int v = o->vertexCount;
    grown->vertices[v].pos = {5, 0, 0};
    grown->vertices[v + 1].pos = {6, 0, 0};
    grown->vertices[v + 2].pos = {7, 0, 0};
    MeshFace& line = grown->faces[o->faceCount];
    line = o->faces[0];
    line.v[0] = v, line.v[1] = v + 1, line.v[2] = v + 2;
    MeshFace& pinched = grown->faces[o->faceCount + 1];
    pinched = o->faces[0];
    pinched.v[0] = v, pinched.v[1] = v, pinched.v[2] = v + 1;
    adoptMeshArrays(o, grown);
    return o;
}

TEST_F(DuzAzedovCleanup, DegenLeavesNoDegenerateFaceAndEmptiesObjectsOfSliversOnly)
{
    MeshObject* o = boxWithSlivers(scene);
    const int before = o->faceCount;
    // A second world object made only of a collinear face.
    MeshObject* flat = newMeshObject();
    MeshObject_allocate(flat, 3, 1);
    flat->vertices[0].pos = {0, 0, 0};
    flat->vertices[1].pos = {1, 0, 0};
    flat->vertices[2].pos = {2, 0, 0};
    flat->faces[0].v[0] = 0, flat->faces[0].v[1] = 1, flat->faces[0].v[2] = 2;
    refreshFaceVertexPointers(flat);
    appendSceneWorldObject(scene, flat);
    duzAzedovAddedMode = 1;  // DEGEN walks the world table whatever the mode
    EXPECT_TRUE(run("DEGEN"));
    ASSERT_EQ(scene->worldCount, 1);
    MeshObject* r = scene->worldObjects[0];
    EXPECT_STREQ(r->name, "S");
    EXPECT_LT(r->faceCount, before);
    EXPECT_GT(r->faceCount, 0);
    for (int f = 0; f < r->faceCount; ++f) {
        const MeshFace& face = r->faces[f];
        EXPECT_NE(face.v[0], face.v[1]);
        EXPECT_NE(face.v[1], face.v[2]);
        EXPECT_NE(face.v[0], face.v[2]);
        EXPECT_GE(vec3Length(&face.normal), 0.5f) << f;
    }
    computeObjectWorldVertices(r);
    for (int i = 0; i < r->vertexCount; ++i) EXPECT_LE(r->vertices[i].pos.x, 1.0001f);
}

// The degenerate-face test answers the same with its neighbours found through
// an edge index as through the per-face searches, on a mesh large enough for
// the index to use its table: folded faces (every fifth face's normal turned
// against its neighbours'), faces with a repeated corner and faces with
// corners outside the vertex array.
TEST(DegenerateFaces, TheEdgeIndexGivesTheSameAnswersAsTheSearches)
{
    MeshObject* o = newMeshObject();
    buildSeamlessSphereMesh(o, 1.0f, 30);
    ASSERT_GT(o->faceCount, 512);
    for (int f = 0; f < o->faceCount; f += 5) {
        MeshFace& face = o->faces[f];
        face.normal = {-face.normal.x, -face.normal.y, -face.normal.z};
    }
    o->faces[7].v[2] = o->faces[7].v[0];
    o->faces[11].v[1] = o->vertexCount;
    o->faces[13].v[0] = -1;
    OrientedEdgeIndex* index = newOrientedEdgeIndex(o);
    int degenerate = 0;
    for (int f = 0; f < o->faceCount; ++f) {
        const bool searched = isDegenerateFace(o, f);
        EXPECT_EQ(isDegenerateFace(o, f, index), searched) << f;
        degenerate += searched;
        for (int e = 0; e < 3; ++e) {
            const int expected = e == 0   ? findFaceAcrossEdge01(o, f)
                                 : e == 1 ? findFaceAcrossEdge12(o, f)
                                          : findFaceAcrossEdge20(o, f);
            EXPECT_EQ(orientedEdgeAcross(index, f, e), expected) << f << " " << e;
        }
    }
    EXPECT_EQ(orientedEdgeAcross(index, o->faceCount, 0), -1);
    EXPECT_EQ(orientedEdgeAcross(index, 0, 3), -1);
    // The turned faces and their neighbours fold; the rest of the sphere does not.
    EXPECT_GT(degenerate, o->faceCount / 5);
    EXPECT_LT(degenerate, o->faceCount);
    deleteOrientedEdgeIndex(index);
    deleteMeshObject(o);
}

// The removal as its steps read, each on a new object: the weld, the
// re-mesh, the degenerate faces tagged, the others extracted, welded and
// re-meshed again.
MeshObject* removeDegenerateFacesStepByStep(MeshObject* source, DegenerateWeld weld)
{
    MeshObject* w = weld(source, toleranceSmall, toleranceMedium);
    if (!w) return nullptr;
    MeshObject* r = remeshCoplanarWelded(w);
    deleteMeshObject(w);
    if (!r) return nullptr;
    clearWorkMarks(r);
    refreshFaceVertexPointers(r);
    for (int f = 0; f < r->faceCount; ++f)
        if (isDegenerateFace(r, f)) r->faces[f].tag = 1;
    if (MeshObject* e = extractTaggedFaces(r, 0)) {
        deleteMeshObject(r);
        r = weld(e, toleranceSmall, toleranceMedium);
        deleteMeshObject(e);
        if (!r) return nullptr;
    }
    MeshObject* result = remeshCoplanarWelded(r);
    deleteMeshObject(r);
    if (result) clearWorkMarks(result);
    return result;
}

template <class T>
bool sameBits(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The removal gives what its steps give, bit for bit, whether the re-meshed
// object's own arrays are taken for the faces it keeps (nothing degenerate:
// the spheres, the 24-segment one with pulled corners, and the one with
// morph keys, which the re-mesh does not carry) or the kept faces are
// extracted (the 30-segment sphere with pulled corners has degenerate
// faces), with both welds the callers pass; the object settings, name,
// source index and scene id included.
TEST(DegenerateFaces, RemovalGivesWhatItsStepsGiveOnNewObjects)
{
    struct Case {
        const char* name;
        int segments;
        bool folded, keys;
        DegenerateWeld weld;
    } cases[] = {
        {"clean sphere", 24, false, false, weldMeshTolerance},
        {"clean sphere, re-welded", 24, false, false, weldMeshForReweld},
        {"folded faces", 24, true, false, weldMeshTolerance},
        {"folded faces, re-welded", 30, true, false, weldMeshForReweld},
        {"morph keys", 16, false, true, weldMeshTolerance},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto build = [&] {
            MeshObject* o = newMeshObject();
            buildSeamlessSphereMesh(o, 1.0f, c.segments);
            std::strcpy(o->name, "BALL");
            o->kind = 2;
            o->position = {1.0f, -2.0f, 3.0f};
            o->sceneId = 7;
            o->sourceIndex = 4;
            o->drawFlags = 5;
            for (int i = 0; i < o->vertexCount; ++i) {
                o->vertices[i].uv = {0.01f * static_cast<float>(i % 7), 0.02f * static_cast<float>(i % 5)};
                o->vertices[i].colour[1] = 0.5f;
            }
            for (int f = 0; f < o->faceCount; ++f) o->faces[f].group = f % 3 == 0 ? 2 : 0;
            if (c.folded) {
                // Three corners of the sphere's cap pulled onto a line.
                for (int k = 0; k < 3; ++k)
                    o->vertices[o->faces[40 + k].v[1]].pos.y = o->vertices[o->faces[40 + k].v[0]].pos.y;
            }
            if (c.keys) {
                MeshObject_allocateKeys(o, 2);
                for (int key = 0; key < 2; ++key)
                    for (int i = 0; i < o->vertexCount; ++i) o->keys[key][i] = KeyVertex{o->vertices[i].pos, {0, 1, 0}};
            }
            return o;
        };
        MeshObject* a = build();
        MeshObject* b = build();
        MeshObject* got = removeDegenerateFaces(a, c.weld);
        MeshObject* want = removeDegenerateFacesStepByStep(b, c.weld);
        ASSERT_TRUE(got && want);
        EXPECT_STREQ(got->name, want->name);
        EXPECT_EQ(got->kind, want->kind);
        EXPECT_EQ(got->sceneId, want->sceneId);
        EXPECT_EQ(got->sourceIndex, want->sourceIndex);
        EXPECT_EQ(got->drawFlags, want->drawFlags);
        EXPECT_TRUE(sameBits(got->position, want->position));
        ASSERT_EQ(got->vertexCount, want->vertexCount);
        ASSERT_EQ(got->faceCount, want->faceCount);
        int differing = 0;
        for (int i = 0; i < got->vertexCount; ++i) {
            const MeshVertex &p = got->vertices[i], &q = want->vertices[i];
            differing += sameBits(p.pos, q.pos) && sameBits(p.normal, q.normal) && sameBits(p.uv, q.uv) &&
                                 sameBits(p.uv2, q.uv2) && sameBits(p.colour, q.colour) && p.mark == q.mark &&
                                 p.flag == q.flag && p.work == q.work
                             ? 0
                             : 1;
        }
        for (int f = 0; f < got->faceCount; ++f) {
            const MeshFace &p = got->faces[f], &q = want->faces[f];
            differing += sameBits(p.v, q.v) && sameBits(p.normal, q.normal) && p.tag == q.tag && p.group == q.group &&
                                 p.texture == q.texture && p.texture2 == q.texture2 && p.ref == q.ref &&
                                 p.select == q.select && sameBits(p.cornerUV, q.cornerUV)
                             ? 0
                             : 1;
        }
        EXPECT_EQ(differing, 0);
        for (MeshObject* o : {a, b, got, want}) deleteMeshObject(o);
    }
}

// The vertices and faces of a and b that differ in position, texture
// coordinates, colour, corners, face normal or group (and vertex normal
// with `vertexNormals`); -1 when the counts differ.
int differingRecords(const MeshObject* a, const MeshObject* b, bool vertexNormals)
{
    if (a->vertexCount != b->vertexCount || a->faceCount != b->faceCount) return -1;
    int differing = 0;
    for (int i = 0; i < a->vertexCount; ++i) {
        const MeshVertex &p = a->vertices[i], &q = b->vertices[i];
        const bool same = sameBits(p.pos, q.pos) && sameBits(p.uv, q.uv) && sameBits(p.colour, q.colour) &&
                          (!vertexNormals || sameBits(p.normal, q.normal));
        differing += same ? 0 : 1;
    }
    for (int f = 0; f < a->faceCount; ++f) {
        const MeshFace &p = a->faces[f], &q = b->faces[f];
        differing += sameBits(p.v, q.v) && sameBits(p.normal, q.normal) && p.group == q.group ? 0 : 1;
    }
    return differing;
}

// The removal for a caller that simplifies next gives the removal's object
// but for its vertex normals (zero), and the simplify pass gives the same
// object bit for bit from either: with nothing degenerate and with
// degenerate faces dropped, with both welds.
TEST(DegenerateFaces, TheRemovalToSimplifyGivesWhatTheSimplifyPassGivesAfterTheRemoval)
{
    struct Case {
        const char* name;
        int segments;
        bool folded;
        DegenerateWeld weld;
    } cases[] = {
        {"clean sphere, re-welded", 24, false, weldMeshForReweld},
        {"folded faces, re-welded", 30, true, weldMeshForReweld},
        {"folded faces", 30, true, weldMeshTolerance},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshObject* source[2];
        for (MeshObject*& o : source) {
            o = newMeshObject();
            buildSeamlessSphereMesh(o, 1.0f, c.segments);
            o->kind = 1;
            for (int i = 0; i < o->vertexCount; ++i) o->vertices[i].uv = {0.01f * static_cast<float>(i % 7), 0.0f};
            for (int k = 0; c.folded && k < 3; ++k)
                o->vertices[o->faces[40 + k].v[1]].pos.y = o->vertices[o->faces[40 + k].v[0]].pos.y;
        }
        MeshObject* plain = removeDegenerateFaces(source[0], c.weld);
        MeshObject* toSimplify = removeDegenerateFacesToSimplify(source[1], c.weld);
        ASSERT_TRUE(plain && toSimplify);
        EXPECT_EQ(differingRecords(plain, toSimplify, false), 0);
        int normalsLeft = 0;
        for (int i = 0; i < toSimplify->vertexCount; ++i) {
            const Vector3& n = toSimplify->vertices[i].normal;
            normalsLeft += n.x == 0.0f && n.y == 0.0f && n.z == 0.0f ? 1 : 0;
        }
        EXPECT_EQ(normalsLeft, toSimplify->vertexCount);
        MeshObject* s1 = simplifyMeshOnce(plain);
        MeshObject* s2 = simplifyMeshOnce(toSimplify);
        ASSERT_TRUE(s1 && s2);
        EXPECT_EQ(differingRecords(s1, s2, true), 0);
        for (MeshObject* o : {source[0], source[1], plain, toSimplify, s1, s2}) deleteMeshObject(o);
    }
}

TEST_F(DuzAzedovCleanup, LinearFamilyWeldsWithItsUvTolerance)
{
    // Two boxes' corners share places with different texture coordinates.
    struct Case {
        const char* line;
        bool weldsAcrossUv;
    };
    for (const Case& c : {Case{"LINEARMESH", true}, Case{"LINEARAPPROX", false}, Case{"LINEAR", false}}) {
        resetScene();
        MeshObject* o = addBox("B", 2);
        const int before = o->vertexCount;
        EXPECT_TRUE(run(c.line));
        MeshObject* r = scene->worldObjects[0];
        EXPECT_STREQ(r->name, "B") << c.line;
        if (c.weldsAcrossUv) {
            EXPECT_EQ(r->vertexCount, 8) << c.line;
        } else EXPECT_LE(r->vertexCount, before) << c.line;
        EXPECT_GT(r->vertexCount, 0) << c.line;
    }
}

TEST_F(DuzAzedovCleanup, SetToCalcBakesThePlacementOfTheSelection)
{
    MeshObject* o = addBox("B", 2, {1, 2, 3});
    o->rotation = {0, 90, 0};
    computeObjectWorldVertices(o);
    std::vector<Vector3> before;
    for (int i = 0; i < o->vertexCount; ++i) before.push_back(o->vertices[i].world);
    duzAzedovSelectionMode = 1;
    duzAzedovSelectionFlags[0] = 1;
    EXPECT_TRUE(run("SET TO CALC"));
    EXPECT_FLOAT_EQ(o->position.x, 0.0f);
    EXPECT_FLOAT_EQ(o->rotation.y, 0.0f);
    computeObjectWorldVertices(o);
    for (int i = 0; i < o->vertexCount; ++i) {
        EXPECT_NEAR(o->vertices[i].world.x, before[i].x, 1e-4f);
        EXPECT_NEAR(o->vertices[i].world.y, before[i].y, 1e-4f);
        EXPECT_NEAR(o->vertices[i].world.z, before[i].z, 1e-4f);
    }
}

TEST_F(DuzAzedovCleanup, BevelKeepsPlacementNameAndKindAndCurrentOnlyRowsSkipSelection)
{
    MeshObject* o = addBox("B", 2, {4, 0, 0});
    o->rotation = {0, 30, 0};
    o->kind = 2;
    const int faces = o->faceCount;
    duzAzedovSelectionMode = 1;
    EXPECT_TRUE(run("BEVEL"));
    EXPECT_EQ(scene->worldObjects[0], o);  // selection mode: current-object-only rows do nothing
    duzAzedovSelectionMode = 0;
    EXPECT_TRUE(run("BEVEL"));
    MeshObject* r = scene->worldObjects[0];
    EXPECT_STREQ(r->name, "B");
    EXPECT_EQ(r->kind, 2);
    EXPECT_FLOAT_EQ(r->position.x, 4.0f);
    EXPECT_FLOAT_EQ(r->rotation.y, 30.0f);
    EXPECT_GT(r->faceCount, faces);
}

TEST_F(DuzAzedovCleanup, RemeshAndMergeVerticesKeepAClosedBoxClosed)
{
    addBox("B", 2);
    EXPECT_TRUE(run("REMESH"));
    MeshObject* r = scene->worldObjects[0];
    EXPECT_STREQ(r->name, "B");
    EXPECT_EQ(r->faceCount, 12);
    const uint32_t hash = geometryHash(r);
    duzAzedovSceneScale = 1.0f;  // no edge of the side-2 box is shorter
    EXPECT_TRUE(run("MERGEVERTICES"));
    EXPECT_EQ(scene->worldObjects[0]->faceCount, 12);
    (void)hash;
}

TEST_F(DuzAzedovCleanup, ReduceAndLodUseTheirPercentages)
{
    // A finely cut sphere so that the decimation has work to do.
    ASSERT_TRUE(run("ADD SPHERE 2 16"));
    MeshObject* o = scene->worldObjects[0];
    const int faces = o->faceCount;
    ASSERT_GT(faces, 100);
    EXPECT_TRUE(run("LOD QUARTER"));
    ASSERT_NE(o->lod, nullptr);
    const int quarter = o->lod->faceCount;
    EXPECT_TRUE(run("LOD HALF"));
    ASSERT_NE(o->lod, nullptr);
    const int half = o->lod->faceCount;
    EXPECT_LT(quarter, half);
    EXPECT_NEAR(quarter, faces * 0.2, faces * 0.08);  // 20 %, not 25 %
    EXPECT_EQ(scene->worldObjects[0], o);             // LOD leaves the object itself
    EXPECT_TRUE(run("LOD DELETE"));
    EXPECT_EQ(o->lod, nullptr);
    EXPECT_TRUE(run("LOD DELETE"));  // none left: nothing happens

    o->sourceIndex = 3;  // a duplicate gets no LOD mesh
    EXPECT_TRUE(run("LOD HALF"));
    EXPECT_EQ(o->lod, nullptr);
    o->sourceIndex = -1;

    EXPECT_TRUE(run("REDUCE"));
    const int reduced = scene->worldObjects[0]->faceCount;
    EXPECT_LT(reduced, faces);
    EXPECT_GT(reduced, faces / 2);
    EXPECT_TRUE(run("REDUCE MORE EDGES"));
    EXPECT_LT(scene->worldObjects[0]->faceCount, reduced);
}

TEST_F(DuzAzedovCleanup, LodDeleteAllInSingleModeClearsEveryAddedObject)
{
    MeshObject* a = addBox("A", 1, {0, 0, 0}, true);
    MeshObject* b = addBox("B", 1, {0, 0, 0}, true);
    a->lod = MeshObject_duplicate(a);
    b->lod = MeshObject_duplicate(b);
    EXPECT_TRUE(run("LOD DELETEALL"));
    EXPECT_EQ(a->lod, nullptr);
    EXPECT_EQ(b->lod, nullptr);
    b->lod = MeshObject_duplicate(b);
    duzAzedovSelectionMode = 1;  // world mode with a selection: nothing
    EXPECT_TRUE(run("LOD DELETEALL"));
    EXPECT_NE(b->lod, nullptr);
}

float halfSide(MeshObject* o, int axis)
{
    float e = 0;
    for (int i = 0; i < o->vertexCount; ++i) {
        const Vector3& p = o->vertices[i].pos;
        e = std::fmax(e, std::fabs(axis == 0 ? p.x : axis == 1 ? p.y : p.z));
    }
    return e;
}

TEST_F(DuzAzedovCleanup, AxisStepsGrowTheExtentByTheirStep)
{
    struct Case {
        const char* line;
        float x, z;
    };
    for (const Case& c : {Case{"SPOSX", 1.1f, 1.0f}, Case{"SPOSX SPACE", 2.0f, 1.0f}, Case{"SNEGX", 0.9f, 1.0f},
                          Case{"SPOSY", 1.0f, 1.0f}, Case{"SPOSZ", 1.0f, 1.1f}, Case{"SPOSZ SPACE", 1.0f, 2.0f}}) {
        resetScene();
        MeshObject* o = addBox("B", 2);
        EXPECT_TRUE(run(c.line));
        EXPECT_NEAR(halfSide(o, 0), c.x, 1e-5f) << c.line;
        EXPECT_NEAR(halfSide(o, 2), c.z, 1e-5f) << c.line;
    }
}

TEST_F(DuzAzedovCleanup, AxisStepWithReturnSpreadsTheSelectionWithoutScaling)
{
    MeshObject* a = addBox("A", 2, {-2, 0, 0});
    MeshObject* b = addBox("B", 2, {0, 0, 0});
    MeshObject* c = addBox("C", 2, {2, 0, 0});
    duzAzedovSelectionMode = 1;
    duzAzedovSelectionFlags[0] = duzAzedovSelectionFlags[1] = duzAzedovSelectionFlags[2] = 1;
    EXPECT_TRUE(run("SPOSX RETURN"));
    EXPECT_NEAR(halfSide(a, 0), 1.0f, 1e-6f);
    EXPECT_NEAR(a->position.x, -2.2f, 1e-5f);  // G = 0, E = 1: factor 1.1
    EXPECT_NEAR(b->position.x, 0.0f, 1e-6f);
    EXPECT_NEAR(c->position.x, 2.2f, 1e-5f);
    EXPECT_EQ(scene->currentObject, 0);
    EXPECT_TRUE(run("SPOSY"));  // the boxes have extent 1 in y: scaled
    EXPECT_NEAR(halfSide(b, 1), 1.1f, 1e-5f);
}

// The scene's key positions of each selected world object are scaled with
// it; added objects and objects without key tables are left.
TEST_F(DuzAzedovCleanup, AxisStepInSelectionScalesTheWorldKeyPositions)
{
    SceneAnimation* store = new SceneAnimation;
    SceneAnimation_construct(store);
    store->nbFrames = 2;
    scene->keyframeStore = store;
    addBox("A", 2, {-2, 0, 0});
    addBox("B", 2, {2, 0, 0});
    ASSERT_TRUE(ensureWorldKeyTables(store, 0));
    for (int k = 0; k <= 2; ++k) store->worldKeyPosition[0][k] = {float(k), 1.0f, 2.0f};
    duzAzedovSelectionMode = 1;
    duzAzedovSelectionFlags[0] = duzAzedovSelectionFlags[1] = 1;
    EXPECT_TRUE(run("SPOSX"));  // E.x = 1: factor 1.1 on x only
    for (int k = 0; k <= 2; ++k) {
        EXPECT_NEAR(store->worldKeyPosition[0][k].x, 1.1f * float(k), 1e-6f) << k;
        EXPECT_FLOAT_EQ(store->worldKeyPosition[0][k].y, 1.0f);
        EXPECT_FLOAT_EQ(store->worldKeyPosition[0][k].z, 2.0f);
    }
    EXPECT_EQ(store->worldKeyPosition[1], nullptr);
    scene->keyframeStore = nullptr;
    freeAnimationKeyTables(store);
    delete store;
}

TEST_F(DuzAzedovCleanup, AxisStepOnMarkedVerticesAndTheRadiusZeroRefusal)
{
    MeshObject* o = addBox("B", 2);
    std::vector<bool> marked;
    for (int i = 0; i < o->vertexCount; ++i) {
        o->vertices[i].mark = o->vertices[i].pos.x > 0 ? 1 : 0;
        marked.push_back(o->vertices[i].mark != 0);
    }
    scene->vertexMarksSet = 1;
    const float r = getObjectRadius(o);
    EXPECT_TRUE(run("SPOSY"));
    // The marked side's y spread about its mean (0) grows by (r + 0.1) / r.
    float top = 0;
    for (int i = 0; i < o->vertexCount; ++i) {
        if (marked[i]) top = std::fmax(top, o->vertices[i].pos.y);
        else EXPECT_NEAR(std::fabs(o->vertices[i].pos.y), 1.0f, 1e-6f);
    }
    EXPECT_NEAR(top, (r + 0.1f) / r, 1e-5f);

    // Every vertex at the origin: radius 0, refused.
    for (int i = 0; i < o->vertexCount; ++i) {
        o->vertices[i].pos = {0, 0, 0};
        o->vertices[i].mark = 1;
    }
    EXPECT_TRUE(run("SPOSX"));
    for (int i = 0; i < o->vertexCount; ++i) {
        EXPECT_FALSE(std::isnan(o->vertices[i].pos.x));
        EXPECT_EQ(o->vertices[i].pos.x, 0.0f);
    }
    // No marked vertex: nothing moves.
    for (int i = 0; i < o->vertexCount; ++i) o->vertices[i].mark = 0;
    EXPECT_TRUE(run("SNEGZ"));
}

TEST_F(DuzAzedovCleanup, AxisStepKeyEditsFollowTheLeftShiftKey)
{
    for (int shift : {0, 1}) {
        resetScene(shift);
        MeshObject* o = addBox("B", 2);
        o->keyCapacity = o->keyCount = 2;
        o->keys = new KeyVertex*[2];
        for (int k = 0; k < 2; ++k) {
            o->keys[k] = new KeyVertex[o->vertexCount];
            for (int i = 0; i < o->vertexCount; ++i) o->keys[k][i] = {o->vertices[i].pos, o->vertices[i].normal};
        }
        o->currentKey = 1;
        for (int i = 0; i < o->vertexCount; ++i) o->vertices[i].mark = 1;
        scene->vertexMarksSet = 1;
        EXPECT_TRUE(run("SPOSX"));
        float k0 = 0, k1 = 0;
        for (int i = 0; i < o->vertexCount; ++i) {
            k0 = std::fmax(k0, o->keys[0][i].pos.x);
            k1 = std::fmax(k1, o->keys[1][i].pos.x);
        }
        EXPECT_GT(k1, 1.0f) << shift;
        if (shift) {
            EXPECT_FLOAT_EQ(k0, 1.0f);
        }  // held: the current key only
        else
            EXPECT_GT(k0, 1.0f);
    }
}

TEST(DuzAzedovAxisStep, NanTest)
{
    EXPECT_TRUE(isNanFloat(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE(isNanFloat(std::numeric_limits<float>::infinity()));
    EXPECT_FALSE(isNanFloat(-3.0f));
}

// Each vertex's shared normal: the normalised sum of the unit normals,
// (P2 - P0) x (P1 - P0), of every face with a corner at the vertex's place.
std::vector<Vector3> sharedNormals(const MeshObject* o)
{
    std::vector<Vector3> out;
    for (int k = 0; k < o->vertexCount; ++k) {
        Vector3 sum = {0, 0, 0};
        for (int f = 0; f < o->faceCount; ++f) {
            const Vector3& p0 = o->vertices[o->faces[f].v[0]].pos;
            const Vector3& p1 = o->vertices[o->faces[f].v[1]].pos;
            const Vector3& p2 = o->vertices[o->faces[f].v[2]].pos;
            bool touches = false;
            for (const Vector3* c : {&p0, &p1, &p2}) {
                Vector3 d = vec3Subtract(*c, o->vertices[k].pos, nullptr);
                touches = touches || vec3Length(&d) < 1e-6f;
            }
            if (!touches) continue;
            const Vector3 a = {p2.x - p0.x, p2.y - p0.y, p2.z - p0.z}, b = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
            Vector3 n = {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
            const float l = vec3Length(&n);
            sum = {sum.x + n.x / l, sum.y + n.y / l, sum.z + n.z / l};
        }
        const float l = vec3Length(&sum);
        out.push_back({sum.x / l, sum.y / l, sum.z / l});
    }
    return out;
}

std::vector<Vector3> vertexNormals(const MeshObject* o)
{
    std::vector<Vector3> out;
    for (int k = 0; k < o->vertexCount; ++k) out.push_back(o->vertices[k].normal);
    return out;
}

void expectNormals(const MeshObject* o, const std::vector<Vector3>& want, const char* what)
{
    for (int k = 0; k < o->vertexCount; ++k) {
        EXPECT_NEAR(o->vertices[k].normal.x, want[k].x, 1e-5f) << what << " vertex " << k;
        EXPECT_NEAR(o->vertices[k].normal.y, want[k].y, 1e-5f) << what << " vertex " << k;
        EXPECT_NEAR(o->vertices[k].normal.z, want[k].z, 1e-5f) << what << " vertex " << k;
    }
}

// SMOOTHNORMALS on a box whose sides have vertices of their own: the three
// copies at each corner take one normal, the sum over the faces meeting
// there. In selection mode it smooths the selected world objects, whichever
// table is active, and marks each modified.
TEST_F(DuzAzedovCleanup, SmoothNormalsGivesTheCopiesAtACornerOneNormal)
{
    MeshObject* a = newMeshObject();
    buildCubeMeshOutward(a, 2, 4, 8);
    appendSceneWorldObject(scene, a);
    const std::vector<Vector3> want = sharedNormals(a);
    const std::vector<Vector3> sides = vertexNormals(a);
    MeshObject* b = MeshObject_duplicate(a);
    MeshObject* c = MeshObject_duplicate(a);
    EXPECT_TRUE(run("SMOOTHNORMALS"));
    expectNormals(a, want, "single");

    appendSceneWorldObject(scene, b);
    appendSceneWorldObject(scene, c);
    duzAzedovSelectionMode = 1;
    duzAzedovAddedMode = 1;
    duzAzedovSelectionFlags[1] = 1;
    b->modified = c->modified = 0;
    EXPECT_TRUE(run("SMOOTHNORMALS"));
    expectNormals(b, want, "selected");
    EXPECT_EQ(b->modified, 1);
    expectNormals(c, sides, "not selected");
    EXPECT_EQ(c->modified, 0);
}

// REDUCE AGGRESSIVE decimates the welded sphere to half its faces: on a
// closed surface each collapse removes two faces, so the count stops at the
// target or one below. LOD SIXTH keeps the object and gives it a level of
// detail of about a tenth of the faces.
TEST_F(DuzAzedovCleanup, ReduceAggressiveHalvesAndLodSixthKeepsATenth)
{
    ASSERT_TRUE(run("ADD SPHERE 2 16"));
    MeshObject* o = scene->worldObjects[0];
    MeshObject* welded = weldMeshDefault(o);
    const int faces = welded->faceCount;
    deleteMeshObject(welded);
    ASSERT_GT(faces, 200);
    EXPECT_TRUE(run("LOD SIXTH"));
    ASSERT_NE(o->lod, nullptr);
    EXPECT_EQ(scene->worldObjects[0], o);
    EXPECT_EQ(o->faceCount, faces);
    EXPECT_GE(o->lod->faceCount, faces * 10 / 100 - 1);
    EXPECT_LE(o->lod->faceCount, faces * 10 / 100);
    duzAzedovSelectionMode = 1;  // current object only: the mesh stays
    MeshObject* lod = o->lod;
    EXPECT_TRUE(run("LOD SIXTH"));
    EXPECT_EQ(o->lod, lod);
    duzAzedovSelectionMode = 0;

    o->faces[3].select = 1;
    EXPECT_TRUE(run("REDUCE AGGRESSIVE"));
    MeshObject* r = scene->worldObjects[0];
    ASSERT_NE(r, o);
    EXPECT_GE(r->faceCount, faces * 50 / 100 - 1);
    EXPECT_LE(r->faceCount, faces * 50 / 100);
    for (int f = 0; f < r->faceCount; ++f) {
        EXPECT_EQ(r->faces[f].select, 0);
        EXPECT_EQ(r->faces[f].tag, 0);
    }
}

}  // namespace

namespace {

using namespace duzazedov_harness;

// REDUCE's decimation reads the left shift key (its weld tolerance): the row
// reduces with the key held and released, and each setting repeats itself.
TEST(DuzAzedovReduceKey, ReducesWithTheKeyHeldAndReleased)
{
    for (int shift : {0, 1}) {
        std::string dumps[2];
        for (std::string& dump : dumps) {
            resetScene(shift);
            ASSERT_TRUE(run("ADD SPHERE 2 16"));
            const int faces = mainScene.worldObjects[0]->faceCount;
            EXPECT_TRUE(run("REDUCE MORE"));
            EXPECT_LT(mainScene.worldObjects[0]->faceCount, faces) << shift;
            dump = dumpScene();
        }
        EXPECT_EQ(dumps[0], dumps[1]) << shift;
    }
    resetScene();
}

}  // namespace
