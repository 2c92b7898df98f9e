// The natives' one API for script variables: what a native body reads of the
// running program and its variables, and the only way it writes into them.
// Every accessor takes null variables, cells without storage and indexes
// outside the storage, and answers with its documented failure value instead
// of reading or writing outside a variable. The rules are the runtime's own
// (the capacity of a text, the elements of an array, the storage of a
// structure), so a native sees a variable exactly as compiled code does.
#pragma once

#include <cstdint>
#include <string>

#include "script/compiler/script_machine.h"

// ---- the running program ----

// The function whose names a native looks up: the one running on this
// thread, else `machine`'s current function; null when there is neither.
ScriptFunction* nativeRunningFunction(ScriptMachine* machine = nullptr);

// The variable named `name` (exact) in `function`: its locals, then the
// globals it has seen, then its parameter cells. Null when there is none, or
// for a null function or name.
ScriptVariable* nativeFindVariable(ScriptFunction* function, const char* name);

// The function named `name` in the program of `function`; null when there is
// none or its table entry is empty.
ScriptFunction* nativeFindFunction(ScriptFunction* function, const char* name);

// Function references as scripts hold them: kScriptFunctionHandleBase
// (65,536) plus the function's table index; -1 when there is no such function.
int32_t nativeFunctionReference(ScriptFunction* function, const char* name);
// The function a reference names in the program of `function`; null for a
// number that is no reference, an index outside the table or an empty entry.
ScriptFunction* nativeReferencedFunction(ScriptFunction* function, int32_t reference);

// ---- texts ----

// Bytes a text variable's buffer may be read or written over: its `count`
// (the capacity of a buffer it holds), else up to and with its terminator;
// 0 without a text.
int64_t nativeTextCapacity(const ScriptVariable* variable);
// The same for a char* argument cell: its `count`, else the capacity of the
// running program's text local or global whose buffer the cell carries, else
// up to and with its terminator; 0 without a text.
int64_t nativeCellTextCapacity(ScriptFunction* function, const ScriptVariable* cell);
// The bytes a native may write into the buffer a char* cell carries: its
// capacity, less the terminator when the buffer is a quoted literal's own
// (which the next call of that line reads again as a text); 0 without one.
int64_t nativeCellWritableBytes(ScriptFunction* function, const ScriptVariable* cell);

// Gives a text variable without a buffer one of its own of `size` bytes (at
// least 1), zero-filled. True when the variable has a buffer afterwards.
// Buffers made here and by nativeReplaceText count against the running
// program's allocation limit (script_allocations.h): past it they fail as a
// failed allocation.
bool nativeEnsureText(ScriptVariable* variable, int64_t size);
// Writes `text` (null: "") into a text variable, cut to its capacity and
// always ended; a variable without a buffer first gets one that holds the
// whole text. Returns the characters written, -1 when nothing could be.
int64_t nativeStoreText(ScriptVariable* variable, const char* text);
// Writes `text` (null: "") into the buffer a char* cell carries, cut to
// nativeCellTextCapacity and always ended; never allocates. Returns the
// characters written, -1 when the cell carries no buffer.
int64_t nativeWriteCellText(ScriptFunction* function, ScriptVariable* cell, const char* text);
// Lets go of a text variable's buffer (freed when the variable owns it; a
// parameter cell only borrows its buffer): the variable holds no text after.
void nativeReleaseText(ScriptVariable* variable);
// Gives a text variable a buffer of its own holding `length` bytes and a
// terminator, after letting go of the one it had. False (and no text) when
// memory runs out or for another kind of variable.
bool nativeReplaceText(ScriptVariable* variable, const void* bytes, int64_t length);

// ---- arrays, structures and storage ----

// Elements of an int or float array (count x row length), of a structure
// variable (its storage over its definition's size); 0 for another variable
// or without storage.
int64_t nativeElementCount(const ScriptFunction* function, const ScriptVariable* variable);
// Row length of an int or float array: the second dimension, 1 for an array
// of one dimension; 0 for another variable.
int32_t nativeRowLength(const ScriptVariable* variable);
// The structure definition of a structure variable, from the definition
// tables `function` sees (else those of its machine); null without one.
const ScriptStructDef* nativeStructDefinition(const ScriptFunction* function, const ScriptVariable* variable);
// Bytes of one element of a structure variable (its definition's size); 0
// without a definition.
int32_t nativeStructSize(const ScriptFunction* function, const ScriptVariable* variable);
// Bytes of storage behind a text, array or structure variable; 0 for another
// variable or without storage.
int64_t nativeVariableBytes(const ScriptFunction* function, const ScriptVariable* variable);
// The storage itself, its size in `bytes`; null (and 0) as above.
uint8_t* nativeVariableStorage(const ScriptFunction* function, ScriptVariable* variable, int64_t* bytes);

// ---- bounded writes of elements ----

// Copies `count` values into elements first, first + 1, ... of an int
// (float) array, cut to the array. Returns the elements written; 0 when
// `first` is outside the array, for another variable or for a negative count.
int64_t nativeWriteInts(ScriptVariable* variable, int64_t first, const int32_t* values, int64_t count);
int64_t nativeWriteFloats(ScriptVariable* variable, int64_t first, const float* values, int64_t count);
// Copies `count` bytes into a variable's storage from byte `offset` on, cut to
// the storage. Returns the bytes written; 0 when `offset` is outside it.
int64_t nativeWriteBytes(const ScriptFunction* function, ScriptVariable* variable, int64_t offset, const void* bytes,
                         int64_t count);

// ---- variables by number ----

// Variable numbers of the memory natives: 0 to 32,767 a local of the running
// function, 32,768 + n the program's global n.
constexpr int32_t kNativeGlobalNumberBase = 32768;

// Local `index` of `function`; null outside 0 .. localCount - 1.
ScriptVariable* nativeLocalVariable(ScriptFunction* function, int64_t index);
// Global `index` of the program of `function`; null outside its globals (those
// of its machine, else those the function has seen).
ScriptVariable* nativeGlobalVariable(ScriptFunction* function, int64_t index);
// Globals of the program of `function`, as nativeGlobalVariable counts them.
int32_t nativeGlobalCount(const ScriptFunction* function);
// The variable a memory-native number names; null when there is none.
ScriptVariable* nativeNumberedVariable(ScriptFunction* function, int64_t number);
// Index of the local (global) named `name`; -1 when there is none.
int32_t nativeLocalIndex(const ScriptFunction* function, const char* name);
int32_t nativeGlobalIndex(const ScriptFunction* function, const char* name);

// Bytes a variable occupies as scripts measure it: int and float 4, a text
// its capacity (nativeTextCapacity), an int or float array 4 per element, a
// structure its storage; 0 for any other variable.
int64_t nativeVariableSize(const ScriptFunction* function, const ScriptVariable* variable);

// ---- shared text buffers ----
//
// A text buffer that two variables share (the pointer slots of the memory
// natives) belongs to the natives' shared-buffer registry, not to either
// variable: the variables only borrow it (their `count` is -1, so neither the
// runtime nor a free releases it), and it lives until the player exits. Its
// capacity stays known to the API, so natives write into it up to its full
// size while compiled code, which sees no capacity, writes no further than
// its terminator.

// Hands the buffer of text variable `variable` to the registry (once; a
// buffer already there stays as it is) and returns it: the registry keeps a
// copy of the same capacity (plus a terminator nothing writes) and the
// variable borrows the copy. Null for a variable without a buffer of its own.
char* nativeShareText(const ScriptFunction* function, ScriptVariable* variable);
// Points text variable `variable` at `shared` (a registered buffer or null),
// after freeing a buffer of its own. False for another kind of variable or a
// buffer the registry does not hold.
bool nativeBorrowSharedText(ScriptVariable* variable, char* shared);
// Capacity of a registered buffer; 0 for any other pointer.
int64_t nativeSharedTextCapacity(const char* text);

// ---- vector, matrix, pixel and quaternion cells ----

// The floats of a structure argument cell (a vector, matrix, pixel,
// quaternion or any structure passed whole) when its storage holds at least
// `count` floats; null otherwise. Reads and writes of the first `count`
// floats stay inside the variable the cell names.
float* nativeCellFloats(const ScriptFunction* function, ScriptVariable* cell, int count);
// The built-in structure a cell holds (kStructVector, kStructMatrix,
// kStructPixel, kStructQuaternion, or another definition's index); -1 for a
// cell that holds no structure.
int32_t nativeCellStructKind(const ScriptVariable* cell);

// ---- reading texts ----

// The text a char* cell carries, read no further than its capacity
// (nativeCellTextCapacity): up to its terminator or the end of its buffer;
// "" without a text.
std::string nativeCellText(ScriptFunction* function, const ScriptVariable* cell);
// The same for a text variable (nativeTextCapacity).
std::string nativeVariableText(const ScriptVariable* variable);
// Writable bytes of the buffer a char* cell carries: its text and
// nativeCellWritableBytes; null (and 0) without one.
char* nativeCellBuffer(ScriptFunction* function, ScriptVariable* cell, int64_t* capacity);
