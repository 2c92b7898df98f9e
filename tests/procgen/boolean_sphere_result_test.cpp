// The boolean commands on the benchmark's operands (two overlapping 4,900-face
// spheres of kind 1) give exactly the meshes they gave before the clean-up and
// the workers' storage were made cheaper: every object of the world table is
// hashed (positions, normals, texture coordinates, colours, corners, face
// normals, groups, textures, tags) and compared with the figures recorded
// from the earlier build.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>

#include "mesh/sphere_primitives.h"
#include "procgen/boolean_commands.h"
#include "procgen/modelling_state.h"
#include "tests/procgen/duzazedov_fixture.h"

namespace {

using namespace duzazedov_harness;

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

uint64_t hashWorld(const SceneContext* s)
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

MeshObject* sphereAt(SceneContext* s, const char* name, Vector3 at, int id)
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

struct Case {
    const char* line;
    int ghost;
    uint64_t expected;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.line << " ghost " << c.ghost; }

class BooleanSphereResult : public SceneFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(BooleanSphereResult, GivesTheRecordedMeshes)
{
    const Case& c = GetParam();
    sphereAt(scene, "FIRST", {0, 0, 0}, 7);
    sphereAt(scene, "SECOND", {0.6f, 0.25f, 0.1f}, 8);
    ASSERT_EQ(scene->worldObjects[0]->faceCount, 4900);
    scene->currentObject = 0;
    scene->secondObject = 1;
    const int32_t savedGhost = ghostSwitch;
    ghostSwitch = c.ghost;
    EXPECT_TRUE(run(c.line));
    ghostSwitch = savedGhost;
    ASSERT_GE(scene->worldCount, 2);
    EXPECT_EQ(hashWorld(scene), c.expected) << std::hex << hashWorld(scene);
}

INSTANTIATE_TEST_SUITE_P(Commands, BooleanSphereResult,
                         ::testing::Values(Case{"BOOLEAN SUB", 0, 0xad3ec5b33a849c83ull},
                                           Case{"BOOLEAN ADD", 0, 0x1410b53e5c3358feull},
                                           Case{"BOOLEAN ADD", 1, 0x66145d9e03ab05a2ull},
                                           Case{"WAZABOOL", 0, 0xbd52698da0e1b8e0ull}));

}  // namespace
