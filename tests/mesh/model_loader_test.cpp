// The model loader: detection and the three simple kinds, the chunk stream
// with its tags, limits and cuts, the lists, material application and the
// evaluation of node matrices and skins.
#include "mesh/model_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/file_bytes.h"
#include "tests/mesh/model_chunks.h"

namespace {

// Callers take c_str() of the returned temporary, which lives only to the end of the full
// expression, so it goes straight into the call and is not kept in a pointer.
std::string dataPath(const char* name) { return std::string(KRU_TEST_DATA_DIR) + "/models/" + name; }

// A failed read marks the test as failed but still returns the vector, because gtest's fatal
// ASSERT forms compile only in functions returning void.
std::vector<uint8_t> readData(const char* name)
{
    std::vector<uint8_t> bytes;
    EXPECT_EQ(readFileBytes(dataPath(name).c_str(), bytes), 1) << name;
    return bytes;
}

// A loader of its own per test, released at the end.
struct Loader {
    ModelLoader loader;
    // Runs on every way out of the scope, including the early return of a failed ASSERT and after
    // a rejected load. ListsAndLookups also releases by hand first, so releasing twice has to stay
    // harmless.
    ~Loader() { releaseModel(&loader); }
    ModelLoader* operator->() { return &loader; }
    ModelLoader* get() { return &loader; }
};

// The test-side writer of chunk streams.
struct Chunks : ModelChunkWriter<Chunks> {
    // Writes the name with its NUL, the parent id and twenty floats: x, y, z and seven fixed
    // values here, ten more fixed values below. For the name "a" that is 2 + 4 + 80 = 86 bytes.
    // The stream has no field names, so one value more or less shifts all that follows.
    Chunks& transform(const char* name, int parent, float x = 0, float y = 0, float z = 0)
    {
        text(name).i(parent).f(x).f(y).f(z).f(0).f(0).f(0).f(1).f(1).f(1).f(1);
        return f(0).f(0).f(0).f(0).f(0).f(0).f(1).f(1).f(1).f(1);
    }
    // A MESH chunk of one triangle; vertexCount and faceCount as given.
    Chunks& triangle(int node, const char* name, int parent, int flags = 0, int faceCount = 1, int corner = 2)
    {
        // The vertex count is fixed at 3, so corner 2 is the last valid index and 3 the first
        // invalid one. The face count is written as passed and the loop below writes as many
        // faces, which keeps header and data in step.
        tag("MESH").i(flags).i(node).transform(name, parent).i(3).i(faceCount);
        // Five floats a vertex (20 bytes), of which only the first differs: 0, 1, 2. A face below
        // takes five ints, the three corners first.
        for (int k = 0; k < 3; k++) f(float(k)).f(0).f(0).f(0).f(0);
        for (int k = 0; k < faceCount; k++) i(0).i(1).i(corner).i(0).i(0);
        return *this;
    }
    bool load(ModelLoader* loader) const { return loadModelChunks(loader, bytes.data(), bytes.size()); }
};

TEST(ModelLoader, SimpleKindsTable)
{
    struct Case {
        const char* file;
        bool ok;
        const char* name;
        int vertices, faces, keys;
    };
    // The expected name also tells which reader took the file: OBJECT, MORPH for the one with a
    // key, or OBJ94. Rejected rows carry nullptr, which is not compared because the loop moves on
    // before the name checks.
    const Case cases[] = {
        {"v10_empty.3d", true, "OBJECT", 0, 0, 0},     {"v10_triangle.3d", true, "OBJECT", 3, 1, 0},
        {"v10_bad_index.3d", false, nullptr, 0, 0, 0}, {"v10_negative_faces.3d", false, nullptr, 0, 0, 0},
        {"v10_short.3d", false, nullptr, 0, 0, 0},     {"bang_plain.b", true, "OBJECT", 3, 1, 0},
        {"bang_morph.b", true, "MORPH", 3, 1, 1},      {"bang_partial.b", true, "OBJECT", 3, 1, 0},
        {"bang_bad_index.b", false, nullptr, 0, 0, 0}, {"obj94_quad.obj", true, "OBJ94", 4, 3, 0},
        {"obj94_bad.obj", false, nullptr, 0, 0, 0},    {"obj94_signature_at_0.obj", false, nullptr, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Loader loader;
        bool ok = loadModelFile(loader.get(), dataPath(c.file).c_str());
        EXPECT_EQ(ok, c.ok) << c.file;
        if (!c.ok) {
            EXPECT_EQ(loader->nodes.count, 0) << c.file;  // no half-built node
            continue;
        }
        // Fatal, because the next line follows the list head. A failure here also ends the
        // remaining rows of the table.
        ASSERT_EQ(loader->nodes.count, 1) << c.file;
        ModelNode* node = loader->nodes.head;
        EXPECT_EQ(node->id, 0);
        EXPECT_EQ(node->name, c.name) << c.file;
        EXPECT_EQ(node->flags, 1);
        ASSERT_NE(node->mesh, nullptr);
        EXPECT_STREQ(node->mesh->name, c.name);
        EXPECT_EQ(node->mesh->vertexCount, c.vertices) << c.file;
        EXPECT_EQ(node->mesh->faceCount, c.faces) << c.file;
        EXPECT_EQ(node->mesh->keyCount, c.keys) << c.file;
        for (int i = 0; i < node->mesh->vertexCount; i++) EXPECT_EQ(node->mesh->vertices[i].colour[3], 1.0f);
    }
    Loader missing;
    EXPECT_FALSE(loadModelFile(missing.get(), dataPath("no_such_file").c_str()));
}

TEST(ModelLoader, BangFixedPointAndMorphKey)
{
    Loader loader;
    ASSERT_TRUE(loadModelFile(loader.get(), dataPath("bang_morph.b").c_str()));
    MeshObject* mesh = loader->nodes.head->mesh;
    EXPECT_EQ(mesh->vertices[0].pos.y, -1.0f);  // y = 256
    // The low byte 0x00 gives u = 0 and the high byte 0xFF gives v = 255 / 255 = 1.
    EXPECT_EQ(mesh->vertices[0].uv.x, 0.0f);    // word 0xFF00
    EXPECT_EQ(mesh->vertices[0].uv.y, 1.0f);
    EXPECT_EQ(mesh->vertices[1].pos.x, 1.0f);
    // Morph data is indexed by key first, then by vertex.
    EXPECT_EQ(mesh->keys[0][0].pos.x, 2.0f);
    EXPECT_EQ(mesh->keys[0][1].pos.y, -2.0f);
}

TEST(ModelLoader, Obj94QuadSplitsInTwo)
{
    Loader loader;
    ASSERT_TRUE(loadModelFile(loader.get(), dataPath("obj94_quad.obj").c_str()));
    MeshObject* mesh = loader->nodes.head->mesh;
    // The quad 0, 1, 2, 3 is cut along the diagonal from 0 to 2. The third row repeats the second,
    // which agrees with the three faces that the table in SimpleKindsTable expects of this file.
    const int expected[3][3] = {{0, 1, 2}, {0, 2, 3}, {0, 2, 3}};
    for (int f = 0; f < 3; f++) {
        for (int k = 0; k < 3; k++) EXPECT_EQ(mesh->faces[f].v[k], expected[f][k]);
    }
    EXPECT_EQ(mesh->vertices[2].pos.y, -1.0f);
}

TEST(ModelLoader, ChunkedSceneNodesMaterialsTexturesAndKeys)
{
    // Both files have to give the same scene, so each expectation in the loop holds for the two of
    // them.
    for (const char* file : {"scene.3dc", "scene_one_block.3dc"}) {
        Loader loader;
        ASSERT_TRUE(loadModelFile(loader.get(), dataPath(file).c_str())) << file;
        ASSERT_EQ(loader->nodes.count, 5) << file;
        EXPECT_EQ(loader->info[1], 10);
        EXPECT_EQ(loader->info[2], 25);
        ASSERT_EQ(loader->textures.count, 2);
        ASSERT_EQ(loader->materials.count, 2);
        ModelMaterial* material = getModelMaterial(loader.get(), 0);
        ASSERT_EQ(material->textureIndex, 1);
        EXPECT_EQ(getModelTexture(loader.get(), material->textureIndex)->name, "maps/Second.PNG");
        EXPECT_EQ(material->colour3[2], 1.0f);

        ModelNode* root = findModelNodeByName(loader.get(), "root");
        ModelNode* child = findModelNodeByName(loader.get(), "child");
        ASSERT_NE(root, nullptr);
        ASSERT_NE(child, nullptr);
        // A look-up by name leaves the list's cursor on the node it found. This check therefore
        // depends on "child" being the last name looked up; another look-up in between would move
        // the cursor.
        EXPECT_EQ(loader->nodes.cursor, child);
        EXPECT_EQ(root->framePair[1], 10);
        EXPECT_EQ(child->parentId, 1);
        // ANI2, 10 bits per axis between (0, 0, 0) and (2, 4, 8).
        ASSERT_EQ(root->mesh->keyCount, 1);
        const KeyVertex* key = root->mesh->keys[0];
        // A full 10-bit field, 1023, lands on the upper bound of its axis, so vertex 0 reads (2,
        // 4, 8). A zero field gives the lower bound exactly, which is why the zeros are compared
        // with EXPECT_EQ and the scaled values with a tolerance.
        EXPECT_FLOAT_EQ(key[0].pos.x, 2);
        EXPECT_FLOAT_EQ(key[0].pos.y, 4);
        EXPECT_FLOAT_EQ(key[0].pos.z, 8);
        EXPECT_EQ(key[1].pos.x, 0.0f);
        EXPECT_EQ(key[1].pos.z, 0.0f);
        EXPECT_FLOAT_EQ(key[2].pos.z, 8);
        EXPECT_EQ(key[2].pos.y, 0.0f);
        EXPECT_STREQ(root->mesh->text, "key0");
        EXPECT_EQ(root->keyParameter, 5);
        // Two ANIM records of frame 5: one key with the second rotation.
        ASSERT_EQ(child->keyListCount, 1);
        EXPECT_EQ(child->keyHead->frame, 5);
        EXPECT_FLOAT_EQ(child->keyHead->rotation->y, 1);
        EXPECT_EQ(child->keyHead->position->x, 0.0f);
        EXPECT_EQ(child->keyParameter, 25);
        ModelNode* skinned = findModelNodeByName(loader.get(), "skinned");
        ASSERT_NE(skinned->mesh->skinInfluences, nullptr);
        EXPECT_EQ(skinned->mesh->skinInfluences[0].count, 1);
        EXPECT_EQ(skinned->mesh->skinInfluences[0].firstBones[0], 1);
        EXPECT_NE(findModelNodeByName(loader.get(), "camera"), nullptr);
        EXPECT_NE(findModelNodeByName(loader.get(), "light"), nullptr);
        EXPECT_EQ(findModelNodeByName(loader.get(), "ROOT"), nullptr);  // case matters
        for (int f = 0; f < root->mesh->faceCount; f++) EXPECT_EQ(root->mesh->faces[f].tag, 0);
    }
    // A stream may load and still hold no nodes. A count of 0 alone does not mean rejection; only
    // the return value tells the two apart.
    Loader empty;
    EXPECT_TRUE(loadModelFile(empty.get(), dataPath("endf_only.3dc").c_str()));
    EXPECT_EQ(empty->nodes.count, 0);
}

TEST(ModelLoader, EvaluationOfRootChildAndSkin)
{
    Loader loader;
    ASSERT_TRUE(loadModelFile(loader.get(), dataPath("scene.3dc").c_str()));
    evaluateModel(loader.get(), -1, 0.0f);
    ModelNode* root = findModelNodeByName(loader.get(), "root");
    // The translation sits in elements 12 to 14, and the output is the static world matrix with y
    // and z negated. A root at (1, 2, 3) thus comes out as (1, -2, -3), with -1 at the second and
    // third diagonal places.
    const float rows[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 1, -2, -3, 1};
    for (int k = 0; k < 16; k++) EXPECT_FLOAT_EQ(root->matrices[kModelOutput][k], rows[k]) << k;
    ModelNode* child = findModelNodeByName(loader.get(), "child");
    // The static world matrix is taken before the axes are negated: (1, 3, 3) here becomes (1, -3,
    // -3) in the output matrix below.
    const Matrix4& world = child->matrices[kModelStaticWorld];
    EXPECT_FLOAT_EQ(world[12], 1);
    EXPECT_FLOAT_EQ(world[13], 3);
    EXPECT_FLOAT_EQ(world[14], 3);
    const Matrix4& out = child->matrices[kModelOutput];
    EXPECT_FLOAT_EQ(out[12], 1);
    EXPECT_FLOAT_EQ(out[13], -3);
    EXPECT_FLOAT_EQ(out[14], -3);
    ModelNode* skinned = findModelNodeByName(loader.get(), "skinned");
    MeshObject* mesh = skinned->mesh;
    // One influence of weight 0.5 on the root: the offset; weight 0: rest.
    EXPECT_FLOAT_EQ(mesh->vertices[0].world.x, 1);
    EXPECT_FLOAT_EQ(mesh->vertices[0].world.y, 1);
    EXPECT_FLOAT_EQ(mesh->vertices[0].world.z, 1);
    EXPECT_EQ(mesh->vertices[2].world.x, mesh->vertices[2].pos.x);
    // The skinned node's output matrix has the negated y axis and no x translation; the deformed
    // positions are in the vertices' world fields.
    EXPECT_EQ(skinned->matrices[kModelOutput][5], -1.0f);
    EXPECT_EQ(skinned->matrices[kModelOutput][12], 0.0f);
}

TEST(ModelLoader, UnresolvedParentKeepsItsStaticWorld)
{
    Loader loader;
    Chunks c;
    // No chunk defines node 7, so the parent cannot be resolved.
    c.triangle(1, "orphan", 7).tag("ENDF");
    ASSERT_TRUE(c.load(loader.get()));
    ModelNode* orphan = findModelNodeByName(loader.get(), "orphan");
    mat4Identity(&orphan->matrices[kModelStaticWorld]);
    // The 4 is a marker: had the evaluation rebuilt this matrix, it would be gone. It reaches the
    // output unchanged because x is not negated.
    orphan->matrices[kModelStaticWorld][12] = 4;
    evaluateModel(loader.get(), -1, 0.0f);
    EXPECT_EQ(orphan->resolved, 0);
    EXPECT_EQ(orphan->matrices[kModelStaticWorld][12], 4.0f);
    EXPECT_EQ(orphan->matrices[kModelOutput][12], 4.0f);
    // The parent look-ups add node 7, and node 7's own parent look-up node -1.
    EXPECT_EQ(loader->nodes.count, 3);
}

TEST(ModelLoader, ChunkLimitsRejectTheWholeFile)
{
    struct Case {
        const char* what;
        Chunks stream;
    };
    // Most of these streams have no ENDF, but that is not what gets them rejected:
    // CutStreamsAndFiles shows that a stream ending on a chunk boundary loads.
    std::vector<Case> cases;
    {
        Chunks c;
        c.triangle(1, "a", -1, 0, 1, 3);  // corner 3 of 3 vertices
        cases.push_back({"face index", c});
    }
    {
        Chunks c;
        c.tag("MESH").i(0).i(1).transform("a", -1).i(3).i(-1);
        cases.push_back({"negative face count", c});
    }
    {
        Chunks c;
        // The last int is the key's vertex count, 2 against the mesh's 3. The six floats for two
        // vertices are all there, so the mismatch is the only defect.
        c.triangle(1, "a", -1).tag("ANI3").i(1).i(1).i(0).i(0x40).i(0).i(2);
        for (int k = 0; k < 6; k++) c.f(0);
        cases.push_back({"key vertex count not the vertex count", c});
    }
    {
        Chunks c;
        // The second int is the number of keys. Each has 3 vertices of 3 floats, so the 1025 * 9
        // floats below supply the data in full and the count itself has to be refused.
        c.triangle(1, "a", -1).tag("ANIM").i(1).i(1025).i(0).i(0x40).i(0).i(3);
        for (int k = 0; k < 1025 * 9; k++) c.f(0);
        cases.push_back({"1,025 morph keys", c});
    }
    {
        Chunks c;
        // Flag value 4 goes with the skin data after the faces. The 33 is the influence count, and
        // six 4-byte words follow for each influence.
        c.triangle(1, "a", -1, 4).i(0).i(33);
        for (int k = 0; k < 33 * 6; k++) c.i(0);
        cases.push_back({"33 influences", c});
    }
    {
        Chunks c;
        // The fifth int is the text length, set to the largest int32. Added to a 32-bit read
        // position it would overflow, so it has to be compared with the bytes left.
        c.tag("ANI2").i(1).i(1).i(0).i(0x40).i(0x7FFFFFFF).i(1);
        cases.push_back({"text longer than the stream", c});
    }
    {
        Chunks c;
        // The byte is pushed directly because text() would append the NUL.
        c.tag("TEX_").i(1).bytes.push_back('x');  // text without its NUL
        cases.push_back({"unterminated text", c});
    }
    {
        Chunks c;
        // At 20 bytes a vertex this count asks for about 43 GB, and the product does not fit in 32
        // bits.
        c.tag("MESH").i(0).i(1).transform("a", -1).i(0x7FFFFFFF).i(0x7FFFFFFF);
        cases.push_back({"counts beyond the stream", c});
    }
    for (Case& c : cases) {
        Loader loader;
        EXPECT_FALSE(c.stream.load(loader.get())) << c.what;
        // Some streams begin with a valid MESH chunk, so this also checks that nodes read before
        // the bad chunk are gone.
        EXPECT_EQ(loader->nodes.count, 0) << c.what;
    }
    // A morph chunk for a node without a mesh is read and dropped; the
    // stream stays in step.
    Loader loader;
    Chunks c;
    // Node 9 has no mesh, and its one key vertex takes three floats. Were they left unread, the
    // next tag would be taken from the middle of them and "after" would not be found.
    c.tag("ANI3").i(9).i(1).i(0).i(0x40).i(0).i(1).f(1).f(2).f(3);
    c.triangle(1, "after", -1).tag("ENDF");
    ASSERT_TRUE(c.load(loader.get()));
    EXPECT_NE(findModelNodeByName(loader.get(), "after"), nullptr);
    EXPECT_EQ(findOrCreateModelNode(loader.get(), 9)->mesh, nullptr);
}

TEST(ModelLoader, CutStreamsAndFiles)
{
    std::vector<uint8_t> stream = readData("scene.chunks");
    std::vector<size_t> boundaries;
    std::ifstream offsets(dataPath("scene.chunks.offsets"));
    for (size_t b; offsets >> b;) boundaries.push_back(b);
    // A missing offsets file just leaves the vector empty, since ifstream does not throw by
    // default; this stops the test before it compares against nothing.
    ASSERT_GT(boundaries.size(), 10u);
    for (size_t cut = 1; cut < stream.size(); cut++) {
        bool atBoundary = std::find(boundaries.begin(), boundaries.end(), cut) != boundaries.end();
        Loader loader;
        bool ok = loadModelChunks(loader.get(), stream.data(), cut);
        // A stream without ENDF ends at its last byte; one cut inside a chunk is rejected whole.
        EXPECT_EQ(ok, atBoundary) << cut;
        if (!ok) {
            EXPECT_EQ(loader->nodes.count, 0) << cut;
        }
    }
    std::vector<uint8_t> file = readData("scene.3dc");
    // Unlike the bare stream, the complete file has no acceptable cut: every shorter prefix, the
    // empty one included, is refused.
    for (size_t cut = 0; cut < file.size(); cut++) {
        Loader loader;
        EXPECT_FALSE(loadModelMemory(loader.get(), file.data(), cut)) << cut;
        EXPECT_EQ(loader->nodes.count, 0);
    }
}

TEST(ModelLoader, CorruptedBytesNeverCrash)
{
    // The fixed seed makes the damage repeatable, as the standard defines the sequence of mt19937.
    // Adding, removing or reordering random() calls or file names changes every later round.
    std::mt19937 random(29);
    for (const char* name : {"scene.3dc", "scene.chunks", "bang_morph.b", "obj94_quad.obj", "v10_triangle.3d"}) {
        std::vector<uint8_t> original = readData(name);
        for (int round = 0; round < 300; round++) {
            std::vector<uint8_t> bytes = original;
            int flips = 1 + int(random() % 4);
            // Two flips may hit the same bit and cancel out, so a round can end up with the
            // original bytes. That is why no round expects a rejection.
            for (int k = 0; k < flips; k++) bytes[random() % bytes.size()] ^= uint8_t(1u << (random() % 8));
            Loader loader;
            // scene.chunks is a bare chunk stream and goes to the chunk reader directly; the
            // others pass through the detection of the file kind.
            bool ok = std::strcmp(name, "scene.chunks") == 0
                          ? loadModelChunks(loader.get(), bytes.data(), bytes.size())
                          : loadModelMemory(loader.get(), bytes.data(), bytes.size());
            if (ok) evaluateModel(loader.get(), -1, 0.0f);
            for (ModelNode* node = loader->nodes.head; node; node = node->next) {
                if (!node->mesh) continue;
                for (int f = 0; f < node->mesh->faceCount; f++) {
                    for (int c = 0; c < 3; c++) {
                        // Either result of the load is acceptable, but each mesh left in the list
                        // must have its corners within 0 to vertexCount - 1, so that code walking
                        // the faces can index the vertices with them.
                        ASSERT_GE(node->mesh->faces[f].v[c], 0);
                        ASSERT_LT(node->mesh->faces[f].v[c], node->mesh->vertexCount);
                    }
                }
            }
        }
    }
}

TEST(ModelLoader, ListsAndLookups)
{
    Loader loader;
    EXPECT_EQ(getModelMaterial(loader.get(), 0), nullptr);
    EXPECT_EQ(loader->materials.cursorIndex, -1);
    Chunks c;
    for (int m = 0; m < 3; m++) {
        // m fills the first two ints, so textureIndex shows which material a look-up returned. The
        // stream has no textures at all, and the loader keeps the index all the same.
        c.tag("MAT_").i(m).i(m).i(-1).i(0);
        for (int k = 0; k < 9; k++) c.f(0);
    }
    c.triangle(4, "same", -1).triangle(5, "same", -1).tag("ENDF");
    ASSERT_TRUE(c.load(loader.get()));
    EXPECT_EQ(getModelMaterial(loader.get(), 1)->textureIndex, 1);
    EXPECT_EQ(getModelMaterial(loader.get(), 9)->textureIndex, 2);   // past the end: the last
    EXPECT_EQ(getModelMaterial(loader.get(), -4)->textureIndex, 0);  // negative: the first
    EXPECT_EQ(getModelMaterial(loader.get(), 2)->textureIndex, 2);
    EXPECT_EQ(findModelNodeByName(loader.get(), "same")->id, 4);  // the earlier of two
    EXPECT_EQ(findOrCreateModelNode(loader.get(), 5)->id, 5);
    ModelKey* key = findOrCreateModelKey(findOrCreateModelNode(loader.get(), 5), 3);
    // Asking again for frame 3 returns the same key and adds no second one.
    EXPECT_EQ(findOrCreateModelKey(findOrCreateModelNode(loader.get(), 5), 3), key);
    setModelOption(loader.get(), 2, 0);
    setModelOption(loader.get(), 3, 0);  // refused
    EXPECT_EQ(loader->options[2], 0);
    // Releasing empties the lists but keeps the options: option 2 stays at the 0 set above and
    // option 1 at its 1.
    releaseModel(loader.get());
    EXPECT_EQ(loader->nodes.count, 0);
    EXPECT_EQ(loader->materials.count, 0);
    EXPECT_EQ(loader->options[2], 0);
    EXPECT_EQ(loader->options[1], 1);
}

TEST(ModelLoader, MaterialApplicationFlipsMappedCoordinates)
{
    Loader loader;
    ASSERT_TRUE(loadModelFile(loader.get(), dataPath("scene.3dc").c_str()));
    // The options are set before the materials are applied, since the application reads them.
    setModelOption(loader.get(), 0, 0);
    setModelOption(loader.get(), 2, 0);
    applyModelMaterials(loader.get());
    MeshObject* root = findModelNodeByName(loader.get(), "root")->mesh;    // material 0: texture 1
    MeshObject* child = findModelNodeByName(loader.get(), "child")->mesh;  // material 1: none
    EXPECT_FLOAT_EQ(root->vertices[0].uv.x, 0.25f);
    // v is flipped to 1 - 0.25 = 0.75 where the material has a texture. The child's material has
    // none, so its v stays at 0.25 and its mark is -1.
    EXPECT_FLOAT_EQ(root->vertices[0].uv.y, 0.75f);
    EXPECT_EQ(root->vertices[0].mark, 1);
    EXPECT_FLOAT_EQ(child->vertices[0].uv.y, 0.25f);
    EXPECT_EQ(child->vertices[0].mark, -1);
    EXPECT_EQ(root->faces[0].texture, 0);  // material index stays without option 0
}

}  // namespace
