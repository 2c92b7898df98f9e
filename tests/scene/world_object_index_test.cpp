// The world-object index answers findWOInsider and findContainingWorldObject
// exactly as the linear searches do: on a table of cases (ties, faces and
// edges, empty scenes, boxes of no size, unbounded and NaN boxes, far
// coordinates, empty entries), on many random scenes of lattice boxes (where
// ties and points on faces are common), and when it was built for another
// scene or another world-object count.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mesh/bone_tree.h"
#include "mesh/mesh_generators.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "scene/scene_context.h"
#include "scene/scene_lookup.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Box {
    float minX, maxX, minY, maxY, minZ, maxZ;
};

struct Object {
    int kind;
    Box box;
    float radius = 1.0f;
    bool faces = true;
    bool animated = false;                  // has a bone tree
    bool keyed = false;                     // has morph keys
    bool empty = false;                     // an empty table entry
    Vector3 position = {kNaN, kNaN, kNaN};  // NaN: the box centre
};

// A scene that owns its world objects.
class Scene {
public:
    Scene() : context_(makeSceneContext()) {}
    ~Scene() { clear(); }
    SceneContext* get() { return context_.get(); }
    // Empties the table (a scene context is large: the cases share one).
    void clear()
    {
        for (MeshObject* o : owned_) {
            o->keyCount = 0;
            deleteMeshObject(o);
        }
        owned_.clear();
        for (int n = 0; n < context_->worldCount && n < kSceneWorldObjects; ++n) {
            context_->worldObjects[n] = nullptr;
            context_->worldBoneTrees[n] = nullptr;
        }
        context_->worldCount = 0;
    }
    void add(const Object& d)
    {
        SceneContext* s = context_.get();
        const int n = s->worldCount++;
        s->worldObjects[n] = nullptr;
        s->worldBoneTrees[n] = nullptr;
        if (d.empty) return;
        MeshObject* o = newMeshObject();
        owned_.push_back(o);
        const Box& b = d.box;
        if (d.faces) {
            // A box mesh where the box is finite, so that the segment test
            // between a room and an exterior object meets real walls.
            const bool finite =
                std::isfinite(b.maxX - b.minX) && std::isfinite(b.maxY - b.minY) && std::isfinite(b.maxZ - b.minZ);
            if (finite) buildBoxMesh(o, b.maxX - b.minX, b.maxY - b.minY, b.maxZ - b.minZ);
            else buildBoxMesh(o, 1, 1, 1);
        }
        o->kind = d.kind;
        const float box[6] = {b.minX, b.maxX, b.minY, b.maxY, b.minZ, b.maxZ};
        for (int i = 0; i < 6; i++) o->worldBox[i] = box[i];
        o->position = std::isnan(d.position.x)
                          ? Vector3{(b.minX + b.maxX) / 2, (b.minY + b.maxY) / 2, (b.minZ + b.maxZ) / 2}
                          : d.position;
        if (d.faces) computeObjectWorldVertices(o);
        o->drawRadius = d.radius;
        if (d.keyed) o->keyCount = 1;
        s->worldObjects[n] = o;
        if (d.animated) s->worldBoneTrees[n] = &tree_;
    }

private:
    SceneContextPtr context_;
    std::vector<MeshObject*> owned_;
    BoneTree tree_{};  // only its address is read
};

std::string describe(Vector3 p)
{
    std::ostringstream s;
    s << "(" << p.x << ", " << p.y << ", " << p.z << ")";
    return s.str();
}

struct Case {
    const char* name;
    std::vector<Object> objects;
    Vector3 point;
    int insider;
    int containing;
};

const Box kCube = {0, 10, 0, 10, 0, 10};

TEST(WorldObjectIndex, AnswersAsTheLinearSearchesOnTheCases)
{
    const Case cases[] = {
        {"an empty scene", {}, {0, 0, 0}, -1, -1},
        {"rooms of one maxY and one centre: the first wins both",
         {{kMeshKindEmpty, kCube, 10}, {kMeshKindPlain, {2, 8, 0, 10, 2, 8}, 10}},
         {5, 5, 5},
         0,
         0},
        {"the higher room wins",
         {{kMeshKindEmpty, kCube, 1}, {kMeshKindPlain, {2, 8, 0, 12, 2, 8}, 1}},
         {5, 5, 5},
         1,
         0},
        {"a point on a room's face is outside it", {{kMeshKindEmpty, kCube, 10}}, {10, 5, 5}, -1, 0},
        {"exteriors at one distance: the first wins",
         {{kMeshKindExterior, {0, 4, 0, 4, 0, 4}}, {kMeshKindExterior, {6, 10, 0, 4, 0, 4}}},
         {5, 2, 2},
         0,
         -1},
        {"the nearer exterior wins",
         {{kMeshKindExterior, {0, 4, 0, 4, 0, 4}}, {kMeshKindExterior, {5, 9, 0, 4, 0, 4}}},
         {5, 2, 2},
         1,
         -1},
        {"above the exteriors the first within 6 in x and z is taken",
         {{kMeshKindPlain, {20, 30, 0, 4, 0, 4}}, {kMeshKindExterior, {0, 4, 0, 4, 0, 4}}},
         {9, 50, 2},
         1,
         -1},
        {"6 away in x is outside the fallback", {{kMeshKindExterior, {0, 4, 0, 4, 0, 4}}}, {10, 50, 2}, -1, -1},
        {"a box of no size holds no point but its centre is a holder",
         {{kMeshKindEmpty, {5, 5, 0, 0, 5, 5}, 1}},
         {5, 0, 5},
         -1,
         0},
        {"holder boxes of no size at one point: the first wins",
         {{kMeshKindPlain, {5, 5, 0, 0, 5, 5}, 1}, {kMeshKindPlain, {5, 5, 0, 0, 5, 5}, 1}},
         {5.5f, 0, 5},
         -1,
         0},
        {"a radius of 0 holds nothing", {{kMeshKindEmpty, kCube, 0}}, {5, 5, 5}, 0, -1},
        {"a negative radius holds nothing", {{kMeshKindEmpty, kCube, -4}}, {5, 5, 5}, 0, -1},
        {"just inside 1.1 x the radius", {{kMeshKindEmpty, kCube, 10}}, {5 + 10.999f, 5, 5}, -1, 0},
        {"just outside 1.1 x the radius", {{kMeshKindEmpty, kCube, 10}}, {5 + 11.001f, 5, 5}, -1, -1},
        {"an animated object is neither", {{kMeshKindEmpty, kCube, 10, true, true}}, {5, 5, 5}, -1, -1},
        {"a faceless object is only a holder", {{kMeshKindEmpty, kCube, 10, false}}, {5, 5, 5}, -1, 0},
        {"an object with morph keys is only a holder",
         {{kMeshKindEmpty, kCube, 10, true, false, true}},
         {5, 5, 5},
         -1,
         0},
        {"empty entries are skipped",
         {{0, kCube, 1, true, false, false, true}, {kMeshKindEmpty, kCube, 10}},
         {5, 5, 5},
         1,
         1},
        {"an exterior around everything and a room far from the point",
         {{kMeshKindExterior, {-1e5f, 1e5f, -10, 10, -1e5f, 1e5f}, 1.5e5f},
          {kMeshKindEmpty, {100, 110, 0, 10, 100, 110}}},
         {500, 0, 500},
         0,
         0},
        {"a box unbounded in x", {{kMeshKindEmpty, {-kInf, 10, 0, 10, 0, 10}, 10}}, {-1e30f, 5, 5}, 0, -1},
        {"a box with a NaN bound", {{kMeshKindEmpty, {kNaN, 10, 0, 10, 0, 10}, 10}}, {5, 5, 5}, -1, -1},
        {"a NaN point", {{kMeshKindEmpty, kCube, 10}, {kMeshKindExterior, kCube, 10}}, {kNaN, 5, 5}, -1, -1},
        {"an infinite point", {{kMeshKindEmpty, kCube, kInf}}, {kInf, 5, 5}, -1, -1},
        {"far coordinates",
         {{kMeshKindEmpty, {1e18f, 2e18f, 0, 10, 1e18f, 2e18f}, 1e18f}},
         {1.5e18f, 5, 1.5e18f},
         0,
         0},
        // The box centre lies an ulp from the point, whose square is beyond a float.
        {"a distance whose square overflows",
         {{kMeshKindEmpty, {1e30f, 2e30f, 0, 10, 1e30f, 2e30f}, 1e30f}},
         {1.5e30f, 5, 1.5e30f},
         0,
         -1},
        {"negative coordinates", {{kMeshKindPlain, {-30, -20, -8, -2, -30, -20}, 6}}, {-25, -4, -25}, 0, 0},
    };
    Scene scene;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene.clear();
        for (const Object& o : c.objects) scene.add(o);
        WorldObjectIndex index;
        buildWorldObjectIndex(&index, scene.get());
        EXPECT_EQ(findWOInsider(scene.get(), c.point), c.insider);
        EXPECT_EQ(findWOInsider(scene.get(), c.point, index), c.insider);
        EXPECT_EQ(findContainingWorldObject(scene.get(), c.point), c.containing);
        EXPECT_EQ(findContainingWorldObject(scene.get(), c.point, index), c.containing);
    }
}

// Random scenes on a lattice of half units, so that boxes share faces, points
// fall on faces and margins, and distances tie.
float lattice(std::mt19937& rng, int half) { return (float)((int)(rng() % (2 * half + 1)) - half) * 0.5f; }

Object randomObject(std::mt19937& rng)
{
    static const int kinds[] = {kMeshKindEmpty, kMeshKindPlain, kMeshKindExterior};
    static const float sizes[] = {0.0f, 0.5f, 1.0f, 2.5f, 4.0f, 6.0f, 12.0f, 60.0f};
    static const float radii[] = {0.0f, -1.0f, 0.5f, 2.5f, 5.0f, 11.0f, 40.0f, kNaN, kInf};
    Object o{kinds[rng() % 3], {}};
    const float x = lattice(rng, 40), y = lattice(rng, 8), z = lattice(rng, 40);
    o.box = {x, x + sizes[rng() % 8], y, y + sizes[rng() % 8], z, z + sizes[rng() % 8]};
    o.radius = radii[rng() % 9];
    o.faces = rng() % 10 != 0;
    o.animated = rng() % 12 == 0;
    o.keyed = rng() % 15 == 0;
    o.empty = rng() % 20 == 0;
    switch (rng() % 40) {
    case 0: o.box.minX = -kInf; break;
    case 1: o.box.maxZ = kNaN; break;
    case 2: o.box = {-500, 500, -20, 20, -500, 500}; break;  // a terrain around the rest
    case 3: o.box.minX += 1e5f, o.box.maxX += 1e5f; break;   // far from the rest
    default: break;
    }
    // Some positions away from the box centre, on the lattice (distance ties).
    if (rng() % 3 == 0) o.position = {lattice(rng, 40), lattice(rng, 8), lattice(rng, 40)};
    return o;
}

Vector3 randomPoint(std::mt19937& rng, SceneContext* s)
{
    const int pick = (int)(rng() % 10);
    if (pick < 6 || s->worldCount == 0) return {lattice(rng, 44), lattice(rng, 10), lattice(rng, 44)};
    // A box bound, or a bound moved by a margin, in one axis.
    const MeshObject* o = s->worldObjects[rng() % s->worldCount];
    Vector3 p = {lattice(rng, 44), lattice(rng, 10), lattice(rng, 44)};
    if (!o) return p;
    static const float shifts[] = {0.0f, 2.5f, -2.5f, 6.0f, -6.0f};
    const float shift = shifts[rng() % 5];
    if (pick == 6) p.x = o->worldBox[rng() % 2] + shift;
    if (pick == 7) p.z = o->worldBox[4 + rng() % 2] + shift;
    if (pick == 8) p.y = o->worldBox[2 + rng() % 2] + (o->worldBox[3] - o->worldBox[2]) / 20.0f;
    if (pick == 9) {
        // On or just within 1.1 x the radius from the box centre, in x or in z.
        static const float factors[] = {1.0f, 0.9999f, 0.999999f};
        const float reach = 1.1f * o->drawRadius * factors[rng() % 3];
        const bool inX = rng() % 2 == 0;
        p = {(o->worldBox[0] + o->worldBox[1]) * 0.5f + (inX ? reach : 0.0f), (o->worldBox[2] + o->worldBox[3]) * 0.5f,
             (o->worldBox[4] + o->worldBox[5]) * 0.5f + (inX ? 0.0f : reach)};
    }
    return p;
}

TEST(WorldObjectIndex, AnswersAsTheLinearSearchesOnRandomScenes)
{
    std::mt19937 rng(5858);
    int queries = 0, mismatches = 0, insiders = 0, holders = 0;
    std::string first;
    Scene scene;
    for (int round = 0; round < 150; ++round) {
        scene.clear();
        const int count = (int)(rng() % 120);
        for (int n = 0; n < count; ++n) scene.add(randomObject(rng));
        WorldObjectIndex index;
        buildWorldObjectIndex(&index, scene.get());
        for (int q = 0; q < 120; ++q) {
            const Vector3 p = randomPoint(rng, scene.get());
            const int insider = findWOInsider(scene.get(), p);
            const int holder = findContainingWorldObject(scene.get(), p);
            const int indexedInsider = findWOInsider(scene.get(), p, index);
            const int indexedHolder = findContainingWorldObject(scene.get(), p, index);
            ++queries;
            insiders += insider >= 0;
            holders += holder >= 0;
            if (insider != indexedInsider || holder != indexedHolder) {
                if (mismatches++ == 0)
                    first = "round " + std::to_string(round) + " at " + describe(p) + ": insider " +
                            std::to_string(insider) + " / " + std::to_string(indexedInsider) + ", holder " +
                            std::to_string(holder) + " / " + std::to_string(indexedHolder);
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << first;
    // The scenes are dense enough that both searches often find an object.
    EXPECT_GT(insiders, queries / 5);
    EXPECT_GT(holders, queries / 5);
}

TEST(WorldObjectIndex, AnIndexOfAnotherSceneOrCountSearchesLinearly)
{
    Scene a, b;
    a.add({kMeshKindEmpty, kCube, 10});
    b.add({kMeshKindEmpty, {100, 110, 0, 10, 100, 110}, 10});
    WorldObjectIndex index;
    buildWorldObjectIndex(&index, b.get());
    EXPECT_EQ(findWOInsider(a.get(), {5, 5, 5}, index), 0);
    EXPECT_EQ(findContainingWorldObject(a.get(), {5, 5, 5}, index), 0);

    // An object appended after the build is still found.
    buildWorldObjectIndex(&index, a.get());
    a.add({kMeshKindPlain, {20, 30, 0, 10, 20, 30}, 10});
    EXPECT_EQ(findWOInsider(a.get(), {25, 5, 25}, index), 1);
    EXPECT_EQ(findContainingWorldObject(a.get(), {25, 5, 25}, index), 1);

    // A count beyond the table reads no entry past it, with or without the index.
    SceneContext* s = a.get();
    buildWorldObjectIndex(&index, s);
    const int32_t saved = s->worldCount;
    s->worldCount = kSceneWorldObjects + 3;
    buildWorldObjectIndex(&index, s);
    EXPECT_EQ(findWOInsider(s, {25, 5, 25}, index), findWOInsider(s, {25, 5, 25}));
    EXPECT_EQ(findContainingWorldObject(s, {25, 5, 25}, index), 1);
    EXPECT_EQ(findContainingWorldObject(s, {25, 5, 25}), 1);
    s->worldCount = -2;
    buildWorldObjectIndex(&index, s);
    EXPECT_EQ(findWOInsider(s, {5, 5, 5}, index), -1);
    EXPECT_EQ(findContainingWorldObject(s, {5, 5, 5}, index), -1);
    s->worldCount = saved;

    // No scene at all.
    buildWorldObjectIndex(&index, nullptr);
    EXPECT_EQ(findWOInsider(nullptr, {0, 0, 0}, index), -1);
    EXPECT_EQ(findContainingWorldObject(nullptr, {0, 0, 0}, index), -1);
}

}  // namespace

namespace {

// One frame's changes to a random scene: objects moved (box and position
// together, or one alone), kinds changed, bone trees and morph keys given
// and taken, entries emptied and objects appended.
void changeScene(std::mt19937& rng, Scene& scene, BoneTree* tree)
{
    SceneContext* s = scene.get();
    const int changes = (int)(rng() % 4);
    for (int c = 0; c < changes && s->worldCount > 0; ++c) {
        const int n = (int)(rng() % (uint32_t)s->worldCount);
        MeshObject* o = s->worldObjects[n];
        switch (rng() % 7) {
        case 0:
        case 1:
            if (o) {
                const float dx = lattice(rng, 6), dz = lattice(rng, 6);
                o->worldBox[0] += dx, o->worldBox[1] += dx, o->worldBox[4] += dz, o->worldBox[5] += dz;
                o->position.x += dx, o->position.z += dz;
            }
            break;
        case 2:
            if (o) o->position = {lattice(rng, 40), lattice(rng, 8), lattice(rng, 40)};
            break;
        case 3:
            if (o) o->kind = (int32_t)(rng() % 3);
            break;
        case 4: s->worldBoneTrees[n] = s->worldBoneTrees[n] ? nullptr : tree; break;
        case 5:
            if (o) o->keyCount = o->keyCount ? 0 : 1;
            break;
        default:
            if (rng() % 2) scene.add(randomObject(rng));
            else s->worldObjects[n] = nullptr;  // the scene still owns it
            break;
        }
    }
}

}  // namespace

// Frame after frame, the refreshed index and the answers it remembers per
// slot give the linear search's answer, whatever moved in between: the world
// objects (above) or the asking points (some stay, some move).
TEST(WorldObjectIndex, ARefreshedIndexAndItsRememberedAnswersFollowEveryChange)
{
    std::mt19937 rng(6262);
    BoneTree tree{};
    int queries = 0, mismatches = 0, keptIndex = 0, insiders = 0;
    std::string first;
    Scene scene;
    WorldObjectIndex index;  // kept across the scenes, as the frame's is
    for (int round = 0; round < 40; ++round) {
        scene.clear();
        const int count = (int)(rng() % 100);
        for (int n = 0; n < count; ++n) scene.add(randomObject(rng));
        std::vector<Vector3> points(40);
        for (Vector3& p : points) p = randomPoint(rng, scene.get());
        for (int frame = 0; frame < 12; ++frame) {
            if (frame > 0 && rng() % 2) changeScene(rng, scene, &tree);
            keptIndex += refreshWorldObjectIndex(&index, scene.get()) ? 0 : 1;
            for (size_t k = 0; k < points.size(); ++k) {
                if (rng() % 4 == 0) points[k] = randomPoint(rng, scene.get());
                const Vector3 p = points[k];
                const int expected = findWOInsider(scene.get(), p);
                const int remembered = findWOInsiderRemembered(scene.get(), p, index, (int32_t)k);
                ++queries;
                insiders += expected >= 0;
                if (expected != remembered && mismatches++ == 0)
                    first = "round " + std::to_string(round) + ", frame " + std::to_string(frame) + " at " +
                            describe(p) + ": " + std::to_string(expected) + " / " + std::to_string(remembered);
            }
        }
        for (int n = 0; n < scene.get()->worldCount; ++n) scene.get()->worldBoneTrees[n] = nullptr;
    }
    EXPECT_EQ(mismatches, 0) << first;
    EXPECT_GT(insiders, queries / 5);
    EXPECT_GT(keptIndex, 100);  // the unchanged frames kept the index
}

TEST(WorldObjectIndex, AnUnchangedSceneKeepsItsIndexAndAnswers)
{
    Scene scene;
    scene.add({kMeshKindEmpty, kCube, 10});
    scene.add({kMeshKindExterior, {20, 30, 0, 10, 0, 10}, 10});
    WorldObjectIndex index;
    EXPECT_TRUE(refreshWorldObjectIndex(&index, scene.get()));
    const uint64_t builds = index.builds;
    EXPECT_EQ(findWOInsiderRemembered(scene.get(), {5, 5, 5}, index, 3), 0);
    EXPECT_EQ(findWOInsiderRemembered(scene.get(), {25, 5, 5}, index, 7), 1);
    ASSERT_GT(index.answers.size(), 7u);
    EXPECT_TRUE(index.answers[3].known);
    EXPECT_TRUE(index.answers[7].known);

    // Nothing the lookups read changed: the index and the answers stay.
    scene.get()->worldObjects[0]->lightLinks[0] = 4;
    EXPECT_FALSE(refreshWorldObjectIndex(&index, scene.get()));
    EXPECT_EQ(index.builds, builds);
    EXPECT_TRUE(index.answers[3].known);
    EXPECT_EQ(findWOInsiderRemembered(scene.get(), {5, 5, 5}, index, 3), 0);

    // The exterior object moved over the point: built again, answers forgotten.
    MeshObject* exterior = scene.get()->worldObjects[1];
    for (int i : {0, 1}) exterior->worldBox[i] -= 25;
    EXPECT_TRUE(refreshWorldObjectIndex(&index, scene.get()));
    EXPECT_GT(index.builds, builds);
    EXPECT_TRUE(index.answers.empty());
    EXPECT_EQ(findWOInsiderRemembered(scene.get(), {25, 5, 5}, index, 7), findWOInsider(scene.get(), {25, 5, 5}));

    // A room and an exterior object both hold the point: the segment test
    // decides, and that answer (which reads the faces) is not remembered.
    const int decided = findWOInsiderRemembered(scene.get(), {5, 5, 5}, index, 3);
    EXPECT_EQ(decided, findWOInsider(scene.get(), {5, 5, 5}));
    EXPECT_FALSE(index.answers[3].known);

    // Slots outside the remembered range search without remembering.
    const size_t slots = index.answers.size();
    EXPECT_EQ(findWOInsiderRemembered(scene.get(), {5, 5, 5}, index, -1), decided);
    EXPECT_EQ(findWOInsiderRemembered(scene.get(), {5, 5, 5}, index, kSceneAddedObjects + kSceneWorldObjects), decided);
    EXPECT_EQ(index.answers.size(), slots);

    // Another scene builds again; no scene builds an empty index.
    Scene other;
    other.add({kMeshKindEmpty, kCube, 10});
    EXPECT_TRUE(refreshWorldObjectIndex(&index, other.get()));
    EXPECT_EQ(findWOInsiderRemembered(other.get(), {5, 5, 5}, index, 3), 0);
    EXPECT_TRUE(refreshWorldObjectIndex(&index, nullptr));
    EXPECT_EQ(findWOInsiderRemembered(nullptr, {5, 5, 5}, index, 3), -1);
}
