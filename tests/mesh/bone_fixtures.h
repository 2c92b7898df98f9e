// Skeletons the bone tests build: trees from parent lists, an owning
// handle, a comparison of whole trees, byte sources that count what a
// reader takes, and a composer of bone tree records of every version
// written from the record's item table, independently of the writer.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "mesh/bone_tree.h"

namespace bonetest {

struct TreeDeleter {
    void operator()(BoneTree* tree) const { deleteBoneTree(tree); }
};
using TreePtr = std::unique_ptr<BoneTree, TreeDeleter>;

// A tree of parents.size() nodes with ids 0 to n-1: node i hangs from
// parents[i] (-1 for the root), children in id order; matrices allocated.
inline TreePtr buildTree(const std::vector<int>& parents)
{
    TreePtr tree(newBoneTree());
    std::vector<BoneNode*> nodes;
    for (size_t i = 0; i < parents.size(); i++) nodes.push_back(newBoneNode(nullptr, int(i)));
    for (size_t i = 0; i < parents.size(); i++) {
        if (parents[i] < 0) {
            tree->root = nodes[i];
        } else {
            nodes[i]->parent = nodes[parents[i]];
            addBoneChild(nodes[parents[i]], nodes[i]);
        }
    }
    allocateTreeMatrices(tree.get(), int(parents.size()));
    return tree;
}

inline BoneNode* nodeById(BoneTree* tree, int id)
{
    BoneNode* node = nullptr;
    findTreeNode(tree, tree->root, &node, id);
    return node;
}

inline bool sameBits(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

// Every stored field of the two trees is equal bit for bit: the placement,
// and per node id the pose, the links, the name, all 1,024 keys of each
// kind and the node matrix.
inline void expectSameTree(BoneTree* a, BoneTree* b)
{
    EXPECT_EQ(a->placed, b->placed);
    EXPECT_TRUE(sameBits(&a->placePosition, &b->placePosition, sizeof(Vector3)));
    EXPECT_TRUE(sameBits(&a->placeEulers, &b->placeEulers, sizeof(Vector3)));
    std::vector<BoneNode*> na = listTreeNodesById(a), nb = listTreeNodesById(b);
    ASSERT_EQ(na.size(), nb.size());
    ASSERT_EQ(a->root == nullptr, b->root == nullptr);
    if (a->root) {
        EXPECT_EQ(a->root->id, b->root->id);
    }
    for (size_t i = 0; i < na.size(); i++) {
        SCOPED_TRACE("node " + std::to_string(i));
        BoneNode* x = na[i];
        BoneNode* y = nb[i];
        ASSERT_TRUE(x && y);
        EXPECT_TRUE(sameBits(&x->pivot, &y->pivot, sizeof(Vector3)));
        EXPECT_TRUE(sameBits(&x->eulers, &y->eulers, sizeof(Vector3)));
        EXPECT_TRUE(sameBits(&x->translate, &y->translate, sizeof(Vector3)));
        EXPECT_TRUE(sameBits(&x->scale, &y->scale, sizeof(Vector3)));
        EXPECT_TRUE(sameBits(&x->rotation, &y->rotation, sizeof(Quaternion)));
        EXPECT_STREQ(x->name, y->name);
        EXPECT_EQ(x->parent ? x->parent->id : -1, y->parent ? y->parent->id : -1);
        ASSERT_EQ(x->childCount, y->childCount);
        for (int c = 0; c < x->childCount; c++) EXPECT_EQ(x->children[c]->id, y->children[c]->id);
        for (int k = 0; k < kBoneMaxKeys; k++) {
            Quaternion qx = boneKeyRotation(x, k), qy = boneKeyRotation(y, k);
            Vector3 ex = boneKeyEulers(x, k), ey = boneKeyEulers(y, k);
            Vector3 tx = boneKeyTranslate(x, k), ty = boneKeyTranslate(y, k);
            Vector3 sx = boneKeyScale(x, k), sy = boneKeyScale(y, k);
            ASSERT_TRUE(sameBits(&qx, &qy, sizeof qx) && sameBits(&ex, &ey, sizeof ex) &&
                        sameBits(&tx, &ty, sizeof tx) && sameBits(&sx, &sy, sizeof sx))
                << "key " << k;
        }
        Matrix4 ma, mb;
        mat4Identity(&ma);
        mat4Identity(&mb);
        if (int(i) < a->matrixCount) ma = a->nodeMatrices[i];
        if (int(i) < b->matrixCount) mb = b->nodeMatrices[i];
        EXPECT_TRUE(sameBits(&ma, &mb, sizeof ma));
    }
}

// A byte source over a span that counts what the reader takes.
struct SpanSource {
    const uint8_t* bytes;
    size_t length;
    size_t at = 0;

    static size_t read(void* context, void* dst, size_t n)
    {
        SpanSource* s = static_cast<SpanSource*>(context);
        size_t got = std::min(n, s->length - s->at);
        if (got) std::memcpy(dst, s->bytes + s->at, got);
        s->at += got;
        return got;
    }
};

// A source of `total` bytes: the given head, then zeros (records too large
// to hold in memory).
struct ZeroTailSource {
    std::vector<uint8_t> head;
    uint64_t total;
    uint64_t at = 0;

    static size_t read(void* context, void* dst, size_t n)
    {
        ZeroTailSource* s = static_cast<ZeroTailSource*>(context);
        uint64_t got = std::min<uint64_t>(n, s->total - s->at);
        uint8_t* out = static_cast<uint8_t*>(dst);
        for (uint64_t i = 0; i < got; i++) {
            uint64_t p = s->at + i;
            out[i] = p < s->head.size() ? s->head[size_t(p)] : 0;
        }
        s->at += got;
        return size_t(got);
    }
};

// The item table of the record: per version the keys per node, link
// record size, names block and whether translations and scales are there.
struct VersionItems {
    int version;
    int keys;        // K
    int linkBytes;   // 72 or 520
    int namesBytes;  // 0, 4,096, 6,144 or 49,152
    bool translateScale;
};

inline const std::vector<VersionItems>& versionTable()
{
    static const std::vector<VersionItems> table = {
        {0, 256, 72, 0, true},        {1001, 128, 72, 0, false},      {1002, 128, 72, 0, true},
        {1003, 256, 72, 0, true},     {1004, 256, 72, 4096, true},    {1005, 1024, 72, 4096, true},
        {1006, 1024, 72, 6144, true}, {1007, 1024, 520, 49152, true},
    };
    return table;
}

inline const VersionItems& itemsOf(int version)
{
    for (const VersionItems& v : versionTable()) {
        if (v.version == version) return v;
    }
    throw std::runtime_error("no such version");
}

// Sizes of items 1 to 16 for n nodes (0 for an item the version lacks).
inline std::vector<uint64_t> itemSizes(int version, uint64_t n)
{
    const VersionItems& v = itemsOf(version);
    const uint64_t k = uint64_t(v.keys);
    const uint64_t ts = v.translateScale ? 1 : 0;
    return {4,
            4,
            12,
            12,
            12 * n,
            12 * n,
            12 * n * ts,
            12 * n * ts,
            16 * n,
            v.linkBytes * n,
            12 * k * n,
            12 * k * n * ts,
            12 * k * n * ts,
            16 * k * n,
            uint64_t(v.namesBytes),
            64 * n};
}

inline uint64_t recordSize(int version, uint64_t n)
{
    uint64_t total = 0;
    for (uint64_t s : itemSizes(version, n)) total += s;
    return total;
}

// Offset of item `item` (1 to 16) in a record.
inline uint64_t itemOffset(int version, uint64_t n, int item)
{
    std::vector<uint64_t> sizes = itemSizes(version, n);
    uint64_t at = 0;
    for (int i = 1; i < item; i++) at += sizes[i - 1];
    return at;
}

struct KeySpec {
    Quaternion rotation = {1, 0, 0, 0};
    Vector3 eulers = {0, 0, 0};
    Vector3 translate = {0, 0, 0};
    Vector3 scale = {1, 1, 1};
};

struct NodeLayout {
    Vector3 pivot = {0, 0, 0};
    Vector3 eulers = {0, 0, 0};
    Vector3 translate = {0, 0, 0};
    Vector3 scale = {1, 1, 1};
    Quaternion rotation = {1, 0, 0, 0};
    int parent = -1;
    std::vector<int> children;
    std::string name;
    std::map<int, KeySpec> keys;  // keys not listed are as constructed
    Matrix4 nodeMatrix = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
};

struct TreeLayout {
    int32_t placed = 0;
    Vector3 placePosition = {0, 0, 0};
    Vector3 placeEulers = {0, 0, 0};
    std::vector<NodeLayout> nodes;
};

class RecordBytes {
public:
    void putInt(int32_t v)
    {
        uint32_t u = uint32_t(v);
        for (int i = 0; i < 4; i++) bytes.push_back(uint8_t(u >> (8 * i)));
    }
    void putFloat(float f)
    {
        int32_t v;
        std::memcpy(&v, &f, 4);
        putInt(v);
    }
    void putVector(const Vector3& v)
    {
        putFloat(v.x);
        putFloat(v.y);
        putFloat(v.z);
    }
    void putQuaternion(const Quaternion& q)
    {
        putFloat(q.s);
        putFloat(q.x);
        putFloat(q.y);
        putFloat(q.z);
    }
    std::vector<uint8_t> bytes;
};

// The record of the layout in the version; a key a version has no room for
// is left out, names beyond the block are cut (the test then patches).
inline std::vector<uint8_t> composeRecord(const TreeLayout& layout, int version)
{
    const VersionItems& v = itemsOf(version);
    RecordBytes out;
    out.putInt(int32_t(layout.nodes.size()));
    out.putInt(layout.placed);
    out.putVector(layout.placePosition);
    out.putVector(layout.placeEulers);
    for (const NodeLayout& n : layout.nodes) out.putVector(n.pivot);
    for (const NodeLayout& n : layout.nodes) out.putVector(n.eulers);
    if (v.translateScale) {
        for (const NodeLayout& n : layout.nodes) out.putVector(n.translate);
        for (const NodeLayout& n : layout.nodes) out.putVector(n.scale);
    }
    for (const NodeLayout& n : layout.nodes) out.putQuaternion(n.rotation);
    const int slots = (v.linkBytes - 8) / 4;
    for (const NodeLayout& n : layout.nodes) {
        out.putInt(int32_t(n.children.size()));
        out.putInt(n.parent);
        for (int c = 0; c < slots; c++) out.putInt(c < int(n.children.size()) ? n.children[c] : -1);
    }
    auto key = [](const NodeLayout& n, int k) {
        auto it = n.keys.find(k);
        return it == n.keys.end() ? KeySpec{} : it->second;
    };
    for (const NodeLayout& n : layout.nodes) {
        for (int k = 0; k < v.keys; k++) out.putVector(key(n, k).eulers);
    }
    if (v.translateScale) {
        for (const NodeLayout& n : layout.nodes) {
            for (int k = 0; k < v.keys; k++) out.putVector(key(n, k).translate);
        }
        for (const NodeLayout& n : layout.nodes) {
            for (int k = 0; k < v.keys; k++) out.putVector(key(n, k).scale);
        }
    }
    for (const NodeLayout& n : layout.nodes) {
        for (int k = 0; k < v.keys; k++) out.putQuaternion(key(n, k).rotation);
    }
    if (v.namesBytes) {
        std::vector<uint8_t> names(v.namesBytes, 0);
        size_t at = 0;
        for (const NodeLayout& n : layout.nodes) {
            for (char c : n.name) {
                if (at < names.size()) names[at] = uint8_t(c);
                at++;
            }
            at++;
        }
        out.bytes.insert(out.bytes.end(), names.begin(), names.end());
    }
    for (const NodeLayout& n : layout.nodes) {
        for (float f : n.nodeMatrix.m) out.putFloat(f);
    }
    return out.bytes;
}

// A small layout: a root with two children, the second with one child; a
// few keys at both ends of the key range, names, a node matrix.
inline TreeLayout smallSpec()
{
    TreeLayout layout;
    layout.placed = 1;
    layout.placePosition = {1, 2, 3};
    layout.placeEulers = {0, 90, 0};
    layout.nodes.resize(4);
    const int parents[4] = {-1, 0, 0, 2};
    for (int i = 0; i < 4; i++) {
        NodeLayout& n = layout.nodes[i];
        n.parent = parents[i];
        n.pivot = {float(i), float(2 * i), -float(i)};
        n.eulers = {10.0f * i, 0, 5};
        n.translate = {0.5f * i, 0, 0};
        n.scale = {1, 1 + 0.25f * i, 1};
        n.rotation = {0.5f, 0.5f, 0.5f, 0.5f};
        n.name = "bone_" + std::to_string(i);
        KeySpec first;
        first.eulers = {1, 2, float(i)};
        first.translate = {0, float(i), 0};
        first.scale = {2, 2, 2};
        first.rotation = {0, 1, 0, 0};
        n.keys[0] = first;
        KeySpec last = first;
        last.eulers = {-1, -2, -float(i)};
        n.keys[127] = last;
        n.keys[255] = last;
        n.keys[1023] = last;
        n.nodeMatrix.m[12] = float(i);
    }
    layout.nodes[0].children = {1, 2};
    layout.nodes[2].children = {3};
    return layout;
}

}  // namespace bonetest

// Small skeletons the physics and binding tests build: node i under
// parents[i] (-1: the root) at pivots[i], with one matrix per node.
namespace meshtest {

inline BoneTree* makeBoneTree(const std::vector<int>& parents, const std::vector<Vector3>& pivots)
{
    BoneTree* tree = newBoneTree();
    std::vector<BoneNode*> nodes(parents.size());
    for (size_t i = 0; i < parents.size(); i++) {
        nodes[i] = newBoneNode(parents[i] < 0 ? nullptr : nodes[parents[i]], int(i));
        nodes[i]->pivot = pivots[i];
        if (parents[i] < 0) tree->root = nodes[i];
        else addBoneChild(nodes[parents[i]], nodes[i]);
    }
    allocateTreeMatrices(tree, int(parents.size()));
    return tree;
}

}  // namespace meshtest
