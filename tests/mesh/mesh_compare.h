// The bit-for-bit comparison of two meshes the mesh tests share: every field
// of every vertex and face (the face vertex pointers by index) and the morph
// keys; with `normals` false the vertex and face normals are skipped.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "mesh/mesh_object.h"

namespace meshtest {

// Unlike ==, this tells 0.0f from -0.0f and accepts two NaNs with the same bits. Padding bytes
// would be compared as well, so T must have none. For an array member T is the whole array, so
// sizeof covers every element.
template <class T>
bool sameBits(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The ASSERTs end this helper, not the calling test. The counts have to match before the loops
// start, because a's counts are used to index both meshes.
inline void expectSameMesh(const MeshObject* a, const MeshObject* b, bool normals)
{
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->vertexCount, b->vertexCount);
    ASSERT_EQ(a->faceCount, b->faceCount);
    EXPECT_EQ(a->kind, b->kind);
    for (int i = 0; i < a->vertexCount; i++) {
        const MeshVertex &p = a->vertices[i], &q = b->vertices[i];
        // Several fields share one EXPECT_TRUE, so the trace supplies the vertex number that the
        // bare failure message would lack.
        SCOPED_TRACE(testing::Message() << "vertex " << i);
        EXPECT_TRUE(sameBits(p.pos, q.pos) && sameBits(p.pos2, q.pos2) && sameBits(p.world, q.world));
        EXPECT_TRUE(sameBits(p.worldNormal, q.worldNormal) && sameBits(p.uv, q.uv) && sameBits(p.colour, q.colour));
        EXPECT_TRUE(sameBits(p.uv2, q.uv2) && p.mark == q.mark && p.flag == q.flag && p.work == q.work);
        EXPECT_TRUE(p.posKey == q.posKey && sameBits(p.altAlpha, q.altAlpha));
        if (normals) {
            EXPECT_TRUE(sameBits(p.normal, q.normal));
        }
    }
    for (int f = 0; f < a->faceCount; f++) {
        const MeshFace &p = a->faces[f], &q = b->faces[f];
        SCOPED_TRACE(testing::Message() << "face " << f);
        EXPECT_TRUE(sameBits(p.v, q.v) && sameBits(p.worldNormal, q.worldNormal) && p.tag == q.tag);
        EXPECT_TRUE(sameBits(p.size, q.size) && sameBits(p.cornerUV, q.cornerUV) && p.texture == q.texture);
        EXPECT_TRUE(p.texture2 == q.texture2 && p.ref == q.ref && p.cell == q.cell && p.group == q.group);
        EXPECT_TRUE(p.aux == q.aux && p.select == q.select && p.select2 == q.select2 && p.extra == q.extra);
        EXPECT_TRUE(p.extra2 == q.extra2 && p.scratch == q.scratch && sameBits(p.contactMarks, q.contactMarks));
        // Each mesh has its own vertex array, so raw addresses would differ. Subtracting the array
        // start makes them comparable: a pointer to vertices[5] gives 5 in either mesh, and null
        // gives -1.
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(p.vp[k] ? p.vp[k] - a->vertices : -1, q.vp[k] ? q.vp[k] - b->vertices : -1);
        if (normals) {
            EXPECT_TRUE(sameBits(p.normal, q.normal));
        }
    }
    ASSERT_EQ(a->keyCount, b->keyCount);
    for (int key = 0; key < a->keyCount; key++) {
        // A key slot may be null. Both meshes must then agree on it, and the slot is skipped
        // before anything is read through it.
        if (!a->keys[key] || !b->keys[key]) {
            EXPECT_EQ(a->keys[key] == nullptr, b->keys[key] == nullptr) << "key " << key;
            continue;
        }
        for (int i = 0; i < a->vertexCount; i++) {
            const KeyVertex &p = a->keys[key][i], &q = b->keys[key][i];
            EXPECT_TRUE(sameBits(p.pos, q.pos) && (!normals || sameBits(p.normal, q.normal)))
                << "key " << key << " vertex " << i;
        }
    }
}

}  // namespace meshtest
