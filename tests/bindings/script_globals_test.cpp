// The globals run: names, kinds, start values, shared variables and the
// engine fields some globals name.
#include <bit>
#include <cstring>

#include <gtest/gtest.h>

#include "bindings/script_bindings.h"
#include "scene/engine_globals.h"
#include "scene/scene_animation.h"
#include "scene/scene_context.h"

namespace {

// Dereferences the lookup unchecked, so the index must lie in 0 to kScriptGlobalCount - 1;
// scriptGlobalAt gives null at kScriptGlobalCount itself.
const ScriptBinding& global(int index) { return *scriptGlobalAt(index); }

int32_t intValue(const char* name)
{
    int i = findScriptGlobal(name);
    // A found name has an index of at least 1: record 0 is the reserved one that no lookup
    // returns, and a miss gives -1.
    EXPECT_GT(i, 0) << name;
    return *global(i).intVar;
}

TEST(ScriptGlobals, RunShapeAndKinds)
{
    registerScriptBindings();
    int ints = 0, floats = 0;
    for (int i = 0; i < kScriptGlobalCount; i++) {
        const ScriptBinding& r = global(i);
        ASSERT_TRUE(r.kind == kBindingIntGlobal || r.kind == kBindingFloatGlobal) << i;
        ASSERT_NE(r.text, nullptr) << i;
        // A global's record carries a variable and no routine; the pointer for the other number
        // type must be null as well, which EngineFieldsBound relies on when it picks one by kind.
        EXPECT_FALSE(r.intRoutine || r.floatRoutine || r.programRoutine) << i;
        if (r.kind == kBindingIntGlobal) {
            ints++;
            EXPECT_EQ(r.floatVar, nullptr);
            // Record 0 is of the int kind but has no variable, so it is exempt here.
            if (i > 0) {
                EXPECT_NE(r.intVar, nullptr) << r.text;
            }
        } else {
            floats++;
            EXPECT_EQ(r.intVar, nullptr);
            EXPECT_NE(r.floatVar, nullptr) << r.text;
        }
    }
    // Each record adds to exactly one of the two counters, so together they give the length of the
    // run: 191 + 9 = 200, indexes 0 to 199.
    EXPECT_EQ(ints, 191);
    EXPECT_EQ(floats, 9);
    // The end record sits directly after the last global. scriptBindingAt can reach it, while
    // scriptGlobalAt stops before it and gives null for the same index.
    EXPECT_EQ(scriptBindingAt(kScriptGlobalCount)->kind, kBindingEnd);
    EXPECT_EQ(scriptBindingAt(kScriptGlobalCount)->text, nullptr);
    EXPECT_EQ(scriptBindingAt(kScriptNativeRunStart)->kind, kBindingNative);
    EXPECT_EQ(scriptBindingAt(-1), nullptr);
    EXPECT_EQ(scriptBindingAt(kScriptBindingRecordCount), nullptr);
    EXPECT_EQ(scriptGlobalAt(kScriptGlobalCount), nullptr);
    EXPECT_EQ(scriptBindingExtraTable()->records[0].kind, kBindingEnd);
}

TEST(ScriptGlobals, ReservedRecordMatchesNothing)
{
    EXPECT_STREQ(global(0).text, "");
    EXPECT_EQ(global(0).intVar, nullptr);
    // Record 0 has an empty text, so a plain text comparison would return 0 here; the lookup must
    // give -1 instead.
    EXPECT_EQ(findScriptGlobal(""), -1);
    EXPECT_EQ(findScriptGlobal(nullptr), -1);
    EXPECT_EQ(findScriptGlobal("pi"), -1);  // names are case-sensitive
    // The whole name has to match: "PIX" only begins with the name of record 1.
    EXPECT_EQ(findScriptGlobal("PIX"), -1);
}

TEST(ScriptGlobals, PiIsOneUnitBelow)
{
    int i = findScriptGlobal("PI");
    ASSERT_EQ(i, 1);
    EXPECT_EQ(global(i).kind, kBindingFloatGlobal);
    // Compared by bits because the neighbouring float, 0x40490FDB, is only about 0.00000024
    // larger, and a tolerant comparison would accept either.
    EXPECT_EQ(std::bit_cast<uint32_t>(*global(i).floatVar), 0x40490FDAu);
}

TEST(ScriptGlobals, AlwaysTwiceFirstWins)
{
    // The name stands at 11 and again at 24, and the lookup returns the lower index.
    EXPECT_EQ(findScriptGlobal("ALWAYS"), 11);
    EXPECT_STREQ(global(24).text, "ALWAYS");
    EXPECT_EQ(*global(11).intVar, 258);
    EXPECT_EQ(*global(24).intVar, 258);
    EXPECT_NE(global(11).intVar, global(24).intVar);  // two variables, the second never reached
}

TEST(ScriptGlobals, SharedVariables)
{
    int waterbump = findScriptGlobal("WATERBUMP"), multiple = findScriptGlobal("MULTIPLE");
    ASSERT_EQ(waterbump, 198);
    ASSERT_EQ(multiple, 103);
    EXPECT_EQ(global(waterbump).intVar, global(multiple).intVar);
    *global(waterbump).intVar = 7;
    // The 7 written through one record is read back through the other. The 2 stored afterwards is
    // the start value that StartValues expects under both names.
    EXPECT_EQ(*global(multiple).intVar, 7);
    *global(multiple).intVar = 2;
    EXPECT_EQ(global(findScriptGlobal("NURB")).floatVar, global(findScriptGlobal("FXYZ")).floatVar);
}

TEST(ScriptGlobals, EngineFieldsBound)
{
    struct Case {
        // An untyped pointer lets int and float fields share one list. Only addresses are
        // compared, so values left by other tests don't matter.
        const char* name;
        const void* field;
    };
    const Case cases[] = {
        {"TIME_DT", &timeDT},
        {"X", &implicitSampleX},
        {"Y", &implicitSampleY},
        {"Z", &implicitSampleZ},
        {"NURB", &implicitFieldValue},
        {"KEY", &mainSceneAnimation.key},
        {"SPEED", &mainSceneAnimation.speed},
        {"NBFRAMES", &mainSceneAnimation.nbFrames},
        {"GLOW", &mainScene.glowValue},  // the main scene's, whatever scene is current
        {"HIGHLIGHT", &highlightValue},
        {"LEVELORTHO", &levelOrtho},
        {"ALPHABETA_DEPTH", &alphaBetaDepth},
        {"ALPHABETA_COLOR", &alphaBetaColor},
        {"ALPHABETA_NUMBER", &alphaBetaNumber},
        {"REC_DEPTH", &recursionDepth},
        {"TEST_UP", &testUpLength},
        {"TEST_DOWN", &testDownLength},
        {"NBWO", &worldObjectCount},
        {"NBWOADDED", &addedObjectCount},
        {"MESSAGE_ID", &dialogMessageId},
        {"MESSAGE_OPTION", &dialogMessageOption},
    };
    for (const Case& c : cases) {
        const ScriptBinding& r = global(findScriptGlobal(c.name));
        // The kind tells which of the two pointers is set; the other is null.
        const void* var = r.kind == kBindingIntGlobal ? (const void*)r.intVar : (const void*)r.floatVar;
        EXPECT_EQ(var, c.field) << c.name;
    }
    // Written through the engine's field and read through the script's name, then put back to 0,
    // the start value StartValues expects.
    mainScene.glowValue = 5;
    EXPECT_EQ(intValue("GLOW"), 5);
    mainScene.glowValue = 0;
}

TEST(ScriptGlobals, StartValues)
{
    // Comes before any value is read, since tests run in one process share these variables and
    // some of them write to them.
    resetEngineGlobals();
    struct Case {
        int index;
        const char* name;
        int32_t value;
    };
    const Case cases[] = {
        {8, "WRITEOFF", 17},
        {16, "NEVER", 263},
        {18, "DISABLE", 265},
        {19, "BOTH", 21},
        {22, "BOTH_WRITE_Z", 70},
        {27, "NOT_ZERO_REPLACE", 90},
        {31, "EQUAL_ZERO_REPLACE", 91},
        {35, "SET_ZERO", 78},
        {37, "DECREMENTSAT", 33},
        {38, "LIST", 1},
        {42, "SET", 1},
        {59, "DRAW", 18},
        {60, "EDIT", 20},
        {62, "GETTEXT", 22},
        {63, "KEY_START", -100},
        {65, "KEY_MID", -102},
        {66, "LEFT", 0},
        {71, "ESCAPE", 32},
        {82, "TAB", 31},
        {83, "F1", 8},
        {92, "F0", 17},
        {98, "FUNCTION4", 21},
        {99, "WHEEL", -1},
        {100, "MODULE", -666},
        {101, "ON", 1},
        {102, "OFF", 0},
        {103, "MULTIPLE", 2},
        {104, "KEY", 0},
        {107, "PARAMETER1", 0},
        {110, "PARAMETER4", 0},
        {111, "LEVELORTHO", 1},
        {112, "DRAWENV", 1},
        {119, "OBJINFOS", 8},
        {120, "HIGHLIGHT", 0},
        {121, "GLOW", 0},
        {122, "TEXTURE_WHITE", 1023},
        {123, "TEXTURE_LIGHT", 1022},
        {127, "REC_DEPTH", 0},
        {130, "READ", 2},
        {131, "WRITE", 1},
        {132, "BASIC", -1},
        {133, "NOISE", 999},
        {134, "TEXTURE_NT2", 2},
        {136, "TEXTURE_NTPLUSONE", 14},
        {142, "TEXTURE_HORIZON", 17},
        {143, "TEXTURE_0", 6},
        {150, "TEXTURE_7", 13},
        {151, "TEXTURE", 19},
        {152, "PRIMARY", 13},
        {153, "SECONDARY1", 50038},
        {173, "SECONDARY21", 50058},
        {174, "NBWO", 0},
        {178, "BLEND_ADD", 104},
        {180, "BLEND_COLOR", 62},
        {183, "BOX", 0},
        {187, "CYLINDER_Z", 3},
        {189, "DAYLIGHT", -666},
        {193, "SCALERENDER", 2},
        {194, "MAINSCENE", -666},
        {195, "ACTUALSCENE", -1},
        {196, "MESSAGE_ID", 0},
        {198, "WATERBUMP", 2},
        {199, "ALTGR", 33},
    };
    for (const Case& c : cases) {
        // The name is checked before the value and stops the test on a mismatch, so a record
        // inserted or removed shows up as a shifted name rather than as a string of wrong values.
        ASSERT_STREQ(global(c.index).text, c.name) << c.index;
        EXPECT_EQ(global(c.index).kind, kBindingIntGlobal) << c.name;
        EXPECT_EQ(*global(c.index).intVar, c.value) << c.name;
    }
    struct FloatCase {
        int index;
        const char* name;
        float value;
    };
    const FloatCase floats[] = {{2, "TIME_DT", 1.0f}, {3, "X", 0.0f},         {6, "NURB", 0.0f},
                                {7, "FXYZ", 0.0f},    {128, "TEST_UP", 1.0f}, {129, "TEST_DOWN", 100.0f}};
    for (const FloatCase& c : floats) {
        ASSERT_STREQ(global(c.index).text, c.name);
        // Exact equality is fine here: 0, 1 and 100 are all represented exactly as floats.
        EXPECT_EQ(*global(c.index).floatVar, c.value) << c.name;
    }
    // Index and value rise together: n = 1 is record 153 with 50038, n = 21 is record 173 with
    // 50058, the two ends named in the list above.
    for (int n = 1; n <= 21; n++) EXPECT_EQ(*global(152 + n).intVar, 50037 + n);
}

TEST(ScriptGlobals, NamesUniqueExceptAlways)
{
    // Starts at 1 because the reserved record can't be found by name, and skips 24 because its
    // name leads to 11.
    for (int i = 1; i < kScriptGlobalCount; i++)
        if (i != 24) {
            // The lookup returns the first match, so getting i back shows that no earlier record
            // has this name. If records 30 and 50 shared one, the pass for 50 would get 30.
            EXPECT_EQ(findScriptGlobal(global(i).text), i) << global(i).text;
        }
}

}  // namespace
