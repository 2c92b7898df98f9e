// The scene forms of the cuts: breaking a world object into pieces (the
// BROKEN, BROKE, BROKEPATCH and BROKEDOWN commands) and splitting an added
// object in two by a plane (the splitAdded native). Both run on the main
// thread; the break hands its later levels to worker threads of its own
// (mesh/piece_break.h) and joins them before it returns.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct MeshObject;
struct SceneContext;

// Process-wide settings, kept between calls.
extern int32_t breakThreadCount;  // -1 until the first break, then the worker count (1..128)
extern int32_t breakLevelCount;   // 3: the last level that is cut (clamped to 0..10 when used)
extern int32_t breakPatchTarget;  // -1, or the world object a pending patch request breaks
extern int32_t breakPatchObject;  // -1, or the world object whose faces place the pieces

// Replaces world object `index` (breakPatchTarget instead while a patch
// request is pending) by its pieces, appended at the end of the world table
// with the broken object's name and kind and selection flag 2; the last
// world object moves into the freed slot with its selection flag. Mode 1 is
// the down mode. An index outside the table, an empty or flat object, or a
// patch request whose patch object is missing, empty or the target itself is
// refused and changes nothing. A full world table keeps the pieces that fit.
// With a patch, a copy of the patch object is cut four ways (tesselateMesh)
// until it has a face per piece, and the pieces are spread over its faces.
void breakWorldObjectIntoPieces(SceneContext* scene, int32_t index, int32_t mode);
void breakWorldObjectIntoPiecesDefault(SceneContext* scene, int32_t index);

// After a break command: the new pieces' selection flag 2 becomes 1 and
// selection mode is switched on.
void selectBrokenPieces();

// Splits added object `added` by the plane through point with normal (world
// frame of the object; sign scales the normal) and appends the simplified
// halves (kind 0, exterior class, the source's name) to the added table;
// the source stays. Returns the number appended: 0 for an index outside the
// table, a flat object or a zero normal; 1 when the plane misses.
int splitAddedObjectByPlane(SceneContext* scene, int32_t added, Vector3 point, Vector3 normal, float sign);
