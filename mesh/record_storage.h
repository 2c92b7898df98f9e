// Vertex and face storage that the caller fills record by record.
#pragma once

#include <cstring>
#include <type_traits>

#include "mesh/mesh_object.h"

static_assert(std::is_trivially_default_constructible_v<MeshVertex> &&
                  std::is_trivially_default_constructible_v<MeshFace>,
              "the records are left as they are until written");

// What MeshObject_allocate gives (n vertices, m faces, kind 0; nothing for
// n <= 0 or m < 0) but without zeroing the arrays first: a builder that
// writes each record whole (starting from clearedRecord) gets the same
// bytes in one pass over the memory instead of two.
inline void allocateUnclearedRecords(MeshObject* object, int n, int m)
{
    object->vertices = nullptr;
    object->faces = nullptr;
    object->vertexCount = 0;
    object->faceCount = 0;
    if (n <= 0 || m < 0) return;
    object->vertices = new MeshVertex[static_cast<std::size_t>(n)];
    if (m > 0) object->faces = new MeshFace[static_cast<std::size_t>(m)];
    object->vertexCount = n;
    object->faceCount = m;
    object->kind = 0;
}

// The record with every byte zero, padding included, as a zeroed array
// holds it; the caller then sets the fields it writes.
template <typename Record>
Record& clearedRecord(Record& r)
{
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    return r;
}
