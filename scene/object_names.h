// The scene's objects by name, tag, group and distance, as the visibility,
// tag and name natives use them: name searches over a world or added table,
// the tag word of an added object's property text, and the writes that
// show, hide or tag every object that matches. Empty slots are skipped;
// tables are read up to the scene's counts, never past 8,192.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct MeshObject;
struct SceneContext;

// The group number of each world and added slot (0 at start), which the
// group visibility writes select by. The package format carries no group,
// so every slot starts in group 0.
extern int32_t worldObjectGroups[8192];
extern int32_t addedObjectGroups[8192];

// The first slot from `start` (0 when negative) below the table's count
// whose object's name equals name exactly (case-sensitive); -1 for none.
int32_t findWorldObjectByName(const SceneContext* scene, const char* name, int32_t start);
int32_t findAddedObjectByName(const SceneContext* scene, const char* name, int32_t start);

// Whether a line of the object's property text contains tag (lines read as
// strReadLineCounted reads them: a line longer than 256 characters ends the
// scan; a tag of 128 characters or more is never found).
bool objectHasScriptTag(const MeshObject* object, const char* tag);

// Visible flag := vs for every object of the table whose group is group.
void setAddedGroupVisible(SceneContext* scene, int32_t group, uint8_t vs);
void setWorldGroupVisible(SceneContext* scene, int32_t group, uint8_t vs);

// Tag := tag for every object whose name equals name exactly.
void tagAddedObjectsNamed(SceneContext* scene, const char* name, int32_t tag);
void tagWorldObjectsNamed(SceneContext* scene, const char* name, int32_t tag);

// Tag := 1 for every object whose draw radius is greater than the distance
// from v to the translation of its placement matrix: the added objects
// whose visible flag is 1, every world object.
void tagAddedObjectsCloser(SceneContext* scene, Vector3 v);
void tagWorldObjectsCloser(SceneContext* scene, Vector3 v);

// Among the added objects named exactly "TAG" whose property text holds at
// least 2 characters, the highest slot whose text contains key followed by
// the decimal n; -1 for none (and when key and number together are longer
// than 127 characters, the longest text searched for).
int32_t findAddedTagObject(const SceneContext* scene, const char* key, int32_t n);
