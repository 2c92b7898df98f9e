// The bone tree record: the flat little-endian form in which a skeleton
// travels in scene packages (versions 0 and 1001 to 1007), in the memory
// blocks scripts store and read back, and in the files the package writer
// makes (always version 1007).
//
// A record of N nodes and K keys per node holds, in this order: N, placed,
// placePosition, placeEulers; per node the pivots, the current eulers,
// translates (not in 1001), scales (not in 1001) and rotations; one link
// record per node (child count, parent id or -1, then room for 16 child ids,
// or 128 in 1007, the unused ones -1); K keys per node of the Euler angles,
// translations (not in 1001), scales (not in 1001) and rotations; the names
// block (1004 on: each name and its NUL, the rest zero); one node matrix per
// node. Node i of the record becomes the node with id i.
//
// Reading refuses a record that does not make one tree of at most 1,536
// nodes: a count outside 0 to 1,536, a child count beyond the link record's
// room, a child or parent id outside 0 to N - 1, a cyclic parent chain, no
// root or a node that does not hang from the root through the child lists,
// a names block without a NUL for every node, or a record cut short. A
// refused record leaves the tree as BoneTree_init made it, prints one line
// on stderr, and is skipped whole when its size follows from N (N of 0 or
// more), so that what follows it in a package stays readable. A name longer
// than 127 characters keeps its first 127.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "assets/block_stream.h"  // BlockSourceRead
#include "mesh/bone_tree.h"

constexpr int kBoneStreamMaxNodes = 1536;
constexpr int kBoneStreamVersion = 1007;    // what the writers write
constexpr int kBoneNamesBlockSize = 49152;  // the names block of version 1007
constexpr int kBoneRecordHeaderSize = 32;
constexpr int kBoneStoreBufferSize = 16777216;  // the buffer bufferStoreObjectWorld gives

// The items a version carries.
struct BoneRecordLayout {
    int32_t keys;         // K: 128 (1001, 1002), 256 (0, 1003, 1004) or 1,024 (1005 to 1007)
    int32_t linkSlots;    // child ids per link record: 16, or 128 in 1007
    int32_t namesSize;    // 0 (0 to 1003), 4,096 (1004, 1005), 6,144 (1006), 49,152 (1007)
    bool translateScale;  // translates, scales and their keys: every version but 1001
};
// False for a version other than 0 and 1001 to 1007.
bool getBoneRecordLayout(int version, BoneRecordLayout* layout);
// Bytes of a record of the version with n nodes; -1 for an unknown version
// or a negative n. Version 1007: 32 + 53,832 n + 49,152 + 64 n.
int64_t boneRecordSize(int version, int64_t n);

// Reads one record of the version through read and its context into a tree
// that BoneTree_init prepared: nodes with ids 0 to N-1, linked, the root
// the (last) node whose parent id is -1, keys 0 to K-1 from the record (the
// others as constructed), matrices with N identity entries and nodeMatrices
// as recorded. Returns true when the record's placed is 1; false when it is
// not, or when the record is refused. Takes exactly the record's bytes from
// the source (for a refused record, see above; an unknown version takes
// nothing).
bool readBoneTree(BoneTree* tree, BlockSourceRead read, void* context, int version);
// The same for a version 1007 record at the start of bytes, which holds
// length bytes: a block shorter than its record is refused, and no byte
// past length is read.
bool readBoneTreeFromMemory(BoneTree* tree, const uint8_t* bytes, size_t length);

// True when a record written from the tree reads back: at most 1,536 nodes
// numbered 0 to N-1 without gaps, none with more than 128 children, the
// links making one tree from the root, and all names with their NULs within
// the 49,152-byte names block.
bool checkBoneTreeStorable(BoneTree* tree);
// Writes the version 1007 record into buffer and returns its length
// (boneRecordSize(1007, N)); 0, nothing written, when the tree fails
// checkBoneTreeStorable or the record does not fit capacity bytes.
int storeBoneTree(BoneTree* tree, uint8_t* buffer, size_t capacity);
// Writes the same record to the open file and returns its length; 0 when
// the tree fails checkBoneTreeStorable (nothing written) or a write fails.
int writeBoneTreeFile(BoneTree* tree, FILE* file);
