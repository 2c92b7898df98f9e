// Text and array natives: appends of characters and numbers, blank removal,
// the split of a text into fixed-size word slots, flood fills of a character
// grid, shuffles and sorts of arrays, and searches of float arrays.
//
// Writes are bounded by the destination's storage; the flood fill is
// iterative and checks its start and every step against the grid; the
// shuffle draws only over the elements the array holds.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/math3d.h"
#include "base/random_table.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/string_slots.h"

namespace {

ScriptFunction* running(ScriptMachine* machine = nullptr) { return nativeRunningFunction(machine); }

// ---- appends and cleaning ----

int32_t stradd(ScriptVariable* p)
{
    int64_t capacity = 0;
    char* buffer = nativeCellBuffer(running(), &p[0], &capacity);
    const char c = static_cast<char>(p[1].intValue & 0xff);
    if (buffer != nullptr && c != '\0') appendBounded(buffer, capacity, std::string(1, c));
    return 0;
}

// Writes `digits` with its terminator at byte pos; pos + the characters written.
int32_t writeAt(ScriptVariable* p, const char* format)
{
    char digits[32];
    std::snprintf(digits, sizeof digits, format, p[2].intValue);
    const int64_t pos = p[1].intValue;
    int64_t capacity = 0;
    char* buffer = nativeCellBuffer(running(), &p[0], &capacity);
    if (buffer == nullptr || pos < 0 || pos >= capacity) return p[1].intValue;
    const int64_t room = capacity - pos - 1;
    const int64_t length = static_cast<int64_t>(std::strlen(digits));
    const int64_t n = length < room ? length : room;
    std::memcpy(buffer + pos, digits, static_cast<size_t>(n));
    buffer[pos + n] = '\0';
    return static_cast<int32_t>(pos + n);
}

int32_t addStrInt(ScriptVariable* p) { return writeAt(p, "%d"); }
int32_t addStrEngInt(ScriptVariable* p) { return writeAt(p, "(%d)"); }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Removes every blank, tab, carriage return and line feed in place, over the
// whole text its buffer holds.
void removeBlanks(char* buffer, int64_t capacity)
{
    if (buffer == nullptr || capacity <= 0) return;
    int64_t out = 0;
    int64_t i = 0;
    for (; i < capacity && buffer[i] != '\0'; i++)
        if (!isBlank(buffer[i])) buffer[out++] = buffer[i];
    if (out < capacity) buffer[out] = '\0';
}

int32_t strClean(ScriptVariable* p)
{
    int64_t capacity = 0;
    char* buffer = nativeCellBuffer(running(), &p[0], &capacity);
    removeBlanks(buffer, capacity);
    return 0;
}

int32_t strCleanString(ScriptVariable* p, ScriptMachine* m)
{
    ScriptVariable* v = nativeFindVariable(running(m), p[0].text);
    if (v != nullptr && v->type == kVarText) removeBlanks(v->text, nativeTextCapacity(v));
    return 0;
}

int32_t downChar(ScriptVariable* p)
{
    const int c = static_cast<int8_t>(p[0].intValue & 0xff);
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

// ---- word slots ----

enum class Grouping { QuotesAndParentheses, Quotes, None };

// Words of `text` (from `from` on): blanks (or, with `commas`, commas, tabs,
// carriage returns and line feeds) separate; quotes and parentheses group.
std::vector<std::string> wordsOf(const std::string& text, size_t from, bool commas, Grouping grouping)
{
    auto separator = [commas](char c) {
        return commas ? (c == ',' || c == '\t' || c == '\r' || c == '\n') : isBlank(c);
    };
    std::vector<std::string> words;
    size_t i = from;
    while (true) {
        while (i < text.size() && separator(text[i])) i++;
        if (i >= text.size()) break;
        bool quoted = false;
        int depth = 0;
        std::string word;
        for (; i < text.size(); i++) {
            const char c = text[i];
            if (grouping != Grouping::None && c == '"') quoted = !quoted;
            if (grouping == Grouping::QuotesAndParentheses && !quoted) {
                if (c == '(') depth++;
                if (c == ')' && depth > 0) depth--;
            }
            if (separator(c) && !quoted && depth == 0) break;
            word += c;
        }
        words.push_back(word);
    }
    return words;
}

// Each word into its slot (zero-filled first, cut to the slot); the words stored.
int32_t storeWords(char* buffer, int64_t capacity, int64_t size, const std::vector<std::string>& words)
{
    StringSlots slots{buffer, capacity, size};
    int32_t stored = 0;
    for (const std::string& w : words) {
        if (!slots.set(stored, w, true)) break;
        stored++;
    }
    return stored;
}

int32_t dissociateNamed(ScriptVariable* p, ScriptMachine* m, int srcCell, int ofsCell, int destCell, int sizeCell,
                        bool commas, Grouping grouping)
{
    ScriptFunction* f = running(m);
    ScriptVariable* src = nativeFindVariable(f, p[srcCell].text);
    ScriptVariable* dest = nativeFindVariable(f, p[destCell].text);
    if (src == nullptr || dest == nullptr || src->type != kVarText || dest->type != kVarText) return 0;
    const std::string text = nativeVariableText(src);
    const int64_t ofs = ofsCell >= 0 ? p[ofsCell].intValue : 0;
    if (ofs < 0 || ofs > static_cast<int64_t>(text.size())) return 0;
    return storeWords(dest->text, nativeTextCapacity(dest), p[sizeCell].intValue,
                      wordsOf(text, static_cast<size_t>(ofs), commas, grouping));
}

int32_t dissociate(ScriptVariable* p, ScriptMachine* m)
{
    return dissociateNamed(p, m, 0, -1, 1, 2, false, Grouping::QuotesAndParentheses);
}
int32_t dissociatenoprth(ScriptVariable* p, ScriptMachine* m)
{
    return dissociateNamed(p, m, 0, -1, 1, 2, false, Grouping::Quotes);
}
int32_t dissociatenostring(ScriptVariable* p, ScriptMachine* m)
{
    return dissociateNamed(p, m, 0, -1, 1, 2, false, Grouping::None);
}
int32_t dissociatecomma(ScriptVariable* p, ScriptMachine* m)
{
    return dissociateNamed(p, m, 0, 1, 2, 3, true, Grouping::Quotes);
}

int32_t dissociateDirect(ScriptVariable* p, int srcCell, int ofsCell, int destCell, int sizeCell, bool commas,
                         Grouping grouping)
{
    ScriptFunction* f = running();
    const std::string text = nativeCellText(f, &p[srcCell]);
    const int64_t ofs = ofsCell >= 0 ? p[ofsCell].intValue : 0;
    if (ofs < 0 || ofs > static_cast<int64_t>(text.size())) return 0;
    int64_t capacity = 0;
    char* buffer = nativeCellBuffer(f, &p[destCell], &capacity);
    return storeWords(buffer, capacity, p[sizeCell].intValue,
                      wordsOf(text, static_cast<size_t>(ofs), commas, grouping));
}

int32_t strdissociate(ScriptVariable* p)
{
    return dissociateDirect(p, 0, -1, 1, 2, false, Grouping::QuotesAndParentheses);
}
int32_t strdissociatecomma(ScriptVariable* p) { return dissociateDirect(p, 0, 1, 2, 3, true, Grouping::Quotes); }

// ---- character grid ----

// Floods from (x, y) over the cells holding the start cell's character
// (4 or 8 neighbours), writing c into each; the fill image (blanks with c at
// every filled cell) replaces the grid for the mask forms. The number of
// cells of the fill image equal to c; 0 when the grid or the start is
// outside the buffer.
int32_t fillGrid(ScriptVariable* p, bool diagonals, bool mask)
{
    int64_t capacity = 0;
    char* grid = nativeCellBuffer(running(), &p[0], &capacity);
    const int64_t x = p[1].intValue, y = p[2].intValue, w = p[3].intValue, h = p[4].intValue;
    const char c = static_cast<char>(p[5].intValue & 0xff);
    if (grid == nullptr || w <= 0 || h <= 0 || w > capacity || h > capacity / w) return 0;
    if (x < 0 || x >= w || y < 0 || y >= h) return 0;
    const int64_t cells = w * h;
    std::vector<char> image(static_cast<size_t>(cells), ' ');
    std::vector<uint8_t> seen(static_cast<size_t>(cells), 0);
    const char start = grid[x + w * y];
    std::vector<int64_t> stack{x + w * y};
    seen[static_cast<size_t>(x + w * y)] = 1;
    while (!stack.empty()) {
        const int64_t at = stack.back();
        stack.pop_back();
        grid[at] = c;
        image[static_cast<size_t>(at)] = c;
        const int64_t cx = at % w, cy = at / w;
        for (int dy = -1; dy <= 1; dy++) {
            for (int dx = -1; dx <= 1; dx++) {
                if ((dx == 0 && dy == 0) || (!diagonals && dx != 0 && dy != 0)) continue;
                const int64_t nx = cx + dx, ny = cy + dy;
                if (nx < 0 || nx >= w || ny < 0 || ny >= h) continue;
                const int64_t next = nx + w * ny;
                if (seen[static_cast<size_t>(next)] || grid[next] != start) continue;
                seen[static_cast<size_t>(next)] = 1;
                stack.push_back(next);
            }
        }
    }
    if (mask) std::memcpy(grid, image.data(), static_cast<size_t>(cells));
    int32_t count = 0;
    for (char v : image) count += v == c ? 1 : 0;
    return count;
}

int32_t strFill(ScriptVariable* p) { return fillGrid(p, false, false); }
int32_t strFillDiag(ScriptVariable* p) { return fillGrid(p, true, false); }
int32_t strMask(ScriptVariable* p) { return fillGrid(p, false, true); }
int32_t strMaskDiag(ScriptVariable* p) { return fillGrid(p, true, true); }

// ---- arrays ----

// For i and j over the first nb elements (nb cut to the elements the
// variable holds): the next table random r; r mod 100 above pc exchanges
// elements i and j. Int and float arrays exchange 4-byte elements, structure
// arrays blocks of their definition's size.
int32_t arrayShake(ScriptVariable* p)
{
    ScriptFunction* f = running();
    ScriptVariable* v = nativeFindVariable(f, p[0].text);
    if (v == nullptr) return -1;
    int64_t elementSize = 0;
    if (v->type == kVarIntArray || v->type == kVarFloatArray) elementSize = 4;
    else if (v->type == kVarStruct) elementSize = nativeStructSize(f, v);
    if (elementSize <= 0) return 0;
    int64_t bytes = 0;
    uint8_t* storage = nativeVariableStorage(f, v, &bytes);
    int64_t nb = p[1].intValue;
    if (nb > bytes / elementSize) nb = bytes / elementSize;
    if (storage == nullptr || nb <= 0) return 0;
    std::vector<uint8_t> scratch(static_cast<size_t>(elementSize));
    for (int64_t i = 0; i < nb; i++) {
        for (int64_t j = 0; j < nb; j++) {
            if (nextTableRandom() % 100 <= p[2].intValue || i == j) continue;
            uint8_t* a = storage + i * elementSize;
            uint8_t* b = storage + j * elementSize;
            std::memcpy(scratch.data(), a, static_cast<size_t>(elementSize));
            std::memcpy(a, b, static_cast<size_t>(elementSize));
            std::memcpy(b, scratch.data(), static_cast<size_t>(elementSize));
        }
    }
    return 0;
}

int32_t bubbleSort(ScriptVariable* p, ScriptMachine* m)
{
    ScriptFunction* f = running(m);
    ScriptVariable* n = nativeFindVariable(f, p[0].text);
    ScriptVariable* z = nativeFindVariable(f, p[1].text);
    if (n == nullptr || z == nullptr || n->type != kVarIntArray || z->type != kVarFloatArray) return 0;
    int64_t nb = p[2].intValue;
    if (nb > nativeElementCount(f, n)) nb = nativeElementCount(f, n);
    if (nb > nativeElementCount(f, z)) nb = nativeElementCount(f, z);
    for (int64_t i = 0; i < nb; i++) {
        for (int64_t j = i + 1; j < nb; j++) {
            if (z->floatData[j] < z->floatData[i]) {
                std::swap(z->floatData[i], z->floatData[j]);
                std::swap(n->intData[i], n->intData[j]);
            }
        }
    }
    return 0;
}

// The first position below nb (cut to the array) whose element matches; -1
// for none, a missing name or a variable that is not a float array.
template <typename Match>
int32_t findFloat(ScriptVariable* p, ScriptMachine* m, Match match)
{
    ScriptFunction* f = running(m);
    ScriptVariable* v = nativeFindVariable(f, p[1].text);
    if (v == nullptr || v->type != kVarFloatArray) return -1;
    int64_t nb = p[2].intValue;
    if (nb > nativeElementCount(f, v)) nb = nativeElementCount(f, v);
    for (int64_t i = 0; i < nb; i++)
        if (match(v->floatData[i], p[0].floatValue)) return static_cast<int32_t>(i);
    return -1;
}

int32_t inFloatArray(ScriptVariable* p, ScriptMachine* m)
{
    return findFloat(p, m, [](float e, float value) { return e == value; });
}

// Within the shared tolerance (0.001 at start).
int32_t inFloatApproxArray(ScriptVariable* p, ScriptMachine* m)
{
    return findFloat(p, m, [](float e, float value) { return std::fabs(e - value) < toleranceMedium; });
}

const NativeBody kTextArrayBodies[] = {
    {"int stradd(char *dest,int c)", stradd, nullptr, nullptr},
    {"int addStrInt(char * _s,int pos,int val)", addStrInt, nullptr, nullptr},
    {"int addStrEngInt(char * _s,int pos,int val)", addStrEngInt, nullptr, nullptr},
    {"int strClean(char *str)", strClean, nullptr, nullptr},
    {"int strCleanString(char *_svar)", nullptr, nullptr, strCleanString},
    {"int downChar(int c)", downChar, nullptr, nullptr},
    {"int dissociate(char *_varsrc,char *_vardest,int size)", nullptr, nullptr, dissociate},
    {"int dissociatenoprth(char *_varsrc,char *_vardest,int size)", nullptr, nullptr, dissociatenoprth},
    {"int dissociatenostring(char *_varsrc,char *_vardest,int size)", nullptr, nullptr, dissociatenostring},
    {"int dissociatecomma(char *_varsrc,int ofs,char *_vardest,int size)", nullptr, nullptr, dissociatecomma},
    {"int strdissociate(char *_varsrc,char *_vardest,int size)", strdissociate, nullptr, nullptr},
    {"int strdissociatecomma(char *_src,int ofs,char *_dest,int size)", strdissociatecomma, nullptr, nullptr},
    {"int strFill(char *_ptr,int x,int y,int w,int h,int c)", strFill, nullptr, nullptr},
    {"int strFillDiag(char *_ptr,int x,int y,int w,int h,int c)", strFillDiag, nullptr, nullptr},
    {"int strMask(char *_ptr,int x,int y,int w,int h,int c)", strMask, nullptr, nullptr},
    {"int strMaskDiag(char *_ptr,int x,int y,int w,int h,int c)", strMaskDiag, nullptr, nullptr},
    {"int arrayShake(char * _svar,int nb,int pc)", arrayShake, nullptr, nullptr},
    {"int bubbleSort(char * _tab_n,char * _tab_z,int nb)", nullptr, nullptr, bubbleSort},
    {"int inFloatArray(float value,char * svar,int nb)", nullptr, nullptr, inFloatArray},
    {"int inFloatApproxArray(float value,char * svar,int nb)", nullptr, nullptr, inFloatApproxArray},
};

}  // namespace

const NativeFamily textArraysNativeFamily = {"natives/text_arrays.cpp", kTextArrayBodies,
                                             (int)(sizeof(kTextArrayBodies) / sizeof(kTextArrayBodies[0]))};
