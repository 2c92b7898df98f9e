// Name, tag, group and distance searches over the scene's object tables.
#include "scene/object_names.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/text_scan.h"
#include "mesh/mesh_object.h"
#include "scene/scene_context.h"

// Answers searches over the scene's world and added object tables and writes visibility or tag
// values into the parallel per-slot arrays. Each function walks the slots below a clamped count,
// skips null objects and tests a name, a group, a distance or the property text. The group arrays
// are globals indexed by slot, not part of a scene, so they apply to whichever scene is passed in.
// The functions here only read them.
int32_t worldObjectGroups[8192] = {};
int32_t addedObjectGroups[8192] = {};

namespace {

int worldCount(const SceneContext* s) { return std::clamp(s->worldCount, 0, kSceneWorldObjects); }
int addedCount(const SceneContext* s) { return std::clamp(s->addedCount, 0, kSceneAddedObjects); }

// The name field compared within its 128 bytes: a name without its NUL
// matches nothing longer.
bool nameIs(const MeshObject* o, const char* name)
{
    return o != nullptr && name != nullptr && std::strncmp(o->name, name, kMeshNameSize) == 0 &&
           std::strlen(name) < static_cast<size_t>(kMeshNameSize);
}

// Shared by both tables. A start at or beyond count gives -1, and passing the last result plus one
// continues to the next object of the same name.
int32_t findByName(MeshObject* const* table, int count, const char* name, int32_t start)
{
    if (name == nullptr) return -1;
    for (int i = std::max(start, 0); i < count; i++)
        if (nameIs(table[i], name)) return i;
    return -1;
}

float distanceToPlacement(const MeshObject* o, Vector3 v)
{
    // Elements 12 to 14 of the matrix hold its translation.
    const float dx = v.x - o->worldMatrix.m[12], dy = v.y - o->worldMatrix.m[13], dz = v.z - o->worldMatrix.m[14];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The property text's length, within its allocation when that is known.
size_t textLength(const MeshObject* o)
{
    if (o->text == nullptr) return 0;
    return o->textSize > 0 ? strnlen(o->text, static_cast<size_t>(o->textSize)) : std::strlen(o->text);
}

}  // namespace

int32_t findWorldObjectByName(const SceneContext* scene, const char* name, int32_t start)
{
    return scene ? findByName(scene->worldObjects, worldCount(scene), name, start) : -1;
}

int32_t findAddedObjectByName(const SceneContext* scene, const char* name, int32_t start)
{
    return scene ? findByName(scene->addedObjects, addedCount(scene), name, start) : -1;
}

bool objectHasScriptTag(const MeshObject* object, const char* tag)
{
    if (object == nullptr || tag == nullptr || textLength(object) == 0) return false;
    // Rejected before the text is copied, so this early return has nothing to free.
    if (std::strlen(tag) > static_cast<size_t>(kScanPrefixLimit)) return false;
    // A text without its NUL inside its allocation is read as far as it goes.
    const size_t n = textLength(object);
    // The line reader gets no length, so it works on a copy that is sure to end in a NUL; n + 1
    // leaves room for it.
    char* text = new char[n + 1];
    std::memcpy(text, object->text, n);
    text[n] = '\0';
    bool found = false;
    int cursor = 0;
    // The reader advances cursor from call to call and ends the loop by returning null.
    while (const char* line = strReadLineCounted(text, &cursor)) {
        if (strContains(line, tag)) {
            found = true;
            // Leaves the loop rather than the function so that the copy is still deleted below.
            break;
        }
    }
    delete[] text;
    return found;
}

void setAddedGroupVisible(SceneContext* scene, int32_t group, uint8_t vs)
{
    if (scene == nullptr) return;
    // The object test keeps the flag of an empty slot unchanged even when its group number
    // matches.
    for (int i = 0; i < addedCount(scene); i++)
        if (scene->addedObjects[i] && addedObjectGroups[i] == group) scene->addedVisible[i] = vs;
}

void setWorldGroupVisible(SceneContext* scene, int32_t group, uint8_t vs)
{
    if (scene == nullptr) return;
    for (int i = 0; i < worldCount(scene); i++)
        if (scene->worldObjects[i] && worldObjectGroups[i] == group) scene->worldVisible[i] = vs;
}

void tagAddedObjectsNamed(SceneContext* scene, const char* name, int32_t tag)
{
    if (scene == nullptr) return;
    // A null name matches nothing, since nameIs refuses it; the loop then writes no tag.
    for (int i = 0; i < addedCount(scene); i++)
        if (nameIs(scene->addedObjects[i], name)) scene->tagAdded[i] = tag;
}

void tagWorldObjectsNamed(SceneContext* scene, const char* name, int32_t tag)
{
    if (scene == nullptr) return;
    for (int i = 0; i < worldCount(scene); i++)
        if (nameIs(scene->worldObjects[i], name)) scene->tagWorld[i] = tag;
}

void tagAddedObjectsCloser(SceneContext* scene, Vector3 v)
{
    if (scene == nullptr) return;
    for (int i = 0; i < addedCount(scene); i++) {
        const MeshObject* o = scene->addedObjects[i];
        // Only sets tags and never clears them, so repeated calls with different points add up. An
        // object exactly drawRadius away is not tagged.
        if (o && scene->addedVisible[i] == 1 && o->drawRadius > distanceToPlacement(o, v)) scene->tagAdded[i] = 1;
    }
}

void tagWorldObjectsCloser(SceneContext* scene, Vector3 v)
{
    if (scene == nullptr) return;
    for (int i = 0; i < worldCount(scene); i++) {
        const MeshObject* o = scene->worldObjects[i];
        // Unlike the added objects, world objects are tagged whether or not they are visible.
        if (o && o->drawRadius > distanceToPlacement(o, v)) scene->tagWorld[i] = 1;
    }
}

int32_t findAddedTagObject(const SceneContext* scene, const char* key, int32_t n)
{
    if (scene == nullptr || key == nullptr) return -1;
    char built[kMeshNameSize];
    const int length = std::snprintf(built, sizeof built, "%s%d", key, n);
    // snprintf returns the length the full text would have had, so this also turns away a key that
    // was cut to fit the buffer.
    if (length < 0 || length > kScanPrefixLimit) return -1;
    int32_t found = -1;
    for (int i = 0; i < addedCount(scene); i++) {
        const MeshObject* o = scene->addedObjects[i];
        // The name must be exactly "TAG"; the key and number are looked for in the property text,
        // not in the name.
        if (!nameIs(o, "TAG") || textLength(o) < 2) continue;
        const size_t len = textLength(o);
        // Searches by length because the text may lack a NUL. It is a plain substring match: key
        // "A" with n = 1 builds "A1", which is also found inside "A12".
        const char* hit = std::search(o->text, o->text + len, built, built + length);
        // No break here: a later match overwrites an earlier one, which is how the highest slot
        // wins.
        if (hit != o->text + len) found = i;
    }
    return found;
}
