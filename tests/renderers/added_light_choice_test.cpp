// The remembered nearest-light choices of added objects give, call after
// call, what selectNearestLights gives for the same object at that moment:
// across changes of the object's slots, its position (bit for bit), the
// visible-light list (an entry moved, renumbered, added, the count made
// negative), the light scene, a walk not begun, and for an object inside a
// holder the holder's slots, the light records they name, another holder,
// a holder number past the table and another object in the holder's place.
#include "renderers/added_light_choice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "mesh/mesh_object.h"
#include "scene/light_selection.h"
#include "scene/scene_context.h"

namespace {

class AddedLightChoice : public ::testing::Test {
protected:
    SceneContextPtr scene = makeSceneContext();
    SceneContextPtr other = makeSceneContext();
    std::deque<MeshObject> objects;

    void SetUp() override
    {
        ASSERT_TRUE(scene && other);
        for (SceneContext* s : {scene.get(), other.get()}) {
            VisibleLights& v = s->visibleLights;
            v.count = 0;
            for (int k = 0; k < 6; ++k) {
                v.lightNumbers[k] = k;
                v.spheres[k] = {float(k * 3), 0, float(s == other.get() ? 5 : 0), 400.0f};
                s->lights[k].position = {v.spheres[k].x, v.spheres[k].y, v.spheres[k].z};
                v.count++;
            }
        }
    }
    void TearDown() override
    {
        for (MeshObject& o : objects) MeshObject_destruct(&o);
    }
    MeshObject& object(int l0, int l1, int l2)
    {
        objects.emplace_back();
        MeshObject& o = objects.back();
        MeshObject_construct(&o);
        o.lightLinks[0] = l0;
        o.lightLinks[1] = l1;
        o.lightLinks[2] = l2;
        o.containerIndex = -1;
        return o;
    }
    static std::vector<int> fresh(const SceneContext* l, const MeshObject& o, Vector3 p)
    {
        int a, b, c;
        selectNearestLights(l, &o, p, o.containerIndex, &a, &b, &c, l);
        return {a, b, c};
    }
    static std::vector<int> remembered(AddedLightChoices& choices, const SceneContext* l, int j, const MeshObject& o,
                                       Vector3 p)
    {
        int32_t out[3] = {7, 7, 7};
        choices.choose(l, j, &o, p, out);
        return {out[0], out[1], out[2]};
    }
};

TEST_F(AddedLightChoice, EveryChoiceIsTheSearchsChoiceAtThatMoment)
{
    MeshObject& a = object(-666, 2, -1);
    MeshObject& b = object(-666, -1, -1);
    MeshObject& holder = object(1, 3, -1);
    MeshObject& second = object(-666, 4, 2);
    MeshObject& replacement = object(2, -1, 0);
    scene->worldObjects[0] = &holder;
    scene->worldObjects[1] = &second;
    scene->worldCount = 2;
    MeshObject& held = object(-666, -1, -1);
    held.containerIndex = 0;
    Vector3 pa = {1, 0, 0}, pb = {8, 0, 0}, ph = {4, 0, 0};
    VisibleLights& v = scene->visibleLights;
    const SceneContext* l = scene.get();
    struct Step {
        std::string what;
        std::function<void()> change;
    } steps[] = {
        {"nothing", [] {}},
        {"nothing again", [] {}},
        {"a's second slot", [&] { a.lightLinks[1] = 4; }},
        {"a's third slot", [&] { a.lightLinks[2] = 5; }},
        {"a's first slot", [&] { a.lightLinks[0] = 0; }},
        {"a moved", [&] { pa = {14, 0, 0}; }},
        {"b moved to -0", [&] { pb = {-0.0f, 0, 0}; }},
        {"b moved to +0", [&] { pb = {0.0f, 0, 0}; }},
        {"a NaN position", [&] { pa = {NAN, 0, 0}; }},
        {"a light moved", [&] { v.spheres[3].x = 1.0f; }},
        {"a light out of reach", [&] { v.spheres[0].reach2 = 0.5f; }},
        {"a light renumbered", [&] { v.lightNumbers[3] = 9; }},
        {"a light added",
         [&] {
             v.lightNumbers[v.count] = 12;
             v.spheres[v.count++] = {8.5f, 0, 0, 100};
         }},
        {"the list emptied", [&] { v.count = 0; }},
        {"the count negative", [&] { v.count = -3; }},
        {"the list back", [&] { v.count = 7; }},
        {"the holder's slots",
         [&] {
             holder.lightLinks[0] = 5;
             holder.lightLinks[1] = -1;
         }},
        {"the holder's light record moved", [&] { scene->lights[5].position = {40, 0, 0}; }},
        {"the holder's light record moved back", [&] { scene->lights[5].position = {15, 0, 0}; }},
        {"a light record no slot names moved", [&] { scene->lights[4].position = {-9, 0, 0}; }},
        {"the holder's slot past the records", [&] { holder.lightLinks[2] = kSceneLights + 2; }},
        {"another holder", [&] { held.containerIndex = 1; }},
        {"its light record moved", [&] { scene->lights[2].position = {-20, 0, 0}; }},
        {"a holder number past the table", [&] { held.containerIndex = 40; }},
        {"the first holder again", [&] { held.containerIndex = 0; }},
        {"another object in the holder's place", [&] { scene->worldObjects[0] = &replacement; }},
        {"its own slots those of the holder", [&] { std::copy_n(replacement.lightLinks, 3, held.lightLinks); }},
        {"out of the holder", [&] { held.containerIndex = -1; }},
        {"into the holder again", [&] { held.containerIndex = 0; }},
        {"its own slots the daylight and two gaps", [&] { std::copy_n(b.lightLinks, 3, held.lightLinks); }},
        {"a holder number past the table again", [&] { held.containerIndex = 41; }},
        {"out of it", [&] { held.containerIndex = -1; }},
        // Slots whose light records stand at the origin or past the records,
        // the same own and in the holder: only the sorting tells them apart.
        {"own slots past the records and at the origin",
         [&] {
             const int32_t slots[3] = {kSceneLights + 2, 0, -1};
             std::copy_n(slots, 3, held.lightLinks);
             std::copy_n(slots, 3, replacement.lightLinks);
         }},
        {"into the holder with the same slots", [&] { held.containerIndex = 0; }},
        {"out of it with the same slots", [&] { held.containerIndex = -1; }},
        {"own slots of one light",
         [&] {
             const int32_t slots[3] = {3, -1, -1};
             std::copy_n(slots, 3, held.lightLinks);
         }},
        {"a holder number past the table once more", [&] { held.containerIndex = 42; }},
        {"another light scene", [&] { l = other.get(); }},
        {"back to the scene", [&] { l = scene.get(); }},
    };
    AddedLightChoices choices;
    for (const Step& s : steps) {
        s.change();
        choices.beginWalk(l);
        EXPECT_EQ(remembered(choices, l, 0, a, pa), fresh(l, a, pa)) << s.what;
        EXPECT_EQ(remembered(choices, l, 1, b, pb), fresh(l, b, pb)) << s.what;
        EXPECT_EQ(remembered(choices, l, 2, held, ph), fresh(l, held, ph)) << s.what;
        // Slot 0 asked for another object standing where a stood.
        MeshObject& c = object(-666, 1, -1);
        EXPECT_EQ(remembered(choices, l, 0, c, pa), fresh(l, c, pa)) << s.what;
        EXPECT_EQ(remembered(choices, l, 0, a, pa), fresh(l, a, pa)) << s.what;
    }
    // A walk begun for one scene: a choice asked for another is searched.
    choices.beginWalk(scene.get());
    EXPECT_EQ(remembered(choices, other.get(), 1, b, pb), fresh(other.get(), b, pb));
    // Slots outside the table are searched, never stored.
    EXPECT_EQ(remembered(choices, scene.get(), -1, a, pa), fresh(scene.get(), a, pa));
    EXPECT_EQ(remembered(choices, scene.get(), kSceneAddedObjects, a, pa), fresh(scene.get(), a, pa));
}

// The choice of an object in a walk is remembered: a change the inputs do
// not see (a light record an object with its own slots never reads) leaves
// it, and a changed list is noticed only at the next walk's start.
TEST_F(AddedLightChoice, AChoiceStandsWhileItsInputsStand)
{
    MeshObject& a = object(-666, 2, -1);
    const Vector3 p = {1, 0, 0};
    AddedLightChoices choices;
    choices.beginWalk(scene.get());
    const std::vector<int> first = remembered(choices, scene.get(), 0, a, p);
    EXPECT_EQ(first, fresh(scene.get(), a, p));
    // Moved under the remembered choice without a new walk: the old answer.
    scene->visibleLights.spheres[0] = {30, 0, 0, 400};
    scene->visibleLights.spheres[1] = {1, 0, 0, 400};
    ASSERT_NE(fresh(scene.get(), a, p), first);
    EXPECT_EQ(remembered(choices, scene.get(), 0, a, p), first);
    choices.beginWalk(scene.get());
    EXPECT_EQ(remembered(choices, scene.get(), 0, a, p), fresh(scene.get(), a, p));
    // An object inside a holder: its choice stands too.
    MeshObject& holder = object(4, -1, -1);
    scene->worldObjects[0] = &holder;
    scene->worldCount = 1;
    MeshObject& held = object(-666, -1, -1);
    held.containerIndex = 0;
    const std::vector<int> heldFirst = remembered(choices, scene.get(), 1, held, p);
    EXPECT_EQ(heldFirst, fresh(scene.get(), held, p));
    scene->visibleLights.spheres[1] = {30, 0, 0, 400};
    ASSERT_NE(fresh(scene.get(), held, p), heldFirst);
    EXPECT_EQ(remembered(choices, scene.get(), 1, held, p), heldFirst);
}

}  // namespace
