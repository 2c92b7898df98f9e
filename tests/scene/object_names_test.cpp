// Names, tags, groups and distances over the scene's object tables, and the
// selection of the editing natives, which forgets an object as it is freed.
#include "scene/object_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "scene/scene_context.h"
#include "scene/selected_object.h"

namespace {

// Each test runs on its own scene, whose world and added tables it fills through the helpers with
// MeshObjects that carry a name and sometimes a text. The append calls return slot numbers, and
// the checks read the scene's arrays at those numbers. Objects left in a table are deleted at
// teardown. The selection and the two group arrays live outside the scene, so they are reset there
// as well, or one test's values would reach the next.
class ObjectNames : public ::testing::Test {
protected:
    SceneContextPtr scene = makeSceneContext();

    // The scene member outlives this call, so its tables can still be walked. Every slot below
    // each count is passed to deleteMeshObject, which is why a test that empties a slot or frees
    // its object must fill the slot again.
    void TearDown() override
    {
        clearSelectedObject();
        for (int i = 0; i < scene->worldCount; i++) deleteMeshObject(scene->worldObjects[i]);
        for (int i = 0; i < scene->addedCount; i++) deleteMeshObject(scene->addedObjects[i]);
        for (int32_t& g : addedObjectGroups) g = 0;
        for (int32_t& g : worldObjectGroups) g = 0;
    }
    // The caller owns the result until it is appended to a table. A name too long for the field is
    // cut by snprintf, and the text length leaves out the terminator.
    MeshObject* named(const char* name, const char* text = nullptr)
    {
        MeshObject* o = newMeshObject();
        std::snprintf(o->name, sizeof o->name, "%s", name);
        if (text) MeshObject_setText(o, text, static_cast<int>(std::strlen(text)));
        return o;
    }
    int world(const char* name) { return appendSceneWorldObject(scene.get(), named(name)); }
    int added(const char* name, const char* text = nullptr)
    {
        return appendSceneAddedObject(scene.get(), named(name, text));
    }
};

TEST_F(ObjectNames, SearchesMatchWholeNamesCaseSensitive)
{
    world("A");
    world("B");
    world("A");
    EXPECT_EQ(findWorldObjectByName(scene.get(), "A", 0), 0);
    // The search starts at the given slot: from 1 it passes the A in slot 0 and finds slot 2, from
    // 3 (the count) it finds nothing, and -1 acts like 0.
    EXPECT_EQ(findWorldObjectByName(scene.get(), "A", 1), 2);
    EXPECT_EQ(findWorldObjectByName(scene.get(), "A", 3), -1);
    EXPECT_EQ(findWorldObjectByName(scene.get(), "A", -1), 0);
    EXPECT_EQ(findWorldObjectByName(scene.get(), "a", 0), -1);
    EXPECT_EQ(findWorldObjectByName(scene.get(), "", 0), -1);
    EXPECT_EQ(findAddedObjectByName(scene.get(), "A", 0), -1);
    // An empty slot below the count is passed over.
    MeshObject* first = scene->worldObjects[0];
    // The count stays 3 while slot 0 is empty. The pointer is put back afterwards so that teardown
    // deletes the object.
    scene->worldObjects[0] = nullptr;
    EXPECT_EQ(findWorldObjectByName(scene.get(), "A", 0), 2);
    scene->worldObjects[0] = first;
}

TEST_F(ObjectNames, ScriptTagsAreSubstringsOfALine)
{
    MeshObject* o = named("X", "DRAWLAST\nLOD 2");
    EXPECT_TRUE(objectHasScriptTag(o, "LOD"));
    EXPECT_TRUE(objectHasScriptTag(o, "DRAW"));
    EXPECT_TRUE(objectHasScriptTag(o, "LOD 2"));
    EXPECT_FALSE(objectHasScriptTag(o, "draw"));
    EXPECT_FALSE(objectHasScriptTag(o, "LAST\nLOD"));
    EXPECT_FALSE(objectHasScriptTag(o, std::string(130, 'D').c_str()));
    MeshObject_setText(o, "", 0);
    EXPECT_FALSE(objectHasScriptTag(o, "LOD"));
    // A line longer than 256 characters ends the scan.
    const std::string text = std::string(300, 'x') + "\nLOD";
    MeshObject_setText(o, text.c_str(), static_cast<int>(text.size()));
    EXPECT_FALSE(objectHasScriptTag(o, "LOD"));
    // This object was never appended, so teardown would not reach it.
    deleteMeshObject(o);
}

TEST_F(ObjectNames, GroupsAndNamesSelectWhatTheyName)
{
    added("DOOR");
    added("DOOR2");
    added("DOOR");
    // Groups are indexed by added slot: slot 1 joins group 7 while slots 0 and 2 stay in group 0.
    addedObjectGroups[1] = 7;
    setAddedGroupVisible(scene.get(), 7, 0);
    EXPECT_EQ(scene->addedVisible[0], 1);
    EXPECT_EQ(scene->addedVisible[1], 0);
    setAddedGroupVisible(scene.get(), 99, 0);  // no object of group 99
    EXPECT_EQ(scene->addedVisible[0], 1);
    EXPECT_EQ(scene->addedVisible[2], 1);
    // Whole names count here, so DOOR2 in slot 1 keeps tag 0.
    tagAddedObjectsNamed(scene.get(), "DOOR", 5);
    EXPECT_EQ(scene->tagAdded[0], 5);
    EXPECT_EQ(scene->tagAdded[1], 0);
    EXPECT_EQ(scene->tagAdded[2], 5);
    world("DOOR");
    tagWorldObjectsNamed(scene.get(), "DOOR", 3);
    EXPECT_EQ(scene->tagWorld[0], 3);
}

TEST_F(ObjectNames, CloserTagsSkipHiddenAddedObjectsOnly)
{
    // Each pass adds one object to both tables, so slots 0 and 1 exist in each, 1 unit from the
    // origin with a radius of 2.
    for (int i = 0; i < 2; i++) {
        const int a = added("A");
        MeshObject* o = scene->addedObjects[a];
        o->drawRadius = 2.0f;
        mat4Identity(&o->worldMatrix);
        o->worldMatrix.m[12] = 1.0f;
        const int w = world("W");
        MeshObject* ow = scene->worldObjects[w];
        ow->drawRadius = 2.0f;
        mat4Identity(&ow->worldMatrix);
        ow->worldMatrix.m[12] = 1.0f;
    }
    scene->addedVisible[1] = 0;
    scene->worldVisible[1] = 0;
    scene->addedObjects[0]->worldMatrix.m[12] = 5.0f;  // out of reach
    tagAddedObjectsCloser(scene.get(), {0, 0, 0});
    tagWorldObjectsCloser(scene.get(), {0, 0, 0});
    EXPECT_EQ(scene->tagAdded[0], 0);
    EXPECT_EQ(scene->tagAdded[1], 0);
    EXPECT_EQ(scene->tagWorld[0], 1);
    EXPECT_EQ(scene->tagWorld[1], 1);
    // Visibility is the one thing changed before the second call, so it alone kept slot 1
    // untagged.
    scene->addedVisible[1] = 1;
    tagAddedObjectsCloser(scene.get(), {0, 0, 0});
    EXPECT_EQ(scene->tagAdded[1], 1);
}

TEST_F(ObjectNames, TagObjectsAreNamedTagAndHoldTheKeyAndNumber)
{
    // Slots 0 and 3 both qualify for key 12 and the result is 3, so the last match wins. Slot 1
    // holds the text but fails on its name.
    added("TAG", "door key12 here");
    added("TAG1", "key12");
    added("TAG", "key1");
    added("TAG", "x key12");
    added("TAG", "k");
    EXPECT_EQ(findAddedTagObject(scene.get(), "key", 12), 3);
    EXPECT_EQ(findAddedTagObject(scene.get(), "key", 1), 3);  // key12 holds key1 too
    EXPECT_EQ(findAddedTagObject(scene.get(), "key", 7), -1);
    EXPECT_EQ(findAddedTagObject(scene.get(), "k", -1), -1);
    EXPECT_EQ(findAddedTagObject(scene.get(), std::string(200, 'k').c_str(), 1), -1);
}

TEST_F(ObjectNames, SelectionChecksTheNumberAndForgetsFreedObjects)
{
    added("A");
    added("B");
    ASSERT_TRUE(selectAddedObject(scene.get(), 1));
    EXPECT_EQ(selectedObject, scene->addedObjects[1]);
    EXPECT_EQ(selectedAddedObject, 1);
    EXPECT_EQ(selectedWorldObject, -1);
    // A number outside 0 to count - 1 leaves the earlier selection alone, unlike the empty slot
    // below, which clears it.
    EXPECT_FALSE(selectAddedObject(scene.get(), -1));
    EXPECT_FALSE(selectAddedObject(scene.get(), 2));
    EXPECT_EQ(selectedObject, scene->addedObjects[1]);
    world("W");
    ASSERT_TRUE(selectWorldObjectSlot(scene.get(), 0));
    EXPECT_EQ(selectedWorldObject, 0);
    EXPECT_EQ(selectedAddedObject, -1);
    // An empty slot in range: nothing selected.
    MeshObject* kept = scene->addedObjects[0];
    scene->addedObjects[0] = nullptr;
    EXPECT_FALSE(selectAddedObject(scene.get(), 0));
    EXPECT_EQ(selectedObject, nullptr);
    scene->addedObjects[0] = kept;
    // Freeing the selected object forgets it; freeing another does not.
    ASSERT_TRUE(selectAddedObject(scene.get(), 1));
    deleteMeshObject(scene->addedObjects[0]);
    scene->addedObjects[0] = named("A");
    EXPECT_EQ(selectedObject, scene->addedObjects[1]);
    deleteMeshObject(scene->addedObjects[1]);
    scene->addedObjects[1] = named("B");
    EXPECT_EQ(selectedObject, nullptr);
    EXPECT_EQ(selectedAddedObject, -1);
    MeshObject onStack;
    MeshObject_construct(&onStack);
    // The selection is set by hand to an object in no table, which shows that destruction alone
    // clears it, without deleteMeshObject.
    selectedObject = &onStack;
    MeshObject_destruct(&onStack);
    EXPECT_EQ(selectedObject, nullptr);
}

}  // namespace
