// Helpers that the script's native routines call: word dictionaries kept as
// byte tries, the index sorts of arrayMaxSort and arrayMinSort, inflating a
// zlib stream into a new buffer, and carriage-return removal.
#pragma once

// A node of a word dictionary. A dictionary is its root node; the empty
// word's tag is the root's own tag. Nodes are made with new.
struct WordDicoNode {
    WordDicoNode* children[256] = {};  // by the unsigned value of the next byte; null when absent
    int tag = -1;                      // -1 when no word ends here
};

// The dictionaries of the natives, by the script's dictionary number.
inline constexpr int kWordDicoCount = 64;
extern WordDicoNode* wordDicoRoots[kWordDicoCount];
// The slot of dictionary number, or null when number is outside 0..63.
WordDicoNode** wordDicoSlot(int number);

// Descends along the bytes of word, creating missing children, sets the tag
// of the node reached and returns it.
WordDicoNode* wordDicoInsert(WordDicoNode* node, const char* word, int tag);
// The tag of word; -1 as soon as a child is absent or when no word ends there.
int wordDicoFind(const WordDicoNode* node, const char* word);
// The tag of the node of the longest prefix of word that is a path of the
// dictionary, whether or not a word ends there.
int wordDicoFindPrefix(const WordDicoNode* node, const char* word);
// Frees node and everything below it; null is ignored.
void wordDicoFree(WordDicoNode* node);

// Sort values[lo..hi] (inclusive) into descending or ascending order and
// apply every exchange to indices as well. Not stable.
void sortIndicesDescending(int* indices, float* values, int lo, int hi);
void sortIndicesAscending(int* indices, float* values, int lo, int hi);

// Inflates the zlib stream src (srcSize bytes) into a new zero-filled malloc'd
// buffer of size bytes, which the caller frees. A stream longer than size
// fills the buffer with its first size bytes. Returns null, after a message
// on stderr, when zlib reports the stream corrupt or incomplete, or size or
// srcSize is not positive.
unsigned char* uncompressToNewBuffer(const void* src, int srcSize, int size);

// Removes every carriage return from text in place.
void stripCarriageReturns(char* text);
