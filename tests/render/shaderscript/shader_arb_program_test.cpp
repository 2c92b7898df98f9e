// The ARB programs (GL with highLevelShaders clear): the whole vertex and
// fragment program of a pass, assembled by Mesa's own ARB program parser
// (glProgramStringARB), which reports the position of the first error.
// The driver switches the GLSL output on for every compile, so the pass is
// written here step by step as the driver would for an ARB compile.
#include <GL/glew.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "shader_test_util.h"

namespace {

// One case for writeArbPass. A null shader means the pass has no [SHADER] section at all, and
// MesaAssemblesEveryPass then expects an empty fragment program. An alphaTest of 0 leaves the
// render states as the reset set them.
struct ArbPass {
    const char* name;
    const char* defines;
    int format;
    const char* vertex;  // the [POSITION] .. [MAPPING0] statements, as written
    const char* shader;  // the [SHADER] statements, or null
    int alphaTest;       // ALPHATEST TRUE with this ALPHAREF, or 0
};

// An empty error is the only sign of success. writeArbPass fills the texts even after an error so
// that a failing test can print them, while writeCorpusPass leaves them empty.
struct ArbProgram {
    std::string vertex, fragment;  // fragment empty: no fragment program
    std::string error;             // the compile's message, empty when it passed
};

// Builds one pass on a fresh compiler record: definitions, built-in constants, register names,
// lowered statements, vertex prolog, then the pass itself. The order matters because the lowering
// and the pass writer work on the state that the earlier calls left in the record.
ArbProgram writeArbPass(const ArbPass& pass)
{
    ShaderCompiler* c = new ShaderCompiler;
    ShaderCompiler_construct(c);
    resetShaderCompiler(c, -1);
    c->target = 1;
    c->highLevelShaders = 0;
    c->shaderModel3 = 0;
    ArbProgram out;
    int cursor = 0;
    // A failure here does not stop the function. The word stays in error unless a lowering error
    // replaces it further down.
    if (!readDefinesSection(c, pass.defines, &cursor, 0x43801)) out.error = "defines";
    // The call may hand back allocated text through this pointer. The test has no use for it and
    // only releases it; free accepts the null it starts with.
    char* pixelFunctions = nullptr;
    addBuiltinShaderConstants(c, 0x43801, &pixelFunctions);
    free(pixelFunctions);
    c->vertexFormat = pass.format;
    c->passCount = 1;
    c->currentPass = 0;
    if (pass.alphaTest) {
        c->currentRenderStates.states[kStateAlphaTest] = kStateTrue;
        c->currentRenderStates.states[kStateAlphaRef] = pass.alphaTest;
    }
    writeGlslDeclarations(c);
    selectRegisterNames(c, 1);
    std::string vertex, shader;
    // The lowering returns a malloc'd string or null. It is copied so that the buffer can be freed
    // at once, and null leaves the section empty.
    if (char* lowered = lowerShaderControlFlow(c, pass.vertex)) {
        vertex = lowered;
        free(lowered);
    }
    if (pass.shader) {
        if (char* lowered = lowerShaderControlFlow(c, pass.shader)) {
            shader = lowered;
            free(lowered);
        }
    }
    // Checked before the pass is written, so a condition that cannot be lowered is reported as
    // such and not as whatever the pass writer makes of the empty or partial text.
    if (c->conditionError) out.error = std::string("lowering: ") + c->errorText;
    // Value initialisation leaves each section that is not assigned null. The pointers set below
    // refer to the local strings vertex and shader, which must stay alive and unchanged until
    // writeGlslPass returns.
    ShaderPassSections sections = {};
    sections.text[kSectionPosition] = vertex.c_str();
    if (pass.shader) sections.text[kSectionShader] = shader.c_str();
    // A fixed mask, used for every ArbPass whatever its statements write. writeCorpusPass builds
    // its own from the sections present. The same value has to go into passStreamMask and to the
    // prolog.
    int streamMask = 0x4 | 0x10 | 0x40;
    c->passStreamMask[0] = streamMask;
    writeVertexProlog(c, 0, pass.format | 1, streamMask);
    writeGlslPass(c, 0, 0x18, 0, &sections);
    // An earlier message wins over a later one. A flag can be set with errorText still empty, and
    // "failed" then keeps the error from reading as a success.
    if (out.error.empty() &&
        (c->syntaxError || c->conditionError || c->loopError || c->undefinedNameError || c->parametersError))
        out.error = c->errorText[0] ? c->errorText : "failed";
    // Both texts come from the record, so they are fetched before it is released. Each returned
    // buffer belongs to the caller, and null becomes an empty string.
    char* text = getVertexProgramText(c, 0);
    out.vertex = text ? text : "";
    free(text);
    text = getFragmentProgramText(c, 0);
    out.fragment = text ? text : "";
    free(text);
    releaseShaderCompiler(c);
    delete c;
    return out;
}

// The fixture supplies the GL context that assemble needs. ArbProgramLayout and D3DAssemblyCorpus
// only examine text and are plain TESTs.
class ArbPrograms : public shadertest::GlContext {
protected:
    // "" when Mesa assembles the program, else its error and the text.
    static std::string assemble(GLenum kind, const std::string& text)
    {
        GLuint program = 0;
        glGenProgramsARB(1, &program);
        glBindProgramARB(kind, program);
        // The length is passed explicitly, without the terminating zero. A syntax error is not
        // returned by the call; it has to be queried afterwards.
        glProgramStringARB(kind, GL_PROGRAM_FORMAT_ASCII_ARB, (GLsizei)text.size(), text.c_str());
        GLint position = -1;
        glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &position);
        std::string error;
        // GL reports -1 for a program that loaded, otherwise the byte offset of the error. The
        // program text is appended to the message so that the offset can be looked up in it.
        if (position != -1) {
            const char* message = (const char*)glGetString(GL_PROGRAM_ERROR_STRING_ARB);
            error = "at " + std::to_string(position) + ": " + (message ? message : "") + "\n" + text;
        }
        // The program is still bound here. Deleting a bound program puts the binding back to 0, so
        // nothing carries over to the next call.
        glDeleteProgramsARB(1, &program);
        return error;
    }
};

// Shared by every entry of kPasses, so a name used in their statements and not assigned there,
// such as VAR, L, half or CUT, has to be declared here. Tex is what sample reaches as Tex0.
const char kDefines[] =
    "MATRIX MODEL;\nMATRIX B[2];\nVECTOR VAR;\nVECTOR L[3];\nCONST half=0.5,0.5,0.5,0.5;\nPSCONST "
    "black=0.0,0.0,0.0,1.0;\n"
    "PSVECTOR CUT;\nTEXTURE Tex;\n[TECHNIQUE]";

const int kFormat = kVertexFormatXYZ | kVertexFormatNormal | kVertexFormatDiffuse | kVertexFormatTex0;

// Each entry aims at one group of forms: a matrix product with a texture sample, conditionals with
// and without else together with discard and an alpha test, constant and computed array indices,
// and the math built-ins. "arrays" and "stages" have no shader and cover the path without a
// fragment program.
const ArbPass kPasses[] = {
    {"plain", kDefines, kFormat, "oPos=iPos*4MODEL;oDiffuse=iDiffuse*2.0;oTexture0=iTexture0;",
     "c=sample(0,Tex0);Out=c*Diffuse;", 0},
    {"conditions", kDefines, kFormat,
     "s=iPos*4MODEL;if(s.z>VAR.z){p=s;}else{p=s*VAR.w;}if(p.w<0.001)p.w=1.0;oPos=p;oDiffuse=iDiffuse;",
     "c=Diffuse;if(c.a<0.0625)discard;if(Tex0.x>CUT.x){c=black;}else{c=c*0.5;}Out=c;", 128},
    {"arrays", kDefines, kFormat, "r1=L[iPos.x];r2=L[2]+r1;oPos=iPos*4B[1];oDiffuse=r2*half;oTexture0.xy=iTexture0.xy;",
     nullptr, 0},
    {"math", kDefines, kFormat,
     "n=normalize(iNorm);a=sin(VAR);b=cos(VAR.y);d=clamp(n,0.0,1.0);e=saturate(a*b);f=max(d,e);g=min(f,half);"
     "h=lerp(d,e,half);k=frac(h);oDiffuse=k+g;t=iNorm^VAR;oTexture0=t|n;oPos=iPos*4MODEL;",
     "c=saturate(Diffuse*2.0);c=max(c,black);Out=lerp(c,black,CUT);", 0},
    {"stages", kDefines, kFormat, "oPos=iPos*4MODEL;oDiffuse=iDiffuse;", nullptr, 0},
};

}  // namespace

TEST_F(ArbPrograms, MesaAssemblesEveryPass)
{
    // GLEW calls these functions through pointers that stay null when the extension is missing, so
    // the test has to stop here before assemble uses them.
    ASSERT_TRUE(GLEW_ARB_vertex_program && GLEW_ARB_fragment_program) << "Mesa gives both ARB program extensions";
    for (const ArbPass& pass : kPasses) {
        ArbProgram program = writeArbPass(pass);
        ASSERT_TRUE(program.error.empty()) << pass.name << ": " << program.error << "\n" << program.vertex;
        // rfind with position 0 can only match at the start, so this is a prefix test: it gives 0
        // on a match and npos otherwise.
        EXPECT_EQ(program.vertex.rfind("!!ARBvp1.0\n", 0), 0u) << pass.name;
        EXPECT_EQ(assemble(GL_VERTEX_PROGRAM_ARB, program.vertex), "") << pass.name;
        if (pass.shader) {
            ASSERT_FALSE(program.fragment.empty()) << pass.name;
            EXPECT_EQ(program.fragment.rfind("!!ARBfp1.0\n", 0), 0u) << pass.name;
            EXPECT_EQ(assemble(GL_FRAGMENT_PROGRAM_ARB, program.fragment), "") << pass.name;
        } else {
            EXPECT_TRUE(program.fragment.empty()) << pass.name << ": the fixed texture stages colour it";
        }
    }
}

// The layout of the two programs: header, parameters, temporaries, inputs
// and outputs, statements with their ";", END.
TEST(ArbProgramLayout, PlainPass)
{
    // The last member is the ALPHAREF: 16 / 255 is about 0.0627, which appears as 0.063 in the SLT
    // line of the expected fragment program.
    const ArbPass pass = {"plain",
                          "MATRIX MODEL;\nPSCONST black=0.0,0.0,0.0,1.0;\nTEXTURE Tex;\n[TECHNIQUE]",
                          kVertexFormatXYZ | kVertexFormatDiffuse | kVertexFormatTex0,
                          "oPos=iPos*4MODEL;oDiffuse=iDiffuse*2.0;oTexture0.xy=iTexture0.xy;",
                          "c=sample(0,Tex0);Out=c*Diffuse;",
                          16};
    ArbProgram program = writeArbPass(pass);
    ASSERT_TRUE(program.error.empty()) << program.error;
    std::string vertex = program.vertex;
    // Only the presence of the first temporary is checked. The text between the trigo_cst4 line
    // and "TEMP r11;" is not compared by the two expectations below.
    size_t temporaries = vertex.find("TEMP r0;");
    ASSERT_NE(temporaries, std::string::npos) << vertex;
    // Takes the text up to and including the newline that ends the trigo_cst4 line. If that name
    // is missing, both finds give npos, npos + 1 wraps to 0, and the empty string fails the
    // comparison.
    EXPECT_EQ(vertex.substr(0, vertex.find('\n', vertex.find("trigo_cst4")) + 1),
              "!!ARBvp1.0\nPARAM MODEL[4] = { state.matrix.program[0] };\n"
              "PARAM trigo_mod = { 3.14159274,0.15915494,6.28318548,4.71238899 };\n"
              "PARAM trigo_cst = { 0.00000000,1.57079637,1.00000000,3.14159274 };\n"
              "PARAM trigo_cst2 = { 0.16666667,0.00833333,0.00019841,0.50000000 };\n"
              "PARAM trigo_cst3 = { 0.33333334,0.13333334,0.05396825,0.10000000 };\n"
              "PARAM trigo_cst4 = { -0.33333334,0.20000000,-0.14285715,0.25000000 };\n");
    // Compares from the last temporary to the end; substr throws if "TEMP r11;" is not there. The
    // matrix product becomes one DP4 for each row of MODEL. The source .xy is written .xyyy
    // because an ARB swizzle has either one or four components, while the destination keeps its
    // .xy mask.
    EXPECT_EQ(vertex.substr(vertex.find("TEMP r11;")),
              "TEMP r11;\n\nATTRIB iPos = vertex.attrib[0];\nATTRIB iDiffuse = vertex.attrib[3];\n"
              "ATTRIB iTexture0 = vertex.attrib[8];\n\nOUTPUT oPos = result.position;\n"
              "OUTPUT oDiffuse = result.color;\nOUTPUT oTexture0 = result.texcoord[0];\n\nADDRESS A0;\n\n"
              "DP4 oPos.x,iPos,MODEL[0];\nDP4 oPos.y,iPos,MODEL[1];\nDP4 oPos.z,iPos,MODEL[2];\n"
              "DP4 oPos.w,iPos,MODEL[3];\nMUL oDiffuse,iDiffuse,2.0;\nMOV oTexture0.xy,iTexture0.xyyy;\nEND\n");
    // The fragment program: the pixel constant, the temporaries it used (c
    // r0, Out r1, the test's r2), the sample, the product (clamped, as the
    // fragment stage's operators are), the alpha test (16/255) and the colour.
    EXPECT_EQ(program.fragment,
              "!!ARBfp1.0\nPARAM black = { 0.00000000,0.00000000,0.00000000,1.00000000 };\n"
              "PARAM zerocinq = { 0.5,0.5,0.5,0.0 };\n\nTEMP r0;\nTEMP r1;\nTEMP r2;\n\n"
              "TEX r0,fragment.texcoord[0],texture[0],2D;\nMUL_SAT r1,r0,fragment.color;\n"
              "SLT r2,r1.a,0.063;\nKIL -r2;\nMOV result.color,r1;\nEND\n");
}

// ---------------------------------------------------------------------------
// The corpus effects written as ARB programs: pass 0 of each, read section by
// section as the driver reads them. An effect that uses what ARB programs
// cannot express (loops, routines, the engine's packing and grid built-ins)
// is refused with a message; every other one must assemble under Mesa.

namespace {

// hasShader is set only once the pass is about to be written. After a section that could not be
// read it stays false, so callers look at program.error first.
struct CorpusResult {
    ArbProgram program;
    bool hasShader = false;
};

// Maps one word of [VERTEXFORMAT] to its bit. The comparison is exact and case sensitive, unlike
// that of the section headers, and an unknown word gives 0, which adds nothing to the caller's OR.
int formatBits(const std::string& word)
{
    static const std::pair<const char*, int> kWords[] = {
        {"XYZ", kVertexFormatXYZ},           {"NORMAL", kVertexFormatNormal}, {"DIFFUSE", kVertexFormatDiffuse},
        {"SPECULAR", kVertexFormatSpecular}, {"TEX0", kVertexFormatTex0},     {"TEX1", kVertexFormatTex1},
        {"TEX2", kVertexFormatTex2},         {"TEX3", kVertexFormatTex3},     {"BLEND", kVertexFormatBlend},
        {"MORPH", kVertexFormatMorph}};
    for (const auto& w : kWords)
        if (word == w.first) return w.second;
    return 0;
}

// d3d: the D3D effect's vs.2.x and ps.2.x assembly instead of ARB; the
// vertex text is then the whole pass of the effect.
CorpusResult writeCorpusPass(const std::string& raw, bool d3d = false)
{
    // Works in three stages on one record: a loop that reads sections up to the second pass, the
    // writing of the pass if no section failed, and the copying of either the message or the texts
    // into the result.
    CorpusResult result;
    ShaderCompiler* c = new ShaderCompiler;
    ShaderCompiler_construct(c);
    resetShaderCompiler(c, -1);
    // target and highLevelShaders select the output together: 0 and 1 for the vs.2.x and ps.2.x
    // assembly, 1 and 0 for ARB. Register names, prolog and pass writer below must be chosen to
    // match.
    c->target = d3d ? 0 : 1;
    c->highLevelShaders = d3d ? 1 : 0;
    c->shaderModel3 = 0;
    // The skinning expansion comes first because it can change the length of the text. From here
    // on cursor and every position refer to this copy, not to raw.
    char* working = generateSkinningCalls(raw.c_str(), c->vertexAnimationKind);
    std::string text = working ? working : "";
    free(working);
    // The format of an effect without a [VERTEXFORMAT] section; such a section starts again from
    // 0.
    int format = kVertexFormatDefines;
    std::string bodies[kShaderSectionKinds];
    bool present[kShaderSectionKinds] = {};
    // The position of a header is its section index: it selects bodies, present, sections.text and
    // the stream bit, and the comparisons with kSectionFunctions and kShaderVertexSections rely on
    // it. The order must therefore follow the section constants.
    static const char* const kHeaders[] = {"[POSITION]", "[DIFFUSE]",  "[SPECULAR]",  "[MAPPING0]",   "[MAPPING1]",
                                           "[MAPPING2]", "[MAPPING3]", "[MAPPING4]",  "[MAPPING5]",   "[MAPPING6]",
                                           "[MAPPING7]", "[SHADER]",   "[FUNCTIONS]", "[PSFUNCTIONS]"};
    int cursor = 0;
    bool error = false;
    // Each turn takes the next bracketed header at or after cursor, and the branch for it moves
    // cursor past the body. An unmatched header, such as [TECHNIQUE], is merely stepped over.
    // Brackets inside a body, as in L[2], are not taken for headers because the body has been
    // consumed by then.
    while (!error) {
        size_t open = text.find('[', (size_t)cursor);
        if (open == std::string::npos) break;
        size_t close = text.find(']', open);
        if (close == std::string::npos) break;
        std::string header = text.substr(open, close - open + 1);
        // The cast matters: toupper is undefined for negative values other than EOF, which a plain
        // char can hold.
        for (char& ch : header) ch = (char)toupper((unsigned char)ch);
        cursor = (int)close + 1;
        if (header == "[PASS1]" || header == "[PASS2]" || header == "[PASS3]" || header == "[END]") break;
        if (header == "[VERTEXFORMAT]") {
            size_t end = text.find('[', (size_t)cursor);
            std::string words = text.substr((size_t)cursor, end - (size_t)cursor);
            format = 0;
            // Splits the section at white space. For the last word find_first_of may give npos;
            // substr then takes the rest, and at becomes npos, which ends the loop.
            for (size_t at = 0; at < words.size();) {
                size_t from = words.find_first_not_of(" \t\r\n", at);
                if (from == std::string::npos) break;
                size_t to = words.find_first_of(" \t\r\n", from);
                format |= formatBits(words.substr(from, to - from));
                at = to;
            }
            if (format & kVertexFormatBlend) c->blendVertexFormat = 1;
            if (format & kVertexFormatMorph) c->morphVertexFormat = 1;
            // When no further section follows, end is npos and cursor becomes -1. Converted back
            // to size_t it lies past the end, so the next search finds nothing and the loop stops.
            cursor = (int)end;
        } else if (header == "[DEFINES]") {
            error = !readDefinesSection(c, text.c_str(), &cursor, 0x43801);
        } else if (header == "[RENDER_STATE]") {
            // The reset keeps states of an earlier section from carrying over. The result is also
            // saved as the states of pass 0, which the D3D branch makes current again before it
            // writes.
            resetRenderStates(&c->currentRenderStates);
            error = !parseRenderStateSection(text.c_str(), &cursor, c);
            c->passRenderStates[0] = c->currentRenderStates;
        } else if (header == "[MACROS]") {
            // The end is a bracket at the start of a line, since a macro may contain brackets of
            // its own. The cursor is then set one past the newline, on the bracket itself, so that
            // the next turn sees the whole header.
            size_t end = text.find("\n[", (size_t)cursor);
            std::string joined;
            for (char ch : text.substr((size_t)cursor, end - (size_t)cursor))
                if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') joined += ch;
            char* lowered = lowerShaderControlFlow(c, joined.c_str());
            parseShaderMacros(c, lowered ? lowered : "");
            free(lowered);
            cursor = (int)end + 1;
        } else {
            for (int k = 0; k < kShaderSectionKinds; k++) {
                if (header != kHeaders[k]) continue;
                // The function sections have a reader of their own; the others hold plain
                // statements. A section that occurs twice keeps its last body, and one whose
                // reader returns null still counts as present, with empty text.
                char* body = k < kSectionFunctions ? readSectionBody(c, text.c_str(), &cursor)
                                                   : readFunctionsSectionBody(c, text.c_str(), &cursor);
                bodies[k] = body ? body : "";
                present[k] = true;
                free(body);
            }
        }
        // The readers and the lowering can report through the record's flags instead of a return
        // value. Without this check the loop would go on and a broken pass would be written.
        if (c->conditionError || c->syntaxError) error = true;
    }
    if (!error) {
        char* pixelFunctions = nullptr;
        addBuiltinShaderConstants(c, 0x43801, &pixelFunctions);
        free(pixelFunctions);
        c->vertexFormat = format;
        c->passCount = 1;
        c->currentPass = 0;
        if (!d3d) writeGlslDeclarations(c);
        selectRegisterNames(c, d3d ? 2 : 1);
        ShaderPassSections sections = {};
        int streamMask = 0;
        // An absent section stays null, which differs from a present one with an empty body. Only
        // the vertex sections add bits to the stream mask. The pointers refer into bodies, which
        // must not change before the pass is written.
        for (int k = 0; k < kShaderSectionKinds; k++) {
            if (!present[k]) continue;
            sections.text[k] = bodies[k].c_str();
            if (k < kShaderVertexSections) streamMask |= kSectionStreamBits[k];
        }
        result.hasShader = present[kSectionShader];
        c->passStreamMask[0] = streamMask;
        if (d3d) {
            c->currentRenderStates = c->passRenderStates[0];
            writeVertexProlog(c, 0, 0x10000 | 0x2 | format, streamMask);
            writeAssemblyPass(c, 0, 0x18, 0, &sections, format);
        } else {
            writeVertexProlog(c, 0, format | 1, streamMask);
            writeGlslPass(c, 0, 0x18, 0, &sections);
        }
    }
    // The local error covers the reading loop and the flags cover the pass writers. The fallback
    // "refused" keeps the message non-empty, because callers tell success from refusal by that
    // alone.
    if (error || c->syntaxError || c->conditionError || c->loopError || c->undefinedNameError || c->parametersError ||
        c->modifierError) {
        char message[512];
        formatShaderErrorText(c, text.c_str(), message, (int)sizeof message);
        result.program.error = message[0] ? message : "refused";
    } else {
        char* vertex = getVertexProgramText(c, 0);
        result.program.vertex = vertex ? vertex : "";
        free(vertex);
        char* fragment = getFragmentProgramText(c, 0);
        result.program.fragment = fragment ? fragment : "";
        free(fragment);
    }
    releaseShaderCompiler(c);
    delete c;
    return result;
}

}  // namespace

TEST_F(ArbPrograms, CorpusEffectsAssembleOrAreRefused)
{
    int assembled = 0;
    std::string refused;
    for (const char* name :
         {"builtin_engine_pixel.fx", "builtin_engine_vertex.fx", "builtin_fsr_easu.fx", "builtin_fsr_rcas.fx",
          "builtin_fsr_sizedest.fx", "builtin_math.fx", "builtin_sampling.fx", "conditions.fx", "diffuse_only.fx",
          "every_section.fx", "lit.fx", "loops.fx", "macros.fx", "morph.fx", "routines.fx", "skinning_palette.fx",
          "skinning_plain.fx", "stages.fx", "two_passes.fx"}) {
        std::ifstream in(std::string(KRU_TEST_DATA_DIR) + "/corpus/" + name);
        // The extra parentheses around the first iterator keep the line from being parsed as a
        // function declaration.
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(text.empty()) << name;
        CorpusResult result = writeCorpusPass(text);
        // A refusal is not a failure in itself. It is collected with its message, and only the
        // minimum count after the loop limits how many there may be.
        if (!result.program.error.empty()) {
            refused += std::string(name) + ": " + result.program.error + "\n";
            continue;
        }
        EXPECT_EQ(assemble(GL_VERTEX_PROGRAM_ARB, result.program.vertex), "") << name;
        // An empty fragment program is accepted only from an effect without a [SHADER] section;
        // otherwise the shader would have been dropped without a message.
        if (!result.program.fragment.empty())
            EXPECT_EQ(assemble(GL_FRAGMENT_PROGRAM_ARB, result.program.fragment), "") << name;
        else EXPECT_FALSE(result.hasShader) << name << ": a [SHADER] pass has its fragment program";
        assembled++;
    }
    // Guards against a test that passes because nearly everything was refused. The list is also
    // printed on success, so a newly refused effect can be noticed.
    EXPECT_GE(assembled, 5) << refused;
    printf("refused on ARB:\n%s", refused.c_str());
}

// The same passes as D3D assembly: no assembler here, so each pass that
// compiles is checked for what an assembler would refuse first: a constant
// register neither bound nor defined, an integer register without its defi,
// a high-level token left in an instruction.
TEST(D3DAssemblyCorpus, CompiledPassesDeclareEveryRegister)
{
    int written = 0;
    std::string refused;
    for (const char* name :
         {"builtin_engine_pixel.fx", "builtin_engine_vertex.fx", "builtin_math.fx", "builtin_sampling.fx",
          "conditions.fx", "diffuse_only.fx", "every_section.fx", "lit.fx", "loops.fx", "macros.fx", "morph.fx",
          "routines.fx", "skinning_palette.fx", "skinning_plain.fx", "stages.fx", "two_passes.fx"}) {
        std::ifstream in(std::string(KRU_TEST_DATA_DIR) + "/corpus/" + name);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        CorpusResult result = writeCorpusPass(text, true);
        if (!result.program.error.empty()) {
            refused += std::string(name) + ": " + result.program.error + "\n";
            continue;
        }
        written++;
        std::string effect = result.program.vertex;
        std::set<int> vertexBound, pixelBound;
        // The vertex binding holds a count and a first register: VertexShaderConstant4[8] binds c8
        // to c11. A pixel binding stands for one register.
        std::regex vertexBinding(R"(VertexShaderConstant(\d+)\[(\d+)\])"),
            pixelBinding(R"(PixelShaderConstant1\[(\d+)\])");
        // constant has two groups: the first matches a plain c12, the second the base of a
        // relative c[13+a0.x]. number finds decimal literals and those with an f suffix, which
        // belong in def lines and not in instructions.
        std::regex def(R"(^\s*def  c(\d+), )"), defi(R"(^\s*defi  i(\d+), )"),
            constant(R"(\bc(\d+)\b|c\[(\d+)\+a0\.x\])"), counter(R"(^\s*rep i(\d+)$)"),
            number(R"(\d\.\d+f?\b|\b\d+f\b)");
        std::istringstream lines(effect);
        std::string line;
        int stage = 0;  // 0 before a block, 1 vertex, 2 pixel
        std::set<int> known, integers;
        std::vector<std::string> block;
        // Runs over a finished block twice. Definitions are collected first, so a register counts
        // as declared wherever its def stands in the block. At the end block and integers are
        // cleared, while known is replaced at the next version line.
        auto check = [&]() {
            for (const std::string& l : block) {
                std::smatch m;
                if (std::regex_search(l, m, def)) known.insert(std::stoi(m[1]));
                if (std::regex_search(l, m, defi)) integers.insert(std::stoi(m[1]));
            }
            for (const std::string& raw : block) {
                std::string l =
                    raw.substr(raw.find_first_not_of(' ') == std::string::npos ? 0 : raw.find_first_not_of(' '));
                // The prefix "def" covers defi as well. These lines have to be skipped because a
                // definition legitimately contains decimal numbers, which the checks below reject.
                if (l.empty() || l.rfind("def", 0) == 0 || l.rfind("dcl", 0) == 0 || l.rfind("label", 0) == 0) continue;
                // A substring test, so a token fails the line wherever it occurs. Conditional
                // exits pass because they are written as break_gt and the like, without an "if".
                for (const char* token : {"(", ")", "=", ";", "float", "vec", "if", "for", "while", "{", "}"})
                    EXPECT_EQ(l.find(token), std::string::npos) << name << ": " << l;
                EXPECT_FALSE(std::regex_search(l, number)) << name << ": " << l;
                for (std::sregex_iterator it(l.begin(), l.end(), constant), end; it != end; ++it) {
                    // For a relative operand only the base register is checked, as the value of
                    // a0.x is not known from the text.
                    int r = std::stoi((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
                    EXPECT_EQ(known.count(r), 1u) << name << ": c" << r << " is not declared: " << l;
                }
                std::smatch m;
                if (std::regex_search(l, m, counter)) {
                    // rep i0 takes its count from an integer register, so the same block must
                    // contain a defi for i0.
                    EXPECT_EQ(integers.count(std::stoi(m[1])), 1u) << name << ": " << l;
                }
            }
            block.clear();
            integers.clear();
        };
        while (std::getline(lines, line)) {
            std::smatch m;
            if (std::regex_search(line, m, vertexBinding))
                for (int r = 0; r < std::stoi(m[1]); r++) vertexBound.insert(std::stoi(m[2]) + r);
            if (std::regex_search(line, m, pixelBinding)) pixelBound.insert(std::stoi(m[1]));
            std::string trimmed =
                line.substr(line.find_first_not_of(' ') == std::string::npos ? 0 : line.find_first_not_of(' '));
            if (trimmed == "vs.2.x") {
                stage = 1;
                // Takes a copy of the bindings seen so far, so the effect has to list them before
                // the block that uses them. The pixel block does the same with its own set.
                known = vertexBound;
                continue;
            }
            if (trimmed == "ps.2.x") {
                stage = 2;
                known = pixelBound;
                continue;
            }
            // "};" ends a shader block only while one is open; elsewhere in the effect the same
            // text closes something else and is ignored.
            if (trimmed == "};" && stage) {
                check();
                stage = 0;
                continue;
            }
            if (stage) block.push_back(line);
        }
    }
    EXPECT_GE(written, 5) << refused;
    printf("refused on the D3D assembly:\n%s", refused.c_str());
}
