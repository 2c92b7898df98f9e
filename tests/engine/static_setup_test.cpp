// The static set-up: the process-wide objects in their construction order
// with their capacities and first states, and the release in reverse.
#include "engine/static_setup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/matrix4.h"
#include "base/random_table.h"
#include "bindings/script_bindings.h"
#include "engine/secondary_scenes.h"
#include "mesh/contour_triangulator.h"
#include "mesh/mesh_builder.h"
#include "mesh/object_break.h"
#include "net/net_discovery.h"
#include "physics/world_2d.h"
#include "procgen/forms.h"
#include "procgen/metaballs.h"
#include "render/device/effects.h"
#include "scene/plant_hooks.h"
#include "scene/scene_context.h"
#include "scene/scene_light_swap.h"
#include "scene_physics/env_slots.h"
#include "script/compiler/const_eval.h"
#include "script/runtime/linked_list_table.h"
#include "ui/interface_elements.h"

namespace {

// Both the expected order and the exact texts of the log, which puts "construct " or "release "
// before each name. An object added to the set-up needs its line at the same place here.
const std::vector<std::string> kOrder = {
    "BuiltinEffectTable and its effect objects",
    "fastSine constants of the math routines",
    "linkAnchorBody",
    "triangulation tolerances",
    "fixedRandomTable",
    "form origin",
    "key tables of mainSceneAnimation",
    "metaball contexts",
    "plant routines",
    "RenderDevice",
    "mainScene",
    "thunderBanks",
    "discoveryListener",
    "discoveryAnnouncer",
    "mesh split builder",
    "nurbsBuilder",
    "volumeBanks",
    "WindowingSystem",
    "fixed-object builder",
    "linkedListArrays",
    "physics2DWorlds",
    "secondarySceneMatrices",
    "ScriptBindingTable",
    "volumeWorkObject",
    "bitmapFonts",
    "videoSlots",
    "Text3DFont",
    "interfaceElements",
    "deviceLightBackup",
    "sceneDataLightBackup",
    "sharedScriptScratch",
    "fastSine constants of the script code generator and run time",
};

// Runs one full cycle on the real process-wide objects: release, spoil some values, set up, check,
// fill a few containers, release again. The order of these parts matters, because each check
// relies on what the part before it left behind.
TEST(StaticSetup, ConstructsInOrderAndReleasesInReverse)
{
    // The list of names can be read whether or not the set-up has run.
    EXPECT_EQ(staticSetupObjects(), kOrder);
    // Earlier tests of the program may have run the set-up: it is released
    // here and made again at the end, so the test starts from a process that
    // has none and leaves the state as it found it.
    const bool doneBefore = staticSetupDone();
    releaseStaticSetup();
    ASSERT_FALSE(staticSetupDone());
    // These values are spoiled while nothing is set up. The defaults found later, such as port
    // 6666 instead of 1, must then have been written by the set-up and cannot be left over from
    // static initialisation.
    netListener.port = 1;
    netAnnouncer.count = 5;
    formOrigin = {3.0f, -2.0f};
    // The first and last matrix are spoiled, so a loop that starts late or stops early shows.
    secondarySceneMatrices[1023].m[5] = 7.0f;
    secondarySceneMatrices[0].m[12] = 3.0f;
    deviceLightBackup[1023].enabled = 0;
    deviceLightBackup[0].range = 9.0f;
    sceneDataLightBackup[512].enabled = 0;
    runStaticSetup({registerScriptBindings});
    ASSERT_TRUE(staticSetupDone());
    std::vector<std::string> constructed;
    for (const std::string& o : kOrder) constructed.push_back("construct " + o);
    // Holds only construct lines, so any lines of the release above are gone: a set-up starts its
    // log afresh.
    EXPECT_EQ(staticSetupLog(), constructed);

    // What the rest of the system finds on its first use.
    EXPECT_FLOAT_EQ(triangulationTolerances[0], 0.001f);
    EXPECT_FLOAT_EQ(triangulationTolerances[1], 0.001f);
    EXPECT_FLOAT_EQ(triangulationTolerances[2], 0.00001f);
    ASSERT_NE(fixedRandomTable, nullptr);
    EXPECT_EQ(fixedRandomTableCount, 1000);
    // Fixed numbers can be expected because the table is filled the same way in every process.
    EXPECT_EQ(fixedRandomTable[0], 13716);
    EXPECT_EQ(fixedRandomTable[4], 4954);
    EXPECT_EQ(formOrigin.x, 0.0f);
    EXPECT_EQ(formOrigin.y, 0.0f);
    for (const MetaballSet* set : {scriptMetaballs, sceneMetaballs}) {
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->sphereCount, 0);
        EXPECT_EQ(set->cellCount, -1);
        EXPECT_EQ(set->refinementLimit, 4);
    }
    // Two separate sets, so spheres added from a script do not land in the scene's set.
    EXPECT_NE(scriptMetaballs, sceneMetaballs);
    EXPECT_NE(scenePlantRoutines().releaseGenerators, nullptr);
    EXPECT_NE(BuiltinEffectTable[44].script, nullptr);
    // The table has one entry more than kBuiltinEffectCount, and its null effect marks the end.
    EXPECT_EQ(BuiltinEffectTable[kBuiltinEffectCount].effect, nullptr);
    EXPECT_EQ(mainScene.zfar, 10000.0f);
    // Index 8191 here and 16383 below lie deep in their tables, so the defaults are shown to reach
    // far beyond the first entries.
    EXPECT_EQ(mainScene.addedPropNumber[8191], -666);
    EXPECT_EQ(mainScene.clones[16383].scale.z, 1.0f);
    EXPECT_NE(mainScene.imageWorkBuffer, nullptr);
    EXPECT_EQ(mainScene.renderMode, 0);
    EXPECT_EQ(currentScene, &mainScene);
    for (const NetDiscovery* d : {&netListener, &netAnnouncer}) {
        EXPECT_EQ(d->port, 6666);
        EXPECT_EQ(d->count, 0);
        EXPECT_EQ(d->gotSender.load(), 0);
    }
    EXPECT_EQ(fixedObjectsBuilder.vertexCapacity, 150000);
    EXPECT_EQ(fixedObjectsBuilder.faceCapacity, 50000);
    EXPECT_EQ(fixedObjectsBuilder.vertexCount, 0);
    EXPECT_EQ(breakBuilder.vertexCapacity, 30000);
    EXPECT_EQ(breakBuilder.faceCapacity, 30000);
    // A low and a high slot stand for the whole table: each exists but has no lists until a
    // program allocates some.
    for (int slot : {0, 127}) {
        const LinkedListArray* array = linkedListArray(slot);
        ASSERT_NE(array, nullptr);
        EXPECT_EQ(array->count, 0);
        EXPECT_EQ(array->lists, nullptr);
    }
    EXPECT_EQ(world2D(15)->precisionVel, 0.001f);
    EXPECT_EQ(world2D(15)->joints[63][31].limit, -1.0f);
    EXPECT_EQ(current2DWorld, 0);
    // Every stored matrix the identity until a program stores one.
    for (int n : {0, 1023}) {
        Matrix4 identity;
        mat4Identity(&identity);
        for (int k = 0; k < 16; k++) EXPECT_EQ(secondarySceneMatrices[n].m[k], identity.m[k]) << n << " " << k;
    }
    for (const LightRecord* table : {deviceLightBackup, sceneDataLightBackup})
        for (int i : {0, 512, 1023}) {
            EXPECT_EQ(table[i].enabled, 1) << i;
            EXPECT_EQ(table[i].range, 0.0f) << i;
        }
    // The shared scratch record owns its buffers, in their sizes.
    EXPECT_EQ(sharedWorkspace.workspaceState, 0);
    ASSERT_NE(sharedWorkspace.bigTextB, nullptr);
    ASSERT_NE(sharedWorkspace.scratchTexts, nullptr);
    ASSERT_NE(sharedWorkspace.lineTexts[15], nullptr);
    ASSERT_NE(sharedWorkspace.text512c, nullptr);
    EXPECT_EQ(sharedWorkspace.unitScale, 1.0f);
    const int glow = findScriptGlobal("GLOW");
    ASSERT_GE(glow, 0);
    // The script name is bound to the address of the main scene's field, so a script that writes
    // GLOW changes that field directly.
    EXPECT_EQ(scriptGlobalAt(glow)->intVar, &mainScene.glowValue);

    runStaticSetup({registerScriptBindings});  // a second set-up does nothing
    // Only the size is compared: any object constructed again would have added a line.
    EXPECT_EQ(staticSetupLog().size(), kOrder.size());

    // Puts something into a list slot, an interface element and a physics world. Without this, the
    // empty state checked after the release would prove nothing, since they start empty.
    ASSERT_TRUE(allocateLinkedLists(linkedListArray(3), 4));
    // The element is made a list first and gets its item with the second command; the span above 0
    // confirms that the item arrived.
    interfaceCommand(7, kInterfaceList, kInterfaceSet, "", "", nullptr);
    interfaceCommand(7, 0, kInterfaceFill, "a", "", nullptr);
    ASSERT_GT(interfaceItemSpan(interfaceElementAt(7)), 0);
    ASSERT_GE(add2DDynamicBall(world2D(2), 1.0f), 0);
    releaseStaticSetup();
    EXPECT_FALSE(staticSetupDone());
    // The release adds to the log of the set-up, so the expected text is all construct lines
    // followed by the release lines from the last object to the first.
    std::vector<std::string> expected = constructed;
    for (auto o = kOrder.rbegin(); o != kOrder.rend(); ++o) expected.push_back("release " + *o);
    EXPECT_EQ(staticSetupLog(), expected);
    EXPECT_EQ(fixedRandomTable, nullptr);
    // The count goes to 0 together with the pointer, so code that checks an index against it does
    // not reach the freed table.
    EXPECT_EQ(fixedRandomTableCount, 0);
    EXPECT_EQ(mainScene.imageWorkBuffer, nullptr);
    // The slot itself can still be read after the release; only its content is gone. The same
    // holds for the physics world and the interface element below.
    EXPECT_EQ(linkedListArray(3)->count, 0);
    EXPECT_EQ(world2D(2)->dynamicCount, 0);
    EXPECT_EQ(fixedObjectsBuilder.vertices, nullptr);
    EXPECT_EQ(scriptMetaballs, nullptr);
    EXPECT_EQ(sceneMetaballs, nullptr);
    EXPECT_EQ(scenePlantRoutines().releaseGenerators, nullptr);
    EXPECT_EQ(interfaceElementAt(7)->kind, kInterfaceFree);
    EXPECT_EQ(interfaceItemSpan(interfaceElementAt(7)), 0);
    // -1 tells a released record from the 0 it has after the set-up.
    EXPECT_EQ(sharedWorkspace.workspaceState, -1);
    EXPECT_EQ(sharedWorkspace.bigTextB, nullptr);
    releaseStaticSetup();  // a second release does nothing
    EXPECT_EQ(staticSetupLog(), expected);
    // Puts the set-up back only if it was there at the start, for tests that run later in the same
    // process.
    if (doneBefore) runStaticSetup({registerScriptBindings});
}

}  // namespace
