// The translator's lists, line emission, the temporary registers r0 to r31
// and the pooled temporary strings.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/text_scan.h"
#include "render/shaderscript/shader_internal.h"

// Holds the storage and output layer under the statement translation: growable tables, linked
// lists of lines, symbols, names and macros, the r0 to r31 bookkeeping and pooled scratch strings.
// Text comes in through the emit functions, is finished in the compiler's lineBuffer and ends as a
// node of a line list. Pool overflows are only flagged when they happen, so a translation step
// runs resetTempStrings first, then its work, then checkTempStrings to turn a flag into a syntax
// error. Running out of memory aborts for list nodes but is returned as false for tables.
bool growShaderTable(void** items, int32_t* capacity, int count, int limit, int entrySize)
{
    if (count < 0 || count > limit) return false;
    if (count <= *capacity) return true;
    // Grow geometrically, never past the limit; a table of large entries (the
    // routine records) starts with room for one.
    int first = entrySize > 0 && entrySize < 4096 / 16 ? 16 : (entrySize >= 4096 ? 1 : 4096 / entrySize);
    // With 1000-byte entries the first allocation has room for 4. A table of 16 small entries
    // asked for 17 doubles to 32, or stops at 20 if that is the limit. Since count was checked
    // against limit above, the clamp cannot cut room below count.
    int room = *capacity < first ? first : *capacity * 2;
    if (room < count) room = count;
    if (room > limit) room = limit;
    void* grown = realloc(*items, (size_t)room * (size_t)entrySize);
    // A failed realloc leaves the old block alive, and neither *items nor *capacity has changed,
    // so the caller's table stays usable.
    if (!grown) return false;
    // Only the added tail is zeroed; realloc leaves it undefined, while the entries before the old
    // capacity must keep their contents.
    memset((char*)grown + (size_t)*capacity * (size_t)entrySize, 0, (size_t)(room - *capacity) * (size_t)entrySize);
    *items = grown;
    *capacity = room;
    return true;
}

// ---------------------------------------------------------------------------
// Line lists.

namespace {

// Allocates just the bytes the text needs, so a node is usually shorter than sizeof(TextLineNode).
// Copying a whole node by value or lengthening its text in place would run past the block. Null
// counts as an empty line, and longer text is cut at kShaderLineSize - 1 characters.
TextLineNode* newLineNode(const char* source)
{
    if (!source) source = "";
    const size_t length = strnlen(source, (size_t)kShaderLineSize - 1);
    TextLineNode* node = (TextLineNode*)malloc(offsetof(TextLineNode, text) + length + 1);
    if (!node) abort();  // the translator has no way on without its lines
    node->next = node->previous = nullptr;
    memcpy(node->text, source, length);
    node->text[length] = 0;
    return node;
}

}  // namespace

// Repeats the size computation of newLineNode, including the null and cut cases; the two must
// change together.
size_t lineNodeBytes(const char* text)
{
    return offsetof(TextLineNode, text) + strnlen(text ? text : "", (size_t)kShaderLineSize - 1) + 1;
}

void appendLineNode(TextLineList* list, const char* source)
{
    TextLineNode* node = newLineNode(source);
    node->previous = list->tail;
    if (list->tail) list->tail->next = node;
    else list->head = node;
    list->tail = node;
    list->count++;
    // Dropping the cached position makes the next lineNodeAt start again from the head.
    list->currentIndex = -1;
    list->cursor = nullptr;
}

void prependLineNode(TextLineList* list, const char* source)
{
    TextLineNode* node = newLineNode(source);
    node->next = list->head;
    if (list->head) list->head->previous = node;
    else list->tail = node;
    list->head = node;
    list->count++;
    // Here the reset is essential: every existing line moves up by one index, so a kept cursor
    // would answer for the wrong line.
    list->currentIndex = -1;
    list->cursor = nullptr;
}

void insertLineNodeAfter(TextLineList* list, TextLineNode* after, const char* text)
{
    if (!after) {
        prependLineNode(list, text);
        return;
    }
    TextLineNode* node = newLineNode(text);
    node->previous = after;
    node->next = after->next;
    // Inserting after the last node has to move tail as well, or the next append would link behind
    // the wrong line.
    if (after->next) after->next->previous = node;
    else list->tail = node;
    after->next = node;
    list->count++;
    list->currentIndex = -1;
    list->cursor = nullptr;
}

void clearLineList(TextLineList* list)
{
    TextLineNode* node = list->head;
    while (node) {
        // The link is read before the node is freed, as it lies inside the freed block.
        TextLineNode* next = node->next;
        free(node);
        node = next;
    }
    list->head = list->tail = list->cursor = nullptr;
    list->count = 0;
    list->currentIndex = -1;
}

TextLineNode* lineNodeAt(TextLineList* list, int index)
{
    if (index < 0 || index >= list->count) return nullptr;
    TextLineNode* node = list->head;
    int at = 0;
    if (list->currentIndex >= 0 && list->cursor) {  // walk from the line last reached
        node = list->cursor;
        at = list->currentIndex;
    }
    while (at < index && node) {
        node = node->next;
        at++;
    }
    while (at > index && node) {
        node = node->previous;
        at--;
    }
    list->cursor = node;
    list->currentIndex = node ? index : -1;
    return node;
}

// ---------------------------------------------------------------------------
// Conditional nodes, name lists, macros.

ConditionalNode* findOrAddShaderSymbol(ConditionalNodeList* list, const char* name)
{
    if (list->count > 0) {
        for (ConditionalNode* node = list->head; node; node = node->next)
            if (strcmp(node->name, name) == 0) return node;
    }
    // calloc leaves everything but the name and the links at zero, which is the state in which a
    // caller receives a symbol not seen before.
    ConditionalNode* node = (ConditionalNode*)calloc(1, sizeof(ConditionalNode));
    if (!node) abort();
    copyShaderText(node->name, (int)sizeof node->name, name);
    node->previous = list->tail;
    if (list->tail) list->tail->next = node;
    else list->head = node;
    list->tail = node;
    list->count++;
    return node;
}

void clearConditionalNodes(ConditionalNodeList* list)
{
    ConditionalNode* node = list->head;
    while (node) {
        ConditionalNode* next = node->next;
        free(node);
        node = next;
    }
    list->head = list->tail = nullptr;
    list->count = 0;
}

void appendShaderListNode(ShaderNameList* list, const char lines[4][128], const ShaderNameRecord* record)
{
    ShaderNameNode* node = (ShaderNameNode*)calloc(1, sizeof(ShaderNameNode));
    if (!node) abort();
    node->record = *record;
    // Each of the four lines is cut to 127 characters plus the terminator; the result of the copy
    // is not checked.
    for (int i = 0; i < 4; i++) copyShaderText(node->lines[i], 128, lines[i]);
    node->previous = list->tail;
    if (list->tail) list->tail->next = node;
    else list->head = node;
    list->tail = node;
    list->count++;
}

void clearShaderListNodes(ShaderNameList* list)
{
    ShaderNameNode* node = list->head;
    while (node) {
        ShaderNameNode* next = node->next;
        free(node);
        node = next;
    }
    list->head = list->tail = nullptr;
    list->count = 0;
}

void appendMacroRecord(ShaderMacroList* list, const ShaderMacro* macro)
{
    ShaderMacroNode* node = (ShaderMacroNode*)calloc(1, sizeof(ShaderMacroNode));
    if (!node) abort();
    node->macro = *macro;
    node->previous = list->tail;
    if (list->tail) list->tail->next = node;
    else list->head = node;
    list->tail = node;
    list->count++;
    list->currentIndex = -1;
}

// Starts a walk whose position is kept in the list itself, so only one walk per list can be under
// way. The returned pointer refers into the node and lives until clearMacroRecords.
ShaderMacro* firstMacroRecord(ShaderMacroList* list)
{
    list->cursor = list->head;
    list->currentIndex = list->cursor ? 0 : -1;
    return list->cursor ? &list->cursor->macro : nullptr;
}

ShaderMacro* nextMacroRecord(ShaderMacroList* list)
{
    // Once the walk has run off the end the cursor stays null, so further calls keep returning
    // null until firstMacroRecord starts over.
    if (list->cursor) list->cursor = list->cursor->next;
    list->currentIndex = list->cursor ? list->currentIndex + 1 : -1;
    return list->cursor ? &list->cursor->macro : nullptr;
}

void clearMacroRecords(ShaderMacroList* list)
{
    ShaderMacroNode* node = list->head;
    while (node) {
        ShaderMacroNode* next = node->next;
        free(node);
        node = next;
    }
    list->head = list->tail = list->cursor = nullptr;
    list->count = 0;
    list->currentIndex = -1;
}

// ---------------------------------------------------------------------------
// Emission.

namespace {

bool isIdentifierChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool containsShaderWord(const char* text, const char* word)
{
    size_t n = strlen(word);
    // strstr finds an empty word at every position, so it is ruled out before the search.
    if (n == 0) return false;
    for (const char* p = strstr(text, word); p; p = strstr(p + 1, word)) {
        // Both neighbours must be non-identifier characters: "if" inside "diffuse" is rejected
        // because of the "d" before it. The test for the start of the text comes first so that
        // p[-1] is never read there; at the end p[n] is the terminator, which counts as a
        // boundary.
        bool before = p == text || !isIdentifierChar(p[-1]);
        bool after = !isIdentifierChar(p[n]);
        if (before && after) return true;
    }
    return false;
}

bool shaderLineTakesNoTerminator(const char* text)
{
    size_t n = strlen(text);
    // The n > 0 test keeps text[n - 1] within the string for an empty line.
    if (n > 0 && (text[0] == '{' || text[0] == '}' || text[n - 1] == '{' || text[n - 1] == '}')) return true;
    return containsShaderWord(text, "for") || containsShaderWord(text, "while") || containsShaderWord(text, "if") ||
           containsShaderWord(text, "else");
}

namespace {

// An ARB instruction reads a source with one swizzle letter or four: a
// source swizzle of two or three letters repeats its last letter, as the
// D3D assembly reads it (".xy" is ".xyyy"). The destination keeps its mask.
std::string paddedArbSwizzles(const char* text)
{
    std::string line(text);
    size_t space = line.find(' ');
    if (space == std::string::npos || space == 0) return line;
    // Only a line whose first word consists of capitals, digits and underscores is taken for an
    // instruction; anything else is returned unchanged.
    for (size_t i = 0; i < space; i++)
        if (!((line[i] >= 'A' && line[i] <= 'Z') || line[i] == '_' || (line[i] >= '0' && line[i] <= '9'))) return line;
    std::string out = line.substr(0, space + 1);
    size_t from = space + 1;
    int index = 0;
    while (from <= line.size()) {
        size_t comma = line.find(',', from);
        if (comma == std::string::npos) comma = line.size();
        std::string operand = line.substr(from, comma - from);
        size_t dot = operand.rfind('.');
        size_t first = operand[0] == '-' ? 1 : 0;
        bool number =
            first < operand.size() && ((operand[first] >= '0' && operand[first] <= '9') || operand[first] == '.');
        // Operand 0 is the destination, whose mask must stay as written. "MUL r0.xy,r1.xy,r2.x"
        // becomes "MUL r0.xy,r1.xyyy,r2.x": two copies of "y" fill r1 up to four letters, and the
        // single letter of r2 is already valid.
        if (index > 0 && dot != std::string::npos && dot > 0 && !number) {
            std::string letters = operand.substr(dot + 1);
            bool swizzle = (letters.size() == 2 || letters.size() == 3) &&
                           letters.find_first_not_of("xyzwrgba") == std::string::npos;
            if (swizzle) operand += std::string(4 - letters.size(), letters.back());
        }
        out += operand;
        if (comma < line.size()) out += ',';
        from = comma + 1;
        index++;
    }
    return out;
}

void appendEmitted(ShaderCompiler* compiler, TextLineList* list, const char* text, bool terminate)
{
    // Declared outside the branch because text may point into it until the end of the function.
    std::string padded;
    if (isArbAssembly(compiler)) {
        // Padding has to come before the ";" is added: a last operand ending in "xy;" would no
        // longer be recognised as a swizzle.
        padded = paddedArbSwizzles(text);
        text = padded.c_str();
    }
    bool fits = copyShaderText(compiler->lineBuffer, kShaderLineSize, text);
    if (fits && terminate) fits = appendShaderText(compiler->lineBuffer, kShaderLineSize, ";");
    if (!fits) setShaderSyntaxError(compiler, text);
    // A line that did not fit is still appended in its cut form; the syntax error set above is
    // what marks the result as bad.
    appendLineNode(list, compiler->lineBuffer);
    // While counting is on, each emitted line adds one slot, whatever it holds, except lines
    // containing "texld".
    if (compiler->countInstructionSlots && !strstr(text, "texld")) compiler->instructionSlotCount++;
}

}  // namespace

void emitShaderLine(ShaderCompiler* compiler, TextLineList* list, const char* text)
{
    appendEmitted(compiler, list, text ? text : "", false);
}

void emitShaderStatement(ShaderCompiler* compiler, TextLineList* list, const char* text)
{
    if (!text) text = "";
    // With highLevelStatements set, "r0 = r1" goes out as "r0 = r1;". The exception for block
    // lines applies to target 1 alone; on other targets even a lone "}" gets its ";".
    bool terminate = compiler->highLevelStatements && !(compiler->target == 1 && shaderLineTakesNoTerminator(text));
    appendEmitted(compiler, list, text, terminate);
}

namespace {

// Formats into line (kShaderLineSize bytes); false, with a syntax error naming
// the statement being translated, when the line does not fit.
bool formatTranslatedLine(ShaderCompiler* compiler, char* line, const char* format, va_list args)
{
    int n = vsnprintf(line, kShaderLineSize, format, args);
    // vsnprintf returns the length the full text would have had, so a result equal to
    // kShaderLineSize already means the last character was lost to the terminator.
    if (n < 0 || n >= kShaderLineSize) {
        setShaderSyntaxError(compiler, compiler->currentStatement[0] ? compiler->currentStatement : line);
        return false;
    }
    return true;
}

}  // namespace

void emitStatementf(ShaderCompiler* compiler, TextLineList* list, const char* format, ...)
{
    // A local buffer lets the arguments point into compiler->lineBuffer, which the emit call
    // overwrites. A line that just fits here can still overflow when the ";" is added;
    // appendEmitted reports that case.
    char line[kShaderLineSize];
    va_list args;
    va_start(args, format);
    formatTranslatedLine(compiler, line, format, args);  // a line that does not fit is kept cut
    va_end(args);
    emitShaderStatement(compiler, list, line);
}

void emitLinef(ShaderCompiler* compiler, TextLineList* list, const char* format, ...)
{
    char line[kShaderLineSize];
    va_list args;
    va_start(args, format);
    formatTranslatedLine(compiler, line, format, args);
    va_end(args);
    emitShaderLine(compiler, list, line);
}

bool formatShaderLine(ShaderCompiler* compiler, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Writes straight into lineBuffer, so no argument may point there, and the text lasts only
    // until the next emitted line replaces it.
    int n = vsnprintf(compiler->lineBuffer, kShaderLineSize, format, args);
    va_end(args);
    if (n < 0 || n >= kShaderLineSize) {
        setShaderSyntaxError(compiler, compiler->lineBuffer);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Temporaries.

int allocTempRegister(ShaderCompiler* compiler)
{
    // Takes the lowest register that is neither reserved nor in use; tempFloor plays no part in
    // the choice. The caller must handle -1 when none is left.
    for (int i = 0; i < kShaderTempRegisters; i++) {
        if (compiler->tempReserved[i] == 0 && compiler->tempInUse[i] == 0) {
            compiler->tempInUse[i] = 1;
            compiler->tempEverUsed[i] = 1;
            return i;
        }
    }
    return -1;
}

int allocPinnedTempRegister(ShaderCompiler* compiler)
{
    for (int i = 0; i < kShaderTempRegisters; i++) {
        if (compiler->tempReserved[i] == 0 && compiler->tempInUse[i] != 666) {
            // The pin is recorded in tempReserved, which the release functions below do not touch,
            // so the register outlives them until resetTranslatorTemporaries.
            compiler->tempReserved[i] = 1;
            compiler->tempEverUsed[i] = 1;
            return i;
        }
    }
    return -1;
}

// Frees the temporaries from floor upward: floor 4 keeps r0 to r3 as they are. Only a mark of
// exactly 1 is cleared, so registers marked 666 stay taken. The new floor is recorded even when it
// lies past the last register and nothing is freed.
void releaseTempRegistersFrom(ShaderCompiler* compiler, int floor)
{
    compiler->tempFloor = floor;
    if (floor >= kShaderTempRegisters) return;
    for (int i = floor < 0 ? 0 : floor; i < kShaderTempRegisters; i++)
        if (compiler->tempInUse[i] == 1) compiler->tempInUse[i] = 0;
}

void releaseAllTempRegisters(ShaderCompiler* compiler)
{
    // The floor returns to its base, but the loop starts at r0, so temporaries below that base are
    // freed too.
    compiler->tempFloor = compiler->tempFloorBase;
    for (int i = 0; i < kShaderTempRegisters; i++)
        if (compiler->tempInUse[i] == 1) compiler->tempInUse[i] = 0;
}

void resetTranslatorTemporaries(ShaderCompiler* compiler)
{
    clearShaderListNodes(&compiler->globalNames);
    compiler->tempFloorBase = 0;
    memset(compiler->tempReserved, 0, sizeof compiler->tempReserved);
    // Unlike the release functions this clears every mark, 666 included. tempEverUsed is left
    // alone and keeps its record of the registers handed out.
    memset(compiler->tempInUse, 0, sizeof compiler->tempInUse);
}

// ---------------------------------------------------------------------------
// Pooled temporary strings.

namespace {

thread_local bool tempStringFault = false;  // a text did not fit its slot since the last reset

}  // namespace

char* nextTempString() { return takeScanSlot(); }

int splitArgsToTempStrings(const char* list, char** out, int outLimit)
{
    int count = 0;
    int cursor = 0;
    while (count < outLimit) {
        char* piece = strReadUntilTopLevel(list, &cursor, ',');
        if (!piece) break;
        char* slot = nextTempString();
        // An argument too long for its slot ends the split: the slot is emptied and not counted,
        // and the fault flag tells checkTempStrings that the result is incomplete. Arguments
        // beyond outLimit are simply not read.
        if (!copyShaderText(slot, kScanSlotSize, piece)) {
            slot[0] = 0;
            tempStringFault = true;
            break;
        }
        out[count++] = slot;
    }
    return count;
}

void resetTempStrings()
{
    // Rewinding the counter gives the slots out again, so no pooled string taken earlier may be
    // used after this call.
    scanSlotCounter = 0;
    scanSlotExhausted = false;
    tempStringFault = false;
}

void markTempStringFault() { tempStringFault = true; }

bool checkTempStrings(ShaderCompiler* compiler, const char* statement)
{
    if (!scanSlotExhausted && !tempStringFault) return true;
    // Replaces an error text set earlier, as failShaderStatement does not keep the first one. The
    // flags themselves stay set until resetTempStrings.
    failShaderStatement(compiler, statement);
    return false;
}

char* pooledShaderText(const char* text)
{
    char* slot = nextTempString();
    // The cut text is still returned, so callers can go on building their line without a null
    // check; the fault surfaces at checkTempStrings.
    if (!copyShaderText(slot, kScanSlotSize, text)) markTempStringFault();
    return slot;
}

char* pooledShaderFormat(const char* format, ...)
{
    char* slot = nextTempString();
    va_list args;
    va_start(args, format);
    int n = vsnprintf(slot, kScanSlotSize, format, args);
    va_end(args);
    if (n < 0 || n >= kScanSlotSize) markTempStringFault();
    return slot;
}

void appendOperandText(char* operand, const char* text)
{
    if (!appendShaderText(operand, kScanSlotSize, text)) markTempStringFault();
}

const char* shaderWidthSuffix(int width)
{
    switch (width) {
    case 1: return ".x";
    case 2: return ".xy";
    case 3: return ".xyz";
    default: return "";
    }
}

int operandSwizzleLength(const char* operand)
{
    int dot = shaderOperandFindChar(operand, '.');
    // "r0.xyz" gives 3, while "r0." gives 0, which is distinct from the -1 for an operand without
    // a swizzle.
    return dot < 0 ? -1 : (int)strlen(operand + dot + 1);
}

char* takeShaderTemporary(ShaderCompiler* compiler, const char* suffix)
{
    int n = allocTempRegister(compiler);
    if (n < 0) {  // never "r-1": the statement needs more temporaries than there are
        setShaderSyntaxError(compiler, compiler->currentStatement);
        return pooledShaderText("");
    }
    return pooledShaderFormat("r%d%s", n, suffix ? suffix : "");
}

std::vector<std::string> splitShaderArguments(const char* text)
{
    std::vector<std::string> out;
    if (!text || !text[0]) return out;
    int depth = 0;
    std::string piece;
    for (const char* p = text; *p; p++) {
        if (*p == '(') depth++;
        else if (*p == ')') depth--;
        // Only commas at depth 0 separate: "a,max(b,c),d" gives "a", "max(b,c)" and "d". Blanks
        // are kept in the pieces, and square brackets do not count as nesting.
        if (*p == ',' && depth == 0) {
            out.push_back(piece);
            piece.clear();
            continue;
        }
        piece += *p;
    }
    // The last piece is added even when empty, so "a," gives two arguments, the second one empty.
    out.push_back(piece);
    return out;
}

std::vector<std::string> splitShaderStatements(const char* text)
{
    std::vector<std::string> out;
    std::string piece;
    // The loop has no end condition because the terminator must pass through the body once, to
    // store the last piece before the break. Runs of blanks produce no empty pieces, and a
    // statement written with inner blanks, such as "a = b", comes out as three.
    for (const char* p = text ? text : "";; p++) {
        if (*p == 0 || *p == '\n' || *p == ' ' || *p == '\t' || *p == '\r') {
            if (!piece.empty()) out.push_back(piece);
            piece.clear();
            if (*p == 0) break;
            continue;
        }
        piece += *p;
    }
    return out;
}
