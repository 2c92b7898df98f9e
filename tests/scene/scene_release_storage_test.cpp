// The releases of the collision copies and of the simple-path pass buffers
// store into a table entry only when it is set: over a fresh scene the
// tables, made read-only around the call, are never written (a store would
// fault), and set entries are freed and nulled as before.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include "mesh/mesh_object.h"
#include "mesh/prop_body.h"
#include "render/device/vertex_buffer.h"
#include "scene/scene_context.h"
#include "scene/scene_environments.h"
#include "scene/simple_path_state.h"
#include "tests/scene/page_protection.h"

namespace {

template <typename T, size_t N>
bool protectTable(T (&table)[N], int protection)
{
    return protectPagesInside(table, table + N, protection);
}

VertexBuffer* newBuffer()
{
    auto* buffer = new VertexBuffer();
    VertexBuffer_construct(buffer);
    return buffer;
}

}  // namespace

TEST(SceneReleaseStorage, CollisionCopiesOfAFreshSceneStoreNothing)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    SceneContext* s = scene.get();
    ASSERT_TRUE(protectTable(s->worldEnvBodies, PROT_READ) && protectTable(s->addedEnvBodies, PROT_READ));
    releaseSceneCollisionCopies(s);
    ASSERT_TRUE(protectTable(s->worldEnvBodies, PROT_READ | PROT_WRITE) &&
                protectTable(s->addedEnvBodies, PROT_READ | PROT_WRITE));

    s->worldEnvBodies[3] = PropBody_construct(new PropBody);
    s->worldEnvBodies[3]->mesh = newMeshObject();
    s->addedEnvBodies[kSceneAddedObjects - 1] = PropBody_construct(new PropBody);
    s->voxelEnvCopy = newMeshObject();
    releaseSceneCollisionCopies(s);  // all freed (LeakSanitizer)
    EXPECT_EQ(s->worldEnvBodies[3], nullptr);
    EXPECT_EQ(s->addedEnvBodies[kSceneAddedObjects - 1], nullptr);
    EXPECT_EQ(s->voxelEnvCopy, nullptr);
}

TEST(SceneReleaseStorage, SimplePathBuffersOfAFreshSceneStoreNothing)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    SimplePathBuffers& b = scene->simplePath;
    ASSERT_TRUE(protectTable(b.skinnedVertexBuffers, PROT_READ) && protectTable(b.weightWireBuffers, PROT_READ));
    releaseSimplePathBuffers(scene.get());
    ASSERT_TRUE(protectTable(b.skinnedVertexBuffers, PROT_READ | PROT_WRITE) &&
                protectTable(b.weightWireBuffers, PROT_READ | PROT_WRITE));

    b.skinnedVertexBuffers[0] = newBuffer();
    b.weightWireBuffers[kSimplePathObjects - 1] = newBuffer();
    b.skinnedVertexBuffers[7] = newBuffer();
    b.weightWireBuffers[7] = newBuffer();
    releaseSimplePathBuffers(scene.get());  // all freed (LeakSanitizer)
    for (int n : {0, 7, kSimplePathObjects - 1}) {
        EXPECT_EQ(b.skinnedVertexBuffers[n], nullptr) << n;
        EXPECT_EQ(b.weightWireBuffers[n], nullptr) << n;
    }
}
