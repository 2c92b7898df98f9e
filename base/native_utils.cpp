// Word tries, index sorts, zlib inflation into a new buffer, text clean-up.
#include "base/native_utils.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

WordDicoNode* wordDicoRoots[kWordDicoCount] = {};

WordDicoNode** wordDicoSlot(int number)
{
    if (number < 0 || number >= kWordDicoCount) return nullptr;
    return &wordDicoRoots[number];
}

WordDicoNode* wordDicoInsert(WordDicoNode* node, const char* word, int tag)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(word); *p; p++) {
        if (!node->children[*p]) node->children[*p] = new WordDicoNode;
        node = node->children[*p];
    }
    node->tag = tag;
    return node;
}

int wordDicoFind(const WordDicoNode* node, const char* word)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(word); *p; p++) {
        node = node->children[*p];
        if (!node) return -1;
    }
    return node->tag;
}

int wordDicoFindPrefix(const WordDicoNode* node, const char* word)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(word); *p && node->children[*p]; p++) {
        node = node->children[*p];
    }
    return node->tag;
}

void wordDicoFree(WordDicoNode* node)
{
    if (!node) return;
    for (WordDicoNode* child : node->children) wordDicoFree(child);
    delete node;
}

// Quicksort with the first element as pivot. `before(x, y)` tells whether x
// comes before y in the wanted order. Only the smaller part is sorted
// recursively and the larger one by the loop, so the depth stays below
// log2 of the element count even on sorted input.
template <typename Before>
static void sortIndices(int* indices, float* values, int lo, int hi, Before before)
{
    while (lo < hi) {
        float pivot = values[lo];
        int i = lo - 1;
        int j = hi + 1;
        for (;;) {
            do j--;
            while (j > lo && before(pivot, values[j]));  // stop on a value not after the pivot
            do i++;
            while (i < hi && before(values[i], pivot));  // stop on a value not before the pivot
            if (i >= j) break;
            std::swap(values[i], values[j]);
            std::swap(indices[i], indices[j]);
        }
        if (j - lo < hi - j) {
            sortIndices(indices, values, lo, j, before);
            lo = j + 1;
        } else {
            sortIndices(indices, values, j + 1, hi, before);
            hi = j;
        }
    }
}

void sortIndicesDescending(int* indices, float* values, int lo, int hi)
{
    sortIndices(indices, values, lo, hi, [](float x, float y) { return x > y; });
}

void sortIndicesAscending(int* indices, float* values, int lo, int hi)
{
    sortIndices(indices, values, lo, hi, [](float x, float y) { return x < y; });
}

unsigned char* uncompressToNewBuffer(const void* src, int srcSize, int size)
{
    if (size <= 0 || srcSize <= 0 || !src) return nullptr;
    unsigned char* buffer = static_cast<unsigned char*>(malloc(size));
    if (!buffer) return nullptr;
    memset(buffer, 0, size);
    uLongf length = static_cast<uLongf>(size);
    int result = uncompress(buffer, &length, static_cast<const Bytef*>(src), static_cast<uLong>(srcSize));
    // Z_BUF_ERROR from uncompress means the buffer is full of valid data: the
    // stream holds more than size bytes, which the caller did not ask for.
    if (result != Z_OK && result != Z_BUF_ERROR) {
        fprintf(stderr, "uncompressToNewBuffer - zlib error %d\n", result);
        free(buffer);
        return nullptr;
    }
    return buffer;
}

void stripCarriageReturns(char* text)
{
    char* out = text;
    for (const char* in = text; *in; in++) {
        if (*in != '\r') *out++ = *in;
    }
    *out = 0;
}
