// Vertex buffers filled from mesh objects: the five paths of the builder,
// the subset keys and their unsorted list, the group split, lightmap and
// handedness coordinates, the plain fill drawn and read back, and the keys.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "mesh/mesh_generators.h"
#include "render/device/element_buffer_binding.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "tests/render/device/gl_context.h"
#include "tests/render/device/test_meshes.h"

namespace {

// Owns the buffers that the builder functions return. Tests that construct a VertexBuffer on the
// stack call releaseVertexBuffer instead, because such an object must not be deleted.
struct BufferDeleter {
    void operator()(VertexBuffer* b) const { deleteVertexBuffer(b); }
};
using BufferPtr = std::unique_ptr<VertexBuffer, BufferDeleter>;

// Reads the indices back from the GL element buffer, so the tests check what was uploaded and not
// a copy in memory. The vector starts as 0xffffffff, which no mesh here uses as an index, so a
// read that fails shows up in the comparison.
std::vector<uint32_t> gpuIndices(const VertexBuffer* vb)
{
    std::vector<uint32_t> out(size_t(vb->indexCount), 0xffffffffu);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, vb->elementBufferName);
    glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, GLsizeiptr(out.size() * 4), out.data());
    releaseElementBuffer();
    return out;
}

// Reads floats from the GL array buffer, starting at the place one of the buffer's source pointers
// names. The prefill of -99 makes a failed read visible.
std::vector<float> gpuFloats(const VertexBuffer* vb, const void* source, int floats)
{
    std::vector<float> out(size_t(floats), -99.0f);
    glBindBuffer(GL_ARRAY_BUFFER, vb->arrayBufferName);
    // With an array buffer bound, a source is a byte offset stored in a pointer type, the form
    // glVertexPointer takes, so it is converted back to a number here. The size is given in bytes,
    // four per float.
    glGetBufferSubData(GL_ARRAY_BUFFER, GLintptr(reinterpret_cast<uintptr_t>(source)), floats * 4, out.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return out;
}

// Copies the linked subsets in list order, which is the order the tests compare. The next pointers
// in the copies still lead into the buffer's own list.
std::vector<VertexBufferSubset> subsets(const VertexBuffer* vb)
{
    std::vector<VertexBufferSubset> out;
    for (VertexBufferSubset* s = vb->firstSubset; s; s = s->next) out.push_back(*s);
    return out;
}

// A strip of separate triangles: face f uses vertices 3f, 3f + 1, 3f + 2.
MeshPtr separateTriangles(int count)
{
    // No vertex is shared, so each index triple identifies its face and the order of the faces can
    // be read from the index buffer.
    std::vector<Vector3> p;
    std::vector<TestFace> f;
    for (int i = 0; i < count; i++) {
        p.push_back({float(i), 0, 0});
        p.push_back({float(i) + 1, 0, 0});
        p.push_back({float(i), 1, 0});
        f.push_back({3 * i, 3 * i + 1, 3 * i + 2});
    }
    return makeMesh(p, f);
}

// Four triangles sharing vertices: a fan around vertex 0.
MeshPtr fan4()
{
    // Six vertices serve four faces, and vertex 0 is in all of them. This lets a test tell a
    // buffer that shares vertices (6) from one that copies them per group.
    return makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 1, 0}, {-1, 0, 0}},
                    {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}});
}

// Gives each test a fresh device and three tiles that live in the fixture. The raw pointer d is
// initialised from device, so device has to be declared before it.
struct FillTest : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    RenderDevice* d = device.get();
    LightmapTile tiles[3] = {};

    // Gives the device a tile list of the three test tiles.
    void placeTiles()
    {
        // The list only points at the fixture's tiles. A test that assigns a whole tile afterwards
        // has to carry the links over, and TearDown has to unhook the list again.
        LightmapTileList& list = d->lightmapAtlas.ownTiles;
        for (int i = 0; i < 3; i++) {
            tiles[i].next = i < 2 ? &tiles[i + 1] : nullptr;
            tiles[i].previous = i > 0 ? &tiles[i - 1] : nullptr;
        }
        list.head = &tiles[0];
        list.tail = &tiles[2];
        list.count = 3;
    }
    void TearDown() override
    {
        // The list still points at tiles owned by the fixture or by a test, and fixture members
        // declared later are destroyed before the device. Emptying the list first leaves the
        // device no pointers to them. The -1 stands for no cached position.
        d->lightmapAtlas.ownTiles = LightmapTileList{nullptr, nullptr, nullptr, 0, -1, nullptr};
        freeTextureManager(d->ownSceneManager);
    }
};

TEST_F(FillTest, EmptyMeshGivesNoBuffer)
{
    // Two ways of having nothing to draw: no vertices and no faces, and a vertex without a face.
    // Both give null, with and without shared vertices requested.
    MeshPtr empty(newMeshObject());
    EXPECT_EQ(buildVertexBufferFromMeshNoLightmap(d, empty.get(), VB_XYZ), nullptr);
    MeshPtr noFaces = makeMesh({{0, 0, 0}}, {});
    EXPECT_EQ(buildVertexBufferFromMeshNoLightmap(d, noFaces.get(), VB_XYZ | VB_SHARED_VERTICES), nullptr);
}

TEST_F(FillTest, UniformMeshGetsOneWholeSubset)
{
    // All faces agree in texture, second texture and mode, so the mesh needs no split and one
    // subset covers all 12 indices.
    MeshPtr mesh = fan4();
    for (int f = 0; f < 4; f++) {
        mesh->faces[f].texture = 12;
        mesh->faces[f].texture2 = 3;
        mesh->faces[f].ref = 2;
    }
    BufferPtr vb(buildVertexBufferFromMeshNoLightmap(d, mesh.get(), VB_XYZ | VB_TEX0 | VB_SHARED_VERTICES));
    ASSERT_TRUE(vb);
    // The caller asked for shared vertices, but the flag is not kept in the finished buffer for a
    // uniform mesh.
    EXPECT_EQ(vb->flags & VB_SHARED_VERTICES, 0u);
    EXPECT_EQ(vb->vertexCount, 6);
    ASSERT_EQ(vb->subsetCount, 1);
    VertexBufferSubset s = *vb->firstSubset;
    EXPECT_EQ(s.startIndex, 0);
    // The end is exclusive: four faces of three indices give the range 0 to 12, and the vertex
    // range runs from 0 to the vertex count in the same way.
    EXPECT_EQ(s.endIndex, 12);
    EXPECT_EQ(s.minVertex, 0);
    EXPECT_EQ(s.maxVertex, 6);
    EXPECT_EQ(s.texture, 12);
    EXPECT_EQ(s.texture2, 0);  // no VB_TEXTURE2_KEY
    // The subset's mode is the ref value of its faces.
    EXPECT_EQ(s.mode, 2);
    EXPECT_EQ(vb->wholeMeshSubsets, 1);
    EXPECT_EQ(vb->hasSubsetModes, 1);  // the constructor's value
    EXPECT_EQ(gpuIndices(vb.get()), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5}));
}

TEST_F(FillTest, ModesSplitTheSharedVertexBufferThroughTheKeyList)
{
    struct Case {
        std::vector<int> modes;
        std::vector<int> subsetModes;
    };
    // The second row shows that one mode can end up in two subsets: two faces of mode 0 and two of
    // mode 1 give 0, 1, 0. Code that walks the subsets cannot count on one subset per mode. The
    // last row is uniform and gives a single subset.
    const Case cases[] = {
        {{0, 0, 1, 0}, {0, 1}},
        {{1, 0, 1, 0}, {0, 1, 0}},
        {{0, 0, 0, 0}, {0}},
    };
    for (const Case& c : cases) {
        MeshPtr mesh = fan4();
        for (int f = 0; f < 4; f++) mesh->faces[f].ref = uint8_t(c.modes[size_t(f)]);
        BufferPtr vb(buildVertexBufferFromMeshNoLightmap(d, mesh.get(), VB_XYZ | VB_TEX0 | VB_SHARED_VERTICES));
        ASSERT_TRUE(vb);
        std::vector<int> modes;
        for (const VertexBufferSubset& s : subsets(vb.get())) modes.push_back(s.mode);
        EXPECT_EQ(modes, c.subsetModes);
        // The uniform mesh keeps the constructor's 1; the others have a mode-1 subset.
        EXPECT_EQ(vb->hasSubsetModes, 1);
        EXPECT_EQ(vb->wholeMeshSubsets, 1);
    }
    // Modes 0, 0, 1, 0: mode 0 first, hasSubsetModes set from the subsets.
    MeshPtr mesh = fan4();
    // Only face 2 differs. The three faces of mode 0 fill indices 0 to 9, and face 2 follows from
    // 9.
    mesh->faces[2].ref = 1;
    BufferPtr vb(buildVertexBufferFromMeshNoLightmap(d, mesh.get(), VB_XYZ | VB_TEX0 | VB_SHARED_VERTICES));
    std::vector<VertexBufferSubset> s = subsets(vb.get());
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].startIndex, 0);
    EXPECT_EQ(s[0].endIndex, 9);
    EXPECT_EQ(s[1].startIndex, 9);
    EXPECT_EQ(vb->hasSubsetModes, 1);
    // Faces of one mode 0 with two textures: no subset with a mode.
    mesh->faces[2].ref = 0;
    // The split now comes from the texture alone. Two subsets result, both of mode 0, so
    // hasSubsetModes must drop to 0 although there is more than one subset.
    mesh->faces[2].texture = 4;
    BufferPtr plain(buildVertexBufferFromMeshNoLightmap(d, mesh.get(), VB_XYZ | VB_TEX0 | VB_SHARED_VERTICES));
    EXPECT_EQ(plain->subsetCount, 2);
    EXPECT_EQ(plain->hasSubsetModes, 0);
}

TEST_F(FillTest, KeyListWalkIsUnsorted)
{
    MeshPtr mesh = separateTriangles(5);
    // Textures 10 and 7 occur twice each, never on neighbouring faces. The two faces with 10 are
    // merged into one subset, while those with 7 stay apart.
    const int textures[5] = {5, 10, 7, 10, 7};
    for (int f = 0; f < 5; f++) mesh->faces[f].texture = int16_t(textures[f]);
    BufferPtr vb(buildVertexBufferFromMeshNoLightmap(d, mesh.get(), VB_XYZ | VB_TEX0 | VB_SHARED_VERTICES));
    ASSERT_TRUE(vb);
    std::vector<int> order;
    for (const VertexBufferSubset& s : subsets(vb.get())) order.push_back(s.texture);
    // Five faces with three textures give four subsets, in neither face order nor texture order.
    EXPECT_EQ(order, (std::vector<int>{7, 5, 10, 7}));
    // Face 5, face 1, faces 2 and 4, face 3 (one-based), uploaded.
    EXPECT_EQ(gpuIndices(vb.get()), (std::vector<uint32_t>{12, 13, 14, 0, 1, 2, 3, 4, 5, 9, 10, 11, 6, 7, 8}));
    std::vector<VertexBufferSubset> s = subsets(vb.get());
    // The subset of texture 10 follows two subsets of one face each, so it starts at 6 and its two
    // faces end at 12.
    EXPECT_EQ(s[2].startIndex, 6);
    EXPECT_EQ(s[2].endIndex, 12);
    EXPECT_EQ(s[2].minVertex, 2);   // smallest 3, minus 1
    EXPECT_EQ(s[2].maxVertex, 12);  // largest 11, plus 1
    EXPECT_EQ(s[0].maxVertex, 15);  // not above the vertex count
}

TEST_F(FillTest, SubsetKeyFieldsAndTheirWidths)
{
    struct Case {
        int texture, middle, vectors, mode;
        bool narrow;
        SubsetKeyFields expected;
    };
    // Wide fields hold ten bits each, so 1500 comes back as 476. With the narrow layout the
    // texture field takes 1500 whole, and the two fields after it shrink to nine bits, so 600
    // comes back as 88. The mode reaches 3 in the tested cases.
    const Case cases[] = {
        {3, 4, 5, 2, false, {3, 4, 5, 2}},
        {1023, 1023, 1023, 3, false, {1023, 1023, 1023, 3}},
        {1500, 0, 0, 0, false, {1500 & 1023, 0, 0, 0}},
        {1500, 0, 0, 0, true, {1500, 0, 0, 0}},
        {7, 600, 600, 1, true, {7, 600 & 511, 600 & 511, 1}},
        {7, 600, 600, 1, false, {7, 600, 600, 1}},
    };
    for (const Case& c : cases) {
        // The key is made the same way in both layouts; only decoding is told which one to read.
        // The same input (7, 600, 600, 1) therefore gives different fields in the last two cases.
        SubsetKeyFields f = decodeSubsetKey(makeSubsetKey(c.texture, c.middle, c.vectors, c.mode), c.narrow);
        EXPECT_EQ(f.texture, c.expected.texture) << c.texture;
        EXPECT_EQ(f.middle, c.expected.middle) << c.middle;
        EXPECT_EQ(f.vectorsPage, c.expected.vectorsPage);
        EXPECT_EQ(f.mode, c.expected.mode);
    }
}

TEST_F(FillTest, GroupSplitCopiesSharedVerticesPerGroup)
{
    // Vertex 0 is used by faces of groups 0 and 2; vertex 6 by no face.
    MeshPtr mesh = makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 1, 0}, {-1, 0, 0}, {9, 9, 9}},
                            {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}});
    // Faces 0 and 1 keep group 0, and faces 2 and 3 move to group 2, which leaves group 1 empty
    // between them.
    mesh->faces[2].tag = 2;
    mesh->faces[3].tag = 2;
    BufferPtr vb(buildVertexBufferFromMeshNoLightmap(d, mesh.get(), VB_XYZ | VB_TEX0 | VB_VERTEX_MAP));
    ASSERT_TRUE(vb);
    // Group 0: 0 1 2 3; group 1: none; group 2: 0 3 4 5.
    EXPECT_EQ(vb->vertexCount, 8);
    // The map leads from a buffer vertex to its mesh vertex. Mesh vertices 0 and 3 are used by
    // both groups and so appear twice, at 0 and 4 and at 3 and 5. Vertex 6 does not appear.
    EXPECT_EQ(std::vector<int>(vb->vertexMap, vb->vertexMap + 8), (std::vector<int>{0, 1, 2, 3, 0, 3, 4, 5}));
    std::vector<VertexBufferSubset> s = subsets(vb.get());
    // The empty group 1 gets no subset, so a subset's place in the list is not its group number;
    // that is kept in extra.
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].extra, 0);
    EXPECT_EQ(s[1].extra, 2);
    // The indices of group 2 point at its own copies: face 2 with mesh vertices 0, 3, 4 becomes 4,
    // 5, 6, and face 3 with 0, 4, 5 becomes 4, 6, 7.
    EXPECT_EQ(gpuIndices(vb.get()), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
    EXPECT_EQ(vb->wholeMeshSubsets, 1);
    EXPECT_EQ(vb->hasSubsetModes, 0);

    // All group 0: one buffer vertex per used mesh vertex, the unused left out.
    for (int f = 0; f < 4; f++) mesh->faces[f].tag = 0;
    BufferPtr one(buildVertexBufferFromMeshNoLightmap(d, mesh.get(), VB_XYZ | VB_TEX0));
    EXPECT_EQ(one->vertexCount, 6);
    EXPECT_EQ(one->subsetCount, 1);
}

TEST_F(FillTest, FaceGroupsOutsideTheSlotsAreClamped)
{
    MeshPtr mesh = separateTriangles(3);
    // Two tags lie outside the range 0 to 7 and one is its upper end.
    mesh->faces[0].tag = 12;
    mesh->faces[1].tag = -3;
    mesh->faces[2].tag = 7;
    BufferPtr vb(buildVertexBufferFromMeshNoLightmap(d, mesh.get(), VB_XYZ | VB_TEX0));
    ASSERT_TRUE(vb);
    EXPECT_EQ(vb->vertexCount, 9);
    std::vector<int> groups;
    for (const VertexBufferSubset& s : subsets(vb.get())) groups.push_back(s.extra);
    // Three faces land in the two groups 0 and 7. The nine indices below show that no face was
    // dropped for its tag.
    EXPECT_EQ(groups, (std::vector<int>{0, 7}));
    EXPECT_EQ(vb->indexCount, 9);
}

TEST_F(FillTest, LightmapCoordinatesComeFromTheFacesTile)
{
    placeTiles();
    // Assigning the whole tile would wipe the links set by placeTiles, so they are passed through.
    // Tile 0 is 4 x 4 units at the origin of page 1; tile 1 is 2 x 2 units, offset by (1, 2)
    // inside cell (2, 1) of page 3.
    tiles[0] = LightmapTile{1, 0, 0, nullptr, 0, 0, 4, 4, tiles[0].next, nullptr, 0};
    tiles[1] = LightmapTile{3, 2, 1, nullptr, 1, 2, 2, 2, tiles[1].next, tiles[1].previous, 0};
    LightmapTile* entries[3] = {&tiles[0], &tiles[1], &tiles[2]};
    MeshPtr mesh = separateTriangles(2);
    // With the same coordinates on all six vertices, differences in the result can come only from
    // the tile a face names.
    for (int i = 0; i < 6; i++) mesh->vertices[i].uv2 = {0.5f, 1.0f};
    mesh->faces[0].group = 1;  // tile 1
    mesh->faces[1].group = 9;  // not below the tile count: tile 0
    uint32_t flags = VB_XYZ | VB_DIFFUSE | VB_TEX0 | VB_LIGHTMAP;
    BufferPtr vb(buildVertexBufferFromMesh(d, mesh.get(), flags, entries));
    ASSERT_TRUE(vb);
    ASSERT_EQ(vb->vertexType, 6);
    // cell fraction 16 / 128, unit fraction a quarter of it.
    const float unit = 0.03125f, cell = 0.125f;
    // A coordinate is scaled by the tile's size, then moved by its offset in the cell and by the
    // cell's place on the page. For tile 1 that is u = 0.03125 + 0.03125 + 0.25 = 0.3125 and v =
    // 0.0625 + 0.0625 + 0.125 = 0.25.
    float u1 = 2 * unit * 0.5f + 1 * unit + 2 * cell, v1 = 2 * unit * 1.0f + 2 * unit + 1 * cell;
    float u0 = 4 * unit * 0.5f, v0 = 4 * unit * 1.0f;
    std::vector<float> tex1 = gpuFloats(vb.get(), vb->tex1Source, 12);
    // Two floats per vertex: the first six belong to face 0, the next six to face 1.
    for (int k = 0; k < 3; k++) {
        EXPECT_FLOAT_EQ(tex1[size_t(2 * k)], u1);
        EXPECT_FLOAT_EQ(tex1[size_t(2 * k + 1)], v1);
        EXPECT_FLOAT_EQ(tex1[size_t(6 + 2 * k)], u0);
        EXPECT_FLOAT_EQ(tex1[size_t(6 + 2 * k + 1)], v0);
    }
    // Pages in the key, in face order: the walk appends the second key.
    std::vector<int> pages;
    for (const VertexBufferSubset& s : subsets(vb.get())) pages.push_back(s.lightmapPage);
    EXPECT_EQ(pages, (std::vector<int>{3, 1}));
    // Group-split colours come from the vertices.
    EXPECT_EQ(gpuFloats(vb.get(), vb->colourSource, 4), (std::vector<float>{1, 1, 1, 1}));
}

// Faces read the tile at the list position their entry names (group for the
// lightmap coordinates, aux for coordinates 2), tile 0 for an entry outside
// 0 to count - 1, the last tile where the list is shorter than its count.
// The list's cached position is left where the walk to the highest tile
// named (tile 0 aside) ends, and a walk from a cached position reaches the
// same tiles, so that buffers built in turn step on along the list.
TEST_F(FillTest, FacesReadTheTilesAtTheirListPositions)
{
    struct Case {
        int linked, count;            // tiles in the list, and its count
        std::vector<int> group, aux;  // per face
        int cachedBefore;             // -1: no cached position
        int cachedAfter;
    };
    // Row two starts at cached position 10 and needs 9 as its highest tile, so the cache moves
    // back. Row four names no tile inside the list, so the cache stays at 4. In the last row 13 is
    // below the count of 14 and therefore valid, but only ten tiles are linked, so the walk ends
    // at position 9.
    const Case cases[] = {
        {12, 12, {5, 7, 6}, {5, 5, 5}, -1, 7},
        {12, 12, {5, 7, 6}, {9, 2, 5}, 10, 9},
        {12, 12, {0, 11, 0}, {0, 0, 0}, 3, 11},
        {12, 12, {-1, 12, 400}, {0, 0, -7}, 4, 4},  // tile 0 only: no walk
        {12, 12, {3, 3, 3}, {3, 3, 3}, 11, 3},
        {10, 14, {13, 2, 9}, {0, 0, 0}, -1, 9},  // positions past the tenth give the tenth
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << "group " << t.group[0] << "," << t.group[1] << "," << t.group[2] << " aux "
                                        << t.aux[0] << " count " << t.count);
        // These tiles live only for one round of the loop, which is why the device's list is
        // emptied at the end of it.
        std::vector<LightmapTile> list(size_t(t.linked));
        for (int i = 0; i < t.linked; i++) {
            list[size_t(i)].page = 2 + i;
            // The column rises and the row falls with the position, so both coordinates name the
            // tile. Position 7 gives u = 7 x 0.125 = 0.875 and v = 13 x 0.125 = 1.625.
            list[size_t(i)].cellX = i;
            list[size_t(i)].cellY = 20 - i;
            list[size_t(i)].width = 4;
            list[size_t(i)].next = i + 1 < t.linked ? &list[size_t(i + 1)] : nullptr;
            list[size_t(i)].previous = i > 0 ? &list[size_t(i - 1)] : nullptr;
        }
        // This local name hides the fixture's tile array; here it is the device's list itself.
        LightmapTileList& tiles = d->lightmapAtlas.ownTiles;
        // The cached index and the cached tile have to be set as a pair, since a walk starts at
        // the tile and counts from the index.
        tiles =
            LightmapTileList{&list[0], &list.back(),   nullptr,
                             t.count,  t.cachedBefore, t.cachedBefore >= 0 ? &list[size_t(t.cachedBefore)] : nullptr};
        MeshPtr mesh = separateTriangles(3);
        for (int f = 0; f < 3; f++) {
            mesh->faces[f].group = t.group[size_t(f)];
            mesh->faces[f].aux = t.aux[size_t(f)];
        }
        uint32_t flags = VB_XYZ | VB_TEX0 | VB_LIGHTMAP | VB_TEX2 | VB_SHARED_VERTICES;
        // No entry array is passed, so the builder has to find the tiles through the device's
        // list. That makes the walk and its cache take part.
        BufferPtr vb(buildVertexBufferFromMesh(d, mesh.get(), flags, nullptr));
        ASSERT_TRUE(vb);
        // The order of the two rules matters. An entry is first checked against the count, which
        // sends -7 or 400 to tile 0, and only then limited to the linked tiles, which sends 13 to
        // 9.
        auto expected = [&](int entry) {
            if (entry < 0 || entry >= t.count) entry = 0;
            return std::min(entry, t.linked - 1);
        };
        const float cell = 0.125f;
        for (int f = 0; f < 3; f++) {
            int g = expected(t.group[size_t(f)]), a = expected(t.aux[size_t(f)]);
            for (int k = 0; k < 3; k++) {
                // The triangles share no vertices, so face f owns the buffer vertices 3f to 3f +
                // 2.
                int v = 3 * f + k;  // uv2 (0, 0): the tile's cell origin
                EXPECT_FLOAT_EQ(vb->texCoords1[2 * v], float(g) * cell) << "face " << f;
                EXPECT_FLOAT_EQ(vb->texCoords1[2 * v + 1], float(20 - g) * cell) << "face " << f;
                EXPECT_FLOAT_EQ(vb->texCoords2[2 * v], float(a) * cell) << "face " << f;
            }
        }
        EXPECT_EQ(tiles.cachedIndex, t.cachedAfter);
        if (t.cachedAfter >= 0) {
            EXPECT_EQ(tiles.cachedTile, &list[size_t(t.cachedAfter)]);
        }
        // The tiles are about to be destroyed with this round's vector, so the device must not
        // keep pointers to them, the cached one included.
        tiles = LightmapTileList{nullptr, nullptr, nullptr, 0, -1, nullptr};
    }
}

TEST_F(FillTest, SharedVerticesWithAtlasEntriesAndTheSecondEntry)
{
    placeTiles();
    // Only tile 2 gets a page and a cell, so a value of 6 or an offset of one cell can come from
    // no other tile.
    tiles[2].page = 6;
    tiles[2].cellX = 1;
    tiles[2].width = 1;
    LightmapTile* entries[3] = {&tiles[0], &tiles[1], &tiles[2]};
    MeshPtr mesh = fan4();
    // A colour other than white, so the check below can tell whether the vertex colours were used.
    for (int i = 0; i < 6; i++) mesh->vertices[i].colour[0] = 0.25f;
    for (int f = 0; f < 4; f++) mesh->faces[f].aux = 2;
    uint32_t flags = VB_XYZ | VB_DIFFUSE | VB_TEX0 | VB_TEX2 | VB_NORMAL | VB_TEX3 | VB_SHARED_VERTICES;
    BufferPtr vb(buildVertexBufferFromMesh(d, mesh.get(), flags, entries));
    ASSERT_TRUE(vb);
    EXPECT_EQ(vb->vertexCount, 6);
    EXPECT_EQ(vb->vertexType, 9);
    ASSERT_EQ(vb->subsetCount, 1);
    // All faces name tile 2 through aux, so the mesh stays one subset and its vectors page is the
    // page of that tile.
    EXPECT_EQ(vb->firstSubset->vectorsPage, 6);
    // Path 1 writes white colours, not the vertex colours.
    EXPECT_EQ(vb->colours[0], 1.0f);
    // Texture coordinates 2 from tile 2: uv2 (0, 0) lands on the cell origin.
    EXPECT_FLOAT_EQ(vb->texCoords2[0], 0.125f);
    EXPECT_FLOAT_EQ(vb->texCoords2[1], 0.0f);
}

TEST_F(FillTest, WideKeysWithAtlasEntriesNarrowWithout)
{
    placeTiles();
    LightmapTile* entries[3] = {&tiles[0], &tiles[1], &tiles[2]};
    MeshPtr mesh = separateTriangles(1);
    // 1500 needs eleven bits, one more than the wide key layout gives a texture.
    mesh->faces[0].texture = 1500;
    BufferPtr plain(buildVertexBufferFromMeshNoLightmap(d, mesh.get(), VB_XYZ | VB_TEX0));
    BufferPtr atlas(buildVertexBufferFromMesh(d, mesh.get(), VB_XYZ | VB_TEX0, entries));
    // Without atlas entries the number survives. With them the key keeps ten bits for the texture,
    // and 1500 reads back as 476.
    EXPECT_EQ(plain->firstSubset->texture, 1500);
    EXPECT_EQ(atlas->firstSubset->texture, 1500 & 1023);
}

TEST_F(FillTest, TileListWithoutTilesGivesCoordinatesAtTheOrigin)
{
    MeshPtr mesh = separateTriangles(2);
    // placeTiles is not called here, so the list is empty. The coordinates are not zero, so zeros
    // in the result show that they were not simply copied.
    for (int i = 0; i < 6; i++) mesh->vertices[i].uv2 = {0.5f, 0.5f};
    // With a count of zero every entry is out of range, the default one of face 0 as well as this
    // one.
    mesh->faces[1].group = 3;
    BufferPtr vb(buildVertexBufferFromMeshNoLightmap(d, mesh.get(), VB_XYZ | VB_DIFFUSE | VB_TEX0 | VB_LIGHTMAP));
    ASSERT_TRUE(vb);
    for (int i = 0; i < 12; i++) EXPECT_EQ(vb->texCoords1[i], 0.0f);
    EXPECT_EQ(vb->firstSubset->lightmapPage, 0);
}

TEST_F(FillTest, HandednessInCoordinates3)
{
    // Face 0 winds counter-clockwise in (u, v), face 1 clockwise.
    MeshPtr mesh = makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1}, {1, 0, 1}}, {{0, 1, 2}, {3, 4, 5}});
    // The edges from vertex 3 are (0, 1) and (1, 0) in (u, v). Their cross product is 0 x 0 - 1 x
    // 1 = -1, which makes the face clockwise.
    mesh->vertices[3].uv = {0, 0};
    mesh->vertices[4].uv = {0, 1};
    mesh->vertices[5].uv = {1, 0};
    BufferPtr vb(buildVertexBufferFromMeshNoLightmap(d, mesh.get(), VB_XYZ | VB_NORMAL | VB_TEX0 | VB_TEX3));
    ASSERT_TRUE(vb);
    ASSERT_NE(vb->texCoords3, nullptr);
    // The sign goes into the first coordinate of each vertex and the second is always 1. The faces
    // share no vertices, so the two signs cannot collide.
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(vb->texCoords3[2 * k], 1.0f);
        EXPECT_EQ(vb->texCoords3[2 * k + 1], 1.0f);
        EXPECT_EQ(vb->texCoords3[6 + 2 * k], -1.0f);
        EXPECT_EQ(vb->texCoords3[6 + 2 * k + 1], 1.0f);
    }
}

TEST_F(FillTest, MeshKeysBecomeMorphKeys)
{
    MeshPtr mesh = fan4();
    mesh->faces[1].texture = 2;  // not uniform: the shared-vertex key path
    MeshObject_allocateKeys(mesh.get(), 2);
    for (int k = 0; k < 2; k++)
        for (int i = 0; i < 6; i++) {
            // The x value names the key and the y value names the vertex, so a mix-up of either
            // shows in the floats read back.
            mesh->keys[k][i].pos = {float(k + 1), float(i), 0};
            mesh->keys[k][i].normal = {0, 0, 1};
        }
    uint32_t flags = VB_XYZ | VB_NORMAL | VB_TEX0 | VB_MORPH | VB_MESH_KEYS | VB_SHARED_VERTICES;
    BufferPtr vb(buildVertexBufferFromMeshNoLightmap(d, mesh.get(), flags));
    ASSERT_TRUE(vb);
    EXPECT_EQ(vb->keyCount, 2);
    EXPECT_EQ(vb->subsetCount, 2);
    // Six vertices of three floats each. Key 1 has x = 1 + 1 = 2, and y of vertex 5 lies at float
    // 3 x 5 + 1 = 16.
    std::vector<float> key1 = gpuFloats(vb.get(), vb->keyPositionSources[1], 18);
    EXPECT_EQ(key1[0], 2.0f);
    EXPECT_EQ(key1[3 * 5 + 1], 5.0f);
    // The base positions stay those of the mesh; the keys are stored beside them and do not
    // replace them.
    std::vector<float> base = gpuFloats(vb.get(), vb->positionSource, 3);
    EXPECT_EQ(base, (std::vector<float>{0, 0, 0}));
}

TEST_F(FillTest, PlainFillTakesCornerCoordinatesAndDraws)
{
    // A quad of two faces in front of the camera, red vertices.
    MeshPtr mesh = makeMesh({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
    for (int i = 0; i < 4; i++) {
        float* c = mesh->vertices[i].colour;
        c[0] = 1;
        c[1] = 0;
        c[2] = 0;
        c[3] = 1;
    }
    // Corner 2 of face 1 is mesh vertex 3, whose coordinates are floats 6 and 7 of the buffer.
    // Without VB_VERTEX_UV the plain fill reads the faces' corner coordinates.
    mesh->faces[1].cornerUV[2] = {0.25f, 0.75f};  // the later face wins at vertex 3
    VertexBuffer vb;
    vb.flags = 0;
    VertexBuffer_construct(&vb);
    fillVertexBufferFromMesh(&vb, mesh.get(), VB_XYZ | VB_DIFFUSE | VB_TEX0);
    // The plain fill builds no subsets, so the draw below passes the whole index range at once.
    EXPECT_EQ(vb.wholeMeshSubsets, 0);
    EXPECT_EQ(vb.subsetCount, 0);
    EXPECT_EQ(gpuFloats(&vb, vb.tex0Source, 8)[6], 0.25f);
    EXPECT_EQ(gpuIndices(&vb), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));

    // Draw it from the GL buffers with the block offsets into a framebuffer
    // of our own and read back.
    GLuint fbo = 0, colour = 0;
    glGenFramebuffers(1, &fbo);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 64, 64);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, 64, 64);
    // Depth test, culling, texturing and a bound program could each hide or recolour the quad, so
    // they are switched off before the draw.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_TEXTURE_2D);
    glUseProgram(0);
    // A device's draws leave its attribute arrays enabled for the next one;
    // an enabled generic array 0 would stand in for this draw's positions.
    GLint attributes = 0;
    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &attributes);
    for (GLint i = 0; i < attributes; i++) glDisableVertexAttribArray(GLuint(i));
    forgetVertexArrays();
    // With identity matrices the corners at -1 and 1 are clip coordinates, so the quad covers the
    // whole 64 x 64 target.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The background is blue and the quad red. A centre pixel with red 255 and blue 0 therefore
    // proves that the quad was drawn with the buffer's colours.
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindBuffer(GL_ARRAY_BUFFER, vb.arrayBufferName);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, vb.elementBufferName);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    // The pointer calls take the sources as offsets into the array buffer bound at that moment, so
    // the buffer has to be bound before them.
    glVertexPointer(3, GL_FLOAT, 0, vb.positionSource);
    glColorPointer(4, GL_FLOAT, 0, vb.colourSource);
    // The null pointer is offset 0 in the bound element buffer, where the indices begin.
    glDrawElements(GL_TRIANGLES, vb.indexCount, GL_UNSIGNED_INT, nullptr);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    releaseElementBuffer();
    uint8_t pixel[4] = {};
    // The read has to come before framebuffer 0 is bound again, because it reads from the bound
    // framebuffer.
    glReadPixels(32, 32, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0], 255);
    EXPECT_EQ(pixel[2], 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteRenderbuffers(1, &colour);
    // GL keeps an error until it is asked for, so this one check covers the calls before it as
    // well.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    releaseVertexBuffer(&vb);
}

TEST_F(FillTest, PlainFillWithVertexCoordinatesAndAlternateColours)
{
    // Only vertex 1 is changed, so its values are found at floats 2 and 3 of the coordinates and
    // at 4 to 7 of the colours.
    MeshPtr mesh = separateTriangles(1);
    mesh->vertices[1].uv = {0.5f, 0.75f};
    mesh->vertices[1].uv2 = {0.125f, 0.25f};
    mesh->vertices[1].pos2 = {0.1f, 0.2f, 0.3f};
    mesh->vertices[1].altAlpha = 0.5f;
    // A value that must not appear: VB_VERTEX_UV makes the fill take the vertex's own coordinates
    // in place of the face corner's.
    mesh->faces[0].cornerUV[1] = {9, 9};
    VertexBuffer vb;
    vb.flags = 0;
    VertexBuffer_construct(&vb);
    // VB_ALT_COLOR takes red, green and blue from pos2 and alpha from altAlpha. VB_TEX1 without a
    // lightmap flag copies uv2 as it is, with no tile applied.
    fillVertexBufferFromMesh(&vb, mesh.get(), VB_XYZ | VB_DIFFUSE | VB_TEX0 | VB_TEX1 | VB_VERTEX_UV | VB_ALT_COLOR);
    EXPECT_EQ(vb.texCoords0[2], 0.5f);
    EXPECT_EQ(vb.texCoords0[3], 0.75f);
    EXPECT_EQ(vb.texCoords1[2], 0.125f);
    EXPECT_EQ(vb.colours[4], 0.1f);
    EXPECT_EQ(vb.colours[6], 0.3f);
    EXPECT_EQ(vb.colours[7], 0.5f);  // the alternate alpha
    releaseVertexBuffer(&vb);
}

TEST_F(FillTest, UnitCube)
{
    VertexBuffer vb;
    vb.flags = 0;
    VertexBuffer_construct(&vb);
    fillVertexBufferUnitCube(&vb);
    // The box builder's 8 shared vertices and 12 faces, type 3.
    EXPECT_EQ(vb.flags, VB_XYZ | VB_DIFFUSE | VB_TEX0 | VB_VERTEX_UV);
    EXPECT_EQ(vb.vertexType, 3);
    EXPECT_EQ(vb.vertexCount, 8);
    EXPECT_EQ(vb.indexCount, 36);
    // 8 vertices x 3 floats. A side of 1 centred on the origin puts each coordinate at half a
    // unit, so only the sign can differ.
    for (int i = 0; i < 24; i++) EXPECT_EQ(std::fabs(vb.positions[i]), 0.5f);
    // Colours and coordinates are the box vertices' own (the plain fill).
    MeshPtr box(newMeshObject());
    // The same box is built again on its own, so the uploaded data is compared with the source
    // mesh and not with constants.
    buildBoxMesh(box.get(), 1, 1, 1);
    std::vector<float> colours = gpuFloats(&vb, vb.colourSource, 32), uv = gpuFloats(&vb, vb.tex0Source, 16);
    for (int i = 0; i < 8; i++) {
        for (int c = 0; c < 4; c++) EXPECT_EQ(colours[size_t(4 * i + c)], box->vertices[i].colour[c]);
        EXPECT_EQ(uv[size_t(2 * i)], box->vertices[i].uv.x);
        EXPECT_EQ(uv[size_t(2 * i + 1)], box->vertices[i].uv.y);
    }
    releaseVertexBuffer(&vb);
}

}  // namespace
