// Registering the built bodies: the real family files bind cleanly, and every
// body registration cannot bind as written is reported (a signature that is
// no record's, a body in another slot than its record's, two bodies with
// different routines for one routine's records).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bindings/native_records.h"
#include "bindings/script_bindings.h"
#include "natives/native_bodies.h"

namespace {

// Keeps the checker's order and turns each problem into its message, so that a failed comparison
// prints readable sentences with the signature and the file.
std::vector<std::string> texts(const std::vector<NativeBodyProblem>& problems)
{
    std::vector<std::string> out;
    for (const NativeBodyProblem& p : problems) out.push_back(nativeBodyProblemText(p));
    return out;
}

// Has the shape of the program slot, which takes the machine as a second argument; the int and
// float slots take the variables alone.
int32_t programBody(ScriptVariable*, ScriptMachine*) { return 0; }
float floatBody(ScriptVariable*) { return 0.0f; }

TEST(NativeRegistration, EveryFamilyFileBindsAsWritten)
{
    int count = 0;
    const NativeFamily* const* families = nativeFamilies(&count);
    // With no families the check below would find no problems and pass without having looked at a
    // single body.
    ASSERT_GT(count, 0);
    EXPECT_EQ(texts(checkNativeBodies(families, count)), std::vector<std::string>{});
}

TEST(NativeRegistration, ReportsWhatCannotBeBound)
{
    // The columns are the record's text, then the int, float and program slots. isLinux is an int
    // record with a float body, and netok fills two slots at once, so both count as wrong slot.
    static const NativeBody kFirst[] = {
        {"int netsnd(char *_name,char *_var_name,int nb)", nullptr, nullptr, programBody},  // typo of netsend
        {"int isLinux()", nullptr, floatBody, nullptr},                                     // an int record
        {"int isWindows()", stubReturnOne, nullptr, nullptr},
        {"int isMacOSX()", stubReturnZero, nullptr, nullptr},  // binds
        {"int activateVirtualPad(int space,int shift,int view,int pad)", stubReturnZero, nullptr, nullptr},
        {"int netok()", stubReturnZero, stubReturnOneFloat, nullptr},  // two slots
    };
    // A conflict is charged to the body met later. isWindows has stubReturnOne in the first family
    // and stubReturnZero here, so the message names natives/second.cpp.
    static const NativeBody kSecond[] = {
        {"int isWindows()", stubReturnZero, nullptr, nullptr},                 // same record, another routine
        {"int addStringClipBoard(char *s)", stubReturnOne, nullptr, nullptr},  // shares activateVirtualPad's routine
        {"int isMacOSX()", stubReturnZero, nullptr, nullptr},                  // the same body again: fine
    };
    // The counts are written by hand and must follow the arrays: a row added without raising its
    // count would not be checked.
    static const NativeFamily first = {"natives/first.cpp", kFirst, 6};
    static const NativeFamily second = {"natives/second.cpp", kSecond, 3};
    const NativeFamily* const families[] = {&first, &second};
    // Nine bodies give five problems. The four that pass are the first isWindows,
    // activateVirtualPad and both isMacOSX rows.
    const std::vector<std::string> expected = {
        "native body conflicts with another body of its routine, left unbound: int isWindows() "
        "(natives/second.cpp)",
        "native body conflicts with another body of its routine, left unbound: int addStringClipBoard(char *s) "
        "(natives/second.cpp)",
        "native body in the wrong slot, left unbuilt: int isLinux() (natives/first.cpp)",
        "native body in the wrong slot, left unbuilt: int netok() (natives/first.cpp)",
        "native body matches no record, left unbound: int netsnd(char *_name,char *_var_name,int nb) "
        "(natives/first.cpp)",
    };
    // Both sides are sorted because the order of the reports is no part of the test; a missing,
    // extra or doubled message still fails.
    std::vector<std::string> found = texts(checkNativeBodies(families, 2));
    std::sort(found.begin(), found.end());
    std::vector<std::string> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(found, sorted);
}

TEST(NativeRegistration, KindsOfTheProblems)
{
    // The first text belongs to no record; the second is a real float record whose body stands in
    // the int slot.
    static const NativeBody kBodies[] = {
        {"int nosuchnative()", stubReturnZero, nullptr, nullptr},
        {"float acos(float f)", stubReturnZero, nullptr, nullptr},
    };
    static const NativeFamily family = {"natives/kinds.cpp", kBodies, 2};
    const NativeFamily* const families[] = {&family};
    std::vector<NativeBodyProblem> problems = checkNativeBodies(families, 1);
    ASSERT_EQ(problems.size(), 2u);
    // The kind is chosen by signature rather than by position, so either order of the two problems
    // passes.
    for (const NativeBodyProblem& p : problems) {
        EXPECT_STREQ(p.file, "natives/kinds.cpp");
        if (std::string(p.signature) == "int nosuchnative()") {
            EXPECT_EQ(p.kind, kNativeBodyMatchesNoRecord);
        } else EXPECT_EQ(p.kind, kNativeBodyWrongSlot) << p.signature;
    }
    // A count of zero gives an empty result even though the array holds a family.
    EXPECT_TRUE(checkNativeBodies(families, 0).empty());
}

}  // namespace
