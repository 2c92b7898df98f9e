// The cut a clean-up welds first: the same faces and vertices as the
// finished cut but for the normals, and the same cleaned mesh bit for bit.
// The cut of operands handed over: the cut of copies of them, bit for bit.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "mesh/mesh_boolean.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_split.h"
#include "procgen/boolean_commands.h"
#include "tests/mesh/mesh_fixtures.h"

namespace {

using meshtest::ObjectPtr;

template <class T>
bool sameBits(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

void expectSameArrays(const MeshObject* a, const MeshObject* b, bool normals)
{
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->vertexCount, b->vertexCount);
    ASSERT_EQ(a->faceCount, b->faceCount);
    EXPECT_EQ(a->kind, b->kind);
    EXPECT_STREQ(a->name, b->name);
    for (int i = 0; i < a->vertexCount; i++) {
        const MeshVertex &p = a->vertices[i], &q = b->vertices[i];
        EXPECT_TRUE(sameBits(p.pos, q.pos) && sameBits(p.world, q.world) && sameBits(p.uv, q.uv) &&
                    sameBits(p.uv2, q.uv2) && sameBits(p.colour, q.colour) && p.mark == q.mark && p.work == q.work)
            << "vertex " << i;
        if (normals) {
            EXPECT_TRUE(sameBits(p.normal, q.normal)) << "vertex " << i;
        }
    }
    for (int f = 0; f < a->faceCount; f++) {
        const MeshFace &p = a->faces[f], &q = b->faces[f];
        EXPECT_TRUE(sameBits(p.v, q.v) && p.tag == q.tag && p.group == q.group && p.aux == q.aux &&
                    p.texture == q.texture && p.texture2 == q.texture2 && p.ref == q.ref && p.select == q.select &&
                    sameBits(p.cornerUV, q.cornerUV))
            << "face " << f;
        if (normals) {
            EXPECT_TRUE(sameBits(p.normal, q.normal)) << "face " << f;
        }
    }
}

TEST(BooleanWeldFirst, GivesTheFinishedCutsFacesAndTheSameCleanedMesh)
{
    const struct {
        Vector3 offset;
        int segments, mode, exact;
        float tie;
    } cases[] = {
        {{0.6f, 0.25f, 0.1f}, 16, 2, 0, -1.0f},
        {{0.6f, 0.25f, 0.1f}, 16, 2, 0, 1.0f},
        {{0.5f, 0.0f, 0.0f}, 12, 1, 0, 1.0f},
        {{0.3f, 0.4f, -0.2f}, 20, 2, 1, -1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "segments " << c.segments << " mode " << c.mode << " exact " << c.exact);
        ObjectPtr a = meshtest::seamlessSphere({0, 0, 0}, c.segments);
        ObjectPtr b = meshtest::seamlessSphere(c.offset, c.segments);
        MeshSplitContext one, two;
        initMeshSplitContext(&one);
        initMeshSplitContext(&two);
        ObjectPtr finished(booleanMeshByMesh(&one, a.get(), b.get(), c.mode, -1.0f, c.tie, c.exact));
        ObjectPtr toWeld(booleanMeshByMeshToWeld(&two, a.get(), b.get(), c.mode, -1.0f, c.tie, c.exact));
        clearSplitTree(&one);
        clearSplitTree(&two);
        freeMeshSplitArrays(&one);
        freeMeshSplitArrays(&two);
        ASSERT_TRUE(finished && toWeld);
        expectSameArrays(finished.get(), toWeld.get(), false);
        ObjectPtr cleanedFinished(cleanBooleanResult(finished.get())), cleanedToWeld(cleanBooleanResult(toWeld.get()));
        ASSERT_TRUE(cleanedFinished && cleanedToWeld);
        EXPECT_GT(cleanedFinished->faceCount, 0);
        expectSameArrays(cleanedFinished.get(), cleanedToWeld.get(), true);
    }
}

// Operands handed over (copies, as the command's workers hand over) are cut
// in place: the same result as the cut that copies them, finished or to be
// welded; a cutter with a ghost is cut by a copy of the ghost, one object
// handed over as both operands is copied, and a missing operand gives null.
TEST(BooleanTaking, CutsOperandsHandedOverAsTheCutOfCopiesOfThem)
{
    enum Shape { kTwo, kGhostCutter, kSameObject, kNoCutter };
    const struct {
        Shape shape;
        int mode, exact;
        float tie;
        bool toWeld;
    } cases[] = {
        {kTwo, 2, 0, -1.0f, true},        {kTwo, 2, 0, 1.0f, false},         {kTwo, 1, 0, 1.0f, true},
        {kTwo, 2, 1, -1.0f, false},       {kGhostCutter, 2, 0, -1.0f, true}, {kGhostCutter, 1, 0, 1.0f, false},
        {kSameObject, 2, 0, -1.0f, true}, {kNoCutter, 2, 0, -1.0f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "shape " << c.shape << " mode " << c.mode << " exact " << c.exact
                                        << " to weld " << c.toWeld);
        ObjectPtr a = meshtest::seamlessSphere({0, 0, 0}, 16);
        ObjectPtr b = meshtest::seamlessSphere({0.6f, 0.25f, 0.1f}, 16);
        // A ghost far from the cutter it hangs on: the cut must use the ghost.
        if (c.shape == kGhostCutter) b->childA = meshtest::seamlessSphere({0.3f, -0.5f, 0.2f}, 12).release();
        MeshObject* cutter = c.shape == kSameObject ? a.get() : b.get();
        MeshSplitContext one, two;
        initMeshSplitContext(&one);
        initMeshSplitContext(&two);
        ObjectPtr copied(
            c.shape == kNoCutter ? nullptr
            : c.toWeld           ? booleanMeshByMeshToWeld(&one, a.get(), cutter, c.mode, -1.0f, c.tie, c.exact)
                       : booleanMeshByMeshShared(&one, a.get(), cutter, c.mode, -1.0f, c.tie, c.exact, nullptr, 0));
        MeshObject* givenA = MeshObject_duplicate(a.get());
        MeshObject* givenB = nullptr;
        if (c.shape == kSameObject) {
            givenB = givenA;
        } else if (c.shape != kNoCutter) {
            givenB = MeshObject_duplicate(b.get());
            if (b->childA) givenB->childA = MeshObject_duplicate(b->childA);
        }
        ObjectPtr taken(booleanMeshByMeshTaking(&two, givenA, givenB, c.mode, -1.0f, c.tie, c.exact, c.toWeld));
        for (MeshSplitContext* context : {&one, &two}) {
            clearSplitTree(context);
            freeMeshSplitArrays(context);
        }
        if (c.shape == kNoCutter) {
            EXPECT_EQ(taken, nullptr);
            continue;
        }
        // A sphere cut by itself may keep nothing; the others keep faces.
        ASSERT_EQ(copied == nullptr, taken == nullptr);
        if (c.shape == kSameObject && !copied) continue;
        ASSERT_TRUE(taken);
        EXPECT_GT(taken->faceCount, 0);
        expectSameArrays(copied.get(), taken.get(), !c.toWeld);
    }
}

}  // namespace
