// The panorama meshes made on their preparation thread: the build takes
// them once, and every build (with the thread's meshes or without, again
// after a release) makes the same meshes and draw buffers byte for byte.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "mesh/mesh_object.h"
#include "render/device/vertex_buffer.h"
#include "renderers/fourty_atlas_meshes.h"
#include "scene/scene_context.h"
#include "tests/render/device/draw_fixture.h"

namespace {

// Every byte of the four meshes' vertices and faces (the faces' vertex
// pointers left out: they point into each mesh's own array) and of their
// draw buffers' GL arrays.
std::vector<uint8_t> panoramaBytes(const SceneContext* scene)
{
    std::vector<uint8_t> bytes;
    auto append = [&bytes](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    };
    auto appendGlBuffer = [&bytes](GLenum target, GLuint name) {
        GLint size = 0;
        glBindBuffer(target, name);
        glGetBufferParameteriv(target, GL_BUFFER_SIZE, &size);
        const size_t at = bytes.size();
        bytes.resize(at + size_t(size));
        if (size > 0) glGetBufferSubData(target, 0, size, bytes.data() + at);
        glBindBuffer(target, 0);
    };
    for (int t = 0; t < 4; ++t) {
        const MeshObject* o = scene->fourtyAtlasMeshes[t];
        const VertexBuffer* q = scene->fourtyAtlasQuads[t];
        EXPECT_NE(o, nullptr) << t;
        EXPECT_NE(q, nullptr) << t;
        if (!o || !q) continue;
        append(&o->vertexCount, sizeof o->vertexCount);
        append(&o->faceCount, sizeof o->faceCount);
        append(o->vertices, sizeof(MeshVertex) * size_t(o->vertexCount));
        for (int f = 0; f < o->faceCount; ++f) {
            MeshFace face = o->faces[f];
            for (MeshVertex*& p : face.vp) p = nullptr;
            append(&face, sizeof face);
        }
        append(&q->vertexCount, sizeof q->vertexCount);
        append(&q->indexCount, sizeof q->indexCount);
        EXPECT_TRUE(q->usesGLBuffers) << t;
        appendGlBuffer(GL_ARRAY_BUFFER, q->arrayBufferName);
        appendGlBuffer(GL_ELEMENT_ARRAY_BUFFER, q->elementBufferName);
    }
    return bytes;
}

struct PanoramaAhead : drawtest::DrawTest {
    std::unique_ptr<SceneContext> owned{new SceneContext()};
    SceneContext& scene = *owned;
    void SetUp() override
    {
        DrawTest::SetUp();
        if (HasFatalFailure()) return;
        scene.device = d;
    }
    void TearDown() override
    {
        releaseFourtyAtlasMeshes(&scene);
        releaseFourtyAtlasPreparation();
        DrawTest::TearDown();
    }
};

TEST_F(PanoramaAhead, EveryBuildMakesTheSameMeshesAndTheThreadsAreTakenOnce)
{
    // Four builds as the start makes them, the meshes released between
    // them: the first with the thread's meshes, the others made here.
    const int takenBefore = fourtyAtlasPiecesTakenFromPreparation();
    std::vector<uint8_t> first;
    for (int build = 0; build < 4; ++build) {
        if (build == 0) startFourtyAtlasPreparation();
        buildFourtyAtlasMeshes(&scene);
        ASSERT_NE(scene.fourtyAtlasEffect, nullptr) << build;
        EXPECT_EQ(fourtyAtlasPiecesTakenFromPreparation() - takenBefore, 1) << build;
        const std::vector<uint8_t> bytes = panoramaBytes(&scene);
        ASSERT_GT(bytes.size(), 1024u * sizeof(MeshFace)) << build;
        if (build == 0) first = bytes;
        else EXPECT_TRUE(bytes == first) << build;
        releaseFourtyAtlasMeshes(&scene);
        EXPECT_EQ(scene.fourtyAtlasQuads[0], nullptr);
    }
}

TEST_F(PanoramaAhead, AReleaseFreesWhatNoBuildTookAndABuildWithoutMakesItsOwn)
{
    const int takenBefore = fourtyAtlasPiecesTakenFromPreparation();
    startFourtyAtlasPreparation();
    startFourtyAtlasPreparation();  // nothing while one is under way
    releaseFourtyAtlasPreparation();
    buildFourtyAtlasMeshes(&scene);
    EXPECT_EQ(fourtyAtlasPiecesTakenFromPreparation(), takenBefore);
    const std::vector<uint8_t> here = panoramaBytes(&scene);
    releaseFourtyAtlasMeshes(&scene);
    // A thread started again after a release is taken.
    startFourtyAtlasPreparation();
    buildFourtyAtlasMeshes(&scene);
    EXPECT_EQ(fourtyAtlasPiecesTakenFromPreparation(), takenBefore + 1);
    EXPECT_TRUE(panoramaBytes(&scene) == here);
}

}  // namespace
