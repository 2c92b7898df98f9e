// Vertex buffers on the GPU: vertex types and store sizes, block offsets,
// the uploads of each unlock read back with glGetBufferSubData, the setters'
// key rule and range checks, and release of GL buffers and shared effects.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#include "render/device/element_buffer_binding.h"
#include "render/device/render_device.h"
#include "render/device/shared_effects.h"
#include "render/device/vertex_buffer.h"
#include "render/shaderscript/shader_compiler.h"
#include "tests/render/device/gl_context.h"

namespace {

// Every glBufferSubData the device makes: target, offset, size, source.
struct Upload {
    GLenum target;
    GLintptr offset;
    GLsizeiptr size;
    // Kept as the pointer value the device passed; tests compare it with null and don't read
    // through it, because the source array may be gone by then.
    const void* data;
};
// Shared by all tests of the fixture. SetUp empties it, and a test clears it again just before the
// unlock whose uploads it wants to count.
std::vector<Upload> uploads;
// Null until the first SetUp has installed the hook, so it also tells later SetUps that the hook
// is in place.
PFNGLBUFFERSUBDATAPROC realBufferSubData = nullptr;

// Records the call, then forwards it, so the GL store is really filled and can be read back
// afterwards. GLAPIENTRY has to match GLEW's function pointer type, or the calling conventions
// would differ on Windows.
void GLAPIENTRY countingBufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, const void* data)
{
    uploads.push_back({target, offset, size, data});
    realBufferSubData(target, offset, size, data);
}

// Holds one buffer record that SetUp constructs and TearDown releases. A test may release or
// reallocate it in between, since releasing an already emptied record is allowed.
struct VertexBufferGl : GlTest {
    VertexBuffer vb;

    void SetUp() override
    {
        GlTest::SetUp();
        // Hooks once per process. Saving the pointer a second time would store
        // countingBufferSubData as the real function, and it would then call itself without end.
        // It comes after the base SetUp because GLEW's pointers are null until glewInit has run.
        if (!realBufferSubData) {
            realBufferSubData = __glewBufferSubData;
            __glewBufferSubData = countingBufferSubData;
        }
        uploads.clear();
        // Construction leaves flags as they are, so they need a defined value first.
        vb.flags = 0;
        VertexBuffer_construct(&vb);
    }
    void TearDown() override { releaseVertexBuffer(&vb); }

    // Allocates n vertices, m indices and k morph keys. The flags go into the record first because
    // allocateVertexBuffer takes no flags argument and reads them from there.
    void allocate(uint32_t flags, int n, int m, int k = 0)
    {
        vb.flags = flags;
        allocateVertexBuffer(&vb, n, m, k);
    }
    // The offset is in bytes but the length is in floats: with n = 5, readArray(12 * n, 4 * n)
    // reads 80 bytes from byte 60. GL leaves the output untouched when a range is invalid, so the
    // -99 fill keeps a failed read from passing as data.
    std::vector<float> readArray(int64_t offset, int64_t floats)
    {
        std::vector<float> out(size_t(floats), -99.0f);
        glBindBuffer(GL_ARRAY_BUFFER, vb.arrayBufferName);
        glGetBufferSubData(GL_ARRAY_BUFFER, offset, floats * 4, out.data());
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return out;
    }
    GLint storeSize()
    {
        // A failed query leaves -1, which differs from the 0 that GL reports for a buffer object
        // without storage.
        GLint size = -1;
        glBindBuffer(GL_ARRAY_BUFFER, vb.arrayBufferName);
        glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return size;
    }
};

// While a GL buffer is the source, the record's source pointers hold byte offsets into that buffer
// rather than addresses, so they are compared as integers and must not be dereferenced.
uintptr_t offsetOf(const void* source) { return reinterpret_cast<uintptr_t>(source); }

// ---- Types, store sizes and offsets ----

struct TypeCase {
    const char* name;
    uint32_t flags;
    // Morph key count handed to the allocation; 0 for rows without VB_MORPH.
    int k;
    int type;
    int storePerVertex;  // bytes per vertex of the GL store; 0 none
};

// What a draw reads of the buffer it draws (counts, subsets and batches,
// GL names, index and attribute sources) lies in the record's first three
// 64-byte lines: a frame draws thousands of buffers, each likely out of
// the cache, and every further line a draw reads of one is one more miss.
TEST(VertexBufferLayout, WhatADrawReadsLiesInTheFirstThreeCacheLines)
{
    struct Field {
        const char* name;
        size_t offset, size;
    };
// Builds one table row from a member name: its text for the failure message, its offset and its
// size. Writing the name once keeps the three from drifting apart.
#define KRU_DRAW_FIELD(f)                                      \
    {                                                          \
#f, offsetof(VertexBuffer, f), sizeof(VertexBuffer::f) \
    }
    const Field fields[] = {
        KRU_DRAW_FIELD(flags),
        KRU_DRAW_FIELD(vertexCount),
        KRU_DRAW_FIELD(indexCount),
        KRU_DRAW_FIELD(wholeMeshSubsets),
        KRU_DRAW_FIELD(hasSubsetModes),
        KRU_DRAW_FIELD(usesGLBuffers),
        KRU_DRAW_FIELD(batchesPrepared),
        KRU_DRAW_FIELD(lodCopy),
        KRU_DRAW_FIELD(drawVertexCount),
        KRU_DRAW_FIELD(drawIndexCount),
        KRU_DRAW_FIELD(vertexType),
        KRU_DRAW_FIELD(keyCount),
        KRU_DRAW_FIELD(firstSubset),
        KRU_DRAW_FIELD(firstBatch),
        KRU_DRAW_FIELD(lodSource),
        KRU_DRAW_FIELD(arrayBufferName),
        KRU_DRAW_FIELD(elementBufferName),
        KRU_DRAW_FIELD(indexSource),
        KRU_DRAW_FIELD(drawKeyA),
        KRU_DRAW_FIELD(drawKeyB),
        KRU_DRAW_FIELD(colourSource),
        KRU_DRAW_FIELD(positionSource),
        KRU_DRAW_FIELD(tex0Source),
        KRU_DRAW_FIELD(tex1Source),
        KRU_DRAW_FIELD(tex2Source),
        KRU_DRAW_FIELD(tex3Source),
        KRU_DRAW_FIELD(normalSource),
        KRU_DRAW_FIELD(packedBoneSource),
    };
#undef KRU_DRAW_FIELD
    // Checks the end of the field, not its start, so a field straddling the limit fails: four
    // bytes at offset 188 end at 192 and pass, while eight bytes at 188 would not.
    for (const Field& f : fields) EXPECT_LE(f.offset + f.size, size_t(3 * 64)) << f.name;
}

TEST_F(VertexBufferGl, FlagsGiveTheVertexTypeAndTheStoreSize)
{
    // The sizes are sums of per-vertex blocks: 12 for positions or normals, 16 for colours or
    // packed bones, 8 for each coordinate set. Type 3 gives 12 + 16 + 8 = 36. Type 5 gives 12 + 12
    // + 8 = 32, with 16 more for bones (48) or 24 more per morph key (3 keys: 104). The type fixes
    // the blocks, so VB_TEX1 alone still reserves colours and coordinates 0 and reaches 44.
    const TypeCase cases[] = {
        {"xyz only", VB_XYZ, 0, 0, 0},
        {"tex0", VB_XYZ | VB_TEX0, 0, 1, 20},
        {"diffuse", VB_XYZ | VB_DIFFUSE, 0, 2, 28},
        {"diffuse tex0", VB_XYZ | VB_DIFFUSE | VB_TEX0, 0, 3, 36},
        {"tex1 without diffuse", VB_XYZ | VB_TEX1, 0, 4, 44},
        {"normal", VB_XYZ | VB_NORMAL | VB_TEX0, 0, 5, 32},
        {"lightmap", VB_XYZ | VB_DIFFUSE | VB_TEX0 | VB_LIGHTMAP, 0, 6, 44},
        {"tex2 alone", VB_XYZ | VB_TEX2, 0, 7, 52},
        {"tex2 normal tex3", VB_XYZ | VB_TEX2 | VB_NORMAL | VB_TEX3, 0, 9, 72},
        {"tex2 normal without tex3", VB_XYZ | VB_TEX2 | VB_NORMAL, 0, 7, 52},
        {"type8 over tex2", VB_XYZ | VB_TEX2 | VB_NORMAL | VB_TEX3 | VB_TYPE8, 0, 8, 56},
        {"morph 3 keys", VB_XYZ | VB_NORMAL | VB_TEX0 | VB_MORPH, 3, 5, 24 * 3 + 32},
        {"morph 1 key", VB_XYZ | VB_NORMAL | VB_TEX0 | VB_MORPH, 1, 5, 56},
        {"bones", VB_XYZ | VB_NORMAL | VB_TEX0 | VB_BONES, 0, 5, 48},
        {"bones of type 3", VB_XYZ | VB_DIFFUSE | VB_TEX0 | VB_BONES, 0, 3, 0},
    };
    const int n = 10;
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One record serves all rows, so the previous row's GL buffers go before the next
        // allocation. On the first pass the record is still empty.
        releaseVertexBuffer(&vb);
        allocate(c.flags, n, 6, c.k);
        EXPECT_EQ(vb.vertexType, c.type);
        EXPECT_EQ(vb.usesGLBuffers, 1);
        EXPECT_NE(vb.arrayBufferName, 0u);
        // With an element buffer bound, a null index pointer means offset 0 in that buffer.
        EXPECT_EQ(vb.indexSource, nullptr);
        GLint size = storeSize();
        // Rows with 0 still get a buffer name, but the buffer has no storage behind it.
        if (c.storePerVertex) {
            EXPECT_EQ(size, c.storePerVertex * n);
        } else EXPECT_EQ(size, 0);
        // The size function must agree with what GL reports for the real allocation, since the
        // block offsets have to fit inside that store.
        EXPECT_EQ(vertexBufferStoreSize(c.flags, c.type, n, c.k), int64_t(c.storePerVertex) * n);
    }
}

TEST_F(VertexBufferGl, ClientFlagWinsAndMakesNoGlBuffers)
{
    // These flags would otherwise ask for the GL types 8 or 9; with VB_CLIENT set the type is 10
    // whatever else is present.
    allocate(VB_CLIENT | VB_XYZ | VB_NORMAL | VB_TEX2 | VB_TEX3 | VB_TYPE8 | VB_DIFFUSE, 4, 6);
    EXPECT_EQ(vb.vertexType, 10);
    EXPECT_EQ(vb.usesGLBuffers, 0);
    EXPECT_EQ(vb.arrayBufferName, 0u);
    EXPECT_EQ(vb.elementBufferName, 0u);
    // Without GL buffers the sources are real addresses of the CPU arrays, not offsets.
    EXPECT_EQ(vb.indexSource, vb.indices);
    EXPECT_EQ(vb.positionSource, vb.positions);
    EXPECT_NE(vb.texCoords3, nullptr);
    // Nothing to upload; the key selection still returns to the base arrays.
    uploads.clear();
    selectMorphKey(&vb, 0);
    unlockVertexBuffer(&vb);
    EXPECT_EQ(vb.currentKey, -1);
    EXPECT_TRUE(uploads.empty());
}

TEST_F(VertexBufferGl, MorphOfAnotherTypeKeepsClientArrays)
{
    // The same morph flag gets GL buffers with type 5. Here the diffuse colours make it type 3,
    // and the buffer stays on the client side.
    allocate(VB_XYZ | VB_DIFFUSE | VB_TEX0 | VB_MORPH, 4, 6, 2);
    EXPECT_EQ(vb.vertexType, 3);
    EXPECT_EQ(vb.usesGLBuffers, 0);
    EXPECT_EQ(vb.arrayBufferName, 0u);
    // The draw core can still take the indices and the key arrays.
    EXPECT_EQ(vb.indexSource, vb.indices);
    // Stops the test here if the table is absent, because the next line indexes it. Two keys were
    // allocated, so 1 is the last valid index.
    ASSERT_NE(vb.keyPositionSources, nullptr);
    EXPECT_EQ(vb.keyPositionSources[1], static_cast<void*>(vb.keyPositions[1]));
}

TEST_F(VertexBufferGl, BlockOffsetsFollowTheLayouts)
{
    // Blocks are not interleaved: each holds its values for all n vertices before the next begins,
    // so offsets scale with n. For n = 7 the colours start at byte 84 and the normals at 196. The
    // last block starts at 448 and ends at 504, which is 72 bytes per vertex, the type 9 size.
    const int n = 7;
    allocate(VB_XYZ | VB_TEX2 | VB_NORMAL | VB_TEX3 | VB_DIFFUSE | VB_TEX0, n, 3);
    EXPECT_EQ(vb.vertexType, 9);
    EXPECT_EQ(offsetOf(vb.positionSource), 0u);
    EXPECT_EQ(offsetOf(vb.colourSource), 12u * n);
    EXPECT_EQ(offsetOf(vb.normalSource), 28u * n);
    EXPECT_EQ(offsetOf(vb.tex0Source), 40u * n);
    EXPECT_EQ(offsetOf(vb.tex1Source), 48u * n);
    EXPECT_EQ(offsetOf(vb.tex2Source), 56u * n);
    EXPECT_EQ(offsetOf(vb.tex3Source), 64u * n);

    releaseVertexBuffer(&vb);
    allocate(VB_XYZ | VB_NORMAL | VB_TEX0 | VB_BONES, n, 3);
    // The packed bones take 16 bytes per vertex right behind the positions, which moves the
    // normals from 12n to 28n and the coordinates from 24n to 40n.
    EXPECT_EQ(offsetOf(vb.packedBoneSource), 12u * n);
    EXPECT_EQ(offsetOf(vb.normalSource), 28u * n);
    EXPECT_EQ(offsetOf(vb.tex0Source), 40u * n);

    releaseVertexBuffer(&vb);
    allocate(VB_XYZ | VB_NORMAL | VB_TEX0 | VB_MORPH, n, 3, 3);
    EXPECT_EQ(offsetOf(vb.normalSource), 12u * n);
    EXPECT_EQ(offsetOf(vb.tex0Source), 24u * n);
    // Keys follow the 32n bytes of base data, each with its positions and then its normals. For n
    // = 7, key 2 has positions at 80 * 7 = 560 and normals at 92 * 7 = 644, ending at 728, the
    // full 104n.
    for (int j = 0; j < 3; j++) {
        EXPECT_EQ(offsetOf(vb.keyPositionSources[j]), uintptr_t(32 + 24 * j) * n);
        EXPECT_EQ(offsetOf(vb.keyNormalSources[j]), uintptr_t(44 + 24 * j) * n);
    }
}

// ---- Uploads ----

TEST_F(VertexBufferGl, DiffuseBufferUploadsWhiteColoursAtOnce)
{
    const int n = 5;
    allocate(VB_XYZ | VB_DIFFUSE | VB_TEX0, n, 3);
    EXPECT_EQ(vb.vertexType, 3);
    EXPECT_EQ(storeSize(), 36 * n);
    // SetUp emptied the list, so whatever is in it was sent by the allocation itself, before any
    // unlock.
    EXPECT_FALSE(uploads.empty());
    // Colours lie behind the 12n bytes of positions, four floats for each vertex.
    std::vector<float> colours = readArray(12 * n, 4 * n);
    for (float c : colours) EXPECT_EQ(c, 1.0f);
    EXPECT_EQ(vb.currentKey, -1);
}

TEST_F(VertexBufferGl, BufferWithoutBonesOrColoursIsNotUploadedByAllocation)
{
    // The data reaches GL only with a later unlock, so a caller that skips it would draw from a
    // store with undefined contents.
    allocate(VB_XYZ | VB_NORMAL | VB_TEX0, 5, 3);
    EXPECT_TRUE(uploads.empty());
}

TEST_F(VertexBufferGl, EachTypeUploadsItsBlocksInOrder)
{
    const int n = 3;
    allocate(VB_XYZ | VB_DIFFUSE | VB_NORMAL | VB_TEX0 | VB_TEX1 | VB_TEX2 | VB_TYPE8, n, 3);
    ASSERT_EQ(vb.vertexType, 8);
    for (int i = 0; i < n; i++) {
        setVertexPositionXYZ(&vb, i, float(i), 10.0f + i, 20.0f + i);
        setVertexNormalXYZ(&vb, i, 0, 1, 0);
        setVertexTexCoord(&vb, i, 0.5f, 0.25f);
        setVertexTexCoord1(&vb, i, 0.75f, 0.125f);
        setVertexColor(&vb, i, 0.1f, 0.2f, 0.3f, 0.4f);
    }
    uploads.clear();
    unlockVertexBuffer(&vb);
    // positions, colours, normals, coordinates 0 and 1.
    ASSERT_EQ(uploads.size(), 5u);
    // The upload order is not the memory order: colours at 24n go up before normals at 12n. With n
    // = 3 the offsets are 0, 72, 36, 120 and 144. VB_TEX2 is set too, but type 8 has no block for
    // those coordinates, so there is no sixth upload.
    const int64_t offsets[] = {0, 24 * n, 12 * n, 40 * n, 48 * n};
    const int64_t sizes[] = {12 * n, 16 * n, 12 * n, 8 * n, 8 * n};
    for (int u = 0; u < 5; u++) {
        EXPECT_EQ(uploads[size_t(u)].offset, offsets[u]);
        EXPECT_EQ(uploads[size_t(u)].size, sizes[u]);
    }
    // glBufferSubData copies bytes without conversion, so the floats can be compared exactly.
    EXPECT_EQ(readArray(0, 3 * n), std::vector<float>(vb.positions, vb.positions + 3 * n));
    EXPECT_EQ(readArray(24 * n, 4), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(readArray(48 * n, 2), (std::vector<float>{0.75f, 0.125f}));
}

TEST_F(VertexBufferGl, BlockTheFlagsDidNotAllocateIsNotUploadedFromNull)
{
    const int n = 4;
    // Type 4 reserves a colour block at 12n and a coordinate 0 block at 28n, yet these flags
    // allocate no CPU array for either. The unlock has to test each array, because glBufferSubData
    // would read from address 0.
    allocate(VB_XYZ | VB_TEX1, n, 3);
    ASSERT_EQ(vb.vertexType, 4);
    EXPECT_EQ(vb.colours, nullptr);
    for (int i = 0; i < n; i++) setVertexTexCoord1(&vb, i, 0.5f, float(i));
    uploads.clear();
    unlockVertexBuffer(&vb);
    for (const Upload& u : uploads) EXPECT_NE(u.data, nullptr);
    // Positions and coordinates 1 went up; the colour block was skipped.
    ASSERT_EQ(uploads.size(), 2u);
    // Coordinates 1 keep their place at 36n, byte 144 here, even though the blocks before them
    // stay unfilled.
    EXPECT_EQ(uploads[1].offset, 36 * n);
    EXPECT_EQ(readArray(36 * n, 2 * n), (std::vector<float>{0.5f, 0, 0.5f, 1, 0.5f, 2, 0.5f, 3}));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(VertexBufferGl, MorphKeyUploadsAtItsOffset)
{
    const int n = 4;
    allocate(VB_XYZ | VB_NORMAL | VB_TEX0 | VB_MORPH, n, 3, 3);
    ASSERT_EQ(storeSize(), (24 * 3 + 32) * n);
    // From here on the position and normal setters write to key 2's arrays, the last of the three
    // keys.
    selectMorphKey(&vb, 2);
    for (int i = 0; i < n; i++) {
        setVertexPositionXYZ(&vb, i, 1.0f + i, 2.0f, 3.0f);
        setVertexNormalXYZ(&vb, i, 0, 0, -1);
        setVertexTexCoord(&vb, i, 9.0f, 9.0f);  // ignored while a key is selected
        setVertexColor(&vb, i, 1, 1, 1, 1);     // no colour array: nothing happens
        setVertexTexCoord1(&vb, i, 1, 1);
    }
    // The base arrays still hold the zeros from allocation, which shows that the positions went to
    // the key and the coordinates were dropped.
    EXPECT_EQ(vb.positions[0], 0.0f);
    EXPECT_EQ(vb.texCoords0[0], 0.0f);
    uploads.clear();
    unlockMorphKey(&vb);
    // The unlock also deselects the key, so later setters write to the base arrays again.
    EXPECT_EQ(vb.currentKey, -1);
    ASSERT_EQ(uploads.size(), 2u);
    // Key 2 starts at (32 + 24 * 2) * n = 80n, and its normals follow 12n bytes later.
    EXPECT_EQ(uploads[0].offset, 80 * n);
    EXPECT_EQ(uploads[1].offset, 92 * n);
    std::vector<float> key = readArray(80 * n, 3 * n);
    EXPECT_EQ(key[0], 1.0f);
    // Element 3 is the x of vertex 1, set to 1 + 1.
    EXPECT_EQ(key[3], 2.0f);
    EXPECT_EQ(readArray(92 * n, 3)[2], -1.0f);
    // With no key selected the morph unlock sends nothing.
    uploads.clear();
    unlockMorphKey(&vb);
    EXPECT_TRUE(uploads.empty());
}

TEST_F(VertexBufferGl, BoneValuesPackIndexAndWeightAndPartialUploadSendsPositionsAndNormals)
{
    const int n = 3;
    allocate(VB_XYZ | VB_NORMAL | VB_TEX0 | VB_BONES, n, 3);
    // Allocation zeroed and uploaded every bone value.
    EXPECT_EQ(readArray(12 * n, 4 * n), std::vector<float>(size_t(4 * n), 0.0f));
    // Vertex 0 gets the index first and vertex 1 the weight first. Both must pack to the same
    // value, so each setter has to repack from the stored other half. The packed value is twice
    // the index plus the weight: 2 * 7 + 0.25 = 14.25.
    setVertexBoneIndex(&vb, 0, 2, 7);
    setVertexBoneWeight(&vb, 0, 2, 0.25f);
    setVertexBoneWeight(&vb, 1, 2, 0.25f);
    setVertexBoneIndex(&vb, 1, 2, 7);
    // 300 does not fit a byte and keeps its low eight bits, 300 - 256 = 44. The packed value has
    // to use the stored byte as well: 2 * 44 + 0.5 = 88.5.
    setVertexBoneIndex(&vb, 2, 0, 300);  // one byte: 44
    setVertexBoneWeight(&vb, 2, 0, 0.5f);
    EXPECT_EQ(vb.packedBones[2], 14.25f);
    EXPECT_EQ(vb.packedBones[4 + 2], 14.25f);
    EXPECT_EQ(vb.boneIndices[8], 44);
    EXPECT_EQ(vb.packedBones[8], 88.5f);
    for (int i = 0; i < n; i++) setVertexPositionXYZ(&vb, i, 1, 2, 3);
    unlockVertexBuffer(&vb);
    // Slot 2 of vertex 0 lies two floats, 8 bytes, into the packed block.
    EXPECT_EQ(readArray(12 * n + 8, 1)[0], 14.25f);

    // Partial: positions and normals only (24n bytes), then the flag is clear.
    for (int i = 0; i < n; i++) {
        setVertexPositionXYZ(&vb, i, 5, 6, 7);
        setVertexNormalXYZ(&vb, i, 0, 1, 0);
        // Changes the packed value and, with the next line, the coordinates on the CPU side only.
        // The checks below use them to show that a partial upload leaves those blocks in GL alone.
        setVertexBoneWeight(&vb, i, 0, 0.75f);
        setVertexTexCoord(&vb, i, 0.5f, 0.5f);
    }
    // Valid for one unlock: the unlock clears it, so the next one sends every block again unless
    // it is set anew.
    vb.partialUpload = 1;
    uploads.clear();
    unlockVertexBuffer(&vb);
    EXPECT_EQ(vb.partialUpload, 0);
    int64_t bytes = 0;
    for (const Upload& u : uploads) bytes += u.size;
    EXPECT_EQ(bytes, 24 * n);
    EXPECT_EQ(readArray(0, 3), (std::vector<float>{5, 6, 7}));
    EXPECT_EQ(readArray(28 * n, 3), (std::vector<float>{0, 1, 0}));
    EXPECT_EQ(readArray(12 * n, 1)[0], 0.0f);  // packed value still the old one
    EXPECT_EQ(readArray(40 * n, 2), (std::vector<float>{0, 0}));
}

TEST_F(VertexBufferGl, IndicesGoToTheElementBuffer)
{
    allocate(VB_XYZ | VB_TEX0, 4, 6);
    setFaceIndices(&vb, 0, 0, 1, 2);
    setFaceIndices(&vb, 1, 0, 2, 3);
    unlockIndexBuffer(&vb);
    std::vector<uint32_t> out(6, 99);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, vb.elementBufferName);
    glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, 24, out.data());
    releaseElementBuffer();
    EXPECT_EQ(out, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
}

// ---- Setters ----

// A byte snapshot of every CPU array of the buffer.
std::vector<uint8_t> snapshot(const VertexBuffer& vb)
{
    // Joins the arrays that exist into one byte string, so a stray write in any of them shows up
    // in a single comparison. Absent arrays add nothing, so two snapshots are comparable only
    // while the buffer keeps the same allocation.
    std::vector<uint8_t> out;
    auto add = [&](const void* p, size_t bytes) {
        if (p) out.insert(out.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + bytes);
    };
    size_t n = size_t(vb.vertexCount);
    add(vb.positions, 12 * n);
    add(vb.normals, 12 * n);
    add(vb.colours, 16 * n);
    add(vb.texCoords0, 8 * n);
    add(vb.texCoords1, 8 * n);
    add(vb.texCoords2, 8 * n);
    add(vb.texCoords3, 8 * n);
    add(vb.boneWeights, 16 * n);
    add(vb.packedBones, 16 * n);
    // Bone indices are single bytes, four per vertex, unlike the four-float blocks above.
    add(vb.boneIndices, 4 * n);
    add(vb.indices, 4 * size_t(vb.indexCount));
    // Indexes both key tables without a null check, so a buffer with a key count above 0 must have
    // both.
    for (int k = 0; k < vb.keyCount; k++) {
        add(vb.keyPositions[k], 12 * n);
        add(vb.keyNormals[k], 12 * n);
    }
    return out;
}

TEST_F(VertexBufferGl, SettersRefuseNumbersOutsideTheBuffer)
{
    const int n = 4;
    allocate(VB_CLIENT | VB_XYZ | VB_NORMAL | VB_DIFFUSE | VB_BONES | VB_MORPH, n, 6, 2);
    // Non-zero values, so that a write landing on zeroed memory changes the snapshot.
    float xyz[3] = {1, 2, 3};
    struct Call {
        const char* name;
        // A lambda without captures converts to this plain function pointer, which lets setters
        // with different parameters share one table.
        void (*run)(VertexBuffer*, int, const float*);
    };
    const Call calls[] = {
        {"position", [](VertexBuffer* b, int i, const float* p) { setVertexPosition(b, i, p); }},
        {"positionXYZ", [](VertexBuffer* b, int i, const float*) { setVertexPositionXYZ(b, i, 1, 2, 3); }},
        {"normal", [](VertexBuffer* b, int i, const float* p) { setVertexNormal(b, i, p); }},
        {"normalXYZ", [](VertexBuffer* b, int i, const float*) { setVertexNormalXYZ(b, i, 1, 2, 3); }},
        {"texcoord", [](VertexBuffer* b, int i, const float*) { setVertexTexCoord(b, i, 1, 2); }},
        {"copy texcoord", [](VertexBuffer* b, int i, const float* p) { copyVertexTexCoord(b, i, p); }},
        {"copy texcoord1", [](VertexBuffer* b, int i, const float* p) { copyVertexTexCoord1(b, i, p); }},
        {"texcoord1", [](VertexBuffer* b, int i, const float*) { setVertexTexCoord1(b, i, 1, 2); }},
        {"texcoord2", [](VertexBuffer* b, int i, const float*) { setVertexTexCoord2(b, i, 1, 2); }},
        {"texcoord3", [](VertexBuffer* b, int i, const float*) { setVertexTexCoord3(b, i, 1, 2); }},
        {"colour", [](VertexBuffer* b, int i, const float*) { setVertexColor(b, i, 1, 2, 3, 4); }},
        {"colour opaque", [](VertexBuffer* b, int i, const float*) { setVertexColorOpaque(b, i, 1, 2, 3); }},
        {"bone weight", [](VertexBuffer* b, int i, const float*) { setVertexBoneWeight(b, i, 1, 0.5f); }},
        {"bone index", [](VertexBuffer* b, int i, const float*) { setVertexBoneIndex(b, i, 1, 3); }},
        {"face", [](VertexBuffer* b, int i, const float*) { setFaceIndices(b, i, 1, 2, 3); }},
    };
    // Taken once and reused for every call, because none of the calls in the loop may change a
    // byte.
    std::vector<uint8_t> before = snapshot(vb);
    for (const Call& c : calls) {
        // The base arrays, a valid key, and a key beyond the two allocated ones.
        for (int key : {-1, 1, 5}) {
            selectMorphKey(&vb, key);
            // One below, the first number past the end, one far past it, and 1 << 30. The last
            // overflows 32 bits when multiplied by a stride: times 4 it wraps to 0, so a check
            // made on the product would let it through. The setters have to test the number
            // itself.
            for (int i : {-1, n, n + 100, 1 << 30}) {
                // The face setter counts triangles, so its first invalid number is 6 / 3 = 2
                // rather than n. The std::string compares the characters; two plain pointers would
                // compare addresses.
                if (c.name == std::string("face") && i == n) i = 2;  // triangles: indexCount / 3 = 2
                c.run(&vb, i, xyz);
                EXPECT_EQ(snapshot(vb), before) << c.name << " at " << i << " key " << key;
            }
        }
    }
    // Bone slots outside 0..3.
    setVertexBoneWeight(&vb, 0, 4, 0.5f);
    setVertexBoneIndex(&vb, 0, -1, 3);
    EXPECT_EQ(snapshot(vb), before);
    // In range the same calls write.
    selectMorphKey(&vb, 1);
    // The last valid vertex, 3: its z is element 3 * 3 + 2 = 11, written to key 1 while the base
    // array stays 0.
    setVertexPosition(&vb, n - 1, xyz);
    EXPECT_EQ(vb.keyPositions[1][3 * (n - 1) + 2], 3.0f);
    EXPECT_EQ(vb.positions[3 * (n - 1) + 2], 0.0f);
    // Colours have no per-key arrays, so the selected key does not redirect or block this write.
    setVertexColor(&vb, n - 1, 1, 2, 3, 4);  // base arrays while a key is selected
    EXPECT_EQ(vb.colours[4 * (n - 1) + 3], 4.0f);
    // Locking the buffer also returns the setters to the base arrays.
    lockVertexBuffer(&vb);
    EXPECT_EQ(vb.currentKey, -1);
}

// ---- Release ----

TEST_F(VertexBufferGl, ReleaseDeletesTheGlBuffersAndEmptiesTheRecord)
{
    allocate(VB_XYZ | VB_NORMAL | VB_TEX0 | VB_MORPH, 6, 6, 2);
    // Saved now because release empties the record, and the names are needed afterwards to ask GL
    // about them.
    GLuint array = vb.arrayBufferName, element = vb.elementBufferName;
    ASSERT_TRUE(glIsBuffer(array));
    VertexBufferSubset s = makeVertexBufferSubset();
    appendVertexBufferSubset(&vb, s);
    appendVertexBufferSubset(&vb, s);
    // Ownership passes to the buffer: release frees this array, so it must come from new[] and the
    // test must not delete it.
    vb.faceOrder = new int32_t[2]{1, 0};
    releaseVertexBuffer(&vb);
    EXPECT_FALSE(glIsBuffer(array));
    EXPECT_FALSE(glIsBuffer(element));
    EXPECT_EQ(vb.flags, 0u);
    EXPECT_EQ(vb.positions, nullptr);
    EXPECT_EQ(vb.keyPositions, nullptr);
    EXPECT_EQ(vb.keyPositionSources, nullptr);
    EXPECT_EQ(vb.firstSubset, nullptr);
    EXPECT_EQ(vb.subsetCount, 0);
    EXPECT_EQ(vb.subsetCursorIndex, -1);
    EXPECT_EQ(vb.faceOrder, nullptr);
    // Allocated again after release.
    allocate(VB_XYZ | VB_DIFFUSE, 3, 3);
    EXPECT_EQ(vb.vertexType, 2);
    EXPECT_TRUE(glIsBuffer(vb.arrayBufferName));
}

TEST_F(VertexBufferGl, ReallocationFreesTheEarlierArraysAndKeepsTheEffect)
{
    allocate(VB_XYZ | VB_DIFFUSE, 3, 3);
    GLuint first = vb.arrayBufferName;
    vb.flags |= VB_EFFECT;
    vb.effectVar = 2.5f;
    // Called directly, because the allocate helper would overwrite flags and lose VB_EFFECT before
    // the reallocation could keep it.
    allocateVertexBuffer(&vb, 5, 6, 0);
    EXPECT_FALSE(glIsBuffer(first));
    EXPECT_EQ(vb.vertexCount, 5);
    EXPECT_TRUE(vb.flags & VB_EFFECT);
}

TEST_F(VertexBufferGl, ReleaseWaitsForTheFaceSortThenFreesTheGlBuffers)
{
    allocate(VB_XYZ | VB_DIFFUSE | VB_TEX0, 30, 30);
    GLuint array = vb.arrayBufferName;
    // -1 marks a sort in progress. It is set before the thread starts, so release cannot find an
    // idle state and run ahead of the sorter.
    vb.faceSortState.store(-1, std::memory_order_release);
    std::atomic<bool> sortDone{false};
    std::thread sorter([&] {
        // The delay makes it very likely that release is already waiting when the sorter publishes
        // its result.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        vb.faceOrder = new int32_t[10]();
        sortDone.store(true);
        // Stored last, with release ordering, so that whoever sees the 1 also sees the finished
        // faceOrder pointer.
        vb.faceSortState.store(1, std::memory_order_release);
    });
    releaseVertexBuffer(&vb);
    // True only if release returned after the sorter had written its array. Had release not
    // waited, the sorter would have put a new array into an emptied record.
    EXPECT_TRUE(sortDone.load());
    // The thread uses locals by reference and must be joined before they go out of scope;
    // destroying a joinable std::thread ends the program.
    sorter.join();
    EXPECT_FALSE(glIsBuffer(array));
    EXPECT_EQ(vb.faceOrder, nullptr);
}

// Three buffers share one compiled GLSL effect: A owns it, B and C borrow.
struct SharedEffectGl : VertexBufferGl {
    RenderDevice* device = nullptr;
    VertexBuffer b, c;
    SharedEffectScript* entry = nullptr;

    void SetUp() override
    {
        VertexBufferGl::SetUp();
        device = new RenderDevice;
        device->automaticallyCloneShaders = true;
        for (VertexBuffer* x : {&vb, &b, &c}) {
            // The base SetUp has constructed vb already. Doing it again loses nothing, since the
            // record owns no memory yet.
            x->flags = 0;
            VertexBuffer_construct(x);
            x->device = device;
            x->flags = VB_EFFECT;
        }
        // Heap-allocated and never deleted by the fixture: all three records point to this one
        // compiler, so its lifetime follows the effect's ownership.
        auto* compiler = new ShaderCompiler;
        ShaderCompiler_construct(compiler);
        compiler->target = 1;
        compiler->highLevelShaders = 1;
        compiler->passCount = 1;
        vb.compiler = compiler;
        // Empty objects are enough here, because glIsProgram and glIsShader report true for
        // created objects without source or linking.
        GLuint program = glCreateProgram();
        GLuint vs = glCreateShader(GL_VERTEX_SHADER);
        GLuint fs = glCreateShader(GL_FRAGMENT_SHADER);
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        vb.passObjects.program[0] = program;
        vb.passObjects.vertexShader[0] = vs;
        vb.passObjects.fragmentShader[0] = fs;
        entry = addSharedEffectEntry("[SHADER] TEST", &vb);
        vb.effectShared = 1;
        // The order matters: b is added first, so b inherits the effect when vb is released.
        for (VertexBuffer* x : {&b, &c}) {
            x->effectBorrowed = 1;
            x->effectOwner = &vb;
            x->compiler = compiler;
            // Copies the GL names, not the objects, so a borrower that deleted them would break
            // the effect for the other two.
            x->passObjects = vb.passObjects;
            addSharedEffectSharer(entry, x);
        }
    }
    void TearDown() override
    {
        // Borrowers go before the owner, so no hand-over takes place during teardown. Buffers a
        // test has already released are empty and pass through unchanged.
        releaseVertexBuffer(&c);
        releaseVertexBuffer(&b);
        VertexBufferGl::TearDown();
        clearSharedEffectScripts();
        // Deleted last, because the buffers point to this device while they are being released.
        delete device;
    }
};

TEST_F(SharedEffectGl, ReleasingTheOwnerHandsTheEffectToTheFirstBorrower)
{
    GLuint program = vb.passObjects.program[0];
    releaseVertexBuffer(&vb);
    EXPECT_TRUE(glIsProgram(program));
    EXPECT_EQ(entry->owner, &b);
    // b left the sharer list when it became the owner, so only c remains.
    EXPECT_EQ(entry->sharerCount, 1);
    EXPECT_EQ(b.effectShared, 1);
    EXPECT_EQ(b.effectBorrowed, 0);
    // c has to be redirected as well, or it would keep pointing to a released owner.
    EXPECT_EQ(c.effectOwner, &b);
    EXPECT_EQ(vb.compiler, nullptr);
    // Reads through the compiler pointer to show that the old owner dropped its reference without
    // destroying the object.
    EXPECT_EQ(b.compiler->passCount, 1);  // still alive

    // The borrower leaves the list; the last one deletes the objects.
    releaseVertexBuffer(&c);
    EXPECT_EQ(entry->sharerCount, 0);
    EXPECT_TRUE(glIsProgram(program));
    releaseVertexBuffer(&b);
    EXPECT_FALSE(glIsProgram(program));
    EXPECT_EQ(sharedEffectScripts.count, 0);
    EXPECT_EQ(sharedEffectScripts.first, nullptr);
}

TEST_F(SharedEffectGl, TheLastBufferOfAnEffectDeletesItsPrograms)
{
    // The borrowers leave first, then the owner's release deletes the objects.
    releaseVertexBuffer(&c);
    releaseVertexBuffer(&b);
    EXPECT_EQ(entry->sharerCount, 0);
    // The names are read before the release, which may clear them from the record.
    GLuint program = vb.passObjects.program[0];
    GLuint vs = vb.passObjects.vertexShader[0];
    releaseVertexBuffer(&vb);
    EXPECT_FALSE(glIsProgram(program));
    // GL keeps a deleted shader alive while it is attached to a program, so this holds only once
    // the program is gone or the shader has been detached.
    EXPECT_FALSE(glIsShader(vs));
    EXPECT_EQ(sharedEffectScripts.count, 0);
}

}  // namespace
