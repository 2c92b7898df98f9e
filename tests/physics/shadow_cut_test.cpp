// The shadow cut of meshes by one shadow tree and by a light's whole set.
#include "physics/shadow_cut.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "light_fixtures.h"
#include "mesh/tag_weld.h"

namespace {

using namespace light_fixtures;

// The floor square [-5, 5] x [-5, 5] at y = 0, n x n cells of two faces
// facing +y, with the given tag.
MeshObject* makeFloor(int n, int tag)
{
    MeshObject* floor = newMeshObject();
    MeshObject_allocate(floor, (n + 1) * (n + 1), 2 * n * n);
    for (int j = 0; j <= n; j++) {
        for (int i = 0; i <= n; i++) {
            MeshVertex& v = floor->vertices[j * (n + 1) + i];
            v.pos = {-5.0f + 10.0f * float(i) / float(n), 0.0f, -5.0f + 10.0f * float(j) / float(n)};
            v.uv = {float(i) / float(n), float(j) / float(n)};
        }
    }
    int f = 0;
    for (int j = 0; j < n; j++) {
        for (int i = 0; i < n; i++) {
            const int v00 = j * (n + 1) + i, v10 = v00 + 1, v01 = v00 + n + 1, v11 = v01 + 1;
            for (const auto& t : {std::array<int, 3>{v00, v10, v11}, std::array<int, 3>{v00, v11, v01}}) {
                MeshFace& face = floor->faces[f++];
                for (int k = 0; k < 3; k++) face.v[k] = t[k];
                face.normal = {0, 1, 0};
                face.tag = tag;
            }
        }
    }
    refreshFaceVertexPointers(floor);
    return floor;
}

struct Occluder {
    Vector3 light;
    float cx, cz, height, half, angle;
    double area;  // shapely's area of the shadow on the floor
    std::vector<Vector3> corners() const
    {
        const float t = angle * 3.14159265f / 180.0f;
        std::vector<Vector3> out;
        for (const auto& uv : {std::array<float, 2>{-half, -half}, {half, -half}, {half, half}, {-half, half}}) {
            out.push_back({cx + uv[0] * std::cos(t) - uv[1] * std::sin(t), height,
                           cz + uv[0] * std::sin(t) + uv[1] * std::cos(t)});
        }
        return out;
    }
    // Whether the segment from the light to p passes through the square.
    bool shades(Vector3 p) const
    {
        const float k = (light.y - height) / (light.y - p.y);
        const float x = light.x + (p.x - light.x) * k - cx, z = light.z + (p.z - light.z) * k - cz;
        const float t = -angle * 3.14159265f / 180.0f;
        const float u = x * std::cos(t) - z * std::sin(t), v = x * std::sin(t) + z * std::cos(t);
        return std::fabs(u) < half && std::fabs(v) < half;
    }
};

std::vector<Occluder> readOccluders()
{
    std::vector<Occluder> out;
    std::FILE* in = std::fopen(KRU_TEST_DATA_DIR "/shadow_areas.txt", "r");
    if (!in) return out;
    Occluder o{};
    while (std::fscanf(in, " light %f %f %f centre %f %f height %f half %f angle %f area %lf", &o.light.x, &o.light.y,
                       &o.light.z, &o.cx, &o.cz, &o.height, &o.half, &o.angle, &o.area) == 9) {
        out.push_back(o);
    }
    std::fclose(in);
    return out;
}

double faceArea(const MeshObject* m, int f)
{
    const Vector3& a = m->vertices[m->faces[f].v[0]].pos;
    const Vector3& b = m->vertices[m->faces[f].v[1]].pos;
    const Vector3& c = m->vertices[m->faces[f].v[2]].pos;
    const Vector3 n = cross(sub(b, a), sub(c, a));
    return 0.5 * std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z);
}

Vector3 faceCentroid(const MeshObject* m, int f)
{
    Vector3 c{0, 0, 0};
    for (int k = 0; k < 3; k++) c = add(c, m->vertices[m->faces[f].v[k]].pos);
    return {c.x / 3, c.y / 3, c.z / 3};
}

TEST(ShadowCut, UnlitAreaOfTheFloorIsTheShadowArea)
{
    const std::vector<Occluder> cases = readOccluders();
    ASSERT_EQ(cases.size(), 3u) << "fixtures missing";
    for (const Occluder& o : cases) {
        BspHolder h;
        ASSERT_TRUE(addConvexOccluder(&h.bsp, o.light, o.corners()));
        MeshObject* floor = makeFloor(20, 0);
        MeshObject* result = cutMeshByLightShadows(&h.bsp, floor, 1, o.light);
        double unlit = 0, total = 0;
        int lit = 0, wrong = 0;
        for (int f = 0; f < result->faceCount; f++) {
            const double a = faceArea(result, f);
            total += a;
            const int tag = result->faces[f].tag;
            EXPECT_TRUE(tag == 0 || tag == 1) << tag;
            if (!(tag & 1)) unlit += a;
            lit += tag & 1;
            // The bit is set exactly on the faces the light reaches.
            if (bool(tag & 1) == o.shades(faceCentroid(result, f))) wrong++;
        }
        EXPECT_NEAR(unlit, o.area, 1e-4) << o.cx;
        EXPECT_NEAR(total, 100.0, 1e-4);
        EXPECT_GT(lit, 0);
        EXPECT_EQ(wrong, 0);
        EXPECT_NE(result, floor);
        deleteMeshObject(result);
        deleteMeshObject(floor);
    }
}

TEST(ShadowCut, CutEdgesShareTheirVertices)
{
    const Occluder o{{0.3f, 10.0f, -0.2f}, 0.0f, 0.0f, 5.0f, 1.0f, 30.0f, 0};
    BspHolder h;
    ASSERT_TRUE(addConvexOccluder(&h.bsp, o.light, o.corners()));
    MeshObject* floor = makeFloor(10, 1);
    MeshObject* cut = cutMeshByShadowTree(&h.bsp, h.bsp.shadowTrees.head->value, floor, 1, o.light);
    EXPECT_GT(cut->faceCount, floor->faceCount);
    MeshObject* welded =
        weldVerticesByTag(cut, std::sqrt(toleranceSmall * toleranceSmall * toleranceSmall), std::sqrt(toleranceMedium));
    // Edges by position: every edge inside the floor is used by two faces,
    // once each way; those on the border by one.
    auto key = [](const Vector3& p) {
        char text[64];
        std::snprintf(text, sizeof text, "%.4f %.4f", p.x + 0.0f, p.z + 0.0f);
        return std::string(text);
    };
    std::map<std::pair<std::string, std::string>, int> uses;
    for (int f = 0; f < welded->faceCount; f++) {
        for (int k = 0; k < 3; k++) {
            const Vector3& a = welded->vertices[welded->faces[f].v[k]].pos;
            const Vector3& b = welded->vertices[welded->faces[f].v[(k + 1) % 3]].pos;
            uses[{key(a), key(b)}]++;
        }
    }
    int interior = 0;
    for (const auto& [edge, count] : uses) {
        EXPECT_EQ(count, 1) << edge.first << " - " << edge.second;  // no edge twice the same way
        const bool reversed = uses.count({edge.second, edge.first}) != 0;
        float ax, az, bx, bz;
        std::sscanf(edge.first.c_str(), "%f %f", &ax, &az);
        std::sscanf(edge.second.c_str(), "%f %f", &bx, &bz);
        const bool border = (std::fabs(ax) == 5 && ax == bx) || (std::fabs(az) == 5 && az == bz);
        EXPECT_EQ(reversed, !border) << edge.first << " - " << edge.second;
        interior += !border;
    }
    EXPECT_GT(interior, 300);
    EXPECT_EQ(h.bsp.workVertices.count, 0);  // the work area is left empty but for the planes
    EXPECT_EQ(h.bsp.cutPlanes.count, 5);
    for (MeshObject* m : {welded, cut, floor}) deleteMeshObject(m);
}

TEST(ShadowCut, FacesTurnedAwayKeepNoBit)
{
    // Two faces under the light: one up, one turned down; the light at (0, 10, 0)
    // and no occluder near them, so the tree calls both lit.
    BspHolder h;
    ASSERT_TRUE(addConvexOccluder(&h.bsp, {0, 10, 0}, squareAt(8, 8, 5, 0.5f)));
    MeshObject* m = newMeshObject();
    MeshObject_allocate(m, 6, 2);
    const Vector3 p[6] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {3, 0, 0}, {3, 0, 1}, {4, 0, 0}};
    for (int i = 0; i < 6; i++) m->vertices[i].pos = p[i];
    m->faces[0] = MeshFace{};
    m->faces[0].v[0] = 0, m->faces[0].v[1] = 1, m->faces[0].v[2] = 2;
    m->faces[0].normal = {0, 1, 0};
    m->faces[0].tag = 1;
    m->faces[1].v[0] = 3, m->faces[1].v[1] = 4, m->faces[1].v[2] = 5;
    m->faces[1].normal = {0, -1, 0};
    m->faces[1].tag = 1;
    m->faces[1].texture = 7;
    refreshFaceVertexPointers(m);
    // What the rebuilt object takes over: light indices, the reflection
    // block and the settings words.
    m->planes[0] = {0, 1, 0, -2};
    m->planeStep[2] = 0.5f;
    m->planeNb[1] = 3;
    m->planeCount = 1;
    m->lightLinks[3] = 9;
    m->stateSwitch = 4;
    m->drawFlags = 18;
    m->reflective = 1;
    MeshObject* cut = cutMeshByShadowTree(&h.bsp, h.bsp.shadowTrees.head->value, m, 1, {0, 10, 0});
    ASSERT_EQ(cut->faceCount, 2);
    EXPECT_EQ(cut->faces[0].tag, 0);  // kept whole, bit cleared
    EXPECT_EQ(cut->faces[0].texture, 7);
    EXPECT_EQ(cut->faces[1].tag, 1);  // the lit piece
    EXPECT_EQ(cut->planes[0].w, -2.0f);
    EXPECT_EQ(cut->planeStep[2], 0.5f);
    EXPECT_EQ(cut->planeNb[1], 3);
    EXPECT_EQ(cut->planeCount, 1);
    EXPECT_EQ(cut->lightLinks[3], 9);
    EXPECT_EQ(cut->stateSwitch, 4);
    EXPECT_EQ(cut->drawFlags, 18);
    EXPECT_EQ(cut->reflective, 1);
    EXPECT_EQ(cut->faces[0].vp[0], &cut->vertices[cut->faces[0].v[0]]);  // faces point at the result's vertices
    deleteMeshObject(cut);

    // The same faces on an object of another kind: the facing test turns round.
    m->kind = 2;
    cut = cutMeshByShadowTree(&h.bsp, h.bsp.shadowTrees.head->value, m, 1, {0, 10, 0});
    ASSERT_EQ(cut->faceCount, 2);
    EXPECT_EQ(cut->faces[0].tag, 0);
    EXPECT_EQ(cut->faces[0].texture, 0);
    EXPECT_EQ(cut->faces[1].tag, 1);
    EXPECT_EQ(cut->kind, 2);
    deleteMeshObject(cut);

    // All faces turned towards the light and lit: a plain copy.
    m->kind = 0;
    m->faces[1].normal = {0, 1, 0};
    cut = cutMeshByShadowTree(&h.bsp, h.bsp.shadowTrees.head->value, m, 1, {0, 10, 0});
    ASSERT_EQ(cut->faceCount, 2);
    EXPECT_EQ(cut->faces[0].tag, 1);
    EXPECT_EQ(cut->faces[1].tag, 1);
    deleteMeshObject(cut);
    deleteMeshObject(m);
}

TEST(ShadowCut, TagRowsOfTheWholeLight)
{
    BspHolder none;  // no trees: the light reaches every face
    const struct {
        int type, before, after, tagCount;
    } rows[] = {{1, 5, 1, 2}, {2, 1, 3, 4}, {4, 3, 7, 8}, {8, 0, 8, 16}, {3, 1, 4, 1}};
    for (const auto& r : rows) {
        MeshObject* floor = makeFloor(2, r.before);
        MeshObject* result = cutMeshByLightShadows(&none.bsp, floor, r.type, {0, 10, 0});
        ASSERT_EQ(result->faceCount, floor->faceCount);
        for (int f = 0; f < result->faceCount; f++) EXPECT_EQ(result->faces[f].tag, r.after) << r.type;
        EXPECT_EQ(floor->faces[0].tag, r.before);  // the input keeps its tags
        EXPECT_EQ(shadowCutTagCount(r.type), r.tagCount);
        EXPECT_FLOAT_EQ(floor->worldBox[1], 5.0f);  // the world box is rewritten
        deleteMeshObject(result);
        deleteMeshObject(floor);
    }
    // An object outside every shadow volume: the same faces, the bit on each.
    BspHolder far;
    ASSERT_TRUE(addConvexOccluder(&far.bsp, {0, 10, 0}, squareAt(40, 40, 5, 0.5f)));
    MeshObject* floor = makeFloor(4, 0);
    MeshObject* result = cutMeshByLightShadows(&far.bsp, floor, 1, {0, 10, 0});
    EXPECT_EQ(result->faceCount, floor->faceCount);
    for (int f = 0; f < result->faceCount; f++) EXPECT_EQ(result->faces[f].tag, 1);
    deleteMeshObject(result);
    // A mesh without faces cuts to an empty result.
    MeshObject* empty = newMeshObject();
    result = cutMeshByLightShadows(&far.bsp, empty, 1, {0, 10, 0});
    EXPECT_EQ(result->faceCount, 0);
    deleteMeshObject(result);
    deleteMeshObject(empty);
    deleteMeshObject(floor);
}

TEST(ShadowCut, DaylightShadowsFallAlongTheDirection)
{
    // The day light travels along -y: a square's shadow is its own footprint.
    const Vector3 down{0, -1, 0};
    BspHolder h;
    ShadowPolygonList polygons;
    PayloadList_construct(&polygons);
    const std::vector<Vector3> c = squareAt(1, -1, 5, 1);
    for (size_t i = 0; i < c.size(); i++) {
        const Vector3 a = c[i], b = c[(i + 1) % c.size()];
        Vector3 n = cross(sub(b, a), down);
        if (dot(n, sub({1, 5, -1}, a)) < 0) n = {-n.x, -n.y, -n.z};
        ShadowPolygon* side = appendShadowPolygon(&polygons, n, a, 1);
        triangleListAppend(&side->triangles, {{a, b, add(b, down)}});
        triangleListAppend(&side->triangles, {{a, add(b, down), add(a, down)}});
    }
    ShadowPolygon* cap = appendShadowPolygon(&polygons, down, c[0], 0);
    triangleListAppend(&cap->triangles, {{c[0], c[1], c[2]}});
    triangleListAppend(&cap->triangles, {{c[0], c[2], c[3]}});
    ASSERT_TRUE(addShadowTree(&h.bsp, &polygons));
    freeShadowPolygons(&polygons);
    MeshObject* floor = makeFloor(10, 0);
    MeshObject* result = cutMeshByDaylightShadows(&h.bsp, floor, 1, down);
    double unlit = 0;
    for (int f = 0; f < result->faceCount; f++) {
        if (!(result->faces[f].tag & 1)) unlit += faceArea(result, f);
    }
    EXPECT_NEAR(unlit, 4.0, 1e-4);
    deleteMeshObject(result);
    deleteMeshObject(floor);
}

TEST(ShadowCut, RepeatedPlanesCutOnce)
{
    BspHolder h;
    ShadowPolygonList polygons;
    PayloadList_construct(&polygons);
    // The same plane twice, the second facing the other way within 0.00001.
    ShadowPolygon* a = appendShadowPolygon(&polygons, {1, 0, 0}, {0, 0, 0}, 1);
    triangleListAppend(&a->triangles, {{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
    ShadowPolygon* b = appendShadowPolygon(&polygons, {-1, 0, 0}, {0.000001f, 0, 0}, 1);
    triangleListAppend(&b->triangles, {{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
    ShadowPolygon* y = appendShadowPolygon(&polygons, {0, 1, 0}, {0, 0.5f, 0}, 1);
    triangleListAppend(&y->triangles, {{{0, 0.5f, 0}, {1, 0.5f, 0}, {0, 0.5f, 1}}});
    ASSERT_TRUE(addShadowTree(&h.bsp, &polygons));
    freeShadowPolygons(&polygons);
    payloadListClear(&h.bsp.cutPlanes);
    collectTreePlanes(&h.bsp, h.bsp.shadowTrees.head->value);
    EXPECT_EQ(h.bsp.cutPlanes.count, 2);
}

// The fast path keeps each tree's distinct planes from one cut to the next;
// a tree whose planes changed in place (here moved along x and z) is cut by
// its new planes, as the plain path cuts it. A plane the floor's span lies
// wholly on one side of (the occluder's cap) is passed over untried.
TEST(ShadowCut, AFastCutTakesATreesPlanesAsTheyAreNow)
{
    const Occluder o{{0.3f, 10.0f, -0.2f}, 0.0f, 0.0f, 5.0f, 1.0f, 30.0f, 0};
    BspHolder h;
    ASSERT_TRUE(addConvexOccluder(&h.bsp, o.light, o.corners()));
    auto same = [](const MeshObject* a, const MeshObject* b) {
        if (a->vertexCount != b->vertexCount || a->faceCount != b->faceCount) return false;
        for (int i = 0; i < a->vertexCount; i++)
            if (std::memcmp(&a->vertices[i].pos, &b->vertices[i].pos, sizeof(Vector3)) != 0) return false;
        for (int f = 0; f < a->faceCount; f++)
            if (std::memcmp(a->faces[f].v, b->faces[f].v, sizeof a->faces[f].v) != 0 ||
                a->faces[f].tag != b->faces[f].tag)
                return false;
        return true;
    };
    auto cut = [&](bool fast) {
        MeshObject* floor = makeFloor(20, 0);
        shadowCutKeepsFixedPoints = fast;
        MeshObject* result = cutMeshByLightShadows(&h.bsp, floor, 1, o.light);
        shadowCutKeepsFixedPoints = true;
        deleteMeshObject(floor);
        return result;
    };
    const uint64_t passedOver = shadowCutPlanesPassedOver;
    MeshObject* before = cut(true);
    EXPECT_GT(shadowCutPlanesPassedOver, passedOver);  // the cap's plane lies clear of the floor
    MeshObject* plainBefore = cut(false);
    EXPECT_TRUE(same(before, plainBefore));
    std::vector<ShadowTreeNode*> stack = {h.bsp.shadowTrees.head->value};
    int moved = 0;
    while (!stack.empty()) {
        ShadowTreeNode* n = stack.back();
        stack.pop_back();
        if (!n || n->kind != kShadowSplit) continue;
        n->plane.w -= n->plane.x * 0.7f + n->plane.z * 0.3f;
        moved++;
        stack.push_back(n->front);
        stack.push_back(n->back);
    }
    ASSERT_GT(moved, 3);
    MeshObject* after = cut(true);
    MeshObject* plainAfter = cut(false);
    EXPECT_TRUE(same(after, plainAfter));
    EXPECT_FALSE(same(after, before));  // the shadow moved
    for (MeshObject* m : {before, plainBefore, after, plainAfter}) deleteMeshObject(m);
}

}  // namespace
