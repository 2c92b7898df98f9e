// Effect compilation: GL programs per pass, sharing of identical texts and
// its release rules, the messages of failed compiles and GL builds, line
// numbering, the first-character table and the value_coef switch.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "render/device/effect_programs.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/shared_effects.h"
#include "render/device/vertex_buffer.h"
#include "render/shaderscript/shader_compiler.h"
#include "tests/render/device/gl_context.h"

namespace {

// Drives effect scripts through compile, sharing, release and deferred building, then checks the
// vertex buffer's fields, the shared-record list and the GL objects. A compile fills the buffer's
// compiler, program texts and pass objects. With the device's sharing switch on, a later buffer
// with the same text borrows them from the first. Inside a deferral the GL programs wait until
// ensureEffectPrograms is called. The list of shared records is global, so each fixture test must
// leave it empty. The last test checks the line numbering alone and needs no GL context.
const char* const kPlain =
    "[VERTEXFORMAT]\n    XYZ DIFFUSE\n[DEFINES]\n    MATRIX MODEL;\n[TECHNIQUE]\n[PASS0]\n"
    "    [POSITION]\n        oPos = iPos *4 MODEL;\n    [DIFFUSE]\n        oDiffuse = iDiffuse;\n"
    "    [SHADER]\n        Out = Diffuse;\n[END]\n";

// "half" is a reserved word of GLSL: the script compiles, the vertex shader does
// not (a uniform keeps its name, which the device sets it by; a CONST of that
// name is renamed by the compiler and compiles).
const char* const kBadVertex =
    "[VERTEXFORMAT]\n    XYZ DIFFUSE\n[DEFINES]\n    MATRIX MODEL;\n    VECTOR half;\n"
    "[TECHNIQUE]\n[PASS0]\n    [POSITION]\n        oPos = iPos *4 MODEL;\n    [DIFFUSE]\n"
    "        oDiffuse = iDiffuse * half;\n    [SHADER]\n        Out = Diffuse;\n[END]\n";

// One name as a vertex matrix and a fragment vector: both shaders compile, the link fails.
const char* const kBadLink =
    "[VERTEXFORMAT]\n    XYZ DIFFUSE\n[DEFINES]\n    MATRIX Shade;\n    PSVECTOR Shade;\n[TECHNIQUE]\n[PASS0]\n"
    "    [POSITION]\n        oPos = iPos *4 Shade;\n    [DIFFUSE]\n        oDiffuse = iDiffuse;\n"
    "    [SHADER]\n        Out = Diffuse * Shade;\n[END]\n";

// Returns the GL info log of a shader or program, or "" for object 0, which GL would reject with
// an error. A log longer than the buffer is cut by GL, which still terminates it.
std::string shaderLog(GLuint object, bool program)
{
    if (!object) return "";
    char log[8192] = "";
    if (program) glGetProgramInfoLog(object, sizeof log, nullptr, log);
    else glGetShaderInfoLog(object, sizeof log, nullptr, log);
    return log;
}

// Numbers a text as the compile messages do, so that expected messages can be built from the
// stored program texts. The C string must be freed by the caller, hence the copy; a null text
// counts as empty.
std::string numbered(const char* text)
{
    char* n = numberShaderLines(text ? text : "", 1);
    std::string out = n;
    std::free(n);
    return out;
}

// Fixture that owns one device and the buffers made through newBuffer. Sharing is switched per
// test through device->automaticallyCloneShaders.
struct EffectCompile : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    // Kept in creation order, which TearDown relies on. Tests may release a buffer but must not
    // delete it, as TearDown deletes each one.
    std::vector<VertexBuffer*> buffers;

    VertexBuffer* newBuffer()
    {
        auto* vb = new VertexBuffer;
        // Set before the construct call, since a plain new need not initialise the field.
        vb->flags = 0;
        VertexBuffer_construct(vb);
        vb->device = device.get();
        buffers.push_back(vb);
        return vb;
    }
    // Compiles; the message, "" on success.
    std::string compile(VertexBuffer* vb, const char* text, int mode = -1)
    {
        // The message is heap memory owned by the caller. Null and an empty string both come out
        // as "", so a test can compare with "" for success.
        char* message = compileEffectMode(vb, text, mode);
        std::string out = message ? message : "";
        std::free(message);
        return out;
    }
    void release(VertexBuffer* vb) { releaseVertexBuffer(vb); }
    void TearDown() override
    {
        device->automaticallyCloneShaders = true;  // the release rules of the sharing, in reverse order
        // Borrowers are created after their owners in these tests, so going backwards deletes the
        // borrowers first and no effect has to be handed on during cleanup.
        for (auto it = buffers.rbegin(); it != buffers.rend(); ++it) deleteVertexBuffer(*it);
        // A record still listed here would hold a pointer to a deleted owner.
        EXPECT_EQ(sharedEffectScripts.count, 0);
        // Empties the global list even when the check above failed, so one failing test does not
        // upset the next.
        clearSharedEffectScripts();
    }
};

TEST_F(EffectCompile, OneProgramPerPassAndItsTexts)
{
    VertexBuffer* vb = newBuffer();
    ASSERT_EQ(compile(vb, kPlain), "");
    EXPECT_TRUE(vb->flags & VB_EFFECT);
    ASSERT_NE(vb->compiler, nullptr);
    EXPECT_EQ(vb->compiler->passCount, 1);
    GLuint program = vb->passObjects.program[0];
    GLint linked = 0, shaders = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    glGetProgramiv(program, GL_ATTACHED_SHADERS, &shaders);
    EXPECT_EQ(linked, GL_TRUE);
    // The vertex and fragment shader both stay attached after the link, so a release has them to
    // detach.
    EXPECT_EQ(shaders, 2);
    EXPECT_NE(vb->passObjects.vertexShader[0], 0u);
    EXPECT_NE(vb->passObjects.fragmentShader[0], 0u);
    // The first index is the pass, the second the stage: 0 for the vertex text, 1 for the fragment
    // text.
    ASSERT_NE(vb->passProgramTexts[0][0], nullptr);
    EXPECT_NE(std::strstr(vb->passProgramTexts[0][0], "uniform mat4 MODEL;"), nullptr);
    ASSERT_NE(vb->passProgramTexts[0][1], nullptr);
    EXPECT_NE(std::strstr(vb->passProgramTexts[0][1], "gl_FragColor"), nullptr);
    EXPECT_EQ(sharedEffectScripts.count, 0);  // the sharing switch is off
}

// Three buffers compile one text with sharing on. The first becomes the owner and the other two
// must point at its compiler and program rather than build their own.
TEST_F(EffectCompile, SharingOnGivesOneProgram)
{
    device->automaticallyCloneShaders = true;
    VertexBuffer* a = newBuffer();
    VertexBuffer* b = newBuffer();
    VertexBuffer* c = newBuffer();
    ASSERT_EQ(compile(a, kPlain), "");
    ASSERT_EQ(sharedEffectScripts.count, 1);
    ASSERT_EQ(compile(b, kPlain), "");
    ASSERT_EQ(compile(c, kPlain, 2), "");  // the mode takes no part in the match
    EXPECT_EQ(sharedEffectScripts.count, 1);
    SharedEffectScript* entry = sharedEffectScripts.first;
    EXPECT_EQ(entry->owner, a);
    // The owner is not counted: three buffers with the effect give 2 sharers.
    EXPECT_EQ(entry->sharerCount, 2);
    EXPECT_EQ(entry->length, int32_t(std::strlen(kPlain)));
    EXPECT_EQ(entry->currentIndex, -1);
    EXPECT_EQ(a->effectShared, 1);
    EXPECT_EQ(a->effectBorrowed, 0);
    for (VertexBuffer* s : {b, c}) {
        EXPECT_EQ(s->effectBorrowed, 1);
        EXPECT_EQ(s->effectOwner, a);
        EXPECT_EQ(s->compiler, a->compiler);
        EXPECT_EQ(s->passObjects.program[0], a->passObjects.program[0]);
        EXPECT_TRUE(s->flags & VB_EFFECT);
        // The table holds pointers, so equal bytes mean that the borrower reaches the very same
        // constant records as the owner, not copies of them.
        EXPECT_EQ(std::memcmp(s->constantSlots, a->constantSlots, sizeof a->constantSlots), 0);
    }
}

TEST_F(EffectCompile, SharingOffGivesSeparatePrograms)
{
    VertexBuffer* a = newBuffer();
    VertexBuffer* b = newBuffer();
    ASSERT_EQ(compile(a, kPlain), "");
    ASSERT_EQ(compile(b, kPlain), "");
    // Identical texts still get their own compiler and program, and neither buffer is marked as
    // owner or borrower.
    EXPECT_NE(a->compiler, b->compiler);
    EXPECT_NE(a->passObjects.program[0], b->passObjects.program[0]);
    EXPECT_EQ(b->effectBorrowed, 0);
    EXPECT_EQ(a->effectShared, 0);
    EXPECT_EQ(sharedEffectScripts.count, 0);
}

// The second compile is given a script that fails in GL, so an empty message shows that the text
// was not looked at. The flag is cleared by hand first to prove that the call sets it again.
TEST_F(EffectCompile, SecondCompileChangesOnlyTheFlag)
{
    VertexBuffer* vb = newBuffer();
    ASSERT_EQ(compile(vb, kPlain), "");
    ShaderCompiler* compiler = vb->compiler;
    GLuint program = vb->passObjects.program[0];
    vb->flags &= ~VB_EFFECT;
    ASSERT_EQ(compile(vb, kBadVertex), "");  // a compiled buffer is not compiled again
    EXPECT_TRUE(vb->flags & VB_EFFECT);
    EXPECT_EQ(vb->compiler, compiler);
    EXPECT_EQ(vb->passObjects.program[0], program);
}

// Three buffers share one effect and its owner goes first. The effect must pass whole to the
// earliest borrower, the remaining borrower must be pointed at that heir, and the record must
// follow.
TEST_F(EffectCompile, ReleasingAnOwnerHandsTheEffectToTheFirstBorrower)
{
    device->automaticallyCloneShaders = true;
    VertexBuffer* owner = newBuffer();
    VertexBuffer* first = newBuffer();
    VertexBuffer* second = newBuffer();
    ASSERT_EQ(compile(owner, kPlain), "");
    ASSERT_EQ(compile(first, kPlain), "");
    ASSERT_EQ(compile(second, kPlain), "");
    // Taken before the release, which sets owner->compiler to null.
    ShaderCompiler* compiler = owner->compiler;
    GLuint program = owner->passObjects.program[0];
    release(owner);
    EXPECT_EQ(owner->compiler, nullptr);
    EXPECT_EQ(glIsProgram(program), GL_TRUE);  // nothing of the effect was deleted
    EXPECT_EQ(first->effectBorrowed, 0);
    EXPECT_EQ(first->effectShared, 1);
    EXPECT_EQ(first->compiler, compiler);
    EXPECT_EQ(second->effectOwner, first);
    ASSERT_EQ(sharedEffectScripts.count, 1);
    EXPECT_EQ(sharedEffectScripts.first->owner, first);
    // Two sharers become one, because the heir now counts as the owner.
    EXPECT_EQ(sharedEffectScripts.first->sharerCount, 1);
    // A fresh compile of the text now borrows from the new owner.
    VertexBuffer* late = newBuffer();
    ASSERT_EQ(compile(late, kPlain), "");
    EXPECT_EQ(late->effectOwner, first);
    // The released old owner is neither owner nor borrower any more: compiled
    // again (sharing off) it owns a new effect.
    EXPECT_EQ(owner->effectBorrowed, 0);
    EXPECT_EQ(owner->effectOwner, nullptr);
    device->automaticallyCloneShaders = false;
    ASSERT_EQ(compile(owner, kPlain), "");
    EXPECT_NE(owner->compiler, compiler);
    EXPECT_EQ(owner->effectBorrowed, 0);
}

// Sharing is on while the effect is compiled and off while it is released. The bookkeeping must
// follow the state of the buffers, not the switch, or the record would keep a pointer to a
// released owner.
TEST_F(EffectCompile, RecordLeavesWithItsOwnerWhateverTheSwitch)
{
    device->automaticallyCloneShaders = true;
    VertexBuffer* owner = newBuffer();
    VertexBuffer* borrower = newBuffer();
    ASSERT_EQ(compile(owner, kPlain), "");
    ASSERT_EQ(compile(borrower, kPlain), "");
    device->automaticallyCloneShaders = false;  // scene start turns it off
    release(borrower);
    // The count drops from 1 to 0 with the switch off, while the record stays for its owner.
    EXPECT_EQ(sharedEffectScripts.first->sharerCount, 0);
    release(owner);
    EXPECT_EQ(sharedEffectScripts.count, 0);  // no record outlives its owner
    device->automaticallyCloneShaders = true;
    VertexBuffer* again = newBuffer();
    ASSERT_EQ(compile(again, kPlain), "");
    EXPECT_EQ(again->effectBorrowed, 0);  // compiled anew, not matched to a dead record
    EXPECT_EQ(sharedEffectScripts.first->owner, again);
}

// A direct share sets the same borrowed and shared marks as a matched compile but adds no record,
// so a later compile of the same text cannot find this effect in the list.
TEST_F(EffectCompile, ShareEffectFromCopiesWithoutBookkeeping)
{
    VertexBuffer* owner = newBuffer();
    VertexBuffer* user = newBuffer();
    ASSERT_EQ(compile(owner, kPlain), "");
    EXPECT_EQ(shareEffectFrom(user, owner), 1);
    EXPECT_EQ(user->compiler, owner->compiler);
    EXPECT_EQ(user->passObjects.program[0], owner->passObjects.program[0]);
    EXPECT_EQ(user->effectBorrowed, 1);
    EXPECT_EQ(owner->effectShared, 1);
    EXPECT_TRUE(user->flags & VB_EFFECT);
    EXPECT_EQ(sharedEffectScripts.count, 0);
}

TEST_F(EffectCompile, FailingVertexShaderGivesTheWholeMessage)
{
    VertexBuffer* vb = newBuffer();
    std::string message = compile(vb, kBadVertex);
    ASSERT_FALSE(message.empty());
    // A failed GL build leaves the effect flag off but keeps the compiler, the texts and the GL
    // objects, which is why the expected message can be rebuilt from them below.
    EXPECT_FALSE(vb->flags & VB_EFFECT);
    ASSERT_NE(vb->compiler, nullptr);
    const VertexBufferPassObjects& o = vb->passObjects;
    // Each stage gives its numbered text and then its log; the program's log comes last. The
    // headings of the stages end in CR LF, the one of the program in a bare LF, and the comparison
    // is exact.
    std::string expected = "Vertex:\r\n" + numbered(vb->passProgramTexts[0][0]) + "\n" +
                           shaderLog(o.vertexShader[0], false) + "\nFragment:\r\n" +
                           numbered(vb->passProgramTexts[0][1]) + "\n" + shaderLog(o.fragmentShader[0], false) +
                           "\nProgram:\n" + shaderLog(o.program[0], true) + "\n";
    EXPECT_EQ(message, expected);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(message.rfind("Vertex:\r\n0001\t", 0), 0u);
    EXPECT_NE(message.find("half"), std::string::npos);  // the log names the fault
    EXPECT_GT(message.size(), 128u);                     // kept whole
}

// Releasing an effect whose vertex shader failed detaches only the shader
// that was attached, so no GL error is left for the next check to find.
TEST_F(EffectCompile, ReleasingAFailedCompileLeavesNoGlError)
{
    // GL holds errors until they are read. Draining the old ones first means that an error found
    // below comes from this compile or release.
    while (glGetError() != GL_NO_ERROR) {
    }
    VertexBuffer* vb = newBuffer();
    ASSERT_FALSE(compile(vb, kBadVertex).empty());
    // The program object exists although its vertex shader failed, so the release has a half-built
    // program to clean up.
    ASSERT_NE(vb->passObjects.program[0], 0u);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    release(vb);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(EffectCompile, FailingLinkGivesTheSameForm)
{
    VertexBuffer* vb = newBuffer();
    std::string message = compile(vb, kBadLink);
    ASSERT_FALSE(message.empty());
    EXPECT_FALSE(vb->flags & VB_EFFECT);
    EXPECT_EQ(message.rfind("Vertex:\r\n0001\t", 0), 0u);
    // The line numbers start again at 0001 for the fragment text.
    size_t fragment = message.find("\nFragment:\r\n0001\t");
    size_t program = message.find("\nProgram:\n");
    ASSERT_NE(fragment, std::string::npos);
    ASSERT_NE(program, std::string::npos);
    EXPECT_LT(fragment, program);
    // The heading "\nProgram:\n" is 10 characters long, so the rest of the message must be exactly
    // the link log and one line feed.
    EXPECT_EQ(message.substr(program + 10), shaderLog(vb->passObjects.program[0], true) + "\n");
    // Searched from the program heading on, since the name also stands in both shader texts above
    // it.
    EXPECT_NE(message.find("Shade", program), std::string::npos);
}

// The script itself is at fault here, so the message is the script compiler's own text and no GL
// object is made.
TEST_F(EffectCompile, FailingScriptGivesTheCompilerMessage)
{
    VertexBuffer* vb = newBuffer();
    const char* text = "[VERTEXFORMAT]\nXYZ\n[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos = undefinedThing;\n[END]\n";
    std::string message = compile(vb, text);
    char expected[1024];
    // The compiler outlives its failure and still holds the error, so the same text can be
    // formatted a second time for comparison.
    formatShaderErrorText(vb->compiler, text, expected, sizeof expected);
    EXPECT_EQ(message, expected);
    EXPECT_NE(message.find("in line : "), std::string::npos);
    EXPECT_FALSE(vb->flags & VB_EFFECT);
    EXPECT_EQ(vb->passObjects.program[0], 0u);
    release(vb);  // the failed compiler goes with the buffer
    EXPECT_EQ(vb->compiler, nullptr);
}

// Setters can reach a constant by its first byte only if no other constant shares that byte. The
// script mixes clashing, unique, fixed and implicit names to cover each case.
TEST_F(EffectCompile, FirstCharacterTableOnlyForUniqueFirstBytes)
{
    VertexBuffer* vb = newBuffer();
    const char* text =
        "[VERTEXFORMAT]\n    XYZ DIFFUSE\n[DEFINES]\n    MATRIX WORLD;\n    MATRIX WVP;\n    MATRIX PROJ;\n"
        "    MATRIX BONES[4];\n    VECTOR LIGHTS[3];\n    VECTOR Alpha;\n    CONST konst=1,1,1,1;\n    PSVECTOR Q;\n"
        "[TECHNIQUE]\n[PASS0]\n    [POSITION]\n        p = iPos *4 WORLD;\n        p = p *4 WVP;\n"
        "        p = p *4 BONES[1];\n        p = p + LIGHTS[2]*Alpha.x;\n        oPos = p *4 PROJ;\n"
        "    [DIFFUSE]\n        oDiffuse = iDiffuse * konst;\n    [SHADER]\n        Out = Diffuse * Q;\n[END]\n";
    ASSERT_EQ(compile(vb, text), "");
    // WORLD and WVP both begin with W, so neither gets the slot.
    EXPECT_EQ(vb->constantSlots[uint8_t('W')], nullptr);
    ASSERT_NE(vb->constantSlots[uint8_t('P')], nullptr);
    EXPECT_STREQ(vb->constantSlots[uint8_t('P')]->name, "PROJ");
    EXPECT_EQ(vb->constantSlots[uint8_t('P')]->kind, kEffectMatrix);
    ASSERT_NE(vb->constantSlots[uint8_t('B')], nullptr);
    EXPECT_EQ(vb->constantSlots[uint8_t('B')]->kind, kEffectMatrixArray);
    ASSERT_NE(vb->constantSlots[uint8_t('L')], nullptr);
    EXPECT_EQ(vb->constantSlots[uint8_t('L')]->kind, kEffectVectorArray);
    ASSERT_NE(vb->constantSlots[uint8_t('A')], nullptr);
    EXPECT_EQ(vb->constantSlots[uint8_t('A')]->kind, kEffectVector);
    EXPECT_EQ(vb->constantSlots[uint8_t('k')], nullptr);  // a fixed value is not settable
    EXPECT_EQ(vb->constantSlots[uint8_t('Q')], nullptr);  // implicit names get records from the setters
    // PROJ, BONES, LIGHTS and Alpha have records. The two W names, konst and Q do not count.
    EXPECT_EQ(vb->compiler->effectConstants.count, 4);
    EXPECT_EQ(vb->constantSlots[uint8_t('P')]->dirty, 0);
    // After the compile a record is not dirty and has no uniform location yet; -1 is GL's own
    // value for no location.
    EXPECT_EQ(vb->constantSlots[uint8_t('P')]->uniformLocation, -1);
}

// The switch is on only when value_coef is declared and Range is not. Either name counts as VECTOR
// or PSVECTOR, and their order does not matter: the first case has Range before value_coef, the
// fourth after it.
TEST_F(EffectCompile, ValueCoefSwitch)
{
    struct Case {
        const char* defines;
        bool expected;
    };
    const Case cases[] = {
        {"    VECTOR Range;\n    VECTOR value_coef;\n", false},
        {"    VECTOR value_coef;\n", true},
        {"    PSVECTOR value_coef;\n", true},
        {"    VECTOR value_coef;\n    PSVECTOR Range;\n", false},
        {"    VECTOR other;\n", false},
    };
    for (const Case& c : cases) {
        // Each case needs its own buffer, because a buffer that is already compiled ignores a new
        // text.
        VertexBuffer* vb = newBuffer();
        std::string text = std::string("[VERTEXFORMAT]\n    XYZ\n[DEFINES]\n    MATRIX MODEL;\n") + c.defines +
                           "[TECHNIQUE]\n[PASS0]\n    [POSITION]\n        oPos = iPos *4 MODEL;\n[END]\n";
        ASSERT_EQ(compile(vb, text.c_str()), "") << c.defines;
        EXPECT_EQ(effectUsesValueCoef(vb->compiler), c.expected) << c.defines;
        // The buffer keeps the answer as 0 or 1, and it must agree with the function.
        EXPECT_EQ(vb->usesValueCoef, c.expected ? 1 : 0) << c.defines;
    }
}

// Compiles inside a deferral keep the script and the program texts and make
// no GL program until ensureEffectPrograms.
std::string compileDeferred(EffectCompile* t, VertexBuffer* vb, const char* text)
{
    // The deferral covers this one compile only and is closed before returning, so later compiles
    // in a test are outside it.
    beginEffectProgramDeferral();
    std::string message = t->compile(vb, text);
    endEffectProgramDeferral();
    return message;
}

GLint linkStatus(GLuint program)
{
    // Stays 0, which is GL_FALSE, for program 0, so a missing program reads as not linked and
    // causes no GL error.
    GLint linked = 0;
    if (program) glGetProgramiv(program, GL_LINK_STATUS, &linked);
    return linked;
}

// The owner compiles inside a deferral and the borrower outside it. The borrower must take over
// the pending state too, and building through either buffer must serve both.
TEST_F(EffectCompile, DeferredProgramsAreMadeOnDemandForOwnerAndBorrowers)
{
    device->automaticallyCloneShaders = true;
    VertexBuffer* owner = newBuffer();
    VertexBuffer* borrower = newBuffer();
    ASSERT_EQ(compileDeferred(this, owner, kPlain), "");
    EXPECT_TRUE(owner->flags & VB_EFFECT);
    EXPECT_TRUE(effectProgramsPending(owner));
    EXPECT_EQ(owner->passObjects.program[0], 0u);
    // The program text is there before any GL object, so it can be inspected while the build is
    // pending.
    ASSERT_NE(owner->passProgramTexts[0][0], nullptr);
    EXPECT_NE(std::strstr(owner->passProgramTexts[0][0], "uniform mat4 MODEL;"), nullptr);
    // A compile of the same text outside the deferral borrows the pending effect.
    ASSERT_EQ(compile(borrower, kPlain), "");
    EXPECT_EQ(borrower->effectOwner, owner);
    EXPECT_TRUE(effectProgramsPending(borrower));
    // The borrower's draw makes the owner's programs, for both.
    EXPECT_TRUE(ensureEffectPrograms(borrower));
    EXPECT_FALSE(effectProgramsPending(owner));
    EXPECT_FALSE(effectProgramsPending(borrower));
    EXPECT_EQ(linkStatus(owner->passObjects.program[0]), GL_TRUE);
    EXPECT_EQ(borrower->passObjects.program[0], owner->passObjects.program[0]);
    const GLuint program = owner->passObjects.program[0];
    // A second call also succeeds but must keep the program: a rebuild would leave the borrower
    // with an old name.
    EXPECT_TRUE(ensureEffectPrograms(owner));  // made once
    EXPECT_EQ(owner->passObjects.program[0], program);
}

// The reverse direction: the build is asked of the owner, and the borrower, which makes no call
// itself, must receive the program name and lose its pending state.
TEST_F(EffectCompile, AnOwnersDrawAlsoGivesItsBorrowersThePrograms)
{
    device->automaticallyCloneShaders = true;
    VertexBuffer* owner = newBuffer();
    VertexBuffer* borrower = newBuffer();
    ASSERT_EQ(compileDeferred(this, owner, kPlain), "");
    ASSERT_EQ(compileDeferred(this, borrower, kPlain), "");
    ASSERT_TRUE(ensureEffectPrograms(owner));
    EXPECT_FALSE(effectProgramsPending(borrower));
    EXPECT_EQ(borrower->passObjects.program[0], owner->passObjects.program[0]);
}

// The owner is released before any program exists, so there is nothing in GL to hand on. The heir
// inherits only the compiled script and must be able to build from that.
TEST_F(EffectCompile, TheHeirOfAPendingEffectBuildsItFromTheCompiler)
{
    device->automaticallyCloneShaders = true;
    VertexBuffer* owner = newBuffer();
    VertexBuffer* first = newBuffer();
    VertexBuffer* second = newBuffer();
    ASSERT_EQ(compileDeferred(this, owner, kPlain), "");
    ASSERT_EQ(compileDeferred(this, first, kPlain), "");
    ASSERT_EQ(compileDeferred(this, second, kPlain), "");
    release(owner);
    EXPECT_FALSE(effectProgramsPending(owner)) << "a released buffer is forgotten";
    // The first borrower is now the owner, and the second has been pointed at it.
    ASSERT_EQ(second->effectOwner, first);
    // Asked of the remaining borrower, the build must still land in the heir as well.
    EXPECT_TRUE(ensureEffectPrograms(second));
    EXPECT_EQ(linkStatus(first->passObjects.program[0]), GL_TRUE);
    EXPECT_EQ(second->passObjects.program[0], first->passObjects.program[0]);
    EXPECT_FALSE(effectProgramsPending(first));
}

// With a deferred build the compile can report only script errors. Faults that GL finds show up as
// a false result from ensureEffectPrograms.
TEST_F(EffectCompile, ADeferredBuildFailureIsReportedWhenTheProgramsAreMade)
{
    VertexBuffer* vb = newBuffer();
    EXPECT_EQ(compileDeferred(this, vb, kBadLink), "") << "the script compiles; GL has not seen it yet";
    EXPECT_TRUE(effectProgramsPending(vb));
    EXPECT_FALSE(ensureEffectPrograms(vb));
    EXPECT_FALSE(effectProgramsPending(vb)) << "a failed build is not retried at every draw";
    // The program need not be 0 after a failed link, so its link status is tested instead of its
    // name.
    EXPECT_NE(linkStatus(vb->passObjects.program[0]), GL_TRUE);
    // A script error still fails the compile itself.
    VertexBuffer* bad = newBuffer();
    EXPECT_NE(
        compileDeferred(this, bad,
                        "[VERTEXFORMAT]\n    XYZ\n[TECHNIQUE]\n[PASS0]\n    [POSITION]\n        oPos = ;\n[END]\n"),
        "");
    // A script that did not compile has nothing to build later, so it is never left pending.
    EXPECT_FALSE(effectProgramsPending(bad));
}

// Releasing a buffer before its build must drop the pending entry. Otherwise the next compile,
// made outside a deferral, could be taken for one still waiting.
TEST_F(EffectCompile, AReleasedPendingBufferCompilesAfreshWithItsPrograms)
{
    VertexBuffer* vb = newBuffer();
    ASSERT_EQ(compileDeferred(this, vb, kPlain), "");
    ASSERT_TRUE(effectProgramsPending(vb));
    release(vb);
    EXPECT_FALSE(effectProgramsPending(vb));
    // Set again so that the new compile does not depend on what the release leaves in this field.
    vb->device = device.get();
    ASSERT_EQ(compile(vb, kPlain), "");
    EXPECT_FALSE(effectProgramsPending(vb));
    EXPECT_EQ(linkStatus(vb->passObjects.program[0]), GL_TRUE);
}

TEST(NumberShaderLines, NumbersTabsAndCrLf)
{
    struct Case {
        const char* text;
        int withNumbers;
        const char* expected;
    };
    // Each line of output ends in CR LF, even when the input's last line has no line feed. A final
    // line feed adds no extra line, an empty line in the middle keeps its number, and an empty
    // text gives no lines at all.
    const Case cases[] = {
        {"a\nb", 1, "0001\ta\r\n0002\tb\r\n"},
        {"a\nb\n", 1, "0001\ta\r\n0002\tb\r\n"},
        {"a\n\nc", 1, "0001\ta\r\n0002\t\r\n0003\tc\r\n"},
        {"a\nb", 0, "a\r\nb\r\n"},
        {"", 1, ""},
    };
    for (const Case& c : cases) {
        char* out = numberShaderLines(c.text, c.withNumbers);
        EXPECT_STREQ(out, c.expected) << c.text;
        std::free(out);
    }
    std::string many;
    // 1234 lines take the numbers through one to four digits, to check that they are padded with
    // zeros to a width of four.
    for (int i = 1; i <= 1234; i++) many += "x\n";
    char* out = numberShaderLines(many.c_str(), 1);
    std::string text = out;
    std::free(out);
    // The CR LF in front ties the match to the start of a line.
    EXPECT_NE(text.find("\r\n0010\tx\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n0100\tx\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n1234\tx\r\n"), std::string::npos);
    std::string longLine(3000, 'y');
    out = numberShaderLines(longLine.c_str(), 1);
    // A line is cut at 1023 characters: of the 3000 given, the other 1977 are dropped and do not
    // go on to a second numbered line.
    EXPECT_EQ(std::string(out), "0001\t" + std::string(1023, 'y') + "\r\n");
    std::free(out);
}

}  // namespace
