// The shader-script loading, shader-context and effect-sampler natives from
// scripts, on the process device: effects compiled from texts and files into
// the scene's slots and drawn, compile errors logged, missing files, effect
// names, the compiler's tunable texts, shared identical texts, slots loaded
// over and freed with their references cleared, the per-pass contexts of
// added, world and material objects, the engine parameters, sampler
// bindings and associations, and the refusal of bad numbers.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "assets/package_files.h"
#include "engine/camera_rig.h"
#include "engine/engine_core.h"
#include "engine/engine_parameters.h"
#include "engine/frame_picture.h"
#include "engine/keyframe_animation.h"
#include "mesh/mesh_object.h"
#include "natives/file_table.h"
#include "natives/shader_loading.h"
#include "render/device/effects.h"
#include "render/device/texture_manager.h"
#include "render/device/vertex_buffer.h"
#include "render/shaderscript/shader_compiler.h"
#include "scene/program_switches.h"
#include "scene/quad_draw_state.h"
#include "scene/scene_context.h"
#include "tests/natives/native_record.h"
#include "tests/natives/script_cases.h"
#include "tests/natives/surface_fixture.h"

namespace {

namespace fs = std::filesystem;

// A quad effect without its vertex format: the white texture times the
// colour with one channel taken out (red for 0, green for 1).
std::string quadBody(int channelOff)
{
    // Only the digit 0 picks the red line; any other number takes out green. On a white texture
    // with white vertex colours, 0 draws (0, 255, 255) and 1 draws (255, 0, 255), the colours the
    // drawing tests read back. The leading std::string is what lets the pieces be joined with +.
    return std::string(
               "[DEFINES]\n    TEXTURE Tex;\n    MATRIX PROJ;\n[TECHNIQUE]\n[PASS0]\n"
               "    [POSITION]\n        oPos = iPos *4 PROJ;\n"
               "    [DIFFUSE]\n        oDiffuse = iDiffuse;\n"
               "    [MAPPING0]\n        oTexture0.xy = iTexture0.xy;\n"
               "    [SHADER]\n        t = sample(0,Tex0.xy);\n        c.xyz = t.xyz * Diffuse.xyz;\n") +
           (channelOff == 0 ? "        c.x = 0.0;\n" : "        c.y = 0.0;\n") +
           "        c.w = 1.0;\n        Out = c;\n"
           "[RENDER_STATE]\n    TEXTURE[0] Tex\n    TextureCoordinate[0] TexCoo0\n    Mip[0] Linear\n[END]\n";
}

// The complete text. quadBody alone has no vertex format, so it only suits a loader that adds one,
// as the quads form does.
std::string quadText(int channelOff) { return "[VERTEXFORMAT]\n    XYZ DIFFUSE TEX0\n" + quadBody(channelOff); }

// The unclosed brackets in the shader section make the compile fail. Besides testing the log, the
// text serves as a decoy file that must not be picked.
const char* const kBrokenText =
    "[VERTEXFORMAT]\n    XYZ DIFFUSE TEX0\n[TECHNIQUE]\n[PASS0]\n    [SHADER]\n"
    "        Out = ((( ;\n[END]\n";

// Script statements that build text in the global sa, a line at a time
// (a script line holds at most 256 characters).
std::string buildText(const std::string& text)
{
    // Emptying sa first makes the result independent of what the buffer held before.
    std::string out = "strcpy(sa, \"\");\n";
    std::istringstream lines(text);
    // Each line becomes two statements: sb takes sa plus the line, then is copied back. The
    // doubled backslash leaves the newline escape for the script to read. The wrapping takes 33
    // characters, so a text line may have at most 223 to fit in 256. Nothing is escaped, so the
    // text must hold no double quotes or backslashes.
    for (std::string line; std::getline(lines, line);)
        out += "strncpy(sb, sa, 8192, \"" + line + "\\n\", 250);\nstrcpy(sa, sb);\n";
    return out;
}

// Statements that load text into slot n with the given loader.
std::string loadText(const char* loader, int n, const std::string& text)
{
    // The loader's answer is echoed, so a run prints "1" and a newline when it answers 1. That
    // answer also comes after a failed compile, so tests have to look at the slot as well.
    return buildText(text) + "echoInt(" + loader + "(" + std::to_string(n) + ", sa));";
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, which is why the
// log test first checks that its text is not empty.
std::string fileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs each test against a scene of its own and a temporary folder standing in for the package's
// place. The globals it redirects are saved first and put back in TearDown, so other tests in the
// process see them unchanged.
struct ShaderNatives : SurfaceTest {
    // Taken while the fixture is being constructed, before SetUp points the global at the test's
    // scene.
    SceneContext* savedScene = currentScene;
    SceneContextPtr owned = makeSceneContext();
    // Members are initialised in the order they are declared, so this has to stay below owned.
    SceneContext* s = owned.get();
    fs::path folder;
    char savedStart[kEnginePathSize] = {};
    char savedPrefix[kScriptFolderSize] = {};

    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so everything made here lives and
        // is released inside it.
        SurfaceTest::SetUp();
        resetQuadDrawState();
        machineStateSwitch = 1;
        currentScene = s;
        // The process id keeps test programs running at the same time out of each other's folder.
        // Tests in one process reuse the name, which works because TearDown removes the folder.
        folder = fs::temp_directory_path() / ("kru_shader_natives_" + std::to_string(getpid()));
        fs::create_directories(folder);
        // Both paths must be saved before the next two calls overwrite them.
        std::snprintf(savedStart, sizeof savedStart, "%s", startPackagePath);
        std::snprintf(savedPrefix, sizeof savedPrefix, "%s", packageFilePrefix);
        // No scene.kru is ever written; the path only has to name a place inside the folder. The
        // prefix below ends in a slash because file names are joined straight onto it.
        std::snprintf(startPackagePath, sizeof startPackagePath, "%s/scene.kru", folder.c_str());
        std::snprintf(packageFilePrefix, sizeof packageFilePrefix, "%s/", folder.c_str());
        // Objects 0 to 2 exist in both lists, so with the counts at 3 the number 3 is the first
        // one the setters must refuse.
        for (int i = 0; i < 3; ++i) {
            s->addedObjects[i] = newMeshObject();
            s->worldObjects[i] = newMeshObject();
        }
        s->addedCount = s->worldCount = 3;
    }
    void TearDown() override
    {
        // Freeing a slot also clears the references that objects and materials hold to its effect,
        // so this must run before those objects are deleted.
        for (int n = 0; n < kSceneScriptShaders; ++n) freeShaderSlot(s, n);
        for (int i = 0; i < 3; ++i) {
            deleteMeshObject(s->addedObjects[i]);
            deleteMeshObject(s->worldObjects[i]);
        }
        // The natives make material contexts on demand and a test may use any number, so the whole
        // table is walked. Nulling each entry leaves no dangling pointer in the scene, which lives
        // until the fixture is destroyed.
        for (MeshObject*& m : s->materials) {
            deleteMeshObject(m);
            m = nullptr;
        }
        // These switches are globals that outlast the test, so a sharing or FSR setting left on
        // would change how later tests compile.
        renderDevice.automaticallyCloneShaders = false;
        resetShaderLoadingSwitches();
        machineStateSwitch = 0;
        std::snprintf(startPackagePath, sizeof startPackagePath, "%s", savedStart);
        std::snprintf(packageFilePrefix, sizeof packageFilePrefix, "%s", savedPrefix);
        fs::remove_all(folder);
        // Restored before the fixture's destructor releases owned, so the global never points at a
        // destroyed scene.
        currentScene = savedScene;
        SurfaceTest::TearDown();
    }
    // Declares the two script buffers that buildText writes through. A failed run is reported with
    // its statements and errors, but the output is still returned, so the caller's own comparison
    // runs too.
    static std::string run(const std::string& statements)
    {
        ScriptRunCapture r = runOpenBody("char sa[8192];\nchar sb[8192];\n", statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        return r.output;
    }
    // Loads quadText into slot n from a script.
    void loadQuad(int n, int channelOff = 0)
    {
        // The ASSERT on the next line leaves only this helper when it fails, not the test that
        // called it.
        EXPECT_EQ(run(loadText("createShaderFromString", n, quadText(channelOff))), "1\n");
        ASSERT_NE(scriptShaderEffect(s, n), nullptr) << n;
    }
    static std::vector<int> at(const std::vector<uint8_t>& rows, int x, int y)
    {
        // Rows are stored bottom first with four bytes a pixel, while y counts from the top: y = 0
        // reads the last row, kSide - 1. Alpha is dropped, and the bytes become ints so that a
        // mismatch prints as numbers.
        const uint8_t* p = &rows[(size_t(kSide - 1 - y) * kSide + x) * 4];
        return {p[0], p[1], p[2]};
    }
};

using Rgb = std::vector<int>;

TEST_F(ShaderNatives, TextsCompileIntoNamedSlotsAndDrawQuads)
{
    loadQuad(5, 0);
    EXPECT_STREQ(s->scriptShaders[5].name, "ShaderString5");
    EXPECT_STREQ(s->scriptShaders[5].effect->effectName, "Shader from String");
    // The quads form puts the vertex format in front of a text without one.
    EXPECT_EQ(run(loadText("createShaderFromStringQuads", 6, quadBody(1))), "1\n");
    ASSERT_NE(scriptShaderEffect(s, 6), nullptr);
    EXPECT_STREQ(s->scriptShaders[6].name, "ShaderString6");

    // The quads are stacked, the first covering y from 0 to 128 and the second from 128 to 256.
    // The points read below, (64, 64) and (64, 192), are their centres.
    run("setQuadShader(5);\nQuad(TEXTURE_WHITE, 0, 0, 128, 128, 0.0, 0.0, 1.0, 1.0);\n"
        "setQuadShader(6);\nQuad(TEXTURE_WHITE, 0, 128, 128, 128, 0.0, 0.0, 1.0, 1.0);\nresetQuadShader();");
    std::vector<uint8_t> rows = glRows();
    EXPECT_EQ(at(rows, 64, 64), (Rgb{0, 255, 255}));
    EXPECT_EQ(at(rows, 64, 192), (Rgb{255, 0, 255}));
}

TEST_F(ShaderNatives, VariantPrefixesComeBeforeTheText)
{
    // Compares the built text exactly, without compiling. The newline that closes each header
    // matters, because the given text's first section must start on its own line.
    EXPECT_EQ(shaderVariantText(kShaderVariantNone, "X"), "X");
    EXPECT_EQ(shaderVariantText(kShaderVariantNormal, "X"), "[VERTEXFORMAT]\n\tXYZ NORMAL TEX0\nX");
    EXPECT_EQ(shaderVariantText(kShaderVariantMorph, "X"), "[VERTEXFORMAT]\n\tMORPH\nX");
    EXPECT_EQ(shaderVariantText(kShaderVariantTree, "X"), "[VERTEXFORMAT]\n\tXYZ NORMAL BLEND TEX0\nX");
    EXPECT_EQ(shaderVariantText(kShaderVariantQuads, "X"), "[VERTEXFORMAT]\n\tXYZ DIFFUSE TEX0\nX");
}

TEST_F(ShaderNatives, ACompileErrorEmptiesTheSlotAndIsAppendedToTheLog)
{
    // The slot is filled first; otherwise finding it empty after the failed compile would prove
    // nothing.
    loadQuad(4);
    const fs::path log = folder / "shader_debug.log";
    // The answer is 1 despite the error; the failure shows only in the emptied slot and the log.
    EXPECT_EQ(run(loadText("createShaderFromString", 4, kBrokenText)), "1\n");
    EXPECT_EQ(scriptShaderEffect(s, 4), nullptr);
    EXPECT_EQ(s->scriptShaders[4].name[0], 0);
    const std::string first = fileText(log);
    EXPECT_FALSE(first.empty());
    // The same text must give the same message, so the log has to double exactly. The check would
    // break if messages came to hold something that varies, such as a time.
    run(loadText("createShaderFromString", 4, kBrokenText));
    const std::string both = fileText(log);
    EXPECT_EQ(both.size(), 2 * first.size());  // the second message follows the first
    EXPECT_EQ(both.substr(0, first.size()), first);
}

TEST_F(ShaderNatives, FilesComeFromThePackageFolderAndAMissingFileKeepsTheSlot)
{
    const std::string name = "abcdefghijklmnopqrstuvwxyz_0123456789.fx";  // 40 characters
    ASSERT_EQ(name.size(), 40u);
    // The stream is a temporary, destroyed at the end of the statement, so the file is written out
    // and closed before the script opens it.
    std::ofstream(folder / name, std::ios::binary) << quadText(0);
    EXPECT_EQ(run("echoInt(createShader(3,\"" + name + "\"));"), "1\n");
    VertexBuffer* e = scriptShaderEffect(s, 3);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(s->scriptShaders[3].name), name);
    EXPECT_EQ(std::string(e->effectName), name.substr(9));  // its last 31 characters

    EXPECT_EQ(run("echoInt(createShader(3,\"no_such_shader.fx\"));"), "1\n");
    // The same pointer as before shows that the old effect was neither released nor compiled
    // again, although the loader answered 1.
    EXPECT_EQ(scriptShaderEffect(s, 3), e);
    EXPECT_EQ(std::string(s->scriptShaders[3].name), name);

    // The loaded package's file of that name comes before the folder's.
    std::ofstream(folder / "both.fx", std::ios::binary) << kBrokenText;
    // The folder's file is broken and the packaged one compiles, so the outcome tells which was
    // read: a filled slot and no log mean the packaged text.
    const std::string packaged = quadText(1);
    ASSERT_TRUE(packageFilesAdd(&s->packageFiles, "shaders/both.fx", packaged.data(), int32_t(packaged.size())));
    EXPECT_EQ(run("echoInt(createShader(8,\"both.fx\"));"), "1\n");
    EXPECT_NE(scriptShaderEffect(s, 8), nullptr);
    EXPECT_FALSE(fs::exists(folder / "shader_debug.log"));
    packageFilesClear(&s->packageFiles);

    // The normal form gives a text with its own vertex format two sections; it still compiles.
    EXPECT_EQ(run("echoInt(createShaderNormal(7,\"" + name + "\"));"), "1\n");
    EXPECT_NE(scriptShaderEffect(s, 7), nullptr);
}

TEST_F(ShaderNatives, TunableTextsAndFsrSwitches)
{
    // 600.0 does not reach the texts, which end up with the fixed values below, while 0.5 and 0.25
    // are printed with eight decimals.
    run("FSRShaderSharpness(600.0);\nShaderSampleBumpy(600.0);");
    EXPECT_STREQ(fsrSharpnessText, "0.0025");
    EXPECT_STREQ(sampleBumpyText, "0.05");
    run("FSRShaderSharpness(0.5);\nShaderSampleBumpy(0.25);");
    EXPECT_STREQ(fsrSharpnessText, "0.50000000");
    EXPECT_STREQ(sampleBumpyText, "0.25000000");

    // There are two switches, 0 and 1. The calls with 2 and -1 must leave both as they are.
    run("echoInt(FSRShader(1, 1));\nFSRShader(2, 1);\nFSRShader(-1, 1);");
    EXPECT_EQ(fsrSwitches[0], 0);
    EXPECT_EQ(fsrSwitches[1], 1);
    // Loaded after the switches are set, so that the effect carries them in its sizeDestRequests.
    loadQuad(2);
    EXPECT_EQ(scriptShaderEffect(s, 2)->sizeDestRequests[0], 0);
    EXPECT_EQ(scriptShaderEffect(s, 2)->sizeDestRequests[1], 1);
}

TEST_F(ShaderNatives, IdenticalTextsShareOneProgramWhileSharingIsOn)
{
    run("AutomaticallyCloneShaders(1);");
    ASSERT_TRUE(renderDevice.automaticallyCloneShaders);
    // The counter is a global that other tests may already have raised, so only its growth is
    // compared.
    const int32_t before = clonedShaderCount;
    // The first load compiles a program and the second borrows it, so two loads add just one to
    // the count.
    loadQuad(1);
    loadQuad(2);
    EXPECT_EQ(clonedShaderCount, before + 1);
    VertexBuffer* a = scriptShaderEffect(s, 1);
    VertexBuffer* b = scriptShaderEffect(s, 2);
    EXPECT_EQ(b->effectBorrowed, 1);
    EXPECT_EQ(b->passObjects.program[0], a->passObjects.program[0]);
    // The owner freed: the borrower keeps drawing with the program.
    run("freeShader(1);\nfreeShader(1);\nsetQuadShader(2);\n"
        "Quad(TEXTURE_WHITE, 0, 0, 64, 64, 0.0, 0.0, 1.0, 1.0);\nresetQuadShader();");
    EXPECT_EQ(at(glRows(), 32, 32), (Rgb{0, 255, 255}));

    // Any doubt about whether 2 counts as on is settled here: it turns sharing off, and the next
    // identical text gets a program of its own.
    run("AutomaticallyCloneShaders(2);");
    EXPECT_FALSE(renderDevice.automaticallyCloneShaders);
    loadQuad(3);
    EXPECT_EQ(scriptShaderEffect(s, 3)->effectBorrowed, 0);
    EXPECT_EQ(clonedShaderCount, before + 1);
}

TEST_F(ShaderNatives, LoadingOverASlotReleasesItsEffectAndClearsItsReferences)
{
    loadQuad(5);
    // Kept only for comparing addresses; once the slot is reloaded it must not be read through.
    VertexBuffer* old = scriptShaderEffect(s, 5);
    // Makes one reference of each kind: an added and a world pass, a material's edges, a depth
    // context and the quad shader. A new kind of reference that loading must clear belongs in this
    // list.
    run("setAddedShaderContextLight(0, 5);\nsetWorldShaderContextDaylight(1, 5);\n"
        "setMaterialShaderContextEdgesDG(12, 5);\nsetAddedShaderContextZBuffer(2, 5);\nsetQuadShader(5);");
    ASSERT_EQ(s->addedObjects[0]->passEffects[1], old);
    ASSERT_EQ(renderDevice.quadEffect, old);
    loadQuad(5, 1);  // LeakSanitizer reports the old effect if it is not released
    EXPECT_NE(scriptShaderEffect(s, 5), nullptr);
    EXPECT_EQ(s->addedObjects[0]->passEffects[1], nullptr);
    EXPECT_EQ(s->addedObjects[0]->passEffectNumbers[1], -1);
    EXPECT_EQ(s->worldObjects[1]->passEffects[3], nullptr);
    EXPECT_EQ(s->materials[12]->edgesEffect, nullptr);
    EXPECT_EQ(s->addedObjects[2]->zBufferEffect, nullptr);
    EXPECT_EQ(renderDevice.quadEffect, nullptr);

    // Freeing clears a context that took the new effect.
    run("setAddedShaderContextLight(0, 5);\nfreeShader(5);");
    EXPECT_EQ(scriptShaderEffect(s, 5), nullptr);
    EXPECT_EQ(s->addedObjects[0]->passEffects[1], nullptr);
    EXPECT_EQ(run("echoInt(freeShader(5));\nechoInt(freeAllShaders());"), "0\n0\n");
}

TEST_F(ShaderNatives, AddedAndWorldContextsTakeEffectsNumbersAndRoles)
{
    loadQuad(3);
    loadQuad(4);
    loadQuad(5);
    VertexBuffer* e4 = scriptShaderEffect(s, 4);
    VertexBuffer* e5 = scriptShaderEffect(s, 5);
    // The native names are put together from kind, for example "set" + "Added" +
    // "ShaderContextAmbient", so both families go through identical checks.
    for (const char* kind : {"Added", "World"}) {
        SCOPED_TRACE(kind);
        const std::string k = kind;
        MeshObject* o = k == "Added" ? s->addedObjects[0] : s->worldObjects[0];
        run("set" + k + "ShaderContextAmbientNull(0);");
        EXPECT_EQ(o->passEffects[0], nullptr);
        // 666 marks a pass set to null on purpose, as distinct from -1 for a pass that was never
        // set or has been reset.
        EXPECT_EQ(o->passEffectNumbers[0], 666);
        run("set" + k + "ShaderContextAmbient(0, 5);");
        EXPECT_EQ(o->passEffects[0], e5);
        EXPECT_EQ(o->passEffectNumbers[0], 5);

        // Each pass setter fills its own slot; the roles 3 and 2 for two of them.
        const char* passes[] = {"Ambient",         "Light",          "LightSpotMapping",  "Daylight",
                                "LightAndAmbient", "LightShadowOne", "LightShadowFourty", "LightShadowSpotlight",
                                "LightShadowSpot"};
        const int roles[] = {1, 1, 1, 1, 3, 2, 1, 1, 1};
        for (int slot = 0; slot < 9; ++slot) {
            // The role is stored in the effect, and each of the nine setters overwrites it, so it
            // has to be read right after its own call. Object 1 is used so that object 0 keeps its
            // entries for the reset below.
            run("set" + k + "ShaderContext" + passes[slot] + "(1, 3);");
            MeshObject* other = k == "Added" ? s->addedObjects[1] : s->worldObjects[1];
            EXPECT_EQ(other->passEffects[slot], scriptShaderEffect(s, 3)) << passes[slot];
            EXPECT_EQ(other->passEffectNumbers[slot], 3) << passes[slot];
            EXPECT_EQ(scriptShaderEffect(s, 3)->shaderRef, roles[slot]) << passes[slot];
        }

        // The depth contexts apart: -1 clears only the one named.
        run("set" + k + "ShaderContextZBuffer(0, 4);\nset" + k + "ShaderContextZBufferMapping(0, 5);");
        EXPECT_EQ(o->zBufferEffect, e4);
        EXPECT_EQ(o->zBufferMappingEffect, e5);
        run("set" + k + "ShaderContextZBufferMapping(0, -1);");
        EXPECT_EQ(o->zBufferMappingEffect, nullptr);
        EXPECT_EQ(o->zBufferEffect, e4);

        run("set" + k + "VSParam(0, 1.0, 2.0, 3.0, 4.0);\nset" + k + "PSParam(0, 5.0, 6.0, 7.0, 8.0);");
        EXPECT_FLOAT_EQ(o->VSParams.w, 4.0f);
        EXPECT_FLOAT_EQ(o->PSParams.x, 5.0f);

        const std::string reset = k == "Added" ? "resetAddedShaderContext(0);" : "resetWorldShaderContext(0);";
        // The last character, the semicolon, is cut off so that the call can be an argument:
        // "echoInt(resetAddedShaderContext(0));".
        EXPECT_EQ(run("echoInt(" + reset.substr(0, reset.size() - 1) + ");"), "0\n");
        for (int slot = 0; slot < 9; ++slot) {
            EXPECT_EQ(o->passEffects[slot], nullptr);
            EXPECT_EQ(o->passEffectNumbers[slot], -1);
        }
        EXPECT_EQ(o->zBufferEffect, nullptr);
    }
    // The edges context of an added object; one slot in two roles keeps the last.
    run("setAddedShaderContextEdgesDG(2, 4);");
    EXPECT_EQ(s->addedObjects[2]->edgesEffect, e4);
    // The role belongs to the effect and not to the object, so the later setter for object 1
    // replaces the 2 written here for object 0 with 1.
    run("setAddedShaderContextLightShadowOne(0, 4);");
    EXPECT_EQ(e4->shaderRef, 2);
    run("setAddedShaderContextLight(1, 4);");
    EXPECT_EQ(e4->shaderRef, 1);
}

TEST_F(ShaderNatives, MaterialContextsAreMadeOnFirstUseAndDeletedByTheSecondResetRecord)
{
    loadQuad(3);
    VertexBuffer* e3 = scriptShaderEffect(s, 3);
    EXPECT_EQ(run("echoInt(resetMaterialShaderContext(12));"), "-1\n");  // no context yet
    run("setMaterialShaderContextLight(12, 3);");
    MeshObject* m = s->materials[12];
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->passEffects[1], e3);
    EXPECT_EQ(m->passEffectNumbers[1], 3);
    EXPECT_EQ(e3->shaderRef, 1);
    run("setMaterialShaderContextZBuffer(12, 3);");
    EXPECT_EQ(m->zBufferEffect, e3);
    // The depth setter writes 77 over the role 1 that the light setter stored.
    EXPECT_EQ(e3->shaderRef, 77);

    // The first record of the name empties the pass slots and keeps the rest.
    EXPECT_EQ(run("echoInt(resetMaterialShaderContext(12));"), "0\n");
    EXPECT_EQ(s->materials[12], m);
    EXPECT_EQ(m->passEffects[1], nullptr);
    EXPECT_EQ(m->passEffectNumbers[1], -1);
    EXPECT_EQ(m->zBufferEffect, e3);

    // Two records share this name and a script call reaches the first, so the second is found by
    // its full signature and its routine is called directly.
    const ScriptBinding* second = nativeRecordOf("int resetMaterialShaderContext(int wo)");
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second->intRoutine, nullptr);
    ScriptVariable cells[kScriptMaxParams] = {};
    cells[0].intValue = 12;
    EXPECT_EQ(second->intRoutine(cells), 0);
    // From here m points at a deleted object, so only the table entry is checked.
    EXPECT_EQ(s->materials[12], nullptr);
    EXPECT_EQ(second->intRoutine(cells), 0);  // none left: nothing happens
    cells[0].intValue = kSceneMaterials;
    EXPECT_EQ(second->intRoutine(cells), -1);
}

TEST_F(ShaderNatives, BadNumbersAreRefusedAndStoreNothing)
{
    // With a valid effect in slot 3, the cases that name it can be refused only for their object,
    // material or association number.
    loadQuad(3);
    // Slot numbers outside 0..63: every loader answers 0.
    const ScriptCase cases[] = {
        {"", "echoInt(createShaderFromString(64, \"[TECHNIQUE]\"));", "0\n"},
        {"", "echoInt(createShaderFromStringTree(-1, \"[TECHNIQUE]\"));", "0\n"},
        {"", "echoInt(createShader(64,\"x.fx\"));", "0\n"},
        {"", "echoInt(createShaderQuads(-5,\"x.fx\"));", "0\n"},
        // A free slot, an effect number outside the table, objects past the count or the table.
        {"", "echoInt(setAddedShaderContextLight(0, 9));", "-1\n"},
        {"", "echoInt(setAddedShaderContextLight(0, 64));", "-1\n"},
        {"", "echoInt(setAddedShaderContextLight(3, 3));", "-1\n"},
        {"", "echoInt(setWorldShaderContextLight(-1, 3));", "-1\n"},
        {"", "echoInt(setWorldShaderContextAmbientNull(8192));", "-1\n"},
        {"", "echoInt(setAddedShaderContextZBuffer(0, 9));", "-1\n"},
        {"", "echoInt(setMaterialShaderContextLight(4096, 3));", "-1\n"},
        {"", "echoInt(setMaterialShaderContextLight(20, 9));", "-1\n"},
        {"", "echoInt(setMaterialShaderContextEdgesDG(21, 64));", "-1\n"},
        {"", "echoInt(setAddedVSParam(5, 1.0, 1.0, 1.0, 1.0));", "-1\n"},
        {"", "echoInt(resetWorldShaderContext(99));", "-1\n"},
        {"", "echoInt(setShaderTexture(9, \"Tex\", 1));", "-1\n"},
        {"", "echoInt(setAssociation(3, \"Tex\", 18));", "-1\n"},
        {"", "echoInt(setNewAssociation(64));", "-1\n"},
        {"", "echoInt(setNewAssociation(9));", "0\n"},
    };
    expectCases(cases);
    EXPECT_EQ(s->materials[20], nullptr);  // a refused effect made no context
    EXPECT_EQ(s->materials[21], nullptr);
    // Pass 1 is the one the refused light setters would have filled.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s->addedObjects[i]->passEffects[1], nullptr);
        EXPECT_EQ(s->addedObjects[i]->zBufferEffect, nullptr);
        EXPECT_FLOAT_EQ(s->addedObjects[i]->VSParams.x, 0.0f);
    }
    EXPECT_EQ(scriptShaderEffect(s, 3)->shaderRef, -666);  // no setter wrote its role
}

TEST_F(ShaderNatives, EngineParametersAndTheLodSwitch)
{
    // Parameters are numbered from 1, so the array has one extra element and element 0 is never
    // set or read.
    int32_t before[kEngineParameterLast + 1];
    for (int n = 1; n <= kEngineParameterLast; ++n) before[n] = engineParameter(n);
    EXPECT_EQ(run("echoInt(setParam(9, 1));\nechoInt(setParam(0, 1));"), "0\n0\n");
    for (int n = 1; n <= kEngineParameterLast; ++n) EXPECT_EQ(engineParameter(n), before[n]) << n;

    run("setParam(CAMERA, 1);\nsetParam(SHOWGRID, 0);\nsetParam(SINGLE, 0);");
    EXPECT_EQ(cameraKeysSwitch, 1);
    EXPECT_EQ(engineParameter(4), 0);
    EXPECT_EQ(editorGridSwitch, 0) << "the grid drawing reads SHOWGRID";
    EXPECT_EQ(singleRunSwitch, 0) << "the animation steps read SINGLE";
    EXPECT_EQ(engineParameter(6), 0);
    // TearDown does not restore engine parameters, so the test puts back the three it changed. The
    // checks that follow also expect the grid and single-run switches to have started at 1.
    setEngineParameter(2, before[2]);
    setEngineParameter(4, before[4]);
    setEngineParameter(6, before[6]);
    EXPECT_EQ(editorGridSwitch, 1);
    EXPECT_EQ(singleRunSwitch, 1);

    run("sameShaderForLOD(0);");
    EXPECT_EQ(s->sameShaderForLOD, 0);
    // The switch keeps only off or on, so 7 is stored as 1.
    run("sameShaderForLOD(7);");
    EXPECT_EQ(s->sameShaderForLOD, 1);
}

TEST_F(ShaderNatives, SamplersAreBoundThroughTheEffectAndItsAssociations)
{
    loadQuad(5);
    VertexBuffer* e = scriptShaderEffect(s, 5);
    const DeviceTexture* white = getTextureSlot(renderDevice.sceneManager, kTextureWhite);
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(run("echoInt(setShaderTexture(5, \"Tex\", TEXTURE_WHITE));"), "0\n");
    // The pointer is fetched once and read after each later binding, which relies on bindings
    // changing the constant in place.
    EffectConstant* tex = findEffectConstant(e->compiler, "Tex");
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(uint32_t(tex->texture), white->glName);
    EXPECT_EQ(tex->kind, kEffectTexture);

    // SECONDARY1 is the first secondary surface.
    run("setShaderTexture(5, \"Tex\", SECONDARY1);");
    // Surfaces are numbered from 1 but the array starts at 0, so surface 1 is element 0, surface 9
    // is element 8 and surface 14 is element 13.
    EXPECT_EQ(uint32_t(tex->texture), renderDevice.surfaceColour[0]);
    // The shadow map: surface 9, or 14 with the precise maps.
    run("setShaderTextureShadowMap(5, \"Tex\");");
    EXPECT_EQ(uint32_t(tex->texture), renderDevice.surfaceColour[8]);
    s->shadowMapPrecision = 1;
    // The precision is looked at when the native is called, so the binding has to be made again
    // after the change.
    run("setShaderTextureShadowMap(5, \"Tex\");");
    EXPECT_EQ(uint32_t(tex->texture), renderDevice.surfaceColour[13]);

    // The quad's text declares no Heights, yet the constant can be found after this call.
    run("setVertexShaderTexture(5, \"Heights\", TEXTURE_WHITE);");
    EffectConstant* heights = findEffectConstant(e->compiler, "Heights");
    ASSERT_NE(heights, nullptr);
    EXPECT_EQ(heights->kind, kEffectVertexTexture);
    EXPECT_EQ(uint32_t(heights->texture), white->glName);

    // The effect has a constant called Tex, so association 2 gets a link as well as a name. Bump
    // is not in the text, and only its name is checked.
    EXPECT_EQ(run("echoInt(setAssociation(5, \"Tex\", 2));\nechoInt(setAssociation(5, \"Bump\", 0));"), "0\n0\n");
    ASSERT_NE(e->associationNames[2], nullptr);
    EXPECT_STREQ(e->associationNames[2], "Tex");
    EXPECT_EQ(e->associationLinks[2], tex);
    EXPECT_STREQ(e->associationNames[0], "Bump");
    EXPECT_EQ(run("echoInt(setNewAssociation(5));"), "0\n");
    EXPECT_EQ(e->associationNames[2], nullptr);
    EXPECT_EQ(e->associationLinks[2], nullptr);
    EXPECT_STREQ(e->associationNames[0], "Bump");  // slot 0 is kept
}

}  // namespace
