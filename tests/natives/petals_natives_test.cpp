// The petals natives through scripts, on a scene the test
// builds and the GL test device: the texture scatter's carried fractions and
// its placement, clouds from a generated image and the refusal of a dark
// one, grass on an object's faces, the two fire steps, banks, the removal of
// invisible particles, the set's effect and functions, the generation that
// skips "NAV" objects, and the static buffer.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../mesh/mesh_fixtures.h"
#include "assets/image_buffer.h"
#include "assets/png_image.h"
#include "base/random_table.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "natives/petals_natives.h"
#include "render/device/vertex_buffer.h"
#include "renderers/petals.h"
#include "scene/scene_context.h"
#include "script/compiler/script_machine.h"
#include "tests/natives/script_cases.h"
#include "tests/natives/surface_fixture.h"

namespace {

constexpr int kScatterSlot = 5;

struct PetalsNatives : SurfaceTest {
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;
    std::vector<std::string> files;

    void SetUp() override
    {
        SurfaceTest::SetUp();
        if (HasFatalFailure()) return;
        saved = currentScene;
        currentScene = scene.get();
        petalsKillAll();
        resetPetals();  // the card effects, with the GL context current
    }
    void TearDown() override
    {
        petalsWaitSteps();
        petalsKillAll();
        petalsSwitchBase(0);
        petalsVertexFunction = nullptr;
        TextureSlot& t = scene->textureTables.textures[kScatterSlot];
        std::free(t.pixels);
        t.pixels = nullptr;
        t.inUse = 0;
        for (int i = 0; i < scene->worldCount; i++) {
            deleteMeshObject(scene->worldObjects[i]);
            scene->worldObjects[i] = nullptr;
        }
        scene->worldCount = 0;
        for (int i = 0; i < scene->addedCount; i++) {
            deleteMeshObject(scene->addedObjects[i]);
            scene->addedObjects[i] = nullptr;
        }
        scene->addedCount = 0;
        scene->NBClones = 0;
        for (const std::string& f : files) std::remove(f.c_str());
        currentScene = saved;
        SurfaceTest::TearDown();
    }
    static std::string run(const std::string& statements, const std::string& globals = "")
    {
        ScriptRunCapture r = runOpenBody(globals, statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        return r.output;
    }
    // An opaque w x h texture in slot kScatterSlot of the scene.
    void scatterTexture(int w, int h)
    {
        TextureSlot& t = scene->textureTables.textures[kScatterSlot];
        std::free(t.pixels);
        t.pixels = static_cast<uint8_t*>(std::malloc(size_t(w) * h * 4));
        for (int i = 0; i < w * h; i++) {
            t.pixels[4 * i] = uint8_t(40 * i), t.pixels[4 * i + 1] = 100, t.pixels[4 * i + 2] = 200;
            t.pixels[4 * i + 3] = 255;
        }
        t.width = w, t.height = h, t.inUse = 1;
    }
    // A 256 x 256 RGBA PNG whose every byte (alpha too) is value; its path.
    std::string greyImage(const char* stem, uint8_t value)
    {
        std::vector<uint8_t> px(256 * 256 * 4, value);
        ImageBuffer image;
        image.pixels = px.data();
        image.width = image.height = 256;
        image.hasAlpha = 1;
        const std::string path = "/tmp/" + std::string(stem) + "-" + std::to_string(getpid()) + ".png";
        EXPECT_EQ(savePNGFile(path.c_str(), &image, 0), 0);
        files.push_back(path);
        return path;
    }
    // A flat square of side s at x offset x0 (y = 0) with faces of texture tex.
    int worldSquare(float x0, float s, int tex, const char* name)
    {
        meshtest::ObjectPtr o =
            meshtest::makeObject({{x0, 0, 0}, {x0 + s, 0, 0}, {x0 + s, 0, s}, {x0, 0, s}}, {{0, 1, 2}, {0, 2, 3}});
        for (int f = 0; f < o->faceCount; f++) o->faces[f].texture = tex;
        std::snprintf(o->name, sizeof o->name, "%s", name);
        computeObjectWorldVertices(o.get());
        return appendSceneWorldObject(scene.get(), o.release());
    }
};

// The running sum carries fractions from texel to texel: 2.55, 3.1, 2.65,
// 3.2 give 2, 3, 2, 3 particles; each at its texel's grid point jittered by
// the next three table randoms, its y spread by the texel's count.
TEST_F(PetalsNatives, TextureScatterCarriesFractionsAcrossTexels)
{
    scatterTexture(2, 2);
    const float R = 3.0f, R2 = 0.5f, high = 2.0f;
    run("petalsInit(0,100);\npetalsAddParticulesFromTexture(0,5,3.0,0.5,0.01,2.0,7);");
    PetalsSet* set = petalsSetAt(0);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->count, 10);
    const int counts[4] = {2, 3, 2, 3};
    int first = (randomIndex - 30) & 0xFFFF, n = 0;
    for (int texel = 0; texel < 4; texel++) {
        const int k = texel % 2, j = texel / 2;
        for (int c = 0; c < counts[texel]; c++, n++) {
            const float q1 = randomTable[size_t(first)] / 32768.0f, q2 = randomTable[size_t(first + 1)] / 32768.0f,
                        q3 = randomTable[size_t(first + 2)] / 32768.0f;
            first = (first + 3) & 0xFFFF;
            const PetalParticle& p = set->particles[n];
            EXPECT_EQ(p.kind, kPetalFixed);
            EXPECT_NEAR(p.position.x, 2 * R * (q1 - 0.5f) + float(k - 1) * R, 1e-4f) << n;
            EXPECT_NEAR(p.position.y, (q2 - 0.5f) * 2 * high * float(counts[texel]) * R2, 1e-4f) << n;
            EXPECT_NEAR(p.position.z, 2 * R * (q3 - 0.5f) + float(j - 1) * R, 1e-4f) << n;
            EXPECT_FLOAT_EQ(p.colour[0], float(uint8_t(40 * texel)) / 255.0f);
            EXPECT_FLOAT_EQ(p.baseSize, R2);
            EXPECT_EQ(p.texture, 7);
        }
    }
    // The groove form places groove particles the same way.
    run("petalsInit(1,100);\npetalsAddParticulesGrooveFromTexture(1,5,3.0,0.5,0.01,2.0,7);");
    ASSERT_NE(petalsSetAt(1), nullptr);
    EXPECT_EQ(petalsSetAt(1)->count, 10);
    EXPECT_EQ(petalsSetAt(1)->particles[0].kind, kPetalGroove);
}

TEST_F(PetalsNatives, TextureScatterEdges)
{
    scatterTexture(2, 2);
    // Density 0 places nothing; R = 0 puts every particle on the grid point 0;
    // an unused texture slot or a missing set changes nothing.
    EXPECT_EQ(run("petalsInit(0,100);\npetalsAddParticulesFromTexture(0,5,3.0,0.5,0.0,2.0,7);\n"
                  "echoInt(petalsGetNbParticles(0));\n"
                  "petalsAddParticulesFromTexture(0,6,3.0,0.5,1.0,2.0,7);\n"
                  "echoInt(petalsGetNbParticles(0));\n"
                  "echoInt(petalsAddParticulesFromTexture(9,5,3.0,0.5,1.0,2.0,7));\n"
                  "echoInt(petalsAddParticulesFromTexture(0,-1,3.0,0.5,1.0,2.0,7));\n"
                  "echoInt(petalsAddParticulesFromTexture(0,448,3.0,0.5,1.0,2.0,7));\n"
                  "echoInt(petalsGetNbParticles(0));"),
              "0\n0\n0\n0\n0\n0\n");
    run("petalsAddParticulesFromTexture(0,5,0.0,0.5,0.01,2.0,7);");
    PetalsSet* set = petalsSetAt(0);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->count, 10);
    for (int i = 0; i < set->count; i++) {
        EXPECT_EQ(set->particles[i].position.x, 0.0f);
        EXPECT_EQ(set->particles[i].position.z, 0.0f);
    }
}

TEST_F(PetalsNatives, CloudsFromAnImageAndTheDarkImageRefused)
{
    const std::string bright = greyImage("petals-clouds", 240);
    const std::string dark = greyImage("petals-dark", 230);
    // The extension is replaced: ".tga" finds the PNG.
    std::string name = bright.substr(0, bright.size() - 4) + ".tga";
    run("petalsCreateClouds(3,\"" + name + "\",11,10.0,-7.5);");
    PetalsSet* set = petalsSetAt(3);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->count, 4096);
    EXPECT_EQ(set->staticFlag, 1);
    EXPECT_NE(set->staticBuffer, nullptr);
    EXPECT_EQ(set->cardEffect, petalsCardEffect1);
    EXPECT_EQ(set->cardEffect2, petalsCardEffect2);
    float minX = 1e9f, maxX = -1e9f, minZ = 1e9f, maxZ = -1e9f;
    for (int i = 0; i < set->count; i++) {
        const PetalParticle& p = set->particles[i];
        minX = std::fmin(minX, p.position.x), maxX = std::fmax(maxX, p.position.x);
        minZ = std::fmin(minZ, p.position.z), maxZ = std::fmax(maxZ, p.position.z);
        ASSERT_EQ(p.position.y, -7.5f);
        ASSERT_EQ(p.kind, kPetalCloud);
        ASSERT_EQ(p.texture, 11);
        ASSERT_FLOAT_EQ(p.colour[0], 240.0f / 256.0f);
    }
    EXPECT_GT(minX, -80.0f);
    EXPECT_LE(maxX, 80.0f);
    EXPECT_GT(minZ, -80.0f);
    EXPECT_LE(maxZ, 80.0f);
    EXPECT_LT(minX, -70.0f);  // spread over the whole square
    EXPECT_GT(maxX, 70.0f);
    EXPECT_EQ(run("echoFloat(petalsGetRadiusParticle(3,0));\nechoInt(petalsGetTextureParticle(3,4095));"), "35\n11\n");
    // A dark image, a missing one and a slot outside the bank make no set;
    // the set already in slot 3 stays.
    run("petalsCreateClouds(4,\"" + dark +
        "\",11,10.0,0.0);\n"
        "petalsCreateClouds(5,\"" +
        ::testing::TempDir() +
        "no-such-petals-image.png\",11,10.0,0.0);\n"
        "petalsCreateClouds(128,\"" +
        bright + "\",11,10.0,0.0);");
    EXPECT_EQ(petalsSetAt(4), nullptr);
    EXPECT_EQ(petalsSetAt(5), nullptr);
    EXPECT_EQ(petalsSetAt(3), set);
    // A new cloud set in an occupied slot replaces the old one.
    run("petalsCreateClouds(3,\"" + bright + "\",12,10.0,0.0);");
    ASSERT_NE(petalsSetAt(3), nullptr);
    EXPECT_EQ(petalsSetAt(3)->particles[0].texture, 12);
}

TEST_F(PetalsNatives, GrassOnTheFacesOfOneTexture)
{
    ASSERT_EQ(worldSquare(0.0f, 64.0f, 3, "lawn"), 0);
    // No face of texture 9: an empty set is still made and stored.
    run("petalsCreateFurOrGrass(0,0,9,1);\npetalsCreateFurOrGrass(1,5,3,1);");
    ASSERT_NE(petalsSetAt(0), nullptr);
    EXPECT_EQ(petalsSetAt(0)->capacity, 0);
    EXPECT_EQ(petalsSetAt(0)->count, 0);
    EXPECT_EQ(petalsSetAt(1), nullptr);  // no world object 5
    // 64 x 64 / 4,096 x 200 = 200 per face, on both faces.
    run("petalsCreateFurOrGrass(2,0,3,8);");
    PetalsSet* set = petalsSetAt(2);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->capacity, 400);
    ASSERT_EQ(set->count, 400);
    for (int i = 0; i < set->count; i++) {
        const PetalParticle& p = set->particles[i];
        ASSERT_EQ(p.kind, kPetalImpostor);
        ASSERT_EQ(p.texture, 8);
        ASSERT_FLOAT_EQ(p.baseSize, 1.7f);
        ASSERT_FLOAT_EQ(p.size, 0.68f);
        ASSERT_GE(p.position.x, 0.0f);
        ASSERT_LE(p.position.x, 64.0f);
        ASSERT_GE(p.position.z, 0.0f);
        ASSERT_LE(p.position.z, 64.0f);
        ASSERT_FLOAT_EQ(p.colour[0], scene->dayLightColor.x);  // no daylight tree: every point lit
    }
}

// A face of another texture just above the lawn hides every point under it:
// after five hidden draws a face is given up.
TEST_F(PetalsNatives, GrassUnderARoofOfAnotherTextureIsGivenUp)
{
    ASSERT_EQ(worldSquare(0.0f, 64.0f, 3, "lawn"), 0);
    const int roof = worldSquare(-10.0f, 84.0f, 4, "roof");
    ASSERT_EQ(roof, 1);
    MeshObject* r = scene->worldObjects[roof];
    for (int v = 0; v < r->vertexCount; v++) r->vertices[v].pos.z -= 10.0f, r->vertices[v].pos.y = -1.0f;
    computeObjectWorldVertices(r);
    const float box[6] = {-10.0f, 74.0f, -1.5f, -0.5f, -10.0f, 74.0f};
    for (int k = 0; k < 6; k++) r->worldBox[k] = box[k];
    run("petalsCreateFurOrGrass(0,0,3,8);");
    ASSERT_NE(petalsSetAt(0), nullptr);
    EXPECT_EQ(petalsSetAt(0)->capacity, 400);
    EXPECT_EQ(petalsSetAt(0)->count, 0);
}

TEST_F(PetalsNatives, FireSteps)
{
    const std::string out =
        run("vector p;\nvector v;\np.x=0;p.y=0;p.z=0;v.x=0;v.y=0;v.z=0;\n"
            "echoFloat(fireCalculate(p,v,4.0,0.0,1.0));\nechoCells(p);\nechoCells(v);\n"
            "p.x=0;p.y=0;p.z=0;\n"
            "echoFloat(fireCalculateBasic(p,v,4.0,0.0,1.0));\nechoCells(p);\nechoCells(v);\n");
    const std::vector<double> n = echoedNumbers(out);
    ASSERT_EQ(n.size(), 14u) << out;
    EXPECT_FLOAT_EQ(n[0], 4.0);
    EXPECT_NEAR(n[1], 0.0, 1e-6);
    EXPECT_NEAR(n[2], 0.0, 1e-6);
    EXPECT_NEAR(n[3], 1.0, 1e-3);  // R / 4 x C(0)
    EXPECT_EQ(n[5], 0.0);          // fireCalculate leaves v alone
    EXPECT_FLOAT_EQ(n[7], 4.0);
    EXPECT_NEAR(n[9], -0.005, 1e-6);   // moved with the lowered v.y
    EXPECT_NEAR(n[12], -0.005, 1e-7);  // v.y lowered by 0.005 DT
    // Away from zero: the shrinking radius, twice as fast for the basic step.
    Vector3 p = {0, 0, 0}, v = {0, 0, 0};
    const float r = fireStep(&p, &v, 4.0f, 0.5f, 2.0f, false);
    EXPECT_NEAR(r, 4.0f - 0.0025f * 2.0f, 1e-3f);
    p = v = {0, 0, 0};
    EXPECT_NEAR(fireStep(&p, &v, 4.0f, 0.5f, 2.0f, true), 4.0f - 0.005f * 2.0f, 1e-3f);
}

TEST_F(PetalsNatives, BanksKeepTheirOwnSets)
{
    EXPECT_EQ(run("echoInt(petalsInit(0,10));\n"
                  "petalsAddFire(0,1,2,3,1,1,1,4);petalsAddFire(0,1,2,3,1,1,1,4);petalsAddFire(0,1,2,3,1,1,1,4);\n"
                  "petalsSwitchBase(1);\nechoInt(petalsGetBase());\nechoInt(petalsGetNbParticles(0));\n"
                  "echoInt(petalsInit(0,100));\npetalsAddFire(0,1,2,3,1,1,1,4);\n"
                  "echoInt(petalsGetNbParticles(0));\n"
                  "petalsSwitchBase(16);\nechoInt(petalsGetBase());\n"
                  "petalsSwitchBase(0);\nechoInt(petalsGetBase());\nechoInt(petalsGetNbParticles(0));\n"
                  "echoInt(petalsInit(128,10));\nechoInt(petalsInit(-1,10));"),
              "0\n1\n0\n0\n1\n1\n0\n3\n-1\n-1\n");
    petalsSwitchBase(1);
    ASSERT_NE(petalsSetAt(0), nullptr);
    EXPECT_EQ(petalsSetAt(0)->capacity, 100);
    petalsSwitchBase(0);
    EXPECT_EQ(petalsSetAt(0)->capacity, 10);
}

TEST_F(PetalsNatives, InvisibleParticlesAreRemoved)
{
    EXPECT_EQ(
        run("petalsInit(0,20);\npetalsSetAlphaParticles(0,0.0,0.0);\n"
            "petalsAddFixed(0,1,0,0,1,1,1,2,4);petalsAddFixed(0,2,0,0,1,1,1,2,4);petalsAddFixed(0,3,0,0,1,1,1,2,4);\n"
            "petalsSetAlphaParticles(0,0.5,0.0);\npetalsAddFixed(0,4,0,0,1,1,1,2,4);\n"
            "petalsSetAlphaParticles(0,0.0,0.0);\npetalsAddFixed(0,5,0,0,1,1,1,2,4);\n"
            "echoInt(petalsGetNbParticles(0));\npetalsDelAlphaZero(0);\n"
            "echoInt(petalsGetNbParticles(0));\nvector p;\npetalsGetXYZParticle(0,0,p);\nechoFloat(p.x);\n"
            "petalsInit(1,4);\npetalsSetAlphaParticles(1,0.0,0.0);\n"
            "petalsAddFixed(1,1,0,0,1,1,1,2,4);petalsAddFixed(1,1,0,0,1,1,1,2,4);petalsAddFixed(1,1,0,0,1,1,1,2,4);\n"
            "petalsDelAlphaZero(1);\nechoInt(petalsGetNbParticles(1));\n"
            "echoInt(petalsDelAlphaZero(7));"),
        "5\n1\n4\n0\n0\n");
    // Particle reads outside the set's count, or of no set, give zeros.
    EXPECT_EQ(run("vector p;\np.x=5;p.y=5;p.z=5;\npetalsGetXYZParticle(0,1,p);\n"
                  "echoFloat(p.x);echoFloat(p.y);echoFloat(p.z);\n"
                  "p.x=5;\npetalsGetPrevXYZParticle(0,-1,p);\nechoFloat(p.x);\n"
                  "p.x=5;\npetalsGetPrev2XYZParticle(9,0,p);\nechoFloat(p.x);\n"
                  "echoInt(petalsGetTextureParticle(0,1));\nechoFloat(petalsGetRadiusParticle(0,1));\n"
                  "echoFloat(petalsGetTimeLapseParticle(0,-3));\nechoInt(petalsGetTextureParticle(0,0));\n"
                  "echoFloat(petalsGetRadiusParticle(0,0));\nechoFloat(petalsGetTimeLapseParticle(0,0));\n"
                  "petalsGetPrevXYZParticle(0,0,p);\nechoFloat(p.x);"),
              "0\n0\n0\n0\n0\n0\n0\n0\n4\n2\n1\n4\n");
}

TEST_F(PetalsNatives, EffectAndFunctionsOfASet)
{
    VertexBuffer effect;
    scene->shaderContexts[3] = &effect;
    run("petalsInit(0,10);\npetalsShader(0,3);");
    PetalsSet* set = petalsSetAt(0);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->quadEffect, &effect);
    run("petalsShader(0,64);");  // outside the table: unchanged
    EXPECT_EQ(set->quadEffect, &effect);
    run("petalsShader(0,-1);");
    EXPECT_EQ(set->quadEffect, nullptr);
    scene->shaderContexts[3] = nullptr;
    // A name that the program does not hold clears the function.
    ScriptFunction stale{};
    set->animFunction = &stale;
    set->shaderFunction = &stale;
    run("petalsSetAnimFunction(0,\"nosuch\");\npetalsSetShaderFunction(0,\"nosuch\");");
    EXPECT_EQ(set->animFunction, nullptr);
    EXPECT_EQ(set->shaderFunction, nullptr);
    // "NULL" and unknown names clear the vertex function.
    for (const char* form : {"functionCloneFBX(\"NULL\");", "setVerticesFunctionGenerate(\"nosuch\");",
                             "setVerticesFunctionGenerateFBX(\"NULL\");"}) {
        petalsVertexFunction = &stale;
        run(form);
        EXPECT_EQ(petalsVertexFunction, nullptr) << form;
    }
    // A function of the program is taken, and forgotten with its program.
    run("petalsSetAnimFunction(0,\"anim\");\nfunctionCloneFBX(\"anim\");", "int anim()\n{\nreturn 0;\n}\n");
    EXPECT_EQ(set->animFunction, nullptr);
    EXPECT_EQ(petalsVertexFunction, nullptr);
}

// Objects whose names begin with "NAV" get no particles.
TEST_F(PetalsNatives, GenerateSkipsNavObjects)
{
    ASSERT_EQ(worldSquare(0.0f, 4.0f, 3, "NAVmesh"), 0);
    ASSERT_EQ(worldSquare(100.0f, 4.0f, 3, "floor"), 1);
    ASSERT_EQ(worldSquare(200.0f, 4.0f, 3, "NAV"), 2);
    run("petalsInit(0,10000);\npetalsGenerate(0,1.0,0.5,0.25,2.0,0,6);");
    PetalsSet* set = petalsSetAt(0);
    ASSERT_NE(set, nullptr);
    ASSERT_GT(set->count, 0);
    for (int i = 0; i < set->count; i++) {
        const PetalParticle& p = set->particles[i];
        ASSERT_GE(p.position.x, 100.0f);
        ASSERT_LE(p.position.x, 104.0f);
        ASSERT_EQ(p.texture, 6);
        ASSERT_EQ(p.kind, kPetalFire);
    }
    EXPECT_FLOAT_EQ(petalsGenerateSettings.g, 0.5f);
    // A hidden object gets none either.
    scene->worldVisible[1] = 0;
    run("petalsGenerate(0,1.0,0.5,0.25,2.0,0,6);");
    EXPECT_EQ(set->count, 0);
    scene->worldVisible[1] = 1;
}

// A clone of an added object with a generation function: the vertex
// function picks the vertices, and only faces with a picked vertex emit, at
// the clone's place. The set's log prints each particle.
TEST_F(PetalsNatives, CloneGenerationThroughTheVertexFunction)
{
    meshtest::ObjectPtr o = meshtest::makeObject({{0, 0, 0}, {4, 0, 0}, {4, 0, 4}, {0, 0, 4}}, {{0, 1, 2}, {0, 2, 3}});
    const int n = appendSceneAddedObject(scene.get(), o.release());
    ASSERT_EQ(n, 0);
    scene->addedVisible[n] = 0;  // only the clone emits
    CloneSlot* c = sceneClone(scene.get(), 0);
    c->inUse = 1;
    c->object = int16_t(n);
    c->sourceKind = 2;
    c->position = {100.0f, 0.0f, 0.0f};
    scene->NBClones = 1;
    const std::string functions =
        "int gen(int clone)\n{\nechoInt(clone);\nreturn 1;\n}\n"
        "int vf(int n,vector l,vector w)\n{\nif (n==1) { return 1; }\nreturn 0;\n}\n";
    EXPECT_EQ(run("setCloneGenerateFBX(0,\"gen\");\nfunctionCloneFBX(\"vf\");\n"
                  "petalsInit(0,10000);\npetalsGenerate(0,1.0,1.0,1.0,2.0,0,6);",
                  functions),
              "0\n");  // the generation function had the clone's number
    PetalsSet* set = petalsSetAt(0);
    ASSERT_NE(set, nullptr);
    ASSERT_GT(set->count, 0);
    for (int i = 0; i < set->count; i++) {
        const Vector3& p = set->particles[i].position;
        ASSERT_GE(p.x, 100.0f);
        ASSERT_LE(p.x, 104.0f);
        ASSERT_GE(p.x - 100.0f, p.z - 1e-4f) << i;  // inside the face (0, 1, 2)
    }
    // The function belonged to the program that ended. Without a generation
    // function (a name not found sets none) the whole placed copy emits.
    c->generateFunction = nullptr;
    const int before = set->count;
    run("setCloneGenerate(0,\"nosuch\");\npetalsGenerate(0,1.0,1.0,1.0,2.0,0,6);");
    EXPECT_EQ(c->generateFunction, nullptr);
    EXPECT_GT(set->count, before);
    bool secondFace = false;
    for (int i = 0; i < set->count; i++)
        secondFace = secondFace || set->particles[i].position.x - 100.0f < set->particles[i].position.z - 0.1f;
    EXPECT_TRUE(secondFace);
    testing::internal::CaptureStdout();
    run("petalsLog(0);");
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.find("(p) xyz: "), 0u) << log;
    EXPECT_NE(log.find(" - (v) xyz: "), std::string::npos);
    c->generateFunction = nullptr;
}

TEST_F(PetalsNatives, StaticBuffer)
{
    // No particles: no buffer, but both card effects are referenced.
    run("petalsInit(0,10);\npetalsSetStatic(0);");
    PetalsSet* set = petalsSetAt(0);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->staticBuffer, nullptr);
    ASSERT_NE(petalsCardEffect1, nullptr);
    EXPECT_EQ(set->cardEffect, petalsCardEffect1);
    EXPECT_EQ(set->cardEffect2, petalsCardEffect2);
    // Sorted by descending texture + 65,536, impostors without it, one range
    // per run of texture and kind class.
    run("petalsAddImpostors(0,1,0,0,1,1,1,2);\npetalsAddFixed(0,2,0,0,1,1,1,1.5,2);\n"
        "petalsAddImpostors(0,3,0,0,1,1,1,5);\npetalsAddFixed(0,4,0,0,1,1,1,1.5,9);\n"
        "petalsAddClouds(0,5,0,0,1,1,1,6,9);\npetalsSetStatic(0);");
    ASSERT_EQ(set->count, 5);
    ASSERT_NE(set->staticBuffer, nullptr);
    const int textures[5] = {9, 9, 2, 5, 2};
    const int kinds[5] = {kPetalFixed, kPetalCloud, kPetalFixed, kPetalImpostor, kPetalImpostor};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(set->particles[i].texture, textures[i]) << i;
        EXPECT_EQ(set->particles[i].kind, kinds[i]) << i;
    }
    EXPECT_EQ(set->alphaTested, 1);
    EXPECT_EQ(set->staticBuffer->subsetCount, 5);
    run("petalsUnsetStatic(0);");
    EXPECT_EQ(set->staticBuffer, nullptr);
}

}  // namespace
