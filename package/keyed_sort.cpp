// The keyed-pair merge sort.
#include "package/keyed_sort.h"

#include <cstring>

// Recursively sorts both halves of the range in place, then merges them back over it from copies
// in the scratch arrays.
void mergeSortKeyedPairsDescending(KeyedPair* pairs, int32_t first, int32_t last, KeyedPair* left, KeyedPair* right)
{
    if (!pairs || !left || !right || first >= last) return;
    // For 2 to 6 the middle is 4: three pairs go left, two right.
    int32_t middle = first + (last - first) / 2;
    mergeSortKeyedPairsDescending(pairs, first, middle, left, right);
    mergeSortKeyedPairsDescending(pairs, middle + 1, last, left, right);
    int32_t leftCount = middle - first + 1;
    int32_t rightCount = last - middle;
    // Copied only now, as both recursive calls overwrite the same scratch arrays.
    std::memcpy(left, pairs + first, sizeof(KeyedPair) * size_t(leftCount));
    std::memcpy(right, pairs + middle + 1, sizeof(KeyedPair) * size_t(rightCount));
    int32_t i = 0, j = 0, out = first;
    // Equal keys take the left pair first, which keeps the sort stable.
    while (i < leftCount && j < rightCount) {
        // A NaN on either side makes the comparison false: the right pair is taken.
        if (left[i].key >= right[j].key) pairs[out++] = left[i++];
        else pairs[out++] = right[j++];
    }
    while (i < leftCount) pairs[out++] = left[i++];
    while (j < rightCount) pairs[out++] = right[j++];
}
