// Vertex-buffer construction and release without GL: the construction
// values, the release of an empty buffer, the wait for a face sort running on
// another thread, and the shared-effect hand-over of client buffers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "render/device/shared_effects.h"
#include "render/device/vertex_buffer.h"

namespace {

TEST(VertexBufferRecord, ConstructionValues)
{
    auto* vb = new VertexBuffer;
    vb->flags = VB_XYZ | VB_DIFFUSE;
    VertexBuffer_construct(vb);
    EXPECT_EQ(vb->flags, VB_XYZ | VB_DIFFUSE);  // left for the creator
    EXPECT_EQ(vb->currentKey, -1);
    EXPECT_EQ(vb->subsetCursorIndex, -1);
    EXPECT_EQ(vb->light, -1);
    EXPECT_EQ(vb->drawKeyA, -1);
    EXPECT_EQ(vb->drawKeyB, 0);
    EXPECT_EQ(vb->interpolant, 0.0f);
    EXPECT_EQ(vb->hasSubsetModes, 1);
    EXPECT_EQ(vb->usesGLBuffers, 0);
    EXPECT_EQ(vb->effectBorrowed, 0);
    EXPECT_EQ(vb->effectShared, 0);
    EXPECT_EQ(vb->faceSortState.load(), 0);
    EXPECT_EQ(vb->positions, nullptr);
    EXPECT_EQ(vb->firstSubset, nullptr);
    EXPECT_EQ(vb->lodSource, nullptr);
    EXPECT_EQ(vb->firstBatch, nullptr);
    deleteVertexBuffer(vb);
}

TEST(VertexBufferRecord, ReleasingANeverAllocatedBufferChangesNothing)
{
    VertexBuffer vb;
    vb.flags = 0;
    VertexBuffer_construct(&vb);
    VertexBuffer copy;
    std::memcpy(static_cast<void*>(&copy), static_cast<const void*>(&vb), sizeof vb);
    releaseVertexBuffer(&vb);
    EXPECT_EQ(std::memcmp(static_cast<const void*>(&copy), static_cast<const void*>(&vb), sizeof vb), 0);
}

TEST(VertexBufferRecord, TheDeviceInstallsTheMeshBufferHook)
{
    RenderDevice* device = new RenderDevice;
    EXPECT_EQ(meshBufferHooks().deleteVertexBuffer, &deleteVertexBuffer);
    // A mesh object's release now frees its buffers.
    MeshObject* mesh = newMeshObject();
    auto* buffer = new VertexBuffer;
    buffer->flags = VB_CLIENT | VB_XYZ;
    VertexBuffer_construct(buffer);
    allocateVertexBuffer(buffer, 3, 3, 0);
    mesh->drawVertexBuffer = buffer;
    mesh->shadowVertexBuffer = buffer;  // one buffer serving both: deleted once
    deleteMeshObject(mesh);
    delete device;
}

TEST(VertexBufferRecord, SubsetsAppendInOrder)
{
    VertexBuffer vb;
    vb.flags = 0;
    VertexBuffer_construct(&vb);
    VertexBufferSubset s = makeVertexBufferSubset();
    EXPECT_EQ(s.reserved[0], -1);
    EXPECT_EQ(s.tag, -1);
    for (int i = 0; i < 3; i++) {
        s.texture = int16_t(i);
        appendVertexBufferSubset(&vb, s);
    }
    EXPECT_EQ(vb.subsetCount, 3);
    EXPECT_EQ(vb.firstSubset->texture, 0);
    EXPECT_EQ(vb.firstSubset->next->texture, 1);
    EXPECT_EQ(vb.lastSubset->texture, 2);
    EXPECT_EQ(vb.lastSubset->prev->texture, 1);
    releaseVertexBuffer(&vb);
    EXPECT_EQ(vb.firstSubset, nullptr);
}

// The face-sorting job holds the buffer on its own thread; release waits
// until the job is done with it.
TEST(VertexBufferRelease, WaitsWhileTheFaceSortRuns)
{
    for (int round = 0; round < 3; round++) {
        VertexBuffer vb;
        vb.flags = VB_CLIENT | VB_XYZ;
        VertexBuffer_construct(&vb);
        allocateVertexBuffer(&vb, 9, 9, 0);
        vb.faceSortState.store(-1, std::memory_order_release);
        std::atomic<bool> orderWritten{false};
        std::thread job([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5 + 10 * round));
            // The job writes the order, then publishes it.
            vb.faceOrder = new int32_t[3]{2, 1, 0};
            orderWritten.store(true, std::memory_order_relaxed);
            vb.faceSortState.store(1, std::memory_order_release);
        });
        releaseVertexBuffer(&vb);
        EXPECT_TRUE(orderWritten.load(std::memory_order_relaxed));
        EXPECT_EQ(vb.faceOrder, nullptr);  // freed by the release
        EXPECT_EQ(vb.positions, nullptr);
        job.join();
    }
}

TEST(VertexBufferRelease, ReleasesTheExtraAndLevelOfDetailBuffersWithoutFreeingThem)
{
    VertexBuffer main, extra, lod;
    for (VertexBuffer* b : {&main, &extra, &lod}) {
        b->flags = VB_CLIENT | VB_XYZ;
        VertexBuffer_construct(b);
        allocateVertexBuffer(b, 4, 3, 0);
    }
    main.extraBuffer = &extra;
    main.lodCopy = &lod;
    releaseVertexBuffer(&main);
    EXPECT_EQ(main.extraBuffer, nullptr);
    EXPECT_EQ(main.lodCopy, nullptr);
    EXPECT_EQ(extra.positions, nullptr);
    EXPECT_EQ(lod.positions, nullptr);
    EXPECT_EQ(extra.flags, 0u);
}

TEST(SharedEffects, RemovingEntriesKeepsTheListLinked)
{
    clearSharedEffectScripts();
    VertexBuffer owners[3];
    SharedEffectScript* e[3];
    for (int i = 0; i < 3; i++) e[i] = addSharedEffectEntry(i == 1 ? "middle" : "edge", &owners[i]);
    EXPECT_EQ(sharedEffectScripts.count, 3);
    EXPECT_EQ(e[1]->length, 6);
    // Inner entry: neighbours linked, cursor on the following one.
    ASSERT_EQ(findSharedEffectByOwner(&owners[1]), e[1]);
    removeSharedEffectEntry();
    EXPECT_EQ(e[0]->next, e[2]);
    EXPECT_EQ(e[2]->prev, e[0]);
    EXPECT_EQ(sharedEffectScripts.cursor, e[2]);
    EXPECT_EQ(sharedEffectScripts.currentIndex, -1);
    // Last entry: the previous one becomes last, the cursor is cleared.
    findSharedEffectByOwner(&owners[2]);
    removeSharedEffectEntry();
    EXPECT_EQ(sharedEffectScripts.last, e[0]);
    EXPECT_EQ(sharedEffectScripts.cursor, nullptr);
    // The only entry: the list is empty.
    findSharedEffectByOwner(&owners[0]);
    removeSharedEffectEntry();
    EXPECT_EQ(sharedEffectScripts.first, nullptr);
    EXPECT_EQ(sharedEffectScripts.last, nullptr);
    EXPECT_EQ(sharedEffectScripts.count, 0);
    EXPECT_EQ(findSharedEffectByOwner(&owners[0]), nullptr);
}

TEST(SharedEffects, ABorrowerLeavesItsOwnersList)
{
    clearSharedEffectScripts();
    RenderDevice* device = new RenderDevice;
    device->automaticallyCloneShaders = true;
    VertexBuffer owner, borrower;
    for (VertexBuffer* b : {&owner, &borrower}) {
        b->flags = 0;
        VertexBuffer_construct(b);
        b->device = device;
        b->flags = VB_EFFECT;
    }
    SharedEffectScript* entry = addSharedEffectEntry("fx", &owner);
    owner.effectShared = 1;
    borrower.effectBorrowed = 1;
    borrower.effectOwner = &owner;
    addSharedEffectSharer(entry, &borrower);
    releaseVertexBuffer(&borrower);
    EXPECT_EQ(entry->sharerCount, 0);
    EXPECT_EQ(entry->firstSharer, nullptr);
    EXPECT_EQ(entry->owner, &owner);
    // The owner without borrowers removes the entry.
    releaseVertexBuffer(&owner);
    EXPECT_EQ(sharedEffectScripts.count, 0);
    delete device;
}

// With the sharing switch off (scene close turns it off) the list is kept
// right all the same: the effect goes to the borrower, and no entry is left
// naming a released owner.
TEST(SharedEffects, HandOverAlsoWithTheSwitchOff)
{
    clearSharedEffectScripts();
    RenderDevice* device = new RenderDevice;
    device->automaticallyCloneShaders = false;
    VertexBuffer owner, borrower;
    for (VertexBuffer* b : {&owner, &borrower}) {
        b->flags = 0;
        VertexBuffer_construct(b);
        b->device = device;
        b->flags = VB_EFFECT;
    }
    SharedEffectScript* entry = addSharedEffectEntry("fx", &owner);
    owner.effectShared = 1;
    borrower.effectBorrowed = 1;
    borrower.effectOwner = &owner;
    addSharedEffectSharer(entry, &borrower);
    releaseVertexBuffer(&owner);
    EXPECT_EQ(entry->owner, &borrower);
    EXPECT_EQ(borrower.effectShared, 1);
    EXPECT_EQ(borrower.effectBorrowed, 0);
    releaseVertexBuffer(&borrower);
    EXPECT_EQ(sharedEffectScripts.count, 0);
    delete device;
}

}  // namespace
