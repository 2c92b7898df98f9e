// The engine's built-in resources on a real GL device: the texture set with
// the white scene texture and the engine text font, fonts 0 and 1 with the
// inversion, the sky and card effect texts, the axis arrow, the trail ribbon
// and the petals slots and card effects.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/random_table.h"
#include "engine/builtin_resources.h"
#include "mesh/mesh_object.h"
#include "procgen/modelling_state.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/texture_manager.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "render/shaderscript/shader_compiler.h"
#include "scene/builtin_textures.h"
#include "scene/scene_context.h"
#include "scene/texture_slots.h"
#include "tests/render/device/gl_context.h"
#include "ui/engine_fonts.h"

namespace {

// One render device serves the whole suite, while each test gets a scene context of its own.
// Device textures and engine globals such as skyDome or petalsCardEffect1 therefore outlive the
// test that made them, so a test must set up what it checks and not count on a fresh device.
struct BuiltinResources : GlTest {
    static RenderDevice* device;
    SceneContextPtr scene = makeSceneContext();
    static void SetUpTestSuite()
    {
        std::string failure;
        // The GL context has to be open before the device is initialised. A failure here returns
        // at once and leaves device null.
        ASSERT_TRUE(openTestGlContext(&failure)) << failure;
        device = new RenderDevice;
        ASSERT_EQ(initRenderDevice(device, 320, 200), 1);
        buildNoiseTexels();
    }
    static void TearDownTestSuite()
    {
        // The shapes the tests built name the suite's device: they go with it,
        // so that no later test draws them through a freed device.
        deleteVertexBuffer(skyDome);
        skyDome = nullptr;
        deleteVertexBuffer(axisArrowBuffer);
        axisArrowBuffer = nullptr;
        // The mesh objects are deleted behind a null check because a run with a test filter may
        // never have built them.
        if (axisArrow) deleteMeshObject(axisArrow);
        axisArrow = nullptr;
        deleteVertexBuffer(trailRibbonBuffer);
        trailRibbonBuffer = nullptr;
        if (trailRibbon) deleteMeshObject(trailRibbon);
        trailRibbon = nullptr;
        releasePetalsCardEffects();
        setTextureGroupName(device, nullptr);
        // The texture manager is reached through the device, so it has to go before the device is
        // deleted.
        freeTextureManager(device->sceneManager);
        delete device;
        device = nullptr;
    }
    void SetUp() override
    {
        GlTest::SetUp();
        ASSERT_TRUE(scene);
        // The scene only borrows the suite's device; it is deleted in TearDownTestSuite, after the
        // last test.
        scene->device = device;
    }
    void TearDown() override
    {
        // Pixels and stored bytes are freed before the slot is reset, since the slot holds the
        // pointers to them. Slots that a test never filled pass through the same loop, because
        // free accepts null.
        for (TextureSlot& s : scene->textureTables.textures) {
            std::free(s.pixels);
            std::free(s.storedBytes);
            resetTextureSlot(&s);
        }
    }
    DeviceTexture* texture(int n) { return getTextureSlot(device->sceneManager, n); }
    // Reads a device texture's largest level back as RGBA bytes, so texel (x, y) starts at (y *
    // side + x) * 4. Here side receives the width. For a number without a texture the result is
    // empty and side is left as it was.
    std::vector<uint8_t> level0(int n, int* side)
    {
        DeviceTexture* t = texture(n);
        if (!t) return {};
        GLint w = 0, h = 0;
        glBindTexture(GL_TEXTURE_2D, t->glName);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        std::vector<uint8_t> px(size_t(w) * h * 4);
        // Rows must be packed without padding to fit the vector: with an alignment of 8, a row of
        // odd width would take 4 bytes more than was reserved for it.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        *side = w;
        return px;
    }
};
RenderDevice* BuiltinResources::device = nullptr;

TEST_F(BuiltinResources, TextureSetWithWhiteSceneTextureAndEngineTextFont)
{
    makeBuiltInTextures(device, scene.get());
    for (int n : {1023, 999, 1024, 1022, 1029, 1026, 1027, 1025, 1021, 1020, 998, 1090, 1095})
        EXPECT_NE(texture(n), nullptr) << n;
    EXPECT_STREQ(texture(1023)->groupName, "USEFULL");
    EXPECT_STREQ(texture(1092)->groupName, "USEFULL2");
    // Scene texture 0 and its tone copy.
    EXPECT_EQ(scene->textureTables.textures[0].inUse, 1);
    ASSERT_NE(texture(0), nullptr);
    ASSERT_NE(texture(2048), nullptr);
    // The white scene texture belongs to no group, unlike 1023 and 1014, which carry the name of
    // theirs.
    EXPECT_EQ(texture(0)->groupName, nullptr);
    // Font 2: its first page at 1014 in the group "RFONTS", with its spacings.
    ASSERT_NE(texture(1014), nullptr);
    EXPECT_STREQ(texture(1014)->groupName, "RFONTS");
    EXPECT_EQ(engineTextFont.textureBase, 1014);
    EXPECT_FLOAT_EQ(engineTextFont.spaceWidth, 12.0f);
    EXPECT_FLOAT_EQ(engineTextFont.letterSpacing, 5.0f);
    // Glyph rectangles are found through charToGlyph and not by the character code itself.
    EXPECT_GT(engineTextFont.glyphs[engineTextFont.charToGlyph['A']].width, 0);
    // After the call no group name is left current on the device.
    EXPECT_EQ(getTextureGroupName(device), nullptr);
    EXPECT_EQ(getDeviceOption(device, 88), 1);  // mipmaps on after the font
}

TEST_F(BuiltinResources, TextureSetLeavesTheGenerationCommandsDefaultColour)
{
    // None of the four expected values is 0.5, so a component that the call failed to write would
    // show up.
    for (float& c : defaultLightColour) c = 0.5f;
    makeBuiltInTextures(device, scene.get());
    EXPECT_FLOAT_EQ(defaultLightColour[0], 1.0f);
    EXPECT_FLOAT_EQ(defaultLightColour[1], 0.85f);
    EXPECT_FLOAT_EQ(defaultLightColour[2], 0.3f);
    EXPECT_FLOAT_EQ(defaultLightColour[3], 0.0f);
}

TEST_F(BuiltinResources, StartFontsAndTheInversionOfFontOne)
{
    struct Case {
        uint8_t in, out;
    };
    // The pairs fit this rule: take v = 255 - in, divide by 4 dropping the remainder, and add 192
    // if v is 128 or more. For 64, v is 191, which gives 47 + 192 = 239; for 200, v is 55, which
    // gives 13. This leaves a gap between 31 and 224, so the step from 127 to 128 is a hard edge
    // between light and dark.
    for (Case c : {Case{0, 255}, Case{64, 239}, Case{127, 224}, Case{128, 31}, Case{200, 13}, Case{255, 0}})
        EXPECT_EQ(invertGlyphStripChannel(c.in), c.out) << int(c.in);
    setFontDevices(device);
    EXPECT_EQ(builtinFont.device, device);
    EXPECT_EQ(engineTextFont.device, device);
    buildStartFonts(device);
    EXPECT_EQ(builtinFont.textureBase, 2013);
    EXPECT_EQ(builtinFontInverted.textureBase, 2023);
    EXPECT_FLOAT_EQ(builtinFont.spaceWidth, 2.0f);
    EXPECT_FLOAT_EQ(builtinFontInverted.letterSpacing, 0.0f);
    EXPECT_EQ(texture(2013)->mipmapped, 0);
    // The page of font 0 has no mipmaps, yet the device option must be on again when the fonts are
    // done.
    EXPECT_EQ(getDeviceOption(device, 88), 1);
    // Inside every glyph of a few characters font 1's colour is font 0's inverted.
    int side0 = 0, side1 = 0;
    std::vector<uint8_t> a = level0(2013, &side0), b = level0(2023, &side1);
    // One byte offset is used for both pages below, which only works if they are equally wide.
    ASSERT_EQ(side0, side1);
    int compared = 0;
    for (unsigned char ch : {'A', 'g', '#', '~'}) {
        const GlyphRect& g0 = builtinFont.glyphs[builtinFont.charToGlyph[ch]];
        const GlyphRect& g1 = builtinFontInverted.glyphs[builtinFontInverted.charToGlyph[ch]];
        ASSERT_EQ(g0.atlasX, g1.atlasX);
        ASSERT_EQ(g0.width, g1.width);
        for (int y = 0; y < builtinFont.glyphHeight; y++)
            for (int x = 0; x < g0.width; x++) {
                const size_t i = (size_t(g0.atlasY + y) * side0 + g0.atlasX + x) * 4;
                for (int k = 0; k < 3; k++) ASSERT_EQ(b[i + k], invertGlyphStripChannel(a[i + k]));
                // Alpha is carried over unchanged; only the three colour channels are inverted.
                ASSERT_EQ(b[i + 3], a[i + 3]);
                compared++;
            }
    }
    // Glyphs of zero width would let the loops pass without checking anything, so a minimum of
    // compared texels is required.
    EXPECT_GT(compared, 100);
}

TEST_F(BuiltinResources, EffectTextsCompile)
{
    struct Case {
        const char* name;
        const char* text;
        std::vector<const char*> names;
    };
    const Case cases[] = {
        {"sky", skyEffectText, {"MODEL", "KOEF", "Tex", "Noise"}},
        {"card 1", cardEffectText1, {"WORLD", "VIEWPROJ", "tangent", "binormal", "scale", "tex"}},
        {"card 2", cardEffectText2, {"WORLD", "VIEWPROJ", "tangent", "binormal", "scale", "tex"}},
    };
    for (const Case& c : cases) {
        VertexBuffer buffer;
        VertexBuffer_construct(&buffer);
        fillVertexBufferUnitCube(&buffer);
        // compileEffect returns null on success, or else a message that the caller frees.
        char* message = compileEffect(&buffer, c.text);
        EXPECT_EQ(message, nullptr) << c.name << ": " << (message ? message : "");
        std::free(message);
        EXPECT_TRUE(buffer.flags & VB_EFFECT) << c.name;
        EXPECT_NE(buffer.passObjects.program[0], 0u) << c.name;
        GLint linked = 0;
        glGetProgramiv(buffer.passObjects.program[0], GL_LINK_STATUS, &linked);
        EXPECT_EQ(linked, GL_TRUE) << c.name;
        // Effect parameters are set by name, as drawSky does below with MODEL, KOEF, Tex and
        // Noise. A name may stand in either the vertex or the fragment program, so one hit is
        // enough. A missing program text becomes an empty string first, since std::string must not
        // be built from null.
        for (const char* n : c.names) {
            const std::string vs = buffer.passProgramTexts[0][0] ? buffer.passProgramTexts[0][0] : "";
            const std::string fs = buffer.passProgramTexts[0][1] ? buffer.passProgramTexts[0][1] : "";
            EXPECT_TRUE(vs.find(n) != std::string::npos || fs.find(n) != std::string::npos) << c.name << " " << n;
        }
        releaseVertexBuffer(&buffer);
    }
    // The two card texts differ only in the halved colour.
    std::string one = cardEffectText1, two = cardEffectText2;
    EXPECT_NE(two.find("iDiffuse * med.xxxx"), std::string::npos);
    EXPECT_EQ(one.find("iDiffuse * med.xxxx"), std::string::npos);
}

TEST_F(BuiltinResources, SkyDomeAndAxisArrow)
{
    buildSkyDomeAndAxisArrow(device, scene.get());
    // The environment sphere of radius 500 and 32 segments.
    ASSERT_NE(skyDome, nullptr);
    EXPECT_EQ(skyDome->vertexCount, 1025);
    // 1,984 triangles are 2 x 32 x 31, with three indices each.
    EXPECT_EQ(skyDome->indexCount, 3 * 1984);
    // Only the low eight bits are compared, so a difference in the higher flags does not fail the
    // test.
    EXPECT_EQ(skyDome->flags & 0xFF, kEffectObjectBufferFlags & 0xFF);
    EXPECT_EQ(scene->xdep, 512);
    EXPECT_EQ(scene->ydep, -128);
    ASSERT_NE(axisArrow, nullptr);
    EXPECT_EQ(axisArrow->vertexCount, 4 * 8 + 1);
    // 33 vertices and 62 faces satisfy F = 2V - 4, the count for a closed triangle surface without
    // holes through it.
    EXPECT_EQ(axisArrow->faceCount, 8 * 8 - 2);
    float maxZ = -1e9f;
    for (int i = 0; i < axisArrow->vertexCount; i++) {
        for (float c : axisArrow->vertices[i].colour) EXPECT_FLOAT_EQ(c, 1.0f);
        maxZ = std::max(maxZ, axisArrow->vertices[i].pos.z);
    }
    EXPECT_NEAR(maxZ, 1.5f, 1e-5f);
    ASSERT_NE(axisArrowBuffer, nullptr);
    EXPECT_EQ(axisArrowBuffer->flags & 0xFF, kEffectObjectBufferFlags & 0xFF);
    EXPECT_EQ(axisArrowBuffer->vertexCount, axisArrow->vertexCount);
    // A second call replaces the arrow (ASan sees no leak).
    buildSkyDomeAndAxisArrow(device, scene.get());
    ASSERT_NE(axisArrow, nullptr);
}

TEST_F(BuiltinResources, TrailRibbon)
{
    // An index away from the start shows that the trail's values are taken from entry 0 of the
    // table onward, wherever the shared index stands.
    randomIndex = 77;
    buildTrailRibbon();
    for (int i = 0; i < kTrailRandomCount; i++) ASSERT_EQ(trailRandomValues[i], randomTable[size_t(i)]);
    ASSERT_NE(trailRibbon, nullptr);
    ASSERT_EQ(trailRibbon->vertexCount, 24);
    ASSERT_EQ(trailRibbon->faceCount, 44);
    for (int k = 0; k < 12; k++) {
        EXPECT_FLOAT_EQ(trailRibbon->vertices[2 * k].uv.x, 0.0f);
        EXPECT_FLOAT_EQ(trailRibbon->vertices[2 * k + 1].uv.x, 1.0f);
        EXPECT_FLOAT_EQ(trailRibbon->vertices[2 * k].uv.y, 1.0f / 3.0f);
    }
    // Step i = 2: the front (0, 1, 3), (0, 3, 2) and the back (1, 0, 2), (1, 2, 3).
    const int expected[4][3] = {{0, 1, 3}, {0, 3, 2}, {1, 0, 2}, {1, 2, 3}};
    // Step i runs from 2 to 22 in twos and writes four faces from face 2i - 4, on vertices i - 2
    // to i + 1. For i = 2 these are faces 0 to 3 on vertices 0 to 3; for i = 22, faces 40 to 43 on
    // 20 to 23. The back pair winds the other way round, so the ribbon has a face towards either
    // side.
    for (int f = 0; f < 4; f++)
        for (int k = 0; k < 3; k++) EXPECT_EQ(trailRibbon->faces[f].v[k], expected[f][k]) << f;
    // The last step, i = 22, uses vertices 20 to 23.
    EXPECT_EQ(trailRibbon->faces[40].v[0], 20);
    EXPECT_EQ(trailRibbon->faces[43].v[2], 23);
    for (int f = 0; f < 44; f++) {
        // Each face keeps vertex addresses beside its indices. Both must name the same vertex, so
        // code that moves the vertex array or renumbers a face has to update the two together.
        EXPECT_EQ(trailRibbon->faces[f].vp[0], &trailRibbon->vertices[trailRibbon->faces[f].v[0]]);
        EXPECT_FLOAT_EQ(trailRibbon->faces[f].cornerUV[0].x, 1.0f);
    }
    ASSERT_NE(trailRibbonBuffer, nullptr);
    EXPECT_EQ(trailRibbonBuffer->flags, kTrailRibbonBufferFlags);
    EXPECT_EQ(trailRibbonBuffer->vertexCount, 24);
    // This stops the test before the loop below could read past the index array: 44 faces x 3 =
    // 132.
    ASSERT_EQ(trailRibbonBuffer->indexCount, 132);
    for (int f = 0; f < 44; f++)
        for (int k = 0; k < 3; k++)
            ASSERT_EQ(trailRibbonBuffer->indices[3 * f + k], uint32_t(trailRibbon->faces[f].v[k]));
    buildTrailRibbon();  // again: the first ribbon is replaced
    EXPECT_EQ(trailRibbon->faceCount, 44);
}

TEST_F(BuiltinResources, PetalsSlotsAndCardEffects)
{
    // The address merely makes the slot non-null and points at no real set. resetPetals must clear
    // the slot without reading or freeing what it points to.
    petalsSets[5] = reinterpret_cast<PetalsSet*>(&petalsDrawSwitches[0]);
    petalsSets[kPetalsSetSlots - 1] = petalsSets[5];  // the last slot of bank 15
    petalsDrawSwitches[9] = 0;
    resetPetals();
    // Slots and draw switches have separate counts, so each array is walked with its own bound.
    for (int i = 0; i < kPetalsSetSlots; i++) EXPECT_EQ(petalsSets[i], nullptr);
    for (int i = 0; i < kPetalsSetCount; i++) EXPECT_EQ(petalsDrawSwitches[i], 1);
    ASSERT_NE(petalsCardEffect1, nullptr);
    ASSERT_NE(petalsCardEffect2, nullptr);
    EXPECT_TRUE(petalsCardEffect1->flags & VB_EFFECT);
    EXPECT_TRUE(petalsCardEffect2->flags & VB_EFFECT);
    EXPECT_EQ(petalsCardEffect1->vertexCount, petalsCardEffect2->vertexCount);
    EXPECT_GT(petalsCardEffect1->vertexCount, 0);
    // The pointer is remembered to show that a second reset does not build the effects anew.
    VertexBuffer* first = petalsCardEffect1;
    resetPetals();
    EXPECT_EQ(petalsCardEffect1, first);  // existing effects are kept
    releasePetalsCardEffects();
    EXPECT_EQ(petalsCardEffect1, nullptr);
    EXPECT_EQ(petalsCardEffect2, nullptr);
    releasePetalsCardEffects();  // nothing left: no effect
}

}  // namespace

#include "render/device/draw_core.h"
#include "tests/render/device/draw_fixture.h"

namespace {

// Draws the sky effect once and returns the pixel at (128, 128), so a test can compare shader
// results with values worked out by hand.
struct SkyDraw : drawtest::DrawTest {
    // A triangle over the whole target, normal (0, 0, 1) (no |normal.y|), the sky effect on it.
    std::array<int, 4> drawSky(int texture, float koefX, float koefY)
    {
        VertexBuffer buffer;
        VertexBuffer_construct(&buffer);
        buffer.device = d;
        buffer.flags = VB_XYZ | VB_NORMAL | VB_TEX0 | VB_VERTEX_UV;
        allocateVertexBufferNoKeys(&buffer, 3, 3);
        lockVertexBuffer(&buffer);
        // The long edge lies on x + y = 2 and just touches the corner (1, 1), so this single
        // triangle covers the whole square from -1 to 1.
        const float corners[3][2] = {{-1, -1}, {3, -1}, {-1, 3}};
        for (int i = 0; i < 3; i++) {
            setVertexPositionXYZ(&buffer, i, corners[i][0], corners[i][1], 0.5f);
            setVertexNormalXYZ(&buffer, i, 0, 0, 1);
            // All corners share one texture coordinate, so the texture is sampled at the same
            // point across the whole triangle.
            setVertexTexCoord(&buffer, i, 0.5f, 0.5f);
        }
        setFaceIndices(&buffer, 0, 0, 1, 2);
        unlockVertexBuffer(&buffer);
        unlockIndexBuffer(&buffer);
        char* message = compileEffect(&buffer, skyEffectText);
        EXPECT_EQ(message, nullptr) << message;
        std::free(message);
        Matrix4 identity;
        mat4Identity(&identity);
        setEffectMatrix(&buffer, "MODEL", &identity);
        // The first component brings in the night look and the second the horizon glow; with both
        // at 0 the texture shows unchanged.
        setEffectVectorXYZW(&buffer, "KOEF", koefX, koefY, 0, 0);
        setEffectTexture(&buffer, "Tex", texture);
        setEffectTexture(&buffer, "Noise", 999);
        setRenderState(d, 4, 0);
        setCurrentVertexBuffer(d, &buffer);
        drawCurrentVertexBuffer(d);
        // The pixel is read before the buffer and its effect are released.
        std::array<int, 4> centre = at(pixels(), 128, 128);
        releaseVertexBuffer(&buffer);
        return centre;
    }
};

// Night on white gives 0.43 x 255 = 109.65, so 110 in each channel. Glow adds 0.4 x 255 = 102 to
// red, 128 + 102 = 230, and 0.08 x 255 = 20.4 to green, about 148; blue stays at 128.
TEST_F(SkyDraw, DayNightAndGlow)
{
    // The noise texels come before the textures, the same order as in the suite above.
    buildNoiseTexels();
    makeUsefulTextures(d);
    makeColourTextures(d);
    // Day: the texture as it is.
    EXPECT_TRUE(drawtest::near(drawSky(1090, 0, 0), {255, 0, 0, 255}));
    // Night: grey 0.43 x lum^4; white has lum 1 and no star (its G and B are equal).
    EXPECT_TRUE(drawtest::near(drawSky(1023, 1, 0), {110, 110, 110, 255}));
    // Glow at the horizon: R + 0.4, G + 0.08 over grey 128.
    EXPECT_TRUE(drawtest::near(drawSky(1020, 0, 1), {230, 148, 128, 255}, 3));
    setTextureGroupName(d, nullptr);
}

}  // namespace
