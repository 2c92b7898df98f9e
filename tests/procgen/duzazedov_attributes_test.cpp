// The face attribute rows, the random and outward face marks and the
// material switches of added objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/random_table.h"
#include "mesh/mesh_placement.h"
#include "scene/texture_slots.h"
#include "tests/procgen/duzazedov_fixture.h"

namespace {

using namespace duzazedov_harness;

class DuzAzedovAttributes : public SceneFixture {};

// A strip of n separate triangles.
MeshObject* strip(int n)
{
    MeshObject* o = newMeshObject();
    MeshObject_allocate(o, 3 * n, n);
    for (int f = 0; f < n; ++f) {
        o->vertices[3 * f].pos = {float(f), 0, 0};
        o->vertices[3 * f + 1].pos = {float(f), 0, 1};
        o->vertices[3 * f + 2].pos = {float(f) + 1, 0, 0};
        for (int k = 0; k < 3; ++k) o->faces[f].v[k] = 3 * f + k;
    }
    refreshFaceVertexPointers(o);
    return o;
}

std::vector<int> marked(const MeshObject* o)
{
    std::vector<int> m;
    for (int f = 0; f < o->faceCount; ++f) {
        if (o->faces[f].select) m.push_back(f);
    }
    return m;
}

TEST_F(DuzAzedovAttributes, SetTagSharesRepeatFromTheSeedAndRunOn)
{
    MeshObject* o = strip(10);
    appendSceneWorldObject(scene, o);
    EXPECT_FALSE(run("SETTAG15 1234"));  // run on: no later keyword
    const std::vector<int> first = marked(o);
    EXPECT_EQ(first.size(), 2u);
    nextTableRandom();
    EXPECT_FALSE(run("SETTAG15 1234"));
    EXPECT_EQ(marked(o), first);
    EXPECT_FALSE(run("SETTAG110 1234"));
    EXPECT_EQ(marked(o).size(), 1u);
    // A seed beyond the table reads inside it: 70,000 is position 4,464.
    EXPECT_FALSE(run("SETTAG15 70000"));
    const std::vector<int> wrapped = marked(o);
    EXPECT_FALSE(run("SETTAG15 4464"));
    EXPECT_EQ(marked(o), wrapped);
    EXPECT_FALSE(run("SETTAG15 -5"));
    EXPECT_EQ(marked(o).size(), 2u);

    MeshObject* small = strip(4);
    appendSceneWorldObject(scene, small);
    scene->currentObject = 1;
    EXPECT_FALSE(run("SETTAG15 1"));
    EXPECT_TRUE(marked(small).empty());
    duzAzedovSelectionMode = 1;  // selection mode: nothing
    o->faces[0].select = 7;
    scene->currentObject = 0;
    run("SETTAG15 1");
    EXPECT_EQ(o->faces[0].select, 7);
}

TEST_F(DuzAzedovAttributes, SetTagNormalRadiusFollowsTheKindSign)
{
    ASSERT_TRUE(run("ADD SPHERE 2 12"));  // kind 1: the faces point inward by its sign
    MeshObject* o = scene->worldObjects[0];
    o->kind = 0;
    run("SETTAGNORMALRADIUS");
    const size_t plain = marked(o).size();
    o->kind = 1;
    run("SETTAGNORMALRADIUS");
    const size_t inward = marked(o).size();
    const size_t all = static_cast<size_t>(o->faceCount);
    EXPECT_TRUE((plain == all && inward == 0) || (plain == 0 && inward == all)) << plain << " " << inward << " " << all;
}

TEST_F(DuzAzedovAttributes, FaceTextureRowsAndTheirSlotRefusal)
{
    MeshObject* a = addBox("A", 2);
    MeshObject* b = addBox("B", 2, {0, 0, 0}, true);
    a->faces[0].texture = 3;
    b->faces[1].texture = 3;
    duzAzedovSelectionMode = 1;
    EXPECT_TRUE(run("FACES SETTEXREF 3"));
    EXPECT_EQ(a->faces[0].ref, 1);
    EXPECT_EQ(b->faces[1].ref, 1);
    EXPECT_EQ(a->faces[1].ref, 0);
    duzAzedovSelectionMode = 0;
    EXPECT_TRUE(run("FACES SETTAGTEX 3"));
    EXPECT_EQ(marked(a), std::vector<int>{0});
    EXPECT_TRUE(run("FACES TEXTURE 500"));  // no such slot
    EXPECT_EQ(a->faces[0].texture, 3);
    EXPECT_TRUE(run("FACES TEXTURE -1"));
    EXPECT_EQ(a->faces[0].texture, 3);
    EXPECT_TRUE(run("FACES TEXTURE 12"));
    EXPECT_EQ(a->faces[0].texture, 12);
    EXPECT_EQ(a->faces[1].texture, 0);
    scene->currentObject = 9000;
    EXPECT_TRUE(run("FACES TEXTURE 5"));
    EXPECT_TRUE(run("FACES SETREF"));
    scene->currentObject = 0;

    EXPECT_TRUE(run("FACES TEXTURE GROUND 7"));
    int down = 0;
    for (int f = 0; f < a->faceCount; ++f) {
        if (a->faces[f].normal.y < -0.5f) {
            EXPECT_EQ(a->faces[f].texture, 7);
            ++down;
        }
    }
    EXPECT_EQ(down, 2);
    duzAzedovSelectionMode = 1;
    duzAzedovSelectionFlags[0] = 1;
    EXPECT_TRUE(run("FACES TEXTURE GROUND 9"));
    for (int f = 0; f < a->faceCount; ++f) {
        if (a->faces[f].normal.y < -0.5f) {
            EXPECT_EQ(a->faces[f].texture2, 9);
        }
    }
}

TEST_F(DuzAzedovAttributes, MaterialSwitchesActOnAddedObjectsOnly)
{
    MeshObject* w = addBox("W", 1);
    MeshObject* a = addBox("A", 1, {0, 0, 0}, true);
    MeshObject* tag = addBox("TAG", 1, {0, 0, 0}, true);
    EXPECT_TRUE(run("SETGLASS"));  // world table active: nothing
    EXPECT_EQ(w->kind, 0);
    duzAzedovAddedMode = 1;
    EXPECT_TRUE(run("SETGLASS"));
    EXPECT_EQ(a->kind, 4);
    EXPECT_TRUE(run("SETENVMAPPING"));
    EXPECT_EQ(a->bump, 1);
    EXPECT_TRUE(run("SETDONOTCASTSHADOW"));
    EXPECT_EQ(a->drawFlags, (2 & 3) + 8);
    EXPECT_TRUE(run("SETCASTSHADOW"));
    EXPECT_EQ(a->drawFlags, 2);
    scene->currentObject = 1;
    EXPECT_TRUE(run("SETENVMAPPING"));  // objects named TAG are skipped
    EXPECT_EQ(tag->bump, 0);
    EXPECT_TRUE(run("SETNONGLASS"));
    EXPECT_EQ(tag->kind, 0);
}

// A box's reflection planes: water on the current object and every world
// object, marked-face planes appended up to the six the object holds.
TEST_F(DuzAzedovAttributes, ReflectionPlanesOfWaterAndOfMarkedFaces)
{
    MeshObject* water = addBox("WATER", 2.0f, {0, 3, 0});
    MeshObject* other = addBox("OTHER", 1.0f, {5, 0, 0});
    other->planeCount = 2;
    scene->currentObject = 0;
    // No stored image in slot 4: the texture is left, the planes still set.
    const int alphaBefore = textureSlotAt(&scene->textureTables, kTextureTableColour, 4)->alphaPercent;
    EXPECT_TRUE(run("FACES SETWATERREFLECT 4 50"));
    computeObjectWorldVertices(water);
    const MeshFace& last = water->faces[water->faceCount - 1];
    const Vector3 n = last.worldNormal, p = water->vertices[last.v[0]].world;
    for (MeshObject* o : {water, other}) {
        EXPECT_EQ(o->planeCount, 1) << o->name;
        for (int f = 0; f < o->faceCount; ++f) EXPECT_EQ(o->faces[f].ref, 1);
    }
    EXPECT_FLOAT_EQ(water->planes[0].w, -(n.x * p.x + n.y * p.y + n.z * p.z));
    EXPECT_FLOAT_EQ(other->planes[2].x, n.x);  // stored at its own count, then the count is 1
    EXPECT_EQ(textureSlotAt(&scene->textureTables, kTextureTableColour, 4)->alphaPercent, alphaBefore);

    // SETREFLECT: the last marked face's plane, appended; none when no face
    // is marked, none past the sixth.
    for (int f = 0; f < water->faceCount; ++f) water->faces[f].ref = 0;
    water->planeCount = 0;
    EXPECT_TRUE(run("FACES SETREFLECT 4 50"));
    EXPECT_EQ(water->planeCount, 0);
    water->faces[2].select = 1;
    water->faces[5].select = 1;
    for (int k = 1; k <= 10; ++k) {
        EXPECT_TRUE(run("FACES SETREFLECT 4 50"));
        EXPECT_EQ(water->planeCount, std::min(k, 6)) << k;
    }
    computeObjectWorldVertices(water);
    EXPECT_FLOAT_EQ(water->planes[5].y, water->faces[5].worldNormal.y);
    for (int f = 0; f < water->faceCount; ++f) EXPECT_EQ(water->faces[f].ref, f == 2 || f == 5 ? 1 : 0) << f;

    // Slot 500, -1 and a missing current object change nothing.
    water->planeCount = 0;
    for (const char* text : {"FACES SETWATERREFLECT 500 50", "FACES SETREFLECT -1 50"}) {
        EXPECT_TRUE(run(text));
        EXPECT_EQ(water->planeCount, 0) << text;
    }
    scene->currentObject = 9000;
    EXPECT_TRUE(run("FACES SETWATERREFLECT 4 50"));
    EXPECT_TRUE(run("FACES SETREFLECT 4 50"));
    EXPECT_EQ(water->planeCount, 0);
}

// SETNONENVMAPPING clears the environment-mapping byte of added objects
// only: nothing while the world table is active, the current added object in
// single mode, the flagged ones in selection mode; objects named TAG keep
// theirs. Each changed object is marked modified.
TEST_F(DuzAzedovAttributes, SetNonEnvMappingClearsTheAddedObjectsByte)
{
    MeshObject* w = addBox("W", 1);
    MeshObject* a = addBox("A", 1, {0, 0, 0}, true);
    MeshObject* b = addBox("B", 1, {0, 0, 0}, true);
    MeshObject* tag = addBox("TAG", 1, {0, 0, 0}, true);
    for (MeshObject* o : {w, a, b, tag}) o->bump = 1;
    EXPECT_TRUE(run("SETNONENVMAPPING"));
    for (MeshObject* o : {w, a, b, tag}) EXPECT_EQ(o->bump, 1) << o->name;
    duzAzedovAddedMode = 1;
    scene->currentObject = 1;
    EXPECT_TRUE(run("SETNONENVMAPPING"));
    EXPECT_EQ(b->bump, 0);
    EXPECT_EQ(a->bump, 1);
    b->bump = 1;
    duzAzedovSelectionMode = 1;
    duzAzedovSelectionFlags[0] = duzAzedovSelectionFlags[2] = 1;
    a->modified = b->modified = 0;
    EXPECT_TRUE(run("SETNONENVMAPPING"));
    EXPECT_EQ(a->bump, 0);
    EXPECT_EQ(a->modified, 1);
    EXPECT_EQ(b->bump, 1);
    EXPECT_EQ(tag->bump, 1);  // flagged but named TAG
    EXPECT_EQ(w->bump, 1);
}

// SETTAGALPHA on four separate triangles over a 4 x 4 image whose lower two
// rows are transparent (alpha 0) and upper two opaque: the face over the
// opaque rows loses its mark, the face over the transparent rows is marked,
// so is the same face with coordinates 2 and 1 higher (only the fractional
// parts count), and a face on an unused slot is not. The line runs on; in
// selection mode nothing changes.
TEST_F(DuzAzedovAttributes, SetTagAlphaMarksTheFacesOverTransparentTexels)
{
    TextureSlot& slot = scene->textureTables.textures[3];
    slot.inUse = 1;
    slot.width = slot.height = 4;
    slot.pixels = static_cast<uint8_t*>(std::malloc(64));
    for (int i = 0; i < 16; ++i) {
        std::memset(slot.pixels + 4 * i, 200, 3);
        slot.pixels[4 * i + 3] = i / 4 >= 2 ? 0 : 255;
    }
    MeshObject* o = strip(4);
    const Vector2 uv[4][3] = {{{0.1f, 0.05f}, {0.9f, 0.05f}, {0.1f, 0.3f}},
                              {{0.1f, 0.55f}, {0.9f, 0.55f}, {0.1f, 0.95f}},
                              {{2.1f, 1.55f}, {2.9f, 1.55f}, {2.1f, 1.95f}},
                              {{0.1f, 0.55f}, {0.9f, 0.55f}, {0.1f, 0.95f}}};
    for (int f = 0; f < 4; ++f) {
        for (int k = 0; k < 3; ++k) o->vertices[3 * f + k].uv = uv[f][k];
        o->faces[f].texture = f == 3 ? 9 : 3;
    }
    o->faces[0].select = 1;
    appendSceneWorldObject(scene, o);
    duzAzedovSelectionMode = 1;
    EXPECT_FALSE(run("SETTAGALPHA"));
    EXPECT_EQ(marked(o), std::vector<int>{0});
    duzAzedovSelectionMode = 0;
    o->modified = 0;
    EXPECT_FALSE(run("SETTAGALPHA"));
    EXPECT_EQ(marked(o), (std::vector<int>{1, 2}));
    EXPECT_EQ(o->modified, 1);
    std::free(slot.pixels);
    resetTextureSlot(&slot);
}

}  // namespace
