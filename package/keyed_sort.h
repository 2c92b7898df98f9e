// The stable merge sort of keyed pairs, largest key first: the face depth
// ordering of the engine core sorts one pair per face with it.
#pragma once

#include <cstdint>

#include "scene/light_selection.h"  // KeyedPair

// Sorts pairs[first] to pairs[last] (both included) by key, largest first,
// keeping the input order of equal keys. A comparison in which a key is NaN
// takes the right-hand pair. left and right are the caller's scratch arrays,
// each holding at least (last - first) / 2 + 1 pairs; nothing is allocated.
// A range of one pair or an empty range (first at or after last) is left as
// it is.
void mergeSortKeyedPairsDescending(KeyedPair* pairs, int32_t first, int32_t last, KeyedPair* left, KeyedPair* right);
