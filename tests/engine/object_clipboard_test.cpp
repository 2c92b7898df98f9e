// The object clipboard copy: the text's frame (marker, upper-case hex, end
// mark, length), the record decoded with zlib itself and read field by field
// (texture serials, 48- and 52-byte vertices, out-of-range textures, the
// text), the texture part, a missing texture refusing the copy, and the copy
// from the main scene placed on the SDL clipboard and read back.
#include "engine/object_clipboard.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "mesh/bone_stream.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "scene/scene_context.h"

namespace {

// Reads the little-endian record back.
struct Reader {
    // The reader holds a reference, so the vector must outlive it. After the vector is assigned
    // again a new Reader is needed, as this one would keep its old position in the new bytes.
    const std::vector<uint8_t>& b;
    size_t at = 0;
    // Set by a read that would pass the end, and not cleared by later reads. Such a read returns
    // zero or an empty string and leaves the position where it was, so a short record shows in
    // this flag or in the final position.
    bool bad = false;
    int32_t i32()
    {
        if (at + 4 > b.size()) return bad = true, 0;
        int32_t v;
        // Copied bytewise because the one-byte fields and the text leave later values at offsets
        // that are not multiples of four.
        std::memcpy(&v, &b[at], 4);
        at += 4;
        return v;
    }
    float f32()
    {
        if (at + 4 > b.size()) return bad = true, 0.0f;
        float v;
        std::memcpy(&v, &b[at], 4);
        at += 4;
        return v;
    }
    uint8_t u8()
    {
        if (at + 1 > b.size()) return bad = true, 0;
        return b[at++];
    }
    std::string bytes(size_t n)
    {
        if (at + n > b.size()) return bad = true, std::string();
        std::string s(reinterpret_cast<const char*>(&b[at]), n);
        at += n;
        return s;
    }
};

// The frame checks, then the uncompressed record.
std::vector<uint8_t> decodeText(const std::string& text)
{
    // These checks are EXPECT because gtest's ASSERT macros need a function returning void;
    // decoding therefore goes on after a failed check.
    EXPECT_EQ(text.compare(0, 12, "VANTORELCOPY"), 0);
    EXPECT_EQ(text.substr(text.size() - 3), "END");
    const std::string hex = text.substr(12, text.size() - 15);
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    std::vector<uint8_t> payload(hex.size() / 2);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    Reader head{payload};
    // The payload opens with the compressed size and then the uncompressed size, so the zlib
    // stream starts at byte 8. The declarators are evaluated left to right, which makes c the
    // first word.
    const int32_t c = head.i32(), r = head.i32();
    // The length is counted with a terminating zero: marker, two digits for each payload byte,
    // then END and the zero. With c = 20 that is 12 + 2 * 28 + 4 = 72, for a text of 71
    // characters.
    EXPECT_EQ(text.size() + 1, 12 + 2 * (8 + static_cast<size_t>(c)) + 4);
    std::vector<uint8_t> record(static_cast<size_t>(r));
    uLongf length = static_cast<uLongf>(r);
    // length goes in as the room available and comes back as the bytes written, so the check after
    // this one catches a record shorter than its header says.
    EXPECT_EQ(uncompress(record.data(), &length, payload.data() + 8, static_cast<uLong>(c)), Z_OK);
    EXPECT_EQ(length, static_cast<uLongf>(r));
    return record;
}

// make() enters each object in the list that TearDown deletes, so the scene's tables only borrow
// them. Textures are handled apart: a test that calls texture() also calls releaseTextures() at
// its end.
class ObjectClipboard : public ::testing::Test {
protected:
    SceneContextPtr scene = makeSceneContext();
    std::vector<MeshObject*> objects;

    void TearDown() override
    {
        for (MeshObject* o : objects) deleteMeshObject(o);
    }
    MeshObject* make(int nv, int nf)
    {
        MeshObject* o = newMeshObject();
        MeshObject_allocate(o, nv, nf);
        std::memset(o->name, 0, sizeof(o->name));
        std::strcpy(o->name, "CRATE");
        o->name[40] = 'Z';  // bytes after the terminator are copied as stored
        o->sceneId = 3;
        for (int v = 0; v < nv; ++v) {
            o->vertices[v].pos = {float(v), 1.0f, 2.0f};
            o->vertices[v].normal = {0.0f, 1.0f, 0.0f};
            // Quarters are exact in binary, so the tests can compare them with EXPECT_EQ: vertices
            // 0, 1 and 2 get 0, 0.25 and 0.5.
            o->vertices[v].uv = {0.5f, float(v) / 4};
            for (int c = 0; c < 4; ++c) o->vertices[v].colour[c] = 0.1f * (c + 1);
        }
        for (int f = 0; f < nf; ++f) {
            o->faces[f].v[0] = 0;
            o->faces[f].v[1] = 1;
            o->faces[f].v[2] = 2;
            o->faces[f].tag = 30 + f;
            // ref and extra come back from the record as one byte each, ahead of the four-byte
            // tag.
            o->faces[f].ref = 2;
            o->faces[f].extra = 5;
        }
        o->position = {1, 2, 3};
        o->rotation = {0, 90, 0};
        o->kind = 2;
        objects.push_back(o);
        return o;
    }
    void texture(int s, int w, int h, bool bump)
    {
        TextureSlot& t = scene->textureTables.textures[s];
        t.inUse = 1;
        t.width = w;
        t.height = h;
        t.alphaFlag = 1;
        t.alphaPercent = 80;
        t.pixels = new uint8_t[w * h * 4];
        // The bytes count up from the slot number, modulo 256, so the first one tells which slot
        // was written.
        for (int i = 0; i < w * h * 4; ++i) t.pixels[i] = static_cast<uint8_t>(s + i);
        if (bump) {
            TextureSlot& b = scene->textureTables.bumps[s];
            b.inUse = 1;
            b.width = 2;
            b.height = 1;
            // A bump has one byte per pixel where a texture has four, so 2 by 1 pixels take two
            // bytes.
            b.pixels = new uint8_t[2]{7, 9};
        }
    }
    void releaseTextures()
    {
        for (TextureSlot& t : scene->textureTables.textures) delete[] t.pixels, t.pixels = nullptr;
        for (TextureSlot& t : scene->textureTables.bumps) delete[] t.pixels, t.pixels = nullptr;
    }
    // Checks the object block up to the vertices; returns the face count.
    void expectBlockHead(Reader& r, const MeshObject* o)
    {
        const std::string name = r.bytes(64);
        // The explicit length 6 keeps the zero in the string; built from the literal alone it
        // would end before it.
        EXPECT_EQ(name.compare(0, 6, std::string("CRATE\0", 6)), 0);
        EXPECT_EQ(name[40], 'Z');
        EXPECT_EQ(r.i32(), o->vertexCount);
        EXPECT_EQ(r.i32(), o->faceCount);
        for (float f : {1.0f, 2.0f, 3.0f, 0.0f, 90.0f, 0.0f}) EXPECT_EQ(r.f32(), f);
        r.i32();                // plane-clip flag
        EXPECT_EQ(r.i32(), 2);  // status
        r.i32();
        EXPECT_EQ(r.i32(), o->sceneId);
        r.i32();
        for (int i = 0; i < 24; ++i) r.f32();
        r.i32();
        r.i32();
        EXPECT_EQ(r.i32(), 0);  // no morph keys
        // This flag is the last byte of the head, which takes 64 + 8 + 24 + 20 + 96 + 12 + 1 = 225
        // bytes. The object's text follows directly.
        EXPECT_EQ(r.u8(), o->bump ? 1 : 0);
    }
};

TEST_F(ObjectClipboard, WorldObjectWithTwoTexturesAndFaces)
{
    MeshObject* o = make(3, 3);
    o->faces[0].texture = 5;
    o->faces[1].texture = 2;
    o->faces[2].texture = -1;
    o->faces[0].texture2 = 2;  // not written: no bone tree, no environment mapping
    MeshObject_setText(o, "LIGHT", 5);
    texture(5, 2, 2, true);
    texture(2, 1, 1, false);
    scene->worldObjects[0] = make(3, 0);  // another object, not copied
    scene->worldObjects[1] = o;
    scene->worldCount = 2;

    std::string text;
    ASSERT_EQ(buildObjectClipboardText(scene.get(), 0, 1, &text), kClipboardCopied);
    const std::vector<uint8_t> record = decodeText(text);
    Reader r{record};
    EXPECT_EQ(r.i32(), 0);  // world object
    EXPECT_EQ(r.i32(), 1);
    EXPECT_EQ(r.i32(), 0);  // no bone tree
    expectBlockHead(r, o);
    EXPECT_EQ(r.bytes(6), std::string("LIGHT\0", 6));
    for (int v = 0; v < 3; ++v) {  // 52 bytes: the weights and indices zero without a bone tree
        EXPECT_EQ(r.f32(), float(v));
        // The 20 bytes skipped are y, z and the three floats of the normal; the texture
        // coordinates come next.
        r.bytes(20);
        EXPECT_EQ(r.f32(), 0.5f);
        EXPECT_EQ(r.f32(), float(v) / 4);
        // Four floats and four index bytes. make() gave the vertices colours from 0.1 to 0.4, so
        // zeros here show that the colours are not passed off as weights.
        EXPECT_EQ(r.bytes(20), std::string(20, '\0'));
    }
    // Serials are given in the order in which the faces first use a texture, not by slot number.
    // An untextured face also gets 0, the same value as the first texture.
    const int32_t serial[3] = {0, 1, 0};  // 5 -> 0, 2 -> 1, -1 -> 0
    for (int f = 0; f < 3; ++f) {
        EXPECT_EQ(r.i32(), 0);
        EXPECT_EQ(r.i32(), 1);
        EXPECT_EQ(r.i32(), 2);
        EXPECT_EQ(r.i32(), serial[f]) << f;
        // Texture 2 has serial 1, so face 0 would show 1 here if its second texture were written.
        EXPECT_EQ(r.i32(), 0);
        EXPECT_EQ(r.u8(), 2);
        EXPECT_EQ(r.u8(), 5);
        EXPECT_EQ(r.i32(), 30 + f);
    }
    EXPECT_EQ(r.i32(), 2);  // two textures, 5 then 2
    // A texture entry is a 1, the width and height, the two alpha bytes and the pixels, here 2 * 2
    // * 4 = 16 bytes. Its bump follows in a similar form, or as a single zero word when there is
    // none.
    EXPECT_EQ(r.i32(), 1);
    EXPECT_EQ(r.i32(), 2);
    EXPECT_EQ(r.i32(), 2);
    EXPECT_EQ(r.u8(), 1);
    EXPECT_EQ(r.u8(), 80);
    const std::string pixels5 = r.bytes(16);
    EXPECT_EQ(std::memcmp(pixels5.data(), scene->textureTables.textures[5].pixels, 16), 0);
    EXPECT_EQ(r.i32(), 1);  // bump 5
    EXPECT_EQ(r.i32(), 2);
    EXPECT_EQ(r.i32(), 1);
    EXPECT_EQ(r.bytes(2), std::string("\x07\x09", 2));
    EXPECT_EQ(r.i32(), 1);
    EXPECT_EQ(r.i32(), 1);
    EXPECT_EQ(r.i32(), 1);
    r.u8();
    r.u8();
    EXPECT_EQ(static_cast<uint8_t>(r.bytes(4)[0]), 2);
    EXPECT_EQ(r.i32(), 0);  // no bump 2
    EXPECT_FALSE(r.bad);
    // Together with the flag check this shows that the record ends right after the last texture,
    // with nothing left over.
    EXPECT_EQ(r.at, record.size());
    releaseTextures();
}

TEST_F(ObjectClipboard, AddedObjectWithoutFacesAndEnvironmentMapping)
{
    MeshObject* o = make(2, 0);
    scene->addedObjects[0] = o;
    MeshObject* mapped = make(3, 2);
    // With this set, the vertices take 52 bytes and the second textures are entered, although the
    // object has no bone tree.
    mapped->bump = 1;
    mapped->faces[0].texture = 448;  // out of range: 0
    mapped->faces[0].texture2 = 3;
    mapped->faces[1].texture = 3;
    mapped->faces[1].texture2 = 447;  // entered as the second serial
    texture(3, 1, 1, false);
    texture(447, 1, 1, false);
    scene->addedObjects[1] = mapped;
    scene->addedCount = 2;

    std::string text;
    ASSERT_EQ(buildObjectClipboardText(scene.get(), 1, 0, &text), kClipboardCopied);
    std::vector<uint8_t> record = decodeText(text);
    Reader r{record};
    EXPECT_EQ(r.i32(), 1);
    EXPECT_EQ(r.i32(), 1);
    // For an added object the block follows two words; the bone-tree word of a world object is
    // absent.
    expectBlockHead(r, o);
    EXPECT_EQ(r.u8(), 0);          // no text: one zero byte
    for (int v = 0; v < 2; ++v) {  // 48 bytes: the colour, no index bytes
        r.bytes(32);
        for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(r.f32(), 0.1f * (c + 1));
    }
    EXPECT_EQ(r.i32(), 0);  // texture count
    // The whole record is 8 + 225 + 1 + 2 * 48 + 4 = 334 bytes.
    EXPECT_EQ(r.at, record.size());

    ASSERT_EQ(buildObjectClipboardText(scene.get(), 1, 1, &text), kClipboardCopied);
    record = decodeText(text);
    Reader m{record};
    m.i32();
    m.i32();
    expectBlockHead(m, mapped);
    EXPECT_EQ(m.u8(), 0);
    m.bytes(3 * 52);
    const int32_t textures[2][2] = {{0, 0}, {0, 1}};  // 448 -> 0; texture2 3 -> serial 0, 447 -> serial 1
    for (int f = 0; f < 2; ++f) {
        m.bytes(12);
        EXPECT_EQ(m.i32(), textures[f][0]) << f;
        EXPECT_EQ(m.i32(), textures[f][1]) << f;
        m.bytes(6);
    }
    // Slots 3 and 447 are counted; the out-of-range 448 got serial 0 without an entry of its own.
    EXPECT_EQ(m.i32(), 2);
    releaseTextures();
}

TEST_F(ObjectClipboard, NoObjectAndMissingTexture)
{
    scene->worldObjects[0] = nullptr;  // an empty entry
    scene->worldCount = 1;
    // An empty entry, a negative index, the index equal to the count and one far beyond it all
    // give a successful copy with a four-byte record.
    for (int n : {0, -1, 1, 9000}) {
        std::string text;
        ASSERT_EQ(buildObjectClipboardText(scene.get(), 0, n, &text), kClipboardCopied) << n;
        const std::vector<uint8_t> record = decodeText(text);
        ASSERT_EQ(record.size(), 4u);
        EXPECT_EQ(record, std::vector<uint8_t>(4, 0));
    }
    MeshObject* o = make(3, 1);
    o->faces[0].texture = 9;  // slot 9 not in use
    scene->worldObjects[0] = o;
    // A marker value, to show that a refused copy leaves the caller's string untouched.
    std::string text = "kept";
    EXPECT_EQ(buildObjectClipboardText(scene.get(), 0, 0, &text), kClipboardTextureMissing);
    EXPECT_EQ(text, "kept");
}

TEST_F(ObjectClipboard, WorldObjectWithBoneTree)
{
    MeshObject* o = make(3, 1);
    o->faces[0].texture = 4;
    o->faces[0].texture2 = 6;  // entered after the first textures
    // The record keeps one byte of each index: for i = 2 the value is 0x209 and 9 is written.
    for (int i = 0; i < 4; ++i) o->vertices[1].boneIndices[i] = static_cast<int16_t>(0x100 * i + 7 + i);
    texture(4, 1, 1, false);
    texture(6, 1, 1, false);
    BoneTree* tree = newBoneTree();
    tree->root = newBoneNode(nullptr, 0);
    allocateTreeMatrices(tree, 1);
    scene->worldObjects[0] = o;
    scene->worldBoneTrees[0] = tree;
    scene->worldCount = 1;
    std::vector<uint8_t> stored(1 << 20);
    // The tree is stored once directly, to give the bytes that the record must hold after the
    // faces, behind a word with their length.
    const int length = storeBoneTree(tree, stored.data(), stored.size());
    ASSERT_GT(length, 0);

    std::string text;
    ASSERT_EQ(buildObjectClipboardText(scene.get(), 0, 0, &text), kClipboardCopied);
    const std::vector<uint8_t> record = decodeText(text);
    Reader r{record};
    EXPECT_EQ(r.i32(), 0);
    EXPECT_EQ(r.i32(), 1);
    EXPECT_EQ(r.i32(), 1);  // the bone-tree flag
    expectBlockHead(r, o);
    EXPECT_EQ(r.u8(), 0);
    for (int v = 0; v < 3; ++v) {
        r.bytes(32);
        for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(r.f32(), 0.1f * (c + 1));  // the weights
        const std::string bones = r.bytes(4);
        if (v == 1) {
            for (int i = 0; i < 4; ++i) EXPECT_EQ(static_cast<uint8_t>(bones[i]), 7 + i);  // low bytes
        }
    }
    r.bytes(12);
    EXPECT_EQ(r.i32(), 0);  // texture 4: serial 0
    EXPECT_EQ(r.i32(), 1);  // texture2 6: serial 1
    r.bytes(6);
    EXPECT_EQ(r.i32(), length);
    EXPECT_EQ(r.bytes(static_cast<size_t>(length)), std::string(reinterpret_cast<const char*>(stored.data()), length));
    EXPECT_EQ(r.i32(), 2);

    tree->root->id = 3;  // ids with a gap: the tree cannot be stored, so the copy is refused
    text = "kept";
    EXPECT_EQ(buildObjectClipboardText(scene.get(), 0, 0, &text), kClipboardBoneTreeRefused);
    EXPECT_EQ(text, "kept");
    tree->root->id = 0;
    deleteBoneTree(tree);
    releaseTextures();
}

TEST_F(ObjectClipboard, CopiesFromTheMainSceneOntoTheClipboard)
{
    MeshObject* o = make(3, 0);
    SceneContext* savedCurrent = currentScene;
    // Six entries are enough, since the test changes only indices 0 to 5 of the main scene. That
    // scene is global, so its table, its count and the current scene are put back at the end.
    MeshObject* savedAdded[6];
    const int savedCount = mainScene.addedCount;
    std::memcpy(savedAdded, mainScene.addedObjects, sizeof(savedAdded));
    for (int i = 0; i < 5; ++i) mainScene.addedObjects[i] = nullptr;
    mainScene.addedObjects[5] = o;
    mainScene.addedCount = 6;
    currentScene = scene.get();  // a secondary scene is current: the main scene is still copied

    ASSERT_EQ(copyObjectToClipboard(1, 5), kClipboardCopied);
    char* got = SDL_GetClipboardText();
    ASSERT_NE(got, nullptr);
    // SDL hands over a buffer that the caller must free, so the text is copied before SDL_free.
    const std::string text = got;
    SDL_free(got);
    const std::vector<uint8_t> record = decodeText(text);
    Reader r{record};
    EXPECT_EQ(r.i32(), 1);
    EXPECT_EQ(r.i32(), 1);
    expectBlockHead(r, o);

    currentScene = savedCurrent;
    std::memcpy(mainScene.addedObjects, savedAdded, sizeof(savedAdded));
    mainScene.addedCount = savedCount;
}

}  // namespace
