// Conversions, model import, the object banks and the small current-object
// rows through the interpreter.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mesh/mesh_placement.h"
#include "mesh/model_loader.h"
#include "procgen/model_import.h"
#include "tests/procgen/duzazedov_fixture.h"

namespace {

using namespace duzazedov_harness;

// Each test drives the interpreter with text commands through run() and then reads the scene
// arrays, object banks and selection globals those commands changed. Scenes are built with addBox
// or imported from the folder set in SetUp, and resetScene separates independent halves of one
// test. State carries from one command to the next, so the order of lines is part of each check.
// In these tests run() returns true for refused or empty commands too, so the evidence is in the
// object counts and fields.
const std::string kModels = std::string(KRU_TEST_DATA_DIR) + "/models";

class DuzAzedovConversions : public SceneFixture {
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        setModelImportFolder(kModels.c_str());
    }
    void TearDown() override
    {
        // A failed ASSERT leaves the test body early but TearDown still runs, so a model left open
        // is closed here; after a normal CLOSE this does nothing.
        run("IMPORT3D CLOSE");
        setModelImportFolder("");
        SceneFixture::TearDown();
    }
    // Reads the face count straight from the loader, so the expected numbers don't depend on the
    // import commands under test. A missing node or one without a mesh gives -1, which the
    // callers' ASSERT_GT turns into a failure.
    int modelFaces(const char* name)
    {
        ModelLoader loader;
        EXPECT_TRUE(loadModelFile(&loader, (kModels + "/scene.3dc").c_str()));
        ModelNode* node = findModelNodeByName(&loader, name);
        const int faces = node && node->mesh ? node->mesh->faceCount : -1;
        releaseModel(&loader);
        return faces;
    }
};

TEST_F(DuzAzedovConversions, ImportWithAndWithoutMerge)
{
    const int root = modelFaces("root"), child = modelFaces("child");
    ASSERT_GT(root, 0);
    ASSERT_GT(child, 0);
    // With MERGE set, both GETs end up in one world object whose faces are the sum of the two
    // nodes. The unknown name is accepted and adds nothing.
    for (const char* line : {"IMPORT3D OPEN (scene.3dc)", "IMPORT3D SET MERGE", "IMPORT3D GET (root)",
                             "IMPORT3D GET (child)", "IMPORT3D GET (nosuch)", "IMPORT3D CLOSE"}) {
        EXPECT_TRUE(run(line)) << line;
    }
    ASSERT_EQ(scene->worldCount, 1);
    EXPECT_EQ(scene->worldObjects[0]->faceCount, root + child);
    EXPECT_EQ(scene->currentObject, 0);

    resetScene();
    // The anchor becomes the current object at x = 10, so an import that ignored its position
    // would fail the x > 5 check below.
    addBox("ANCHOR", 1.0f, {10, 0, 0});
    for (const char* line : {"IMPORT3D OPEN (models\\..\\scene.3dc)", "IMPORT3D GET (root)"}) EXPECT_TRUE(run(line));
    EXPECT_EQ(scene->worldCount, 1);  // ".." refused: nothing open
    // A drive prefix before a relative name is accepted. MERGE from the first half no longer
    // applies, so root and child arrive as separate objects after the anchor, three in all.
    for (const char* line :
         {"IMPORT3D OPEN (C:scene.3dc)", "IMPORT3D GET (root)", "IMPORT3D GET (child)", "IMPORT3D CLOSE"}) {
        EXPECT_TRUE(run(line)) << line;
    }
    ASSERT_EQ(scene->worldCount, 3);
    EXPECT_STREQ(scene->worldObjects[1]->name, "root");
    EXPECT_STREQ(scene->worldObjects[2]->name, "child");
    EXPECT_EQ(scene->worldObjects[1]->faceCount, root);
    // Placed at its vertex mean plus the current world object's position.
    EXPECT_NEAR(getVerticesMean(scene->worldObjects[1]).x, 0.0f, 1e-4f);
    EXPECT_GT(scene->worldObjects[1]->position.x, 5.0f);
    // GET and CLOSE without OPEN do nothing.
    EXPECT_TRUE(run("IMPORT3D GET (root)"));
    EXPECT_TRUE(run("IMPORT3D CLOSE"));
    EXPECT_EQ(scene->worldCount, 3);
}

TEST_F(DuzAzedovConversions, PathsLeavingThePackageFolderAreRefused)
{
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("duz_import_" + std::to_string(getpid()));
    fs::create_directories(folder / "inner");
    // The link lies inside the import folder but its target lies outside, so checking the path
    // text alone would let it through.
    fs::create_symlink(fs::path(kModels) / "scene.3dc", folder / "inner" / "link.3dc");
    // A real copy, so the drive-rooted and ".." spellings of it fail because of their path and not
    // because the file is absent.
    fs::copy_file(fs::path(kModels) / "scene.3dc", folder / "inner" / "Real.3DC");
    setModelImportFolder(folder.c_str());
    for (const char* path :
         {"(inner/link.3dc)", "(/etc/passwd)", "(C:\\inner\\Real.3DC)", "(inner/../inner/Real.3DC)"}) {
        EXPECT_TRUE(run(std::string("IMPORT3D OPEN ") + path));
        EXPECT_TRUE(run("IMPORT3D GET (root)"));
        EXPECT_EQ(scene->worldCount, 0) << path;
    }
    EXPECT_TRUE(run("IMPORT3D OPEN (inner\\real.3dc)"));  // the case as on disk is found
    EXPECT_TRUE(run("IMPORT3D GET (root)"));
    EXPECT_EQ(scene->worldCount, 1);
    // remove_all deletes the link itself and doesn't follow it, so the model in the test data
    // stays.
    fs::remove_all(folder);
}

TEST_F(DuzAzedovConversions, LoadBankThenGridAndGetBank)
{
    for (const char* line :
         {"LOADBANK (1) OPEN (scene.3dc)", "LOADBANK TOP", "LOADBANK TEX", "LOADBANK GET (root)", "LOADBANK CLOSE"}) {
        EXPECT_TRUE(run(line)) << line;
    }
    ASSERT_NE(objectBank[1], nullptr);
    // TOP shifts the bank object so that its lowest vertex lies at y = 0; the start value is only
    // a height above any vertex expected here.
    float lowest = 1e9f;
    for (int i = 0; i < objectBank[1]->vertexCount; ++i) lowest = std::fmin(lowest, objectBank[1]->vertices[i].pos.y);
    EXPECT_NEAR(lowest, 0.0f, 1e-6f);
    EXPECT_EQ(scene->worldCount, 0);
    // The bank copy placed at the current object's position.
    addBox("HERE", 1.0f, {4, 5, 6});
    scene->currentObject = 0;
    EXPECT_TRUE(run("GRID - 0 0 0 - 0 1"));
    ASSERT_EQ(scene->worldCount, 2);
    EXPECT_EQ(scene->worldObjects[1]->faceCount, objectBank[1]->faceCount);
    EXPECT_FLOAT_EQ(scene->worldObjects[1]->position.z, 6.0f);

    // GETBANK: the current object's copy at the origin; out-of-range banks refused.
    scene->currentObject = 0;
    EXPECT_TRUE(run("GETBANK 2"));
    ASSERT_NE(objectBank[2], nullptr);
    // The source box stands at (4, 5, 6), so a zero here shows that the position was not carried
    // into the bank.
    EXPECT_FLOAT_EQ(objectBank[2]->position.x, 0.0f);
    EXPECT_EQ(objectBank[2]->faceCount, scene->worldObjects[0]->faceCount);
    for (const char* line :
         {"GETBANK 4", "GETBANK -1", "LOADBANK (4) OPEN (scene.3dc)", "LOADBANK GET (root)", "LOADBANK CLOSE"}) {
        EXPECT_TRUE(run(line)) << line;
    }
    // Bank 4 is refused outright and not clamped to 3; the GET and CLOSE after the refused OPEN
    // have nothing to act on.
    EXPECT_EQ(objectBank[3], nullptr);
    EXPECT_EQ(replicateObject, nullptr);
}

TEST_F(DuzAzedovConversions, ConvertToAddedFirstThroughTheSelection)
{
    addBox("A", 1.0f);
    addBox("B", 1.0f);
    addBox("C", 1.0f);
    addBox("D", 1.0f);
    duzAzedovSelectionMode = 1;
    // A, B and D are selected and C is left out, so C alone must remain in the world list.
    duzAzedovSelectionFlags[0] = duzAzedovSelectionFlags[1] = duzAzedovSelectionFlags[3] = 1;
    EXPECT_TRUE(run("CONVERT TO ADDED FIRST"));
    ASSERT_EQ(scene->addedCount, 3);
    ASSERT_EQ(scene->worldCount, 1);
    EXPECT_STREQ(scene->worldObjects[0]->name, "C");
    // A first, then D (moved into slot 0), then B: the last converted first.
    EXPECT_STREQ(scene->addedObjects[0]->name, "B");
    EXPECT_STREQ(scene->addedObjects[1]->name, "D");
    EXPECT_STREQ(scene->addedObjects[2]->name, "A");
    // The flags now index the added list: the three converted objects are selected and the old
    // flag 3 is cleared.
    for (int n = 0; n < 8; ++n) EXPECT_EQ(duzAzedovSelectionFlags[n], n < 3 ? 1 : 0) << n;
    EXPECT_EQ(duzAzedovAddedMode, 1);

    // Single mode: a kind-1 object keeps its orientation.
    resetScene();
    MeshObject* w = addBox("K", 1.0f);
    w->kind = 1;
    // Copied by value before the conversion, so the comparison doesn't depend on w still being
    // there afterwards.
    const MeshFace face = w->faces[0];
    EXPECT_TRUE(run("CONVERT_TO_ADDED_FIRST"));
    ASSERT_EQ(scene->addedCount, 1);
    EXPECT_EQ(scene->addedObjects[0]->faces[0].v[1], face.v[1]);
    EXPECT_EQ(scene->addedObjects[0]->kind, 0);
}

TEST_F(DuzAzedovConversions, DetachExtractDuplicateAndPlacement)
{
    MeshObject* o = addBox("O", 2.0f, {3, 0, 0});
    const int faces = o->faceCount;
    o->faces[0].select = o->faces[1].select = 1;
    EXPECT_TRUE(run("EXTRACT"));
    ASSERT_EQ(scene->worldCount, 2);
    EXPECT_EQ(scene->worldObjects[1]->faceCount, 2);
    EXPECT_EQ(scene->worldObjects[0]->faceCount, faces);
    EXPECT_EQ(scene->currentObject, 1);
    // EXTRACT made the new object current. Going back to O lets DETACH use the same two face
    // marks, which EXTRACT left in place: a box of 12 faces keeps 12 after EXTRACT and 10 after
    // DETACH.
    scene->currentObject = 0;
    EXPECT_TRUE(run("DETACH"));
    ASSERT_EQ(scene->worldCount, 3);
    EXPECT_EQ(scene->worldObjects[0]->faceCount, faces - 2);
    EXPECT_EQ(scene->worldObjects[2]->faceCount, 2);
    EXPECT_EQ(scene->currentObject, 2);
    EXPECT_EQ(scene->secondObject, 0);
    scene->currentObject = 0;
    EXPECT_TRUE(run("DETACH"));  // no face marked: nothing
    EXPECT_EQ(scene->worldCount, 3);

    MeshObject* v = scene->worldObjects[0];
    const int vertices = v->vertexCount;
    // The copies are appended in index order, vertex 1 first and vertex 4 second, and the marks
    // pass from the originals to the copies.
    v->vertices[1].mark = v->vertices[4].mark = 1;
    EXPECT_TRUE(run("VERTICES DUPLICATE"));
    ASSERT_EQ(v->vertexCount, vertices + 2);
    EXPECT_EQ(v->vertices[vertices].mark, 1);
    EXPECT_FLOAT_EQ(v->vertices[vertices + 1].pos.x, v->vertices[4].pos.x);
    EXPECT_EQ(v->vertices[1].mark, 0);

    EXPECT_TRUE(run("MOVETO 1 2 3"));
    EXPECT_TRUE(run("EULERS 0 90"));
    EXPECT_FLOAT_EQ(v->position.z, 3.0f);
    EXPECT_FLOAT_EQ(v->rotation.y, 90.0f);
    EXPECT_TRUE(run("SELECTED 9000"));  // read as it is; later commands check it
    EXPECT_EQ(scene->currentObject, 9000);
    EXPECT_EQ(scene->secondObject, 0);
    // The current index is still 9000 with three world objects, so MOVETO must check the range
    // before it touches the array.
    EXPECT_TRUE(run("MOVETO 5 5 5"));
}

TEST_F(DuzAzedovConversions, CloseCloseMeetsTheNearestVertex)
{
    MeshObject* a = addBox("A", 2.0f, {0, 0, 0});
    addBox("B", 2.0f, {10, 0, 0});
    scene->currentObject = 0;
    scene->secondObject = 1;
    EXPECT_TRUE(run("CLOSECLOSE"));  // nothing marked: nothing moves
    EXPECT_FLOAT_EQ(a->position.x, 0.0f);
    // Ends as the highest-numbered corner on the +x side, the side that faces B.
    int last = 0;
    for (int i = 0; i < a->vertexCount; ++i) {
        if (a->vertices[i].pos.x > 0) last = i;
    }
    a->vertices[last].mark = 1;
    EXPECT_TRUE(run("CLOSECLOSE"));
    // The world positions are recomputed because CLOSECLOSE moved the object. The boxes reach 1
    // either side of their centres, so the marked corner goes from x = 1 to B's near side at 10 -
    // 1 = 9.
    computeObjectWorldVertices(a);
    EXPECT_NEAR(a->vertices[last].world.x, 9.0f, 1e-5f);  // onto B's nearest corner
}

}  // namespace
