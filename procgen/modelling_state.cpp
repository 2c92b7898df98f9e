// The generation commands' process-wide state and its small helpers.
#include "procgen/modelling_state.h"

#include <cstring>

// Holds the settings, object slots and shape path that the generation commands share, with the
// helpers that reset or walk them. The shape path is a doubly linked list that owns its nodes and
// caches the last position read, so that reading in order stays cheap. Its backup is a fixed array
// of plain points, which stays valid when the list is cleared.
int32_t duzAzedovAddedMode = 0;
int32_t duzAzedovSelectionMode = 0;
int32_t duzAzedovSelectionFlags[kModellingSelectionFlags] = {};
int32_t duzAzedovStyle = 0;
int32_t duzAzedovPlacementMode = 0;
float duzAzedovSceneScale = 1.0f;
int32_t ghostSwitch = 1;

MeshObject* objectBank[kObjectBanks + 1] = {};
// A reference to the fifth slot, not a separate pointer: a loop over the whole of objectBank meets
// the replicate object too.
MeshObject*& replicateObject = objectBank[kObjectBanks];

float defaultLightColour[4] = {1.0f, 0.85f, 0.3f, 0.0f};

ShapePointList shapePoints = {nullptr, nullptr, 0, -1, nullptr};
Vector3 shapePointsBackup[kShapePointsBackup] = {};
int32_t shapePointsBackupCount = 0;

// Bank 1 is objectBank[0] and bank 4 is objectBank[3]. 5 gives null although the array has a fifth
// slot, which is reached through replicateObject.
MeshObject** objectBankSlot(int n)
{
    if (n < 1 || n > kObjectBanks) return nullptr;
    return &objectBank[n - 1];
}

void resetDefaultLightColour()
{
    defaultLightColour[0] = 1.0f;
    defaultLightColour[1] = 0.85f;
    defaultLightColour[2] = 0.3f;
    defaultLightColour[3] = 0.0f;
}

void clearDuzAzedovSelection() { std::memset(duzAzedovSelectionFlags, 0, sizeof duzAzedovSelectionFlags); }

bool duzAzedovSelected(int n) { return n >= 0 && n < kModellingSelectionFlags && duzAzedovSelectionFlags[n] != 0; }

void resetDuzAzedovStyle()
{
    duzAzedovStyle = 0;
    duzAzedovPlacementMode = 0;
}

// The list owns the new node until shapePointsClear deletes it.
void shapePointsAppend(ShapePointList* list, const Vector3& p)
{
    ShapePoint* node = new ShapePoint{p, nullptr, list->last};
    if (list->last) {
        list->last->next = node;
    } else {
        list->first = node;
    }
    list->last = node;
    list->count++;
    list->cursorIndex = -1;
    list->cursor = nullptr;
}

void shapePointsClear(ShapePointList* list)
{
    ShapePoint* node = list->first;
    while (node) {
        // The link is read before the delete, since the node's memory is gone afterwards.
        ShapePoint* next = node->next;
        delete node;
        node = next;
    }
    *list = ShapePointList{nullptr, nullptr, 0, -1, nullptr};
}

// Walks either way from the cached node: with the cursor at 10, point 12 takes two steps forward
// and point 7 three back. The returned pointer is valid until the list is cleared.
const ShapePoint* shapePointAt(ShapePointList* list, int n)
{
    if (n < 0 || n >= list->count) return nullptr;
    int i = 0;
    ShapePoint* node = list->first;
    if (list->cursorIndex >= 0 && list->cursor) {  // walk on from the cached position
        i = list->cursorIndex;
        node = list->cursor;
    }
    while (i < n) {
        node = node->next;
        ++i;
    }
    while (i > n) {
        node = node->previous;
        --i;
    }
    list->cursorIndex = n;
    list->cursor = node;
    return node;
}

// Overwrites the previous backup and leaves the list as it is; points beyond the array's size are
// not kept.
void backupShapePoints()
{
    int n = 0;
    for (ShapePoint* node = shapePoints.first; node && n < kShapePointsBackup; node = node->next) {
        shapePointsBackup[n++] = node->p;
    }
    shapePointsBackupCount = n;
}

// Replaces the current path, so points appended since the backup are lost. The backup stays and
// can be restored again.
void restoreShapePoints()
{
    shapePointsClear(&shapePoints);
    for (int i = 0; i < shapePointsBackupCount; ++i) shapePointsAppend(&shapePoints, shapePointsBackup[i]);
}
