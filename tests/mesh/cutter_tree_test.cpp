// The cutter tree against a plain build of the same polygons: every polygon
// (one face each, without coplanar patches) tested triangle by triangle at
// every node, as the cut rule reads. Cutters whose corners lie on other
// faces' planes, close to them (within and beyond the triangle test's
// rounding), far from the origin, and with corners that are not finite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "mesh/mesh_generators.h"
#include "mesh/mesh_placement.h"
#include "mesh/mesh_split.h"
#include "mesh/sphere_primitives.h"
#include "mesh/vertex_normals.h"
#include "mesh_fixtures.h"

namespace {

using meshtest::ObjectPtr;

struct Tri {
    Vector3 p[3];
};
struct Polygon {
    Vector3 normal;
    std::vector<Tri> tris;
};

float dot3(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 lerp3(Vector3 p, Vector3 q, float f)
{
    return {p.x + (q.x - p.x) * f, p.y + (q.y - p.y) * f, p.z + (q.z - p.z) * f};
}

// The cut rule for one triangle: whole to one side, or (L, P, Q) on the lone
// corner's side and (Q, P, N1), (Q, N1, N2) on the other.
void cut(const Tri& tr, Vector3 n, float offset, float t, std::vector<Tri>& front, std::vector<Tri>& back)
{
    const float threshold = -t * toleranceSmall;
    float d[3];
    bool positive[3];
    int count = 0;
    for (int i = 0; i < 3; i++) {
        d[i] = dot3(n, tr.p[i]) + offset;
        positive[i] = d[i] > threshold;
        count += positive[i] ? 1 : 0;
    }
    if (count == 3 || count == 0) {
        (count == 3 ? front : back).push_back(tr);
        return;
    }
    int l = 0;
    for (int i = 0; i < 3; i++)
        if (positive[i] == (count == 1)) {
            l = i;
            break;
        }
    const int n1 = (l + 1) % 3, n2 = (l + 2) % 3;
    std::vector<Tri>& lSide = positive[l] ? front : back;
    std::vector<Tri>& other = positive[l] ? back : front;
    const float f1 = -d[l] / (d[n1] - d[l]), f2 = -d[l] / (d[n2] - d[l]);
    const float e = toleranceMedium;
    if ((f1 < e && f2 < e) || (1.0f - f1 < e && f2 < e) || (f1 < e && 1.0f - f2 < e)) {
        other.push_back(tr);
        return;
    }
    if (1.0f - f1 < e && 1.0f - f2 < e) {
        lSide.push_back(tr);
        return;
    }
    const Vector3 L = tr.p[l], N1 = tr.p[n1], N2 = tr.p[n2];
    const Vector3 P = f1 < e ? L : (f1 > 1.0f - e ? N1 : lerp3(L, N1, f1));
    const Vector3 Q = f2 < e ? L : (f2 > 1.0f - e ? N2 : lerp3(L, N2, f2));
    lSide.push_back({{L, P, Q}});
    other.push_back({{Q, P, N1}});
    other.push_back({{Q, N1, N2}});
}

// The plain tree, written as the walk the comparison reads: each node's
// kind, then for a splitting node its plane's bits, its back subtree and its
// front subtree.
void plainTree(std::vector<Polygon> polygons, float t, std::vector<uint32_t>& out)
{
    const Polygon& first = polygons.front();
    const Vector3 n = first.normal;
    const float offset = -dot3(n, first.tris.front().p[0]);
    out.push_back(kSplitNodeSplitting);
    for (float v : {n.x, n.y, n.z, offset}) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        out.push_back(bits);
    }
    std::vector<Polygon> frontList, backList;
    for (size_t i = 1; i < polygons.size(); i++) {
        std::vector<Tri> f, b;
        for (const Tri& tr : polygons[i].tris) cut(tr, n, offset, t, f, b);
        if (b.empty()) frontList.push_back(polygons[i]);
        else if (f.empty()) backList.push_back(polygons[i]);
        else {
            frontList.push_back({polygons[i].normal, f});
            backList.push_back({polygons[i].normal, b});
        }
    }
    if (backList.empty()) out.push_back(kSplitLeafBack);
    else plainTree(backList, t, out);
    if (frontList.empty()) out.push_back(kSplitLeafFront);
    else plainTree(frontList, t, out);
}

void walk(const SplitTreeNode* node, std::vector<uint32_t>& out)
{
    if (!node) {
        out.push_back(0xffffffffu);
        return;
    }
    out.push_back(static_cast<uint32_t>(node->kind));
    if (node->kind != kSplitNodeSplitting) return;
    for (float v : {node->normal.x, node->normal.y, node->normal.z, node->offset}) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        out.push_back(bits);
    }
    walk(node->back, out);
    walk(node->front, out);
}

bool wellShaped(const Tri& tr)
{
    Vector3 e[3] = {{tr.p[1].x - tr.p[0].x, tr.p[1].y - tr.p[0].y, tr.p[1].z - tr.p[0].z},
                    {tr.p[2].x - tr.p[1].x, tr.p[2].y - tr.p[1].y, tr.p[2].z - tr.p[1].z},
                    {tr.p[0].x - tr.p[2].x, tr.p[0].y - tr.p[2].y, tr.p[0].z - tr.p[2].z}};
    for (Vector3& v : e) {
        const float l = std::sqrt(dot3(v, v));
        if (!(l > toleranceMedium)) return false;
        v = {v.x * (1.0f / l), v.y * (1.0f / l), v.z * (1.0f / l)};
    }
    const float limit = 1.0f - toleranceLarge;
    return dot3(e[0], e[1]) < limit && dot3(e[1], e[2]) < limit && dot3(e[2], e[0]) < limit;
}

// The cutter's polygons as the tree build takes them without patches: each
// face of tag 0 with a long normal, its corners turned by the sign, its
// normal scaled by it, kept when well shaped.
std::vector<Polygon> polygonsOf(MeshObject* cutter, float s)
{
    computeObjectWorldVertices(cutter);
    std::vector<Polygon> polygons;
    for (int f = 0; f < cutter->faceCount; f++) {
        const MeshFace& face = cutter->faces[f];
        if (face.tag != 0 || !(dot3(face.normal, face.normal) >= 0.25f)) continue;
        Tri tr{{face.vp[0]->world, s >= 0.0f ? face.vp[2]->world : face.vp[1]->world,
                s >= 0.0f ? face.vp[1]->world : face.vp[2]->world}};
        if (!wellShaped(tr)) continue;
        const Vector3 n = face.worldNormal;
        polygons.push_back({{n.x * s, n.y * s, n.z * s}, {tr}});
    }
    return polygons;
}

struct Cutter {
    const char* what;
    ObjectPtr object;
};

ObjectPtr sphereAt(Vector3 at, float radius, int segments)
{
    MeshObject* o = newMeshObject();
    buildSeamlessSphereMesh(o, radius, segments);
    o->position = at;
    return ObjectPtr(o);
}

// Every vertex moved by up to `amount` along each axis.
void jitter(MeshObject* o, float amount, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> d(-amount, amount);
    for (int i = 0; i < o->vertexCount; i++) {
        o->vertices[i].pos.x += d(random);
        o->vertices[i].pos.y += d(random);
        o->vertices[i].pos.z += d(random);
    }
}

TEST(CutterTree, IsThePlainTreeOfItsPolygons)
{
    std::vector<Cutter> cutters;
    cutters.push_back({"sphere", sphereAt({0, 0, 0}, 1.0f, 16)});
    {
        // Boxes: the corners of each face lie on its neighbours' planes.
        MeshObject* o = newMeshObject();
        buildBoxMesh(o, 2, 1, 3);
        o->rotation = {20, 35, 10};
        cutters.push_back({"turned box", ObjectPtr(o)});
    }
    {
        // Planes along the axes, through the corners of four faces each.
        MeshObject* o = newMeshObject();
        buildBoxMesh(o, 1, 1, 1);
        cutters.push_back({"box", ObjectPtr(o)});
    }
    for (float amount : {1e-7f, 1e-6f, 2e-5f, 1e-3f}) {
        ObjectPtr s = sphereAt({0.3f, -0.2f, 0.1f}, 1.0f, 12);
        jitter(s.get(), amount, 7);
        cutters.push_back({"jittered sphere", std::move(s)});
    }
    cutters.push_back({"far sphere", sphereAt({12000.0f, -7000.0f, 3000.0f}, 3.0f, 10)});
    // Large faces far out: box centres that float rounds by far more than
    // the triangle test's threshold, against planes of large offsets.
    cutters.push_back({"large far sphere", sphereAt({250000.0f, 125000.0f, -75000.0f}, 40000.0f, 14)});
    {
        ObjectPtr s = sphereAt({0, 0, 0}, 1.0f, 10);
        s->vertices[5].pos.x = NAN;
        s->vertices[9].pos.y = INFINITY;
        cutters.push_back({"sphere with corners not finite", std::move(s)});
    }
    int compared = 0;
    int withCuts = 0;  // trees with more nodes than polygons: some polygons were cut
    for (Cutter& c : cutters) {
        for (float s : {1.0f, -1.0f})
            for (float t : {1.0f, 4.0f}) {
                MeshObject* o = c.object.get();
                computeVertexNormals(o, -1);
                for (int f = 0; f < o->faceCount; f++) o->faces[f].tag = 0;
                const std::vector<Polygon> polygons = polygonsOf(o, s);
                std::vector<uint32_t> expected, got;
                if (!polygons.empty()) plainTree(polygons, t, expected);
                MeshSplitContext context;
                initMeshSplitContext(&context);
                context.coplanarPatches = 0;
                for (int f = 0; f < o->faceCount; f++) o->faces[f].tag = 0;
                buildCutterTree(&context, o, s, t);
                if (context.root) walk(context.root, got);
                if (context.root && countSplittingNodes(context.root) > static_cast<int>(polygons.size())) ++withCuts;
                clearSplitTree(&context);
                freeMeshSplitArrays(&context);
                EXPECT_EQ(got, expected) << c.what << " s " << s << " t " << t;
                EXPECT_FALSE(got.empty()) << c.what;
                ++compared;
            }
    }
    EXPECT_EQ(compared, static_cast<int>(cutters.size()) * 4);
    EXPECT_GT(withCuts, 0);
}

// The walk of the inside test from the root, point by point.
bool walkInside(const SplitTreeNode* node, Vector3 p, float t)
{
    const float threshold = t * toleranceSmall;
    while (node && node->kind == kSplitNodeSplitting)
        node = dot3(node->normal, p) + node->offset > threshold ? node->front : node->back;
    return node && node->kind == kSplitLeafBack;
}

// Points for the batch: a cloud around the cutter, points on every node's
// plane at the threshold's distance (where the float rounding of the walk
// decides their side), and points that are not finite.
std::vector<Vector3> testPoints(const SplitTreeNode* root, Vector3 centre, float radius, float t, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> d(-1.5f * radius, 1.5f * radius);
    std::vector<Vector3> points;
    for (int i = 0; i < 3000; i++) points.push_back({centre.x + d(random), centre.y + d(random), centre.z + d(random)});
    std::vector<const SplitTreeNode*> stack{root};
    while (!stack.empty()) {
        const SplitTreeNode* n = stack.back();
        stack.pop_back();
        if (!n || n->kind != kSplitNodeSplitting) continue;
        stack.push_back(n->front);
        stack.push_back(n->back);
        const double nx = n->normal.x, ny = n->normal.y, nz = n->normal.z;
        const double len2 = nx * nx + ny * ny + nz * nz;
        if (!(len2 > 0.0) || !std::isfinite(len2) || !std::isfinite(n->offset)) continue;
        for (int k = 0; k < 40; k++) {
            const double q[3] = {centre.x + d(random), centre.y + d(random), centre.z + d(random)};
            const double level = double(t) * toleranceSmall;
            const double excess = (nx * q[0] + ny * q[1] + nz * q[2] + n->offset - level) / len2;
            points.push_back({float(q[0] - excess * nx), float(q[1] - excess * ny), float(q[2] - excess * nz)});
        }
    }
    // Tight clusters (groups whose boxes few planes pass through), one about
    // a point of the cloud and one about a point on a plane.
    const size_t spread = points.size();
    std::uniform_real_distribution<float> near(-0.01f * radius, 0.01f * radius);
    for (int c = 0; c < 12; c++) {
        const Vector3 at = points[static_cast<size_t>(random() % spread)];
        for (int k = 0; k < 150; k++) points.push_back({at.x + near(random), at.y + near(random), at.z + near(random)});
    }
    points.push_back({NAN, 0.0f, 0.0f});
    points.push_back({0.0f, INFINITY, 0.0f});
    points.push_back({0.0f, 0.0f, -INFINITY});
    points.push_back({NAN, NAN, NAN});
    return points;
}

// How many of a batch's inside answers differ from the walk from the root;
// the walk's inside and outside answers are counted on.
int answersOffTheWalk(const SplitTreeNode* root, const std::vector<Vector3>& points, const std::vector<uint8_t>& got,
                      float t, int& inside, int& outside)
{
    int wrong = 0;
    for (size_t i = 0; i < points.size(); i++) {
        const bool expected = walkInside(root, points[i], t);
        wrong += got[i] != (expected ? 1 : 0) ? 1 : 0;
        (expected ? inside : outside)++;
    }
    return wrong;
}

// The cutter tree of o for s and t (its vertex normals made and its tags
// cleared first; with patches one polygon per coplanar patch), flattened
// into flat; false when the cutter gives no tree.
bool flatCutterTree(MeshObject* o, int patches, float s, float t, MeshSplitContext* context, FlatSplitTree* flat)
{
    computeVertexNormals(o, -1);
    for (int f = 0; f < o->faceCount; f++) o->faces[f].tag = 0;
    initMeshSplitContext(context);
    context->coplanarPatches = static_cast<uint8_t>(patches);
    buildCutterTree(context, o, s, t);
    if (!context->root) return false;
    flattenSplitTree(context->root, flat);
    return true;
}

// Calls body(case, s, t, context, flat) with each case's flattened cutter
// tree for s of 1 and -1 and t of 1, -1 and 4, and clears the tree after;
// *compared counts the trees that were made.
template <typename Case, typename Body>
void forEachFlatCutterTree(std::vector<Case>& cases, int* compared, Body body)
{
    for (Case& c : cases)
        for (float s : {1.0f, -1.0f})
            for (float t : {1.0f, -1.0f, 4.0f}) {
                MeshSplitContext context;
                FlatSplitTree flat;
                ASSERT_TRUE(flatCutterTree(c.object.get(), c.patches, s, t, &context, &flat)) << c.what;
                body(c, s, t, context, flat);
                clearSplitTree(&context);
                ++*compared;
            }
}

TEST(CutterTree, InsideTestsOfManyPointsAtOnceEndWhereTheWalkFromTheRootEnds)
{
    struct Case {
        const char* what;
        ObjectPtr object;
        Vector3 centre;
        float radius;
        uint8_t patches;
    };
    std::vector<Case> cases;
    cases.push_back({"sphere", sphereAt({0, 0, 0}, 1.0f, 24), {0, 0, 0}, 1.0f, 1});
    cases.push_back({"sphere by faces", sphereAt({0.2f, 0.1f, 0}, 1.0f, 16), {0.2f, 0.1f, 0}, 1.0f, 0});
    {
        MeshObject* o = newMeshObject();
        buildBoxMesh(o, 2, 1, 3);
        o->rotation = {20, 35, 10};
        cases.push_back({"turned box", ObjectPtr(o), {0, 0, 0}, 2.0f, 1});
    }
    {
        ObjectPtr s = sphereAt({0.3f, -0.2f, 0.1f}, 1.0f, 12);
        jitter(s.get(), 1e-3f, 11);
        cases.push_back({"jittered sphere", std::move(s), {0.3f, -0.2f, 0.1f}, 1.0f, 0});
    }
    cases.push_back(
        {"far sphere", sphereAt({12000.0f, -7000.0f, 3000.0f}, 3.0f, 10), {12000.0f, -7000.0f, 3000.0f}, 3.0f, 1});
    {
        ObjectPtr s = sphereAt({0, 0, 0}, 1.0f, 10);
        s->vertices[5].pos.x = NAN;
        cases.push_back({"sphere with a corner not finite", std::move(s), {0, 0, 0}, 1.0f, 0});
    }
    {
        // Its upper cap pushed in: planes cut one another's polygons, so the
        // tree has front subtrees, not one chain.
        ObjectPtr s = sphereAt({0, 0, 0}, 1.0f, 16);
        for (int i = 0; i < s->vertexCount; i++) {
            Vector3& p = s->vertices[i].pos;
            if (p.y > 0.2f) p = {p.x * 0.8f, 0.2f + (0.2f - p.y) * 0.6f, p.z * 0.8f};
        }
        cases.push_back({"dented sphere", std::move(s), {0, 0, 0}, 1.0f, 0});
        ObjectPtr patches = sphereAt({0, 0, 0}, 1.0f, 16);
        for (int i = 0; i < patches->vertexCount; i++) {
            Vector3& p = patches->vertices[i].pos;
            if (p.y > 0.2f) p = {p.x * 0.8f, 0.2f + (0.2f - p.y) * 0.6f, p.z * 0.8f};
        }
        cases.push_back({"dented sphere by patches", std::move(patches), {0, 0, 0}, 1.0f, 1});
    }
    int compared = 0, inside = 0, outside = 0, withFrontSubtrees = 0;
    forEachFlatCutterTree(
        cases, &compared, [&](Case& c, float s, float t, MeshSplitContext& context, FlatSplitTree& flat) {
            EXPECT_EQ(static_cast<int>(flat.nodes.size()), countSplittingNodes(context.root)) << c.what;
            for (const FlatSplitNode& n : flat.nodes)
                if (n.front >= 0) {
                    ++withFrontSubtrees;
                    break;
                }
            const std::vector<Vector3> points = testPoints(context.root, c.centre, c.radius, t, 5u + compared);
            std::vector<uint8_t> got(points.size(), 7);
            insideSplitTree(flat, points.data(), points.size(), t, got.data());
            EXPECT_EQ(answersOffTheWalk(context.root, points, got, t, inside, outside), 0)
                << c.what << " s " << s << " t " << t;
            // Without the root's back chain, or with its terms not matching it,
            // the prunes test each node alone, to the same answers.
            for (const bool noChain : {true, false}) {
                FlatSplitTree plain = flat;
                if (noChain) plain.chain.clear();
                else plain.chainTerms.push_back({});
                std::vector<uint8_t> again(points.size(), 7);
                insideSplitTree(plain, points.data(), points.size(), t, again.data());
                EXPECT_EQ(again, got) << c.what << " s " << s << " t " << t << (noChain ? " no chain" : " terms off");
            }
        });
    EXPECT_EQ(compared, static_cast<int>(cases.size()) * 6);
    EXPECT_GE(withFrontSubtrees, 6);
    EXPECT_GT(inside, 1000);
    EXPECT_GT(outside, 1000);
    // A tree of no node holds no point; a back leaf alone holds every one.
    FlatSplitTree empty;
    flattenSplitTree(nullptr, &empty);
    const Vector3 p{0, 0, 0};
    uint8_t flag = 7;
    insideSplitTree(empty, &p, 1, 1.0f, &flag);
    EXPECT_EQ(flag, 0);
    SplitTreeNode leaf{nullptr, nullptr, {0, 0, 0}, 0.0f, kSplitLeafBack};
    FlatSplitTree all;
    flattenSplitTree(&leaf, &all);
    insideSplitTree(all, &p, 1, 1.0f, &flag);
    EXPECT_EQ(flag, 1);
}

// Points whose float distance lies past the threshold while the exact one
// does not (or the other way round) go where the float walk sends them, even
// in a batch of many copies of such a point (a box of no size).
TEST(CutterTree, InsideTestsOfPointsWhereRoundingDecidesTheSideGoTheWalksWay)
{
    SplitTreeNode front{nullptr, nullptr, {0, 0, 0}, 0.0f, kSplitLeafFront};
    SplitTreeNode back{nullptr, nullptr, {0, 0, 0}, 0.0f, kSplitLeafBack};
    int batches[2] = {0, 0};
    for (float t : {1.0f, -1.0f, 4.0f})
        for (float offset : {0.1f, -0.7f, 3.3f}) {
            SplitTreeNode node{&front, &back, {1.0f, 1.0f, 0.0f}, offset, kSplitNodeSplitting};
            FlatSplitTree flat;
            flattenSplitTree(&node, &flat);
            const float threshold = t * toleranceSmall;
            for (float x : {0.3f, 1.7f, -2.9f, 0.011f}) {
                float y = threshold - offset - x;
                for (int k = 0; k < 64; k++) y = std::nextafter(y, -INFINITY);
                for (int k = 0; k < 128; k++, y = std::nextafter(y, INFINITY)) {
                    const Vector3 p{x, y, 0.0f};
                    const bool floatFront = walkInside(&node, p, t) == false;
                    const bool exactFront = double(x) + double(y) + double(offset) > double(threshold);
                    if (floatFront == exactFront) continue;
                    const std::vector<Vector3> points(400, p);
                    std::vector<uint8_t> got(points.size(), 7);
                    insideSplitTree(flat, points.data(), points.size(), t, got.data());
                    for (uint8_t g : got) ASSERT_EQ(g, floatFront ? 0 : 1) << "offset " << offset << " t " << t;
                    ++batches[floatFront ? 1 : 0];
                }
            }
        }
    EXPECT_GE(batches[0], 3);
    EXPECT_GE(batches[1], 3);
    // Points a unit in the last place apart in one batch, in every order of
    // fronts and backs within each run of four (groups walked together part
    // where rounding sends them apart), behind a chain of such nodes.
    SplitTreeNode second{&front, &back, {1.0f, 1.0f, 0.0f}, -0.7f, kSplitNodeSplitting};
    SplitTreeNode first{&front, &second, {1.0f, 0.0f, 1.0f}, 3.3f, kSplitNodeSplitting};
    FlatSplitTree chain;
    flattenSplitTree(&first, &chain);
    int parted = 0;
    for (float t : {1.0f, -1.0f}) {
        const float threshold = t * toleranceSmall;
        std::vector<Vector3> points;
        for (float x : {0.3f, 1.7f, -2.9f}) {
            float y = threshold + 0.7f - x;
            for (int k = 0; k < 8; k++) y = std::nextafter(y, -INFINITY);
            for (int k = 0; k < 16; k++, y = std::nextafter(y, INFINITY))
                for (int order = 0; order < 16; order++)
                    points.push_back({x, (order >> (points.size() % 4)) & 1 ? y : std::nextafter(y, -INFINITY), -8.0f});
        }
        std::vector<uint8_t> got(points.size(), 7);
        insideSplitTree(chain, points.data(), points.size(), t, got.data());
        for (size_t i = 0; i < points.size(); i++) {
            ASSERT_EQ(got[i], walkInside(&first, points[i], t) ? 1 : 0) << "point " << i << " t " << t;
            if (i % 4 == 3) {
                int fronts = 0;
                for (size_t j = i - 3; j <= i; j++) fronts += walkInside(&first, points[j], t) ? 0 : 1;
                parted += fronts != 0 && fronts != 4 ? 1 : 0;
            }
        }
    }
    EXPECT_GE(parted, 10);
}

// The face splitter written plainly: every piece of a node's list taken in
// turn at every node, as the cut rule reads (the reference for the blocks).
struct PlainPiece {
    int32_t face;
    std::vector<int32_t> polygon;
};

int32_t plainVertex(MeshSplitContext& c, int32_t from, int32_t to, float f)
{
    const SplitVertex a = c.splitVertices[static_cast<size_t>(from)];
    const SplitVertex b = c.splitVertices[static_cast<size_t>(to)];
    SplitVertex v{};
    v.position = lerp3(a.position, b.position, f);
    v.worldPosition = lerp3(a.worldPosition, b.worldPosition, f);
    v.uv = {a.uv.x + (b.uv.x - a.uv.x) * f, a.uv.y + (b.uv.y - a.uv.y) * f};
    v.sourceVertex = f <= 0.5f ? a.sourceVertex : b.sourceVertex;
    c.splitVertices.push_back(v);
    return static_cast<int32_t>(c.splitVertices.size() - 1);
}

int32_t plainRecord(MeshSplitContext& c, int32_t like)
{
    const SplitFace f = c.splitFaces[static_cast<size_t>(like)];
    c.splitFaces.push_back(f);
    return static_cast<int32_t>(c.splitFaces.size() - 1);
}

void plainSplit(MeshSplitContext& c, const SplitTreeNode* node, std::vector<PlainPiece> pieces, float t)
{
    if (!node) return;
    if (node->kind != kSplitNodeSplitting) {
        for (const PlainPiece& piece : pieces)
            for (size_t k = 1; k + 1 < piece.polygon.size(); k++) {
                const int32_t record = k == 1 ? piece.face : plainRecord(c, piece.face);
                SplitFace& f = c.splitFaces[static_cast<size_t>(record)];
                f.vertexIndex[0] = piece.polygon[0];
                f.vertexIndex[1] = piece.polygon[k];
                f.vertexIndex[2] = piece.polygon[k + 1];
                f.code = node->kind == kSplitLeafBack ? kSplitCodeInside : kSplitCodeOutside;
            }
        return;
    }
    const float threshold = t * toleranceSmall, e = toleranceSmall;
    std::vector<PlainPiece> front, back;
    for (PlainPiece& piece : pieces) {
        const size_t n = piece.polygon.size();
        std::vector<float> d(n);
        size_t count = 0;
        for (size_t k = 0; k < n; k++) {
            d[k] =
                dot3(node->normal, c.splitVertices[static_cast<size_t>(piece.polygon[k])].worldPosition) + node->offset;
            count += d[k] > threshold ? 1 : 0;
        }
        if (count == 0 || count == n) {
            (count == 0 ? back : front).push_back(piece);
            continue;
        }
        if (n == 3) {
            int l = 0;
            for (int k = 0; k < 3; k++)
                if (count == 1 ? d[k] >= threshold : d[k] <= threshold) {
                    l = k;
                    break;
                }
            const int n1 = (l + 1) % 3, n2 = (l + 2) % 3;
            const bool lFront = count == 1;
            const float f1 = -d[l] / (d[n1] - d[l]), f2 = -d[l] / (d[n2] - d[l]);
            if ((f1 < e && f2 < e) || (f1 < e && f2 > 1.0f - e) || (f1 > 1.0f - e && f2 < e)) {
                (lFront ? back : front).push_back(piece);
                continue;
            }
            if (f1 > 1.0f - e && f2 > 1.0f - e) {
                (lFront ? front : back).push_back(piece);
                continue;
            }
            const int32_t L = piece.polygon[l], N1 = piece.polygon[n1], N2 = piece.polygon[n2];
            const int32_t P = f1 < e ? L : (f1 > 1.0f - e ? N1 : plainVertex(c, L, N1, f1));
            const int32_t Q = f2 < e ? L : (f2 > 1.0f - e ? N2 : plainVertex(c, L, N2, f2));
            PlainPiece other{plainRecord(c, piece.face), {Q, P, N1, N2}};
            (lFront ? front : back).push_back({piece.face, {L, P, Q}});
            (lFront ? back : front).push_back(other);
            continue;
        }
        std::vector<int32_t> f, b;
        auto add = [](std::vector<int32_t>& to, int32_t v) {
            if (to.empty() || to.back() != v) to.push_back(v);
        };
        for (size_t k = 0; k < n; k++) {
            const size_t j = (k + 1) % n;
            const bool kFront = d[k] > threshold, jFront = d[j] > threshold;
            add(kFront ? f : b, piece.polygon[k]);
            if (kFront == jFront) continue;
            const float x = d[k] / (d[k] - d[j]);
            const int32_t cross =
                x < e ? piece.polygon[k]
                      : (x > 1.0f - e ? piece.polygon[j] : plainVertex(c, piece.polygon[k], piece.polygon[j], x));
            add(f, cross);
            add(b, cross);
        }
        auto closed = [](std::vector<int32_t>& q) {
            while (q.size() > 1 && q.front() == q.back()) q.pop_back();
            return q.size() >= 3;
        };
        const bool hasFront = closed(f), hasBack = closed(b);
        if (!hasFront || !hasBack) {
            (hasFront ? front : back).push_back(piece);
            continue;
        }
        front.push_back({plainRecord(c, piece.face), f});
        back.push_back({piece.face, b});
    }
    if (!front.empty()) plainSplit(c, node->front, front, t);
    if (!back.empty()) plainSplit(c, node->back, back, t);
}

// Working arrays of a mesh's vertices and faces (codes 0).
void fillFrom(MeshSplitContext& c, MeshObject* a)
{
    computeObjectWorldVertices(a);
    for (int i = 0; i < a->vertexCount; i++) {
        SplitVertex w{};
        w.position = a->vertices[i].pos;
        w.worldPosition = a->vertices[i].world;
        w.uv = a->vertices[i].uv;
        w.sourceVertex = i;
        c.splitVertices.push_back(w);
    }
    for (int i = 0; i < a->faceCount; i++) {
        SplitFace w{};
        for (int k = 0; k < 3; k++) w.vertexIndex[k] = a->faces[i].v[k];
        w.texture = static_cast<int16_t>(i & 0x7fff);
        w.lightmapIndex = i;
        w.code = 0;
        c.splitFaces.push_back(w);
    }
}

std::vector<uint32_t> splitBits(const MeshSplitContext& c)
{
    std::vector<uint32_t> out;
    const auto put = [&](float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        out.push_back(bits);
    };
    for (const SplitVertex& v : c.splitVertices) {
        for (float x : {v.position.x, v.position.y, v.position.z, v.worldPosition.x, v.worldPosition.y,
                        v.worldPosition.z, v.uv.x, v.uv.y})
            put(x);
        out.push_back(static_cast<uint32_t>(v.sourceVertex));
    }
    for (const SplitFace& f : c.splitFaces) {
        for (int k = 0; k < 3; k++) out.push_back(static_cast<uint32_t>(f.vertexIndex[k]));
        out.push_back(static_cast<uint32_t>(f.texture));
        out.push_back(static_cast<uint32_t>(f.lightmapIndex));
        out.push_back(static_cast<uint32_t>(f.code));
    }
    return out;
}

TEST(FaceSplitter, CutsAsThePlainSplitterPieceByPiece)
{
    struct Case {
        const char* what;
        ObjectPtr cut;
        ObjectPtr cutter;
        uint8_t patches;
    };
    std::vector<Case> cases;
    cases.push_back({"spheres", sphereAt({0, 0, 0}, 1.0f, 30), sphereAt({0.6f, 0.25f, 0.1f}, 1.0f, 24), 1});
    cases.push_back({"spheres by faces", sphereAt({0, 0, 0}, 1.0f, 20), sphereAt({0.5f, -0.3f, 0.2f}, 0.9f, 14), 0});
    // Far from the origin the rounding margins of blocks and pieces are wide
    // against the faces: many pieces near planes, whole or cut.
    cases.push_back({"spheres far from the origin", sphereAt({3000.0f, -2000.0f, 1000.0f}, 1.0f, 30),
                     sphereAt({3000.6f, -1999.75f, 1000.1f}, 1.0f, 24), 1});
    {
        // Corners pulled out to about 1e30: the terms' magnitude over their
        // blocks passes the overflow limit, so those blocks and their pieces
        // are unsure by their boxes and go by their corners.
        ObjectPtr a = sphereAt({0, 0, 0}, 1.0f, 24);
        a->vertices[50].pos.x = 2e30f;
        a->vertices[120].pos.y = -1e30f;
        a->vertices[180].pos.z = 3e30f;
        cases.push_back({"sphere with corners near 1e30", std::move(a), sphereAt({0.5f, 0.2f, 0}, 1.0f, 20), 1});
    }
    {
        // One corner pulled far out (a long spike): the margin of the largest
        // box's magnitude is then far wider than the other boxes' own, so
        // the boxes not sure by it are tested again by their own.
        ObjectPtr a = sphereAt({0, 0, 0}, 1.0f, 24);
        a->vertices[90].pos.x = 4e4f;
        cases.push_back({"sphere with one corner far out", std::move(a), sphereAt({0.5f, 0.2f, 0}, 1.0f, 20), 1});
    }
    {
        MeshObject* o = newMeshObject();
        buildBoxMesh(o, 1, 1, 1);
        o->rotation = {20, 35, 10};
        cases.push_back({"sphere in a turned box", sphereAt({0.3f, 0.2f, 0}, 0.8f, 24), ObjectPtr(o), 1});
    }
    {
        // Corners of the cut faces on the cutter's planes: a box cut by a
        // box sharing some of its planes.
        MeshObject* a = newMeshObject();
        buildBoxMesh(a, 2, 2, 2);
        MeshObject* b = newMeshObject();
        buildBoxMesh(b, 1, 2, 3);
        cases.push_back({"boxes on shared planes", ObjectPtr(a), ObjectPtr(b), 1});
    }
    {
        ObjectPtr a = sphereAt({0, 0, 0}, 1.0f, 20);
        jitter(a.get(), 1e-3f, 3);
        a->vertices[7].pos.x = NAN;
        a->vertices[40].pos.z = INFINITY;
        cases.push_back({"jittered sphere with corners not finite", std::move(a), sphereAt({0.4f, 0, 0}, 1.0f, 16), 0});
    }
    {
        // Corners not finite on each axis, infinite of both signs and not
        // numbers, cut by the patches' planes.
        ObjectPtr a = sphereAt({0, 0, 0}, 1.0f, 24);
        a->vertices[3].pos.y = -INFINITY;
        a->vertices[60].pos.x = INFINITY;
        a->vertices[150].pos.z = NAN;
        a->vertices[200].pos.y = NAN;
        cases.push_back(
            {"sphere with corners not finite on each axis", std::move(a), sphereAt({0.5f, 0.2f, 0}, 1.0f, 20), 1});
    }
    int compared = 0;
    for (Case& c : cases)
        for (float s : {1.0f, -1.0f})
            for (float t : {1.0f, -1.0f}) {
                MeshObject* b = c.cutter.get();
                computeVertexNormals(b, -1);
                for (int f = 0; f < b->faceCount; f++) b->faces[f].tag = 0;
                MeshSplitContext context;
                initMeshSplitContext(&context);
                context.coplanarPatches = c.patches;
                buildCutterTree(&context, b, s, 1.0f);
                ASSERT_NE(context.root, nullptr) << c.what;
                fillFrom(context, c.cut.get());
                MeshSplitContext plain;
                initMeshSplitContext(&plain);
                plain.splitVertices = context.splitVertices;
                plain.splitFaces = context.splitFaces;
                std::vector<PlainPiece> pieces;
                for (size_t i = 0; i < plain.splitFaces.size(); i++) {
                    const SplitFace& f = plain.splitFaces[i];
                    pieces.push_back({static_cast<int32_t>(i), {f.vertexIndex[0], f.vertexIndex[1], f.vertexIndex[2]}});
                }
                plainSplit(plain, context.root, pieces, t);
                ASSERT_TRUE(splitFacesByTree(&context, 0, 0, context.root, t));
                EXPECT_GT(context.splitFaces.size(), static_cast<size_t>(c.cut->faceCount)) << c.what;
                EXPECT_EQ(context.splitVertices.size(), plain.splitVertices.size())
                    << c.what << " s " << s << " t " << t;
                EXPECT_TRUE(splitBits(context) == splitBits(plain)) << c.what << " s " << s << " t " << t;
                clearSplitTree(&context);
                freeMeshSplitArrays(&context);
                ++compared;
            }
    EXPECT_EQ(compared, static_cast<int>(cases.size()) * 4);
}

// Pieces sent whole to one side with a corner within the snapping distance
// on the other: the centroids of some of their faces lie across the plane.
// The split's knowledge of each face's leaf is checked at such nodes, so
// every answer it gives is the walk's, and those faces fall back to the walk.
TEST(FaceSplitter, CentroidsOfFacesNearAPlaneAreCheckedThere)
{
    SplitTreeNode front{nullptr, nullptr, {0, 0, 0}, 0.0f, kSplitLeafFront};
    SplitTreeNode back{nullptr, nullptr, {0, 0, 0}, 0.0f, kSplitLeafBack};
    SplitTreeNode plane{&front, &back, {0.0f, 0.0f, 1.0f}, 0.0f, kSplitNodeSplitting};
    int fallbacks = 0, known = 0;
    for (float t : {1.0f, -1.0f, 3.0f}) {
        const float level = t * toleranceSmall;
        MeshSplitContext c;
        initMeshSplitContext(&c);
        const auto vertex = [&](float x, float y, float z) {
            SplitVertex v{};
            v.position = v.worldPosition = {x, y, z};
            v.sourceVertex = static_cast<int32_t>(c.splitVertices.size());
            c.splitVertices.push_back(v);
            return static_cast<int32_t>(c.splitVertices.size() - 1);
        };
        // Heights of the three corners around the threshold: slivers whose
        // lone corner lies just across it, plain cuts and faces well away.
        const float a = std::fabs(level);
        const float heights[][3] = {{level + 0.01f * a, level + 0.01f * a, level - 0.5f * a},
                                    {level - 0.01f * a, level - 0.01f * a, level + 0.5f * a},
                                    {level + 0.02f * a, level - 0.9f * a, level + 0.02f * a},
                                    {level - 0.3f * a, level + 0.001f * a, level + 0.001f * a},
                                    {-0.5f, 0.5f, 0.25f},
                                    {0.5f, 0.7f, 0.9f},
                                    {-0.5f, -0.7f, -0.9f}};
        int i = 0;
        for (const auto& h : heights) {
            const float x = float(i++) * 3.0f;
            SplitFace f{};
            f.vertexIndex[0] = vertex(x, 0.0f, h[0]);
            f.vertexIndex[1] = vertex(x + 1.0f, 0.0f, h[1]);
            f.vertexIndex[2] = vertex(x, 1.0f, h[2]);
            c.splitFaces.push_back(f);
        }
        ASSERT_TRUE(splitFacesByTree(&c, 0, 0, &plane, t));
        for (size_t r = 0; r < c.splitFaces.size(); r++) {
            const SplitFace& f = c.splitFaces[r];
            const Vector3 p0 = c.splitVertices[static_cast<size_t>(f.vertexIndex[0])].worldPosition,
                          p1 = c.splitVertices[static_cast<size_t>(f.vertexIndex[1])].worldPosition,
                          p2 = c.splitVertices[static_cast<size_t>(f.vertexIndex[2])].worldPosition;
            const Vector3 m{(p0.x + p1.x + p2.x) / 3.0f, (p0.y + p1.y + p2.y) / 3.0f, (p0.z + p1.z + p2.z) / 3.0f};
            bool inside = false;
            if (splitLeafOfCentroid(&c, r, m, t, &inside)) {
                EXPECT_EQ(inside, walkInside(&plane, m, t)) << "t " << t << " face " << r;
                ++known;
            } else {
                ++fallbacks;
            }
        }
        // Out of range or for another tree's codes: nothing known.
        bool inside = false;
        EXPECT_FALSE(splitLeafOfCentroid(&c, c.splitFaces.size(), {0, 0, 0}, t, &inside));
        freeMeshSplitArrays(&c);
        EXPECT_FALSE(splitLeafOfCentroid(&c, 0, {0, 0, 0}, t, &inside));
    }
    EXPECT_GT(known, 10);
    EXPECT_GT(fallbacks, 2);
}

// A path of checks holds for a point exactly when the point goes the
// recorded way at each (the walk's distance against the threshold); a check
// outside the list, or a side recorded as neither 0 nor 1, holds for none.
TEST(FaceSplitter, APathOfChecksHoldsWhereThePointGoesEveryRecordedWay)
{
    SplitTreeNode up{nullptr, nullptr, {0.0f, 0.0f, 1.0f}, -1.0f, kSplitNodeSplitting};   // z > 1 in front
    SplitTreeNode east{nullptr, nullptr, {1.0f, 0.0f, 0.0f}, 0.0f, kSplitNodeSplitting};  // x > 0 in front
    const float threshold = 0.0f;
    const auto check = [](const SplitTreeNode& n, int32_t next, uint8_t front) {
        return SplitPathCheck{{n.normal.x, n.normal.y, n.normal.z}, n.offset, next, front};
    };
    struct Case {
        std::vector<SplitPathCheck> checks;
        int32_t first;
        Vector3 p;
        bool holds;
    };
    const Case cases[] = {
        {{}, kSplitPathSure, {5.0f, 5.0f, 5.0f}, true},
        {{check(up, kSplitPathSure, 1)}, 0, {0.0f, 0.0f, 2.0f}, true},
        {{check(up, kSplitPathSure, 1)}, 0, {0.0f, 0.0f, 0.5f}, false},
        {{check(up, kSplitPathSure, 0)}, 0, {0.0f, 0.0f, 0.5f}, true},
        {{check(up, kSplitPathSure, 0)}, 0, {0.0f, 0.0f, 1.0f}, true},  // on the plane: not past the threshold
        {{check(up, kSplitPathSure, 2)}, 0, {0.0f, 0.0f, 2.0f}, false},
        {{check(up, kSplitPathSure, 2)}, 0, {0.0f, 0.0f, 0.5f}, false},
        {{check(up, kSplitPathSure, 1), check(east, 0, 0)}, 1, {-1.0f, 0.0f, 2.0f}, true},
        {{check(up, kSplitPathSure, 1), check(east, 0, 0)}, 1, {1.0f, 0.0f, 2.0f}, false},
        {{check(up, kSplitPathSure, 1), check(east, 0, 0)}, 1, {-1.0f, 0.0f, 0.5f}, false},
        {{check(up, kSplitPathSure, 1), check(east, 5, 0)}, 1, {-1.0f, 0.0f, 2.0f}, false},
        {{check(up, kSplitPathSure, 1)}, 1, {0.0f, 0.0f, 2.0f}, false},
        {{check(up, kSplitPathSure, 1)}, 0x7fffffff, {0.0f, 0.0f, 2.0f}, false},
        {{}, 0, {0.0f, 0.0f, 2.0f}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(centroidFollowsPath(c.checks.data(), c.checks.size(), c.first, c.p, threshold), c.holds)
            << "case " << n;
        n++;
    }
}

// Faces that all go whole to one side, but nearer the plane than the float
// rounding of distances so far from the origin, keep that plane's check even
// when their whole block goes on as one: a point across the plane is not
// given their leaf.
TEST(FaceSplitter, AWholeBlockNearAPlaneKeepsItsCheck)
{
    SplitTreeNode front{nullptr, nullptr, {0, 0, 0}, 0.0f, kSplitLeafFront};
    SplitTreeNode back{nullptr, nullptr, {0, 0, 0}, 0.0f, kSplitLeafBack};
    SplitTreeNode plane{&front, &back, {0.0f, 0.0f, 1.0f}, -1000.0f, kSplitNodeSplitting};
    for (float t : {1.0f, -1.0f}) {
        MeshSplitContext c;
        initMeshSplitContext(&c);
        const auto vertex = [&](float x, float y, float z) {
            SplitVertex v{};
            v.position = v.worldPosition = {x, y, z};
            v.sourceVertex = static_cast<int32_t>(c.splitVertices.size());
            c.splitVertices.push_back(v);
            return static_cast<int32_t>(c.splitVertices.size() - 1);
        };
        // Four faces side by side, every corner 0.001 above the plane z = 1000,
        // where the rounding margin of the distances is about 1e-2.
        const float h = 1000.001f;
        for (int i = 0; i < 4; i++) {
            const float x = float(i) * 0.5f;
            SplitFace f{};
            f.vertexIndex[0] = vertex(x, 0.0f, h);
            f.vertexIndex[1] = vertex(x + 0.4f, 0.0f, h);
            f.vertexIndex[2] = vertex(x, 0.4f, h);
            c.splitFaces.push_back(f);
        }
        ASSERT_TRUE(splitFacesByTree(&c, 0, 0, &plane, t));
        ASSERT_EQ(c.splitFaces.size(), 4u);
        for (size_t r = 0; r < c.splitFaces.size(); r++) {
            // The face's own centroid passes the check: its leaf is known.
            const Vector3 centroid{0.1f, 0.1f, h};
            bool inside = true;
            EXPECT_TRUE(splitLeafOfCentroid(&c, r, centroid, t, &inside)) << "t " << t << " face " << r;
            EXPECT_EQ(inside, walkInside(&plane, centroid, t));
            // A point below the plane: the walk sends it back.
            const Vector3 below{0.1f, 0.1f, 999.0f};
            if (splitLeafOfCentroid(&c, r, below, t, &inside)) {
                EXPECT_EQ(inside, walkInside(&plane, below, t)) << "t " << t << " face " << r;
            }
        }
        freeMeshSplitArrays(&c);
    }
}

// Faces whose boxes reach across a tilted plane while every corner lies well
// to one side go to that side whole: nothing is cut or added for them, and
// their leaf is known without a check of the plane. A face with corners on
// both sides is cut as before.
TEST(FaceSplitter, FacesClearOfAPlaneByTheirCornersGoWholeWithoutACheck)
{
    SplitTreeNode front{nullptr, nullptr, {0, 0, 0}, 0.0f, kSplitLeafFront};
    SplitTreeNode back{nullptr, nullptr, {0, 0, 0}, 0.0f, kSplitLeafBack};
    // 0.6 x + 0.8 z = 0.5.
    SplitTreeNode plane{&front, &back, {0.6f, 0.0f, 0.8f}, -0.5f, kSplitNodeSplitting};
    struct Case {
        Vector3 corners[3];
        int records;  // after the split
        bool inside;  // of the face's first record
    };
    const Case cases[] = {
        {{{0.0f, 0.0f, 1.5f}, {2.0f, 0.0f, 0.0f}, {2.0f, 1.0f, 0.0f}}, 1, false},     // every corner 0.7 in front
        {{{1.0f, 0.0f, -1.5f}, {-1.5f, 0.0f, 0.75f}, {1.0f, 1.0f, -1.5f}}, 1, true},  // 0.8 to 1.1 behind
        {{{0.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}}, 3, true},      // across: cut
    };
    for (float t : {1.0f, -1.0f}) {
        for (const Case& k : cases) {
            MeshSplitContext c;
            initMeshSplitContext(&c);
            SplitFace f{};
            for (int i = 0; i < 3; i++) {
                SplitVertex v{};
                v.position = v.worldPosition = k.corners[i];
                v.sourceVertex = i;
                c.splitVertices.push_back(v);
                f.vertexIndex[i] = i;
            }
            c.splitFaces.push_back(f);
            ASSERT_TRUE(splitFacesByTree(&c, 0, 0, &plane, t));
            ASSERT_EQ(c.splitFaces.size(), static_cast<size_t>(k.records)) << "t " << t;
            if (k.records == 1) {
                EXPECT_EQ(c.splitVertices.size(), 3u) << "t " << t;
            }
            for (size_t r = 0; r < c.splitFaces.size(); r++) {
                Vector3 m{0.0f, 0.0f, 0.0f};
                for (int i = 0; i < 3; i++) {
                    const Vector3 p =
                        c.splitVertices[static_cast<size_t>(c.splitFaces[r].vertexIndex[i])].worldPosition;
                    m = {m.x + p.x / 3.0f, m.y + p.y / 3.0f, m.z + p.z / 3.0f};
                }
                bool inside = false;
                if (k.records == 1) {
                    ASSERT_TRUE(splitLeafOfCentroid(&c, r, m, t, &inside)) << "t " << t;
                    EXPECT_EQ(inside, k.inside) << "t " << t;
                }
                if (splitLeafOfCentroid(&c, r, m, t, &inside)) {
                    EXPECT_EQ(inside, walkInside(&plane, m, t)) << "t " << t;
                }
            }
            freeMeshSplitArrays(&c);
        }
    }
}

float bitsOf(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// Points about a sphere of radius 1 at the origin: spread through a box
// around it, clusters a few float steps wide on and near its surface, and
// points with a coordinate that is not finite.
std::vector<Vector3> pointsAbout(uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> spread(-1.6f, 1.6f), unit(-1.0f, 1.0f);
    std::vector<Vector3> points;
    for (int i = 0; i < 700; i++) points.push_back({spread(rng), spread(rng), spread(rng)});
    for (int c = 0; c < 12; c++) {
        Vector3 d{unit(rng), unit(rng), unit(rng)};
        const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        if (!(len > 0.1f)) continue;
        const float r = 0.9f + 0.02f * static_cast<float>(c);
        const Vector3 centre{d.x / len * r, d.y / len * r, d.z / len * r};
        for (int i = 0; i < 60; i++) {
            Vector3 p = centre;
            for (int k = 0; k < i % 7; k++) p.x = std::nextafter(p.x, 2.0f);
            for (int k = 0; k < i % 5; k++) p.y = std::nextafter(p.y, -2.0f);
            points.push_back(p);
        }
    }
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    for (Vector3 p : {Vector3{nan, 0.0f, 0.0f}, Vector3{0.0f, inf, 0.0f}, Vector3{0.2f, 0.1f, -inf},
                      Vector3{nan, nan, nan}, Vector3{3e38f, -3e38f, 3e38f}, Vector3{40.0f, -25.0f, 60.0f}})
        points.push_back(p);
    std::shuffle(points.begin() + 700, points.end(), rng);
    return points;
}

TEST(InsidePoints, EveryAnswerIsTheWalkFromTheRootWhateverTheFourthLaneHolds)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        ObjectPtr object;
        int patches;
    };
    std::vector<Case> cases;
    cases.push_back({"uv sphere", meshtest::uvSphere(1.0f, 12, 16), 0});
    cases.push_back({"uv sphere by patches", meshtest::uvSphere(1.0f, 10, 14), 1});
    cases.push_back({"cube sphere by patches", meshtest::cubeSphere(1.0f, 5), 1});
    const float fourth[] = {0.0f, nan, inf, -inf, -0.0f, 1e30f, bitsOf(0x7f800001u), bitsOf(0xffffffffu)};
    int compared = 0, inside = 0, outside = 0;
    forEachFlatCutterTree(
        cases, &compared, [&](Case& c, float s, float t, MeshSplitContext& context, FlatSplitTree& flat) {
            const std::vector<Vector3> points = pointsAbout(11u + static_cast<uint32_t>(compared));
            std::vector<InsidePoint> lanes(points.size());
            for (size_t i = 0; i < points.size(); i++)
                lanes[i] = {points[i].x, points[i].y, points[i].z, fourth[(i + compared) % std::size(fourth)]};
            std::vector<uint8_t> got(points.size(), 7), gotVectors(points.size(), 7);
            insideSplitTree(flat, lanes.data(), lanes.size(), t, got.data());
            insideSplitTree(flat, points.data(), points.size(), t, gotVectors.data());
            EXPECT_EQ(answersOffTheWalk(context.root, points, got, t, inside, outside), 0)
                << c.what << " s " << s << " t " << t;
            EXPECT_TRUE(got == gotVectors) << c.what << " s " << s << " t " << t;
        });
    EXPECT_EQ(compared, static_cast<int>(cases.size()) * 6);
    EXPECT_GT(inside, 2000);
    EXPECT_GT(outside, 2000);
}

// A batch of one point, of none, and on trees of no node or one leaf. A
// coordinate that is not a number makes every distance one, which is not past
// the threshold: the walk goes back.
TEST(InsidePoints, SmallBatchesAndTreesWithoutNodes)
{
    FlatSplitTree empty;
    flattenSplitTree(nullptr, &empty);
    SplitTreeNode leaf{nullptr, nullptr, {0, 0, 0}, 0.0f, kSplitLeafBack};
    FlatSplitTree all;
    flattenSplitTree(&leaf, &all);
    SplitTreeNode front{nullptr, nullptr, {0, 0, 0}, 0.0f, kSplitLeafFront};
    SplitTreeNode back{nullptr, nullptr, {0, 0, 0}, 0.0f, kSplitLeafBack};
    SplitTreeNode plane{&front, &back, {0.0f, 0.0f, 1.0f}, -0.5f, kSplitNodeSplitting};
    FlatSplitTree half;
    flattenSplitTree(&plane, &half);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        const FlatSplitTree* tree;
        InsidePoint p;
        uint8_t expected;
    };
    const Row rows[] = {
        {&empty, {0.0f, 0.0f, 0.0f, 0.0f}, 0}, {&all, {5.0f, -3.0f, 1.0f, nan}, 1},
        {&all, {nan, 0.0f, 0.0f, 0.0f}, 1},    {&half, {0.0f, 0.0f, 0.2f, nan}, 1},
        {&half, {0.0f, 0.0f, 0.8f, 0.0f}, 0},  {&half, {nan, 0.0f, 0.8f, 0.0f}, 1},
        {&half, {0.0f, 0.0f, nan, 0.0f}, 1},
    };
    for (const Row& r : rows) {
        uint8_t flag = 7;
        insideSplitTree(*r.tree, &r.p, 1, 1.0f, &flag);
        EXPECT_EQ(flag, r.expected) << r.p.x << " " << r.p.y << " " << r.p.z;
    }
    uint8_t untouched = 7;
    const InsidePoint p{0.0f, 0.0f, 0.0f, 0.0f};
    insideSplitTree(half, &p, 0, 1.0f, &untouched);
    EXPECT_EQ(untouched, 7);
}

// The flat tree numbers a tree's nodes in the order met, front subtree
// first, a leaf child taking its code (a missing one the outside code), on
// trees of every shape: chains, front subtrees, missing children.
int32_t preorderFlat(const SplitTreeNode* n, std::vector<FlatSplitNode>& out)
{
    if (!n || n->kind != kSplitNodeSplitting)
        return n && n->kind == kSplitLeafBack ? kFlatLeafInside : kFlatLeafOutside;
    const int32_t ref = static_cast<int32_t>(out.size());
    out.push_back({{n->normal.x, n->normal.y, n->normal.z}, n->offset, 0, 0});
    const int32_t front = preorderFlat(n->front, out);
    out[static_cast<size_t>(ref)].front = front;
    const int32_t back = preorderFlat(n->back, out);
    out[static_cast<size_t>(ref)].back = back;
    return ref;
}

TEST(InsidePoints, TheFlatTreeNumbersNodesFrontSubtreeFirst)
{
    struct Shape {
        const char* what;
        int nodes;
        int frontNodePercent;  // of the nodes whose front child is a node
        uint32_t seed;
    };
    const Shape shapes[] = {
        {"one node", 1, 0, 1},      {"a chain", 40, 0, 2},       {"a few fronts", 40, 10, 3},
        {"half fronts", 60, 50, 4}, {"fronts only", 30, 100, 5}, {"mixed", 200, 30, 6},
    };
    int withTwoNodes = 0;  // nodes both of whose children are nodes
    for (const Shape& shape : shapes) {
        std::mt19937 random(shape.seed);
        std::vector<SplitTreeNode> leaves{{nullptr, nullptr, {0, 0, 0}, 0.0f, kSplitLeafFront},
                                          {nullptr, nullptr, {0, 0, 0}, 0.0f, kSplitLeafBack}};
        const auto leafOrNone = [&]() -> SplitTreeNode* {
            const unsigned k = random() % 3;
            return k == 2 ? nullptr : &leaves[k];
        };
        std::vector<SplitTreeNode> nodes(static_cast<size_t>(shape.nodes));
        for (size_t i = 0; i < nodes.size(); i++) {
            const float f = static_cast<float>(i);
            nodes[i] = {leafOrNone(), leafOrNone(), {f, -f, 0.5f * f}, 0.25f * f - 3.0f, kSplitNodeSplitting};
        }
        // Each node after the first hangs from an earlier one's free side,
        // the front one for the given share of them.
        for (size_t i = 1; i < nodes.size(); i++) {
            const bool front = static_cast<int>(random() % 100) < shape.frontNodePercent;
            for (size_t p = random() % i;; p = random() % i) {
                SplitTreeNode*& side = front ? nodes[p].front : nodes[p].back;
                SplitTreeNode*& other = front ? nodes[p].back : nodes[p].front;
                SplitTreeNode*& slot = side == nullptr || side->kind != kSplitNodeSplitting ? side : other;
                if (slot == nullptr || slot->kind != kSplitNodeSplitting) {
                    slot = &nodes[i];
                    break;
                }
            }
        }
        for (const SplitTreeNode& n : nodes)
            withTwoNodes +=
                n.front && n.front->kind == kSplitNodeSplitting && n.back && n.back->kind == kSplitNodeSplitting;
        std::vector<FlatSplitNode> expected;
        const int32_t root = preorderFlat(&nodes[0], expected);
        FlatSplitTree flat;
        flattenSplitTree(&nodes[0], &flat);
        EXPECT_EQ(flat.root, root) << shape.what;
        ASSERT_EQ(flat.nodes.size(), nodes.size()) << shape.what;
        ASSERT_EQ(flat.terms.size(), nodes.size()) << shape.what;
        for (size_t i = 0; i < expected.size(); i++) {
            const FlatSplitNode& e = expected[i];
            const FlatSplitNode& g = flat.nodes[i];
            EXPECT_EQ(std::memcmp(e.normal, g.normal, sizeof e.normal), 0) << shape.what << " node " << i;
            EXPECT_EQ(g.offset, e.offset) << shape.what << " node " << i;
            EXPECT_EQ(g.front, e.front) << shape.what << " node " << i;
            EXPECT_EQ(g.back, e.back) << shape.what << " node " << i;
            const FlatPlaneTerms& k = flat.terms[i];
            for (int a = 0; a < 3; a++) {
                EXPECT_EQ(k.lanes[a][0], double(e.normal[a])) << shape.what << " node " << i;
                EXPECT_EQ(k.lanes[a][1], std::fabs(double(e.normal[a]))) << shape.what << " node " << i;
            }
            EXPECT_EQ(k.lanes[3][0], double(e.offset)) << shape.what << " node " << i;
            EXPECT_EQ(k.lanes[3][1], 1e-5 * std::fabs(double(e.offset))) << shape.what << " node " << i;
        }
        // The root's back chain, and its terms two nodes a pair, one a lane.
        std::vector<int32_t> chain;
        for (int32_t r = root; r >= 0; r = expected[static_cast<size_t>(r)].back) chain.push_back(r);
        EXPECT_EQ(flat.chain, chain) << shape.what;
        ASSERT_EQ(flat.chainTerms.size(), chain.size() / 2) << shape.what;
        for (size_t j = 0; j + 1 < chain.size(); j++) {
            const FlatChainPair& pair = flat.chainTerms[j / 2];
            const FlatPlaneTerms& k = flat.terms[static_cast<size_t>(chain[j])];
            for (int a = 0; a < 4; a++) {
                EXPECT_EQ(pair.lanes[a][j % 2], k.lanes[a][0]) << shape.what << " chain " << j;
                EXPECT_EQ(pair.lanes[4 + a][j % 2], k.lanes[a][1]) << shape.what << " chain " << j;
            }
        }
    }
    EXPECT_GT(withTwoNodes, 20);
}

}  // namespace
