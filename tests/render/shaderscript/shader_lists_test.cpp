// Line lists, emission with the terminator rule, the temporaries and the
// pooled temporary strings.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "base/text_scan.h"
#include "render/shaderscript/shader_compiler.h"
#include "render/shaderscript/shader_internal.h"

namespace {

struct Compiler {
    ShaderCompiler* c = new ShaderCompiler;
    Compiler()
    {
        ShaderCompiler_construct(c);
        resetShaderCompiler(c, -1);
    }
    ~Compiler()
    {
        releaseShaderCompiler(c);
        delete c;
    }
};

std::vector<std::string> lines(const TextLineList& list)
{
    std::vector<std::string> out;
    for (const TextLineNode* n = list.head; n; n = n->next) out.push_back(n->text);
    return out;
}

TEST(ShaderLists, AppendPrependClearAndIndex)
{
    TextLineList list;
    appendLineNode(&list, "b");
    appendLineNode(&list, "c");
    prependLineNode(&list, "a");
    EXPECT_EQ(lines(list), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(list.count, 3);
    EXPECT_EQ(list.currentIndex, -1);
    EXPECT_STREQ(lineNodeAt(&list, 2)->text, "c");
    EXPECT_EQ(list.currentIndex, 2);
    EXPECT_STREQ(lineNodeAt(&list, 0)->text, "a");  // walks back from the cursor
    EXPECT_EQ(lineNodeAt(&list, 3), nullptr);
    EXPECT_EQ(list.tail->previous->previous, list.head);
    appendLineNode(&list, "d");
    EXPECT_EQ(list.currentIndex, -1);  // any change forgets the cursor
    clearLineList(&list);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.currentIndex, -1);
}

TEST(ShaderLists, LineCopiesAreBounded)
{
    TextLineList list;
    std::string longText(400, 'x');
    appendLineNode(&list, longText.c_str());
    EXPECT_EQ(strlen(list.head->text), (size_t)kShaderLineSize - 1);
    appendLineNode(&list, "short");  // a short source is copied up to its end only
    EXPECT_STREQ(list.tail->text, "short");
    clearLineList(&list);
}

TEST(ShaderLists, LineBlocksHoldTheTextOnly)
{
    // A line's block is its links and its text up to the terminator, so a
    // short line takes a small block; a long one is cut to 255 characters.
    TextLineList list;
    appendLineNode(&list, "vec4 r0");
    prependLineNode(&list, "");
    insertLineNodeAfter(&list, list.head, "gl_FragColor = r0");
    std::string longText(400, 'y');
    appendLineNode(&list, longText.c_str());
    EXPECT_EQ(lines(list), (std::vector<std::string>{"", "gl_FragColor = r0", "vec4 r0", std::string(255, 'y')}));
    const size_t head = offsetof(TextLineNode, text);
    EXPECT_EQ(lineNodeBytes(""), head + 1);
    EXPECT_EQ(lineNodeBytes("vec4 r0"), head + 8);
    EXPECT_EQ(lineNodeBytes(longText.c_str()), head + kShaderLineSize);
    for (const TextLineNode* n = list.head; n; n = n->next) {
        const size_t usable = malloc_usable_size(const_cast<TextLineNode*>(n));
        EXPECT_GE(usable, lineNodeBytes(n->text));
        // The allocator rounds a block up by at most one 16-byte step and its
        // size word: a block of the whole declared line would be larger.
        if (strlen(n->text) < 100) {
            EXPECT_LT(usable, lineNodeBytes(n->text) + 32) << n->text;
        }
    }
    clearLineList(&list);
}

TEST(ShaderLists, StatementTerminatorRule)
{
    struct Case {
        const char* text;
        const char* gl;     // statement mode on, GL
        const char* other;  // statement mode on, another target
    } cases[] = {
        {"x=y", "x=y;", "x=y;"},
        {"r0 = diffuse*2.0", "r0 = diffuse*2.0;", "r0 = diffuse*2.0;"},  // "if" inside a name
        {"c = transform(a)", "c = transform(a);", "c = transform(a);"},  // "for" inside a name
        {"if (r0.x>0.5)", "if (r0.x>0.5)", "if (r0.x>0.5);"},
        {"for (int a0=0;a0<3;a0++)", "for (int a0=0;a0<3;a0++)", "for (int a0=0;a0<3;a0++);"},
        {"while (a<b)", "while (a<b)", "while (a<b);"},
        {"else", "else", "else;"},
        {"{", "{", "{;"},
        {"}", "}", "};"},
        {"}else{", "}else{", "}else{;"},
        {"vec4 s = vec4{1}", "vec4 s = vec4{1}", "vec4 s = vec4{1};"},  // ends with a brace
        {"a = b{c", "a = b{c;", "a = b{c;"},                            // a brace inside the line
    };
    for (const auto& k : cases) {
        Compiler gl;
        gl.c->target = 1;
        gl.c->highLevelStatements = 1;
        TextLineList list;
        emitShaderStatement(gl.c, &list, k.text);
        EXPECT_STREQ(list.head->text, k.gl) << k.text;
        clearLineList(&list);
        gl.c->target = 0;
        emitShaderStatement(gl.c, &list, k.text);
        EXPECT_STREQ(list.head->text, k.other) << k.text;
        gl.c->highLevelStatements = 0;
        emitShaderStatement(gl.c, &list, k.text);
        EXPECT_STREQ(list.tail->text, k.text) << "statement mode off";
        clearLineList(&list);
        EXPECT_FALSE(gl.c->syntaxError);
    }
}

TEST(ShaderLists, InstructionSlotsAndTruncatedLines)
{
    Compiler k;
    TextLineList list;
    k.c->countInstructionSlots = 1;
    emitShaderLine(k.c, &list, "mul r0, r1, r2");
    emitShaderStatement(k.c, &list, "texld r0, t0, s0");
    emitShaderLine(k.c, &list, "add r0, r0, r1");
    EXPECT_EQ(k.c->instructionSlotCount, 2);
    EXPECT_FALSE(k.c->syntaxError);
    // A line longer than 255 characters is cut and fails the compile.
    std::string longLine(300, 'a');
    emitShaderLine(k.c, &list, longLine.c_str());
    EXPECT_TRUE(k.c->syntaxError);
    EXPECT_EQ(strlen(list.tail->text), (size_t)kShaderLineSize - 1);
    // A 255-character statement has no room for its ";".
    Compiler m;
    m.c->highLevelStatements = 1;
    std::string full(255, 'b');
    emitShaderStatement(m.c, &list, full.c_str());
    EXPECT_TRUE(m.c->syntaxError);
    clearLineList(&list);
}

TEST(ShaderLists, FormatLineBound)
{
    Compiler k;
    EXPECT_TRUE(formatShaderLine(k.c, "uniform vec4 %s;", "LIGHT"));
    EXPECT_STREQ(k.c->lineBuffer, "uniform vec4 LIGHT;");
    std::string name(300, 'n');
    EXPECT_FALSE(formatShaderLine(k.c, "uniform vec4 %s;", name.c_str()));
    EXPECT_TRUE(k.c->syntaxError);
    // A percent sign in the text is data, never a format.
    Compiler m;
    TextLineList list;
    emitShaderLine(m.c, &list, "a = %s%n%d");
    EXPECT_STREQ(list.head->text, "a = %s%n%d");
    clearLineList(&list);
}

TEST(ShaderTemporaries, Allocation)
{
    Compiler k;
    ShaderCompiler* c = k.c;
    c->tempInUse[0] = 1;
    c->tempInUse[2] = 1;
    EXPECT_EQ(allocTempRegister(c), 1);
    EXPECT_EQ(c->tempInUse[1], 1);
    EXPECT_EQ(c->tempEverUsed[1], 1);
    c->tempReserved[3] = 1;
    EXPECT_EQ(allocTempRegister(c), 4);  // pinned registers are skipped
    for (int i = 0; i < kShaderTempRegisters; i++) c->tempInUse[i] = 1;
    EXPECT_EQ(allocTempRegister(c), -1);
    // The pinned allocator takes in-use registers unless held with 666.
    memset(c->tempReserved, 0, sizeof c->tempReserved);
    c->tempInUse[0] = 666;
    EXPECT_EQ(allocPinnedTempRegister(c), 1);
    EXPECT_EQ(c->tempReserved[1], 1);
    for (int i = 0; i < kShaderTempRegisters; i++) c->tempInUse[i] = 666;
    EXPECT_EQ(allocPinnedTempRegister(c), -1);
}

TEST(ShaderTemporaries, Release)
{
    Compiler k;
    ShaderCompiler* c = k.c;
    for (int i = 0; i < kShaderTempRegisters; i++) c->tempInUse[i] = 1;
    c->tempInUse[7] = 666;
    releaseTempRegistersFrom(c, 5);
    EXPECT_EQ(c->tempFloor, 5);
    for (int i = 0; i < 5; i++) EXPECT_EQ(c->tempInUse[i], 1) << i;
    EXPECT_EQ(c->tempInUse[5], 0);
    EXPECT_EQ(c->tempInUse[7], 666);
    EXPECT_EQ(c->tempInUse[31], 0);
    releaseTempRegistersFrom(c, 40);  // above the bank: the floor only
    EXPECT_EQ(c->tempFloor, 40);
    EXPECT_EQ(c->tempInUse[0], 1);
    c->tempFloorBase = 3;
    releaseAllTempRegisters(c);
    EXPECT_EQ(c->tempFloor, 3);
    EXPECT_EQ(c->tempInUse[0], 0);
    EXPECT_EQ(c->tempInUse[7], 666);
    c->tempReserved[2] = 1;
    c->tempEverUsed[2] = 1;
    ShaderNameRecord record = {};
    const char name[4][128] = {"tmp"};
    appendShaderListNode(&c->globalNames, name, &record);
    resetTranslatorTemporaries(c);
    EXPECT_EQ(c->tempFloorBase, 0);
    EXPECT_EQ(c->tempReserved[2], 0);
    EXPECT_EQ(c->tempInUse[7], 0);
    EXPECT_EQ(c->tempEverUsed[2], 1);  // the declarations still need it
    EXPECT_EQ(c->globalNames.count, 0);
}

TEST(ShaderTempStrings, SplitAndFaults)
{
    Compiler k;
    resetTempStrings();
    char* pieces[8];
    EXPECT_EQ(splitArgsToTempStrings("a,f(b,c),d", pieces, 8), 3);
    EXPECT_STREQ(pieces[0], "a");
    EXPECT_STREQ(pieces[1], "f(b,c)");
    EXPECT_STREQ(pieces[2], "d");
    EXPECT_EQ(splitArgsToTempStrings("", pieces, 8), 0);
    EXPECT_EQ(splitArgsToTempStrings("a,b,c", pieces, 2), 2);  // never past the caller's array
    EXPECT_TRUE(checkTempStrings(k.c, "x=y"));
    // A piece longer than a slot is never cut: the split stops and the statement fails.
    std::string longPiece = "a," + std::string(100, 'p') + ",b";
    EXPECT_EQ(splitArgsToTempStrings(longPiece.c_str(), pieces, 8), 1);
    EXPECT_FALSE(checkTempStrings(k.c, "r0=f(a,ppp)"));
    EXPECT_TRUE(k.c->syntaxError);
    EXPECT_STREQ(k.c->errorText, "r0=f(a,ppp)");
}

TEST(ShaderTempStrings, ExhaustedPoolFailsTheStatement)
{
    Compiler k;
    resetTempStrings();
    for (int i = 0; i < kScanSlotCount; i++) nextTempString();
    EXPECT_TRUE(checkTempStrings(k.c, "s"));
    nextTempString();  // the 2,049th slot wraps onto a slot in use
    EXPECT_FALSE(checkTempStrings(k.c, "r0=long(statement)"));
    EXPECT_STREQ(k.c->errorText, "r0=long(statement)");
    resetTempStrings();
    EXPECT_EQ(scanSlotCounter, 0);
    EXPECT_FALSE(scanSlotExhausted);
}

TEST(ShaderLists, SymbolsNamesAndMacros)
{
    ConditionalNodeList symbols;
    ConditionalNode* a = findOrAddShaderSymbol(&symbols, "a");
    ConditionalNode* b = findOrAddShaderSymbol(&symbols, "b");
    EXPECT_EQ(findOrAddShaderSymbol(&symbols, "a"), a);
    EXPECT_NE(a, b);
    EXPECT_EQ(symbols.count, 2);
    EXPECT_EQ(a->words[0], 0);
    std::string longName(700, 'q');
    EXPECT_EQ(strlen(findOrAddShaderSymbol(&symbols, longName.c_str())->name), 511u);
    clearConditionalNodes(&symbols);
    EXPECT_EQ(symbols.count, 0);

    ShaderNameList names;
    ShaderNameRecord record = {};
    record.kind = 2;
    strcpy(record.targetText, "r0");
    const char lineTexts[4][128] = {"tmp", "", "", ""};
    appendShaderListNode(&names, lineTexts, &record);
    EXPECT_EQ(names.count, 1);
    EXPECT_STREQ(names.head->lines[0], "tmp");
    EXPECT_STREQ(names.head->record.targetText, "r0");
    clearShaderListNodes(&names);
    EXPECT_EQ(names.head, nullptr);

    ShaderMacroList macros;
    ShaderMacro* m = new ShaderMacro();
    strcpy(m->name, "twice");
    appendMacroRecord(&macros, m);
    strcpy(m->name, "thrice");
    appendMacroRecord(&macros, m);
    delete m;
    EXPECT_STREQ(firstMacroRecord(&macros)->name, "twice");
    EXPECT_STREQ(nextMacroRecord(&macros)->name, "thrice");
    EXPECT_EQ(nextMacroRecord(&macros), nullptr);
    clearMacroRecords(&macros);
    EXPECT_EQ(macros.count, 0);
}

}  // namespace
