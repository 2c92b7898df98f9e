// Fuzzes the bone tree readers: the first byte picks the version (0, 1001
// to 1007, or an unknown one), the rest is the record. Every read must take
// no more than the input, and a tree that was read must walk, animate and
// store again into the same bytes it reads back from.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mesh/bone_animation.h"
#include "mesh/bone_stream.h"
#include "mesh/pivot_chain.h"

namespace {

struct Span {
    const uint8_t* bytes;
    size_t length;
    size_t at;
};

size_t readSpan(void* context, void* dst, size_t n)
{
    Span* s = static_cast<Span*>(context);
    size_t got = n < s->length - s->at ? n : s->length - s->at;
    if (got) memcpy(dst, s->bytes + s->at, got);
    s->at += got;
    return got;
}

const int kVersions[] = {0, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008};

// A tree that was read: walk it, pose it, solve on it, and store it twice.
void exercise(BoneTree* tree)
{
    int count = 0;
    countTreeNodes(tree, tree->root, &count);
    if (count > tree->matrixCount) abort();  // ids run 0 to N-1
    updateTreeMatrices(tree);
    interpolateTreeKeys(tree, 0, 1023, 0.5f);
    interpolateTreeTwoAnimations(tree, 1, 2, 0.25f, 3, 4, 0.75f, 0.5f);
    solveTreeInverseKinematics(tree, count - 1, 0.1f, -0.2f, 0.3f);
    computeTreeMaxKeyTranslates(tree);
    if (!checkBoneTreeStorable(tree)) abort();  // what was read stores again
    // Kept from run to run: a fresh pair of large buffers each time costs
    // the fuzzer more than the reads it tests.
    static std::vector<uint8_t> first, second;
    const size_t size = size_t(boneRecordSize(1007, count));
    if (first.size() < size) {
        first.resize(size);
        second.resize(size);
    }
    if (storeBoneTree(tree, first.data(), size) != int(size)) abort();
    BoneTree* back = newBoneTree();
    readBoneTreeFromMemory(back, first.data(), size);
    if (storeBoneTree(back, second.data(), size) != int(size)) abort();
    if (memcmp(first.data(), second.data(), size) != 0) abort();
    deleteBoneTree(back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int version = kVersions[data[0] % 9];
    Span span = {data + 1, size - 1, 0};
    BoneTree* tree = newBoneTree();
    readBoneTree(tree, readSpan, &span, version);
    if (span.at > span.length) abort();
    if (tree->root) exercise(tree);
    deleteBoneTree(tree);
    if (version == 1007) {
        BoneTree* fromMemory = newBoneTree();
        readBoneTreeFromMemory(fromMemory, data + 1, size - 1);
        if (fromMemory->root) exercise(fromMemory);
        deleteBoneTree(fromMemory);
    }
    return 0;
}
