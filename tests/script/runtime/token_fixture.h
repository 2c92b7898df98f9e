// A small machine for the compile-time tests of the script runtime: locals,
// parameters, globals, a user structure, a few functions (one native) and a
// small binding table in the real record format.
#pragma once

#include "script/trees/token_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bindings/script_bindings.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/compiler_text.h"

namespace {

// Variable v initialised as a variable `name` of the given type and shape.
inline void setVar(ScriptVariable* v, const char* name, int type, int structIndex = -1, int count = -1,
                   int rowLength = 0, int elements = 0)
{
    // The reset comes first, so the values set below are the ones that last. For a structure,
    // count takes the size in bytes and initialBytes the number of elements: bodies passes 132 (3
    // * 44) and 3. For a plain array, count takes the rows and rowLength the values in a row, as
    // grid does with 3 and 4.
    initScriptVariable(v);
    v->name = strdup(name);
    v->type = type;
    v->structIndex = structIndex;
    v->count = count;
    v->rowLength = rowLength;
    v->initialBytes = elements;
}

// The user structure "Body" as definition 4 of `machine`: float mass, int id,
// vector pos (with its fields), hist[4] and label[8].
inline void defineBody(ScriptMachine* machine)
{
    ScriptStructDef* d = &machine->structDefs[4];
    d->name = strdup("Body");
    // Four parallel arrays, read with the same index. pos has an entry of its own and one for each
    // component, so pos and pos.x share offset 2. Offsets count 4-byte units: hist starts at 5 and
    // takes 4 units, label starts at 9 and its 8 bytes take 2, which ends the structure at 11
    // units, or 44 bytes.
    const char* names[] = {"mass", "id", "pos", "pos.x", "pos.y", "pos.z", "hist", "label"};
    const uint8_t types[] = {2, 1, 128, 2, 2, 2, 6, 3};
    const int counts[] = {1, 1, 3, 1, 1, 1, 4, 8};
    const int offsets[] = {0, 1, 2, 2, 3, 4, 5, 9};
    for (int i = 0; i < 8; i++) {
        d->fieldNames[i] = strdup(names[i]);
        d->fieldTypes[i] = types[i];
        d->fieldCounts[i] = counts[i];
        d->fieldOffsets[i] = offsets[i];
    }
    d->fieldCount = 8;
    d->byteSize = 11 * 4;
    d->machine = machine;
    // The count has to cover index 4, the slot filled above, so it becomes 5.
    machine->structCount = 5;
}

struct TokenFixture : ::testing::Test {
    ScriptMachine* machine = nullptr;
    ScriptFunction* function = nullptr;
    ScriptBindingTable* table = nullptr;
    ScriptBindingExtra extra[2] = {{1, "EXTRA1"}, {-1, nullptr}};
    int32_t keyValue = 7, leftValue = 3;
    float piValue = 3.14159f;

    ScriptFunction* addFunction(const char* name, int params, bool variadic)
    {
        ScriptFunction* f = addScriptFunction(machine, name, 1);
        f->paramCount = params;
        f->variadic = variadic ? 1 : 0;
        return f;
    }

    void SetUp() override
    {
        setCompileReportMode(kCompileReportCollect);
        clearCompileMessages();
        setMessageFunction("main");
        setMessageLine(1);
        machine = newScriptMachine();
        defineBody(machine);
        // Zeroed memory leaves the records not set below empty, and the record with type -1 ends
        // the list. The order matters, because tokens name an entry by its number: PI is 1, LEFT 2
        // and KEY 3. The values themselves live in fixture members, so the pointers hold for the
        // whole test.
        table = static_cast<ScriptBindingTable*>(std::calloc(1, sizeof(ScriptBindingTable)));
        table->records[0] = {1, "", nullptr, nullptr, nullptr, nullptr, nullptr};
        table->records[1] = {2, "PI", nullptr, &piValue, nullptr, nullptr, nullptr};
        table->records[2] = {1, "LEFT", &leftValue, nullptr, nullptr, nullptr, nullptr};
        table->records[3] = {1, "KEY", &keyValue, nullptr, nullptr, nullptr, nullptr};
        table->records[4] = {-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

        // The order of these calls fixes the function numbers (main 0, spin 1, foo 2, bar 3, nat
        // 4), so a further function belongs at the end.
        function = addFunction("main", 2, false);
        addFunction("spin", 2, false);
        addFunction("foo", 1, false);
        addFunction("bar", 0, true);
        ScriptFunction* nat = addFunction("nat", 1, false);
        nat->nativeKind = 2;
        nat->params[0].type = kVarFloat;
        // Pairs with freeScratchTexts in TearDown, which gives back this function's count.
        shareScratchBuffers(function, &machine->workspace);
        function->globalsTable = table;
        function->extraTable = extra;
        function->structDefsRef = machine->structDefs;
        function->structCountRef = &machine->structCount;
        function->machine = machine;
        function->locals = static_cast<ScriptVariable*>(std::calloc(kScriptMaxVariables, sizeof(ScriptVariable)));
        ScriptVariable* l = function->locals;
        setVar(&l[0], "x", kVarInt);
        setVar(&l[1], "y", kVarInt);
        setVar(&l[2], "f", kVarFloat);
        setVar(&l[3], "arr", kVarIntArray, -1, 10, 1);
        setVar(&l[4], "v", kVarStruct, kStructVector, 12, 0, 1);
        setVar(&l[5], "s", kVarText);
        setVar(&l[6], "b", kVarStruct, 4, 44, 0, 1);
        setVar(&l[7], "grid", kVarIntArray, -1, 3, 4);
        setVar(&l[8], "bodies", kVarStruct, 4, 132, 0, 3);
        setVar(&l[9], "img", kVarStruct, kStructPixel, 8, 0, 1);
        // Shares its name with binding entry 3 on purpose of lookup order: the name KEY has two
        // candidates, this local and the binding.
        setVar(&l[10], "KEY", kVarInt);
        setVar(&l[11], "fa", kVarFloatArray, -1, 5, 1);
        function->localCount = 12;
        function->paramNames = static_cast<char*>(std::malloc(4));
        // One block holds both names with their terminators, p at offset 0 and q at offset 2, so
        // the second parameter's name points into the middle of the block.
        std::memcpy(function->paramNames, "p\0q\0", 4);
        initScriptVariable(&function->params[0]);
        function->params[0].name = function->paramNames;
        function->params[0].type = kVarInt;
        initScriptVariable(&function->params[1]);
        function->params[1].name = function->paramNames + 2;
        function->params[1].type = kVarFloat;
        setVar(&machine->globals[0], "g", kVarInt);
        setVar(&machine->globals[1], "gm", kVarStruct, kStructMatrix, 64, 0, 1);
        setVar(&machine->globals[2], "garr", kVarFloatArray, -1, 8, 1);
        setVar(&machine->globals[3], "gb", kVarStruct, 4, 88, 0, 2);
        machine->globalCount = 4;
        function->globalsRef = machine->globals;
        function->globalCountSeen = 4;
    }

    void TearDown() override
    {
        // The names point into the paramNames block and q is not even its start, so they are
        // cleared before the machine is torn down and cannot be freed one by one.
        function->params[0].name = nullptr;
        function->params[1].name = nullptr;
        freeScratchTexts(&function->workspace);  // the function's own count of the shared table
        std::free(function->suggestionText);     // made by the name suggestions on first use
        function->suggestionText = nullptr;
        clearScriptMachine(machine);
        deleteScriptMachine(machine);
        // Freed after the machine, because main's globalsTable points at it until then.
        std::free(table);
        clearCompileMessages();
        setMessageFunction(nullptr);
    }

    // Enters every function of the machine, in list order, in its function table.
    void fillFunctionTable()
    {
        // SetUp does not call this; a test that needs functionTable filled calls it after adding
        // its functions.
        int n = 0;
        for (ScriptFunction* f = machine->firstFunction; f != nullptr; f = f->next) {
            machine->functionTable[n++] = f;
            f->functionTableRef = machine->functionTable;
            f->machine = machine;
        }
        machine->functionTableCount = n;
    }

    std::string dump(const char* tokens)
    {
        char out[1024];
        // The returned std::string takes its own copy of the text before the local buffer goes
        // away.
        return dumpTokenText(tokens, out, sizeof out);
    }
    std::string expr(const char* text) { return dump(translateExpression(function, text)); }
    std::string cond(const char* text) { return dump(translateCondition(function, text)); }
    std::string messages()
    {
        std::string all;
        // A null entry marks the end of the collected messages, so an empty result means that
        // nothing was reported.
        for (int i = 0; compileMessageAt(i) != nullptr; i++) all += std::string(compileMessageAt(i)) + "\n";
        return all;
    }
};

}  // namespace
