// Native expression and condition emitters over annotated expression trees.
#include "script/runtime/jit_emit.h"

#include "script/runtime/expr_tree.h"

// Native code is built by appending machine-code templates to a shared JitBuffer while a byte
// offset is passed from one emitter to the next. An emitter returns the offset after its bytes, or
// the offset it was given when it wrote nothing, so callers must read buffer->failed to learn of a
// failure. The two call emitters reach the buffer through emitTemplate, which does the bounds test
// for them.
int emitTemplate(ScriptFunction* function, JitBuffer* buffer, int offset, const JitTemplate& tpl,
                 std::initializer_list<JitValue> values) {
    // An earlier failure sticks: nothing more is written once the flag is set. An offset equal to
    // the capacity passes, with 0 bytes of room left.
    if (buffer->failed || offset < 0 || offset > buffer->capacity) {
        buffer->failed = true;
        return offset;
    }
    const int n = emitJitTemplate(function, buffer->bytes + offset, buffer->capacity - offset, tpl, values);
    // A negative count means no usable code, so the offset stays put; otherwise a template of 12
    // bytes at offset 40 gives 52.
    if (n < 0) {
        buffer->failed = true;
        return offset;
    }
    return offset + n;
}

int emitFloatExprCells(ScriptFunction*, ScriptLine*, JitBuffer* buffer, int offset, ScriptExprNode*) {
    buffer->failed = true;
    return offset;
}
int emitIntExprCells(ScriptFunction*, JitBuffer* buffer, int offset, ScriptExprNode*) {
    buffer->failed = true;
    return offset;
}
int emitFloatExprStack(ScriptFunction*, JitBuffer* buffer, int offset, ScriptExprNode*) {
    buffer->failed = true;
    return offset;
}
int emitAssignCells(ScriptFunction*, ScriptLine*, JitBuffer* buffer, int offset, ScriptExprNode*) {
    buffer->failed = true;
    return offset;
}
int emitAssignStack(ScriptFunction*, ScriptLine*, JitBuffer* buffer, int offset, ScriptExprNode*) {
    buffer->failed = true;
    return offset;
}
int emitCondition(ScriptFunction*, JitBuffer* buffer, int offset, ScriptExprNode*, int) {
    buffer->failed = true;
    return offset;
}
int emitNativeArguments(ScriptFunction*, JitBuffer* buffer, int offset, ScriptFunction*, ScriptExprNode*) {
    buffer->failed = true;
    return offset;
}
// The values fill the template in list order: the routine's address first, then its cells. Both
// are fixed in the code as raw addresses, so they must stay valid as long as the code can run.
int emitCallIntNative(ScriptFunction* function, JitBuffer* buffer, int offset, ScriptIntRoutine routine,
                      ScriptVariable* cells) {
    return emitTemplate(function, buffer, offset, JIT_CALLINT,
                        {reinterpret_cast<const void*>(routine), static_cast<const void*>(cells)});
}
int emitCallFloatNative(ScriptFunction* function, JitBuffer* buffer, int offset, ScriptFloatRoutine routine,
                        ScriptVariable* cells) {
    // Unlike the int form, this passes a third value, the address of jitFloatResultCell.
    return emitTemplate(function, buffer, offset, JIT_CALLFLOAT,
                        {reinterpret_cast<const void*>(routine), static_cast<const void*>(cells),
                         static_cast<const void*>(&jitFloatResultCell)});
}
