// Visibility, group, tag and name natives of world and added objects: show
// and hide objects one by one or by group, mark them with tags (by number,
// name, distance or property word), find them by name (with a cursor for
// the next match), read their names, counts and texts, the file names of
// the current and previous package, and the object line script of the
// rule-line natives.
//
// Object numbers outside 0..count - 1 of the table, or naming an empty slot,
// give -1 with nothing changed (0, "no", for the tests that answer 1 or 0).
// Names and texts are copied within the script string's capacity.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/marker_values.h"
#include "base/text_scan.h"
#include "engine/engine_core.h"
#include "engine/scene_settle.h"
#include "engine/secondary_scenes.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "natives/text_script.h"
#include "scene/object_names.h"

using namespace objectnatives;

namespace {

// Bodies of script natives that read and write the current scene's object tables. The table at the
// end pairs each script signature with its body, and the Added template flag lets one body serve
// both the world and the added objects. Bodies that take an object number resolve it through
// worldObjectAt or addedObjectAt before they index the scene's parallel per-object arrays; the
// group, name and distance natives hand currentScene to engine helpers instead. Two things last
// between calls: the name cursors kept here and the shared textScript, whose object setScriptAdded
// picks before setLine reads a line of its text.
constexpr int32_t kNoEnvironment = kNotSet;

// The cursors of the name searches: the slot the last search found, -1
// before the first and after one that found nothing.
int32_t worldNameCursor = -1;
// Kept apart from the world cursor, so a script can interleave a world search and an added search
// without either losing its place.
int32_t addedNameCursor = -1;

// The cell is resolved against the script function now running, so this belongs inside a native
// call.
std::string textOf(ScriptVariable* p, int i) { return nativeCellText(nativeRunningFunction(), &p[i]); }

// The object's 128-byte name up to its NUL.
std::string nameOf(const MeshObject* o) { return std::string(o->name, strnlen(o->name, kMeshNameSize)); }

// Folds the helper's non-negative results into 0, so a script learns only whether the write
// worked.
int32_t writeText(ScriptVariable* p, int i, const std::string& text)
{
    return nativeWriteCellText(nativeRunningFunction(), &p[i], text.c_str()) >= 0 ? 0 : -1;
}

// ---- visibility and groups ----

template <bool Added>
int32_t toggleVisible(ScriptVariable* p)
{
    const int n = p[0].intValue;
    // The pointer serves only as a range and empty-slot test: visibility lives in a scene array
    // under the same number, so the test must come before the indexing below.
    if ((Added ? addedObjectAt(n) : worldObjectAt(n)) == nullptr) return -1;
    (Added ? currentScene->addedVisible : currentScene->worldVisible)[n] = static_cast<uint8_t>(p[1].intValue & 0xFF);
    return 0;
}

template <bool Added>
int32_t groupVisible(ScriptVariable* p)
{
    // Only the low 8 bits are kept: 256 becomes 0 and -1 becomes 255. toggleVisible cuts its value
    // the same way.
    const uint8_t vs = static_cast<uint8_t>(p[1].intValue & 0xFF);
    if (Added) setAddedGroupVisible(currentScene, p[0].intValue, vs);
    else setWorldGroupVisible(currentScene, p[0].intValue, vs);
    return 0;
}

// ---- kinds and status ----

template <bool Glass>
int32_t setAddedKind(ScriptVariable* p)
{
    MeshObject* o = addedObjectAt(p[0].intValue);
    if (o == nullptr) return -1;
    // Sets or clears the glass flag alone, so the other kind bits survive. setAddedBasic therefore
    // takes glass away and does not reset the whole kind.
    o->kind = Glass ? (o->kind | kMeshKindGlass) : (o->kind & ~kMeshKindGlass);
    return 0;
}

int32_t setAddedSecondary(ScriptVariable* p)
{
    MeshObject* o = addedObjectAt(p[0].intValue);
    if (o == nullptr) return -1;
    // Replaces the whole flag word with the script's value; flags set earlier are not merged in.
    o->drawFlags = p[1].intValue;
    return 0;
}

int32_t sceneIdAdded(ScriptVariable* p)
{
    const MeshObject* o = addedObjectAt(p[0].intValue);
    return o ? o->sceneId : -1;
}

int32_t objectTypeMethod(ScriptVariable*) { return methodObjectKind; }

// ---- tags ----

// The shape kind addProp gives the object's body (low 8 bits).
int32_t setAddedTag(ScriptVariable* p)
{
    if (addedObjectAt(p[0].intValue) == nullptr) return -1;
    // Goes to the package's own byte table, not to the tagAdded numbers that setTag writes. The
    // value is cut to 8 bits, so 257 is stored as 1.
    currentScene->package.addedTags[p[0].intValue] = static_cast<uint8_t>(p[1].intValue & 0xFF);
    return 0;
}

template <bool Added>
int32_t setTag(ScriptVariable* p)
{
    const int n = p[0].intValue;
    if ((Added ? addedObjectAt(n) : worldObjectAt(n)) == nullptr) return -1;
    (Added ? currentScene->tagAdded : currentScene->tagWorld)[n] = p[1].intValue;
    return 0;
}

// A stored tag of -1 reads the same as a missing object, so scripts that need to tell the two
// apart should use other tag values.
template <bool Added>
int32_t getTag(ScriptVariable* p)
{
    const int n = p[0].intValue;
    if ((Added ? addedObjectAt(n) : worldObjectAt(n)) == nullptr) return -1;
    return (Added ? currentScene->tagAdded : currentScene->tagWorld)[n];
}

template <bool Added>
int32_t resetTagTable(ScriptVariable*)
{
    // No object lookup happens here, so the scene itself has to be tested before its tables are
    // touched.
    if (currentScene == nullptr) return -1;
    int32_t* table = Added ? currentScene->tagAdded : currentScene->tagWorld;
    // The full table size, not the current object count, so tags left in empty slots are cleared
    // as well.
    const int n = Added ? kSceneAddedObjects : kSceneWorldObjects;
    for (int i = 0; i < n; i++) table[i] = 0;
    return 0;
}

template <bool Added>
int32_t tagByName(ScriptVariable* p)
{
    const std::string name = textOf(p, 0);
    if (Added) tagAddedObjectsNamed(currentScene, name.c_str(), p[1].intValue);
    else tagWorldObjectsNamed(currentScene, name.c_str(), p[1].intValue);
    return 0;
}

template <bool Added>
int32_t tagCloser(ScriptVariable* p)
{
    Vector3 v;
    // An unreadable vector ends the call before any object is tagged.
    if (!readVector(p, 0, &v)) return -1;
    if (Added) tagAddedObjectsCloser(currentScene, v);
    else tagWorldObjectsCloser(currentScene, v);
    return 0;
}

// Every added object's environment link back to none.
int32_t resetTags(ScriptVariable*)
{
    if (currentScene == nullptr) return -1;
    // Walks the whole link array, empty slots included. The tag numbers in tagAdded and tagWorld
    // stay; resetTagTable clears those.
    for (int32_t& link : currentScene->addedPropNumber) link = kNoEnvironment;
    return 0;
}

int32_t getAddedTag(ScriptVariable* p)
{
    const std::string key = textOf(p, 0);
    // Hands back the finder's answer for this word and n, not a number from tagAdded; getTag reads
    // those.
    return findAddedTagObject(currentScene, key.c_str(), p[1].intValue);
}

int32_t getAddedScriptTag(ScriptVariable* p)
{
    const MeshObject* o = addedObjectAt(p[0].intValue);
    const std::string tag = textOf(p, 1);
    // The null test comes first, so a missing object answers 0 without reaching the tag search.
    return o && objectHasScriptTag(o, tag.c_str()) ? 1 : 0;
}

// ---- names ----

// Record tells apart the records that are routines of their own with the same
// body (nameWorld and getWOName, nameAdded and getWOAddedName).
template <bool Added, int Record>
int32_t nameOfObject(ScriptVariable* p)
{
    const MeshObject* o = Added ? addedObjectAt(p[0].intValue) : worldObjectAt(p[0].intValue);
    if (o == nullptr) return -1;
    // A failed write also gives -1, so that answer does not prove the object is missing.
    return writeText(p, 1, nameOf(o));
}

// Match looks for the script's text inside the object's name: "door" matches "door_left", but not
// the other way round. Case counts in both forms. An empty text matches every existing object with
// Match, and only unnamed ones without it.
template <bool Added, bool Match>
int32_t checkName(ScriptVariable* p)
{
    const MeshObject* o = Added ? addedObjectAt(p[0].intValue) : worldObjectAt(p[0].intValue);
    if (o == nullptr) return 0;
    const std::string name = textOf(p, 1);
    if (Match) return nameOf(o).find(name) != std::string::npos ? 1 : 0;
    return nameOf(o) == name ? 1 : 0;
}

template <bool Added, bool Next>
int32_t findByName(ScriptVariable* p)
{
    const std::string name = textOf(p, 0);
    // A reference, so the result stored below moves the cursor of the chosen side for the next
    // call.
    int32_t& cursor = Added ? addedNameCursor : worldNameCursor;
    // After a hit in slot 4 the Next form starts at 5; with the cursor at -1 it starts at 0, so a
    // Next after a failed search begins again from the top. The plain form starts at 0 every time.
    // The text is not remembered, so Next looks for whatever it is given.
    const int32_t start = Next && cursor >= 0 ? cursor + 1 : 0;
    cursor = Added ? findAddedObjectByName(currentScene, name.c_str(), start)
                   : findWorldObjectByName(currentScene, name.c_str(), start);
    return cursor;
}

int32_t nbWO(ScriptVariable*) { return worldCountOf(); }
int32_t nbWOADD(ScriptVariable*) { return addedCountOf(); }

int32_t getNameKRU(ScriptVariable* p)
{
    // The length is bounded by the array's size, so a name that fills it without a NUL is not read
    // past its end.
    return writeText(p, 0, std::string(currentPackageName, strnlen(currentPackageName, sizeof currentPackageName)));
}
int32_t getNamePreviousKRU(ScriptVariable* p)
{
    return writeText(p, 0, std::string(previousPackageName, strnlen(previousPackageName, sizeof previousPackageName)));
}

// ---- texts ----

template <bool Added>
int32_t setObjectTextOf(ScriptVariable* p)
{
    const int n = p[0].intValue;
    // The text tables have a limit of their own, so an object that exists but is numbered
    // kObjectTexts or higher is refused too.
    if ((Added ? addedObjectAt(n) : worldObjectAt(n)) == nullptr || n >= kObjectTexts) return -1;
    char** slot = &(Added ? addedObjectTexts : worldObjectTexts)[n];
    const std::string text = textOf(p, 1);
    // One byte more than the text for its NUL: "abc" takes 4. The table owns this block, so it has
    // to be released with free.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) return -1;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    // The old text goes only once its replacement is complete, so a failed allocation leaves it in
    // place. A slot still null is fine, as free ignores null.
    std::free(*slot);
    *slot = copy;
    return 0;
}

// ---- switches and the object line script ----

int32_t toggleInteractions(ScriptVariable* p)
{
    interactionsSwitch = p[0].intValue;
    return 0;
}

int32_t setScriptAdded(ScriptVariable* p)
{
    const MeshObject* o = addedObjectAt(p[0].intValue);
    // Looks at two bytes at most; an object with a shorter text is not accepted and the earlier
    // script object stays. The answer is 0 either way, so the script cannot tell from it.
    if (o == nullptr || o->text == nullptr || strnlen(o->text, 2) < 2) return 0;
    // Only the object number changes; the current line stays until setLine is called.
    textScript.object = p[0].intValue;
    return 0;
}

// Leaves the script object and its line count alone, so a later setLine can still succeed.
void forgetLine(int32_t number)
{
    textScript.lineNumber = number;
    textScript.hasLine = false;
    textScript.line.clear();
}

// Line `line` of the script object's text becomes current; its number + 1
// when it was read, else 0.
int32_t setLine(ScriptVariable* p)
{
    const char* text = textScriptText();
    const int32_t line = p[0].intValue;
    // Without a text the current line is kept, unlike the failures below, which forget it.
    if (text == nullptr) return 0;
    if (line >= textScript.lineCount) {
        forgetLine(-1);
        return 0;
    }
    // Keeps the refused number, so -3 is remembered as -3. Without this branch the loop would not
    // run and the number would end up as -1.
    if (line < 0) {
        forgetLine(line);
        return 0;
    }
    int cursor = 0;
    const char* read = nullptr;
    for (int32_t i = 0; i <= line; i++) {
        read = strReadLineCounted(text, &cursor);
        if (read == nullptr) break;
    }
    // The text ran out before the requested line, although the line count allowed it.
    if (read == nullptr) {
        forgetLine(-1);
        return 0;
    }
    textScript.lineNumber = line;
    textScript.line = cleanTextScriptLine(read);
    textScript.hasLine = true;
    return line + 1;
}

// clang-format off
const NativeBody kObjectTagBodies[] = {
    {"int toggleAddedVisible(int n,int vs)", toggleVisible<true>, nullptr, nullptr},
    {"int toggleWorldVisible(int n,int vs)", toggleVisible<false>, nullptr, nullptr},
    {"int groupAddedVisible(int group,int vs)", groupVisible<true>, nullptr, nullptr},
    {"int groupWorldVisible(int group,int vs)", groupVisible<false>, nullptr, nullptr},
    {"int setAddedGlass(int add)", setAddedKind<true>, nullptr, nullptr},
    {"int setAddedBasic(int add)", setAddedKind<false>, nullptr, nullptr},
    {"int setAddedSecondary(int add,int status)", setAddedSecondary, nullptr, nullptr},
    {"int sceneIdAdded(int n)", sceneIdAdded, nullptr, nullptr},
    {"int objectTypeMethod()", objectTypeMethod, nullptr, nullptr},
    {"int setAddedTag(int add,int prop)", setAddedTag, nullptr, nullptr},
    {"int setTagWorld(int n,int tag)", setTag<false>, nullptr, nullptr},
    {"int setTagAdded(int n,int tag)", setTag<true>, nullptr, nullptr},
    {"int getTagWorld(int wo)", getTag<false>, nullptr, nullptr},
    {"int getTagAdded(int add)", getTag<true>, nullptr, nullptr},
    {"int resetTagAdded()", resetTagTable<true>, nullptr, nullptr},
    {"int resetTagWorld()", resetTagTable<false>, nullptr, nullptr},
    {"int tagAddedName(char * s,int tag)", tagByName<true>, nullptr, nullptr},
    {"int tagWorldName(char * s,int tag)", tagByName<false>, nullptr, nullptr},
    {"int tagAddedCloser(vector v)", tagCloser<true>, nullptr, nullptr},
    {"int tagWorldCloser(vector v)", tagCloser<false>, nullptr, nullptr},
    {"int resetTags()", resetTags, nullptr, nullptr},
    {"int getAddedTag(char *s,int n)", getAddedTag, nullptr, nullptr},
    {"int getAddedScriptTag(int n,char * stag)", getAddedScriptTag, nullptr, nullptr},
    {"int nameAdded(int n,char *s)", nameOfObject<true, 0>, nullptr, nullptr},
    {"int nameWorld(int n,char *s)", nameOfObject<false, 0>, nullptr, nullptr},
    {"int getWOName(int wo,char * s)", nameOfObject<false, 1>, nullptr, nullptr},
    {"int getWOAddedName(int wo,char * s)", nameOfObject<true, 1>, nullptr, nullptr},
    {"int checkWOName(int wo,char * _name)", checkName<false, false>, nullptr, nullptr},
    {"int checkMatchWOName(int wo,char * _name)", checkName<false, true>, nullptr, nullptr},
    {"int checkWOAddedName(int wo,char * _name)", checkName<true, false>, nullptr, nullptr},
    {"int checkMatchWOAddedName(int wo,char * _name)", checkName<true, true>, nullptr, nullptr},
    {"int getWOByName(char * _name)", findByName<false, false>, nullptr, nullptr},
    {"int getWOByNameNext(char * _name)", findByName<false, true>, nullptr, nullptr},
    {"int getWOAddedByName(char * _name)", findByName<true, false>, nullptr, nullptr},
    {"int getWOAddedByNameNext(char * _name)", findByName<true, true>, nullptr, nullptr},
    {"int nbWO()", nbWO, nullptr, nullptr},
    {"int nbWOADD()", nbWOADD, nullptr, nullptr},
    {"int getNameKRU(char *s)", getNameKRU, nullptr, nullptr},
    {"int getNamePreviousKRU(char *s)", getNamePreviousKRU, nullptr, nullptr},
    {"int setObjectText(int nwo,char *str)", setObjectTextOf<false>, nullptr, nullptr},
    {"int setObjectAddedText(int nwod,char *str)", setObjectTextOf<true>, nullptr, nullptr},
    {"int toggleInteractions(int state)", toggleInteractions, nullptr, nullptr},
    {"int setScriptAdded(int add)", setScriptAdded, nullptr, nullptr},
    {"int setLine(int line)", setLine, nullptr, nullptr},
};
// clang-format on

}  // namespace

// The count comes from the table itself, so a new native needs only its row there.
const NativeFamily objectTagsNativeFamily = {"natives/object_tags.cpp", kObjectTagBodies,
                                             (int)(sizeof(kObjectTagBodies) / sizeof(kObjectTagBodies[0]))};
