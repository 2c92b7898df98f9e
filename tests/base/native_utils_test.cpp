// Word tries, the index sorts (also on large sorted input on a small stack),
// zlib inflation against the system zlib, and carriage-return removal.
#include "base/native_utils.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace {

TEST(WordDico, FindAndPrefix)
{
    WordDicoNode* root = new WordDicoNode;
    // A tag of -1 means that no word ends at the node, so -1 is also what a failed lookup returns.
    EXPECT_EQ(root->tag, -1);
    WordDicoNode* cat = wordDicoInsert(root, "cat", 5);
    EXPECT_EQ(cat->tag, 5);
    wordDicoInsert(root, "dog", 7);
    struct Case {
        const char* word;
        int find;
        int prefix;
    };
    // For "cats" the exact search fails because there is no child for the s, while the prefix
    // search returns the 5 it passed at "cat". The nodes for "ca" exist but carry no tag, so both
    // searches give -1.
    const Case cases[] = {
        {"cat", 5, 5}, {"ca", -1, -1}, {"cats", -1, 5}, {"cab", -1, -1}, {"dog", 7, 7}, {"x", -1, -1}, {"", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(wordDicoFind(root, c.word), c.find);
        EXPECT_EQ(wordDicoFindPrefix(root, c.word), c.prefix);
    }
    EXPECT_EQ(wordDicoInsert(root, "", 3), root);  // the empty word tags the root
    EXPECT_EQ(wordDicoFind(root, ""), 3);
    // The root is tagged now, and the empty word is a prefix of any word, so even a word with no
    // matching child finds 3.
    EXPECT_EQ(wordDicoFindPrefix(root, "zzz"), 3);
    wordDicoInsert(root, "cat", 9);  // inserting again replaces the tag
    EXPECT_EQ(wordDicoFind(root, "cat"), 9);
    wordDicoFree(root);
    wordDicoFree(nullptr);
}

TEST(WordDico, BytesAboveOneTwentySevenAreChildren)
{
    WordDicoNode* root = new WordDicoNode;
    // Where char is signed, 0xe9 is -23. It has to be turned into the unsigned value 233 before it
    // indexes the children, or the access would fall in front of the array.
    const char word[] = {'\xe9', 't', '\xe9', 0};
    wordDicoInsert(root, word, 1);
    EXPECT_EQ(wordDicoFind(root, word), 1);
    EXPECT_NE(root->children[0xe9], nullptr);
    wordDicoFree(root);
}

TEST(WordDico, TableSlotsAreChecked)
{
    // The table has slots 0 to 63; an index outside that range gives null instead of a pointer.
    EXPECT_EQ(wordDicoSlot(0), &wordDicoRoots[0]);
    EXPECT_EQ(wordDicoSlot(63), &wordDicoRoots[63]);
    EXPECT_EQ(wordDicoSlot(64), nullptr);
    EXPECT_EQ(wordDicoSlot(-1), nullptr);
}

// The sorts reorder the values and the index array together, so each direction has an expected
// result for both.
struct SortCase {
    const char* name;
    std::vector<float> values;
    std::vector<float> descending;
    std::vector<int> descendingIndices;
    std::vector<float> ascending;
    std::vector<int> ascendingIndices;
};

TEST(SortIndices, SmallArrays)
{
    // In the first case the descending order is 3, 2, 1. These values stood at positions 1, 2 and
    // 0, which is the expected index array.
    const SortCase cases[] = {
        {"three", {1, 3, 2}, {3, 2, 1}, {1, 2, 0}, {1, 2, 3}, {0, 2, 1}},
        {"two", {5, 4}, {5, 4}, {0, 1}, {4, 5}, {1, 0}},
        {"negative", {-1, 0, -2, 4}, {4, 0, -1, -2}, {3, 1, 0, 2}, {-2, -1, 0, 4}, {2, 0, 1, 3}},
    };
    for (const SortCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The upper bound is inclusive, so it is the last index and not the size.
        int hi = static_cast<int>(c.values.size()) - 1;
        std::vector<float> v = c.values;
        std::vector<int> idx(v.size());
        std::iota(idx.begin(), idx.end(), 0);
        sortIndicesDescending(idx.data(), v.data(), 0, hi);
        EXPECT_EQ(v, c.descending);
        EXPECT_EQ(idx, c.descendingIndices);
        v = c.values;
        std::iota(idx.begin(), idx.end(), 0);
        sortIndicesAscending(idx.data(), v.data(), 0, hi);
        EXPECT_EQ(v, c.ascending);
        EXPECT_EQ(idx, c.ascendingIndices);
    }
}

TEST(SortIndices, OnlyTheRangeIsSorted)
{
    std::vector<float> v{9, 1, 3, 2, 0};
    std::vector<int> idx{0, 1, 2, 3, 4};
    // Sorts positions 1 to 3 only. The values 1 3 2 become 3 2 1 and their indices move along,
    // while the 9 and the 0 at the ends stay in place.
    sortIndicesDescending(idx.data(), v.data(), 1, 3);
    EXPECT_EQ(v, (std::vector<float>{9, 3, 2, 1, 0}));
    EXPECT_EQ(idx, (std::vector<int>{0, 2, 3, 1, 4}));
}

// Every index still names its value, and the values are in order.
void expectSorted(const std::vector<float>& original, const std::vector<float>& v, const std::vector<int>& idx,
                  bool descending)
{
    // Checks the value behind each index and not the index itself, because equal values may come
    // out in any order.
    for (size_t i = 0; i < v.size(); i++) ASSERT_EQ(original[idx[i]], v[i]) << i;
    for (size_t i = 1; i < v.size(); i++) ASSERT_TRUE(descending ? v[i - 1] >= v[i] : v[i - 1] <= v[i]) << i;
}

TEST(SortIndices, RandomArraysWithTies)
{
    srand(7);
    for (int round = 0; round < 20; round++) {
        // Lengths run from 1 to 300 but there are only 40 different values, so any array longer
        // than 40 must contain ties. The single element case can occur too.
        std::vector<float> original(1 + rand() % 300);
        for (float& f : original) f = static_cast<float>(rand() % 40);
        for (bool descending : {true, false}) {
            std::vector<float> v = original;
            std::vector<int> idx(v.size());
            std::iota(idx.begin(), idx.end(), 0);
            int hi = static_cast<int>(v.size()) - 1;
            if (descending) {
                sortIndicesDescending(idx.data(), v.data(), 0, hi);
            } else {
                sortIndicesAscending(idx.data(), v.data(), 0, hi);
            }
            expectSorted(original, v, idx, descending);
        }
    }
}

// Comparisons with NaN are false, so no particular order can be expected. What must hold is that
// the sort ends, stays in range and loses no index.
TEST(SortIndices, NaNValuesEndTheSort)
{
    std::vector<float> v{2, NAN, 1, NAN, 3};
    std::vector<int> idx{0, 1, 2, 3, 4};
    sortIndicesDescending(idx.data(), v.data(), 0, 4);
    std::vector<int> seen = idx;
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));  // a permutation, no index lost
}

// Sorts on a thread with a 128 KB stack: a recursion as deep as the element
// count (a frame per element) would overflow it many times over.
struct LargeSort {
    std::vector<float> values;
    std::vector<int> indices;
    bool descending;
};

// Has the signature pthread_create asks for. The results go back through the LargeSort the caller
// passed in, so the caller must keep it alive until the thread is joined.
void* runLargeSort(void* arg)
{
    LargeSort* s = static_cast<LargeSort*>(arg);
    int hi = static_cast<int>(s->values.size()) - 1;
    if (s->descending) {
        sortIndicesDescending(s->indices.data(), s->values.data(), 0, hi);
    } else {
        sortIndicesAscending(s->indices.data(), s->values.data(), 0, hi);
    }
    return nullptr;
}

TEST(SortIndices, LargeSortedAndReversedArraysOnASmallStack)
{
    // 128 KB divided by 30000 elements is little more than 4 bytes each, far less than a stack
    // frame.
    const int n = 30000;
    std::vector<float> ascending(n), descending(n);
    for (int i = 0; i < n; i++) {
        ascending[i] = static_cast<float>(i);
        descending[i] = static_cast<float>(n - i);
    }
    // Ordered input is where a partitioning sort with a poor pivot recurses deepest. Both orders
    // are sorted in both directions, four runs in all.
    for (const std::vector<float>* input : {&ascending, &descending}) {
        for (bool wantDescending : {true, false}) {
            LargeSort s{*input, std::vector<int>(n), wantDescending};
            std::iota(s.indices.begin(), s.indices.end(), 0);
            pthread_attr_t attr;
            pthread_attr_init(&attr);
            pthread_attr_setstacksize(&attr, 128 * 1024);
            pthread_t thread;
            ASSERT_EQ(pthread_create(&thread, &attr, runLargeSort, &s), 0);
            // The join has to come before the results are read, since the thread writes into s
            // until it returns.
            pthread_join(thread, nullptr);
            pthread_attr_destroy(&attr);
            expectSorted(*input, s.values, s.indices, wantDescending);
        }
    }
}

std::vector<unsigned char> zlibCompress(const std::string& text)
{
    // compressBound gives the worst case size. compress then overwrites length with the real size,
    // and the vector is cut down to it.
    uLongf length = compressBound(text.size());
    std::vector<unsigned char> out(length);
    EXPECT_EQ(compress(out.data(), &length, reinterpret_cast<const Bytef*>(text.data()), text.size()), Z_OK);
    out.resize(length);
    return out;
}

TEST(UncompressToNewBuffer, SystemZlibDataComesBackZeroPadded)
{
    std::string text;
    for (int i = 0; i < 2000; i++) text += "line " + std::to_string(i) + "\n";
    std::vector<unsigned char> packed = zlibCompress(text);
    // Asks for 100 bytes more than the data holds, so the end of the buffer is filled by padding
    // alone.
    int size = static_cast<int>(text.size()) + 100;
    unsigned char* out = uncompressToNewBuffer(packed.data(), static_cast<int>(packed.size()), size);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(memcmp(out, text.data(), text.size()), 0);
    for (int i = static_cast<int>(text.size()); i < size; i++) ASSERT_EQ(out[i], 0) << i;
    // The caller owns the buffer and releases it with free, not delete.
    free(out);
}

TEST(UncompressToNewBuffer, ExactAndShorterSizes)
{
    std::string text = "abcdefghijklmnopqrstuvwxyz";
    std::vector<unsigned char> packed = zlibCompress(text);
    unsigned char* out = uncompressToNewBuffer(packed.data(), static_cast<int>(packed.size()), 26);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(memcmp(out, text.data(), 26), 0);
    free(out);
    // Asking for less than the stream holds is not an error: the output is cut off at the
    // requested size.
    out = uncompressToNewBuffer(packed.data(), static_cast<int>(packed.size()), 4);  // the first 4 bytes
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(memcmp(out, "abcd", 4), 0);
    free(out);
}

TEST(UncompressToNewBuffer, CorruptDataFails)
{
    std::string text(5000, 'q');
    std::vector<unsigned char> packed = zlibCompress(text);
    struct Case {
        const char* name;
        std::vector<unsigned char> data;
    };
    std::vector<unsigned char> badHeader = packed, badChecksum = packed, truncated = packed;
    // Each change breaks a different stage. Flipping the first byte spoils the header; the last
    // byte belongs to the Adler-32 checksum, so there the data inflates in full before the
    // mismatch shows; half a stream ends too early.
    badHeader[0] ^= 0xff;
    badChecksum.back() ^= 0x01;
    truncated.resize(packed.size() / 2);
    // The plain text fails at the header: its first two bytes form 0x6865 = 26725, which is not a
    // multiple of 31 as zlib requires.
    const Case cases[] = {
        {"header", badHeader},
        {"checksum", badChecksum},
        {"truncated", truncated},
        {"not zlib", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(uncompressToNewBuffer(c.data.data(), static_cast<int>(c.data.size()), 5000), nullptr);
    }
    // No input and no requested output both give null, even though the data itself is valid.
    EXPECT_EQ(uncompressToNewBuffer(packed.data(), 0, 5000), nullptr);
    EXPECT_EQ(uncompressToNewBuffer(packed.data(), static_cast<int>(packed.size()), 0), nullptr);
}

TEST(StripCarriageReturns, RemovesOnlyCarriageReturns)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {{"a\r\nb", "a\nb"}, {"\r\r\r", ""}, {"", ""}, {"no returns", "no returns"}, {"x\ry\r", "xy"}};
    for (const Case& c : cases) {
        std::string text = c.in;
        // Works in place on the C string. The std::string keeps its old size afterwards, so the
        // result is compared through c_str, which stops at the new terminator.
        stripCarriageReturns(text.data());
        EXPECT_STREQ(text.c_str(), c.out) << c.in;
    }
}

}  // namespace
