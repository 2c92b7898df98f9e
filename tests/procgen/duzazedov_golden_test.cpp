// Golden generation-command runs: each case is a file of lines run on an
// empty main scene from the start of the random table with the left shift
// key up, compared with the canonical dump of the objects it leaves.
// KRU_UPDATE_GOLDEN=1 rewrites the expected dumps. A sample of the lines
// also meets expectations worked out by hand from the commands' rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "procgen/duzazedov_frame.h"
#include "tests/procgen/duzazedov_harness.h"

namespace {

using namespace duzazedov_harness;

// Replays command files against the shared main scene and judges the outcome in two ways. The
// parameterized test runs a whole file and compares the final state as one string, so it notices a
// change but cannot say which command caused it. The worked test replays the same files line by
// line and calls small checks after chosen lines, which ties a failure to one command. Both depend
// on resetScene running first, because the scene, the selection flags and the random table are
// globals that carry over between runs. A few checks also pass values to later checks through
// variables at namespace scope.
struct GoldenCase {
    const char* name;
};

class DuzAzedovGolden : public ::testing::TestWithParam<GoldenCase> {
protected:
    // Leaves no objects, selection flags or stored lines behind for whichever test runs next in
    // the process.
    void TearDown() override { resetScene(); }
};

TEST_P(DuzAzedovGolden, DumpMatches)
{
    // The case name is also the file stem: base.lines holds the commands and base.dump the
    // expected text.
    const std::string base = std::string(KRU_TEST_DATA_DIR) + "/duzazedov/" + GetParam().name;
    const std::string lines = readFile(base + ".lines");
    // readFile returns an empty string for a file it cannot open. Without this stop, a case
    // lacking both files would compare an empty dump with an empty dump and pass.
    ASSERT_FALSE(lines.empty()) << base;
    resetScene(0);
    runLines(lines);
    const std::string dump = dumpScene();
    // The pointer is tested before it is read, since getenv gives null for an unset variable. Only
    // the first character counts, so any value starting with 1 turns rewriting on.
    if (const char* update = std::getenv("KRU_UPDATE_GOLDEN"); update && *update == '1') {
        // The stream is a temporary that closes at the end of this statement, so the comparison
        // below already reads the new text. Binary mode here and in readFile keeps the newline
        // bytes identical on every platform.
        std::ofstream(base + ".dump", std::ios::binary) << dump;
    }
    EXPECT_EQ(dump, readFile(base + ".dump"));
}

// Each name serves as file stem and as test name suffix, and GoogleTest accepts only letters,
// digits and underscores there. A new case therefore needs a name of that form and its two data
// files.
INSTANTIATE_TEST_SUITE_P(Cases, DuzAzedovGolden,
                         ::testing::Values(GoldenCase{"cube_rot_y"}, GoldenCase{"sphere_torus_duplicate"},
                                           GoldenCase{"convert_to_added"}, GoldenCase{"style2_merge"},
                                           GoldenCase{"select_delete"}, GoldenCase{"cube_nurbs_mapper_reduce"},
                                           GoldenCase{"sphere_lod_steps_bevel"},
                                           GoldenCase{"randomize_tessellate_degen"}, GoldenCase{"place_merge_face"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- expectations from the commands' definitions, worked by hand ----
//
// The dumps above catch any change; these checks say what a sample of the
// golden lines must do. Each case's lines are run one by one and, after the
// line named, the scene is checked.

// The largest |coordinate| of the local vertices along an axis.
float localHalf(const MeshObject* o, int axis)
{
    // Measured from the local origin, so this is half the size only for a mesh centred there: a
    // cube 2 wide gives 1. Position and rotation play no part, and a mesh without vertices gives
    // 0.
    float e = 0;
    for (int i = 0; i < o->vertexCount; ++i) {
        const Vector3& p = o->vertices[i].pos;
        e = std::fmax(e, std::fabs(axis == 0 ? p.x : axis == 1 ? p.y : p.z));
    }
    return e;
}

// The world box of an object, lowest corner then highest.
std::pair<Vector3, Vector3> worldBox(MeshObject* o)
{
    // The world coordinates are stored per vertex and derived from the object's placement, so they
    // are refreshed before being read; otherwise the box could show the place before the last
    // command.
    computeObjectWorldVertices(o);
    // The bounds start inverted so that the first vertex replaces both corners. A mesh without
    // vertices returns them still inverted.
    Vector3 lo = {1e9f, 1e9f, 1e9f}, hi = {-1e9f, -1e9f, -1e9f};
    for (int i = 0; i < o->vertexCount; ++i) {
        const Vector3& w = o->vertices[i].world;
        lo = {std::fmin(lo.x, w.x), std::fmin(lo.y, w.y), std::fmin(lo.z, w.z)};
        hi = {std::fmax(hi.x, w.x), std::fmax(hi.y, w.y), std::fmax(hi.z, w.z)};
    }
    return {lo, hi};
}

// The tolerance of 1e-4 absorbs the rounding of rotated coordinates. The checks are non-fatal, so
// all three components are reported when several are off.
void expectVector(const Vector3& v, float x, float y, float z, const char* what)
{
    EXPECT_NEAR(v.x, x, 1e-4f) << what;
    EXPECT_NEAR(v.y, y, 1e-4f) << what;
    EXPECT_NEAR(v.z, z, 1e-4f) << what;
}

struct Expectation {
    int line;  // checked after this line (0 the first) has run
    const char* what;
    // Receives the main scene and the value that run returned for the line.
    std::function<void(SceneContext*, bool result)> check;
};

struct WorkedCase {
    const char* name;
    std::vector<Expectation> expectations;
};

// Does no bounds check, so a check that depends on a new object asserts worldCount before
// indexing.
MeshObject* world(SceneContext* s, int n) { return s->worldObjects[n]; }

// What an earlier line left, for the check of a later one.
std::vector<Vector3> randomizedFrom;
int torusFaces = 0;
int beforeCreateFace = 0;

// Built once, on the first call, and returned by reference. Expectations for the same line run in
// the order listed here, which matters where one stores a value for another.
const std::vector<WorkedCase>& workedCases()
{
    static const std::vector<WorkedCase> cases = {
        {"cube_rot_y",
         {{0, "ADD CUBE 2 1 1: a cube of 24 vertices, kind 0, at the origin of an empty table, current",
           [](SceneContext* s, bool result) {
               EXPECT_TRUE(result);
               // A failed ASSERT leaves only this lambda, so the indexing below is skipped while
               // the remaining lines and expectations still run.
               ASSERT_EQ(s->worldCount, 1);
               MeshObject* o = world(s, 0);
               EXPECT_EQ(o->vertexCount, 24);
               EXPECT_EQ(o->faceCount, 12);
               EXPECT_EQ(o->kind, 0);
               // resetScene gives the main scene the id 7, so an object that never received its
               // scene's id would show up here unless it held 7 by chance.
               EXPECT_EQ(o->sceneId, s->sceneId);
               EXPECT_EQ(s->currentObject, 0);
               expectVector(o->position, 0, 0, 0, "position");
               EXPECT_NEAR(localHalf(o, 0), 1.0f, 1e-6f);
               EXPECT_NEAR(localHalf(o, 1), 0.5f, 1e-6f);
               EXPECT_NEAR(localHalf(o, 2), 0.5f, 1e-6f);
           }},
          {1, "ROT Y 90: the rotation grows by 90 about y, the x extent turns onto z",
           [](SceneContext* s, bool) {
               MeshObject* o = world(s, 0);
               expectVector(o->rotation, 0, 90, 0, "rotation");
               EXPECT_NEAR(localHalf(o, 0), 1.0f, 1e-6f);  // the vertices stay
               // The half-extents 1, 0.5, 0.5 become 0.5, 0.5, 1 after the quarter turn, so the
               // box reaches from -1 to 1 along z.
               const auto box = worldBox(o);
               expectVector(box.first, -0.5f, -0.5f, -1, "lowest corner");
               expectVector(box.second, 0.5f, 0.5f, 1, "highest corner");
           }}}},
        {"sphere_torus_duplicate",
         {{1, "TPOSX ++: a step of 10 in -x (TPOSX steps by -step)",
           [](SceneContext* s, bool) { expectVector(world(s, 0)->position, -10, 0, 0, "sphere"); }},
          {2, "ADD TORUS: appended at the current object's position, kind 1; the sphere becomes the second object",
           [](SceneContext* s, bool) {
               ASSERT_EQ(s->worldCount, 2);
               expectVector(world(s, 1)->position, -10, 0, 0, "torus");
               EXPECT_EQ(world(s, 1)->kind, 1);
               EXPECT_EQ(s->currentObject, 1);
               EXPECT_EQ(s->secondObject, 0);
           }},
          {3, "RNEGZ SPACE: a turn of +10 degrees about z (RNEGZ turns by +step)",
           [](SceneContext* s, bool) { expectVector(world(s, 1)->rotation, 0, 0, 10, "torus rotation"); }},
          {4, "DUPLICATE: a copy 10 above, the copy current and the torus second",
           [](SceneContext* s, bool) {
               ASSERT_EQ(s->worldCount, 3);
               expectVector(world(s, 2)->position, -10, 10, 0, "copy");
               expectVector(world(s, 2)->rotation, 0, 0, 10, "copy rotation");
               EXPECT_EQ(world(s, 2)->vertexCount, world(s, 1)->vertexCount);
               EXPECT_EQ(s->currentObject, 2);
               EXPECT_EQ(s->secondObject, 1);
           }}}},
        {"convert_to_added",
         {{1, "SET EXTERIOR: kind 2", [](SceneContext* s, bool) { EXPECT_EQ(world(s, 0)->kind, 2); }},
          {3, "TNEGY: the current object steps +0.5 in y",
           [](SceneContext* s, bool) {
               expectVector(world(s, 1)->position, 0, 0.5f, 0, "second cube");
               expectVector(world(s, 0)->position, 0, 0, 0, "first cube");
           }},
          {4, "ALLWORLD: selection mode on the world table, every world object flagged",
           [](SceneContext*, bool) {
               EXPECT_EQ(duzAzedovSelectionMode, 1);
               EXPECT_EQ(duzAzedovAddedMode, 0);
               EXPECT_EQ(duzAzedovSelectionFlags[0], 1);
               EXPECT_EQ(duzAzedovSelectionFlags[1], 1);
           }},
          {5, "CONVERT_TO_ADDED: both move to the added table with kind 0 and form its selection",
           [](SceneContext* s, bool) {
               EXPECT_EQ(s->worldCount, 0);
               ASSERT_EQ(s->addedCount, 2);
               EXPECT_EQ(duzAzedovAddedMode, 1);
               for (int n = 0; n < 2; ++n) {
                   // The first cube was made kind 2 by SET EXTERIOR, so 0 here shows that the
                   // conversion resets the kind and does not carry it over.
                   EXPECT_EQ(s->addedObjects[n]->kind, 0);
                   EXPECT_EQ(duzAzedovSelectionFlags[n], 1);
               }
           }},
          {6, "TNEGY in selection mode: every flagged object steps +0.5 in y",
           [](SceneContext* s, bool) {
               // The cubes stood at y 0 and 0.5, so one more step gives 0.5 and 1. Sorting keeps
               // the check independent of the order in which they entered the added table.
               float ys[2] = {s->addedObjects[0]->position.y, s->addedObjects[1]->position.y};
               std::sort(ys, ys + 2);
               EXPECT_NEAR(ys[0], 0.5f, 1e-6f);
               EXPECT_NEAR(ys[1], 1.0f, 1e-6f);
           }}}},
        {"style2_merge",
         {{4, "MERGE: one object MERGED of kind 2 at the mean of its vertices, rotation 0, selection off",
           [](SceneContext* s, bool) {
               ASSERT_EQ(s->worldCount, 1);
               MeshObject* o = world(s, 0);
               EXPECT_STREQ(o->name, "MERGED");
               EXPECT_EQ(o->kind, 2);
               expectVector(o->rotation, 0, 0, 0, "rotation");
               Vector3 mean = getVerticesMean(o);
               expectVector(mean, 0, 0, 0, "local mean");
               EXPECT_EQ(duzAzedovSelectionMode, 0);
               EXPECT_EQ(s->currentObject, 0);
           }}}},
        {"select_delete",
         {{1, "SETNAMES GROUND: the words joined, each after a space",
           [](SceneContext* s, bool) { EXPECT_STREQ(world(s, 0)->name, " GROUND"); }},
          {4, "SELECTBYNAMES GROUND: flagged when the name does not hold the word",
           [](SceneContext*, bool) {
               EXPECT_EQ(duzAzedovSelectionMode, 1);
               EXPECT_EQ(duzAzedovSelectionFlags[0], 0);
               EXPECT_EQ(duzAzedovSelectionFlags[1], 1);
           }},
          {5, "TNEGZ ++: the flagged cone steps +10 in z, the grid stays",
           [](SceneContext* s, bool) {
               EXPECT_NEAR(world(s, 1)->position.z, 10.0f, 1e-6f);
               EXPECT_NEAR(world(s, 0)->position.z, 0.0f, 1e-6f);
           }},
          {6, "INVSELECTION: the flags swap",
           [](SceneContext*, bool) {
               EXPECT_EQ(duzAzedovSelectionFlags[0], 1);
               EXPECT_EQ(duzAzedovSelectionFlags[1], 0);
           }},
          {7, "DELETE: the flagged grid goes, the cone moves down to slot 0 unflagged",
           [](SceneContext* s, bool) {
               ASSERT_EQ(s->worldCount, 1);
               EXPECT_STREQ(world(s, 0)->name, "OBJ");
               // The z of 10 from the earlier step identifies the survivor as the cone, now found
               // at index 0.
               EXPECT_NEAR(world(s, 0)->position.z, 10.0f, 1e-6f);
               EXPECT_EQ(duzAzedovSelectionFlags[0], 0);
           }}}},
        {"sphere_lod_steps_bevel",
         {{2, "SPOSX SPACE: the x half-extent 2 grows by 1",
           [](SceneContext* s, bool) {
               // Only x may change: 2 + 1 = 3, with y still 2. The next check expects x to keep
               // that 3 while y drops to 1.9.
               EXPECT_NEAR(localHalf(world(s, 0), 0), 3.0f, 1e-5f);
               EXPECT_NEAR(localHalf(world(s, 0), 1), 2.0f, 1e-5f);
           }},
          {3, "SNEGY: the y half-extent shrinks by 0.1",
           [](SceneContext* s, bool) {
               EXPECT_NEAR(localHalf(world(s, 0), 1), 1.9f, 1e-5f);
               EXPECT_NEAR(localHalf(world(s, 0), 0), 3.0f, 1e-5f);
               EXPECT_NEAR(localHalf(world(s, 0), 2), 2.0f, 1e-5f);
           }},
          {5, "BEVEL: the bevelled cube keeps its name, place, rotation and kind",
           [](SceneContext* s, bool) {
               MeshObject* o = world(s, 1);
               EXPECT_STREQ(o->name, "OBJ");
               EXPECT_EQ(o->kind, 0);
               expectVector(o->position, 0, 0, 0, "position");
               // A plain cube has 12 triangles, so a larger count shows that the bevel really
               // added geometry.
               EXPECT_GT(o->faceCount, 12);
           }}}},
        {"cube_nurbs_mapper_reduce",
         {{2, "MAPPER ALL runs on: the line's result is false",
           [](SceneContext*, bool result) { EXPECT_FALSE(result); }},
          {3, "REDUCE 50: 50 is no keyword, so 85 percent keeping borders; a closed mesh loses faces two at a time",
           [](SceneContext* s, bool) {
               // The NURBS cube has 108 faces.
               EXPECT_GE(world(s, 0)->faceCount, 85 * 108 / 100 - 1);
               EXPECT_LE(world(s, 0)->faceCount, 85 * 108 / 100);
           }}}},
        {"randomize_tessellate_degen",
         {{0, "ADD CUBE 2 4 8 (before RANDOMIZE05)",
           [](SceneContext* s, bool) {
               // The vector outlives the test body, so it is emptied first; a repeated run in one
               // process would otherwise append to the old positions and fail the size comparison.
               randomizedFrom.clear();
               for (int i = 0; i < world(s, 0)->vertexCount; ++i)
                   randomizedFrom.push_back(world(s, 0)->vertices[i].pos);
           }},
          {1, "RANDOMIZE05: each vertex moves at most (2 x 2 + 8) / 3 x 0.05 x 0.5 = 0.1, some move",
           [](SceneContext* s, bool) {
               MeshObject* o = world(s, 0);
               // Guards the indexing below: the two vertex lists are compared index by index and
               // must have equal length.
               ASSERT_EQ(static_cast<size_t>(o->vertexCount), randomizedFrom.size());
               float largest = 0;
               for (int i = 0; i < o->vertexCount; ++i) {
                   Vector3 d = vec3Subtract(o->vertices[i].pos, randomizedFrom[static_cast<size_t>(i)], nullptr);
                   largest = std::fmax(largest, vec3Length(&d));
               }
               EXPECT_GT(largest, 0.0f);
               // The small slack covers float rounding at the limit itself.
               EXPECT_LE(largest, 0.1f + 1e-6f);
           }},
          {2, "ADD TORUS (before TESSELATE)", [](SceneContext* s, bool) { torusFaces = world(s, 1)->faceCount; }},
          {3, "TESSELATE without marks: every face of the torus in four",
           [](SceneContext* s, bool) {
               // Without this, a torus with no faces would satisfy the next line as 0 == 4 * 0.
               EXPECT_GT(torusFaces, 0);
               EXPECT_EQ(world(s, 1)->faceCount, 4 * torusFaces);
           }}}},
        {"place_merge_face",
         {{5, "GROUND: the highest local y becomes 0 and the world place stays",
           [](SceneContext* s, bool) {
               MeshObject* o = world(s, s->currentObject);
               float top = -1e9f;
               // The signed maximum is needed here. localHalf takes absolute values and would
               // return the depth of a mesh that hangs below 0.
               for (int i = 0; i < o->vertexCount; ++i) top = std::fmax(top, o->vertices[i].pos.y);
               EXPECT_NEAR(top, 0.0f, 1e-6f);
           }},
          {5, "(the face count before CREATEFACE)",
           [](SceneContext* s, bool) { beforeCreateFace = world(s, s->currentObject)->faceCount; }},
          {6, "CREATEFACE 0 1 -1: one face more on the current object",
           [](SceneContext* s, bool) { EXPECT_EQ(world(s, s->currentObject)->faceCount, beforeCreateFace + 1); }},
          {7, "XCHG swaps the current and second objects and runs on",
           [](SceneContext*, bool result) { EXPECT_FALSE(result); }}}},
    };
    return cases;
}

TEST(DuzAzedovGoldenWorked, SampleLinesDoWhatTheirCommandsDefine)
{
    for (const WorkedCase& c : workedCases()) {
        const std::string lines = readFile(std::string(KRU_TEST_DATA_DIR) + "/duzazedov/" + c.name + ".lines");
        ASSERT_FALSE(lines.empty()) << c.name;
        // All cases run inside one test, so each must clear what the previous one left and rewind
        // the random table.
        resetScene(0);
        std::istringstream in(lines);
        std::string line;
        int n = 0;
        size_t checked = 0;
        while (std::getline(in, line)) {
            // Skipped without advancing n, which keeps the numbering on commands and matches how
            // runLines treats blank lines.
            if (line.empty()) continue;
            const bool result = run(line);
            for (const Expectation& e : c.expectations) {
                if (e.line != n) continue;
                // Adds the case, line and description to failures raised inside the check, whose
                // own source position does not show which command was running.
                SCOPED_TRACE(std::string(c.name) + " line " + std::to_string(n) + " \"" + line + "\": " + e.what);
                e.check(&mainScene, result);
                // Counts expectations that were reached, whether or not they passed.
                ++checked;
            }
            ++n;
        }
        // An expectation numbered past the end of its file would never run and so never fail; the
        // count exposes it.
        EXPECT_EQ(checked, c.expectations.size()) << c.name;  // every expectation met its line
    }
    // This test has no fixture to clean up after it, so it empties the scene itself.
    resetScene();
}

}  // namespace
