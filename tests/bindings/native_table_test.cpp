// The natives run: counts, slots, parameter lists, shared routines, names
// registered twice, stubs and the fallbacks of records without a body.
#include <strings.h>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "bindings/native_records.h"
#include "bindings/native_signature.h"
#include "bindings/script_bindings.h"

namespace {

// The index must be from 0 to kScriptNativeCount - 1. scriptNativeAt gives null at the end of the
// run, and a failed lookup gives -1, so neither result may be passed on here unchecked.
const ScriptBinding& native(int index) { return *scriptNativeAt(index); }

// Reads the name out of the record's text with the signature reader, because the tests below group
// and compare records by name alone.
std::string nameOf(int index)
{
    char name[kNativeNameMax];
    EXPECT_GT(nativeSignatureName(native(index).text, name, kNativeNameMax), 0);
    return name;
}

// Returns whichever slot is filled as a plain address, so routines of three different types can be
// compared and used as map keys. The order of the tests does not matter as long as a record fills
// exactly one slot, which RunShapeAndSlotCounts asserts.
const void* routineOf(const ScriptBinding& r)
{
    if (r.intRoutine) return (const void*)r.intRoutine;
    if (r.floatRoutine) return (const void*)r.floatRoutine;
    return (const void*)r.programRoutine;
}

// The double negation turns each pointer into 0 or 1, so the sum is the number of filled slots.
int slotsFilled(const ScriptBinding& r) { return !!r.intRoutine + !!r.floatRoutine + !!r.programRoutine; }

TEST(NativeTable, RunShapeAndSlotCounts)
{
    // The slots are read straight from the table below, so the bodies must be registered first.
    // Calling it again from another test changes nothing.
    registerScriptBindings();
    int intSlot = 0, floatSlot = 0, programSlot = 0, intTextFloatSlot = 0;
    for (int i = 0; i < kScriptNativeCount; i++) {
        const ScriptBinding& r = native(i);
        ASSERT_EQ(r.kind, kBindingNative) << i;
        ASSERT_EQ(slotsFilled(r), 1) << r.text;  // never a null slot, never two
        EXPECT_EQ(r.intVar, nullptr);
        EXPECT_EQ(r.floatVar, nullptr);
        EXPECT_LE(strlen(r.text), (size_t)kScriptSignatureMaxLength);
        // The space after the type belongs to the prefix, so that a longer word beginning with int
        // does not pass as the type.
        bool intText = strncmp(r.text, "int ", 4) == 0;
        EXPECT_TRUE(intText || strncmp(r.text, "float ", 6) == 0) << r.text;
        if (r.intRoutine) intSlot++;
        if (r.programRoutine) programSlot++;
        // Float routines are counted apart by the type their text declares, since a few texts say
        // int and still fill the float slot.
        if (r.floatRoutine) (intText ? intTextFloatSlot : floatSlot)++;
        if (!intText) {
            EXPECT_NE(r.floatRoutine, nullptr) << r.text;  // every float text fills the float slot
        }
        // Compares addresses, not characters: the table and the record information must point to
        // the same string.
        EXPECT_EQ(nativeRecordInfo(i)->signature, r.text);
    }
    // The four totals cover the whole run: 2693 + 67 + 210 + 6 = 2976 records. A native added,
    // removed or moved to another slot changes them, and the counts by name group as well.
    EXPECT_EQ(intSlot, 2693);
    EXPECT_EQ(programSlot, 67);
    EXPECT_EQ(floatSlot, 210);
    EXPECT_EQ(intTextFloatSlot, 6);
    // The last record of the whole table is an end marker, not a native.
    EXPECT_EQ(scriptBindingAt(kScriptBindingRecordCount - 1)->kind, kBindingEnd);
    // An index just outside the run gives null in both lookups, and so does -1 in
    // nativeRecordInfo.
    EXPECT_EQ(scriptNativeAt(kScriptNativeCount), nullptr);
    EXPECT_EQ(nativeRecordInfo(-1), nullptr);
    EXPECT_EQ(nativeRecordInfo(kScriptNativeCount), nullptr);
    // The limit tested above is an upper bound; this pins the real longest text, so a longer one
    // shows up even when it stays within the limit.
    size_t longest = 0;
    for (int i = 0; i < kScriptNativeCount; i++) longest = std::max(longest, strlen(native(i).text));
    EXPECT_EQ(longest, 162u);
}

// The run stands in nine groups of names, in this order.
TEST(NativeTable, CountsByNameGroup)
{
    // In each row the three slot counts add up to the records, as in 311 + 22 + 3 = 336. The
    // floats are counted by slot, so they include the six int texts that fill the float slot: the
    // column adds up to 216, which is 210 + 6.
    struct Group {
        const char* names;
        int records, ints, floats, programs;
    };
    const Group groups[] = {
        {"a to c", 336, 311, 22, 3},          {"d to h, not get", 418, 386, 26, 6}, {"get A to L", 228, 188, 40, 0},
        {"get M to Z", 308, 234, 72, 2},      {"i to o", 368, 306, 17, 45},         {"p to r", 347, 331, 14, 2},
        {"s to z, not set", 382, 349, 24, 9}, {"set A to L", 278, 278, 0, 0},       {"set M to Z", 311, 310, 1, 0},
    };
    // Running start of the current group: 0, then 336, then 336 + 418 = 754, and so on. A wrong
    // record count in one row therefore shifts the groups after it and makes their counts fail
    // too.
    int first = 0;
    for (const Group& g : groups) {
        int ints = 0, floats = 0, programs = 0;
        for (int i = first; i < first + g.records; i++) {
            ints += native(i).intRoutine != nullptr;
            floats += native(i).floatRoutine != nullptr;
            programs += native(i).programRoutine != nullptr;
        }
        EXPECT_EQ(ints, g.ints) << g.names;
        EXPECT_EQ(floats, g.floats) << g.names;
        EXPECT_EQ(programs, g.programs) << g.names;
        first += g.records;
    }
    // The groups must cover the run with nothing left over: the nine record counts add up to 2976.
    EXPECT_EQ(first, kScriptNativeCount);
    EXPECT_STREQ(native(0).text, "float acos(float f)");
    // Record 336 is the first of the second group, and either case of the letter d is accepted.
    EXPECT_EQ(strncmp(nameOf(336).c_str(), "d", 1) == 0 || strncmp(nameOf(336).c_str(), "D", 1) == 0, true);
    // 2665 is the sum of the first eight record counts, so this is where the last group starts.
    EXPECT_EQ(strncasecmp(nameOf(2665).c_str(), "set", 3), 0);
    EXPECT_EQ(strncasecmp(nameOf(kScriptNativeCount - 1).c_str(), "set", 3), 0);
}

// Texts that must stand exactly as written, odd spellings included.
TEST(NativeTable, TextsKeptAsWritten)
{
    const char* const names[] = {"memWriteMachineStateZlibWWithout",
                                 "tranposeMatrix",
                                 "strmatchingntervals",
                                 "lightDrawThresold",
                                 "line3d",
                                 "propDynamicWait",
                                 "secondarySceneDuplicate",
                                 "setNearFar",
                                 "near",
                                 "far",
                                 "AstarPopBank",
                                 "resetTIMEDT"};
    // The lookup is exact, so correcting a spelling or changing a letter's case in the table would
    // give -1 here.
    for (const char* name : names) EXPECT_GE(findScriptNative(name), 0) << name;
    EXPECT_STREQ(native(findScriptNative("line3d")).text, "int line3d(vector a,vector b,float r,float g,float b)");
    EXPECT_STREQ(native(findScriptNative("AstarPopBank")).text, "int AstarPopBank(int bank)");
}

TEST(NativeTable, SixIntTextsInTheFloatSlot)
{
    // These are the six records counted as intTextFloatSlot above. Their declared type and their
    // slot differ, so the slot cannot be worked out from the text alone.
    const char* const texts[] = {"int getAPlane(int wo,int np)", "int getBPlane(int wo,int np)",
                                 "int getCPlane(int wo,int np)", "int getDPlane(int wo,int np)",
                                 "int executeCodeFloat(...)",    "int executeFuncFloat(...)"};
    for (const char* t : texts) {
        // Searches by the whole text, not by name, because the declared int is part of what is
        // tested. The loop ends at the first match, and -1 remains when there is none.
        int found = -1;
        for (int k = 0; k < kScriptNativeCount && found < 0; k++)
            if (strcmp(native(k).text, t) == 0) found = k;
        ASSERT_GE(found, 0) << t;
        EXPECT_NE(native(found).floatRoutine, nullptr) << t;
    }
}

// Parameter lists: the reader's result against the letters stored with
// the list, for every record; and the totals by type.
TEST(NativeTable, ParametersOfEveryRecord)
{
    // A letter met for the first time starts at zero, so the totals need no setup.
    std::map<char, int> typeTotals;
    int noParams = 0, sixteen = 0, variadic = 0;
    // Indexed by NativeParamType, so the letters must stand in that enum's order; the stored
    // paramCodes use the same letters.
    const char kLetters[kNativeParamTypeCount] = {0, 'i', 'f', 'v', 'm', 'p', 's'};
    for (int i = 0; i < kScriptNativeCount; i++) {
        const NativeRecordInfo* info = nativeRecordInfo(i);
        NativeSignature sig;
        ASSERT_TRUE(parseNativeSignature(info->signature, &sig)) << info->signature;
        ASSERT_TRUE(sig.paramsParsed) << info->signature;
        EXPECT_EQ(sig.returnType, strncmp(info->signature, "int ", 4) == 0 ? kParamInt : kParamFloat);
        // The code "..." marks a variadic record. It is counted and left here, because its
        // paramCount is also 0 and it would otherwise be added to the natives without parameters.
        if (strcmp(info->paramCodes, "...") == 0) {
            EXPECT_TRUE(sig.variadic) << info->signature;
            EXPECT_EQ(sig.paramCount, 0);
            variadic++;
            continue;
        }
        EXPECT_FALSE(sig.variadic) << info->signature;
        std::string letters;
        for (int p = 0; p < sig.paramCount; p++) letters += kLetters[sig.paramTypes[p]];
        // Two separate sources must agree: the letters read from the signature and those stored
        // with the record. A parameter changed in one place alone fails here with the record's
        // text.
        EXPECT_EQ(letters, info->paramCodes) << info->signature;
        for (char c : letters) typeTotals[c]++;
        if (sig.paramCount == 0) noParams++;
        if (sig.paramCount == 16) sixteen++;
    }
    EXPECT_EQ(typeTotals['i'], 3563);
    EXPECT_EQ(typeTotals['f'], 1521);  // the lists hold one fewer than the 1,522 sometimes quoted
    EXPECT_EQ(typeTotals['v'], 920);
    EXPECT_EQ(typeTotals['s'], 592);
    EXPECT_EQ(typeTotals['m'], 67);
    EXPECT_EQ(typeTotals['p'], 16);
    // These lists are truly empty; the 33 variadic ones are not among them.
    EXPECT_EQ(noParams, 396);
    // Three records use the reader's full 16 parameters, so one more parameter on any of them
    // would make its list unreadable.
    EXPECT_EQ(sixteen, 3);
    EXPECT_EQ(variadic, 33);
}

TEST(NativeTable, VariadicAndProgramNatives)
{
    // Listed by name, so if a name has two records both must be variadic.
    const std::set<std::string> variadic = {"executeFunction",
                                            "executeMainClassFunction",
                                            "secondarySceneExecuteMethod",
                                            "secondarySceneExecuteMethodFloat",
                                            "secondarySceneExecuteMethodPtr",
                                            "secondarySceneExecuteMethodFloatPtr",
                                            "ValueToRGB",
                                            "Value16ToRGB",
                                            "quaternionId",
                                            "matrixFromQuaternion",
                                            "quaternionSlerp",
                                            "eulersFromQuaternion",
                                            "eulersFromQuaternionDegrees",
                                            "quaternionFromEulers",
                                            "quaternionFromEulersDegrees",
                                            "quaternionFromMatrix",
                                            "quaternionInverse",
                                            "quaternionConjugate",
                                            "quaternionNorm",
                                            "quaternionNormalize",
                                            "quaternionFromAxisAngle",
                                            "quaternionMul",
                                            "quaternionAdd",
                                            "quaternionSub",
                                            "quaternionDiv",
                                            "quaternionDot",
                                            "moveStruct",
                                            "moveStructCharPtr",
                                            "executeCode",
                                            "executeCodeFloat",
                                            "executeFunc",
                                            "executeFuncFloat",
                                            "strscan"};
    // The natives whose routine also takes the machine. Moving a body into or out of the program
    // slot means changing this list and the totals above.
    const std::set<std::string> program = {"netname",
                                           "netnb",
                                           "netIP",
                                           "netok",
                                           "netmask",
                                           "netserver",
                                           "netconnect",
                                           "netprotocol",
                                           "netclose",
                                           "netcheck",
                                           "netipstr",
                                           "netrecv",
                                           "netrecvStr",
                                           "netsendStr",
                                           "netsend",
                                           "netsendto",
                                           "netsendtoStr",
                                           "netsendlarge",
                                           "netgetlargesize",
                                           "netgetlargedata",
                                           "netwait",
                                           "netsynchro",
                                           "netbroadcast",
                                           "netbroadcastsetname",
                                           "netbroadcastclient",
                                           "netbroadcastend",
                                           "netbroadcastclientend",
                                           "netbroadcastget",
                                           "netbroadcastgetlist",
                                           "netbroadcastgetlistnames",
                                           "join",
                                           "downloadWEBFile",
                                           "bubbleSort",
                                           "gettext",
                                           "gettextspace",
                                           "linefeed",
                                           "leftspacechar",
                                           "rightspacechar",
                                           "parentheses",
                                           "brackets",
                                           "bracketsoffset",
                                           "guillemets",
                                           "dissociatecomma",
                                           "dissociate",
                                           "dissociatenoprth",
                                           "dissociatenostring",
                                           "listdirString",
                                           "newMessageBox",
                                           "memoryCopy",
                                           "memoryCopyOffset",
                                           "memoryAdd",
                                           "memoryMul",
                                           "memorySub",
                                           "memoryZero",
                                           "memorySet",
                                           "strSetFormattedString",
                                           "strSetFormattedStringChar",
                                           "strGetString",
                                           "strSetString",
                                           "strGetNum",
                                           "strCmpString",
                                           "strLastString",
                                           "strCharString",
                                           "strCleanString",
                                           "inIntArray",
                                           "inFloatArray",
                                           "inFloatApproxArray"};
    // A set drops repeated names, so the sizes catch a name that was listed twice by mistake.
    ASSERT_EQ(variadic.size(), 33u);
    ASSERT_EQ(program.size(), 67u);
    // The loop catches a record that disagrees with the lists; these two sets catch the opposite,
    // a listed name that no record carries.
    std::set<std::string> seenVariadic, seenProgram;
    for (int i = 0; i < kScriptNativeCount; i++) {
        std::string name = nameOf(i);
        bool isVariadic = strcmp(nativeRecordInfo(i)->paramCodes, "...") == 0;
        // A set's count is 0 or 1, so both sides are plain yes or no answers and a mismatch in
        // either direction fails.
        EXPECT_EQ(isVariadic, variadic.count(name) == 1) << native(i).text;
        EXPECT_EQ(native(i).programRoutine != nullptr, program.count(name) == 1) << native(i).text;
        if (isVariadic) seenVariadic.insert(name);
        if (native(i).programRoutine) seenProgram.insert(name);
    }
    EXPECT_EQ(seenVariadic, variadic);
    EXPECT_EQ(seenProgram, program);
}

TEST(NativeTable, SharedRoutines)
{
    // Counts how many records run each routine, by address. A routine with a count above 1 is
    // shared.
    std::map<const void*, int> useCount;
    for (int i = 0; i < kScriptNativeCount; i++) useCount[routineOf(native(i))]++;
    int shared = 0, sharedRecords = 0;
    for (auto& [routine, n] : useCount)
        if (n > 1) {
            shared++;
            sharedRecords += n;
        }
    // getSecondaryCloneKey2 has a routine of its own (it reads key 2), apart
    // from getSecondaryCloneKey1's.
    EXPECT_EQ(useCount.size(), 2813u);
    // The three totals fit together: 2976 - 279 = 2697 records have a routine to themselves, and
    // adding the 116 shared routines gives the 2813 distinct ones.
    EXPECT_EQ(shared, 116);
    EXPECT_EQ(sharedRecords, 279);
    // Records of one routine hold one pointer; records of different owners differ.
    for (int i = 0; i < kScriptNativeCount; i++) {
        // The owner is the index of the record whose routine this one runs; a record with a
        // routine of its own names itself.
        int owner = nativeRecordInfo(i)->owner;
        EXPECT_EQ(routineOf(native(i)), routineOf(native(owner))) << native(i).text;
    }
    auto byName = [](const char* name) { return routineOf(native(findScriptNative(name))); };
    // Names that differ only in case may share a routine, as focus and Focus do, or have separate
    // ones, as LOG and log do further down. The case of a name therefore says nothing about
    // sharing.
    EXPECT_EQ(byName("focus"), byName("Focus"));
    EXPECT_EQ(byName("norme"), byName("norm"));
    EXPECT_EQ(byName("getWorldVertex"), byName("getObjectWn"));
    EXPECT_EQ(byName("Quad"), byName("quad"));
    EXPECT_NE(byName("getSecondaryCloneKey1"), byName("getSecondaryCloneKey2"));
    EXPECT_NE(byName("LOG"), byName("log"));
    EXPECT_NE(byName("LOGi"), byName("logi"));
}

TEST(NativeTable, NamesRegisteredTwice)
{
    // A null second text means both records have the same text, and same tells whether they also
    // run the same routine. The two do not go together: the interface records differ by one
    // parameter and still share.
    struct Case {
        const char* name;
        const char* first;
        const char* second;
        bool same;
    };
    const Case cases[] = {
        {"resetMaterialShaderContext", "int resetMaterialShaderContext(int n)",
         "int resetMaterialShaderContext(int wo)", false},
        {"setVertex", "int setVertex(int n,vector v)", "int setVertex(int nv,vector v)", false},
        {"interface", "int interface(int n,int value,int do,char * s)", "int interface(int n,int value,int do)", true},
        {"getSecondaryClonePosition", "int getSecondaryClonePosition(int scn,int clone,vector v)", nullptr, true},
        {"getSecondaryCloneScale", "int getSecondaryCloneScale(int scn,int clone,vector v)", nullptr, true},
        {"getSecondaryCloneRotation", "int getSecondaryCloneRotation(int scn,int clone,vector v)", nullptr, true},
        {"getSecondaryCloneKey1", "int getSecondaryCloneKey1(int scn,int clone)", nullptr, true},
        {"getSecondaryCloneKey2", "int getSecondaryCloneKey2(int scn,int clone)", nullptr, true},
        {"getSecondaryCloneInterpolate", "float getSecondaryCloneInterpolate(int scn,int clone)", nullptr, true},
        {"distanceToAdded", "float distanceToAdded(int add,vector v)",
         "float distanceToAdded(int wo,float x,float y,float z)", false},
        {"getAddedMatrix", "int getAddedMatrix(int n,matrix m)", "int getAddedMatrix(int wo,matrix m)", false},
        {"getWorldMatrix", "int getWorldMatrix(int n,matrix m)", "int getWorldMatrix(int wo,matrix m)", false},
        {"secondarySceneSetMatrix", "int secondarySceneSetMatrix(int n,matrix value)",
         "int secondarySceneSetMatrix(int scn,matrix m)", false},
        {"secondarySceneClassFromScript", "int secondarySceneClassFromScript(int scn,int script)", nullptr, true},
        {"getWorldMaxY", "float getWorldMaxY(int n)", "float getWorldMaxY(int n,int key1,int key2,float t)", false},
        {"getAddedMaxY", "float getAddedMaxY(int n)", "float getAddedMaxY(int n,int key1,int key2,float t)", false},
    };
    // The indices are added in rising order, so the first entry of a pair is the record that
    // stands earlier in the run.
    std::map<std::string, std::vector<int>> byName;
    for (int i = 0; i < kScriptNativeCount; i++) byName[nameOf(i)].push_back(i);
    int twice = 0, secondMarks = 0, ownRoutines = 0;
    for (auto& [name, records] : byName) {
        EXPECT_LE(records.size(), 2u) << name;
        if (records.size() == 2) twice++;
    }
    // The mark is 0 or 1, so the sum is the number of second records: one for each of the 16
    // doubled names.
    for (int i = 0; i < kScriptNativeCount; i++) secondMarks += nativeRecordInfo(i)->secondRecord;
    EXPECT_EQ(twice, 16);
    EXPECT_EQ(secondMarks, 16);
    std::set<const void*> distinctSeconds;
    for (const Case& c : cases) {
        // A name missing from the map gets an empty list here, so the size check stops the test
        // before r[0] is read.
        const std::vector<int>& r = byName[c.name];
        ASSERT_EQ(r.size(), 2u) << c.name;
        // A lookup by name reaches the earlier record, so the later one of a pair has to be
        // reached by its index.
        EXPECT_EQ(findScriptNative(c.name), r[0]);
        EXPECT_STREQ(native(r[0]).text, c.first);
        EXPECT_STREQ(native(r[1]).text, c.second ? c.second : c.first);
        EXPECT_EQ(nativeRecordInfo(r[0])->secondRecord, 0);
        EXPECT_EQ(nativeRecordInfo(r[1])->secondRecord, 1);
        EXPECT_EQ(routineOf(native(r[0])) == routineOf(native(r[1])), c.same) << c.name;
        // Eight of the sixteen pairs have separate routines. Collecting the second ones in a set
        // also proves that no two of those pairs share one.
        if (!c.same) {
            ownRoutines++;
            distinctSeconds.insert(routineOf(native(r[1])));
        }
    }
    EXPECT_EQ(ownRoutines, 8);
    EXPECT_EQ(distinctSeconds.size(), 8u);
}

TEST(NativeTable, StubsAndPlatformQueries)
{
    // Runs an int native on zeroed variables, with enough of them for the longest parameter list.
    // The check on the slot does not stop the test, so a missing routine returns -1, which matches
    // neither expected value, instead of being called.
    auto call = [](const char* name) {
        const ScriptBinding& r = native(findScriptNative(name));
        ScriptVariable cells[kScriptMaxParams] = {};
        EXPECT_NE(r.intRoutine, nullptr) << name;
        return r.intRoutine ? r.intRoutine(cells) : -1;
    };
    EXPECT_EQ(call("isWindows"), 1);
    EXPECT_EQ(call("isGLES30"), 1);
    EXPECT_EQ(call("isGoogleVR"), 1);
    EXPECT_EQ(call("hasRealKeyboard"), 1);
    EXPECT_EQ(call("isLinux"), 0);
    EXPECT_EQ(call("isVR"), 0);
    EXPECT_EQ(call("isMacOSX"), 0);
    EXPECT_EQ(call("debug"), 0);
    ScriptVariable cells[kScriptMaxParams] = {};
    // This native stands in the float slot, so the helper above, which calls int routines, cannot
    // run it.
    const ScriptBinding& rhw = native(findScriptNative("mulViewProjRHW"));
    ASSERT_NE(rhw.floatRoutine, nullptr);
    EXPECT_EQ(rhw.floatRoutine(cells), 1.0f);

    std::map<int, std::set<const void*>> routinesByStub;
    std::map<int, int> recordsByStub;
    for (int i = 0; i < kScriptNativeCount; i++) {
        // Zero means the record is no constant stub; the other values say which constant it
        // returns.
        int stub = nativeRecordInfo(i)->stub;
        if (!stub) continue;
        recordsByStub[stub]++;
        routinesByStub[stub].insert(routineOf(native(i)));
        EXPECT_NE(nativeRecordBodyFile(i), nullptr) << native(i).text;  // every stub is built
    }
    // Together 26 + 4 + 1 = 31 records.
    EXPECT_EQ(recordsByStub[kStubZero], 26);
    EXPECT_EQ(recordsByStub[kStubOne], 4);
    EXPECT_EQ(recordsByStub[kStubOneFloat], 1);
    // Each kind of stub has one routine for all its records, so the 31 records run three routines.
    // The loop needs the stub kinds to be numbered without gaps from kStubZero to kStubOneFloat.
    for (int s = kStubZero; s <= kStubOneFloat; s++) EXPECT_EQ(routinesByStub[s].size(), 1u);
}

// Finds a record with no body in the given slot.
int unbuiltRecord(char slot)
{
    // Records that share another's routine are passed over, so the result is an owner with a
    // fallback of its own. The result is -1 when each owner in the slot has its body.
    for (int i = 0; i < kScriptNativeCount; i++)
        if (!nativeRecordBodyFile(i) && nativeRecordInfo(i)->slot == slot && nativeRecordInfo(i)->owner == i) return i;
    return -1;
}

// A record of the slot whose fallback can be called: one with no body
// when there is one (the table then runs its fallback), else any record
// that is its routine's owner and no constant stub, once every record of
// the slot has its body.
int placeholderRecord(char slot)
{
    const int unbuilt = unbuiltRecord(slot);
    if (unbuilt >= 0) return unbuilt;
    // Constant stubs are left out because they have a fixed result of their own, which may be 1.
    for (int i = 0; i < kScriptNativeCount; i++) {
        const NativeRecordInfo* info = nativeRecordInfo(i);
        if (info->slot == slot && info->owner == i && info->stub == 0) return i;
    }
    return -1;
}

TEST(NativePlaceholder, ReturnsZeroAndPrintsNothing)
{
    registerScriptBindings();
    ScriptVariable cells[kScriptMaxParams] = {};
    // One record for each slot, since the three kinds of fallback have different types. A result
    // of -1 stops the test before it is used as an index.
    int i = placeholderRecord(kSlotInt), f = placeholderRecord(kSlotFloat), p = placeholderRecord(kSlotProgram);
    ASSERT_GE(i, 0);
    ASSERT_GE(f, 0);
    ASSERT_GE(p, 0);
    const NativeRecordInfo *ii = nativeRecordInfo(i), *fi = nativeRecordInfo(f), *pi = nativeRecordInfo(p);
    // A record without a body runs its fallback.
    if (!nativeRecordBodyFile(i)) {
        EXPECT_EQ(native(i).intRoutine, ii->intPlaceholder);
    }
    if (!nativeRecordBodyFile(f)) {
        EXPECT_EQ(native(f).floatRoutine, fi->floatPlaceholder);
    }
    if (!nativeRecordBodyFile(p)) {
        EXPECT_EQ(native(p).programRoutine, pi->programPlaceholder);
    }
    // Capturing starts just before the calls, so the final comparison covers what the fallbacks
    // print and nothing from the setup.
    testing::internal::CaptureStderr();
    // The fallback is called through the record information, so this works even when the table
    // runs a real body. The second call shows that the result stays the same and that a repeated
    // call prints nothing either.
    EXPECT_EQ(ii->intPlaceholder(cells), 0);
    EXPECT_EQ(ii->intPlaceholder(cells), 0);
    EXPECT_EQ(fi->floatPlaceholder(cells), 0.0f);
    EXPECT_EQ(fi->floatPlaceholder(cells), 0.0f);
    // The machine is null here, so a program fallback has to return without using it.
    EXPECT_EQ(pi->programPlaceholder(cells, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(NativePlaceholder, SharedRecordsCarryTheOwnersFallback)
{
    // Each record that shares its owner's routine carries the owner's
    // fallback in its slot (the one a record without a body runs).
    registerScriptBindings();
    // Picks the fallback by the slot the record names, and returns a plain address so the three
    // types can be compared.
    auto placeholderOf = [](const NativeRecordInfo* info) -> const void* {
        if (info->slot == kSlotInt) return (const void*)info->intPlaceholder;
        if (info->slot == kSlotFloat) return (const void*)info->floatPlaceholder;
        return (const void*)info->programPlaceholder;
    };
    int shared = 0;
    for (int k = 0; k < kScriptNativeCount; k++) {
        const NativeRecordInfo* info = nativeRecordInfo(k);
        // A record that owns its routine would be compared with itself, so it is skipped and not
        // counted.
        if (info->owner == k) continue;
        const NativeRecordInfo* owner = nativeRecordInfo(info->owner);
        ASSERT_NE(owner, nullptr) << info->signature;
        // The slots must match first: the helper reads the field of the record's own slot, so in
        // different slots the two addresses would come from different fields.
        EXPECT_EQ(info->slot, owner->slot) << info->signature;
        EXPECT_NE(placeholderOf(info), nullptr) << info->signature;
        EXPECT_EQ(placeholderOf(info), placeholderOf(owner)) << info->signature;
        // A record without a body runs the owner's fallback.
        if (!nativeRecordBodyFile(k)) {
            // Here the table itself is checked, not just the record information: the filled slot
            // must hold the owner's fallback.
            EXPECT_EQ(routineOf(native(k)), placeholderOf(owner)) << info->signature;
        }
        shared++;
    }
    // Of the 279 records on shared routines, 116 are owners, which leaves 163 that borrow one.
    EXPECT_EQ(shared, 279 - 116);  // the records of the shared routines, less their owners
}

}  // namespace
