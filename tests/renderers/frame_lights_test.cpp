// The frame light lists (the edge cases of the gathering, and the same
// lists as a plain slot-by-slot rescan of every object gives), the loop
// order per mode, the tetrahedral face directions and their turn, the
// light range constant and the lightmap page filters of the light passes.
#include "renderers/frame_lights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "renderers/fourty_directions.h"
#include "renderers/frame_light_passes.h"
#include "renderers/object_drawing.h"
#include "scene/visibility_tests.h"

namespace {

struct FrameLightLists : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    std::deque<MeshObject> objects;

    void SetUp() override
    {
        scene->device = device.get();
        device->lightCount = 8;
        for (int i = 0; i < 8; i++) device->lights[i].enabled = 1;
        scene->renderDrawDaylight = scene->renderDrawLights = 1;
    }
    void TearDown() override
    {
        for (SceneList& l : scene->frameLightLists) clearFrameLightList(&l);
        scene->worldCount = scene->addedCount = 0;
        scene->device = nullptr;
        for (MeshObject& o : objects) MeshObject_destruct(&o);
    }
    // Every light node's object entries, list after list, in list order.
    std::vector<const SceneListNode*> entries() const
    {
        std::vector<const SceneListNode*> out;
        for (const SceneList& list : scene->frameLightLists)
            for (SceneListNode* n = list.first; n; n = n->next)
                for (SceneListNode* e = frameLightObjects(n)->objects.first; e; e = e->next) out.push_back(e);
        return out;
    }
    MeshObject* make(int32_t s1, int32_t s2, int32_t s3, bool visible)
    {
        MeshObject* o = MeshObject_construct(&objects.emplace_back());
        o->lightLinks[0] = s1;
        o->lightLinks[1] = s2;
        o->lightLinks[2] = s3;
        o->radius = 1.0f;
        o->faceCount = 12;
        setObjectFrameVisible(o, visible ? 1 : 0);
        setObjectShadowVisible(o, 1);
        return o;
    }
    MeshObject* world(int32_t s1, int32_t s2, int32_t s3, bool visible = true)
    {
        MeshObject* o = make(s1, s2, s3, visible);
        scene->worldObjects[scene->worldCount++] = o;
        return o;
    }
    MeshObject* added(int32_t s1, int32_t s2, int32_t s3)
    {
        MeshObject* o = make(s1, s2, s3, true);
        scene->addedObjects[scene->addedCount++] = o;
        return o;
    }
    // Per list: (light, its objects) in list order.
    using Lists = std::vector<std::vector<std::pair<int32_t, std::vector<int32_t>>>>;
    Lists lists() const
    {
        Lists out(3);
        for (int g = 0; g < 3; g++)
            for (SceneListNode* n = scene->frameLightLists[g].first; n; n = n->next) {
                std::vector<int32_t> members;
                if (n->data)
                    for (SceneListNode* e = static_cast<FrameLightObjects*>(n->data)->objects.first; e; e = e->next)
                        members.push_back(e->value);
                out[g].push_back({n->value, members});
            }
        return out;
    }
};

using Entry = std::pair<int32_t, std::vector<int32_t>>;

TEST_F(FrameLightLists, TheRescanPutsEveryObjectNamingTheLightIntoItsNode)
{
    world(5, -1, -1);
    world(5, -1, -1);
    world(-1, -1, 5);
    gatherFrameLights(scene.get(), 2, 2);
    const Lists l = lists();
    EXPECT_EQ(l[0], (std::vector<Entry>{{5, {0, 1, 2}}}));
    EXPECT_TRUE(l[1].empty());
    EXPECT_EQ(l[2], (std::vector<Entry>{{5, {2, 0, 1}}}));
    EXPECT_EQ(scene->drawSwitches.usePrecomputedLights, 1);
    EXPECT_EQ(scene->lightPassState.stencilCleared, 1);
}

TEST_F(FrameLightLists, AnObjectNamingTheLightInTwoSlotsIsListedTwiceAndHiddenOnesCount)
{
    world(5, -1, -1);
    world(-1, 5, 5, false);  // out of view: it still casts shadows
    gatherFrameLights(scene.get(), 3, 0);
    const Lists l = lists();
    EXPECT_EQ(l[0], (std::vector<Entry>{{5, {0, 1, 1}}}));
    EXPECT_EQ(l[1], (std::vector<Entry>{}));  // the hidden object opens no node itself
    EXPECT_EQ(scene->drawSwitches.usePrecomputedLights, 0);
}

TEST_F(FrameLightLists, WithoutLightsOnlyTheDaylightEntersAndSkippedObjectsOpenNothing)
{
    scene->renderDrawLights = 0;
    world(-666, 3, -1);
    world(3, -1, -1)->daylightDrawn = 1;  // skinned: never listed
    MeshObject* off = world(-1, -1, -1);
    setObjectShadowVisible(off, 0);
    off->lightLinks[0] = -666;
    gatherFrameLights(scene.get(), 2, 2);
    const Lists l = lists();
    EXPECT_EQ(l[0], (std::vector<Entry>{{-666, {0, 2}}}));
    EXPECT_TRUE(l[1].empty());
}

TEST_F(FrameLightLists, OnlyAddedObjectsTakeTheDaylightAndTheirOwnLightsInListOne)
{
    added(-1, -1, -1)->drawFlags = 2;  // outdoor, no light of its own
    gatherFrameLights(scene.get(), 2, 2);
    EXPECT_EQ(lists()[0], (std::vector<Entry>{{-666, {}}}));
    for (SceneList& l : scene->frameLightLists) clearFrameLightList(&l);
    // An object carrying light 4 (its first slot): its slot opens the node
    // in list 0 first, the daylight follows, its own light goes to list 1.
    added(4, -1, -1);
    gatherFrameLights(scene.get(), 2, 2);
    const Lists l = lists();
    EXPECT_EQ(l[0], (std::vector<Entry>{{4, {}}, {-666, {}}}));
    EXPECT_EQ(l[1], (std::vector<Entry>{{4, {}}}));
}

TEST_F(FrameLightLists, ADeviceLightSwitchedOffOrOutsideTheTableIsNotListed)
{
    device->lights[2].enabled = 0;
    world(2, 9, 7000);
    world(1, -1, -1);
    gatherFrameLights(scene.get(), 2, 2);
    const Lists l = lists();
    EXPECT_EQ(l[0], (std::vector<Entry>{{1, {1}}}));
    EXPECT_TRUE(l[1].empty());
    EXPECT_TRUE(l[2].empty());
}

// The gathering as written: every accepted (object, slot) pair rescans all
// world objects and searches the node's list; then each list's added
// objects open their lights' nodes, and a list left empty brings the
// daylight into the first (ending the gathering when no world object is
// skinned or without faces and the daylight is in the scene).
std::vector<std::vector<std::pair<int32_t, std::vector<int32_t>>>> naiveLists(const SceneContext* s)
{
    std::vector<std::vector<std::pair<int32_t, std::vector<int32_t>>>> out(3);
    auto node = [&](int g, int32_t L) -> std::vector<int32_t>& {
        for (auto& e : out[g])
            if (e.first == L) return e.second;
        out[g].push_back({L, {}});
        return out[g].back().second;
    };
    auto has = [](const std::vector<int32_t>& v, int32_t x) {
        for (int32_t y : v)
            if (y == x) return true;
        return false;
    };
    auto accepted = [&](int32_t L) {
        if (L == kFrameDaylight) return s->renderDrawDaylight != 0;
        return L >= 0 && L < s->device->lightCount && s->device->lights[L].enabled != 0;
    };
    for (int g = 0; g < 3; g++) {
        for (int k = 0; k < s->worldCount; k++) {
            const MeshObject* w = s->worldObjects[k];
            if (!w || s->worldBoneTrees[k] || w->boneTree) continue;
            if (!(objectFrameVisible(w) || w->radius > 32.0f) || objectShadowVisible(w) != 1 || w->daylightDrawn)
                continue;
            const int32_t L = w->lightLinks[g];
            if (!accepted(L)) continue;
            std::vector<int32_t>& list = node(g, L);
            if (!has(list, k)) list.push_back(k);
            for (int m = 0; m < s->worldCount; m++) {
                const MeshObject* o = s->worldObjects[m];
                if (!o || o->daylightDrawn || has(list, m)) continue;
                for (int slot = 0; slot < 3; slot++)
                    if (o->lightLinks[slot] == L) list.push_back(m);
            }
        }
        for (int a = 0; a < s->addedCount; a++) {
            const MeshObject* o = s->addedObjects[a];
            if (!o || (o->containerIndex >= 0 && !objectFrameVisible(o) && !(o->radius > 32.0f))) continue;
            if (accepted(o->lightLinks[g])) node(g, o->lightLinks[g]);
        }
        if (s->renderDrawDaylight && out[g].empty()) {
            bool special = false;
            for (int k = 0; k < s->worldCount; k++) {
                const MeshObject* w = s->worldObjects[k];
                if (w && (w->daylightDrawn || w->faceCount == 0)) special = true;
            }
            if (special || s->drawSwitches.daylightInScene == 1) node(0, kFrameDaylight);
            if (!special && s->drawSwitches.daylightInScene == 1) break;
        }
        if (s->worldCount == 0) {
            // No world objects: outdoor added objects bring the daylight,
            // each added object's own first light enters the second list.
            bool outdoor = false;
            for (int a = 0; a < s->addedCount; a++)
                if (s->addedObjects[a] && (s->addedObjects[a]->drawFlags & 3) == 2) outdoor = true;
            if (outdoor && s->renderDrawDaylight) node(0, kFrameDaylight);
            for (int a = 0; a < s->addedCount; a++) {
                const int32_t own = s->addedObjects[a] ? s->addedObjects[a]->lightLinks[0] : -1;
                if (own >= 0 && own < kDeviceLightCount && s->renderDrawLights) node(1, own);
            }
        }
    }
    return out;
}

// Random tables of world objects (slots naming no light, the daylight,
// lights 0 to 5 or light 6 switched off; hidden, not casting, skinned, with
// bone trees, without faces, large, missing) and added objects (in or out
// of a container, hidden, large): the lists are those of the rescan as
// written.
TEST_F(FrameLightLists, TheListsAreThoseOfTheSlotBySlotRescan)
{
    std::mt19937 random(7);
    device->lights[6].enabled = 0;
    for (int round = 0; round < 60; round++) {
        SCOPED_TRACE(round);
        for (SceneList& list : scene->frameLightLists) clearFrameLightList(&list);
        for (int k = 0; k < scene->worldCount; k++) scene->worldBoneTrees[k] = nullptr;
        scene->worldCount = scene->addedCount = 0;
        objects.clear();
        const bool rare = round % 3 == 0;  // few special objects: the daylight's own rules show
        scene->drawSwitches.daylightInScene = random() % 2;
        // Every fifth round the third slots name nothing, so that the third
        // list stays empty and the daylight's rules for it show.
        const bool emptyThird = round % 5 == 3;
        int place = 0;
        auto slot = [&] {
            const int32_t v = int32_t(random() % 10) - 1;  // -1 none, lights 0 to 6, 7 past the count
            if (emptyThird && place++ % 3 == 2) return -1;
            return v == 8 ? kFrameDaylight : v;
        };
        const int worlds = round % 5 == 4 ? 0 : 60;
        for (int k = 0; k < worlds; k++) {
            MeshObject* w = world(slot(), slot(), slot(), random() % 3 != 0);
            w->daylightDrawn = random() % (rare ? 200 : 9) == 0;
            if (random() % 7 == 0) w->radius = 40.0f;
            if (random() % 8 == 0) setObjectShadowVisible(w, 0);
            if (random() % (rare ? 200 : 15) == 0) w->faceCount = 0;
            if (random() % 12 == 0) w->boneTree = reinterpret_cast<BoneTree*>(w);
            if (random() % 12 == 0) scene->worldBoneTrees[k] = reinterpret_cast<BoneTree*>(w);
        }
        if (emptyThird && worlds > 7) {
            // No special object, one without faces or one skinned.
            for (int k = 0; k < worlds; k++) {
                scene->worldObjects[k]->daylightDrawn = 0;
                scene->worldObjects[k]->faceCount = 12;
            }
            const int v = (round / 5) % 3;
            if (v == 0) scene->worldObjects[5]->faceCount = 0;
            if (v == 2) scene->worldObjects[7]->daylightDrawn = 1;
        }
        for (int k = 0; k < scene->worldCount; k++)
            if (random() % 20 == 0 && k != 5 && k != 7) scene->worldObjects[k] = nullptr;
        for (int a = 0; a < 30; a++) {
            MeshObject* o = added(slot(), slot(), slot());
            o->containerIndex = random() % 2 ? -1 : 0;
            if (random() % 3 == 0) setObjectFrameVisible(o, 0);
            if (random() % 7 == 0) o->radius = 40.0f;
            o->drawFlags = random() % (rare ? 40 : 4);
        }
        gatherFrameLights(scene.get(), 2, 2);
        EXPECT_EQ(lists(), naiveLists(scene.get()));
        for (int k = 0; k < scene->worldCount; k++) {
            scene->worldBoneTrees[k] = nullptr;
            if (MeshObject* w = scene->worldObjects[k]) w->boneTree = nullptr;
        }
    }
}

// The entries a cleared list drops are the ones the next gathering takes:
// after the first frame the lists' entries come from those dropped, and
// each comes back as a fresh entry (its links and value the new ones).
TEST_F(FrameLightLists, TheNextGatheringTakesTheEntriesTheClearedListsDropped)
{
    for (int k = 0; k < 30; k++) world(k % 3, (k + 1) % 4, -1);
    const auto entrySet = [&] {
        const std::vector<const SceneListNode*> all = entries();
        return std::set<const SceneListNode*>(all.begin(), all.end());
    };
    gatherFrameLights(scene.get(), 2, 2);
    const Lists first = lists();
    const std::set<const SceneListNode*> made = entrySet();
    ASSERT_FALSE(made.empty());
    for (SceneList& l : scene->frameLightLists) clearFrameLightList(&l);
    gatherFrameLights(scene.get(), 2, 2);
    EXPECT_EQ(lists(), first);
    EXPECT_EQ(entrySet(), made);
    // Fewer entries the next time: each is one of those dropped.
    for (SceneList& l : scene->frameLightLists) clearFrameLightList(&l);
    scene->worldCount = 10;
    gatherFrameLights(scene.get(), 2, 2);
    for (const SceneListNode* e : entries()) EXPECT_TRUE(made.count(e));
    EXPECT_EQ(lists(), naiveLists(scene.get()));
}

// The entries a gathering takes again after a list was cleared are handed
// out in that list's order: the same list made again is made of the same
// entries in the same order (entries made together lie side by side).
TEST_F(FrameLightLists, EntriesTakenAgainComeInTheOrderOfTheirList)
{
    for (int k = 0; k < 40; k++) world(k % 4, -1, -1);
    gatherFrameLights(scene.get(), 2, 2);
    const Lists first = lists();
    const std::vector<const SceneListNode*> made = entries();
    ASSERT_EQ(made.size(), 40u);
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        for (SceneList& l : scene->frameLightLists) clearFrameLightList(&l);
        gatherFrameLights(scene.get(), 2, 2);
        EXPECT_EQ(lists(), first);
        EXPECT_EQ(entries(), made);
    }
    for (SceneList& l : scene->frameLightLists) clearFrameLightList(&l);
}

// Lights whose rescans take more entries than the dropped ones and a new
// block hold: every node's entries are linked both ways in list order, its
// count and last entry agree, and the lists are the rescan's; cleared and
// gathered again, the lists are made of the same entries, and a list
// gathered alone takes them back in its order.
TEST_F(FrameLightLists, RescansPastTheStoresBlocksLinkEveryEntryInOrder)
{
    // Object k names light k % 3 in its first two slots (listed twice) and
    // light 3 in its third, and every seventh one names the daylight first.
    for (int k = 0; k < 800; k++) world(k % 7 == 0 ? kFrameDaylight : k % 3, k % 3, 3);
    const auto checkLinks = [&] {
        for (const SceneList& list : scene->frameLightLists)
            for (SceneListNode* n = list.first; n; n = n->next) {
                const SceneList& objects = frameLightObjects(n)->objects;
                const SceneListNode* previous = nullptr;
                int32_t count = 0;
                for (const SceneListNode* e = objects.first; e; e = e->next, ++count) {
                    EXPECT_EQ(e->previous, previous);
                    EXPECT_EQ(e->data, nullptr);
                    previous = e;
                }
                EXPECT_EQ(objects.last, previous);
                EXPECT_EQ(objects.count, count);
                EXPECT_EQ(frameLightObjects(n)->mark, -1);
            }
    };
    gatherFrameLights(scene.get(), 2, 2);
    checkLinks();
    const Lists first = lists();
    EXPECT_EQ(first, naiveLists(scene.get()));
    const std::vector<const SceneListNode*> made = entries();
    EXPECT_GT(made.size(), 3000u);  // more than five of the store's blocks
    for (SceneList& l : scene->frameLightLists) clearFrameLightList(&l);
    gatherFrameLights(scene.get(), 2, 2);
    checkLinks();
    EXPECT_EQ(lists(), first);
    const std::vector<const SceneListNode*> again = entries();
    EXPECT_EQ(std::set<const SceneListNode*>(again.begin(), again.end()),
              std::set<const SceneListNode*>(made.begin(), made.end()));
    // One list alone: its entries come back in its order.
    for (SceneList& l : scene->frameLightLists) clearFrameLightList(&l);
    for (int k = 0; k < scene->worldCount; k++) {
        scene->worldObjects[k]->lightLinks[1] = -1;
        scene->worldObjects[k]->lightLinks[2] = -1;
    }
    gatherFrameLights(scene.get(), 2, 2);
    const Lists one = lists();
    const std::vector<const SceneListNode*> listed = entries();
    EXPECT_EQ(listed.size(), 800u);
    for (SceneList& l : scene->frameLightLists) clearFrameLightList(&l);
    gatherFrameLights(scene.get(), 2, 2);
    checkLinks();
    EXPECT_EQ(lists(), one);
    EXPECT_EQ(entries(), listed);
}

TEST(FrameLightLoop, ListOrderPerMode)
{
    int32_t order[3];
    ASSERT_EQ(frameLightListOrder(0, order), 3);
    EXPECT_EQ(std::vector<int32_t>(order, order + 3), (std::vector<int32_t>{2, 1, 0}));
    ASSERT_EQ(frameLightListOrder(1, order), 2);
    EXPECT_EQ(std::vector<int32_t>(order, order + 2), (std::vector<int32_t>{0, 1}));
    for (int mode : {2, 3}) {
        ASSERT_EQ(frameLightListOrder(mode, order), 3);
        EXPECT_EQ(std::vector<int32_t>(order, order + 3), (std::vector<int32_t>{0, 1, 2}));
    }
}

// The face directions from the corners, in double precision.
std::array<std::array<double, 3>, 4> referenceDirections(double turnDegrees)
{
    const double s = std::sqrt(0.75), a = turnDegrees * 3.14159265358979 / 180.0;
    double c[4][3] = {{0, -1, 0}, {-1, 0.5, 0}, {0.5, 0.5, s}, {0.5, 0.5, -s}};
    for (auto& p : c) {
        // A row vector times the rotation about y: x' = x cos + ..., as the
        // matrix of mat4MulEulersDegrees(0, a, 0) is checked to be below.
        const double x = p[0], z = p[2];
        p[0] = x * std::cos(a) - z * std::sin(a);
        p[2] = x * std::sin(a) + z * std::cos(a);
    }
    double mean[3] = {0, 0, 0};
    for (const auto& p : c)
        for (int j = 0; j < 3; j++) mean[j] += p[j] / 4.0;
    for (auto& p : c)
        for (int j = 0; j < 3; j++) p[j] -= mean[j];
    const int faces[4][3] = {{1, 0, 2}, {1, 0, 3}, {3, 0, 2}, {2, 1, 3}};
    std::array<std::array<double, 3>, 4> out{};
    for (int i = 0; i < 4; i++) {
        double v[3] = {0, 0, 0}, len = 0;
        for (int k = 0; k < 3; k++)
            for (int j = 0; j < 3; j++) v[j] += c[faces[i][k]][j] / 3.0;
        for (double x : v) len += x * x;
        for (int j = 0; j < 3; j++) out[i][j] = v[j] / std::sqrt(len);
    }
    return out;
}

TEST(FourtyDirections, IdentityGivesTheFourFacesOfTheTetrahedron)
{
    Matrix4 m;
    mat4Identity(&m);
    Vector3 dir[4];
    fourtyFaceDirections(m, dir);
    const float expected[4][3] = {
        {-0.4682f, -0.3511f, 0.8109f}, {-0.4682f, -0.3511f, -0.8109f}, {0.9363f, -0.3511f, 0.0f}, {0, 1, 0}};
    const auto ref = referenceDirections(0);
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(dir[i].x, expected[i][0], 1e-4);
        EXPECT_NEAR(dir[i].y, expected[i][1], 1e-4);
        EXPECT_NEAR(dir[i].z, expected[i][2], 1e-4);
        EXPECT_NEAR(dir[i].x, ref[i][0], 1e-6);
        EXPECT_NEAR(dir[i].z, ref[i][2], 1e-6);
    }
}

TEST(FourtyDirections, ATurnAboutTheVerticalTurnsThreeFacesAndKeepsTheUpwardOne)
{
    Matrix4 m;
    mat4Identity(&m);
    mat4MulEulersDegrees(&m, 0, 90, 0);
    // The sense of the turn: where the matrix sends the x axis.
    const double sense = m.m[2] > 0 ? 1.0 : -1.0;
    Vector3 dir[4];
    fourtyFaceDirections(m, dir);
    const auto ref = referenceDirections(90.0 * sense);
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(dir[i].x, ref[i][0], 1e-5);
        EXPECT_NEAR(dir[i].y, ref[i][1], 1e-5);
        EXPECT_NEAR(dir[i].z, ref[i][2], 1e-5);
    }
    EXPECT_NEAR(dir[3].x, 0, 1e-6);
    EXPECT_NEAR(dir[3].y, 1, 1e-6);
    EXPECT_NEAR(dir[3].z, 0, 1e-6);
    // Face 2 (along +x at rest) now lies along z.
    EXPECT_NEAR(std::fabs(dir[2].z), 0.9363, 1e-4);
    EXPECT_NEAR(dir[2].x, 0, 1e-5);
}

TEST(FrameLightConstants, RangeOfTwelveInSinglePrecision)
{
    const Vector3 r = lightRangeVector(12.0f);
    EXPECT_FLOAT_EQ(r.x, 12.0f);
    EXPECT_FLOAT_EQ(r.y, 8.4f);
    EXPECT_NEAR(r.z, 0.2777778f, 1e-7);
    const float inner = 12.0f * 8.4f / 12.0f;
    EXPECT_EQ(r.z, 1.0f / (12.0f - inner));
}

TEST(FrameLightConstants, LightmapPagesOfTheTwoSlotFilters)
{
    struct Case {
        int s, m, first, second;
    };
    const Case cases[] = {{0, 7, 0, 0}, {9, 0, 9, 9}, {9, 1, 0, 9}, {9, 2, 9, 0}, {9, 3, 8, 6},
                          {9, 4, 9, 9}, {9, 5, 8, 9}, {9, 6, 9, 7}, {9, 7, 8, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m);
        EXPECT_EQ(lightmapPageForSlot1(c.s, c.m), c.first);
        EXPECT_EQ(lightmapPageForSlot2(c.s, c.m), c.second);
    }
}

}  // namespace
