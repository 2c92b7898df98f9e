// The object buffer: one world or added object in a flat block a script
// keeps in a text buffer to copy, send or rebuild it later.
//
// Layout, little-endian: an int32 flag, then the object's record (the object
// store's, mesh/object_store.h). Added form: flag 1 when the object has a
// child, whose record follows. World form: flag 1 when a bone tree follows:
// an int32 byte length and the tree's record (mesh/bone_stream.h, the
// version the tree store writes).
//
// The readers take bytes from anywhere (a script's buffer, the network):
// every count and size is checked against the bytes left, and a block that
// fails leaves nothing behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mesh/mesh_object.h"

struct BoneTree;

// The added form of the object (its childA as the child).
std::vector<uint8_t> writeAddedObjectBuffer(const MeshObject* object);
// The world form; tree may be null. A tree that cannot be stored (or whose
// record exceeds the 16 MB store area) is left out: flag 0.
std::vector<uint8_t> writeWorldObjectBuffer(const MeshObject* object, BoneTree* tree);

// A new object (with its child when the flag is 1) from the added form;
// null when the block is short or a record fails its checks.
MeshObject* readAddedObjectBuffer(const uint8_t* bytes, size_t length);
// A new object from the world form; *tree gets a new bone tree when the
// flag is 1 (null otherwise). Null (and *tree null) when the block fails.
MeshObject* readWorldObjectBuffer(const uint8_t* bytes, size_t length, BoneTree** tree);

// Adds offset to the texture number of every face of the object and of its
// childA.
void addObjectTextureOffset(MeshObject* object, int32_t offset);
