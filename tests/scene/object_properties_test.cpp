// Property texts of added objects: one table of texts and the fields they
// give, run with LF and with CRLF line ends; the compaction of the stored
// text; impostor bases; lights and their keywords.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "mesh/mesh_object.h"
#include "scene/object_properties.h"
#include "scene/scene_context.h"

namespace {

// Property lines are joined to one text, parsed into object 0 of a small scene, and the resulting
// fields are compared with a table row. A row gives the plain fields first and then one of these
// records for each light it expects, naming the slot to look in. Rows fill the members by
// position, so reordering them would silently change what is compared. Later tests use the same
// parse helper to check the stored text itself.
struct LightExpect {
    int slot;
    int kind;
    float r, g, b;
    float range, attenuation, penumbra;
    int definition;
    int castsShadow;
    float x, y, z;
    int selfMode = 1;
    int spotTexture = -1;  // checked when not -1
    float scale = -1;      // checked when not -1
};

// Defaults are the values a text without keywords must give, so a row lists values only up to the
// last one it cares about. A row with no lights and freeSlots at -1 still demands that both light
// slots be free.
struct Case {
    std::vector<std::string> lines;
    int drawOrder = 0, drawFlat = 0, noWriteZ = 0, noCollide = 0, onlyShadow = 0, bumpInAlpha = 0;
    float lod = 1.0f, noLod = -1.0f;
    int impostor = -1, notThis = 0;
    std::vector<LightExpect> lights = {};
    int freeSlots = -1;  // number of free light slots, when checked
};

// The fixture makes its objects with calloc and frees them itself; the objects list keeps the
// pointers for that. Only object 0 is parsed, while the others serve as impostor bases.
struct PropertyTest : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    std::vector<MeshObject*> objects;

    MeshObject* addObject(const char* name, std::vector<float> ys)
    {
        // Zeroed memory means no text and no vertices, so the frees in parse and TearDown act on
        // null until something is stored.
        auto* o = static_cast<MeshObject*>(std::calloc(1, sizeof(MeshObject)));
        std::snprintf(o->name, sizeof o->name, "%s", name);
        if (!ys.empty()) {
            o->vertices = static_cast<MeshVertex*>(std::calloc(ys.size(), sizeof(MeshVertex)));
            // Vertex k lies at x = k and z = 2k. TALL therefore has (0, -1, 0), (1, 2, 2) and (2,
            // 0.5, 4), whose middle (1, 0.5, 2) is what the CENTER row expects.
            for (size_t k = 0; k < ys.size(); k++) o->vertices[k].pos = {float(k), ys[k], 2.0f * float(k)};
            o->vertexCount = int(ys.size());
        }
        scene->addedObjects[scene->addedCount++] = o;
        objects.push_back(o);
        return o;
    }
    void SetUp() override
    {
        // The order fixes the numbers used by the table: IMPOSTOR 3 means TALL, and the name
        // BASEIMP7 must resolve to 4, not 1.
        addObject("SUBJECT", {});                // 0: no vertices
        addObject("BASEIMP7", {1, 2});           // 1
        addObject("OTHER", {});                  // 2
        addObject("TALL", {-1.0f, 2.0f, 0.5f});  // 3
        addObject("BASEIMP7", {5});              // 4: the last of that name
    }
    void TearDown() override
    {
        for (MeshObject* o : objects) {
            std::free(o->vertices);
            std::free(o->text);
            std::free(o);
        }
        // The scene is destroyed after this call, so its table must no longer count the freed
        // objects.
        scene->addedCount = 0;
    }
    // Replaces the text of object 0 and parses it in place. The text is allocated with malloc
    // because the parser may replace it and the test later releases whatever is stored with free.
    // The object itself stays the same, so the returned pointer remains valid across calls, but
    // its text pointer does not.
    MeshObject* parse(const std::string& text)
    {
        MeshObject* o = objects[0];
        std::free(o->text);
        o->text = static_cast<char*>(std::malloc(text.size() + 1));
        std::memcpy(o->text, text.c_str(), text.size() + 1);
        parseWOProperties(scene.get(), 0);
        return o;
    }
};

// The line end follows the last line too, so table texts are always terminated; an unterminated
// last line is tried in the compaction test.
std::string join(const std::vector<std::string>& lines, const char* end)
{
    std::string text;
    for (const std::string& l : lines) text += l + end;
    return text;
}

// Flags depend on the keyword being present, not on a number after it: NOWRITEZ: 0 still sets the
// flag. A LOD number starts at its first digit, so -2 gives 2 and .5 gives 5, and without digits
// the factor stays 1. NOLODDRAW:5 also contains LOD, hence both 5 and 1. IMPOSTOR must begin its
// line, as the row with a leading blank shows.
TEST_F(PropertyTest, TableOfLinesAndFields)
{
    // TOP takes the smallest y of the base and goes 0.4 beyond it, BOTTOM the largest: for TALL -1
    // - 0.4 = -1.4 and 2 + 0.4 = 2.4.
    const float tallTop = -1.0f - 0.4f, tallBottom = 2.0f + 0.4f;
    // Values after the lines follow the member order of Case: six integer flags, the LOD factor,
    // noLodDraw, the impostor number, notThis, the lights and the free slots. With both DRAWLAST
    // and DRAWFIRST on a line the result is -1, and with PENUMBRA4 and PENUMBRA2 it is 0.75.
    const std::vector<Case> cases = {
        {{"DRAWLAST"}, 1},
        {{"DRAWLAST:"}, 1},
        {{"DRAWLAST: 0"}, 1},
        {{"X: DRAWLAST"}, 0},
        {{"DRAWLAST DRAWFIRST"}, -1},
        {{"DRAW BEFORE"}, -1},
        {{"DRAW FLAT AFTER"}, 1, 1},
        {{"DRAWFLAT"}, 0, 1},
        {{"NOWRITEZ: 0"}, 0, 0, 1},
        {{"NO COLLIDE", "ONLY SHADOW", "BUMP IN ALPHA"}, 0, 0, 0, 1, 1, 1},
        {{"drawlast", "nowritez"}},
        {{"LOD:30"}, 0, 0, 0, 0, 0, 0, 30.0f},
        {{"LOD 30"}, 0, 0, 0, 0, 0, 0, 30.0f},
        {{"LOD:"}, 0, 0, 0, 0, 0, 0, 1.0f},
        {{"LOD"}, 0, 0, 0, 0, 0, 0, 1.0f},
        {{"LOD:-2"}, 0, 0, 0, 0, 0, 0, 2.0f},
        {{"LOD:.5"}, 0, 0, 0, 0, 0, 0, 5.0f},
        {{"NOLODDRAW"}, 0, 0, 0, 0, 0, 0, 1.0f, 1.0f},
        {{"NOLODDRAW:5"}, 0, 0, 0, 0, 0, 0, 5.0f, 1.0f},
        {{"IMPOSTOR 3"}, 0, 0, 0, 0, 0, 0, 1.0f, -1.0f, 3},
        {{"IMPOSTOR: 3"}, 0, 0, 0, 0, 0, 0, 1.0f, -1.0f, 3},
        {{" IMPOSTOR 3"}, 0, 0, 0, 0, 0, 0, 1.0f, -1.0f, -1},
        {{"IMPOSTORNAME \"BASEIMP7\""}, 0, 0, 0, 0, 0, 0, 1.0f, -1.0f, 4},
        {{"IMPOSTORNAME: \"BASEIMP7\""}, 0, 0, 0, 0, 0, 0, 1.0f, -1.0f, 4},
        {{"IMPOSTORNAME 'BASEIMP7'"}, 0, 0, 0, 0, 0, 0, 1.0f, -1.0f, -1},
        {{"IMPOSTORNAME \"NOBODY\""}, 0, 0, 0, 0, 0, 0, 1.0f, -1.0f, -1},
        {{"NOIMPOSTORBASED: 4"}, 0, 0, 0, 0, 0, 0, 1.0f, -1.0f, -1},
        {{"INIT: SPOTLIGHT 1 0.5 0.5 RANGE 20 ATT 0.3"},
         0,
         0,
         0,
         0,
         0,
         0,
         1.0f,
         -1.0f,
         -1,
         0,
         {{0, 1, 1, 0.5f, 0.5f, 20, 0.3f, 0.042f, 1, 1, 0, 0, 0}}},
        {{"INIT: LIGHT COORD(0 -2 0) 1 1 1 RANGE 8 PENUMBRA3"},
         0,
         0,
         0,
         0,
         0,
         0,
         1.0f,
         -1.0f,
         -1,
         0,
         {{0, 0, 1, 1, 1, 8, 0.5f, 0.55f, 1, 1, 0, -2, 0}}},
        // The colour written before the group: it is read from the text after the group.
        {{"INIT: LIGHT 1 1 1 COORD(0 -2 0) RANGE 8"},
         0,
         0,
         0,
         0,
         0,
         0,
         1.0f,
         -1.0f,
         -1,
         0,
         {{0, 0, 8, 0, 0, 8, 0.5f, 0.042f, 1, 1, 0, -2, 0}}},
        {{"IMPOSTOR 3", "INIT: SPOTMAP BOTTOM 1 1 1 NT 5"},
         0,
         0,
         0,
         0,
         0,
         0,
         1.0f,
         -1.0f,
         3,
         0,
         {{0, -666, 1, 1, 1, 12, 0.5f, 0.042f, 1, 1, 0, tallBottom, 0, 1, 5, 1.0f}}},
        {{"IMPOSTOR 3", "INIT: LIGHT TOP 1 1 1"},
         0,
         0,
         0,
         0,
         0,
         0,
         1.0f,
         -1.0f,
         3,
         0,
         {{0, 0, 1, 1, 1, 12, 0.5f, 0.042f, 1, 1, 0, tallTop, 0}}},
        // NOIMPOSTORBASED: the object itself (no vertices: 1000 - 0.4).
        {{"NOIMPOSTORBASED", "IMPOSTOR 3", "INIT: LIGHT TOP 1 1 1"},
         0,
         0,
         0,
         0,
         0,
         0,
         1.0f,
         -1.0f,
         3,
         0,
         {{0, 0, 1, 1, 1, 12, 0.5f, 0.042f, 1, 1, 0, 1000.0f - 0.4f, 0}}},
        // An impostor index naming no present object: the object itself.
        {{"IMPOSTOR 99", "INIT: LIGHT BOTTOM 1 1 1"},
         0,
         0,
         0,
         0,
         0,
         0,
         1.0f,
         -1.0f,
         99,
         0,
         {{0, 0, 1, 1, 1, 12, 0.5f, 0.042f, 1, 1, 0, -1000.0f + 0.4f, 0}}},
        {{"IMPOSTOR 3", "INIT: LIGHT CENTER 1 1 1"},
         0,
         0,
         0,
         0,
         0,
         0,
         1.0f,
         -1.0f,
         3,
         0,
         {{0, 0, 1, 1, 1, 12, 0.5f, 0.042f, 1, 1, 1.0f, 0.5f, 2.0f}}},
        // CENTER of a base without vertices: the origin.
        {{"INIT: SPOTLIGHT CENTER 1 1 1"},
         0,
         0,
         0,
         0,
         0,
         0,
         1.0f,
         -1.0f,
         -1,
         0,
         {{0, 1, 1, 1, 1, 12, 0.5f, 0.042f, 1, 1, 0, 0, 0}}},
        // A colour of fewer than three numbers: the missing parts are 0.
        {{"INIT: LIGHT 0.5"},
         0,
         0,
         0,
         0,
         0,
         0,
         1.0f,
         -1.0f,
         -1,
         0,
         {{0, 0, 0.5f, 0, 0, 12, 0.5f, 0.042f, 1, 1, 0, 0, 0}}},
        {{"INIT: SPOTLIGHT SELF NO SHADOW 1 1 1 LOWD DISTANT PENUMBRA4 PENUMBRA2"},
         0,
         0,
         0,
         0,
         0,
         0,
         1.0f,
         -1.0f,
         -1,
         0,
         {{0, 1, 1, 1, 1, 12, 0.5f, 0.75f, 10, 0, 0, 0, 0, 0}}},
        {{"INIT: LIGHT NOTTHIS SELFLIGHT 1 1 1 HIGHD"},
         0,
         0,
         0,
         0,
         0,
         0,
         1.0f,
         -1.0f,
         -1,
         1,
         {{0, 0, 1, 1, 1, 12, 0.5f, 0.042f, 0, 1, 0, 0, 0, 0}}},
        {{"INIT: SPOTMAP 1 1 1 SCALE 3 RAD 4"},
         0,
         0,
         0,
         0,
         0,
         0,
         1.0f,
         -1.0f,
         -1,
         0,
         {{0, 666, 1, 1, 1, 12, 0.5f, 0.042f, 1, 1, 0, 0, 0, 1, 1023, 4.0f}}},
        // Second slot: ATT needs no blank, DISTANT is not read.
        {{"INIT: LIGHT 1 1 1", "INIT: LIGHT 2 2 2 XATT7 DISTANT"},
         0,
         0,
         0,
         0,
         0,
         0,
         1.0f,
         -1.0f,
         -1,
         0,
         {{0, 0, 1, 1, 1, 12, 0.5f, 0.042f, 1, 1, 0, 0, 0}, {1, 0, 2, 2, 2, 12, 7.0f, 0.042f, 1, 1, 0, 0, 0}},
         0},
        {{"INIT: LIGHT 1 1 1", "INIT: LIGHT 2 2 2", "INIT: LIGHT 3 3 3"},
         0,
         0,
         0,
         0,
         0,
         0,
         1.0f,
         -1.0f,
         -1,
         0,
         {{0, 0, 1, 1, 1, 12, 0.5f, 0.042f, 1, 1, 0, 0, 0}, {1, 0, 2, 2, 2, 12, 0.5f, 0.042f, 1, 1, 0, 0, 0}},
         0},
        {{"INIT: NOTHING", "INIT: LIGHT 1 1 1"},
         0,
         0,
         0,
         0,
         0,
         0,
         1.0f,
         -1.0f,
         -1,
         0,
         {{0, 0, 1, 1, 1, 12, 0.5f, 0.042f, 1, 1, 0, 0, 0}},
         1},
        {{"LIGHT 1 1 1", "INIT LIGHT 1 1 1"}, 0, 0, 0, 0, 0, 0, 1.0f, -1.0f, -1, 0, {}, 2},  // no colon: no light
    };
    // Running every row with both line ends shows that a trailing "\r" never changes a keyword, a
    // number or a quoted name.
    for (const char* end : {"\n", "\r\n"}) {
        for (const Case& c : cases) {
            std::string text = join(c.lines, end);
            // The second character of "\n" is the terminator, 0, so end[1] is nonzero only for
            // CRLF.
            SCOPED_TRACE(testing::Message() << (end[1] ? "CRLF " : "LF ") << text);
            // The same object serves all rows, so each parse must reset what the row before it
            // set. Comparing the default values as well catches a field that was left over.
            MeshObject* o = parse(text);
            EXPECT_EQ(o->drawOrder, c.drawOrder);
            EXPECT_EQ(o->drawFlat, c.drawFlat);
            EXPECT_EQ(o->noWriteZ, c.noWriteZ);
            EXPECT_EQ(o->noCollide, c.noCollide);
            EXPECT_EQ(o->onlyShadow, c.onlyShadow);
            EXPECT_EQ(o->bumpAlpha, c.bumpInAlpha);
            EXPECT_FLOAT_EQ(o->lodFactor, c.lod);
            EXPECT_FLOAT_EQ(o->noLodDraw, c.noLod);
            EXPECT_EQ(scene->addedImpostorIndex[0], c.impostor);
            EXPECT_EQ(scene->addedNotThis[0], c.notThis);
            // Lights take slots in the order of their lines, so the second INIT light of a row is
            // looked up in slot 1.
            for (const LightExpect& e : c.lights) {
                const MeshObjectLight& l = o->lights[e.slot];
                SCOPED_TRACE(testing::Message() << "slot " << e.slot);
                EXPECT_EQ(l.mode, e.kind);
                EXPECT_FLOAT_EQ(l.colour[0], e.r);
                EXPECT_FLOAT_EQ(l.colour[1], e.g);
                EXPECT_FLOAT_EQ(l.colour[2], e.b);
                EXPECT_FLOAT_EQ(l.colour[3], 1.0f);
                EXPECT_FLOAT_EQ(l.range, e.range);
                // state holds the attenuation of a light in use, 0.5 unless ATT gives another, and
                // a negative value marks the slot as free.
                EXPECT_FLOAT_EQ(l.state, e.attenuation);
                EXPECT_FLOAT_EQ(l.penumbra, e.penumbra);
                EXPECT_EQ(l.detail, e.definition);
                EXPECT_EQ(l.shadow, e.castsShadow);
                EXPECT_FLOAT_EQ(l.position.x, e.x);
                EXPECT_FLOAT_EQ(l.position.y, e.y);
                EXPECT_FLOAT_EQ(l.position.z, e.z);
                EXPECT_EQ(l.spotmap, e.selfMode);
                // The texture number is kept in the scene by object and slot, not in the light. NT
                // 5 gives 5, and a SPOTMAP without NT gives 1023.
                if (e.spotTexture != -1) {
                    EXPECT_EQ(scene->addedSpotMapTexture[0][e.slot], e.spotTexture);
                }
                if (e.scale != -1) {
                    EXPECT_FLOAT_EQ(l.scale, e.scale);
                }
            }
            if (c.freeSlots >= 0) {
                // Counts the negative states. INIT: NOTHING followed by a light leaves one slot
                // free, so the unknown line uses none; three lights leave 0 free and the third is
                // dropped.
                EXPECT_EQ(int(o->lights[0].state < 0) + int(o->lights[1].state < 0), c.freeSlots);
            } else if (c.lights.empty()) {
                // Rows that expect no light must leave both slots free, which guards against
                // ordinary keywords creating one.
                EXPECT_TRUE(o->lights[0].state < 0 && o->lights[1].state < 0);
            }
        }
    }
}

TEST_F(PropertyTest, TheStoredTextIsCompactedUnlessALineIsTooLong)
{
    // The two empty lines go and the last line gains the line end it lacked.
    MeshObject* o = parse("DRAWLAST\n\n\nNOWRITEZ");
    EXPECT_STREQ(o->text, "DRAWLAST\nNOWRITEZ\n");
    o = parse("DRAWLAST\r\n\r\nNOWRITEZ\r\n");
    EXPECT_STREQ(o->text, "DRAWLAST\r\n\r\nNOWRITEZ\r\n");  // "\r" lines are not empty: nothing shorter
    // An empty text is not stored as an empty string: the pointer becomes null.
    o = parse("");
    EXPECT_EQ(o->text, nullptr);
    // A second line of 300 characters: the text is kept whole and every line applies.
    for (const char* end : {"\n", "\r\n"}) {
        // The empty line before NOWRITEZ would normally be dropped, so equality with the input
        // shows that one overlong line stops compaction for the whole text. The two field checks
        // show that lines on either side of it are still parsed.
        std::string text = std::string("DRAWLAST") + end + std::string(300, 'A') + end + "\n" + "NOWRITEZ" + end;
        o = parse(text);
        EXPECT_EQ(std::string(o->text), text);
        EXPECT_EQ(o->drawOrder, 1);
        EXPECT_EQ(o->noWriteZ, 1);
    }
    // 256 characters with its "\r" is still short enough; 256 and "\r" is not.
    o = parse(std::string(255, 'B') + "\r\n\n\nDRAWLAST");
    // 255 characters and the "\r" make 256, so compaction runs: both empty lines vanish and
    // DRAWLAST gets a "\n".
    EXPECT_EQ(std::string(o->text), std::string(255, 'B') + "\r\nDRAWLAST\n");
    // One character more makes 257 with the "\r", and the text keeps its empty lines and its
    // unterminated end.
    o = parse(std::string(256, 'B') + "\r\n\n\nDRAWLAST");
    EXPECT_EQ(std::string(o->text), std::string(256, 'B') + "\r\n\n\nDRAWLAST");
    // A null text resets the fields and does nothing else; parsing twice gives the same.
    o = parse("DRAWLAST\nLOD 4");
    // The pointer must be cleared after the free, since parsing and teardown both use it again.
    // The fields still hold DRAWLAST and LOD 4 here, so the defaults checked next prove the reset.
    std::free(o->text);
    o->text = nullptr;
    parseWOProperties(scene.get(), 0);
    EXPECT_EQ(o->drawOrder, 0);
    EXPECT_FLOAT_EQ(o->lodFactor, 1.0f);
    // Numbers that name no present added object do nothing.
    parseWOProperties(scene.get(), 5);
    parseWOProperties(scene.get(), -1);
}

}  // namespace
