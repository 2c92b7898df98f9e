// The generation commands' edit points: a list of points with per-point
// selection, and the small steps that move, rotate and scale the selected
// points while point-edit mode is on (in place of the objects).
#pragma once

#include <cstdint>

struct EditPoint {
    float x, y, z;
    int32_t selected;  // 0: not selected
    EditPoint* next;
    EditPoint* previous;
};

// A doubly linked list with a cached cursor for reaching the n-th point.
struct EditPointList {
    EditPoint* first;
    EditPoint* last;
    int32_t count;
    int32_t cursorIndex;  // -1: no cached position
    EditPoint* cursor;
};

extern EditPointList editPoints;
extern int32_t pointEditMode;  // 1: the move, rotate and scale commands act on the selected points

// Appends a point (not selected) and returns it.
EditPoint* appendEditPoint(EditPointList* list, float x, float y, float z);
// The n-th point (from the cached cursor when it helps); null outside 0..count-1.
EditPoint* editPointAt(EditPointList* list, int32_t n);
// The point's selection flag; 0 for an index outside the list.
int32_t editPointSelected(EditPointList* list, int32_t n);
void setEditPointSelected(EditPointList* list, int32_t n, int32_t selected);
// Frees every point.
void clearEditPoints(EditPointList* list);

// Replaces point n by c + (p - c) x m, m applied to row vectors.
void transformEditPoint(EditPointList* list, int32_t n, const float c[3], const float m[16]);

// One step on the selected points of editPoints: types 0 to 5 move along -x,
// +x, -y, +y, -z, +z by 0.05 (0.5 with Space held); 6 to 11 rotate by +-1
// degree (10 with Space) about x, y, z around the centre of all points; 12
// to 17 scale x, y, z by 1.05 or 0.95 around it. Other types and an empty
// list move nothing. confirmPress is cleared in every case.
void transformEditPoints(int32_t type);
