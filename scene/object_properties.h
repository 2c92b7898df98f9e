// The property lines of an added object's text: drawing group and flags,
// level of detail, impostor and the two lights the object carries. A keyword
// scan with case-sensitive substring tests; unknown lines are ignored. All
// working text belongs to the call, so secondary-scene loads may parse on
// their own thread.
#pragma once

struct SceneContext;

// Line length above which the stored text is no longer compacted.
constexpr int kPropertyLineLimit = 256;

// Resets the object's property fields, compacts its text (drops empty lines;
// a text with a line over 256 characters is kept as it was) and applies its
// lines. Nothing for a number that names no present added object.
void parseWOProperties(SceneContext* scene, int added);
