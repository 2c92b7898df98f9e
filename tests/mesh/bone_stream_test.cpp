// Bone tree records: the layouts of every version against what the reader
// takes, the record cases of each version, storing and reading back
// (memory and file), the writers' refusals, and malformed records (counts,
// ids, loops, names, cuts) refused whole without touching the tree.
#include "mesh/bone_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "bone_fixtures.h"

namespace {

using namespace bonetest;

// Reads bytes (followed by `trailing` bytes of 0xEE that must stay unread)
// in the version; returns the result and how many bytes the reader took.
struct ReadResult {
    bool placed;
    size_t taken;
};

ReadResult readFrom(BoneTree* tree, const std::vector<uint8_t>& record, int version, size_t trailing = 16)
{
    std::vector<uint8_t> bytes = record;
    bytes.insert(bytes.end(), trailing, 0xEE);
    SpanSource source{bytes.data(), bytes.size()};
    bool placed = readBoneTree(tree, SpanSource::read, &source, version);
    return {placed, source.at};
}

void expectUntouched(BoneTree* tree)
{
    EXPECT_EQ(tree->root, nullptr);
    EXPECT_EQ(tree->matrices, nullptr);
    EXPECT_EQ(tree->nodeMatrices, nullptr);
    EXPECT_EQ(tree->placed, 0);
    EXPECT_EQ(tree->placePosition.x, 0.0f);
}

void putInt(std::vector<uint8_t>* bytes, uint64_t at, int32_t v)
{
    for (int i = 0; i < 4; i++) (*bytes)[at + i] = uint8_t(uint32_t(v) >> (8 * i));
}

int linkBytes(int version) { return itemsOf(version).linkBytes; }

// A chain of n nodes (node i hangs from i - 1), one key set per node.
TreeLayout chainSpec(int n)
{
    TreeLayout layout;
    layout.nodes.resize(n);
    for (int i = 0; i < n; i++) {
        layout.nodes[i].parent = i - 1;
        if (i + 1 < n) layout.nodes[i].children = {i + 1};
        layout.nodes[i].name = "n" + std::to_string(i);
        layout.nodes[i].keys[1].eulers = {float(i), 1, 2};
    }
    return layout;
}

TEST(BoneRecordLayout, SizesFollowTheItemTable)
{
    for (const VersionItems& v : versionTable()) {
        for (int64_t n : {0, 1, 2, 7, 1536, 1537, 100000}) {
            EXPECT_EQ(boneRecordSize(v.version, n), int64_t(recordSize(v.version, uint64_t(n))))
                << "version " << v.version << ", " << n << " nodes";
        }
    }
    EXPECT_EQ(boneRecordSize(1001, 2), 7552);
    EXPECT_EQ(boneRecordSize(1007, 1), 103080);
    EXPECT_EQ(boneRecordSize(1007, 3), 32 + 53832 * 3 + 49152 + 64 * 3);
    EXPECT_EQ(boneRecordSize(1008, 1), -1);
    EXPECT_EQ(boneRecordSize(1000, 1), -1);
    EXPECT_EQ(boneRecordSize(1007, -1), -1);
}

// What the reader takes from a source, per version, for whole records and
// for each kind of refused record: exactly the record.
TEST(BoneRecordLayout, TheReaderTakesExactlyTheRecordInEveryVersion)
{
    for (const VersionItems& v : versionTable()) {
        SCOPED_TRACE("version " + std::to_string(v.version));
        for (int n : {0, 1, 3}) {
            TreePtr tree(newBoneTree());
            std::vector<uint8_t> record = composeRecord(chainSpec(n), v.version);
            ASSERT_EQ(record.size(), recordSize(v.version, n));
            ReadResult r = readFrom(tree.get(), record, v.version);
            EXPECT_EQ(r.taken, record.size()) << n << " nodes";
            int count = 0;
            countTreeNodes(tree.get(), tree->root, &count);
            EXPECT_EQ(count, n);
            EXPECT_EQ(tree->matrixCount, n);
        }
        const int n = 3;
        const std::vector<uint8_t> good = composeRecord(chainSpec(n), v.version);
        const uint64_t links = itemOffset(v.version, n, 10);
        struct Refusal {
            const char* name;
            uint64_t at;  // an int to overwrite
            int32_t value;
        };
        std::vector<Refusal> refusals = {
            {"child id N", links + 8, n},
            {"negative child id", links + 8, -2},
            {"parent id N", links + uint64_t(linkBytes(v.version)) + 4, n},
            {"too many children", links, (linkBytes(v.version) - 8) / 4 + 1},
            {"a parent chain that loops", links + uint64_t(linkBytes(v.version)) + 4, 2},  // 1 -> 2 -> 1
            {"no root", links + 4, 1},                                                     // 0 -> 1 -> 0
        };
        for (const Refusal& c : refusals) {
            SCOPED_TRACE(c.name);
            std::vector<uint8_t> bad = good;
            putInt(&bad, c.at, c.value);
            TreePtr tree(newBoneTree());
            ReadResult r = readFrom(tree.get(), bad, v.version);
            EXPECT_FALSE(r.placed);
            EXPECT_EQ(r.taken, bad.size());
            expectUntouched(tree.get());
        }
        if (v.namesBytes) {
            SCOPED_TRACE("names without their NUL bytes");
            std::vector<uint8_t> bad = good;
            const uint64_t names = itemOffset(v.version, n, 15);
            std::fill(bad.begin() + names, bad.begin() + names + v.namesBytes, 'a');
            TreePtr tree(newBoneTree());
            ReadResult r = readFrom(tree.get(), bad, v.version);
            EXPECT_EQ(r.taken, bad.size());
            expectUntouched(tree.get());
        }
        {
            SCOPED_TRACE("1,537 nodes");
            ZeroTailSource source;
            source.head.resize(32, 0);
            putInt(&source.head, 0, 1537);
            source.head[4] = 1;  // placed: still refused
            source.total = recordSize(v.version, 1537) + 100;
            TreePtr tree(newBoneTree());
            EXPECT_FALSE(readBoneTree(tree.get(), ZeroTailSource::read, &source, v.version));
            EXPECT_EQ(source.at, recordSize(v.version, 1537));
            expectUntouched(tree.get());
        }
        {
            SCOPED_TRACE("a negative count: only the header");
            std::vector<uint8_t> bad = good;
            putInt(&bad, 0, -4);
            TreePtr tree(newBoneTree());
            EXPECT_EQ(readFrom(tree.get(), bad, v.version).taken, 32u);
            expectUntouched(tree.get());
        }
    }
    TreePtr tree(newBoneTree());
    std::vector<uint8_t> record = composeRecord(chainSpec(2), 1007);
    EXPECT_EQ(readFrom(tree.get(), record, 1008).taken, 0u);  // an unknown version takes nothing
    expectUntouched(tree.get());
}

TEST(BoneRecordLayout, ARecordCutAtAnyItemBoundaryIsRefused)
{
    for (const VersionItems& v : versionTable()) {
        SCOPED_TRACE("version " + std::to_string(v.version));
        const int n = 2;
        const std::vector<uint8_t> record = composeRecord(chainSpec(n), v.version);
        std::vector<uint64_t> cuts = {0, 1};
        for (int item = 2; item <= 16; item++) cuts.push_back(itemOffset(v.version, n, item));
        cuts.push_back(record.size() - 1);
        for (uint64_t cut : cuts) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            std::vector<uint8_t> part(record.begin(), record.begin() + cut);
            TreePtr tree(newBoneTree());
            ReadResult r = readFrom(tree.get(), part, v.version, 0);
            EXPECT_FALSE(r.placed);
            EXPECT_EQ(r.taken, cut);
            expectUntouched(tree.get());
            if (v.version == 1007) {
                uint8_t* block = new uint8_t[cut ? cut : 1];  // exactly the block: nothing past it to read
                std::copy(part.begin(), part.end(), block);
                TreePtr fromMemory(newBoneTree());
                EXPECT_FALSE(readBoneTreeFromMemory(fromMemory.get(), block, cut));
                expectUntouched(fromMemory.get());
                delete[] block;
            }
        }
    }
}

TEST(BoneRecord, Version1001WithTwoNodes)
{
    TreeLayout layout;
    layout.placed = 1;
    layout.nodes.resize(2);
    layout.nodes[0].children = {1};
    layout.nodes[1].parent = 0;
    layout.nodes[1].translate = {5, 5, 5};  // 1001 has no room for these
    layout.nodes[1].scale = {3, 3, 3};
    layout.nodes[1].pivot = {1, 2, 3};
    layout.nodes[1].eulers = {0, 45, 0};
    for (int k : {0, 127}) {
        layout.nodes[1].keys[k].eulers = {float(k), 0, 1};
        layout.nodes[1].keys[k].rotation = {0, 0, 1, 0};
        layout.nodes[1].keys[k].translate = {9, 9, 9};
        layout.nodes[1].keys[k].scale = {9, 9, 9};
    }
    std::vector<uint8_t> record = composeRecord(layout, 1001);
    ASSERT_EQ(record.size(), 7552u);
    TreePtr tree(newBoneTree());
    ReadResult r = readFrom(tree.get(), record, 1001);
    EXPECT_TRUE(r.placed);
    EXPECT_EQ(r.taken, 7552u);
    ASSERT_NE(tree->root, nullptr);
    EXPECT_EQ(tree->root->id, 0);
    ASSERT_EQ(tree->root->childCount, 1);
    BoneNode* node1 = tree->root->children[0];
    EXPECT_EQ(node1->id, 1);
    EXPECT_EQ(node1->parent, tree->root);
    EXPECT_EQ(node1->pivot.z, 3.0f);
    EXPECT_EQ(node1->eulers.y, 45.0f);
    for (BoneNode* node : {tree->root, node1}) {
        EXPECT_EQ(node->scale.x, 1.0f);
        EXPECT_EQ(node->scale.z, 1.0f);
        EXPECT_EQ(node->translate.x, 0.0f);
        EXPECT_EQ(node->translate.y, 0.0f);
        EXPECT_LE(node->keyCapacity, 128);
    }
    EXPECT_STREQ(tree->root->name, "node0");
    EXPECT_STREQ(node1->name, "node1");
    EXPECT_EQ(boneKeyEulers(node1, 127).x, 127.0f);
    EXPECT_EQ(boneKeyRotation(node1, 127).y, 1.0f);
    EXPECT_EQ(boneKeyTranslate(node1, 127).x, 0.0f);  // no translation or scale keys in 1001
    EXPECT_EQ(boneKeyScale(node1, 0).x, 1.0f);
    for (int k = 128; k < kBoneMaxKeys; k++) {
        Quaternion q = boneKeyRotation(node1, k);
        Vector3 e = boneKeyEulers(node1, k), t = boneKeyTranslate(node1, k), s = boneKeyScale(node1, k);
        ASSERT_TRUE(q.s == 1 && q.x == 0 && q.y == 0 && q.z == 0 && e.x == 0 && e.y == 0 && e.z == 0 && t.x == 0 &&
                    t.y == 0 && t.z == 0 && s.x == 1 && s.y == 1 && s.z == 1)
            << "key " << k;
    }
    ASSERT_EQ(tree->matrixCount, 2);
    EXPECT_EQ(tree->matrices[1].m[0], 1.0f);
}

TEST(BoneRecord, Version1004NamesTheNodesAnd1003KeepsTheirOwnNames)
{
    TreeLayout layout = smallSpec();
    std::vector<uint8_t> with = composeRecord(layout, 1004);
    std::vector<uint8_t> without = composeRecord(layout, 1003);
    ASSERT_EQ(with.size(), without.size() + 4096);
    TreePtr named(newBoneTree()), plain(newBoneTree());
    EXPECT_EQ(readFrom(named.get(), with, 1004).taken, with.size());
    EXPECT_EQ(readFrom(plain.get(), without, 1003).taken, without.size());
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(std::string(nodeById(named.get(), i)->name), "bone_" + std::to_string(i));
        EXPECT_EQ(std::string(nodeById(plain.get(), i)->name), "node" + std::to_string(i));
        BoneNode* node = nodeById(plain.get(), i);
        EXPECT_EQ(boneKeyEulers(node, 255).x, -1.0f);  // 256 keys per node
        EXPECT_EQ(boneKeyEulers(node, 1023).x, 0.0f);  // beyond them: constructed
        EXPECT_EQ(boneKeyTranslate(node, 0).y, float(i));
    }
}

TEST(BoneRecord, Version0PutsItsKeysInKeys0To255)
{
    TreeLayout layout = chainSpec(2);
    for (int k : {0, 100, 255}) {
        layout.nodes[1].keys[k].eulers = {float(k), -1, 0};
        layout.nodes[1].keys[k].translate = {0, float(k), 0};
        layout.nodes[1].keys[k].scale = {2, 2, float(k)};
        layout.nodes[1].keys[k].rotation = {0, 0, 0, 1};
    }
    layout.nodes[1].translate = {4, 5, 6};
    std::vector<uint8_t> record = composeRecord(layout, 0);
    ASSERT_EQ(record.size(), recordSize(0, 2));
    TreePtr tree(newBoneTree());
    EXPECT_EQ(readFrom(tree.get(), record, 0).taken, record.size());
    BoneNode* node = nodeById(tree.get(), 1);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->translate.z, 6.0f);
    for (int k : {0, 100, 255}) {
        EXPECT_EQ(boneKeyEulers(node, k).x, float(k));
        EXPECT_EQ(boneKeyTranslate(node, k).y, float(k));
        EXPECT_EQ(boneKeyScale(node, k).z, float(k));
        EXPECT_EQ(boneKeyRotation(node, k).z, 1.0f);
    }
    EXPECT_EQ(boneKeyEulers(node, 2).x, 0.0f);
    EXPECT_EQ(boneKeyRotation(node, 256).s, 1.0f);
    EXPECT_EQ(boneKeyScale(node, 700).z, 1.0f);
    EXPECT_STREQ(node->name, "node1");
}

TEST(BoneRecord, ARepeatedChildIdIsAddedOnce)
{
    TreeLayout layout = chainSpec(3);
    layout.nodes[0].children = {1, 2, 1, 2};
    layout.nodes[1].children = {};
    layout.nodes[2].parent = 0;
    for (int version : {1002, 1007}) {
        TreePtr tree(newBoneTree());
        std::vector<uint8_t> record = composeRecord(layout, version);
        EXPECT_EQ(readFrom(tree.get(), record, version).taken, record.size());
        ASSERT_NE(tree->root, nullptr);
        EXPECT_EQ(tree->root->childCount, 2);
    }
}

TEST(BoneRecord, TheLastNodeWithoutAParentIsTheRoot)
{
    TreeLayout layout;
    layout.nodes.resize(3);
    layout.nodes[0].parent = 2;
    layout.nodes[1].parent = 2;
    layout.nodes[2].children = {0, 1};
    TreePtr tree(newBoneTree());
    std::vector<uint8_t> record = composeRecord(layout, 1007);
    EXPECT_EQ(readFrom(tree.get(), record, 1007).taken, record.size());
    ASSERT_NE(tree->root, nullptr);
    EXPECT_EQ(tree->root->id, 2);
    TreePtr fromMemory(newBoneTree());
    readBoneTreeFromMemory(fromMemory.get(), record.data(), record.size());
    ASSERT_NE(fromMemory->root, nullptr);
    EXPECT_EQ(fromMemory->root->id, 2);
}

TEST(BoneRecord, ANodeThatHangsFromNoChildListIsRefused)
{
    TreeLayout layout = chainSpec(3);
    layout.nodes[1].children = {};  // node 2 names 1 as its parent, but 1 does not list it
    TreePtr tree(newBoneTree());
    std::vector<uint8_t> record = composeRecord(layout, 1005);
    EXPECT_EQ(readFrom(tree.get(), record, 1005).taken, record.size());
    expectUntouched(tree.get());
}

TEST(BoneRecord, NamesAreCutTo127Characters)
{
    TreeLayout layout = chainSpec(2);
    layout.nodes[0].name = std::string(300, 'x');
    layout.nodes[1].name = "second";
    TreePtr tree(newBoneTree());
    std::vector<uint8_t> record = composeRecord(layout, 1006);
    readFrom(tree.get(), record, 1006);
    ASSERT_NE(tree->root, nullptr);
    EXPECT_EQ(std::string(tree->root->name), std::string(127, 'x'));
    EXPECT_STREQ(nodeById(tree.get(), 1)->name, "second");
}

TEST(BoneRecord, ReadingStoresOnlyTheKeysANodeUses)
{
    TreeLayout layout = chainSpec(2);
    for (int k = 0; k < 8; k++) layout.nodes[1].keys[k].translate = {float(k + 1), 0, 0};
    TreePtr tree(newBoneTree());
    std::vector<uint8_t> record = composeRecord(layout, 1007);
    readFrom(tree.get(), record, 1007);
    EXPECT_EQ(nodeById(tree.get(), 1)->keyCapacity, 8);
    EXPECT_EQ(nodeById(tree.get(), 0)->keyCapacity, 2);  // chainSpec sets key 1
}

TEST(BoneStore, AOneNodeTreeTakes103080BytesAndReadsBack)
{
    TreePtr tree = buildTree({-1});
    BoneNode* node = tree->root;
    node->pivot = {1, -2, 3};
    node->eulers = {10, 20, 30};
    node->translate = {0.5f, 0, -0.5f};
    node->scale = {1, 2, 3};
    node->rotation = {0.5f, -0.5f, 0.5f, -0.5f};
    std::snprintf(node->name, sizeof node->name, "%s", "hip");
    setBoneKeyEulers(node, 0, {1, 1, 1});
    setBoneKeyRotation(node, 1023, {0, 0, 1, 0});
    setBoneKeyScale(node, 512, {2, 2, 2});
    tree->nodeMatrices[0].m[13] = 42;
    tree->placed = 1;
    tree->placePosition = {7, 8, 9};
    tree->placeEulers = {0, 180, 0};
    std::vector<uint8_t> block(kBoneStoreBufferSize);
    int length = storeBoneTree(tree.get(), block.data(), block.size());
    ASSERT_EQ(length, 103080);
    TreePtr back(newBoneTree());
    EXPECT_TRUE(readBoneTreeFromMemory(back.get(), block.data(), size_t(length)));
    ASSERT_NE(back->root, nullptr);
    EXPECT_EQ(back->root->id, 0);
    expectSameTree(tree.get(), back.get());
    EXPECT_EQ(back->nodeMatrices[0].m[13], 42.0f);
    EXPECT_EQ(back->matrices[0].m[13], 0.0f);
}

// A random tree: random shape (fan-out below 128), names of 0 to 127
// characters, poses, keys at both ends and in between, node matrices.
TreePtr randomTree(std::mt19937& rng, int n)
{
    std::uniform_real_distribution<float> value(-100.0f, 100.0f);
    std::vector<int> parents = {-1};
    for (int i = 1; i < n; i++) parents.push_back(int(rng() % uint32_t(i)));
    TreePtr tree = buildTree(parents);
    tree->placed = int(rng() % 3);
    tree->placePosition = {value(rng), value(rng), value(rng)};
    tree->placeEulers = {value(rng), value(rng), value(rng)};
    for (BoneNode* node : listTreeNodesById(tree.get())) {
        node->pivot = {value(rng), value(rng), value(rng)};
        node->eulers = {value(rng), value(rng), value(rng)};
        node->translate = {value(rng), value(rng), value(rng)};
        node->scale = {value(rng), value(rng), value(rng)};
        node->rotation = {value(rng), value(rng), value(rng), value(rng)};
        size_t length = rng() % 128;
        for (size_t c = 0; c < length; c++) node->name[c] = char(' ' + rng() % 95);
        node->name[length] = '\0';
        for (int k : {0, 1023, int(rng() % 1024), int(rng() % 1024)}) {
            setBoneKeyEulers(node, k, {value(rng), value(rng), value(rng)});
            setBoneKeyTranslate(node, k, {value(rng), -0.0f, value(rng)});
            setBoneKeyScale(node, k, {value(rng), value(rng), value(rng)});
            setBoneKeyRotation(node, k, {value(rng), value(rng), value(rng), value(rng)});
        }
        for (float& e : tree->nodeMatrices[node->id].m) e = value(rng);
    }
    return tree;
}

TEST(BoneStore, RandomTreesReadBackIdentically)
{
    std::mt19937 rng(20240611);
    for (int round = 0; round < 12; round++) {
        int n = 1 + int(rng() % 40);
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(n) + " nodes");
        TreePtr tree = randomTree(rng, n);
        ASSERT_TRUE(checkBoneTreeStorable(tree.get()));
        std::vector<uint8_t> block(size_t(boneRecordSize(1007, n)));
        int length = storeBoneTree(tree.get(), block.data(), block.size());
        ASSERT_EQ(length, int(block.size()));
        TreePtr back(newBoneTree());
        EXPECT_EQ(readBoneTreeFromMemory(back.get(), block.data(), block.size()), tree->placed == 1);
        expectSameTree(tree.get(), back.get());
        // The stream reader reads the same block as a version-1007 record, and
        // storing what was read gives the same bytes.
        TreePtr streamed(newBoneTree());
        EXPECT_EQ(readFrom(streamed.get(), block, 1007).taken, block.size());
        expectSameTree(tree.get(), streamed.get());
        std::vector<uint8_t> again(block.size());
        ASSERT_EQ(storeBoneTree(back.get(), again.data(), again.size()), length);
        EXPECT_EQ(again, block);
    }
}

TEST(BoneStore, TheFileWriterWritesTheStoredBytes)
{
    std::mt19937 rng(7);
    TreePtr tree = randomTree(rng, 5);
    std::vector<uint8_t> block(size_t(boneRecordSize(1007, 5)));
    ASSERT_GT(storeBoneTree(tree.get(), block.data(), block.size()), 0);
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(writeBoneTreeFile(tree.get(), file), int(block.size()));
    std::rewind(file);
    std::vector<uint8_t> written(block.size() + 1);
    EXPECT_EQ(std::fread(written.data(), 1, written.size(), file), block.size());
    std::fclose(file);
    written.resize(block.size());
    EXPECT_EQ(written, block);
}

TEST(BoneStore, ARecordThatDoesNotFitIsNotWritten)
{
    TreePtr tree = buildTree({-1, 0});
    const size_t size = size_t(boneRecordSize(1007, 2));
    std::vector<uint8_t> block(size - 1, 0xCD);
    EXPECT_EQ(storeBoneTree(tree.get(), block.data(), block.size()), 0);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0xCD; }));
    EXPECT_EQ(storeBoneTree(tree.get(), nullptr, size), 0);
    block.resize(size);
    EXPECT_EQ(storeBoneTree(tree.get(), block.data(), block.size()), int(size));
}

TEST(BoneStore, AnEmptyTreeIsARecordWithoutNodes)
{
    TreePtr tree(newBoneTree());
    EXPECT_TRUE(checkBoneTreeStorable(tree.get()));
    std::vector<uint8_t> block(size_t(boneRecordSize(1007, 0)));
    EXPECT_EQ(storeBoneTree(tree.get(), block.data(), block.size()), 32 + 49152);
    TreePtr back(newBoneTree());
    EXPECT_FALSE(readBoneTreeFromMemory(back.get(), block.data(), block.size()));
    EXPECT_EQ(back->root, nullptr);
}

std::vector<int> fanOut(int n)
{  // four children per node
    std::vector<int> parents = {-1};
    for (int i = 1; i < n; i++) parents.push_back((i - 1) / 4);
    return parents;
}

TEST(BoneStorable, TheLimitsOfARecordThatReadsBack)
{
    EXPECT_TRUE(checkBoneTreeStorable(buildTree(fanOut(1536)).get()));
    TreePtr tooMany = buildTree(fanOut(1537));
    EXPECT_FALSE(checkBoneTreeStorable(tooMany.get()));
    std::vector<uint8_t> block(size_t(boneRecordSize(1007, 1537)));
    EXPECT_EQ(storeBoneTree(tooMany.get(), block.data(), block.size()), 0);
    FILE* file = std::tmpfile();
    EXPECT_EQ(writeBoneTreeFile(tooMany.get(), file), 0);
    EXPECT_EQ(std::ftell(file), 0L);  // nothing written
    std::fclose(file);

    // Names: 384 names of 127 characters and their NULs fill the block exactly.
    TreePtr names = buildTree(fanOut(385));
    for (BoneNode* node : listTreeNodesById(names.get())) {
        std::memset(node->name, 'n', 127);
        node->name[127] = '\0';
    }
    EXPECT_FALSE(checkBoneTreeStorable(names.get()));
    nodeById(names.get(), 384)->name[0] = '\0';  // 384 x 128 + 1 bytes
    EXPECT_FALSE(checkBoneTreeStorable(names.get()));
    TreePtr fits = buildTree(fanOut(384));
    for (BoneNode* node : listTreeNodesById(fits.get()))
        std::memset(node->name, 'n', kBoneNameSize);  // no NUL: 127 kept
    EXPECT_TRUE(checkBoneTreeStorable(fits.get()));

    TreePtr children = buildTree(fanOut(4));
    BoneNode* extra = newBoneNode(nullptr, 3);
    for (int i = children->root->childCount; i < 129; i++) children->root->children[i] = extra;
    children->root->childCount = 129;
    EXPECT_FALSE(checkBoneTreeStorable(children.get()));
    children->root->childCount = 3;
    deleteBoneNode(extra);

    TreePtr gap = buildTree({-1, 0, 1});
    nodeById(gap.get(), 1)->id = 5;  // ids 0, 2, 5
    EXPECT_FALSE(checkBoneTreeStorable(gap.get()));
}

TEST(BoneMemory, AShortBlockIsRefusedAndNothingPastItsLengthIsRead)
{
    TreePtr tree = buildTree({-1, 0});
    const size_t size = size_t(boneRecordSize(1007, 2));
    std::vector<uint8_t> stored(size);
    ASSERT_EQ(storeBoneTree(tree.get(), stored.data(), size), int(size));
    for (size_t length : {size_t(0), size_t(31), size_t(32), size - 64, size - 1}) {
        uint8_t* block = new uint8_t[length ? length : 1];
        std::copy(stored.begin(), stored.begin() + length, block);
        TreePtr back(newBoneTree());
        EXPECT_FALSE(readBoneTreeFromMemory(back.get(), block, length)) << length;
        expectUntouched(back.get());
        delete[] block;
    }
    EXPECT_FALSE(readBoneTreeFromMemory(tree.get(), nullptr, 100));
    std::vector<uint8_t> longer = stored;
    longer.resize(size + 1000, 0xFF);
    TreePtr back(newBoneTree());
    readBoneTreeFromMemory(back.get(), longer.data(), longer.size());
    EXPECT_NE(back->root, nullptr);
}

// The seeds of the bone tree fuzz target: one selector byte (the version's
// place in 0, 1001, ..., 1007) and a record written by composeRecord. Set
// KRU_WRITE_BONE_CORPUS=1 to rewrite them after a change of the helpers.
TEST(BoneFuzzCorpus, TheSeedsAreTheRecordsTheHelpersWrite)
{
    struct Seed {
        const char* file;
        uint8_t selector;
        int version;
        bool oneNode;
    };
    const Seed seeds[] = {
        {"v0", 0, 0, false}, {"v1001", 1, 1001, false}, {"v1004", 4, 1004, false}, {"v1007", 7, 1007, true}};
    for (const Seed& s : seeds) {
        SCOPED_TRACE(s.file);
        TreeLayout layout = smallSpec();
        if (s.oneNode) {
            layout.nodes.resize(1);
            layout.nodes[0].children.clear();
        }
        std::vector<uint8_t> bytes = {s.selector};
        std::vector<uint8_t> record = composeRecord(layout, s.version);
        bytes.insert(bytes.end(), record.begin(), record.end());
        const std::string path = std::string(KRU_SOURCE_DIR) + "/fuzz/corpus/bone_tree/" + s.file;
        if (std::getenv("KRU_WRITE_BONE_CORPUS")) {
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in.good()) << path;
        std::vector<uint8_t> seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(seed, bytes);
        TreePtr tree(newBoneTree());
        EXPECT_EQ(readFrom(tree.get(), record, s.version).taken, record.size());
        EXPECT_NE(tree->root, nullptr);
    }
}

}  // namespace
