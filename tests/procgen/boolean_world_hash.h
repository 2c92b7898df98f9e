// Exact hashes of the world table's meshes and the two overlapping 4,900-face
// spheres the boolean commands are checked and measured on (the boolean
// result tests and the boolean command benchmark share them).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "mesh/mesh_object.h"
#include "mesh/sphere_primitives.h"
#include "scene/scene_context.h"

namespace boolean_world_hash {

// What BOOLEAN SUB gave on the two spheres (FIRST current, SECOND second)
// before the clean-up and the workers' storage were made cheaper.
inline constexpr uint64_t kSphereSubHash = 0xad3ec5b33a849c83ull;

// FNV-1a over every object of the world table: name, kind, scene id, counts,
// positions, normals, texture coordinates and colours of the vertices;
// corners, normals, groups, textures, reference, tag and selection of the
// faces; the ghost copy's positions and corners.
struct MeshHash {
    uint64_t h = 1469598103934665603ull;
    void bytes(const void* p, std::size_t n)
    {
        const unsigned char* c = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) {
            h ^= c[i];
            h *= 1099511628211ull;
        }
    }
    template <typename T>
    void value(const T& v)
    {
        bytes(&v, sizeof v);
    }
};

inline uint64_t hashWorld(const SceneContext* s)
{
    MeshHash hash;
    hash.value(s->worldCount);
    hash.value(s->currentObject);
    hash.value(s->secondObject);
    for (int n = 0; n < s->worldCount; ++n) {
        const MeshObject* o = s->worldObjects[n];
        hash.bytes(o->name, std::strlen(o->name));
        hash.value(o->kind);
        hash.value(o->sceneId);
        hash.value(o->vertexCount);
        hash.value(o->faceCount);
        for (int i = 0; i < o->vertexCount; ++i) {
            const MeshVertex& v = o->vertices[i];
            hash.value(v.pos);
            hash.value(v.normal);
            hash.value(v.uv);
            hash.value(v.uv2);
            hash.value(v.colour);
        }
        for (int f = 0; f < o->faceCount; ++f) {
            const MeshFace& face = o->faces[f];
            hash.value(face.v);
            hash.value(face.normal);
            hash.value(face.group);
            hash.value(face.aux);
            hash.value(face.texture);
            hash.value(face.texture2);
            hash.value(face.ref);
            hash.value(face.tag);
            hash.value(face.select);
        }
        const bool ghost = o->childA != nullptr;
        hash.value(ghost);
        if (ghost) {
            hash.value(o->childA->vertexCount);
            hash.value(o->childA->faceCount);
            for (int i = 0; i < o->childA->vertexCount; ++i) hash.value(o->childA->vertices[i].pos);
            for (int f = 0; f < o->childA->faceCount; ++f) hash.value(o->childA->faces[f].v);
        }
    }
    return hash.h;
}

inline MeshObject* sphereAt(SceneContext* s, const char* name, Vector3 at, int id)
{
    MeshObject* o = newMeshObject();
    buildSeamlessSphereMesh(o, 1.0f, 50);
    std::snprintf(o->name, kMeshNameSize, "%s", name);
    o->kind = 1;
    o->position = at;
    o->sceneId = id;
    appendSceneWorldObject(s, o);
    return o;
}

// The two operands of the checks: FIRST at the origin and SECOND at
// (0.6, 0.25, 0.1), current and second object of an emptied world table.
inline void placeSpheres(SceneContext* s)
{
    sphereAt(s, "FIRST", {0, 0, 0}, 7);
    sphereAt(s, "SECOND", {0.6f, 0.25f, 0.1f}, 8);
    s->currentObject = 0;
    s->secondObject = 1;
}

}  // namespace boolean_world_hash
