// The process-wide binding table: the 200 script globals with their start
// values, then the native records with their bodies or fallbacks.
#include "bindings/script_bindings.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/marker_values.h"
#include "bindings/native_records.h"
#include "bindings/native_signature.h"
#include "natives/native_bodies.h"
#include "natives/native_hooks.h"
#include "scene/engine_globals.h"
#include "scene/scene_animation.h"
#include "scene/scene_context.h"

namespace {

// Fills and serves one table in which scripts' names meet engine variables and native routines:
// globals first, an end record, the natives from kScriptNativeRunStart, and a closing end record.
// registerScriptBindings fills it once, and the accessors that read its records call that first.
// matchBodies pairs built bodies with records by signature text and lets records with the same
// owner share one body; registerNatives then writes the records, with placeholders where no body
// was found. checkNativeBodies runs the same matching on given families without touching the
// table.
ScriptBindingTable bindingTable;  // zero-filled until registerScriptBindings
// Holds just an end record, so a walk over it stops at once.
ScriptBindingExtraTable extraTable = {{{kBindingEnd, nullptr}}};
const char* bodyFiles[kScriptNativeCount];  // file of the body serving each record; null: fallback
std::once_flag registerOnce;

// Globals that no engine code writes each have a cell of their own here,
// except where two names are one variable (WATERBUMP and MULTIPLE).
int32_t constantCells[kScriptGlobalCount];
float piCell;

struct GlobalDef {
    const char* name;
    int32_t value;  // start value of an int constant
};

// The record keeps the address, not the value, so later changes of the variable show through the
// table without registering again.
void addInt(int index, const char* name, int32_t* var)
{
    ScriptBinding& r = bindingTable.records[index];
    r = {kBindingIntGlobal, name, var, nullptr, nullptr, nullptr, nullptr};
}
void addFloat(int index, const char* name, float* var)
{
    ScriptBinding& r = bindingTable.records[index];
    r = {kBindingFloatGlobal, name, nullptr, var, nullptr, nullptr, nullptr};
}
// The cell has the same index as the record, which gives each constant a lasting address of its
// own; index must stay below kScriptGlobalCount.
void addConstant(int index, const char* name, int32_t value)
{
    constantCells[index] = value;
    addInt(index, name, &constantCells[index]);
}
// A name's place in its list fixes its index: with first 8, the fourth entry, ALWAYS, lands on 11.
// Adding or removing an entry shifts those behind it, and count has to agree with the list's
// length.
void addConstants(int first, const GlobalDef* defs, int count)
{
    for (int i = 0; i < count; i++) addConstant(first + i, defs[i].name, defs[i].value);
}

// The tables below are laid out by hand, a row of names at a time.
// clang-format off
void registerGlobals() {
    addInt(0, "", nullptr);  // reserved: compiled code never names index 0
    piCell = std::bit_cast<float>(0x40490FDAu);  // 3.1415925, one unit below the nearest float to pi
    addFloat(1, "PI", &piCell);
    addFloat(2, "TIME_DT", &timeDT);
    addFloat(3, "X", &implicitSampleX);
    addFloat(4, "Y", &implicitSampleY);
    addFloat(5, "Z", &implicitSampleZ);
    addFloat(6, "NURB", &implicitFieldValue);
    addFloat(7, "FXYZ", &implicitFieldValue);  // same variable as NURB

    static const GlobalDef kRenderStates[] = {
        {"WRITEOFF", 17},         {"LESS", 256},           {"GREATER", 257},          {"ALWAYS", 258},
        {"LESSEQUAL", 259},       {"GREATEREQUAL", 260},   {"EQUAL", 261},            {"NOTEQUAL", 262},
        {"NEVER", 263},           {"ENABLE", 264},         {"DISABLE", 265},          {"BOTH", 21},
        {"STENCIL", 19},          {"RENDER", 20},          {"BOTH_WRITE_Z", 70},      {"EQUAL_ONE", 26},
        {"ALWAYS", 258},  // second record of this name: lookups stop at index 11
        {"NOT_ONE", 28},          {"NOT_ZERO", 29},        {"NOT_ZERO_REPLACE", 90},  {"LESSEQUAL_ONE", 30},
        {"GREATEREQUAL_ONE", 31}, {"EQUAL_ZERO", 25},      {"EQUAL_ZERO_REPLACE", 91}, {"INCREMENT", 22},
        {"INCREMENTSAT", 32},     {"SET_ONE", 24},         {"SET_ZERO", 78},          {"DECREMENT", 23},
        {"DECREMENTSAT", 33},
    };
    addConstants(8, kRenderStates, 30);  // 8..37

    static const GlobalDef kDialog[] = {
        {"LIST", 1},      {"CHECK", 2},     {"SLIDER", 3},     {"BUTTON", 4},    {"SET", 1},
        {"SETNAME", 2},   {"LENGTH", 3},    {"GETSTATE", 4},   {"SETTEXT", 5},   {"GETINT", 6},
        {"SETINT", 7},    {"GETCHECK", 8},  {"SETCHECK", 9},   {"SETSLIDER", 10}, {"GETSLIDER", 11},
        {"FILL", 12},     {"FILLDIR", 13},  {"FILLFILES", 14}, {"FILLTEXT", 15}, {"SELECTED", 16},
        {"POSITION", 17}, {"DRAW", 18},     {"EDIT", 20},      {"FREE", 21},     {"GETTEXT", 22},
        {"KEY_START", -100}, {"KEY_END", -101}, {"KEY_MID", -102},
    };
    addConstants(38, kDialog, 28);  // 38..65

    static const GlobalDef kKeys[] = {
        {"LEFT", 0},      {"RIGHT", 1},     {"UP", 2},         {"DOWN", 3},       {"SPACE", 4},
        {"ESCAPE", 32},   {"RETURN", 5},    {"LSHIFT", 6},     {"RSHIFT", 7},     {"INSERT", 24},
        {"BACK", 25},     {"HOME", 26},     {"DELETE", 27},    {"END", 28},       {"PAGEUP", 29},
        {"PAGEDOWN", 30}, {"TAB", 31},      {"F1", 8},         {"F2", 9},         {"F3", 10},
        {"F4", 11},       {"F5", 12},       {"F6", 13},        {"F7", 14},        {"F8", 15},
        {"F9", 16},       {"F0", 17},       {"LCTRL", 22},     {"RCTRL", 23},     {"FUNCTION0", 18},
        {"FUNCTION1", 19}, {"FUNCTION2", 20}, {"FUNCTION4", 21}, {"WHEEL", -1},    {"MODULE", kNotSet},
        {"ON", 1},        {"OFF", 0},       {"MULTIPLE", 2},
    };
    addConstants(66, kKeys, 38);  // 66..103

    addInt(104, "KEY", &mainSceneAnimation.key);
    addInt(105, "SPEED", &mainSceneAnimation.speed);
    addInt(106, "NBFRAMES", &mainSceneAnimation.nbFrames);
    static const GlobalDef kParameters[] = {{"PARAMETER1", 0}, {"PARAMETER2", 0}, {"PARAMETER3", 0}, {"PARAMETER4", 0}};
    addConstants(107, kParameters, 4);
    addInt(111, "LEVELORTHO", &levelOrtho);
    static const GlobalDef kDisplay[] = {{"DRAWENV", 1},       {"CAMERA", 2}, {"SHOWINFOS", 3}, {"SHOWGRID", 4},
                                         {"EXECUTESCRIPT", 5}, {"SINGLE", 6}, {"LIGHTS", 7},    {"OBJINFOS", 8}};
    addConstants(112, kDisplay, 8);  // 112..119
    addInt(120, "HIGHLIGHT", &highlightValue);
    addInt(121, "GLOW", &mainScene.glowValue);  // the main scene's, whatever scene is current

    addConstant(122, "TEXTURE_WHITE", 1023);
    addConstant(123, "TEXTURE_LIGHT", 1022);
    addInt(124, "ALPHABETA_DEPTH", &alphaBetaDepth);
    addInt(125, "ALPHABETA_COLOR", &alphaBetaColor);
    addInt(126, "ALPHABETA_NUMBER", &alphaBetaNumber);
    addInt(127, "REC_DEPTH", &recursionDepth);
    addFloat(128, "TEST_UP", &testUpLength);
    addFloat(129, "TEST_DOWN", &testDownLength);
    static const GlobalDef kFiles[] = {{"READ", 2}, {"WRITE", 1}, {"BASIC", -1}, {"NOISE", 999}};
    addConstants(130, kFiles, 4);  // 130..133

    static const GlobalDef kTextureSources[] = {
        {"TEXTURE_NT2", 2},      {"TEXTURE_NT", 1},       {"TEXTURE_NTPLUSONE", 14}, {"TEXTURE_NL", 3},
        {"TEXTURE_NLV", 4},      {"TEXTURE_BUMP", 5},     {"TEXTURE_BUMPPLUSONE", 15}, {"TEXTURE_DISPLACE", 16},
        {"TEXTURE_HORIZON", 17}, {"TEXTURE_0", 6},        {"TEXTURE_1", 7},          {"TEXTURE_2", 8},
        {"TEXTURE_3", 9},        {"TEXTURE_4", 10},       {"TEXTURE_5", 11},         {"TEXTURE_6", 12},
        {"TEXTURE_7", 13},       {"TEXTURE", 19},
    };
    addConstants(134, kTextureSources, 18);  // 134..151

    addConstant(152, "PRIMARY", 13);
    static const char* const kSecondaryNames[21] = {
        "SECONDARY1",  "SECONDARY2",  "SECONDARY3",  "SECONDARY4",  "SECONDARY5",  "SECONDARY6",  "SECONDARY7",
        "SECONDARY8",  "SECONDARY9",  "SECONDARY10", "SECONDARY11", "SECONDARY12", "SECONDARY13", "SECONDARY14",
        "SECONDARY15", "SECONDARY16", "SECONDARY17", "SECONDARY18", "SECONDARY19", "SECONDARY20", "SECONDARY21"};
    // Index and value both run with n: SECONDARY1 is record 153 with value 50038, SECONDARY21 is
    // record 173 with value 50058.
    for (int n = 1; n <= 21; n++) addConstant(152 + n, kSecondaryNames[n - 1], 50037 + n);  // 153..173

    addInt(174, "NBWO", &worldObjectCount);
    addInt(175, "NBWOADDED", &addedObjectCount);
    static const GlobalDef kRest[] = {
        {"BLEND_ON", 1},     {"BLEND_OFF", 0},     {"BLEND_ADD", 104},   {"BLEND_HIGH", 18},  {"BLEND_COLOR", 62},
        {"MESH", 5},         {"FULLMESH", 6},      {"BOX", 0},           {"SPHERE", 4},       {"CYLINDER_X", 1},
        {"CYLINDER_Y", 2},   {"CYLINDER_Z", 3},    {"OPENGL", 1},        {"DAYLIGHT", kNotSet},  {"HIGHQUALITY", 2},
        {"MEDIUMQUALITY", 1}, {"LOWQUALITY", 0},   {"SCALERENDER", 2},   {"MAINSCENE", kNotSet}, {"ACTUALSCENE", -1},
    };
    addConstants(176, kRest, 20);  // 176..195
    addInt(196, "MESSAGE_ID", &dialogMessageId);
    addInt(197, "MESSAGE_OPTION", &dialogMessageOption);
    // Cell 103 was filled by the key list above, where MULTIPLE is the 38th entry (66 + 37), so
    // WATERBUMP starts at 2 as well. If that list moves, this index has to move with it.
    addInt(198, "WATERBUMP", &constantCells[103]);  // same variable as MULTIPLE
    addConstant(199, "ALTGR", 33);

    // This end record right behind the globals is what stops the loop in findScriptGlobal; without
    // it the search would run on past them.
    bindingTable.records[kScriptGlobalCount] = {kBindingEnd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
}
// clang-format on

// A built body fits a record only when it fills the record's slot.
bool bodyFitsSlot(const NativeBody& body, char slot)
{
    // Exactly one of the three pointers may be set, and it must be the slot's own. A body with
    // none or two fits no slot, and an unknown slot letter accepts no body.
    switch (slot) {
    case kSlotInt: return body.intRoutine && !body.floatRoutine && !body.programRoutine;
    case kSlotFloat: return !body.intRoutine && body.floatRoutine && !body.programRoutine;
    case kSlotProgram: return !body.intRoutine && !body.floatRoutine && body.programRoutine;
    default: return false;
    }
}

// Two bodies count as the same when all three pointers agree, so one function listed under several
// signatures raises no conflict.
bool sameRoutine(const NativeBody& a, const NativeBody& b)
{
    return a.intRoutine == b.intRoutine && a.floatRoutine == b.floatRoutine && a.programRoutine == b.programRoutine;
}

// A body and the family file it came from. Both pointers refer to the family tables' own data, and
// a null body means that none has been found yet.
struct Found {
    const NativeBody* body;
    const char* file;
};

// The first native record whose routine name is `name`, read from the record
// list itself, so registration can ask before the table is filled; -1 when none.
int findScriptNativeByName(const char* name)
{
    char recordName[kNativeNameMax];
    // Reads the name out of each signature in turn and stops at the first match, so a later record
    // of the same name is not found by this search.
    for (int i = 0; i < kScriptNativeCount; i++)
        if (nativeSignatureName(nativeRecordInfo(i)->signature, recordName, kNativeNameMax) > 0 &&
            strcmp(recordName, name) == 0)
            return i;
    return -1;
}

// Binds the bodies of `families` to the routines of the records: a body named
// by any record of a routine serves every record of it (the first record in
// table order decides). Every body that registration cannot bind as written
// is added to `problems`.
void matchBodies(const NativeFamily* const* families, int familyCount, Found* ownerBody,
                 std::vector<NativeBodyProblem>* problems)
{
    // Each body signature's first body, and whether some record holds that
    // signature (a body no record holds is told below).
    struct BySignature {
        Found found;
        bool held;
    };
    int bodyCount = 0;
    for (int f = 0; f < familyCount; f++) bodyCount += families[f]->count;
    // The keys are views of the bodies' own texts, compared character by character: one extra
    // blank in a body's signature is enough for it to match no record.
    std::unordered_map<std::string_view, BySignature> bySignature;
    bySignature.reserve(size_t(bodyCount));
    for (int f = 0; f < familyCount; f++)
        for (int b = 0; b < families[f]->count; b++) {
            const NativeBody& body = families[f]->bodies[b];
            // emplace keeps the first body of a signature. A later one is only compared with it,
            // and is reported as a conflict when its routine differs.
            auto [it, added] = bySignature.emplace(body.signature, BySignature{Found{&body, families[f]->file}, false});
            if (!added && !sameRoutine(*it->second.found.body, body))
                problems->push_back({kNativeBodyConflicts, families[f]->file, body.signature});
        }

    for (int i = 0; i < kScriptNativeCount; i++) {
        const NativeRecordInfo* info = nativeRecordInfo(i);
        auto it = bySignature.find(info->signature);
        if (it == bySignature.end()) continue;
        // Set before the slot test, so that a body in the wrong slot is reported for that alone
        // and not also as matching no record.
        it->second.held = true;
        const Found& found = it->second.found;
        if (!bodyFitsSlot(*found.body, info->slot)) {
            problems->push_back({kNativeBodyWrongSlot, found.file, found.body->signature});
            continue;
        }
        // Bodies are filed under the owner, not under the record that named them. If records 10
        // and 40 both have owner 10 and only 40 has a body, entry 10 receives it and both records
        // run it; if both have one, record 10's is taken and 40's is merely compared.
        Found& owner = ownerBody[info->owner];
        if (!owner.body) owner = found;
        else if (!sameRoutine(*owner.body, *found.body))
            problems->push_back({kNativeBodyConflicts, found.file, found.body->signature});
    }
    // The first loop entered every body's signature in the map, so this find cannot miss and its
    // result needs no test.
    for (int f = 0; f < familyCount; f++)
        for (int b = 0; b < families[f]->count; b++)
            if (!bySignature.find(families[f]->bodies[b].signature)->second.held)
                problems->push_back({kNativeBodyMatchesNoRecord, families[f]->file, families[f]->bodies[b].signature});
    // A signature held by two records is told once.
    std::vector<NativeBodyProblem> told;
    // Problems are the same when kind and signature text agree; the first one met stays, with its
    // file. A signature may still appear twice under different kinds.
    for (const NativeBodyProblem& p : *problems) {
        bool again = false;
        for (const NativeBodyProblem& t : told)
            again = again || (t.kind == p.kind && std::string_view(t.signature) == p.signature);
        if (!again) told.push_back(p);
    }
    *problems = told;
}

void registerNatives()
{
    int familyCount = 0;
    const NativeFamily* const* families = nativeFamilies(&familyCount);
    // matchBodies expects null bodies in all kScriptNativeCount entries; static storage starts out
    // zeroed and keeps the array off the stack.
    static Found ownerBody[kScriptNativeCount];
    std::vector<NativeBodyProblem> problems;
    matchBodies(families, familyCount, ownerBody, &problems);
    // A body in the wrong slot is always told; in debug builds every body
    // registration could not bind is, at start-up.
    for (const NativeBodyProblem& p : problems) {
#ifdef NDEBUG
        if (p.kind != kNativeBodyWrongSlot) continue;
#endif
        fprintf(stderr, "%s\n", nativeBodyProblemText(p).c_str());
    }

    // Runs only after matching is complete, because a record's body may have been found through a
    // later record of the same owner.
    for (int i = 0; i < kScriptNativeCount; i++) {
        const NativeRecordInfo* info = nativeRecordInfo(i);
        ScriptBinding& r = bindingTable.records[kScriptNativeRunStart + i];
        // A native's text is its whole signature, whereas a global's is the bare name, so
        // searching natives by name means parsing the text.
        r = {kBindingNative, info->signature, nullptr, nullptr, nullptr, nullptr, nullptr};
        const Found& found = ownerBody[info->owner];
        if (found.body) {
            r.intRoutine = found.body->intRoutine;
            r.floatRoutine = found.body->floatRoutine;
            r.programRoutine = found.body->programRoutine;
            // Only records with a built body get a file; the null left in the others is how
            // nativeRecordStatus recognises a fallback.
            bodyFiles[i] = found.file;
        } else {
            // The placeholders fill the pointer of the record's own slot and leave the other two
            // null, the same shape a fitting body has.
            r.intRoutine = info->intPlaceholder;
            r.floatRoutine = info->floatPlaceholder;
            r.programRoutine = info->programPlaceholder;
        }
    }
    bindingTable.records[kScriptBindingRecordCount - 1] = {kBindingEnd, nullptr, nullptr, nullptr,
                                                           nullptr,     nullptr, nullptr};
}

}  // namespace

// Threads that arrive during the first call wait until the table is full. Code run inside must not
// come back here, directly or through scriptBindingTable, because entering call_once again on the
// same flag would deadlock; findScriptNative stays usable there, since it reads the record list
// instead.
void registerScriptBindings()
{
    std::call_once(registerOnce, [] {
        registerGlobals();
        registerNatives();
        installNativeHooks();
    });
}

ScriptBindingTable* scriptBindingTable()
{
    registerScriptBindings();
    return &bindingTable;
}

// Needs no registration first, as this table has its contents from its initialiser.
ScriptBindingExtraTable* scriptBindingExtraTable() { return &extraTable; }

// Covers the whole table, end records included, so a caller walking by index has to check kind.
// Any other index gives null, before registration is triggered.
const ScriptBinding* scriptBindingAt(int index)
{
    if (index < 0 || index >= kScriptBindingRecordCount) return nullptr;
    return &scriptBindingTable()->records[index];
}

// Global and table indices coincide. Index 0 gives the reserved record, whose variable pointer is
// null, and 200, the end record, is refused.
const ScriptBinding* scriptGlobalAt(int index)
{
    if (index < 0 || index >= kScriptGlobalCount) return nullptr;
    return scriptBindingAt(index);
}

// Takes an index counted from the start of the natives, as findScriptNative returns it, and shifts
// it to the table's own numbering.
const ScriptBinding* scriptNativeAt(int index)
{
    if (index < 0 || index >= kScriptNativeCount) return nullptr;
    return scriptBindingAt(kScriptNativeRunStart + index);
}

// Compares whole names with case, from index 1 up, and returns the first match: "ALWAYS" gives 11,
// though record 24 has that name too.
int findScriptGlobal(const char* name)
{
    if (!name || !name[0]) return -1;  // the reserved record matches nothing
    const ScriptBinding* records = scriptBindingTable()->records;
    for (int i = 1; records[i].kind != kBindingEnd; i++)
        if (strcmp(records[i].text, name) == 0) return i;
    return -1;
}

// The result counts from the first native, so it goes to scriptNativeAt and not to
// scriptBindingAt.
int findScriptNative(const char* name)
{
    if (!name || !name[0]) return -1;
    return findScriptNativeByName(name);  // the records' signatures are the table's texts
}

// Null has two meanings here, an index out of range or a record on its fallback;
// nativeRecordStatus tells them apart by testing the range first.
const char* nativeRecordBodyFile(int index)
{
    if (index < 0 || index >= kScriptNativeCount) return nullptr;
    registerScriptBindings();
    return bodyFiles[index];
}

std::vector<NativeBodyProblem> checkNativeBodies(const NativeFamily* const* families, int count)
{
    std::vector<NativeBodyProblem> problems;
    // A fresh array for each check, so the result does not depend on the bodies that registration
    // bound.
    std::vector<Found> ownerBody(kScriptNativeCount, Found{nullptr, nullptr});
    matchBodies(families, count, ownerBody.data(), &problems);
    return problems;
}

NativeRecordStatus nativeRecordStatus(int index)
{
    const NativeRecordInfo* info = nativeRecordInfo(index);
    if (!info) return static_cast<NativeRecordStatus>(0);
    // Asked before the stub mark, so a record marked as a constant stub but without a body is
    // reported as a placeholder.
    if (!nativeRecordBodyFile(index)) return kNativePlaceholder;
    return info->stub != kNotStub ? kNativeConstantStub : kNativeBuilt;
}

std::string nativeBodyProblemText(const NativeBodyProblem& problem)
{
    const char* what;
    // A kind outside the two named cases gets the conflict wording, so the message always has a
    // beginning.
    switch (problem.kind) {
    case kNativeBodyWrongSlot: what = "native body in the wrong slot, left unbuilt: "; break;
    case kNativeBodyMatchesNoRecord: what = "native body matches no record, left unbound: "; break;
    default: what = "native body conflicts with another body of its routine, left unbound: "; break;
    }
    std::string text = what;
    // A null signature adds nothing and a null file drops the bracketed part, as building a
    // std::string from a null pointer is not allowed.
    text += problem.signature ? problem.signature : "";
    if (problem.file) text += std::string(" (") + problem.file + ")";
    return text;
}
