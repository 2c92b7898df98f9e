// The picture of the engine frame around the scene render: the background
// that fills the offscreen target first, and the editor's reference floor
// (ground square, grid lines every 4 and 16 units, the axes and their arrow
// heads) drawn before the scene so that the objects cover it.
#pragma once

#include <cstdint>

struct SceneContext;

// setParam switch 4 (1 at start): while 0 and the scene plays, no grid.
extern int32_t editorGridSwitch;
// 1 after every package load, 0 after ToggleSuperRendu: the grid lies at
// y 0 while set, else on the highest world object.
extern int32_t packageLoadedMark;

// Fills the whole current target with the background texture (any number of
// 0 or more), or with the dark blue-grey (0.2, 0.2, 0.25) for a negative one.
void drawFrameBackground();
// The reference floor under the camera's view; nothing while the scene plays
// with setParam switch 4 at 0.
void drawEditorGrid();
// The grid height: 0 while packageLoadedMark is set, else the highest top of
// the main scene's world objects, and 0 when that is below 0 or none exists.
float editorGridHeight(const SceneContext* scene);

// What the grid draws per frame, for tests.
constexpr int kGridMinorLines = 96;
constexpr int kGridMajorLines = 34;
constexpr int kGridArrowTriangles = 120;
constexpr int kGridArrowCapacity = 3072;  // vertices of the arrow buffer
