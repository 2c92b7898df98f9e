// The generation commands that choose the selection by name, texture number,
// data text or kind, or invert it. They change no geometry; every object they
// visit gets its modified byte.
#include <cstring>

#include "mesh/mesh_object.h"
#include "procgen/duzazedov_links.h"

namespace {

// The text a command searches for: one word, at most 127 characters.
bool contains(const char* text, const std::string& sub)
{
    // A null text is searched as an empty string. strstr finds an empty search word in any text,
    // so a command given no word matches every string it looks at.
    return std::strstr(text ? text : "", sub.c_str()) != nullptr;
}

// The flag array has a fixed size, so loops that write flags stop at the smaller of the table
// count and kModellingSelectionFlags; objects beyond it are not visited.
int visitCount(const ObjectTable& table)
{
    const int n = tableCount(table);
    return n < kModellingSelectionFlags ? n : kModellingSelectionFlags;
}

LineEnd selectByName(const ObjectTable& table, const std::string& text)
{
    duzAzedovSelectionMode = 1;
    for (int n = 0; n < visitCount(table); ++n) {
        MeshObject* object = table.objects[n];
        if (!object) {
            // An empty table entry has its flag cleared, so nothing is left over from an earlier
            // selection.
            duzAzedovSelectionFlags[n] = 0;
            continue;
        }
        object->modified = 1;
        duzAzedovSelectionFlags[n] = contains(object->name, text) ? 0 : 1;
    }
    return LineEnd::True;
}

// Selects each object with at least one face of the given texture. If none has one, the selection
// is empty but selection mode is still on.
LineEnd selectByTexture(const ObjectTable& table, const std::string& word)
{
    const int32_t texture = commandInt(word);
    duzAzedovSelectionMode = 1;
    for (int n = 0; n < visitCount(table); ++n) {
        duzAzedovSelectionFlags[n] = 0;
        MeshObject* object = table.objects[n];
        if (!object) continue;
        object->modified = 1;
        for (int i = 0; i < object->faceCount; ++i) {
            if (object->faces[i].texture == texture) {
                duzAzedovSelectionFlags[n] = 1;
                break;
            }
        }
    }
    return LineEnd::True;
}

// Compares whole names, and the result depends on the number of matches. None clears the flags and
// leaves the mode and current object alone; one makes that object current without selecting it;
// several select them and make the last one current.
LineEnd selectStrict(SceneContext* scene, const std::string& name)
{
    const ObjectTable added = addedTable(scene);
    int matches = 0, last = -1;
    for (int n = 0; n < visitCount(added); ++n) {
        MeshObject* object = added.objects[n];
        duzAzedovSelectionFlags[n] = 0;
        if (!object) continue;
        object->modified = 1;
        if (name == object->name) {
            duzAzedovSelectionFlags[n] = 1;
            scene->currentObject = last = n;
            ++matches;
        }
    }
    if (matches > 1) {
        duzAzedovSelectionMode = 1;
    } else if (matches == 1) {
        duzAzedovSelectionFlags[last] = 0;  // the one match is only the current object
    }
    return LineEnd::True;
}

enum class ScriptTest { Contains, Lacks, None };

// Selects added objects by their text. The added and selection modes and the current object change
// only on a match, and the last match ends up current; without a match just the flags are cleared.
LineEnd selectByScript(SceneContext* scene, ScriptTest test, const std::string& text)
{
    const ObjectTable world = worldTable(scene);
    // World objects take no part in the search, but they are marked as modified too.
    for (int n = 0; n < tableCount(world); ++n) {
        if (MeshObject* object = world.objects[n]) object->modified = 1;
    }
    const ObjectTable added = addedTable(scene);
    for (int n = 0; n < visitCount(added); ++n) {
        duzAzedovSelectionFlags[n] = 0;
        MeshObject* object = added.objects[n];
        if (!object) continue;
        object->modified = 1;
        bool match = false;
        switch (test) {
        case ScriptTest::Contains: match = object->text && contains(object->text, text); break;
        // An object with no text at all does not count as lacking the word; only the None test
        // picks it.
        case ScriptTest::Lacks: match = object->text && !contains(object->text, text); break;
        case ScriptTest::None: match = !object->text; break;
        }
        if (!match) continue;
        duzAzedovSelectionFlags[n] = 1;
        scene->currentObject = n;
        duzAzedovAddedMode = 1;
        duzAzedovSelectionMode = 1;
    }
    return LineEnd::True;
}

// Selects the table's objects and switches the added mode to suit the table, so later commands act
// on the same one. With interiorOnly set, objects of kind 2 are left out; empty entries get 0.
LineEnd selectAll(const ObjectTable& table, bool interiorOnly)
{
    duzAzedovSelectionMode = 1;
    duzAzedovAddedMode = table.added ? 1 : 0;
    for (int n = 0; n < visitCount(table); ++n) {
        MeshObject* object = table.objects[n];
        if (object) object->modified = 1;
        duzAzedovSelectionFlags[n] = object && !(interiorOnly && object->kind == 2) ? 1 : 0;
    }
    return LineEnd::True;
}

LineEnd invertSelection(SceneContext* scene)
{
    duzAzedovSelectionMode = 1;
    const ObjectTable table = activeTable(scene);
    for (int n = 0; n < visitCount(table); ++n) {
        // Maps 1 to 0, and 0 to -1, whose lowest bit is 1. Flags of empty entries flip as well, so
        // code reading them still has to test the object pointer.
        duzAzedovSelectionFlags[n] = (duzAzedovSelectionFlags[n] - 1) & 1;
        if (MeshObject* object = table.objects[n]) object->modified = 1;
    }
    return LineEnd::True;
}

// The current added object becomes the one whose geometry it shares; the
// later links run on.
LineEnd selectBase(SceneContext* scene)
{
    if (duzAzedovAddedMode != 1) return LineEnd::Continue;
    const ObjectTable added = addedTable(scene);
    const MeshObject* object = tableObject(added, scene->currentObject);
    // The source index is followed only when it lies inside the added table; otherwise the current
    // object stays as it is.
    if (object && object->sourceIndex >= 0 && object->sourceIndex < tableCount(added)) {
        scene->currentObject = object->sourceIndex;
    }
    return LineEnd::Continue;
}

}  // namespace

// Matches the whole first word, so the order of these tests does not matter even where one command
// name begins another. SELECTADDEDBASE is the one command here that acts and can still return
// Continue.
LineEnd runSelectByCommands(DuzAzedovLine& line)
{
    SceneContext* scene = line.scene;
    const std::string& w0 = line.word(0);
    if (w0 == "SELECTBYNAMES") return selectByName(worldTable(scene), line.word(1));
    if (w0 == "SELECTBYTEXTURE") return selectByTexture(worldTable(scene), line.word(1));
    if (w0 == "SELECTADDEDBASE") return selectBase(scene);
    if (w0 == "SELECTADDEDBYNAMES") return selectByName(addedTable(scene), line.word(1));
    if (w0 == "SELECTADDEDSTRICT") return selectStrict(scene, line.word(1));
    if (w0 == "SELECTADDEDBYTEXTURE") return selectByTexture(addedTable(scene), line.word(1));
    if (w0 == "SELECTADDEDBYSCRIPT") return selectByScript(scene, ScriptTest::Contains, line.word(1));
    if (w0 == "SELECTADDEDBYSCRIPTLESS") return selectByScript(scene, ScriptTest::Lacks, line.word(1));
    if (w0 == "SELECTADDEDWITHOUTSCRIPT") return selectByScript(scene, ScriptTest::None, "");
    if (w0 == "ALLWORLD") return selectAll(worldTable(scene), false);
    if (w0 == "ALLINTERIOR") return selectAll(worldTable(scene), true);
    if (w0 == "ALLADDED") return selectAll(addedTable(scene), false);
    if (w0 == "INVSELECTION") return invertSelection(scene);
    return LineEnd::Continue;
}
