// The bytes of what a super-render build leaves for one world object, for
// tests that compare two builds exactly: the world object itself (its tags
// and world positions are rewritten by the build), its render mesh, its
// light-pass copy, and its draw, reflection-clipped and face-normal buffers
// with every array and subset. Each field is written apart, so padding and
// pointers never count.
#pragma once

#include <cstdint>
#include <vector>

#include "mesh/mesh_object.h"
#include "render/device/vertex_buffer.h"
#include "scene/scene_context.h"

namespace fixtures {

class ByteSink {
public:
    std::vector<uint8_t> bytes;
    template <typename T>
    void add(const T& value)
    {
        const auto* b = reinterpret_cast<const uint8_t*>(&value);
        bytes.insert(bytes.end(), b, b + sizeof value);
    }
    template <typename T>
    void addArray(const T* values, size_t count)
    {
        add(values != nullptr);
        if (!values) return;
        const auto* b = reinterpret_cast<const uint8_t*>(values);
        bytes.insert(bytes.end(), b, b + sizeof(T) * count);
    }
};

inline void addMeshBytes(ByteSink& out, const MeshObject* m)
{
    out.add(m != nullptr);
    if (!m) return;
    out.add(m->vertexCount);
    out.add(m->faceCount);
    for (int v = 0; m->vertices && v < m->vertexCount; v++) {
        const MeshVertex& x = m->vertices[v];
        for (const Vector3* p : {&x.pos, &x.pos2, &x.world, &x.normal, &x.worldNormal}) out.add(*p);
        out.add(x.uv);
        out.add(x.colour);
        out.add(x.uv2);
        out.add(x.mark);
        out.add(x.flag);
        out.add(x.work);
        out.add(x.posKey);
        out.add(x.altAlpha);
    }
    for (int f = 0; m->faces && f < m->faceCount; f++) {
        const MeshFace& x = m->faces[f];
        out.add(x.v);
        out.add(x.normal);
        out.add(x.worldNormal);
        out.add(x.tag);
        out.add(x.size);
        out.add(x.cornerUV);
        out.add(x.texture);
        out.add(x.texture2);
        out.add(x.ref);
        out.add(x.cell);
        out.add(x.group);
        out.add(x.aux);
        out.add(x.select);
        out.add(x.select2);
        out.add(x.extra);
        out.add(x.extra2);
        out.add(x.scratch);
        out.add(x.contactMarks);
    }
    out.add(m->kind);
    out.add(m->position);
    out.add(m->rotation);
    out.add(m->worldBox);
    out.add(m->planeCount);
    out.add(m->noStaticShadow);
}

inline void addBufferBytes(ByteSink& out, const VertexBuffer* vb)
{
    out.add(vb != nullptr);
    if (!vb) return;
    const size_t n = vb->vertexCount > 0 ? size_t(vb->vertexCount) : 0;
    const size_t m = vb->indexCount > 0 ? size_t(vb->indexCount) : 0;
    out.add(vb->flags);
    out.add(vb->vertexCount);
    out.add(vb->indexCount);
    out.add(vb->vertexType);
    out.add(vb->subsetCount);
    out.addArray(vb->colours, 4 * n);
    out.addArray(vb->positions, 3 * n);
    out.addArray(vb->texCoords0, 2 * n);
    out.addArray(vb->texCoords1, 2 * n);
    out.addArray(vb->texCoords2, 2 * n);
    out.addArray(vb->texCoords3, 2 * n);
    out.addArray(vb->normals, 3 * n);
    out.addArray(vb->indices, m);
    out.addArray(vb->vertexMap, n);
    out.addArray(vb->normalFaces, n);
    for (const VertexBufferSubset* s = vb->firstSubset; s; s = s->next) {
        out.add(s->startIndex);
        out.add(s->endIndex);
        out.add(s->minVertex);
        out.add(s->maxVertex);
        out.add(s->texture);
        out.add(s->texture2);
        out.add(s->lightmapPage);
        out.add(s->vectorsPage);
        out.add(s->mode);
        out.add(s->extra);
        out.add(s->tag);
    }
}

// Everything the build left for world object n. The reflection buffer is
// written as a mark when it is the draw buffer itself.
inline std::vector<uint8_t> superRenderBytes(const SceneContext* scene, int n)
{
    ByteSink out;
    addMeshBytes(out, scene->worldObjects[n]);
    addMeshBytes(out, scene->worldWorkMeshes[n]);
    addMeshBytes(out, scene->precalcCopies[n]);
    addBufferBytes(out, scene->worldVertexBuffers[n]);
    const bool reflectionIsDraw = scene->worldExtraBuffers[n] == scene->worldVertexBuffers[n];
    out.add(reflectionIsDraw);
    if (!reflectionIsDraw) addBufferBytes(out, scene->worldExtraBuffers[n]);
    addBufferBytes(out, scene->worldFaceNormalBuffers[n]);
    return out.bytes;
}

}  // namespace fixtures
