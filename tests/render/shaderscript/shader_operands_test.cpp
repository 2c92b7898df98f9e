// Operand lookups, tests, widths and masks; the tunable texts; the
// destination and operand helpers; the small text utilities.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/text_scan.h"
#include "render/shaderscript/shader_compiler.h"
#include "render/shaderscript/shader_internal.h"

namespace {

// A record holding a few names of each table, as a compile leaves them.
struct Tables {
    // Owned by this struct: the constructor fills the record and the destructor releases and
    // deletes it.
    ShaderCompiler* c = new ShaderCompiler;
    Tables()
    {
        ShaderCompiler_construct(c);
        resetShaderCompiler(c, -1);
        // The fourth argument is how many slots the name takes, and the slots are handed out in
        // order: WORLD gets 0 to 3, LIGHT 4, and BONES starts at 5. The type of BONES has WORLD's
        // 1 in its low bits and 3 in its high bits, and its 12 slots are three times WORLD's 4.
        addShaderConstant(c, "WORLD", 1, 4, "WORLD");
        addShaderConstant(c, "LIGHT", 2, 1, "LIGHT");
        addShaderConstant(c, "BONES", 1 | (3 << 16), 12, "BONES");
        addPixelConstant(c, "pc", 1, "pc");
        addPixelConstant(c, "pm", 4, "pm");
        addPixelConstant(c, "pc", 1, "pc");  // the last one of a name wins
        addPixelUniform(c, "REFALPHA", "REFALPHA");
        c->highLevelShaders = 1;
        c->shaderModel3 = 1;
        selectRegisterNames(c, 1);
        // The reserve call only makes room. Entries written by hand also need their count set by
        // hand, or the lookups would not see them.
        shaderTableReserve(c->floatVariables, 1);
        strcpy(c->floatVariables[0].text, "f");
        c->floatVariableCount = 1;
        shaderTableReserve(c->declaredVariables, 2);
        // The positions matter: findDeclaredLocal returns them, so "tmp" must stay 0 and "col" 1
        // for the table in KnownAndDeclared.
        strcpy(c->declaredVariables[0].text, "tmp");
        strcpy(c->declaredVariables[1].text, "col");
        c->declaredVariableCount = 2;
        strcpy(c->inlineParameterNames[0], "p");
        // The parameter type decides the operand width: type 2 makes "p" two wide and type 7 makes
        // "q" three wide, as the Widths test expects.
        c->inlineParameterTypes[0] = 2;
        strcpy(c->inlineParameterNames[1], "q");
        c->inlineParameterTypes[1] = 7;
    }
    ~Tables()
    {
        // Must come before the delete, since it works on the record that the delete destroys.
        releaseShaderCompiler(c);
        delete c;
    }
};

TEST(ShaderOperands, Lookups)
{
    Tables t;
    ShaderCompiler* c = t.c;
    EXPECT_STREQ(findConstantSlot(c, "BONES"), "BONES");
    // The lookup reports through the record as well as its return value: 4 slots of WORLD plus 1
    // of LIGHT put BONES at 5.
    EXPECT_EQ(c->currentSymbolIndex, 5);
    EXPECT_EQ(c->currentSymbolKind, 4);  // a matrix spans four registers
    EXPECT_STREQ(findConstantSlot(c, "LIGHT"), "LIGHT");
    EXPECT_EQ(c->currentSymbolIndex, 4);
    EXPECT_EQ(c->currentSymbolKind, 1);
    EXPECT_EQ(findConstantSlot(c, "light"), nullptr);  // names keep their case
    EXPECT_STREQ(findPixelConstant(c, "pc"), "pc");
    // Pixel constants are numbered by entry, not by size: the first "pc" is 0, "pm" is 1 although
    // it was added with 4, and the second "pc" is 2.
    EXPECT_EQ(c->currentSymbolIndex, 2);
    EXPECT_EQ(findImplicitConstant(c, "REFALPHA"), 0);
    EXPECT_EQ(findImplicitConstant(c, "SIZEDEST0"), -1);
    const RegisterAlias* alias = findRegisterAlias(c, "oPos");
    ASSERT_NE(alias, nullptr);
    EXPECT_STREQ(alias->replacement, "gl_Position");
    EXPECT_EQ(findRegisterAlias(c, "iPos"), nullptr);  // inputs have their own table
    EXPECT_TRUE(isFloatVariable(c, "f"));
    EXPECT_FALSE(isFloatVariable(c, "1.0"));
    EXPECT_FALSE(isFloatVariable(c, "g"));
}

TEST(ShaderOperands, KnownAndDeclared)
{
    Tables t;
    ShaderCompiler* c = t.c;
    // Both functions answer 666 for an operand that needs no declared local, and -1 for one they
    // cannot place. They differ on locals: isKnownOperand gives -1, while findDeclaredLocal gives
    // the position, 0 for "tmp.x" and 1 for "col". "Outer" shows that "Out" must match as a whole
    // name, "SCALAR_PI.x" that this constant takes no swizzle, and "rx" that a register needs
    // digits.
    struct Case {
        const char* operand;
        int known;
        int declared;
    } cases[] = {
        {"1.0f", 666, 666},         {"r12.xy", 666, 666},   {"SCALAR_PI", 666, 666},  {"Out", 666, 666},
        {"Outer", -1, -1},          {"WORLD", 666, 666},    {"BONES[2].x", 666, 666}, {"pm", 666, 666},
        {"oTexture0.xy", 666, 666}, {"iPos.xyz", 666, 666}, {"p.xy", 666, 666},       {"ZSCALE", 666, 666},
        {"SPRITEZVALUE", 666, 666}, {"tmp.x", -1, 0},       {"col", -1, 1},           {"unknown", -1, -1},
        {"SCALAR_PI.x", -1, -1},    {"rx", -1, -1},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(isKnownOperand(c, k.operand), k.known) << k.operand;
        EXPECT_EQ(findDeclaredLocal(c, k.operand), k.declared) << k.operand;
    }
}

TEST(ShaderOperands, DigitsHexAndAssignments)
{
    EXPECT_TRUE(isDigitOrDot('7'));
    EXPECT_TRUE(isDigitOrDot('.'));
    EXPECT_FALSE(isDigitOrDot('-'));
    // Only upper-case letters count as hex digits. Everything else tried here gives 0, so a result
    // of 0 cannot tell a bad character from a real '0'.
    const struct {
        char c;
        int value;
    } hex[] = {{'0', 0}, {'1', 1}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 0}, {'G', 0}};
    for (const auto& k : hex) EXPECT_EQ(hexDigitValue(k.c), k.value) << k.c;

    Tables t;
    // The appended nodes are freed by clearLineList at the end of the test.
    TextLineList list;
    appendLineNode(&list, "vec4 r9");
    appendLineNode(&list, "r12 = a");
    appendLineNode(&list, " r3 .xy = b");
    appendLineNode(&list, "r4.x");
    EXPECT_TRUE(listAssignsRegister(t.c, 12, &list));
    // Found although the line is " r3 .xy = b", so spaces around the register name do not matter.
    EXPECT_TRUE(listAssignsRegister(t.c, 3, &list));
    EXPECT_TRUE(listAssignsRegister(t.c, 4, &list));   // the text before "."
    EXPECT_FALSE(listAssignsRegister(t.c, 9, &list));  // neither "=" nor "."
    // "r12 = a" must not count as an assignment to r1: the whole number is compared, not its first
    // digit.
    EXPECT_FALSE(listAssignsRegister(t.c, 1, &list));
    clearLineList(&list);
}

TEST(ShaderOperands, Widths)
{
    Tables t;
    ShaderCompiler* c = t.c;
    // The three widths answer different questions. getSwizzleWidth counts the letters after the
    // last dot and falls back to 4 without a valid swizzle. getOperandSwizzleWidth keeps the
    // special cases apart: -1 for a number, 0 for no swizzle, 1 for a declared float.
    // getOperandWidth gives the effective width, so "p" is 2 through its parameter type while
    // getSwizzleWidth still says 4.
    struct Case {
        const char* operand;
        int swizzle;         // getSwizzleWidth
        int operandSwizzle;  // getOperandSwizzleWidth
        int width;           // getOperandWidth
    } cases[] = {
        {"0.5", 0, -1, 1},
        {"r0.xy", 2, 2, 2},
        {"r0", 4, 0, 4},
        {"r0.vec", 4, 0, 4},
        {"f", 4, 1, 1},
        {"p", 4, 0, 2},
        {"q", 4, 0, 3},
        {"float(r0.xyz)", 4, 4, 3},  // the cast's inner dot counts as a swizzle "xyz)"
        {"float(r0)", 4, 0, 4},
        {"c.w", 1, 1, 1},
        {"BONES[i+1].xyz", 3, 3, 3},
        {"pixel.col.xy", 2, 2, 2},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(getSwizzleWidth(c, k.operand), k.swizzle) << k.operand;
        EXPECT_EQ(getOperandSwizzleWidth(c, k.operand), k.operandSwizzle) << k.operand;
        EXPECT_EQ(getOperandWidth(c, k.operand), k.width) << k.operand;
    }
}

TEST(ShaderOperands, DestinationMasks)
{
    Tables t;
    ShaderCompiler* c = t.c;
    // The mask is taken from the source only when it narrows the result: ".xy" is copied, a number
    // or a declared float gives ".x", and ".xyzw", no swizzle or the invalid ".vv" leave the
    // destination bare.
    struct Case {
        const char* instruction;
        const char* source;
        const char* expected;
    } one[] = {
        {"r0", "r1.xy", "r0.xy"},
        {"r0", "r1.xyzw", "r0"},
        {"r0", "r1.vv", "r0"},
        {"r0", "f", "r0.x"},
        {"r0", "2.0", "r0.x"},
        {"r0", "r1", "r0"},
        {"r0.z", "r1.xy", "r0.z"},
        {"mul(a.x,r0)", "r1.xy", "mul(a.x,r0)"},  // a dot anywhere in the text keeps it as it is
    };
    char out[64];
    for (const auto& k : one) {
        formatDestWithSourceMask(c, out, (int)sizeof out, k.instruction, k.source);
        EXPECT_STREQ(out, k.expected) << k.instruction << " " << k.source;
    }
    // A scalar on either side forces ".x". Otherwise the wider swizzle wins, so ".xyz" with ".xy"
    // gives ".xyz". An operand without a swizzle has no say: "r1" with "r2.xy" gives "r0.xy", not
    // four components. The invalid ".vv" counts as four wide, but only as the first source next to
    // ".xy".
    struct Case2 {
        const char* source1;
        const char* source2;
        const char* expected;
    } two[] = {
        {"r1.xyz", "r2.xy", "r0.xyz"}, {"r1.vv", "r2.xy", "r0.xyzw"}, {"r1", "r2.vv", "r0"}, {"r1", "r2.xy", "r0.xy"},
        {"1.0", "r2", "r0.x"},         {"r1", "2.0", "r0.x"},         {"r1", "f", "r0.x"},
    };
    for (const auto& k : two) {
        formatDestWithSourceMask2(c, out, (int)sizeof out, "r0", k.source1, k.source2);
        EXPECT_STREQ(out, k.expected) << k.source1 << " " << k.source2;
    }
    // Makes sure that the flag is still clear, so that the error checked below can only come from
    // the small buffer.
    EXPECT_FALSE(c->syntaxError);
    // Four bytes hold "r10" and its terminator exactly, while "r10.xy" would need seven.
    char small[4];
    formatDestWithSourceMask(c, small, (int)sizeof small, "r10", "r1.xy");
    EXPECT_TRUE(c->syntaxError);  // the mask does not fit: never written past the buffer
    EXPECT_STREQ(small, "r10");
}

TEST(ShaderOperands, TunableTexts)
{
    // The value 666 selects the default text. Ordinary values are printed with eight decimals, as
    // 0.5 becomes "0.50000000".
    formatFSRSharpness(666.0f);
    EXPECT_STREQ(fsrSharpnessText, "0.0025");
    formatFSRSharpness(0.5f);
    EXPECT_STREQ(fsrSharpnessText, "0.50000000");
    formatFSRSharpness(-1e30f);  // too long for the text: the default
    EXPECT_STREQ(fsrSharpnessText, "0.0025");
    formatSampleBumpy(1000.0f);
    EXPECT_STREQ(sampleBumpyText, "0.05");
    formatSampleBumpy(0.125f);
    EXPECT_STREQ(sampleBumpyText, "0.12500000");
    // The text lives outside the compiler record and outlasts this test, so the 0.125 set above
    // must not be left behind for later ones.
    formatSampleBumpy(666.0f);
}

TEST(ShaderOperands, DestinationHelpers)
{
    Tables t;
    ShaderCompiler* c = t.c;
    // A leading "-" or "1-" and a trailing swizzle are set aside before the name is looked up.
    EXPECT_TRUE(isRegisterAliasOperand(c, "-oPos.xyz"));
    EXPECT_TRUE(isRegisterAliasOperand(c, "1-oPos"));
    EXPECT_FALSE(isRegisterAliasOperand(c, "oTexture0[2].x"));  // kept whole with its "["
    EXPECT_FALSE(isRegisterAliasOperand(c, "r0"));

    // Only the name before the dot is stored, and it goes behind "tmp" and "col" at position 2.
    EXPECT_TRUE(declareShaderVariable(c, "newName.xy"));
    EXPECT_STREQ(c->declaredVariables[2].text, "newName");
    EXPECT_EQ(c->declaredVariableCount, 3);
    EXPECT_FALSE(declareShaderVariable(c, std::string(40, 'n').c_str()));  // past 31 characters
    EXPECT_TRUE(c->syntaxError);
    // The count is part of each name, which keeps the names distinct. It has to be an ASSERT: a
    // failed declaration would not raise the count, and the loop would never end.
    while (c->declaredVariableCount < kShaderConstantLimit)
        ASSERT_TRUE(declareShaderVariable(c, ("v" + std::to_string(c->declaredVariableCount)).c_str()));
    EXPECT_FALSE(declareShaderVariable(c, "oneTooMany"));  // the 2,049th name
    EXPECT_EQ(c->declaredVariableCount, kShaderConstantLimit);

    char target[64];
    struct Case {
        const char* source;
        const char* target;
        const char* expected;
    } cases[] = {
        {"r0.xy", "r5", "r5.xy"}, {"r0.xyzw", "r5", "r5"},   {"r0", "r5", "r5"},
        {"f", "r5", "r5.x"},      {"r0.xy", "r5.z", "r5.z"}, {"r0.vv", "r5", "r5"},
    };
    for (const auto& k : cases) {
        // The helper appends to the target in place, so each case starts from a fresh copy. A
        // target with its own mask, such as "r5.z", keeps it.
        strcpy(target, k.target);
        appendSourceSwizzle(c, k.source, target, (int)sizeof target);
        EXPECT_STREQ(target, k.expected) << k.source;
    }

    int before = c->currentSymbolIndex;
    // An unknown name returns the current symbol index unchanged, so the result alone does not
    // show that nothing was attached.
    EXPECT_EQ(attachPsConstantValue(c, "missing", "1,2"), before);
    EXPECT_EQ(attachPsConstantValue(c, "pc", "1,2,3,4"), 2);
    EXPECT_EQ(c->currentSymbolKind, 4);
    EXPECT_STREQ(c->psConstantValueTexts[2], "1,2,3,4");
    // The first "pc", at 0, is hidden by the later one at 2 and gets no value text.
    EXPECT_EQ(c->psConstantValueTexts[0], nullptr);

    // The operand makers below hand out slots of a shared pool, so the pool is emptied before use.
    resetTempStrings();
    // The second argument is the modifier: 0 for none, 1 for "-", 2 for "1-". With a cast the
    // modifier stays outside the brackets.
    EXPECT_STREQ(makeModifiedOperand("x", 0), "x");
    EXPECT_STREQ(makeModifiedOperand("x", 1), "-x");
    EXPECT_STREQ(makeModifiedOperand("x", 2), "1-x");
    EXPECT_STREQ(makeFloatCastOperand("x", 0), "float(x)");
    EXPECT_STREQ(makeFloatCastOperand("x", 1), "-float(x)");
    EXPECT_STREQ(makeFloatCastOperand("x", 2), "1-float(x)");
    EXPECT_TRUE(checkTempStrings(c, "s"));
    std::string sixty(60, 'v');
    char* cut = makeFloatCastOperand(sixty.c_str(), 2);  // 70 characters do not fit a slot
    EXPECT_LT(strlen(cut), (size_t)kScanSlotSize);
    EXPECT_FALSE(checkTempStrings(c, "s"));
    // The overflow is remembered by the pool, not by the compiler record, so it is cleared here
    // before other tests use the pool.
    resetTempStrings();
}

TEST(ShaderTextUtilities, ScanFloats)
{
    float x = 9, y = 9, z = 9;
    EXPECT_EQ(scanThreeFloats("pos 1.5 -2 3", &x, &y, &z), 3);
    EXPECT_FLOAT_EQ(x, 1.5f);
    EXPECT_FLOAT_EQ(y, -2.0f);
    EXPECT_FLOAT_EQ(z, 3.0f);
    // The marker value 9 shows which outputs the next call leaves untouched.
    x = y = z = 9;
    EXPECT_EQ(scanThreeFloats("no digits here", &x, &y, &z), -1);
    EXPECT_FLOAT_EQ(x, 9.0f);
    // In ASCII "/" is the character just before "0", so this tries the edge of the digit range.
    // Both numbers are still found.
    EXPECT_EQ(scanThreeFloats("/4 5", &x, &y, &z), 2);
    EXPECT_FLOAT_EQ(y, 5.0f);

    const ShaderVector4* v = scanFourFloats("1,2");
    // Missing values are filled with zero.
    EXPECT_FLOAT_EQ(v->v[0], 1.0f);
    EXPECT_FLOAT_EQ(v->v[1], 2.0f);
    EXPECT_FLOAT_EQ(v->v[2], 0.0f);
    EXPECT_FLOAT_EQ(v->v[3], 0.0f);
    // A bad field keeps its place: "x" becomes 0 and -3 stays third. The fifth value is dropped.
    v = scanFourFloats("0.5,x,-3,4,5");
    EXPECT_FLOAT_EQ(v->v[0], 0.5f);
    EXPECT_FLOAT_EQ(v->v[1], 0.0f);  // not a number
    EXPECT_FLOAT_EQ(v->v[2], -3.0f);
    EXPECT_FLOAT_EQ(v->v[3], 4.0f);
}

TEST(ShaderTextUtilities, RelativeArraysAndWidening)
{
    char prefix[64];
    int index = -1;
    // A constant index is returned as a number and left out of the prefix. A relative one moves
    // into the prefix as "A0.x+" with the number 0, and a bare name is treated as element 0.
    splitRelativeArrayOperand("PALETTE[3]", prefix, (int)sizeof prefix, &index);
    EXPECT_STREQ(prefix, "PALETTE[");
    EXPECT_EQ(index, 3);
    splitRelativeArrayOperand("PALETTE[iWIndices.x]", prefix, (int)sizeof prefix, &index);
    EXPECT_STREQ(prefix, "PALETTE[A0.x+");
    EXPECT_EQ(index, 0);
    splitRelativeArrayOperand("LIGHT", prefix, (int)sizeof prefix, &index);
    EXPECT_STREQ(prefix, "LIGHT[");
    EXPECT_EQ(index, 0);

    Tables t;
    // A single component is repeated to the destination's width, so "c.w" becomes "c.www" for
    // ".xyz", and a bare source takes over a narrower mask. Two letters or more stay as written,
    // as do numbers and declared floats. The invalid ".vec" counts as four wide, hence "c.wwww".
    struct Case {
        const char* destination;
        const char* source;
        const char* expected;
    } cases[] = {
        {"r0.xyz", "c", "c.xyz"}, {"r0.xyz", "c.w", "c.www"}, {"r0.xyz", "c.xy", "c.xy"}, {"r0.vec", "c.w", "c.wwww"},
        {"r0", "c.w", "c.w"},     {"r0.xy", "2.0", "2.0"},    {"r0.xyzw", "c", "c"},      {"r0.x", "f", "f"},
    };
    char source[64];
    for (const auto& k : cases) {
        strcpy(source, k.source);
        widenSourceSwizzle(t.c, k.destination, source, (int)sizeof source);
        EXPECT_STREQ(source, k.expected) << k.destination << " " << k.source;
    }

    EXPECT_EQ(findVertexFunctionIndex(t.c, "shade(a,b)"), -1);
    shaderTableReserve(t.c->shaderFunctions, 2);
    // The name goes into the second entry, so that the expected 1 proves the search moves past the
    // first.
    strcpy(t.c->shaderFunctions[1].name, "shade");
    t.c->shaderFunctionCount = 2;
    EXPECT_EQ(findVertexFunctionIndex(t.c, "shade(a,b)"), 1);
    // "shader" begins with "shade", yet the whole name up to "(" has to match.
    EXPECT_EQ(findVertexFunctionIndex(t.c, "shader(a)"), -1);
    EXPECT_EQ(findVertexFunctionIndex(t.c, "shade"), -1);  // no "("
}

}  // namespace
