// The MeshObject's life: construction values, allocation, release (with the
// vertex-buffer hook), duplication, keys and text, and the destructor that
// destroys the embedded body and nothing else.
#include "mesh/mesh_object.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/marker_values.h"
#include "mesh_fixtures.h"

namespace {

using meshtest::ObjectPtr;

// Value initialisation leaves every other member zero, so a node has no children until a test
// hangs them on it. The caller owns the node until it is linked under a body's boxTree, whose
// destruction then frees it.
BoxTreeNode* newNode(unsigned char kind)
{
    BoxTreeNode* node = new BoxTreeNode{};
    node->kind = kind;
    return node;
}

// The elements are read as a flat run of sixteen, where the diagonal sits at 0, 5, 10 and 15, the
// multiples of five. The comparison is exact, with no tolerance, since construction writes these
// values and does not compute them.
bool isIdentity(const Matrix4& m)
{
    for (int i = 0; i < 16; i++) {
        if (m[i] != ((i % 5 == 0) ? 1.0f : 0.0f)) return false;
    }
    return true;
}

// Fills all three owned parts of the embedded body, then checks that destruction clears each
// pointer. The cleared pointers are what make the second destruct harmless.
TEST(MeshObjectDestruct, FreesTheBodysTreeBufferAndGrid)
{
    MeshObject object{};
    // A split node with two leaves and a chain below one of them: the leak
    // check of the sanitizer build sees any node left behind.
    BoxTreeNode* tree = newNode(1);
    tree->children[1] = newNode(2);
    tree->children[2] = newNode(4);
    tree->children[2]->children[1] = newNode(2);
    // Only the array of three ints is on the heap. The IntBuffer itself lives on the stack, so
    // destruction has to free the array, zero the header's fields and drop the pointer without
    // freeing the header, which is read again below.
    IntBuffer contacts{3, static_cast<int32_t*>(malloc(3 * sizeof(int32_t)))};
    object.prop.boxTree = tree;
    object.prop.sphereTree = &contacts;
    object.prop.sphereGrid = new PropSphereGrid{};
    MeshObject_destruct(&object);
    EXPECT_EQ(contacts.count, 0);
    EXPECT_EQ(contacts.buffer, nullptr);
    EXPECT_EQ(object.prop.boxTree, nullptr);
    EXPECT_EQ(object.prop.sphereTree, nullptr);
    EXPECT_EQ(object.prop.sphereGrid, nullptr);
    MeshObject_destruct(&object);  // again: nothing left to free, no double free
}

// Value initialisation leaves the three pointers null, so this covers the path where destruction
// has to skip each part.
TEST(MeshObjectDestruct, AnEmptyBodyFreesNothing)
{
    MeshObject object{};
    MeshObject_destruct(&object);
    EXPECT_EQ(object.prop.boxTree, nullptr);
    EXPECT_EQ(object.prop.sphereTree, nullptr);
    EXPECT_EQ(object.prop.sphereGrid, nullptr);
}

// Calls the body's own destroy directly, without a MeshObject around it. The null tree and buffer
// next to a present grid show that each part is tested by itself and not all on the strength of
// one.
TEST(MeshObjectDestruct, OnlyThePresentPartsAreFreed)
{
    PropBody body{};
    body.sphereGrid = new PropSphereGrid{};
    body.sphereGrid->nx = 4;
    PropBody_destroy(&body);
    EXPECT_EQ(body.sphereGrid, nullptr);
    EXPECT_EQ(body.boxTree, nullptr);
    EXPECT_EQ(body.sphereTree, nullptr);
}

TEST(MeshObjectDestruct, LeavesTheArraysToTheExplicitRelease)
{
    // Default initialisation leaves the record undefined. The name is written by hand because
    // MeshObject_construct does not touch it, and the other fields may only be read after that
    // call.
    MeshObject object;
    std::strcpy(object.name, "STACK");
    MeshObject_construct(&object);
    MeshObject_allocate(&object, 3, 1);
    object.prop.sphereGrid = new PropSphereGrid{};
    // Destruct runs before release here, so it must leave vertices and vertexCount intact: release
    // still needs them to free the arrays. A stack object has no deleter, so leaving out the
    // release below would leak both arrays.
    MeshObject_destruct(&object);
    EXPECT_EQ(object.prop.sphereGrid, nullptr);
    EXPECT_EQ(object.vertexCount, 3);  // still there: the release is the owner's
    ASSERT_NE(object.vertices, nullptr);
    MeshObject_release(&object);
    EXPECT_EQ(object.vertices, nullptr);
}

// What the frame's walks and drawers read of every object (placement, kind
// and class, container, keys, marks, radii, slot flags, world matrix and
// box, pass effects and parameters, the first light slots, the light
// states and the name's first letters) lies in the record's first ten
// 64-byte lines: a frame visits thousands of objects in many walks, each
// visit likely out of the cache, and every further line is one more miss.
TEST(MeshObjectLayout, WhatTheFrameReadsLiesInTheFirstTenCacheLines)
{
    // One entry per checked member: its name for the failure message, and offset plus size, which
    // give the byte just past its end.
    struct Field {
        const char* name;
        size_t offset, size;
    };
// Measures a whole member. The argument is both turned into a string and used as the member, so an
// entry's label cannot drift from the field it checks.
#define KRU_FRAME_FIELD(f)                                 \
    {                                                      \
#f, offsetof(MeshObject, f), sizeof(MeshObject::f) \
    }
// Measures only the first n elements of an array member, so its tail may lie past the limit. With
// n = 3 the name counts as 3 bytes of its 128, and could start as late as offset 637.
#define KRU_FRAME_HEAD(f, n)                                      \
    {                                                             \
#f, offsetof(MeshObject, f), n * sizeof(MeshObject::f[0]) \
    }
    // Only members listed here are held to the limit. A field that a per-frame walk starts to read
    // needs an entry, or a later change of the record's order can push it out unnoticed.
    const Field fields[] = {
        KRU_FRAME_FIELD(options),          KRU_FRAME_FIELD(kind),
        KRU_FRAME_FIELD(drawFlags),        KRU_FRAME_FIELD(containerIndex),
        KRU_FRAME_FIELD(sourceIndex),      KRU_FRAME_FIELD(keyCount),
        KRU_FRAME_FIELD(currentContainer), KRU_FRAME_FIELD(renderMarks),
        KRU_FRAME_FIELD(drawOrder),        KRU_FRAME_FIELD(drawFlat),
        KRU_FRAME_FIELD(onlyShadow),       KRU_FRAME_FIELD(bump),
        KRU_FRAME_FIELD(daylightDrawn),    KRU_FRAME_FIELD(noAlphaTest),
        KRU_FRAME_FIELD(radius),           KRU_FRAME_FIELD(drawRadius),
        KRU_FRAME_FIELD(cullRadius),       KRU_FRAME_FIELD(boundsCentre),
        KRU_FRAME_FIELD(position),         KRU_FRAME_FIELD(rotation),
        KRU_FRAME_FIELD(keyFrom),          KRU_FRAME_FIELD(keyTo),
        KRU_FRAME_FIELD(keyBlend),         KRU_FRAME_FIELD(slotDrawn),
        KRU_FRAME_FIELD(planeCount),       KRU_FRAME_FIELD(worldMatrix),
        KRU_FRAME_FIELD(worldBox),         KRU_FRAME_FIELD(noLodDraw),
        KRU_FRAME_FIELD(lodFactor),        KRU_FRAME_FIELD(linkDepth),
        KRU_FRAME_FIELD(reachMark),        KRU_FRAME_FIELD(layer),
        KRU_FRAME_FIELD(passEffects),      KRU_FRAME_FIELD(passEffectNumbers),
        KRU_FRAME_FIELD(VSParams),         KRU_FRAME_FIELD(PSParams),
        KRU_FRAME_FIELD(boneTree),         KRU_FRAME_HEAD(lightLinks, 3),
        KRU_FRAME_HEAD(lightLinks2, 3),    KRU_FRAME_FIELD(lights),
        KRU_FRAME_HEAD(name, 3),
    };
#undef KRU_FRAME_HEAD
#undef KRU_FRAME_FIELD
    // The limit is 640 bytes and the end is exclusive: a four-byte field may start at offset 636
    // at the latest, while one at 640 gives 644 and fails under its own name.
    for (const Field& f : fields) EXPECT_LE(f.offset + f.size, size_t(10 * 64)) << f.name;
}

// Starts from a record full of junk, so a field that construction forgets shows up at once: an
// untouched 32-bit integer would read 0x5a5a5a5a, which is 1515870810, and not the expected 0, 1
// or -1.
TEST(MeshObjectConstruct, GivesEveryFieldItsConstructionValue)
{
    MeshObject* object = new MeshObject;
    std::memset(static_cast<void*>(object), 0x5a, sizeof *object);  // anything the allocator left
    // Has to follow the memset, which would overwrite it. It gives the check after construction
    // something known to find.
    std::strcpy(object->name, "KEPT");
    MeshObject_construct(object);
    EXPECT_STREQ(object->name, "KEPT");  // the name is not touched
    EXPECT_EQ(object->options, 0);
    EXPECT_EQ(object->vertexCount, 0);
    EXPECT_EQ(object->faceCount, 0);
    EXPECT_EQ(object->vertices, nullptr);
    EXPECT_EQ(object->faces, nullptr);
    EXPECT_EQ(object->skinInfluences, nullptr);
    EXPECT_TRUE(isIdentity(object->worldMatrix));
    EXPECT_TRUE(isIdentity(object->normalMatrix));
    EXPECT_EQ(object->radius, -1.0f);
    EXPECT_EQ(object->lights[0].state, -1.0f);
    EXPECT_EQ(object->lights[1].state, -1.0f);
    EXPECT_EQ(object->lights[0].mode, 0);
    // The two lights do not start alike: the first has shadow set and the second has it clear, so
    // one shared initial value for both would fail here.
    EXPECT_EQ(object->lights[0].shadow, 1);
    EXPECT_EQ(object->lights[1].shadow, 0);
    // A light a script defines later by position, colour and attenuation
    // alone reaches as far as a defined light does by default.
    for (const MeshObjectLight& l : object->lights) {
        EXPECT_EQ(l.range, 12.0f);
        EXPECT_EQ(l.scale, 1.0f);
    }
    EXPECT_EQ(object->edgeSet, nullptr);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(object->lightLinks[i], -1);
        EXPECT_EQ(object->lightLinks2[i], -1);
    }
    EXPECT_EQ(object->keyCount, 0);
    EXPECT_EQ(object->keys, nullptr);
    EXPECT_EQ(object->drawFlags, 2);
    EXPECT_EQ(object->kind, 0);
    EXPECT_EQ(object->modified, 1);
    EXPECT_EQ(object->neighboursReady, 0);
    EXPECT_EQ(object->currentContainer, -1);
    EXPECT_EQ(object->text, nullptr);
    // The field is a float, so the constant is converted the same way before comparing. Without
    // the cast, a value that float cannot hold exactly would never compare equal.
    EXPECT_EQ(object->daylightFactor, static_cast<float>(kNotSet));
    EXPECT_EQ(object->swapCopy, nullptr);
    EXPECT_EQ(object->swapNormals, 1);
    EXPECT_EQ(object->sourceIndex, -1);
    EXPECT_EQ(object->classIndex, -1);
    EXPECT_EQ(object->navObject, -1);
    EXPECT_EQ(object->workList.head, nullptr);
    EXPECT_EQ(object->workList.count, 0);
    EXPECT_EQ(object->workList.cursorIndex, -1);
    EXPECT_EQ(object->drawVertexBuffer, nullptr);
    EXPECT_EQ(object->shadowVertexBuffer, nullptr);
    // The two arrays run in step: a pass without an effect has a null pointer and the number -1,
    // never 0.
    for (int i = 0; i < kMeshPassEffects; i++) {
        EXPECT_EQ(object->passEffects[i], nullptr);
        EXPECT_EQ(object->passEffectNumbers[i], -1);
    }
    EXPECT_EQ(object->lodFactor, 1.0f);
    EXPECT_EQ(object->noLodDraw, -1.0f);
    EXPECT_EQ(object->sortWindow, -1);
    EXPECT_EQ(object->envIndex, -1);
    EXPECT_EQ(object->detailTextureCount, -1);
    EXPECT_EQ(object->centreRadius, -1.0f);
    EXPECT_EQ(object->vertexGrid, nullptr);
    EXPECT_EQ(object->swapFileNumber, -1);
    EXPECT_EQ(object->asleep, 0);
    EXPECT_EQ(object->busy, 0);
    // The embedded body is constructed too.
    EXPECT_EQ(object->prop.friction, 0.3f);
    EXPECT_EQ(object->prop.boxTree, nullptr);
    EXPECT_TRUE(isIdentity(object->prop.propWorldMatrix));
    // The record came from plain new and not from newMeshObject, so deleteMeshObject has to accept
    // both.
    deleteMeshObject(object);
}

// A new object holds what construction writes over any record, byte for
// byte (name empty, padding zero), its body what the body's constructor
// writes; and an object changed after it is made leaves the next one as
// the first was made.
TEST(MeshObjectConstruct, ANewObjectHoldsTheBytesConstructionWrites)
{
    // Holds the reference image of a constructed record, taken in the first pass below and
    // compared with every later one, padding included.
    std::vector<unsigned char> constructed(sizeof(MeshObject));
    // The zero fill supplies the reference, so its own comparison with it holds trivially. The
    // work is done by 0x5a and 0xff: a byte that construction skips keeps the fill and differs
    // from the reference, which also covers padding and members no other test names.
    for (int fill : {0x00, 0x5a, 0xff}) {
        MeshObject* record = new MeshObject;
        std::memset(static_cast<void*>(record), fill, sizeof *record);
        // Construction leaves the name alone, so without this the fill would stay in it and the
        // comparison would fail for 0x5a and 0xff.
        std::memset(record->name, 0, sizeof record->name);
        MeshObject_construct(record);
        if (fill == 0) std::memcpy(constructed.data(), record, sizeof *record);
        EXPECT_EQ(std::memcmp(constructed.data(), record, sizeof *record), 0) << "fill " << fill;

        // A body constructed alone over the same fill must match the one embedded in the record,
        // so the object's construction may not add to or change what PropBody_construct writes.
        PropBody body;
        std::memset(static_cast<void*>(&body), fill, sizeof body);
        PropBody_construct(&body);
        EXPECT_EQ(std::memcmp(&body, &record->prop, sizeof body), 0) << "fill " << fill;
        // The record is taken apart by hand and not passed to deleteMeshObject, so it cannot be
        // kept there and handed out again by newMeshObject below. Nothing was allocated into it,
        // so no arrays are left to release.
        PropBody_destroy(&record->prop);
        delete record;
    }
    MeshObject* first = newMeshObject();
    EXPECT_EQ(std::memcmp(constructed.data(), first, sizeof *first), 0);
    // Changes a plain field, an array element, a member of the embedded body and the name. If new
    // objects shared any of this state with earlier ones, the next object would show it.
    first->radius = 5.0f;
    first->lightLinks[3] = 7;
    first->prop.friction = 0.9f;
    std::strcpy(first->name, "CHANGED");
    // Made while the first is still alive, so it cannot be the first one's record reused. A
    // difference here would mean that changing an object altered what new ones are made from.
    MeshObject* second = newMeshObject();
    EXPECT_EQ(std::memcmp(constructed.data(), second, sizeof *second), 0);
    deleteMeshObject(first);
    deleteMeshObject(second);
    // Records of deleted objects may serve the next objects of the thread
    // (more of them than it keeps here): they come back as new.
    std::vector<MeshObject*> objects;
    // Twenty objects are alive at once in each round and all are deleted at its end, so the second
    // and third rounds can receive used records. Each is compared before it is dirtied, 60
    // comparisons in all.
    for (int round = 0; round < 3; round++) {
        for (int i = 0; i < 20; i++) {
            objects.push_back(newMeshObject());
            EXPECT_EQ(std::memcmp(constructed.data(), objects.back(), sizeof(MeshObject)), 0) << round << " " << i;
            // Comes before kind is set, since a successful allocation puts kind back to 0 and
            // would undo that part of the dirtying.
            MeshObject_allocate(objects.back(), 3, 1);
            objects.back()->kind = 2;
            objects.back()->lights[1].shadow = 9;
            std::strcpy(objects.back()->name, "USED");
        }
        for (MeshObject* o : objects) deleteMeshObject(o);
        // The pointers are dead after the loop above. Left in the vector, they would be deleted a
        // second time at the end of the next round.
        objects.clear();
    }
}

// n and m are the vertex and face counts asked for, and the rest is what the object should hold
// afterwards. faceArray is apart from faces because the pointer is checked as well as the count.
struct AllocateCase {
    int n, m;
    int vertices, faces;
    bool faceArray;
};

// Vertices decide the outcome: a request for 0 vertices and 5 faces gives an empty object, and a
// negative count on either side empties both. Only 10 by 0 is lopsided, with ten vertices and a
// null face array.
TEST(MeshObjectAllocate, CountsAndArrays)
{
    const AllocateCase cases[] = {
        {10, 0, 10, 0, false},  // vertices only: no face array
        {0, 5, 0, 0, false},    // no vertices: an empty object
        {-1, 3, 0, 0, false},  {3, -1, 0, 0, false}, {4, 2, 4, 2, true},
    };
    for (const AllocateCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " x " << c.m);
        ObjectPtr object(newMeshObject());
        // 7 is neither the construction value nor what allocation writes, so the check below can
        // tell a kind that was reset to 0 from one that was left alone.
        object->kind = 7;
        MeshObject_allocate(object.get(), c.n, c.m);
        EXPECT_EQ(object->vertexCount, c.vertices);
        EXPECT_EQ(object->faceCount, c.faces);
        EXPECT_EQ(object->vertices != nullptr, c.vertices > 0);
        EXPECT_EQ(object->faces != nullptr, c.faceArray);
        EXPECT_EQ(object->kind, c.vertices > 0 ? 0 : 7);  // an empty result keeps its kind
        // These loops run over the resulting counts, so they do nothing for the empty cases. For
        // the others they check that bookkeeping fields start at zero in each new element.
        for (int i = 0; i < object->vertexCount; i++) EXPECT_EQ(object->vertices[i].work, 0);
        for (int i = 0; i < object->faceCount; i++) {
            EXPECT_EQ(object->faces[i].ref, 0);
            EXPECT_EQ(object->faces[i].select2, 0);
        }
    }
}

// A hook that records the buffers it is asked to delete.
std::vector<VertexBuffer*> deletedBuffers;
// Only notes the pointer and never follows or frees it, which is why the tests can pass the
// addresses of plain char arrays as buffers.
void recordDelete(VertexBuffer* buffer) { deletedBuffers.push_back(buffer); }

// Installs the recording hook for one scope. The destructor takes it out even when a failed ASSERT
// leaves the test early; otherwise the hook would stay for later tests, and one of them depends on
// there being none.
struct BufferHookScope {
    BufferHookScope()
    {
        deletedBuffers.clear();
        setMeshBufferHooks(MeshBufferHooks{recordDelete});
    }
    ~BufferHookScope() { setMeshBufferHooks(MeshBufferHooks{nullptr}); }
};

// An object that owns one of everything the release frees.
ObjectPtr fullyOwningObject()
{
    ObjectPtr object = meshtest::cube8();
    std::strcpy(object->name, "OWNER");
    MeshObject_allocateKeys(object.get(), 2);
    // The length is passed because the text has a NUL inside: 2 + 1 + 2 = 5 bytes.
    // MeshObject_setText adds a terminator of its own, so six are stored.
    MeshObject_setText(object.get(), "k0\0k1", 5);
    // The per-vertex arrays are sized by vertexCount, so they must come after the geometry is in
    // place. The object owns them from here, and its release frees them.
    object->vertexExtraA = new Vector3[object->vertexCount]();
    object->vertexExtraB = new Vector3[object->vertexCount]();
    object->skinInfluences = new SkinInfluence[object->vertexCount]();
    object->edgeSet = EdgeSet_construct(new EdgeSet);
    edgeSetInit(object->edgeSet, 36);
    // release() takes the cube out of its smart pointer. Without it the temporary would delete the
    // cube at the end of the statement and leave a dangling child.
    object->derived = meshtest::cube8().release();
    object->childA = meshtest::cube8().release();
    // A child without geometry, so that release also meets an owned object whose own arrays are
    // null.
    object->childB = newMeshObject();
    object->lod = meshtest::cube8().release();
    object->lod->lod = meshtest::cube8().release();  // children release their own children
    // Construction gives 0 and 2 for these fields, so 2 and 10 let the release test tell settings
    // that were kept from settings that were reset.
    object->kind = 2;
    object->drawFlags = 10;
    return object;
}

// Release splits the object in two: everything it owns is freed and nulled and the counts go to
// zero, while name, kind and drawFlags stay. The nulls are what allow a second release and a fresh
// allocation on the same record.
TEST(MeshObjectRelease, FreesWhatTheObjectOwnsAndKeepsItsSettings)
{
    ObjectPtr object = fullyOwningObject();
    MeshObject_release(object.get());
    EXPECT_EQ(object->vertices, nullptr);
    EXPECT_EQ(object->faces, nullptr);
    EXPECT_EQ(object->vertexCount, 0);
    EXPECT_EQ(object->faceCount, 0);
    EXPECT_EQ(object->keyCount, 0);
    EXPECT_EQ(object->keys, nullptr);
    EXPECT_EQ(object->text, nullptr);
    EXPECT_EQ(object->vertexExtraA, nullptr);
    EXPECT_EQ(object->vertexExtraB, nullptr);
    EXPECT_EQ(object->skinInfluences, nullptr);
    EXPECT_EQ(object->edgeSet, nullptr);
    EXPECT_EQ(object->derived, nullptr);
    EXPECT_EQ(object->childA, nullptr);
    EXPECT_EQ(object->childB, nullptr);
    EXPECT_EQ(object->lod, nullptr);
    EXPECT_STREQ(object->name, "OWNER");
    EXPECT_EQ(object->kind, 2);
    EXPECT_EQ(object->drawFlags, 10);
    MeshObject_release(object.get());         // a released object releases harmlessly
    MeshObject_allocate(object.get(), 3, 1);  // and can be allocated again
    EXPECT_EQ(object->vertexCount, 3);
}

// The same call does different work each time. The first release frees the swap copy and leaves
// the text, and must also leave the object no longer asleep, because the second one takes the
// ordinary path and frees the text.
TEST(MeshObjectRelease, AnAsleepObjectFreesOnlyItsSwapCopy)
{
    ObjectPtr object(newMeshObject());
    std::strcpy(object->name, "SLEEPER");
    object->kind = 1;
    object->asleep = 1;
    object->swapCopy = std::malloc(64);
    MeshObject_setText(object.get(), "kept while asleep", 17);
    MeshObject_release(object.get());
    EXPECT_EQ(object->swapCopy, nullptr);
    EXPECT_STREQ(object->name, "SLEEPER");
    EXPECT_EQ(object->kind, 1);
    ASSERT_NE(object->text, nullptr);  // the contents are not the release's to free while asleep
    EXPECT_STREQ(object->text, "kept while asleep");
    MeshObject_release(object.get());  // awake now: the text goes
    EXPECT_EQ(object->text, nullptr);
}

TEST(MeshObjectRelease, DeletesBothVertexBuffersThroughTheHook)
{
    // Declared before the object, so it is destroyed after it: the hook is still in place when the
    // object's deleter runs.
    BufferHookScope hooks;
    // Static storage gives two distinct non-null addresses to stand for buffers. Nothing reads
    // through them; only the pointer values are compared.
    alignas(8) static char draw[8], shadow[8];
    ObjectPtr object(newMeshObject());
    object->drawVertexBuffer = reinterpret_cast<VertexBuffer*>(draw);
    object->shadowVertexBuffer = reinterpret_cast<VertexBuffer*>(shadow);
    MeshObject_release(object.get());
    // An ASSERT and not an EXPECT, since the next lines index the vector and would read past its
    // end if a deletion were missing. They also fix the order: the draw buffer first, then the
    // shadow buffer.
    ASSERT_EQ(deletedBuffers.size(), 2u);
    EXPECT_EQ(deletedBuffers[0], reinterpret_cast<VertexBuffer*>(draw));
    EXPECT_EQ(deletedBuffers[1], reinterpret_cast<VertexBuffer*>(shadow));
    EXPECT_EQ(object->drawVertexBuffer, nullptr);
    EXPECT_EQ(object->shadowVertexBuffer, nullptr);

    // A buffer that serves both passes is deleted once.
    object->drawVertexBuffer = reinterpret_cast<VertexBuffer*>(draw);
    object->shadowVertexBuffer = reinterpret_cast<VertexBuffer*>(draw);
    deletedBuffers.clear();
    MeshObject_release(object.get());
    // Both fields held the same pointer, so a second entry would be a double delete. The shadow
    // field must still be nulled, or the next release would hand the deleted buffer to the hook
    // again.
    EXPECT_EQ(deletedBuffers.size(), 1u);
    EXPECT_EQ(object->shadowVertexBuffer, nullptr);

    // Asleep objects release their buffers too.
    deletedBuffers.clear();
    // Comes from malloc because the release frees it. The shadow field is still null from the
    // release before, so exactly one deletion is expected below.
    object->swapCopy = std::malloc(8);
    object->drawVertexBuffer = reinterpret_cast<VertexBuffer*>(draw);
    MeshObject_release(object.get());
    EXPECT_EQ(deletedBuffers.size(), 1u);
    EXPECT_EQ(object->drawVertexBuffer, nullptr);
}

// Runs with no hook installed, which relies on BufferHookScope having removed its own. Release
// then has no means to delete the buffer and must keep the pointer, since nulling it would lose a
// buffer that still exists.
TEST(MeshObjectRelease, WithoutTheDeviceNoBufferIsTouched)
{
    alignas(8) static char draw[8];
    ObjectPtr object(newMeshObject());
    object->drawVertexBuffer = reinterpret_cast<VertexBuffer*>(draw);
    MeshObject_release(object.get());
    EXPECT_EQ(object->drawVertexBuffer, reinterpret_cast<VertexBuffer*>(draw));
    // Clears the field by hand, so the object's deleter does not meet a pointer to static storage.
    object->drawVertexBuffer = nullptr;
}

TEST(MeshObjectDuplicate, CopiesGeometryIntoItsOwnArrays)
{
    ObjectPtr source = meshtest::cube8();
    // Gives each face values made from its index, so a copy that mixes up faces or leaves out the
    // corner coordinates shows in the loop below.
    for (int i = 0; i < source->faceCount; i++) {
        source->faces[i].tag = i;
        source->faces[i].cornerUV[2] = {0.5f, static_cast<float>(i)};
    }
    ObjectPtr copy(MeshObject_duplicate(source.get()));
    ASSERT_EQ(copy->vertexCount, source->vertexCount);
    ASSERT_EQ(copy->faceCount, source->faceCount);
    EXPECT_EQ(std::memcmp(copy->vertices, source->vertices, sizeof(MeshVertex) * copy->vertexCount), 0);
    // Faces hold each corner twice, as an index and as a pointer. The index is copied as it is,
    // but the pointer must be rebuilt: a corner with index 5 has to point at copy->vertices + 5. A
    // plain byte copy would still point into the source and dangle once that is released.
    for (int i = 0; i < copy->faceCount; i++) {
        const MeshFace& f = copy->faces[i];
        EXPECT_EQ(f.tag, i);
        EXPECT_EQ(f.cornerUV[2].y, static_cast<float>(i));
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(f.v[k], source->faces[i].v[k]);
            EXPECT_EQ(f.vp[k], &copy->vertices[f.v[k]]);  // never into the source's array
            EXPECT_GE(f.vp[k], copy->vertices);
            EXPECT_LT(f.vp[k], copy->vertices + copy->vertexCount);
        }
    }
}

// With no faces the copy's pointer must be null and not a zero-length array, the same result that
// MeshObject_allocate gives for a face count of 0.
TEST(MeshObjectDuplicate, AnObjectWithoutFacesHasNoFaceArray)
{
    ObjectPtr source = meshtest::makeObject({{1, 2, 3}, {4, 5, 6}}, {});
    source->vertices[1].uv = {0.25f, 0.75f};
    ObjectPtr copy(MeshObject_duplicate(source.get()));
    EXPECT_EQ(copy->faces, nullptr);
    EXPECT_EQ(copy->faceCount, 0);
    ASSERT_EQ(copy->vertexCount, 2);
    EXPECT_EQ(std::memcmp(copy->vertices, source->vertices, 2 * sizeof(MeshVertex)), 0);
}

// Every value set here differs from its construction value, so the checks work both ways: a
// carried setting shows the source's value, and one that is not carried shows the default. The
// arrays are probed at planes[5] and lightLinks[15], so a copy that stops early is caught.
TEST(MeshObjectDuplicate, CarriesElevenSettingsAndNothingElse)
{
    ObjectPtr source = meshtest::cube8();
    source->position = {1, 2, 3};
    source->rotation = {10, 20, 30};
    source->planes[5] = {1, 2, 3, 4};
    source->planeCount = 3;
    source->lightLinks[15] = 7;
    source->kind = 2;
    source->stateSwitch = 5;
    source->drawFlags = 9;
    source->reflective = 1;
    source->containerIndex = 4;
    source->bump = 1;
    source->blendMode = 3;
    source->sourceIndex = 11;
    // Not carried:
    source->options = 512;
    source->planeStep[0] = 2.0f;
    source->planeNb[0] = 6;
    source->radius = 5.0f;
    source->modified = 0;
    source->lights[0].state = 0.5f;
    source->boundsMax = {9, 9, 9};
    source->passEffectNumbers[0] = 3;
    ObjectPtr copy(MeshObject_duplicate(source.get()));
    EXPECT_EQ(copy->position.z, 3.0f);
    EXPECT_EQ(copy->rotation.y, 20.0f);
    EXPECT_EQ(copy->planes[5].w, 4.0f);
    EXPECT_EQ(copy->planeCount, 3);
    EXPECT_EQ(copy->lightLinks[15], 7);
    // Worth its own check because a successful MeshObject_allocate sets kind to 0, so a duplicate
    // that allocates after copying the settings would lose it.
    EXPECT_EQ(copy->kind, 2);
    EXPECT_EQ(copy->stateSwitch, 5);
    EXPECT_EQ(copy->drawFlags, 9);
    EXPECT_EQ(copy->reflective, 1);
    EXPECT_EQ(copy->containerIndex, 4);
    EXPECT_EQ(copy->bump, 1);
    EXPECT_EQ(copy->blendMode, 3);
    EXPECT_EQ(copy->sourceIndex, 11);
    EXPECT_EQ(copy->options, 0);
    EXPECT_EQ(copy->planeStep[0], 0.0f);
    EXPECT_EQ(copy->planeNb[0], 0);
    // The values from here on are those of a new object, such as -1 for the radius where the
    // source has 5. The copy also starts with modified set, though the source's was cleared.
    EXPECT_EQ(copy->radius, -1.0f);
    EXPECT_EQ(copy->modified, 1);
    EXPECT_EQ(copy->lights[0].state, -1.0f);
    EXPECT_EQ(copy->boundsMax.x, 0.0f);
    EXPECT_EQ(copy->passEffectNumbers[0], -1);
    EXPECT_TRUE(isIdentity(copy->worldMatrix));
    EXPECT_EQ(copy->drawVertexBuffer, nullptr);
    EXPECT_EQ(copy->childA, nullptr);
    EXPECT_EQ(copy->edgeSet, nullptr);
}

// Every vertex of key k gets x = k, so reading vertex 7 of each key shows both that the keys kept
// their order and that the copy reached that far. The pointers must differ, as each object frees
// its own keys.
TEST(MeshObjectDuplicate, KeysAndKeyNamesAreCopied)
{
    ObjectPtr source = meshtest::cube8();
    MeshObject_allocateKeys(source.get(), 3);
    for (int k = 0; k < 3; k++) {
        for (int i = 0; i < source->vertexCount; i++) source->keys[k][i].pos = {static_cast<float>(k), 0, 0};
    }
    MeshObject_setText(source.get(), "a\0b\0c", 5);
    ObjectPtr copy(MeshObject_duplicate(source.get()));
    ASSERT_EQ(copy->keyCount, 3);
    for (int k = 0; k < 3; k++) {
        EXPECT_NE(copy->keys[k], source->keys[k]);
        EXPECT_EQ(copy->keys[k][7].pos.x, static_cast<float>(k));
    }
    ASSERT_EQ(copy->textSize, 6);
    // Both strings are built with an explicit length, since a plain C string would end at the
    // first NUL and compare only "a".
    EXPECT_EQ(std::string(copy->text, 6), std::string("a\0b\0c\0", 6));
}

TEST(MeshObjectDuplicate, KeyNamesAreReadOnlyWithinTheStoredText)
{
    // Three keys but a text of two names: the copy ends with the text, and
    // the sanitizer build sees any read past its four bytes.
    ObjectPtr source = meshtest::cube8();
    MeshObject_allocateKeys(source.get(), 3);
    // Allocated by hand at exactly four bytes. MeshObject_setText would add a terminator, and that
    // extra byte could hide a read past the end. The object owns the block once text is set.
    char* text = static_cast<char*>(std::malloc(4));
    std::memcpy(text, "a\0b\0", 4);
    source->text = text;
    source->textSize = 4;
    ObjectPtr copy(MeshObject_duplicate(source.get()));
    ASSERT_EQ(copy->textSize, 4);
    EXPECT_EQ(std::string(copy->text, 4), std::string("a\0b\0", 4));
}

struct NameCase {
    std::string name;  // bytes of the 128-byte field
    std::string copied;
};

// The field holds 127 characters and a NUL. A name that fills all 128 bytes has no end, so the
// copy gets "OBJ" in its place, while an empty name is valid and stays empty.
TEST(MeshObjectDuplicate, NamesAreCopiedWithinTheirField)
{
    const NameCase cases[] = {
        {"CUBE", "CUBE"},
        {std::string(127, 'n'), std::string(127, 'n')},
        {std::string(128, 'n'), "OBJ"},  // no NUL in the field
        {"", ""},
    };
    for (const NameCase& c : cases) {
        ObjectPtr source = meshtest::cube8();
        // Zeroing the field first gives the shorter names their terminator. The bytes are then
        // copied without one, so the 128-character case really leaves none in the field; strcpy
        // would write a 129th byte past it.
        std::memset(source->name, 0, sizeof source->name);
        std::memcpy(source->name, c.name.data(), c.name.size());
        ObjectPtr copy(MeshObject_duplicate(source.get()));
        EXPECT_EQ(std::string(copy->name), c.copied);
    }
}

// Both objects are released in full, so any array or child shared between them would be freed
// twice. The copy goes first, and the source must still be whole afterwards for its own release.
TEST(MeshObjectDuplicate, ReleasingBothFreesEverythingOnce)
{
    ObjectPtr source = fullyOwningObject();
    MeshObject* copy = MeshObject_duplicate(source.get());
    EXPECT_EQ(copy->childA, nullptr);  // children stay with the source
    EXPECT_EQ(copy->skinInfluences, nullptr);
    EXPECT_NE(copy->text, source->text);
    deleteMeshObject(copy);
    source.reset();  // the sanitizer build sees a double or missing free
}

struct KeyNamesCase {
    const char* bytes;
    int size;  // textSize; 0 for an unknown size
    int keyCount;
    int length;
};

// The length leaves out the final NUL. For "a", "bc" and "d" it is 1 + 1 + 2 + 1 + 1 = 6 of the 7
// stored bytes. With three keys but only two names in 4 bytes, the count stops at the text's end
// and gives 3.
TEST(KeyNamesLength, CountsNamesAndSeparatorsWithinTheText)
{
    const KeyNamesCase cases[] = {
        {"a\0bc\0d", 7, 3, 6},                             // "a", NUL, "bc", NUL, "d"
        {"a\0b\0c", 6, 3, 5},  {"plain text", 11, 0, 10},  // no keys: the C string
        {"a\0b", 4, 3, 3},                                 // fewer names than keys: the text's end
        {"a\0bc\0d", 0, 3, 1},                             // size unknown: only the C string is safe
    };
    for (const KeyNamesCase& c : cases) {
        MeshObject object{};
        // The object points at a literal, so getKeyNamesLength may only read it, and this object
        // must never be released, which would try to free the literal.
        object.text = const_cast<char*>(c.bytes);
        object.textSize = c.size;
        object.keyCount = c.keyCount;
        EXPECT_EQ(getKeyNamesLength(&object), c.length) << c.size << " " << c.keyCount;
    }
    MeshObject none{};
    EXPECT_EQ(getKeyNamesLength(&none), 0);
}

// One vertex keeps each key tiny, so filling the table to its limit is cheap. At the limit
// MeshObject_addKey returns null and changes nothing, while MeshObject_allocateKeys cuts a request
// for 5000 down to the limit and does not fail.
TEST(MeshObjectKeys, KeysAreMadeAsUsedUpToTheLimit)
{
    ObjectPtr object = meshtest::makeObject({{0, 0, 0}}, {});
    for (int k = 0; k < kMeshMaxKeys; k++) ASSERT_NE(MeshObject_addKey(object.get()), nullptr) << k;
    EXPECT_EQ(object->keyCount, kMeshMaxKeys);
    EXPECT_EQ(MeshObject_addKey(object.get()), nullptr);
    EXPECT_EQ(object->keyCount, kMeshMaxKeys);
    MeshObject_allocateKeys(object.get(), 5000);
    EXPECT_EQ(object->keyCount, kMeshMaxKeys);
    MeshObject_allocateKeys(object.get(), 2);
    EXPECT_EQ(object->keyCount, 2);
    EXPECT_EQ(object->keyCapacity, 2);  // no table of 1,024 pointers for two keys
}

// Numbers are forced into 0 to 1023, the valid indices of a full key table: 1024 becomes 1023 and
// -5 becomes 0. An out-of-range number therefore lands on an end key and is not rejected.
TEST(MeshObjectKeys, ScriptKeyNumbersAreClamped)
{
    const int cases[][2] = {{-5, 0}, {0, 0}, {17, 17}, {1023, 1023}, {1024, 1023}, {1 << 30, 1023}};
    for (const auto& c : cases) EXPECT_EQ(clampMeshKeyNumber(c[0]), c[1]) << c[0];
}

// textSize counts the terminator that is added, so 5 bytes in give 6 stored. A null text clears
// both the pointer and the size, whatever length comes with it; here the 3 is ignored.
TEST(MeshObjectText, SetTextKeepsItsLength)
{
    ObjectPtr object(newMeshObject());
    MeshObject_setText(object.get(), "ab\0cd", 5);
    EXPECT_EQ(object->textSize, 6);
    EXPECT_EQ(std::string(object->text, 6), std::string("ab\0cd\0", 6));
    MeshObject_setText(object.get(), nullptr, 3);
    EXPECT_EQ(object->text, nullptr);
    EXPECT_EQ(object->textSize, 0);
}

// The counter is a global: 0 means numbering starts afresh and -1 that swap files are off. The
// test leaves it at -1, so later code that needs it must reset it first.
TEST(MeshObjectSwapFiles, CounterFollowsSceneStartAndClose)
{
    resetSwapFileCounter();
    EXPECT_EQ(swapFileCounter, 0);
    disableSwapFiles();
    EXPECT_EQ(swapFileCounter, -1);
}

// setVector4 takes three components and fills w with 1 by itself, which is why w is the one
// checked.
TEST(MeshObjectHelpers, SmallSetters)
{
    int32_t v[3];
    setIntTriple(v, 4, 5, 6);
    EXPECT_EQ(v[2], 6);
    Vector4 q;
    setVector4(&q, 1, 2, 3);
    EXPECT_EQ(q.w, 1.0f);
    Vector3 p;
    setVector3Wrapper(&p, 7, 8, 9);
    EXPECT_EQ(p.y, 8.0f);
    MeshObject object{};
    meshObjectSetBusy(&object, 1);
    EXPECT_EQ(meshObjectIsBusy(&object), 1);
}

}  // namespace
