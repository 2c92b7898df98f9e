// Model textures under the display wrapper: a material's PNG texture becomes
// a device texture of the model's group (found in another letter case), a
// missing file a blank one, material colours a white texture with the
// material's colours; the group is freed as a whole.
#include "render/device/model_textures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "assets/png_image.h"
#include "render/device/render_device.h"
#include "render/device/texture_manager.h"
#include "tests/mesh/model_chunks.h"
#include "tests/render/device/gl_context.h"

namespace {

// Chunk streams for the tests.
struct Chunks : ModelChunkWriter<Chunks> {
    // The texture argument counts TEX_ records from 0 in stream order and is not their id: the
    // first test gives its records the ids 1 and 2 and points its materials at 0 and 1. A material
    // without a texture passes -1.
    Chunks& material(int texture, float r, float g, float b)
    {
        tag("MAT_").i(0).i(texture).i(-1).i(0).f(r).f(g).f(b).f(0).f(0).f(0).f(0).f(0).f(0);
        return *this;
    }
    // One triangle with material `material`, node id `node`.
    Chunks& mesh(int node, const char* name, int material)
    {
        tag("MESH").i(0).i(node).text(name).i(-1);
        // The twenty floats are one run of ten written twice, six zeros followed by four ones:
        // indices 6 to 9 and 16 to 19 are one.
        for (int k = 0; k < 20; k++) f(k == 6 || (k >= 7 && k <= 9) || k == 16 || k >= 17 ? 1.0f : 0.0f);
        i(3).i(1);
        // The vertices are (0, 0, 0), (1, 0, 0) and (2, 1, 0), all with the texture coordinates
        // (0.25, 0.25). A v off the middle makes a flip visible, since 1 - 0.25 is 0.75.
        for (int k = 0; k < 3; k++) f(float(k)).f(float(k == 2)).f(0).f(0.25f).f(0.25f);
        return i(0).i(1).i(2).i(0).i(material);
    }
};

class ModelTexturesTest : public GlTest {
protected:
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    ModelLoader loader;
    std::filesystem::path folder;

    void SetUp() override
    {
        GlTest::SetUp();
        loader.device = device.get();
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/kru_model_textures_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        std::filesystem::create_directory(folder / "Maps");
        ImageBuffer image;
        image.width = 8;
        image.height = 8;
        image.hasAlpha = 1;
        image.pixels = static_cast<unsigned char*>(std::malloc(8 * 8 * 4));
        // Every fourth byte is the alpha, 128, and the colour bytes are 200, so the saved file is
        // really translucent.
        for (int k = 0; k < 8 * 8 * 4; k++) image.pixels[k] = static_cast<unsigned char>(k % 4 == 3 ? 128 : 200);
        ASSERT_EQ(savePNGFile((folder / "Maps" / "BRICK.Png").c_str(), &image, 0), 0);
        std::free(image.pixels);
    }
    void TearDown() override
    {
        // The model goes first, while the device and the texture managers that hold its slots
        // still exist.
        releaseModel(&loader);
        freeTextureManager(device->ownSceneManager);
        freeTextureManager(device->ownLightmapManager);
        std::filesystem::remove_all(folder);
    }
    int loadedSlots()
    {
        int n = 0;
        // Adds 1 for a slot in use and 0 for a free one, so the sum is the number of loaded slots
        // among 0 to 4095.
        for (int k = 0; k < 4096; k++) n += isTextureLoaded(device.get(), k);
        return n;
    }
};

TEST_F(ModelTexturesTest, PngTextureFoundInOtherCaseAndMaterialsApplied)
{
    Chunks c;
    c.tag("TEX_").i(1).text("C:\\art\\brick.png").tag("TEX_").i(2).text("missing.png");
    c.material(0, 1, 0, 0).material(1, 0, 1, 0).material(-1, 0.25f, 0.5f, 0.75f);
    c.mesh(1, "wall", 0).mesh(2, "other", 1).mesh(3, "plain", 2).tag("ENDF");
    ASSERT_TRUE(loadModelChunks(&loader, c.bytes.data(), c.bytes.size()));

    // The folder is named in another case than on disk, and so is the file.
    std::string named = (folder / "maps").string() + "/";
    createModelGroupTextures(&loader, 3, named.c_str());
    EXPECT_EQ(loader.groupName, "BASIC3D_GROUP_3");
    // No group stays current on the device after the call. The texture added at the end of this
    // test relies on that to stay outside the model's group.
    EXPECT_EQ(getTextureGroupName(device.get()), nullptr);

    ModelTexture* brick = getModelTexture(&loader, 0);
    ModelTexture* missing = getModelTexture(&loader, 1);
    ASSERT_GE(brick->slot, 0);
    DeviceTexture* made = getTextureSlot(device->sceneManager, brick->slot);
    ASSERT_NE(made, nullptr);
    // Width 8 is that of the file saved in SetUp, so the image was found and this is not the blank
    // texture.
    EXPECT_EQ(made->width, 8);
    EXPECT_EQ(brick->alpha, 1);
    EXPECT_STREQ(made->groupName, "BASIC3D_GROUP_3");
    ASSERT_GE(missing->slot, 0);
    EXPECT_NE(missing->slot, brick->slot);
    EXPECT_EQ(getTextureSlot(device->sceneManager, missing->slot)->width, kModelDefaultTextureSide);
    EXPECT_EQ(missing->alpha, 0);

    MeshObject* wall = findModelNodeByName(&loader, "wall")->mesh;
    EXPECT_EQ(wall->faces[0].texture, brick->slot);
    EXPECT_EQ(wall->faces[0].ref, 1);
    // The material of this face has a texture record, so the v of 0.25 in the stream arrives as 1
    // - 0.25 = 0.75.
    EXPECT_FLOAT_EQ(wall->vertices[0].uv.y, 0.75f);
    MeshObject* other = findModelNodeByName(&loader, "other")->mesh;
    EXPECT_EQ(other->faces[0].texture, missing->slot);

    // Material colours: the material without textures got a white texture,
    // which its faces use.
    ModelMaterial* coloured = getModelMaterial(&loader, 2);
    ASSERT_GE(coloured->textureIndex, 0);
    MeshObject* plain = findModelNodeByName(&loader, "plain")->mesh;
    EXPECT_EQ(plain->faces[0].texture, coloured->textureIndex);
    EXPECT_FLOAT_EQ(plain->vertices[0].uv.y, 0.25f);  // no texture record: not transformed
    TextureMaterial* colours = getTextureMaterial(device.get(), coloured->textureIndex);
    ASSERT_NE(colours, nullptr);
    EXPECT_FLOAT_EQ(colours->colour1[0], 0.25f);
    EXPECT_FLOAT_EQ(colours->colour1[2], 0.75f);
    EXPECT_FLOAT_EQ(colours->colour1[3], 1.0f);

    // Freeing the group frees its slots and nothing else.
    std::vector<uint8_t> pixels(16 * 16 * 4, 9);
    int outside = addSquareTexture(device.get(), 16, pixels.data(), 16, 0);
    ASSERT_GE(outside, 0);
    int before = loadedSlots();
    EXPECT_EQ(before, 5);  // default, brick, missing, colour, outside
    freeModelGroupTextures(&loader);
    EXPECT_EQ(loadedSlots(), 1);
    EXPECT_TRUE(isTextureLoaded(device.get(), outside));
}

TEST_F(ModelTexturesTest, ImporterOptionsCreateNoTexture)
{
    Chunks c;
    c.tag("TEX_").i(1).text("brick.png").material(0, 1, 1, 1).material(-1, 1, 1, 1).mesh(1, "wall", 0).tag("ENDF");
    ASSERT_TRUE(loadModelChunks(&loader, c.bytes.data(), c.bytes.size()));
    setModelOption(&loader, 2, 0);
    setModelOption(&loader, 0, 0);
    // With both options at 0 the call makes no slot, not even the blank default one, and it
    // accepts a null folder.
    createModelGroupTextures(&loader, 0, nullptr);
    EXPECT_EQ(loadedSlots(), 0);
    EXPECT_EQ(loader.defaultTextureSlot, 0);
    MeshObject* wall = findModelNodeByName(&loader, "wall")->mesh;
    EXPECT_EQ(wall->faces[0].texture, 0);  // material index, no slot
    // The v flip does not depend on a texture being made: the material still refers to a texture
    // record, so 0.25 becomes 0.75.
    EXPECT_FLOAT_EQ(wall->vertices[0].uv.y, 0.75f);
}

TEST(ModelTextureNames, BaseName)
{
    EXPECT_EQ(modelTextureBaseName("C:\\art\\brick.png"), "brick.png");
    // Both separators count, and the last one of either kind decides: after the final slash only
    // c.png is left.
    EXPECT_EQ(modelTextureBaseName("maps/a\\b/c.png"), "c.png");
    EXPECT_EQ(modelTextureBaseName("plain.png"), "plain.png");
    // A path that ends in a separator gives an empty name, not the name of the folder.
    EXPECT_EQ(modelTextureBaseName("dir/"), "");
}

}  // namespace
