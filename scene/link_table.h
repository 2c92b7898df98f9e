// The scene's object link table: up to 256 records, each a key object linked
// to up to 32 objects of the same kind with a position per link. The
// generation commands "LINK" and "UNLINK" edit the added-object records;
// the editor's deletions renumber the links of the deleted object's kind.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct SceneContext;

constexpr int32_t kLinkRemoveNone = 0;      // no added-object record of that key
constexpr int32_t kLinkRemoveKept = 1;      // the record remains
constexpr int32_t kLinkRemoveRecord = 666;  // the record was removed

// Links n to key (the last record of that key of any kind, else a new added-
// object record). 0, also when n is already linked; -1 when the record
// already holds 32 links or a new record would be the 257th (nothing changes).
int32_t linkAdd(SceneContext* scene, int32_t key, int32_t n, Vector3 position);
// Removes link n (negative: the whole record) from the last added-object
// record of key; the last record or link moves into the freed place.
int32_t linkRemove(SceneContext* scene, int32_t key, int32_t n);

// In the records of one kind (world: kind not 0; added: kind 0): the records
// owned by object n go (later records move up one place) and n leaves every
// linked list (later links, with their positions, move up).
void removeWorldObjectLinks(SceneContext* scene, int32_t n);
void removeAddedObjectLinks(SceneContext* scene, int32_t n);

// Before world (added) object d is deleted by closing the gap, every later
// object moving down one place: the links to d go and every number above d
// in the records of that kind drops by one. Records of the other kind stay.
void renumberWorldLinks(SceneContext* scene, int32_t d);
void renumberAddedLinks(SceneContext* scene, int32_t d);
