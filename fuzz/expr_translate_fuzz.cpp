// Fuzz target: expression and condition translation into token text, then the
// tree builders and annotation, over a fixed small machine (locals of every
// type, parameters, globals, a user structure, functions and a binding table).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bindings/script_bindings.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/compiler_text.h"
#include "script/trees/expr_dump.h"
#include "script/trees/expr_tree.h"
#include "script/trees/token_text.h"

namespace {

// Feeds arbitrary text to the expression translator and tree builders against one fixed script
// function. makeFunction builds that function and its machine on the first input, and later inputs
// reuse them. The first byte picks the route: scalar expression, condition or structure
// expression. The text is translated to tokens, built into a tree and dumped, with annotation on
// the scalar and condition routes. The untranslated text then goes straight into two builders, so
// they also meet malformed tokens.
int32_t keyValue = 7;
float piValue = 3.14159f;
ScriptBindingExtra extraRecords[2] = {{1, "EXTRA1"}, {-1, nullptr}};

// The defaults go in first and the arguments overwrite them, so the order matters. The name is
// duplicated, which gives the variable its own copy. The elements argument is stored in
// initialBytes.
void setVar(ScriptVariable* v, const char* name, int type, int structIndex, int count, int rowLength, int elements)
{
    initScriptVariable(v);
    v->name = strdup(name);
    v->type = type;
    v->structIndex = structIndex;
    v->count = count;
    v->rowLength = rowLength;
    v->initialBytes = elements;
}

ScriptFunction* makeFunction()
{
    ScriptMachine* machine = newScriptMachine();
    // Slot 4 is the user structure that the locals b and bodies name by index; structCount becomes
    // 5 below so that the slot is counted.
    ScriptStructDef* d = &machine->structDefs[4];
    d->name = strdup("Body");
    const char* names[] = {"mass", "id", "pos", "pos.x", "pos.y", "pos.z", "hist", "label"};
    const uint8_t types[] = {2, 1, 128, 2, 2, 2, 6, 3};
    // Parallel to names and types. The vector pos and its component pos.x share offset 2, so the
    // components overlay the vector. The next field, hist, starts at 5, after pos.z at 4.
    const int offsets[] = {0, 1, 2, 2, 3, 4, 5, 9};
    for (int i = 0; i < 8; i++) {
        d->fieldNames[i] = strdup(names[i]);
        d->fieldTypes[i] = types[i];
        d->fieldCounts[i] = 1;
        d->fieldOffsets[i] = offsets[i];
    }
    d->fieldCount = 8;
    d->byteSize = 44;
    machine->structCount = 5;
    auto* table = static_cast<ScriptBindingTable*>(std::calloc(1, sizeof(ScriptBindingTable)));
    table->records[0] = {1, "", nullptr, nullptr, nullptr, nullptr, nullptr};
    table->records[1] = {2, "PI", nullptr, &piValue, nullptr, nullptr, nullptr};
    table->records[2] = {1, "KEY", &keyValue, nullptr, nullptr, nullptr, nullptr};
    // Closes the table after its three entries, as the last record of extraRecords does.
    table->records[3] = {-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    ScriptFunction* f = addScriptFunction(machine, "main", 1);
    f->paramCount = 2;
    f->recursive = 1;
    addScriptFunction(machine, "spin", 1)->paramCount = 2;
    ScriptFunction* nat = addScriptFunction(machine, "nat", 1);
    nat->nativeKind = 2;
    nat->paramCount = 1;
    nat->params[0].type = kVarFloat;
    addScriptFunction(machine, "bar", 1)->variadic = 1;
    shareScratchBuffers(f, &machine->workspace);
    f->globalsTable = table;
    f->extraTable = extraRecords;
    // These point into the machine instead of copying, so the machine must outlive the function.
    f->structDefsRef = machine->structDefs;
    f->structCountRef = &machine->structCount;
    f->machine = machine;
    f->locals = static_cast<ScriptVariable*>(std::calloc(kScriptMaxVariables, sizeof(ScriptVariable)));
    ScriptVariable* l = f->locals;
    setVar(&l[0], "x", kVarInt, -1, -1, 0, 0);
    setVar(&l[1], "y", kVarInt, -1, -1, 0, 0);
    setVar(&l[2], "f", kVarFloat, -1, -1, 0, 0);
    setVar(&l[3], "arr", kVarIntArray, -1, 10, 1, 0);
    setVar(&l[4], "v", kVarStruct, kStructVector, 12, 0, 1);
    setVar(&l[5], "s", kVarText, -1, -1, 0, 0);
    setVar(&l[6], "b", kVarStruct, 4, 44, 0, 1);
    setVar(&l[7], "grid", kVarIntArray, -1, 3, 4, 0);
    // For structure locals the count is in bytes: three bodies of 44 bytes give 132, while the
    // single b has 44.
    setVar(&l[8], "bodies", kVarStruct, 4, 132, 0, 3);
    setVar(&l[9], "img", kVarStruct, kStructPixel, 8, 0, 1);
    setVar(&l[10], "m", kVarStruct, kStructMatrix, 64, 0, 1);
    f->localCount = 11;
    f->paramNames = static_cast<char*>(std::malloc(4));
    // Both names share one 4-byte block, p at offset 0 and q at offset 2, each with its own
    // terminator. The parameter names below point into it, so it must not be freed before them.
    std::memcpy(f->paramNames, "p\0q\0", 4);
    f->params[0].name = f->paramNames;
    f->params[0].type = kVarInt;
    f->params[1].name = f->paramNames + 2;
    f->params[1].type = kVarFloat;
    setVar(&machine->globals[0], "g", kVarInt, -1, -1, 0, 0);
    setVar(&machine->globals[1], "gm", kVarStruct, kStructMatrix, 64, 0, 1);
    setVar(&machine->globals[2], "garr", kVarFloatArray, -1, 8, 1, 0);
    machine->globalCount = 3;
    f->globalsRef = machine->globals;
    f->globalCountSeen = 3;
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Runs once. The collect mode and message function it sets stay in force for later inputs.
    static ScriptFunction* function = [] {
        setCompileReportMode(kCompileReportCollect);
        setMessageFunction("main");
        return makeFunction();
    }();
    if (size < 1) return 0;
    char text[1200];
    // Long input is cut to leave room for the terminator: a size of 2000 gives n = 1199.
    const size_t n = size - 1 < sizeof text - 1 ? size - 1 : sizeof text - 1;
    std::memcpy(text, data + 1, n);
    text[n] = '\0';
    const int mode = data[0] % 4;
    // The function is shared between inputs, so these fields are set again before each
    // translation.
    function->nativeLevel = 1;
    function->stackFormAllowed = 1;
    function->callCount = 0;
    function->callLimit = 2;
    function->structAsOperand = mode == 3 ? 1 : 0;
    char dump[4096];
    ScriptExprNode* tree = nullptr;
    // Modes 0 and 1 take the same route, so half of the byte values lead to scalar expressions.
    if (mode == 0 || mode == 1) {
        const char* tokens = translateExpression(function, text);
        dumpTokenText(tokens, dump, sizeof dump);
        tree = buildScalarExpr(function, tokens);
        annotateExpr(function, 0, tree);
        dumpExprTree(tree, dump, sizeof dump);
    } else if (mode == 2) {
        const char* tokens = translateCondition(function, text);
        tree = buildConditionExpr(function, tokens);
        annotateExpr(function, 0, tree);
        dumpExprTree(tree, dump, sizeof dump);
    } else {
        isStructExpression(function, text);
        usesOtherStructure(function, text);
        const char* tokens = translateExpression(function, text);
        tree = buildStructExpr(function, tokens);
        dumpStructTree(tree, dump, sizeof dump);
        // The target is built from the same tokens and is given the value tree as well. It is
        // freed separately, before the tree.
        ScriptExprNode* target = buildStructTarget(function, tokens, tree);
        dumpStructTarget(target, dump, sizeof dump);
        freeExprTree(target);
    }
    freeExprTree(tree);
    // Raw token text straight into the builders too (bytes of any value).
    ScriptExprNode* raw = buildScalarExpr(function, text);
    annotateExpr(function, 0, raw);
    freeExprTree(raw);
    // The raw condition tree is freed without being annotated, unlike the scalar one.
    raw = buildConditionExpr(function, text);
    freeExprTree(raw);
    // Comes after the last use of the token text and the trees; the function's workspace is then
    // ready for the next input.
    freeScratchTexts(&function->workspace);
    clearCompileMessages();
    return 0;
}
