// Finds the fast-store target of an assignment line when it is compiled:
// the address its value is stored through and, for fields, their stride.
#include "script/trees/store_target.h"

#include "script/compiler/binding_table.h"
#include "script/trees/cell_storage.h"
#include "script/trees/expr_tree.h"
#include "script/trees/token_text.h"
#include "script/trees/variable_access.h"

// Looks at the expression node on the target side of one script line and, when its kind fits the
// requested level, writes a raw address into the line. Texts, arrays and engine arrays get the
// address of the variable's pointer cell, while structure fields get an address inside the data
// block plus a stride. Each failed check returns with the line untouched, so a caller can tell an
// unresolved target only by what the line held before.
void resolveStoreTarget(ScriptFunction* function, int lineIndex, int kind)
{
    if (function == nullptr || function->lines == nullptr || lineIndex < 0 || lineIndex >= function->lineCount) return;
    ScriptLine* line = &function->lines[lineIndex];
    const ScriptExprNode* node = line->exprC;
    if (node == nullptr) return;
    // Checks the node's index against the variable limit before the table lookup; an index outside
    // it gives null, which the cases below treat as unresolved.
    auto variable = [&](char letter) -> ScriptVariable* {
        if (node->index < 0 || node->index >= kScriptMaxVariables) return nullptr;
        return scriptTableVariable(function, static_cast<unsigned char>(letter), node->index);
    };
    ScriptVariable* v = nullptr;
    switch (kind) {
    case 2:
        if (node->kind == EXPR_TEXT_LOCAL_BYTE) v = variable('V');
        else if (node->kind == EXPR_TEXT_GLOBAL_BYTE) v = variable('G');
        else if (node->kind == EXPR_TEXT_PARAM_BYTE) v = variable('P');
        // This is the address of the pointer, not its value, so a store through it uses the text
        // the variable holds at that moment.
        if (v != nullptr) line->targetAddress = &v->text;
        return;
    case 3:
    case 4: {
        const bool isInt = kind == 3;
        const int local = isInt ? EXPR_INT_LOCAL_ELEMENT : EXPR_FLOAT_LOCAL_ELEMENT;
        const int global = isInt ? EXPR_INT_GLOBAL_ELEMENT : EXPR_FLOAT_GLOBAL_ELEMENT;
        const int param = isInt ? EXPR_INT_PARAM_ELEMENT : EXPR_FLOAT_PARAM_ELEMENT;
        const int binding = isInt ? EXPR_INT_BINDING_ELEMENT : EXPR_FLOAT_BINDING_ELEMENT;
        if (node->kind == local) v = variable('V');
        else if (node->kind == global) v = variable('G');
        else if (node->kind == param) v = variable('P');
        else if (node->kind == binding) {
            // The lookup gives null for an entry at or past the table's end mark. The const is
            // cast away because script code will write through this address.
            ScriptBinding* record = const_cast<ScriptBinding*>(bindingGlobalRecord(function, node->index));
            if (record != nullptr)
                line->targetAddress =
                    isInt ? static_cast<void*>(&record->intVar) : static_cast<void*>(&record->floatVar);
            return;
        }
        if (v != nullptr)
            line->targetAddress = isInt ? static_cast<void*>(&v->intData) : static_cast<void*>(&v->floatData);
        return;
    }
    case 66: {
        const bool isFloat = node->kind == EXPR_FLOAT_GLOBAL_FIELD || node->kind == EXPR_FLOAT_LOCAL_FIELD;
        if (node->kind == EXPR_INT_GLOBAL_FIELD || node->kind == EXPR_FLOAT_GLOBAL_FIELD) v = variable('G');
        else if (node->kind == EXPR_INT_LOCAL_FIELD || node->kind == EXPR_FLOAT_LOCAL_FIELD) v = variable('V');
        else return;
        const ScriptStructDef* d = variableStructDef(function, v);
        if (v == nullptr || d == nullptr || v->intData == nullptr || node->fieldIndex < 0 ||
            node->fieldIndex >= d->fieldCount || node->fieldIndex >= kScriptFieldSlots)
            return;
        // Unlike the other cases this reads the data pointer now, so the address holds only while
        // that block stays where it is.
        const int32_t offset = d->fieldOffsets[node->fieldIndex];
        line->targetAddress =
            isFloat ? static_cast<void*>(v->floatData + offset) : static_cast<void*>(v->intData + offset);
        // The stride counts 4-byte cells: a 24-byte structure gives 6.
        line->targetStride = d->byteSize / 4;
        return;
    }
    default: return;
    }
}
