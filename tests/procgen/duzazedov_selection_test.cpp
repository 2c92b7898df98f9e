// The selection, marking, kind and naming commands.
#include <gtest/gtest.h>

#include "mesh/mesh_generators.h"
#include "tests/procgen/duzazedov_harness.h"

namespace {

using namespace duzazedov_harness;

// Checks the commands that pick objects, faces and vertices, and those that change the kind, name
// or attributes of what was picked. Two globals steer most of them: the added mode chooses between
// the world and the added table, and the selection mode chooses between the current object and the
// flagged ones. The flags go by slot and are shared by both tables, so a flag means another object
// once the added mode changes. Tests set these globals directly or through commands, run a line
// and read the scene back. The scene is reset before and after each test.
class DuzAzedovSelection : public ::testing::Test {
protected:
    void SetUp() override { scene = resetScene(); }
    void TearDown() override { resetScene(); }

    // Adds a box at the origin and returns it; the tests rely on its 8 vertices and 12 faces.
    MeshObject* addNamed(bool added, const char* name) { return appendBox(scene, name, 1, {0, 0, 0}, added); }
    std::vector<int> flags(int n) const
    {
        // Copies the first n flags so that a whole pattern can be compared, and printed, in one
        // check.
        return std::vector<int>(duzAzedovSelectionFlags, duzAzedovSelectionFlags + n);
    }
    SceneContext* scene = nullptr;
};

// The command works by exclusion: names that contain TREE, at the start or further in, get 0 and
// the others get 1.
TEST_F(DuzAzedovSelection, SelectByNamesLeavesOutTheObjectsWhoseNamesHoldTheWord)
{
    addNamed(false, "TREE01");
    addNamed(false, "ROCK");
    addNamed(false, "BIGTREE");
    EXPECT_TRUE(run("SELECTBYNAMES TREE"));
    EXPECT_EQ(flags(3), (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(duzAzedovSelectionMode, 1);
    EXPECT_TRUE(run("SELECTBYNAMES"));  // the empty text is in every name
    EXPECT_EQ(flags(3), (std::vector<int>{0, 0, 0}));
}

// The rows form one script: each starts from the flags, modes and current object left by the row
// before, so they cannot be reordered or run alone. The objects are set up so that kind, name,
// texture and text tell them apart.
TEST_F(DuzAzedovSelection, TheThirteenSelectionKeywords)
{
    addNamed(false, "A")->kind = 2;
    addNamed(false, "B");
    MeshObject* a0 = addNamed(true, "X");
    MeshObject* a1 = addNamed(true, "Y");
    MeshObject* a2 = addNamed(true, "Y");
    // The lengths are those of the strings without the terminating zero. Object 2 gets no text,
    // which is what SELECTADDEDWITHOUTSCRIPT finds.
    MeshObject_setText(a0, "script one", 10);
    MeshObject_setText(a1, "two", 3);
    // One face with the texture is enough for the object to be selected.
    a1->faces[3].texture = -5;
    // Makes object 2 a copy of object 0. The SELECTADDEDBASE rows follow this index from the
    // current object 2 to 0, and then stay at 0.
    a2->sourceIndex = 0;
    struct Row {
        const char* line;
        std::vector<int> flags;
        int selectionMode, addedMode, current;
    };
    const Row rows[] = {
        {"ALLWORLD", {1, 1, 0}, 1, 0, 0},
        {"ALLINTERIOR", {0, 1, 0}, 1, 0, 0},
        {"ALLADDED", {1, 1, 1}, 1, 1, 0},
        {"INVSELECTION", {0, 0, 0}, 1, 1, 0},
        {"SELECTADDEDBYNAMES Y", {1, 0, 0}, 1, 1, 0},
        {"SELECTADDEDBYTEXTURE -5", {0, 1, 0}, 1, 1, 0},
        {"SELECTBYTEXTURE -5", {0, 0, 0}, 1, 1, 0},
        {"SETSEL WORLD", {0, 0, 0}, 0, 0, 0},
        {"SELECTADDEDSTRICT X", {0, 0, 0}, 0, 0, 0},  // one match: only the current object
        {"SELECTADDEDSTRICT Y", {0, 1, 1}, 1, 0, 2},  // two matches: selected
        {"SETSEL WORLD", {0, 0, 0}, 0, 0, 0},
        {"SELECTADDEDSTRICT NONE", {0, 0, 0}, 0, 0, 0},
        {"SELECTADDEDBYSCRIPT one", {1, 0, 0}, 1, 1, 0},
        {"SELECTADDEDBYSCRIPTLESS one", {0, 1, 0}, 1, 1, 1},
        {"SELECTADDEDWITHOUTSCRIPT", {0, 0, 1}, 1, 1, 2},
        {"SELECTADDEDBASE", {0, 0, 1}, 1, 1, 0},  // object 2 shares object 0's geometry
        {"SELECTADDEDBASE", {0, 0, 1}, 1, 1, 0},  // object 0 is no copy: unchanged
    };
    for (const Row& r : rows) {
        // The result of run() is not checked here, only the state after the row.
        run(r.line);
        EXPECT_EQ(flags(3), r.flags) << r.line;
        EXPECT_EQ(duzAzedovSelectionMode, r.selectionMode) << r.line;
        EXPECT_EQ(duzAzedovAddedMode, r.addedMode) << r.line;
        EXPECT_EQ(scene->currentObject, r.current) << r.line;
    }
    // SELECTADDEDBASE never reads outside the table.
    scene->currentObject = 5000;
    // Slot 5000 does not hold an object, so the command is refused.
    EXPECT_FALSE(run("SELECTADDEDBASE"));
    // Here the current object is valid but its source index is not, so the current object stays at
    // 2.
    a2->sourceIndex = 9999;
    scene->currentObject = 2;
    run("SELECTADDEDBASE");
    EXPECT_EQ(scene->currentObject, 2);
}

// TOGGLE flips a mode, while SETSEL sets it whatever it was before. Flags are planted in slots 4
// and 9 to show that switching also wipes the old selection.
TEST_F(DuzAzedovSelection, ToggleAndSetsel)
{
    run("TOGGLE ADDED");
    EXPECT_EQ(duzAzedovAddedMode, 1);
    run("TOGGLE ADDED");
    EXPECT_EQ(duzAzedovAddedMode, 0);
    duzAzedovSelectionFlags[4] = 1;
    run("TOGGLE SELECTION");
    EXPECT_EQ(duzAzedovSelectionMode, 1);
    EXPECT_EQ(duzAzedovSelectionFlags[4], 0);
    // Planted again, because the flags must be cleared on leaving selection mode as well as on
    // entering it.
    duzAzedovSelectionFlags[4] = 1;
    run("TOGGLE SELECTION");
    EXPECT_EQ(duzAzedovSelectionMode, 0);
    EXPECT_EQ(duzAzedovSelectionFlags[4], 0);

    // These are all made non-zero first, so that the zero sum below shows a real reset.
    scene->currentObject = scene->secondObject = 3;
    scene->faceMarksSet = scene->vertexMarksSet = 1;
    duzAzedovSelectionFlags[9] = 1;
    run("SETSEL ADDED");
    EXPECT_EQ(duzAzedovAddedMode, 1);
    EXPECT_EQ(duzAzedovSelectionMode, 0);
    EXPECT_EQ(scene->currentObject + scene->secondObject + scene->faceMarksSet + scene->vertexMarksSet, 0);
    EXPECT_EQ(duzAzedovSelectionFlags[9], 0);
    run("SETSEL SELECTION");
    EXPECT_EQ(duzAzedovAddedMode, 1);  // the active table stays
    EXPECT_EQ(duzAzedovSelectionMode, 1);
    // An unknown word leaves the mode as it was.
    run("SETSEL ANYTHING");
    EXPECT_EQ(duzAzedovSelectionMode, 1);
    run("SETSEL NOSELECTION");
    EXPECT_EQ(duzAzedovSelectionMode, 0);
}

// The object leaves the added table for the world table and its faces are reversed by swapping two
// corners. The interpreter then follows it: world mode, with the object current.
TEST_F(DuzAzedovSelection, ConvertToWorldTurnsTheObjectInsideOut)
{
    MeshObject* o = addNamed(true, "ONLY");
    // A copy and not a reference, since the command changes the faces.
    const MeshFace f0 = o->faces[0];
    scene->currentObject = 0;
    duzAzedovAddedMode = 1;
    EXPECT_TRUE(run("CONVERT_TO_WORLD"));
    EXPECT_EQ(scene->addedCount, 0);
    ASSERT_EQ(scene->worldCount, 1);
    MeshObject* w = scene->worldObjects[0];
    EXPECT_STREQ(w->name, "ONLY");
    EXPECT_EQ(w->kind, 2);
    EXPECT_EQ(w->faces[0].v[0], f0.v[0]);
    EXPECT_EQ(w->faces[0].v[1], f0.v[2]);  // second and third vertex swapped
    EXPECT_EQ(w->faces[0].v[2], f0.v[1]);
    EXPECT_EQ(scene->currentObject, 0);
    EXPECT_EQ(duzAzedovAddedMode, 0);
}

// Going to the world and back swaps the corners twice, which restores the first order. The
// commands are written here with spaces, in the other test with underscores.
TEST_F(DuzAzedovSelection, ConvertBackToAddedReinverts)
{
    MeshObject* o = addNamed(true, "ROUND");
    const MeshFace f0 = o->faces[0];
    duzAzedovAddedMode = 1;
    run("CONVERT TO WORLD");
    // Switches selection mode on and flags the converted object, so the way back runs through the
    // selection.
    run("ALLWORLD");
    EXPECT_TRUE(run("CONVERT TO ADDED"));  // selection mode: turned back once
    ASSERT_EQ(scene->addedCount, 1);
    EXPECT_EQ(scene->worldCount, 0);
    MeshObject* a = scene->addedObjects[0];
    EXPECT_EQ(a->faces[0].v[1], f0.v[1]);
    EXPECT_EQ(a->kind, 0);
    EXPECT_EQ(duzAzedovAddedMode, 1);
    EXPECT_EQ(duzAzedovSelectionFlags[0], 1);  // the converted objects form the selection
}

// Removing an object moves the last one into its slot: A, B, C becomes C, B. If the command looked
// at the flag of slot 0 again after the move, it would convert C as well.
TEST_F(DuzAzedovSelection, ConvertSelectedNeverTakesAnUnselectedObjectThatMovesIn)
{
    addNamed(true, "A");
    addNamed(true, "B");
    addNamed(true, "C");
    duzAzedovAddedMode = 1;
    duzAzedovSelectionMode = 1;
    duzAzedovSelectionFlags[0] = 1;  // C moves into slot 0 and is not selected
    run("CONVERT_TO_WORLD");
    ASSERT_EQ(scene->worldCount, 1);
    EXPECT_STREQ(scene->worldObjects[0]->name, "A");
    ASSERT_EQ(scene->addedCount, 2);
    EXPECT_STREQ(scene->addedObjects[0]->name, "C");
    EXPECT_STREQ(scene->addedObjects[1]->name, "B");
}

// A face is marked as soon as one of its corners lies beyond the limit, 0.5 for texture
// coordinates and 0 for positions.
TEST_F(DuzAzedovSelection, MarkingByTextureCoordinateAndPosition)
{
    MeshObject* o = addNamed(false, "Q");
    // Replaces the box by two triangles that share vertices 0 and 2; the old arrays are released
    // before new ones are allocated.
    MeshObject_release(o);
    MeshObject_allocate(o, 4, 2);
    o->faces[0].v[0] = 0, o->faces[0].v[1] = 1, o->faces[0].v[2] = 2;
    o->faces[1].v[0] = 0, o->faces[1].v[1] = 2, o->faces[1].v[2] = 3;
    for (int i = 0; i < 4; ++i) o->vertices[i].uv = {0.5f, 0.5f};
    o->vertices[3].uv.x = 0.2f;
    o->vertices[3].pos.x = -1.0f;
    // Vertex 1 (face 0 only) above the middle in v, y and z; vertex 3
    // (face 1 only) below in z; vertex 2 (both faces) within the tolerance.
    o->vertices[1].uv.y = 0.9f;
    o->vertices[1].pos.y = 0.5f;
    o->vertices[1].pos.z = 0.3f;
    o->vertices[3].pos.z = -0.4f;
    // Vertex 2 belongs to both faces, so if its offset of 5e-6 counted, MAPYSUP05, COOYPOS and
    // COOZNEG would mark both faces instead of one.
    o->vertices[2].uv.y = 0.5f + 5e-6f;
    o->vertices[2].pos.y = 5e-6f;
    o->vertices[2].pos.z = -5e-6f;
    struct Row {
        const char* line;
        std::vector<int> marks;
    };
    const Row rows[] = {
        {"MAPXSUP05", {0, 0}}, {"MAPYINF05", {0, 0}}, {"COOXPOS", {0, 0}}, {"MAPXINF05", {0, 1}}, {"COOXNEG", {0, 1}},
        {"MAPYSUP05", {1, 0}}, {"COOYPOS", {1, 0}},   {"COOZPOS", {1, 0}}, {"COOZNEG", {0, 1}},
    };
    for (const Row& r : rows) {
        // Marks would otherwise add up from row to row.
        for (int i = 0; i < 2; ++i) o->faces[i].select = 0;
        scene->faceMarksSet = 0;
        // These keywords do their marking and yet return false, so the result cannot be used to
        // tell whether they ran.
        EXPECT_FALSE(run(r.line));
        EXPECT_EQ(scene->faceMarksSet, 1) << r.line;
        EXPECT_EQ((std::vector<int>{o->faces[0].select, o->faces[1].select}), r.marks) << r.line;
    }
    scene->faceMarksSet = 0;
    duzAzedovSelectionMode = 1;
    run("MAPXINF05");
    EXPECT_EQ(scene->faceMarksSet, 0);  // single mode only
    duzAzedovSelectionMode = 0;
    // One face and one vertex are marked together to show that the two CLEAR commands do not touch
    // each other's marks.
    o->faces[1].select = 1;
    o->vertices[1].mark = 1;
    EXPECT_TRUE(run("CLEAR TAG FACES"));
    EXPECT_EQ(o->faces[1].select, 0);
    EXPECT_EQ(o->vertices[1].mark, 1);
    EXPECT_TRUE(run("CLEAR TAG VERTICES"));
    EXPECT_EQ(o->vertices[1].mark, 0);
}

// A world object has its built face order at kind 0 and the reversed order at the other kinds.
// Faces are turned only on crossing between zero and non-zero, so going from 1 to 2 leaves them
// alone.
TEST_F(DuzAzedovSelection, KindsTurnWorldObjectsBetweenZeroAndNonZero)
{
    MeshObject* o = addNamed(false, "K");
    const int b0 = o->faces[0].v[1];
    struct Row {
        const char* line;
        int kind;
        bool turned;  // faces turned against the built orientation
    };
    const Row rows[] = {
        {"SET PLAIN", 1, true}, {"SETEXTERIOR", 2, true}, {"SET PLAIN", 1, true},
        {"SETEMPTY", 0, false}, {"ALLEXTERIOR", 2, true}, {"SET EMPTY", 0, false},
    };
    for (const Row& r : rows) {
        // Cleared in each row, so that the check for 1 belongs to this command and not to the one
        // before.
        o->modified = 0;
        EXPECT_TRUE(run(r.line));
        EXPECT_EQ(o->kind, r.kind) << r.line;
        EXPECT_EQ(o->faces[0].v[1] != b0, r.turned) << r.line;
        EXPECT_EQ(o->modified, 1);
    }
    MeshObject* a = addNamed(true, "ADDED");
    duzAzedovAddedMode = 1;
    scene->currentObject = 0;
    // For added objects the kind goes into the low two bits of the draw flags and the rest is
    // kept: 11 is 8 + 3, so EMPTY gives 8 and PLAIN gives 9.
    a->drawFlags = 11;
    const int ab = a->faces[0].v[1];
    run("SET EMPTY");
    EXPECT_EQ(a->drawFlags, 8);
    run("SETPLAIN");
    EXPECT_EQ(a->drawFlags, 9);
    // Starts from another low value to show that it is replaced and not combined: 1 becomes 2, not
    // 3.
    a->drawFlags = 1;
    run("SET EXTERIOR");
    EXPECT_EQ(a->drawFlags, 2);
    EXPECT_EQ(a->faces[0].v[1], ab);  // added objects are not turned
    run("METABALLS NEGATIVE");
    EXPECT_EQ(a->kind, 667);
    EXPECT_EQ(metaballsChanged, 1);
}

// Covers naming first, then the attributes of single objects, with the change of table in the
// middle deciding which commands still act.
TEST_F(DuzAzedovSelection, NamesAndAttributes)
{
    addNamed(false, "W0");
    addNamed(false, "TAG");
    addNamed(true, "A0");
    EXPECT_TRUE(run("SETNAMES big  rock"));
    // The name is the rest of the line just as it stands, with the leading blank and the double
    // one.
    EXPECT_STREQ(scene->worldObjects[0]->name, " big  rock");  // single mode: every world object
    EXPECT_STREQ(scene->worldObjects[1]->name, " big  rock");
    EXPECT_STREQ(scene->addedObjects[0]->name, "A0");
    // SETNAMES has overwritten the marker's name, so it is put back; SMOOTHING passes over an
    // object called TAG.
    std::snprintf(scene->worldObjects[1]->name, kMeshNameSize, "TAG");
    scene->currentObject = 1;
    run("SMOOTHING 258");
    EXPECT_EQ(scene->package.smoothing[1], 0);  // the marker is left alone
    scene->currentObject = 0;
    run("SMOOTHING 258");
    // 258 is 256 + 2, and the value is kept in one byte, so 2 remains.
    EXPECT_EQ(scene->package.smoothing[0], 2);  // its low byte
    duzAzedovAddedMode = 1;
    run("SMOOTHING 5");
    EXPECT_EQ(scene->package.smoothing[0], 2);  // world mode only
    EXPECT_TRUE(run("ENVMAPPING 3"));
    // The operand 3 is stored as 1; the field acts as an on/off switch.
    EXPECT_EQ(scene->addedObjects[0]->bump, 1);  // the environment-mapping byte
    EXPECT_TRUE(run("ENVMAPPING 0"));
    EXPECT_EQ(scene->addedObjects[0]->bump, 0);
    const std::pair<const char*, int> shapes[] = {{"SETMESH", 5}, {"SETSPHERE", 4}, {"SETFULLMESH", 6}, {"SETBOX", 0}};
    for (const auto& [line, shape] : shapes) {
        EXPECT_TRUE(run(line));
        EXPECT_EQ(scene->addedPartFlags[0], shape) << line;
    }
    for (const char* line : {"STYLE2", "POS2", "FIT SELECTED", "TOPOLOGIZE"}) EXPECT_TRUE(run(line)) << line;
    // STYLE2 and POS2 store 1, one less than the digit in the keyword. The other two lines are
    // checked for being accepted only.
    EXPECT_EQ(duzAzedovStyle, 1);
    EXPECT_EQ(duzAzedovPlacementMode, 1);
}

// With three added objects, two flagged and one of those a marker, only A0 may change.
TEST_F(DuzAzedovSelection, EnvMappingSetsTheSelectedAddedObjectsButTheMarkers)
{
    MeshObject* a = addNamed(true, "A0");
    MeshObject* marker = addNamed(true, "TAG");
    MeshObject* b = addNamed(true, "A2");
    MeshObject* w = addNamed(false, "W0");
    duzAzedovAddedMode = 1;
    duzAzedovSelectionMode = 1;
    duzAzedovSelectionFlags[0] = duzAzedovSelectionFlags[1] = 1;  // A2 not selected
    EXPECT_TRUE(run("ENVMAPPING 1"));
    EXPECT_EQ(a->bump, 1);
    EXPECT_EQ(marker->bump, 0);  // a marker is left alone in the selection too
    EXPECT_EQ(b->bump, 0);
    EXPECT_TRUE(run("SETSPHERE"));
    EXPECT_EQ(scene->addedPartFlags[0], 4);
    EXPECT_EQ(scene->addedPartFlags[1], 0);
    duzAzedovAddedMode = 0;  // world mode: the added-object attribute changes nothing
    // The same slot 0 now stands for the world object W0, since the flags are shared by both
    // tables.
    duzAzedovSelectionFlags[0] = 1;
    EXPECT_TRUE(run("ENVMAPPING 1"));
    EXPECT_EQ(w->bump, 0);
    duzAzedovAddedMode = 1;
    EXPECT_TRUE(run("ENVMAPPING 0"));
    EXPECT_EQ(a->bump, 0);
}

// Out-of-range indices must be skipped one by one, without stopping the rest of the line. The
// box's last vertex is 7 and its last face 11, so 8 and 12 are the first bad values.
TEST_F(DuzAzedovSelection, MarkingByIndexIsRangeChecked)
{
    MeshObject* o = addNamed(false, "M");  // 8 vertices, 12 faces
    // This flag makes TAG take its numbers as vertices; with the face flag set further down they
    // are faces.
    scene->vertexMarksSet = 1;
    // The x is not a number and 99999999999 does not fit in 32 bits; the valid 1 and 7 are still
    // marked.
    EXPECT_TRUE(run("TAG 1 x 7 8 -1 99999999999"));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(o->vertices[i].mark, i == 1 || i == 7 ? 1 : 0) << i;
    scene->vertexMarksSet = 0;
    scene->faceMarksSet = 1;
    run("TAG 11 12");
    EXPECT_EQ(o->faces[11].select, 1);
    run("UNTAG 11 40000");
    EXPECT_EQ(o->faces[11].select, 0);
    // A start face outside the mesh marks nothing, at either end of the range.
    run("TAGCLOSE 12");
    run("FULLTAGCLOSE -1");
    for (int i = 0; i < 12; ++i) EXPECT_EQ(o->faces[i].select, 0);
    run("TAGCLOSE 0");  // the box shares its vertices: every face is connected
    for (int i = 0; i < 12; ++i) EXPECT_EQ(o->faces[i].select, 1);
    run("TAGS RESET");
    for (int i = 0; i < 12; ++i) EXPECT_EQ(o->faces[i].select + o->faces[i].tag, 0);
    run("TEXTURE 70000");
    EXPECT_EQ(o->faces[0].texture, 0);  // outside the 16-bit range
    // Without marked faces the texture goes to the whole object, as face 5 shows; negative numbers
    // are valid.
    run("TEXTURE -3");
    EXPECT_EQ(o->faces[5].texture, -3);
    run("TEXTUREENV 12");
    EXPECT_EQ(o->faces[5].texture2, 12);
    run("REFLECT 2 5 0.3");
    EXPECT_EQ(o->planeNb[2], 5);
    EXPECT_FLOAT_EQ(o->planeStep[2], 0.3f);
    // The plane slots run from 0 to 5, so 6 and -1 are ignored and slot 2 keeps its 5.
    run("REFLECT 6 9 0.3");
    run("REFLECT -1 9 0.3");
    for (int i = 0; i < 6; ++i) EXPECT_EQ(o->planeNb[i], i == 2 ? 5 : 0);
    run("REFLECTALL 4");
    EXPECT_EQ(o->planeNb[5], 4);
    // No step was given, so 0.01 is used, also for slots that had none before.
    EXPECT_FLOAT_EQ(o->planeStep[5], 0.01f);
}

// Switching to vertices carries the marks over: one marked face becomes its three corners.
// Switching back finds the face again from those corners.
TEST_F(DuzAzedovSelection, VerticesSelectConvertsFaceMarks)
{
    MeshObject* o = addNamed(false, "V");
    scene->faceMarksSet = 1;
    o->faces[0].select = 1;
    EXPECT_TRUE(run("VERTICES SELECT"));
    EXPECT_EQ(scene->vertexMarksSet, 1);
    EXPECT_EQ(scene->faceMarksSet, 0);
    int marked = 0;
    for (int i = 0; i < 8; ++i) marked += o->vertices[i].mark;
    EXPECT_EQ(marked, 3);
    EXPECT_TRUE(run("FACES SELECT"));
    EXPECT_EQ(scene->faceMarksSet, 1);
    EXPECT_EQ(scene->vertexMarksSet, 0);
    EXPECT_EQ(o->faces[0].select, 1);
    // The first call goes from faces to vertices; the second, already in vertex mode, switches
    // that mode off.
    run("VERTICES SELECT");
    run("VERTICES SELECT");
    EXPECT_EQ(scene->vertexMarksSet, 0);
}

}  // namespace

#include "tests/mesh/bone_fixtures.h"

namespace {

// A rename reaches the trees with the same number of nodes, even if they are linked differently.
// Trees a and b have three nodes each, a with two children under the root and b as a chain; c has
// two and is left alone.
TEST_F(DuzAzedovSelection, RenameNodeAcrossTreesOfTheSameSize)
{
    bonetest::TreePtr a = bonetest::buildTree({-1, 0, 0});
    bonetest::TreePtr b = bonetest::buildTree({-1, 0, 1});
    bonetest::TreePtr c = bonetest::buildTree({-1, 0});
    for (BoneTree* t : {a.get(), b.get(), c.get()}) {
        // Node 1 gets the same name in the three trees, so that the node count is what decides.
        std::snprintf(bonetest::nodeById(t, 1)->name, kBoneNameSize, "Arm");
    }
    MeshObject* wa = addNamed(false, "A");
    MeshObject* wb = addNamed(false, "B");
    MeshObject* wc = addNamed(false, "C");
    wa->boneTree = a.get();
    wb->boneTree = b.get();
    wc->boneTree = c.get();
    // The old name is found without regard to case. The new one is stored in lower case except for
    // the L of the prefix, so L_HAND becomes L_hand and Wrist becomes wrist.
    EXPECT_TRUE(run("RENAME NODE arm L_HAND"));
    EXPECT_STREQ(bonetest::nodeById(a.get(), 1)->name, "L_hand");
    EXPECT_STREQ(bonetest::nodeById(b.get(), 1)->name, "L_hand");
    EXPECT_STREQ(bonetest::nodeById(c.get(), 1)->name, "Arm");  // another node count
    EXPECT_TRUE(run("RENAME NODE L_HAND " + std::string(200, 'W')));
    EXPECT_EQ(std::strlen(bonetest::nodeById(a.get(), 1)->name), 127u);  // cut to the name field
    // The shortened name can still be found when its 127 characters are given in full.
    EXPECT_TRUE(run("RENAME NODE " + std::string(127, 'W') + " Wrist"));
    EXPECT_STREQ(bonetest::nodeById(a.get(), 1)->name, "wrist");
    duzAzedovAddedMode = 1;
    EXPECT_TRUE(run("RENAME NODE wrist X"));
    EXPECT_STREQ(bonetest::nodeById(a.get(), 1)->name, "wrist");  // world mode only
    // The trees belong to the smart pointers of this test, so the objects must drop them before
    // the scene is reset.
    for (MeshObject* o : {wa, wb, wc}) o->boneTree = nullptr;
}

}  // namespace
