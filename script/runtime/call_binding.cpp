// Calls at run time: arguments stored into the callee's 16 parameter cells by
// each cell's type, variadic argument lists built at the first call, text
// buffers handed back after a call, the call nodes of the tree evaluators and
// the calls written in token text (texts passed by copy and copied back).
#include "script/runtime/call_binding.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "script/compiler/compiler_text.h"
#include "script/driver/call_compile.h"
#include "script/runtime/expr_eval.h"
#include "script/runtime/run_script.h"
#include "script/runtime/run_shape.h"
#include "script/runtime/save_stack.h"
#include "script/runtime/script_threads.h"
#include "script/runtime/string_intrinsics.h"
#include "script/runtime/token_eval.h"
#include "script/trees/expr_tree.h"
#include "script/trees/native_lookup.h"
#include "script/trees/run_error.h"

namespace {

constexpr int kVariadicTextLimit = 1023;  // argument text of a variadic list
constexpr int kTextCallLimit = 511;       // argument text of a call in token text

void indexError(const ScriptFunction* function)
{
    reportIndexOutOfBounds(function != nullptr ? function->name : nullptr);
}

// Zeroed storage a structure cell points at when the script's element index
// leaves the variable: the callee reads zeros and its writes go nowhere.
// Blocks are never moved or freed while the thread lives, since cells of
// calls still running may point at them; a larger need adds a larger block.
uint8_t* zeroStorage(int64_t bytes)
{
    thread_local std::vector<std::vector<uint8_t>> blocks;
    if (bytes < 64) bytes = 64;
    if (blocks.empty() || static_cast<int64_t>(blocks.back().size()) < bytes)
        blocks.emplace_back(static_cast<size_t>(bytes));
    std::vector<uint8_t>& block = blocks.back();
    std::memset(block.data(), 0, block.size());
    return block.data();
}

// Position and field of the selector of a structure reference, cached in the node.
int selectorField(ScriptExprNode* node, const char* text, int length)
{
    if (node->selectorPos == kExprSelectorUnknown)
        node->selectorPos = length > 2 ? findTopLevelEitherChar(nullptr, text, 2, length - 2, '~', '@') : -1;
    const int p = node->selectorPos;
    if (p >= 0) return p + 1 < length ? static_cast<unsigned char>(text[p + 1]) - 128 : -1;
    if (p < -1) {
        const int q = p + 10000;
        return q + 1 < length ? static_cast<unsigned char>(text[q + 1]) : -1;
    }
    return -1;
}

bool hasSelector(const ScriptExprNode* node)
{
    return node->selectorPos != -1 && node->selectorPos != kExprSelectorUnknown;
}

// Element index of a structure reference: the index tree built once and kept
// in the node, or (byText) the index text evaluated each time.
int32_t structElement(ScriptFunction* caller, ScriptExprNode* node, const char* text, int length, bool byText)
{
    if (length < 4 || text[2] != ':' || text[3] != '(') return 0;
    int close = findTokenSeparator(text, 3, length, ')');
    if (close < 0) close = length;
    if (byText) return evalTextInt(caller, text, 4, close - 4);
    if (node->elementIndex == nullptr) {
        node->elementIndex = buildScalarExpr(caller, text, 4, close - 4);
        if (node->elementIndex != nullptr) annotateExpr(caller, 0, node->elementIndex);
    }
    return evalExprInt(caller, node->elementIndex);
}

// Points `cell` at the structure named by the node's reference (element and
// field as selected) inside the storage at `data` of `storage` bytes.
// `adoptType`: without a selector the cell takes the variable's type and
// structure. Returns false when nothing could be bound.
bool bindStructAddress(ScriptFunction* caller, ScriptVariable* cell, ScriptExprNode* node, const ScriptVariable* v,
                       void* data, int64_t storage, bool byText, bool adoptType)
{
    const char* text = node->text;
    const ScriptStructDef* d = variableStructDef(caller, v);
    if (text == nullptr || d == nullptr || data == nullptr) return false;
    const int length = static_cast<int>(std::strlen(text));
    const int32_t e = structElement(caller, node, text, length, byText);
    const int field = selectorField(node, text, length);
    const bool selected = hasSelector(node);
    int64_t offset = static_cast<int64_t>(e) * d->byteSize;
    bool inside = e >= 0 && d->byteSize > 0;
    if (selected) {
        inside = inside && field >= 0 && field < d->fieldCount && field < kScriptFieldSlots;
        if (inside) offset = (static_cast<int64_t>(e) * (d->byteSize / 4) + d->fieldOffsets[field]) * 4;
    }
    inside = inside && offset >= 0 && offset < storage;
    uint8_t* address;
    int64_t bytes;
    if (inside) {
        address = static_cast<uint8_t*>(data) + offset;
        bytes = storage - offset;
        if (selected && d->fieldTypes[field] == kVarText && d->fieldCounts[field] > 0 && d->fieldCounts[field] < bytes)
            bytes = d->fieldCounts[field];
    } else {
        indexError(caller);
        bytes = d->byteSize > 0 ? d->byteSize : 4;
        address = zeroStorage(bytes);
    }
    cell->floatData = reinterpret_cast<float*>(address);
    cell->intData = reinterpret_cast<int32_t*>(address);
    cell->text = reinterpret_cast<char*>(address);
    cell->count = bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
    if (!selected && adoptType) {
        cell->type = v->type;
        cell->structIndex = v->structIndex;
    }
    return true;
}

// A private copy of a text for a cell without textParameter.
void bindTextCopy(ScriptVariable* cell, const ScriptVariable* v)
{
    if (v->text == nullptr) {
        cell->text = nullptr;
        cell->count = v->count;
        return;
    }
    const int64_t size = textCapacity(v);
    char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
    if (buffer == nullptr) return;
    std::memcpy(buffer, v->text, static_cast<size_t>(size));
    buffer[size - 1] = '\0';
    cell->text = buffer;
    cell->count = static_cast<int32_t>(size);
}

void bindLiteral(ScriptVariable* cell, const ScriptExprNode* node)
{
    if (node->text == nullptr) return;
    size_t length = std::strlen(node->text);
    if (cell->textParameter) {
        cell->text = node->text;
        cell->literalText = 1;
    } else {
        char* buffer = static_cast<char*>(std::calloc(kTextArgumentBufferSize, 1));
        if (buffer == nullptr) return;
        if (length > static_cast<size_t>(kTextArgumentBufferSize - 1)) length = kTextArgumentBufferSize - 1;
        std::memcpy(buffer, node->text, length);
        cell->text = buffer;
    }
    cell->count = static_cast<int32_t>(length + 1);
}

void bindText(ScriptFunction* caller, ScriptVariable* cell, ScriptExprNode* node, bool recursive)
{
    if (node->index < 0) {
        bindLiteral(cell, node);
        return;
    }
    if (node->text == nullptr) return;
    const char letter = node->text[0];
    if (recursive && letter != 'G' && letter != 'V') return;
    ScriptVariable* v = findVariableByRef(caller, node->text);
    if (v == nullptr) return;
    if (!cell->textParameter) {
        bindTextCopy(cell, v);
        return;
    }
    if (!recursive && v->structIndex >= 0) {
        bindStructAddress(caller, cell, node, v, v->intData, structVariableBytes(caller, v), true, true);
        return;
    }
    cell->text = v->text;
    cell->count = v->count;
    cell->literalText = v->literalText;  // a parameter that carries a literal passes it on
}

// The saved copy pushRecursionFrame made of the caller's local or parameter
// cell at the level just pushed; null when there is none.
const ScriptVariable* savedCopy(ScriptFunction* f, char letter, int index)
{
    const int d = f->recursionDepth - 1;
    if (d < 0 || d >= kScriptRecursionDepth) return nullptr;
    if (letter == 'V') {
        if (f->recursionLocals == nullptr || index < 0 || index >= f->localCount) return nullptr;
        return &f->recursionLocals[index + f->localCount * d].cell;
    }
    if (letter == 'P') {
        if (f->recursionParams == nullptr || index < 0 || index >= f->paramCount) return nullptr;
        return &f->recursionParams[index + f->paramCount * d];
    }
    return nullptr;
}

void bindStruct(ScriptFunction* caller, ScriptVariable* cell, ScriptExprNode* node, bool recursive)
{
    if (node->text == nullptr) return;
    ScriptVariable* v = findVariableByRef(caller, node->text);
    if (v == nullptr) return;
    const ScriptVariable* storage = v;
    if (recursive) {
        const ScriptVariable* saved =
            savedCopy(caller, node->text[0], (static_cast<unsigned char>(node->text[1]) + 128) & 0xFF);
        if (saved != nullptr && saved->floatData != nullptr) storage = saved;
    }
    bindStructAddress(caller, cell, node, v, storage->floatData, structVariableBytes(caller, storage), recursive, true);
}

// Content of a quoted literal item of token text: from after its first
// double quote to the next unescaped one (or the end), with a backslash and
// n read as carriage return and line feed and a backslash before a quote or
// an apostrophe dropped, as the compiler reads string literals. Written here
// rather than into the shared workspace texts: calls may run on several threads.
void literalContent(const char* item, char* out, size_t capacity)
{
    const char* p = std::strchr(item, '"');
    p = p != nullptr ? p + 1 : item;
    size_t n = 0;
    auto put = [&](char c) {
        if (n + 1 < capacity) out[n++] = c;
    };
    for (; *p != '\0' && *p != '"'; p++) {
        if (*p == '\\' && p[1] == 'n') {
            put('\r');
            put('\n');
            p++;
        } else if (*p == '\\' && (p[1] == '"' || p[1] == '\'')) {
            put(p[1]);
            p++;
        } else {
            put(*p);
        }
    }
    out[n] = '\0';
}

// Field type of the selector of a reference item, -1 without one, -2 when the
// variable has no structure.
int selectedFieldType(ScriptFunction* caller, const char* item, const ScriptVariable* v)
{
    const int length = static_cast<int>(std::strlen(item));
    const int p = length > 2 ? findTopLevelEitherChar(nullptr, item, 2, length - 2, '~', '@') : -1;
    if (p == -1) return -1;
    const int at = p >= 0 ? p : p + 10000;
    if (at + 1 >= length) return -1;
    const unsigned char byte = static_cast<unsigned char>(item[at + 1]);
    const int field = p >= 0 ? byte - 128 : byte;
    const ScriptStructDef* d = variableStructDef(caller, v);
    if (d == nullptr) return -2;
    if (field < 0 || field >= d->fieldCount || field >= kScriptFieldSlots) return -2;
    return d->fieldTypes[field];
}

// Token-text calls in progress on this thread: the private text buffers made
// for each callee's cells, released by the matching finish. Calls nest (a
// function may call itself this way), so each bind starts with a mark entry
// (cell -1) and its finish stops there.
struct PendingText {
    ScriptFunction* callee;
    int cell;
    char* buffer;
    char letter;  // 'G', 'V' or 'P' when the item named a variable, else 0
    int index;
};
thread_local std::vector<PendingText> pendingTexts;

}  // namespace

[[gnu::noinline]] void bindTextOrStructArgument(ScriptFunction* caller, ScriptVariable* cell, ScriptExprNode* node,
                                                bool recursive)
{
    cell->literalText = 0;
    if (cell->type == kVarText) bindText(caller, cell, node, recursive);
    else bindStruct(caller, cell, node, recursive);
}

void bindCallArguments(ScriptFunction* caller, ScriptFunction* callee, ScriptExprNode* first)
{
    bindArgumentsInline<false>(caller, callee, first);
}

void bindRecursiveCallArguments(ScriptFunction* caller, ScriptFunction* callee, ScriptExprNode* first)
{
    bindArgumentsInline<true>(caller, callee, first);
}

void adoptTextArguments(ScriptFunction* caller, ScriptFunction* callee, ScriptExprNode* first)
{
    if (caller == nullptr || callee == nullptr) return;
    int i = 0;
    for (ScriptExprNode* node = first; node != nullptr && i < kScriptMaxParams; node = node->link, i++) {
        ScriptVariable* cell = &callee->params[i];
        if (cell->type != kVarText) continue;
        if (node->index >= 0 && node->text != nullptr && (node->text[0] == 'G' || node->text[0] == 'V')) {
            ScriptVariable* v = findVariableByRef(caller, node->text);
            if (v != nullptr && v->structIndex < 0 && v->text == nullptr && cell->text != nullptr) {
                v->text = cell->text;  // a buffer the callee made becomes the variable's
                v->count = cell->count;
            }
        }
        cell->text = nullptr;
    }
    const int n = callee->paramCount < kScriptMaxParams ? callee->paramCount : kScriptMaxParams;
    for (int k = 0; k < n; k++) callee->params[k].text = nullptr;
}

bool isTextArgument(ScriptFunction* caller, const char* item)
{
    if (caller == nullptr || item == nullptr) return false;
    if (item[0] == '"') return true;
    const ScriptVariable* v = findVariableByRef(caller, item);
    if (v == nullptr || std::strlen(item) < 2) return false;
    const int fieldType = selectedFieldType(caller, item, v);
    if (fieldType == -1) return v->type == kVarText;
    return fieldType == kVarText;
}

bool isStructArgument(ScriptFunction* caller, const char* item)
{
    if (caller == nullptr || item == nullptr) return false;
    const ScriptVariable* v = findVariableByRef(caller, item);
    if (v == nullptr || std::strlen(item) < 2) return false;
    const int fieldType = selectedFieldType(caller, item, v);
    if (fieldType == -1) return v->type == kVarStruct;
    return fieldType == 128 + kStructVector || fieldType == 128 + kStructMatrix || fieldType == 128 + kStructPixel;
}

// Kept out of line: its working texts must not stay on the stack of the call
// that binds the list (argument values may run further calls).
[[gnu::noinline]] ScriptExprNode* buildVariadicArguments(ScriptFunction* caller, ScriptFunction* callee,
                                                         const char* text)
{
    if (caller == nullptr || callee == nullptr || text == nullptr || text[0] == '\0') return nullptr;
    char copy[kVariadicTextLimit + 1];
    size_t length = std::strlen(text);
    if (length > static_cast<size_t>(kVariadicTextLimit)) length = kVariadicTextLimit;
    std::memcpy(copy, text, length);
    copy[length] = '\0';

    ScriptExprNode* first = newExprNode();
    first->argumentCells = new ScriptVariable[kScriptMaxParams];
    for (int k = 0; k < kScriptMaxParams; k++) initScriptVariable(&first->argumentCells[k]);
    ScriptExprNode* node = first;
    const int end = static_cast<int>(length);
    int from = 0;
    for (int i = 0; i < kScriptMaxParams; i++) {
        const int comma = findTokenSeparator(copy, from, end, ',');
        const int stop = comma >= 0 ? comma : end;
        char item[kVariadicTextLimit + 1];
        std::memcpy(item, copy + from, static_cast<size_t>(stop - from));
        item[stop - from] = '\0';

        const int type = isTextArgument(caller, item)     ? kVarText
                         : isStructArgument(caller, item) ? kVarStruct
                                                          : kVarFloat;
        first->argumentCells[i].type = type;
        if (type == kVarFloat) {
            node->right = buildScalarExpr(caller, item);
            if (node->right != nullptr) annotateExpr(caller, 0, node->right);
        } else if (type == kVarText) {
            callee->hasTextArgs = 1;
            if (item[0] == 'G' || item[0] == 'P' || item[0] == 'V') {
                node->text = strdup(item);
                node->index = (static_cast<unsigned char>(item[1]) + 128) & 0xFF;
            } else {
                char content[kVariadicTextLimit + 1];
                literalContent(item, content, sizeof content);
                node->text = strdup(content);
                node->index = kLiteralArgumentIndex;
            }
        } else {
            node->text = strdup(item);
        }
        if (comma < 0) break;
        from = comma + 1;
        if (i + 1 < kScriptMaxParams) {  // further items past the 16 cells are left out
            node->link = newExprNode();
            node = node->link;
        }
    }
    return first;
}

ScriptExprNode* bindVariadicCall(ScriptFunction* caller, ScriptFunction* callee, ScriptExprNode* call,
                                 const char* argumentText)
{
    if (caller == nullptr || callee == nullptr || call == nullptr) return nullptr;
    if (call->link == nullptr && argumentText != nullptr && argumentText[0] != '\0')
        call->link = buildVariadicArguments(caller, callee, argumentText);  // works on its own copy
    ScriptExprNode* list = call->link;
    if (list == nullptr || list->argumentCells == nullptr) return list;
    for (int k = 0; k < kScriptMaxParams; k++) {
        callee->params[k].type = list->argumentCells[k].type;
        callee->params[k].textParameter = 1;
    }
    bindCallArguments(caller, callee, list);
    return list;
}

void bindTextCallArguments(ScriptFunction* caller, ScriptFunction* callee, const char* arguments)
{
    if (callee == nullptr) return;
    pendingTexts.push_back({callee, -1, nullptr, '\0', -1});
    for (int k = 0; k < kScriptMaxParams; k++) {
        callee->params[k].text = nullptr;
        callee->params[k].literalText = 0;  // the cells get private copies
        callee->params[k].intValue = 0;
        callee->params[k].floatValue = 0.0f;
    }
    if (caller == nullptr || arguments == nullptr || arguments[0] == '\0') return;
    // Held on the heap: the argument values may run further calls.
    const std::string copy(arguments, strnlen(arguments, kTextCallLimit));
    const int end = static_cast<int>(copy.size());
    int from = 0;
    for (int i = 0; i < kScriptMaxParams; i++) {
        const int comma = findTokenSeparator(copy.c_str(), from, end, ',');
        const int stop = comma >= 0 ? comma : end;
        ScriptVariable* cell = &callee->params[i];
        const char letter = copy[from];
        const bool named = stop - from >= 2 && (letter == 'G' || letter == 'V' || letter == 'P');
        switch (cell->type) {
        case kVarInt: cell->intValue = evalTextInt(caller, copy.c_str(), from, stop - from); break;
        case kVarFloat: cell->floatValue = evalTextFloat(caller, copy.c_str(), from, stop - from); break;
        case kVarText: {
            char* buffer = static_cast<char*>(std::calloc(kTextArgumentBufferSize, 1));
            if (buffer == nullptr) break;
            const std::string item = copy.substr(static_cast<size_t>(from), static_cast<size_t>(stop - from));
            const ScriptVariable* v = named ? findVariableByRef(caller, item.c_str()) : nullptr;
            if (item.find('"') != std::string::npos) {
                literalContent(item.c_str(), buffer, kTextArgumentBufferSize);
            } else if (v != nullptr && v->text != nullptr) {
                size_t n = strnlen(v->text, static_cast<size_t>(textCapacity(v)));
                if (n > static_cast<size_t>(kTextArgumentBufferSize - 1)) n = kTextArgumentBufferSize - 1;
                std::memcpy(buffer, v->text, n);
            }
            cell->text = buffer;
            cell->count = kTextArgumentBufferSize;
            pendingTexts.push_back({callee, i, buffer, named ? letter : '\0',
                                    named ? (static_cast<unsigned char>(item[1]) + 128) & 0xFF : -1});
            break;
        }
        case kVarStruct: {
            char item[3] = {copy[from], stop - from >= 2 ? copy[from + 1] : '\0', '\0'};
            ScriptVariable* v = named ? findVariableByRef(caller, item) : nullptr;
            if (v == nullptr) break;
            cell->floatData = v->floatData;
            cell->intData = v->intData;
            cell->type = v->type;
            cell->structIndex = v->structIndex;
            const int64_t bytes = structVariableBytes(caller, v);
            cell->count = bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
            // An int or float array is carried with its element count and row
            // length: the cell's elements are then checked against exactly it.
            if (v->type == kVarIntArray || v->type == kVarFloatArray) {
                cell->count = v->count;
                cell->rowLength = v->rowLength;
            }
            break;
        }
        default: break;
        }
        if (comma < 0) break;
        from = comma + 1;
    }
}

void finishTextCallArguments(ScriptFunction* caller, ScriptFunction* callee, const char*)
{
    if (callee == nullptr) return;
    while (!pendingTexts.empty() && pendingTexts.back().callee == callee) {
        const PendingText p = pendingTexts.back();
        pendingTexts.pop_back();
        if (p.cell < 0) break;  // the mark of this call's bind
        ScriptVariable* cell = &callee->params[p.cell];
        if (caller != nullptr && (p.letter == 'G' || p.letter == 'V') && cell->text != nullptr) {
            const char reference[3] = {p.letter, static_cast<char>(p.index + 128), '\0'};
            ScriptVariable* v = findVariableByRef(caller, reference);
            const int64_t capacity = textCapacity(v);
            if (v != nullptr && capacity > 0 && v->text != cell->text) {
                size_t n = strnlen(cell->text, kTextArgumentBufferSize);
                if (static_cast<int64_t>(n) > capacity - 1) n = static_cast<size_t>(capacity - 1);
                std::memmove(v->text, cell->text, n);
                v->text[n] = '\0';
            }
        }
        std::free(p.buffer);
        if (cell->text == p.buffer) cell->text = nullptr;
    }
    const int n = callee->paramCount < kScriptMaxParams ? callee->paramCount : kScriptMaxParams;
    for (int k = 0; k < n; k++) callee->params[k].text = nullptr;
}

namespace {

template <typename T>
T runCallee(ScriptFunction* callee, int32_t* block)
{
    if constexpr (std::is_same_v<T, float>) return runScriptFloat(callee, block);
    else return runScriptInt(callee, block);
}

template <typename T>
[[gnu::noinline]] T variadicCall(ScriptFunction* caller, ScriptFunction* callee, ScriptExprNode* call)
{
    ScriptExprNode* list = bindVariadicCall(caller, callee, call, call->text);
    const T result = runCallee<T>(callee, caller->extraBlock);
    if (callee->hasTextArgs) adoptTextArguments(caller, callee, list);
    return result;
}

template <typename T>
T evalCall(ScriptFunction* caller, ScriptExprNode* call)
{
    if (caller == nullptr || call == nullptr) return T(0);
    ScriptFunction* callee = calleeAt(caller, call->index);
    if (callee == nullptr) return T(0);
    SharedCallGuard shared(callee);  // from the binding to the hand-back
    if (!shared.entered()) return T(0);
    ScriptExprNode* const arguments = call->link;
    if (call->kind == EXPR_RECURSIVE_CALL) {
        const uint8_t shape = runShapeOf(callee);
        if constexpr (std::is_same_v<T, float>) {
            // The same steps as below, the callee's run and the calls of its
            // return line made in one C++ frame a level.
            if ((shape & kShapeSelfSum) && callee->nativeKind == 0 && !callee->variadic)
                return runSelfSumLevel(caller, callee, arguments);
        }
        ValueRecursionFrame values;
        if ((shape & kShapeValueFrame) && takeValueRecursionFrame(callee, &values)) {
            if (arguments != nullptr) bindArgumentsInline<true>(caller, callee, arguments);
            const T result = runCallee<T>(callee, caller->extraBlock);
            if (arguments != nullptr && callee->hasTextArgs) adoptTextArguments(caller, callee, arguments);
            popValueRecursionFrame(callee, values);
            return result;
        }
        if (!pushRecursionFrame(callee)) return T(0);  // all levels in use: the call is refused
        if (arguments != nullptr) bindArgumentsInline<true>(caller, callee, arguments);
        const T result = runCallee<T>(callee, caller->extraBlock);
        if (arguments != nullptr && callee->hasTextArgs) adoptTextArguments(caller, callee, arguments);
        popRecursionFrame(callee);
        return result;
    }
    if (!callee->variadic) [[likely]] {
        if (arguments != nullptr) bindArgumentsInline<false>(caller, callee, arguments);
        const T result = runCallee<T>(callee, caller->extraBlock);
        if (arguments != nullptr && callee->hasTextArgs) adoptTextArguments(caller, callee, arguments);
        return result;
    }
    return variadicCall<T>(caller, callee, call);
}

}  // namespace

float evalCallNodeFloat(ScriptFunction* caller, ScriptExprNode* call) { return evalCall<float>(caller, call); }

int32_t intCallArgument(ScriptFunction* caller, ScriptExprNode* call)
{
    if (isIntNativeCall(caller, call)) return evalExprInt(caller, call);
    return scriptFloatToInt(evalExprFloat(caller, call));
}

int32_t evalCallInt(ScriptFunction* caller, ScriptExprNode* call) { return evalCall<int32_t>(caller, call); }
