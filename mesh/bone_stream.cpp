// Bone tree records: the readers (package source and memory block), the
// record's checks, and the writers of version 1007.
#include "mesh/bone_stream.h"

#include "mesh/bone_pose.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/math3d.h"

namespace {

// Child slots each node's link record holds on disk, used or not. They fix the record's size, so
// changing one makes existing records unreadable.
constexpr int kLinkSlots1007 = 128;
constexpr int kLinkSlotsOlder = 16;
// Caps the scratch buffer of RecordInput::skip, so the length to be skipped never decides how much
// memory is taken.
constexpr size_t kSkipChunk = 65536;

// Little-endian fields.
uint32_t getU32(const uint8_t* p)
{
    // Each byte is widened to unsigned before its shift; a plain int would have the top byte
    // shifted into its sign bit. Assembling by bytes also makes the result independent of the
    // host's byte order.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
int32_t getI32(const uint8_t* p) { return static_cast<int32_t>(getU32(p)); }
float getF32(const uint8_t* p)
{
    // The bits are copied, not cast through a pointer, which keeps within the aliasing rules and
    // needs no alignment of p.
    uint32_t bits = getU32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
Vector3 getVector3(const uint8_t* p) { return {getF32(p), getF32(p + 4), getF32(p + 8)}; }
Quaternion getQuaternion(const uint8_t* p) { return {getF32(p), getF32(p + 4), getF32(p + 8), getF32(p + 12)}; }

void putU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
void putF32(uint8_t* p, float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    putU32(p, bits);
}

// The bytes a record takes from its source, read through a BlockSourceRead.
class RecordInput {
public:
    RecordInput(BlockSourceRead read, void* context) : read_(read), context_(context) {}

    // Reads n bytes; false when the source ends first (what it had is taken).
    bool take(void* dst, size_t n)
    {
        // The source may deliver fewer bytes than asked, so reading goes on until n are in. A
        // request for 0 bytes succeeds without calling the source, which is what an empty tree
        // relies on.
        uint8_t* out = static_cast<uint8_t*>(dst);
        while (n > 0) {
            size_t got = read_(context_, out, n);
            if (got == 0) return false;
            // A count above the request is cut to it; otherwise n would wrap around and out would
            // run past the destination.
            got = std::min(got, n);
            out += got;
            n -= got;
            consumed_ += got;
        }
        return true;
    }

    // Takes n bytes and drops them; stops where the source ends.
    void skip(uint64_t n)
    {
        // The dropped bytes all land in this one buffer, which is no larger than the skip itself
        // when that is short.
        std::vector<uint8_t> scratch(static_cast<size_t>(std::min<uint64_t>(n, kSkipChunk)));
        while (n > 0) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(n, kSkipChunk));
            size_t got = read_(context_, scratch.data(), want);
            if (got == 0) return;
            got = std::min(got, want);
            n -= got;
            consumed_ += got;
        }
    }

    // Counts the bytes of failed reads too, so readRecord can work out how much of a refused
    // record is still ahead.
    uint64_t consumed() const { return consumed_; }

private:
    // The context is handed back to the callback unchanged and is not owned here; it must outlive
    // this object.
    BlockSourceRead read_;
    void* context_;
    uint64_t consumed_ = 0;
};

// A read position in a block owned by the caller. at never passes length, which keeps the
// subtraction in readMemorySpan from wrapping.
struct MemorySpan {
    const uint8_t* bytes;
    size_t length;
    size_t at;
};

size_t readMemorySpan(void* context, void* dst, size_t n)
{
    MemorySpan* span = static_cast<MemorySpan*>(context);
    // At the end of the block this gives 0, which RecordInput takes as the end of the source.
    size_t got = std::min(n, span->length - span->at);
    if (got) std::memcpy(dst, span->bytes + span->at, got);
    span->at += got;
    return got;
}

// Gives false every time, so that a reader can report and leave in one return statement.
bool refuse(const char* reader, int version, const std::string& reason)
{
    std::fprintf(stderr, "%s: bone tree record (version %d) refused: %s\n", reader, version, reason.c_str());
    return false;
}

// Link records, flat: per node the child count, the parent id and
// linkSlots child ids.
struct Links {
    int nodeCount = 0;
    int slots = 0;
    std::vector<int32_t> words;

    // Words per node. With 16 slots the stride is 18, so child 0 of node 2 is word 2 x 18 + 2 =
    // 38.
    int stride() const { return 2 + slots; }
    int32_t childCount(int i) const { return words[size_t(i) * stride()]; }
    int32_t parent(int i) const { return words[size_t(i) * stride() + 1]; }
    int32_t child(int i, int c) const { return words[size_t(i) * stride() + 2 + c]; }
};

// Checks that the links make one tree; on success *root is the last node
// whose parent id is -1 (-1 for no nodes). Returns the fault, empty when
// there is none.
std::string checkLinks(const Links& links, int* root)
{
    const int n = links.nodeCount;
    *root = -1;
    // The ranges of all counts and ids are settled in this first pass; the later passes use them
    // as indexes without testing again.
    for (int i = 0; i < n; i++) {
        int32_t count = links.childCount(i);
        if (count < 0 || count > links.slots) {
            return "node " + std::to_string(i) + " lists " + std::to_string(count) + " children";
        }
        int32_t parent = links.parent(i);
        if (parent < -1 || parent >= n) {
            return "node " + std::to_string(i) + " has parent id " + std::to_string(parent);
        }
        if (parent == -1) *root = i;
        for (int c = 0; c < count; c++) {
            int32_t id = links.child(i, c);
            if (id < 0 || id >= n) return "node " + std::to_string(i) + " has child id " + std::to_string(id);
        }
    }
    // An empty tree is valid and has no root, so it must leave before the root test.
    if (n == 0) return {};
    if (*root < 0) return "no node is the root";
    // Parent chains end at the root: a chain that comes back to a node on it loops.
    std::vector<uint8_t> state(n, 0);  // 0 not seen, 1 on the current chain, 2 ends at a root
    // Holds the nodes met on the current climb, so that they can be marked as finished once the
    // climb ends well.
    std::vector<int> chain;
    for (int i = 0; i < n; i++) {
        chain.clear();
        int k = i;
        // The climb stops at a root, at a node already known to end at one, or at a node of this
        // same chain. Since no node is climbed from twice, the whole pass stays linear in n.
        while (k != -1 && state[k] == 0) {
            state[k] = 1;
            chain.push_back(k);
            k = links.parent(k);
        }
        // With 1 the parent of 2 and 2 the parent of 1, the climb from 1 marks both and comes back
        // to 1 in state 1.
        if (k != -1 && state[k] == 1) return "the parent chain of node " + std::to_string(i) + " loops";
        for (int j : chain) state[j] = 2;
    }
    // Every node hangs from the root through the child lists; a node that
    // did not would be out of every walk and never freed.
    std::vector<uint8_t> reached(n, 0);
    // An explicit stack walks the child lists, so a very deep skeleton does not use up the call
    // stack.
    std::vector<int> pending = {*root};
    reached[*root] = 1;
    int reachedCount = 1;
    while (!pending.empty()) {
        int i = pending.back();
        pending.pop_back();
        // Children listed beyond kBoneMaxChildren do not count here, so a node listed only there
        // is reported as not hanging from the root.
        int count = std::min<int>(links.childCount(i), kBoneMaxChildren);
        for (int c = 0; c < count; c++) {
            int id = links.child(i, c);
            // A node is queued once at most, so the walk ends even when child lists repeat a node
            // or lead back up.
            if (reached[id]) continue;
            reached[id] = 1;
            reachedCount++;
            pending.push_back(id);
        }
    }
    if (reachedCount < n) {
        // Names the lowest unreached id; there is one, as fewer than n nodes were reached.
        int lost = int(std::find(reached.begin(), reached.end(), 0) - reached.begin());
        return "node " + std::to_string(lost) + " does not hang from the root";
    }
    return {};
}

struct NodeDeleter {
    // Frees the nodes of a record that fails midway. Once readRecord has released them to the
    // tree, this no longer runs for them.
    void operator()(BoneNode* node) const { deleteBoneNode(node); }
};
using NodePtr = std::unique_ptr<BoneNode, NodeDeleter>;

// Reads count vectors (or quaternions) of one item.
bool readVectors(RecordInput& in, int count, std::vector<Vector3>* out)
{
    // The whole item is taken in one read and decoded afterwards, so out stays untouched when the
    // source ends early.
    std::vector<uint8_t> bytes(size_t(count) * 12);
    if (!in.take(bytes.data(), bytes.size())) return false;
    out->resize(count);
    for (int i = 0; i < count; i++) (*out)[i] = getVector3(&bytes[size_t(i) * 12]);
    return true;
}

bool readQuaternions(RecordInput& in, int count, std::vector<Quaternion>* out)
{
    // Four floats per quaternion make 16 bytes, against 12 for a vector.
    std::vector<uint8_t> bytes(size_t(count) * 16);
    if (!in.take(bytes.data(), bytes.size())) return false;
    out->resize(count);
    for (int i = 0; i < count; i++) (*out)[i] = getQuaternion(&bytes[size_t(i) * 16]);
    return true;
}

// One key item: K keys of every node, node 0 first.
template <class T, class Get>
bool readKeys(RecordInput& in, std::vector<NodePtr>& nodes, int keys, size_t size, T* BoneNode::*array, Get get)
{
    // One buffer sized for a single node's keys serves all nodes in turn.
    std::vector<uint8_t> bytes(size_t(keys) * size);
    for (NodePtr& node : nodes) {
        if (!in.take(bytes.data(), bytes.size())) return false;
        reserveBoneKeys(node.get(), keys);  // made as the record holds them, not before
        // Fetched only after reserveBoneKeys, which may give the node a new array.
        T* out = node.get()->*array;
        for (int k = 0; k < keys; k++) out[k] = get(&bytes[size_t(k) * size]);
    }
    return true;
}

// Gives node i the i-th name of the block; false when a name has no NUL
// before the block ends.
bool takeNames(const std::vector<uint8_t>& block, std::vector<NodePtr>& nodes, int* badNode)
{
    size_t at = 0;
    for (size_t i = 0; i < nodes.size(); i++) {
        // The position can equal the block's size after a name that ends on the last byte; the
        // test keeps memchr from starting outside the block.
        const void* nul = at < block.size() ? std::memchr(&block[at], 0, block.size() - at) : nullptr;
        if (!nul) {
            *badNode = int(i);
            return false;
        }
        size_t length = static_cast<const uint8_t*>(nul) - &block[at];
        // A name too long for the node is cut, while the position below still moves by the full
        // length, so the next name starts in the right place. For "hip" and "knee" the starts are
        // 0 and 4.
        size_t kept = std::min<size_t>(length, kBoneNameSize - 1);
        std::memcpy(nodes[i]->name, &block[at], kept);
        nodes[i]->name[kept] = '\0';
        at += length + 1;
    }
    return true;
}

bool readRecord(BoneTree* tree, RecordInput& in, int version, const char* reader)
{
    BoneRecordLayout layout;
    // An unknown version takes nothing from the source, since without a layout the record's length
    // is unknown too.
    if (!getBoneRecordLayout(version, &layout)) return refuse(reader, version, "unknown version");
    uint8_t header[kBoneRecordHeaderSize];
    if (!in.take(header, sizeof header)) return refuse(reader, version, "record cut short in its header");
    const int32_t n = getI32(header);
    const int32_t placed = getI32(header + 4);
    const Vector3 placePosition = getVector3(header + 8);
    const Vector3 placeEulers = getVector3(header + 20);
    if (n < 0) return refuse(reader, version, "node count " + std::to_string(n));
    // Computed in 64 bits from the stored count alone, before the count is checked against the
    // limit, so that an oversized record can still be skipped.
    const uint64_t size = uint64_t(boneRecordSize(version, n));
    // Moves the source to the end of a refused record, so that whatever follows it can still be
    // read. The min keeps the difference from wrapping. Records cut short need no skip, as their
    // source has already ended.
    auto skipRest = [&]() { in.skip(size - std::min(size, in.consumed())); };
    // This limit stands before the first array sized by n, so a huge count cannot drive an
    // allocation.
    if (n > kBoneStreamMaxNodes) {
        skipRest();
        return refuse(reader, version,
                      "node count " + std::to_string(n) + " above " + std::to_string(kBoneStreamMaxNodes));
    }
    const std::string cut = "record cut short";

    // Items 5 to 9: the current pose.
    std::vector<Vector3> pivots, eulers, translates(n, Vector3{0, 0, 0}), scales(n, Vector3{1, 1, 1});
    std::vector<Quaternion> rotations;
    if (!readVectors(in, n, &pivots) || !readVectors(in, n, &eulers)) return refuse(reader, version, cut);
    if (layout.translateScale && (!readVectors(in, n, &translates) || !readVectors(in, n, &scales))) {
        return refuse(reader, version, cut);
    }
    if (!readQuaternions(in, n, &rotations)) return refuse(reader, version, cut);

    // Item 10: the links, checked before any node is made.
    Links links;
    links.nodeCount = n;
    links.slots = layout.linkSlots;
    {
        // All slots are read, used or not; checkLinks looks only at the first childCount of each
        // node.
        std::vector<uint8_t> bytes(size_t(n) * links.stride() * 4);
        if (!in.take(bytes.data(), bytes.size())) return refuse(reader, version, cut);
        links.words.resize(size_t(n) * links.stride());
        for (size_t i = 0; i < links.words.size(); i++) links.words[i] = getI32(&bytes[i * 4]);
    }
    int root = -1;
    std::string fault = checkLinks(links, &root);
    if (!fault.empty()) {
        skipRest();
        return refuse(reader, version, fault);
    }

    // Items 11 to 14: the keys, straight into the new nodes (not yet in the tree).
    std::vector<NodePtr> nodes;
    nodes.reserve(n);
    // A node's index here is its id, which the links rely on. Until the release near the end, an
    // early return frees them all and leaves the tree as it was.
    for (int i = 0; i < n; i++) nodes.emplace_back(newBoneNode(nullptr, i));
    const int k = layout.keys;
    if (!readKeys(in, nodes, k, 12, &BoneNode::keyEulers, getVector3)) return refuse(reader, version, cut);
    // The older layout has no such items; its nodes keep the translation and scale keys they are
    // constructed with.
    if (layout.translateScale) {
        if (!readKeys(in, nodes, k, 12, &BoneNode::keyTranslates, getVector3) ||
            !readKeys(in, nodes, k, 12, &BoneNode::keyScales, getVector3)) {
            return refuse(reader, version, cut);
        }
    }
    if (!readKeys(in, nodes, k, 16, &BoneNode::keyRotations, getQuaternion)) return refuse(reader, version, cut);

    // Item 15: the names.
    if (layout.namesSize > 0) {
        // The block has a fixed size however many names it holds, so it is taken whole and what
        // follows the last name is ignored.
        std::vector<uint8_t> block(layout.namesSize);
        if (!in.take(block.data(), block.size())) return refuse(reader, version, cut);
        int bad = 0;
        if (!takeNames(block, nodes, &bad)) {
            skipRest();
            return refuse(reader, version, "the names block ends before the name of node " + std::to_string(bad));
        }
    }

    // Item 16: the node matrices.
    std::vector<uint8_t> matrixBytes(size_t(n) * 64);
    // Last read of the record: past this point nothing is refused, and only now is the tree
    // changed.
    if (!in.take(matrixBytes.data(), matrixBytes.size())) return refuse(reader, version, cut);

    // The record is whole and makes one tree: link it and hand it over.
    for (int i = 0; i < n; i++) {
        BoneNode* node = nodes[i].get();
        int parent = links.parent(i);
        // The links are plain pointers between nodes; moving ownership from the list to the tree
        // does not move the nodes, so they stay valid.
        if (parent >= 0) node->parent = nodes[parent].get();
        for (int c = 0; c < links.childCount(i); c++) addBoneChild(node, nodes[links.child(i, c)].get());
        node->pivot = pivots[i];
        node->eulers = eulers[i];
        node->translate = translates[i];
        node->scale = scales[i];
        node->rotation = rotations[i];
        trimBoneKeys(node);
    }
    // Must come before the copy below, which writes into the arrays made here.
    allocateTreeMatrices(tree, n);
    for (int i = 0; i < n; i++) {
        for (int e = 0; e < 16; e++) tree->nodeMatrices[i].m[e] = getF32(&matrixBytes[size_t(i) * 64 + e * 4]);
    }
    // The root is fetched while the list still owns the nodes, since release empties its pointers.
    // Nodes the tree held before are not freed here, so it should come in empty.
    tree->root = n > 0 ? nodes[root].get() : nullptr;
    for (NodePtr& node : nodes) node.release();  // the tree owns them now
    tree->placed = placed;
    tree->placePosition = placePosition;
    tree->placeEulers = placeEulers;
    // False therefore means either a refused record or a whole one whose tree is not placed; only
    // the message on stderr tells them apart.
    return placed == 1;
}

// What the writers take from a tree, checked.
struct StoredTree {
    std::vector<BoneNode*> nodes;  // by id
    // Taken once by gatherTree, so the links that are written are exactly those that were checked.
    Links links;
};

std::string gatherTree(BoneTree* tree, StoredTree* out)
{
    out->nodes = listTreeNodesById(tree);
    const int n = int(out->nodes.size());
    if (n > kBoneStreamMaxNodes) {
        return "node count " + std::to_string(n) + " above " + std::to_string(kBoneStreamMaxNodes);
    }
    Links& links = out->links;
    links.nodeCount = n;
    links.slots = kLinkSlots1007;
    // Unused child slots go out as -1.
    links.words.assign(size_t(n) * links.stride(), -1);
    size_t names = 0;
    for (int i = 0; i < n; i++) {
        const BoneNode* node = out->nodes[i];
        // Records have no id field: a node's place is its id, so the ids must run from 0 without a
        // gap.
        if (!node) return "no node has id " + std::to_string(i);
        if (node->childCount > kBoneMaxChildren) {
            return "node " + std::to_string(i) + " has " + std::to_string(node->childCount) + " children";
        }
        int32_t* words = &links.words[size_t(i) * links.stride()];
        int count = 0;
        // A negative child count is treated as no children.
        for (int c = 0; c < std::max(node->childCount, 0); c++) {
            // Entries close up as they are copied: children A, empty, B become a count of 2 with
            // the ids of A and B.
            if (node->children[c]) words[2 + count++] = node->children[c]->id;  // empty entries are not written
        }
        words[0] = count;
        words[1] = node->parent ? node->parent->id : -1;
        // The length is bounded just as in writeRecord, so the sum tested below is exactly the
        // space the names and their NULs will take.
        names += strnlen(node->name, kBoneNameSize - 1) + 1;
    }
    if (names > size_t(kBoneNamesBlockSize)) {
        return "the names take " + std::to_string(names) + " bytes, above " + std::to_string(kBoneNamesBlockSize);
    }
    int root = -1;
    // The reader's own link check is applied before writing, so a tree whose links would be
    // refused on loading is not stored. The root itself is not needed here.
    return checkLinks(links, &root);
}

// Collects the record's bytes in a buffer and hands them on in large pieces.
template <class Flush>
class RecordOutput {
public:
    explicit RecordOutput(Flush flush) : flush_(flush) {}
    // After an explicit finish the buffer is empty, so the destructor does not hand the same bytes
    // on twice.
    ~RecordOutput() { finish(); }

    void putInt(int32_t v) { putU32(room(4), uint32_t(v)); }
    void putFloat(float f) { putF32(room(4), f); }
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
    void putBytes(const uint8_t* bytes, size_t n)
    {
        // What is buffered has to go out first, or the block would overtake the fields put before
        // it.
        finish();
        flush_(bytes, n);
    }
    void finish()
    {
        if (used_) flush_(buffer_, used_);
        used_ = 0;
    }

private:
    // Hands out the next n bytes of the buffer, emptying it first when they do not fit. n must not
    // exceed the buffer's size; the callers here ask for 4.
    uint8_t* room(size_t n)
    {
        if (used_ + n > sizeof buffer_) finish();
        uint8_t* p = buffer_ + used_;
        used_ += n;
        return p;
    }

    // A copy of the callable, so state that must survive the writing has to be captured by
    // reference, as both callers do.
    Flush flush_;
    uint8_t buffer_[65536];
    size_t used_ = 0;
};

template <class Flush>
void writeRecord(BoneTree* tree, const StoredTree& stored, Flush flush)
{
    // The object holds a 64 KiB buffer, so it is made on the heap instead of the stack.
    auto out = std::make_unique<RecordOutput<Flush>>(flush);
    const std::vector<BoneNode*>& nodes = stored.nodes;
    out->putInt(int32_t(nodes.size()));
    out->putInt(tree->placed);
    out->putVector(tree->placePosition);
    out->putVector(tree->placeEulers);
    // Items are stored one after another for all nodes, not node by node. This order must match
    // the reads in readRecord, as the record carries no markers between items.
    for (const BoneNode* node : nodes) out->putVector(node->pivot);
    for (const BoneNode* node : nodes) out->putVector(node->eulers);
    for (const BoneNode* node : nodes) out->putVector(node->translate);
    for (const BoneNode* node : nodes) out->putVector(node->scale);
    for (const BoneNode* node : nodes) out->putQuaternion(node->rotation);
    for (int32_t word : stored.links.words) out->putInt(word);
    for (const BoneNode* node : nodes) {
        // Every key is written, stored or not, since the layout gives each node a fixed number;
        // keys a node does not store go out as constructed.
        for (int k = 0; k < kBoneMaxKeys; k++) out->putVector(boneKeyEulers(node, k));
    }
    for (const BoneNode* node : nodes) {
        for (int k = 0; k < kBoneMaxKeys; k++) out->putVector(boneKeyTranslate(node, k));
    }
    for (const BoneNode* node : nodes) {
        for (int k = 0; k < kBoneMaxKeys; k++) out->putVector(boneKeyScale(node, k));
    }
    for (const BoneNode* node : nodes) {
        for (int k = 0; k < kBoneMaxKeys; k++) out->putQuaternion(boneKeyRotation(node, k));
    }
    std::vector<uint8_t> names(kBoneNamesBlockSize, 0);
    size_t at = 0;
    for (const BoneNode* node : nodes) {
        size_t length = strnlen(node->name, kBoneNameSize - 1);
        // Fits because gatherTree has refused trees whose names add up to more than the block.
        std::memcpy(&names[at], node->name, length);
        at += length + 1;  // the NUL is already there
    }
    out->putBytes(names.data(), names.size());
    Matrix4 identity;
    mat4Identity(&identity);
    for (const BoneNode* node : nodes) {
        // A node without a matrix in the tree gets the identity, which keeps the record at its
        // fixed size.
        bool held = tree->nodeMatrices && node->id < tree->matrixCount;
        const Matrix4& m = held ? tree->nodeMatrices[node->id] : identity;
        for (int e = 0; e < 16; e++) out->putFloat(m.m[e]);
    }
    out->finish();
}

}  // namespace

bool getBoneRecordLayout(int version, BoneRecordLayout* layout)
{
    switch (version) {
    // The fields are keys per node, child slots, bytes of the names block (0 for none) and whether
    // translations and scales are stored. Version 0 shares its layout with 1003, and only 1001
    // lacks translations and scales.
    case 0: *layout = {256, kLinkSlotsOlder, 0, true}; return true;
    case 1001: *layout = {128, kLinkSlotsOlder, 0, false}; return true;
    case 1002: *layout = {128, kLinkSlotsOlder, 0, true}; return true;
    case 1003: *layout = {256, kLinkSlotsOlder, 0, true}; return true;
    case 1004: *layout = {256, kLinkSlotsOlder, 4096, true}; return true;
    case 1005: *layout = {1024, kLinkSlotsOlder, 4096, true}; return true;
    case 1006: *layout = {1024, kLinkSlotsOlder, 6144, true}; return true;
    case 1007: *layout = {1024, kLinkSlots1007, kBoneNamesBlockSize, true}; return true;
    default: return false;
    }
}

int64_t boneRecordSize(int version, int64_t n)
{
    BoneRecordLayout layout;
    // The -1 for a negative count or an unknown version must be ruled out before the result is
    // cast to unsigned.
    if (n < 0 || !getBoneRecordLayout(version, &layout)) return -1;
    const int64_t vectorItems = layout.translateScale ? 4 : 2;  // pivots, eulers (translates, scales)
    const int64_t keyVectorItems = layout.translateScale ? 3 : 1;
    // For version 1001 a node takes 24 + 16 + 72 + 128 x 28 + 64 = 3,760 bytes. The last 64 are
    // its matrix. Any change to the items read or written has to be made here as well, or skipRest
    // stops at the wrong place.
    const int64_t perNode =
        12 * vectorItems + 16 + 4 * (2 + layout.linkSlots) + int64_t(layout.keys) * (12 * keyVectorItems + 16) + 64;
    return kBoneRecordHeaderSize + perNode * n + layout.namesSize;
}

bool readBoneTree(BoneTree* tree, BlockSourceRead read, void* context, int version)
{
    RecordInput in(read, context);
    const bool placed = readRecord(tree, in, version, "readBoneTree");
    captureBoneTreeRestPose(tree);  // the pose it was read with is the one scene start gives back
    return placed;
}

bool readBoneTreeFromMemory(BoneTree* tree, const uint8_t* bytes, size_t length)
{
    const char* reader = "readBoneTreeFromMemory";
    if (!bytes) return refuse(reader, kBoneStreamVersion, "no block");
    // The count is read straight from the block below, so a whole header must be there first.
    if (length < size_t(kBoneRecordHeaderSize)) {
        return refuse(reader, kBoneStreamVersion, "block of " + std::to_string(length) + " bytes");
    }
    const int32_t n = getI32(bytes);
    const int64_t size = boneRecordSize(kBoneStreamVersion, n);
    // A count outside the limits goes on to readRecord, which refuses it with its own reason.
    // Testing n >= 0 first keeps the size of -1 from turning into a huge unsigned number.
    if (n >= 0 && n <= kBoneStreamMaxNodes && uint64_t(size) > length) {
        return refuse(reader, kBoneStreamVersion,
                      "block of " + std::to_string(length) + " bytes, record of " + std::to_string(size));
    }
    // Starts at 0 again: the count read above was only a look ahead, and readRecord takes the
    // header itself.
    MemorySpan span = {bytes, length, 0};
    RecordInput in(readMemorySpan, &span);
    const bool placed = readRecord(tree, in, kBoneStreamVersion, reader);
    captureBoneTreeRestPose(tree);
    return placed;
}

bool checkBoneTreeStorable(BoneTree* tree)
{
    StoredTree stored;
    // Does the same gathering as the writers and drops the result. It says nothing about the room
    // a buffer has.
    return gatherTree(tree, &stored).empty();
}

int storeBoneTree(BoneTree* tree, uint8_t* buffer, size_t capacity)
{
    StoredTree stored;
    std::string fault = gatherTree(tree, &stored);
    if (!fault.empty()) {
        std::fprintf(stderr, "storeBoneTree: bone tree not stored: %s\n", fault.c_str());
        return 0;
    }
    const int64_t size = boneRecordSize(kBoneStreamVersion, int64_t(stored.nodes.size()));
    // Tested before the first byte is copied, so the buffer is untouched when 0 is returned.
    if (!buffer || uint64_t(size) > capacity) {
        std::fprintf(stderr, "storeBoneTree: bone tree not stored: record of %lld bytes, room for %zu\n",
                     static_cast<long long>(size), buffer ? capacity : size_t(0));
        return 0;
    }
    uint8_t* at = buffer;
    // The write position is captured by reference, as RecordOutput works on a copy of this lambda.
    writeRecord(tree, stored, [&at](const uint8_t* bytes, size_t n) {
        std::memcpy(at, bytes, n);
        at += n;
    });
    return int(size);
}

int writeBoneTreeFile(BoneTree* tree, FILE* file)
{
    StoredTree stored;
    std::string fault = gatherTree(tree, &stored);
    if (!fault.empty() || !file) {
        std::fprintf(stderr, "writeBoneTreeFile: bone tree not written: %s\n", file ? fault.c_str() : "no file");
        return 0;
    }
    bool failed = false;
    writeRecord(tree, stored, [file, &failed](const uint8_t* bytes, size_t n) {
        // writeRecord cannot be stopped midway, so after a short write the remaining pieces are
        // dropped. What was written before that stays in the file.
        if (!failed && std::fwrite(bytes, 1, n, file) != n) failed = true;
    });
    if (failed) {
        std::fprintf(stderr, "writeBoneTreeFile: bone tree record not written whole\n");
        return 0;
    }
    // Even an empty tree has a header and a names block, so a written record never gives 0.
    return int(boneRecordSize(kBoneStreamVersion, int64_t(stored.nodes.size())));
}
