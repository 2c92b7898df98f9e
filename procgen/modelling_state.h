// The generation commands' process-wide state: the world/added mode, the
// object selection, style and placement mode, the scene scale, the object
// banks and the replicate object, the default light colour and the shape
// path. It lives from line to line and from script to script until a command
// changes it; nothing here is guarded, so one command line runs at a time.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct MeshObject;

constexpr int kModellingSelectionFlags = 8192;  // one flag per object index of a table
constexpr int kObjectBanks = 4;                 // banks 1 to 4
constexpr int kShapePointsBackup = 8192;

// 0: the active table is the scene's world-object table; 1: its added-object table.
extern int32_t duzAzedovAddedMode;
// 0: commands act on the current object; 1: on every selected object of the active table.
extern int32_t duzAzedovSelectionMode;
// Non-zero: the object of that index in the active table is selected.
extern int32_t duzAzedovSelectionFlags[kModellingSelectionFlags];
// STYLE1 (0) or STYLE2 (1); back to 0 after every run of the stored lines.
extern int32_t duzAzedovStyle;
// POS1, POS2, POS3 as 0, 1, 2; reset together with the style.
extern int32_t duzAzedovPlacementMode;
// 1.0 at start: the full-scene scaling factor, the merge edge length.
extern float duzAzedovSceneScale;

// Banks 1 to 4 at 0 to 3 (the commands' numbers), the replicate object at 4:
// one table of five slots in that order, null when empty.
extern MeshObject* objectBank[kObjectBanks + 1];
extern MeshObject*& replicateObject;
// The slot of bank n as the natives number them (1 to 4); null outside.
MeshObject** objectBankSlot(int n);

// 1 at start: GHOST flips it, the boolean union reads it.
extern int32_t ghostSwitch;

// r, g, b, a: (1.0, 0.85, 0.3, 0.0) at start and again at engine set-up.
extern float defaultLightColour[4];
void resetDefaultLightColour();

// The selection as a whole: every flag 0.
void clearDuzAzedovSelection();
// Whether the flag of index n is set (false outside the table).
bool duzAzedovSelected(int n);

// Style and placement mode back to 0, as after every run of the stored lines.
void resetDuzAzedovStyle();

// The shape path: an ordered list of points with a cached cursor for walking
// to the n-th one; appending and clearing reset the cursor.
struct ShapePoint {
    Vector3 p;
    ShapePoint* next;
    ShapePoint* previous;
};
struct ShapePointList {
    ShapePoint* first;
    ShapePoint* last;
    int32_t count;
    int32_t cursorIndex;  // -1: no cached position
    ShapePoint* cursor;
};
extern ShapePointList shapePoints;
extern Vector3 shapePointsBackup[kShapePointsBackup];
extern int32_t shapePointsBackupCount;

void shapePointsAppend(ShapePointList* list, const Vector3& p);
void shapePointsClear(ShapePointList* list);
// The n-th point (from the cached cursor when there is one); null outside 0 .. count - 1.
const ShapePoint* shapePointAt(ShapePointList* list, int n);
// Copies the list into the backup (at most 8,192 points) and back.
void backupShapePoints();
void restoreShapePoints();
