// String natives I: character arrays read as arrays of fixed-size text
// elements (read, write, compare, search, join), splits of a text into lines
// or pieces, extraction of the text inside brackets, quotes or parentheses,
// numbers read from texts, the scanner of a text into named variables, the
// file listing of the scripts' folder, and join.
//
// Texts come two ways: direct (the cell carries the caller's buffer) and by
// name (the cell names a variable of the running function). Every element
// and every write is bounded by the buffer's capacity (string_slots.h); texts
// are read no further than their capacity, so a buffer without a terminator
// is never overrun.
#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/marker_values.h"
#include "base/text_scan.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/string_slots.h"
#include "scene/engine_paths.h"

namespace {

// kShortResult and kLongResult are the limits handed to cut(): a text longer than the limit loses
// its tail and nothing reports the loss. Both leave one byte of the buffer size free for the
// terminator.
constexpr int kShortResult = 1023;  // longest result of the 1,024-byte buffers
constexpr int kLongResult = 4095;   // longest result of the 4,096-byte buffers
// Result of the by-name compare and search (strCmpString, strGetNum) when a name does not lead to
// a text variable. The by-name reads and writes return -1 in that case, and the splits and
// extractions return 0.
constexpr int kNameNotFound = kNotSet;
constexpr int kScanMaxDestinations = 12;

// Natives that receive no machine leave the argument null, so the choice of the running function
// is then up to nativeRunningFunction.
ScriptFunction* running(ScriptMachine* machine = nullptr) { return nativeRunningFunction(machine); }

// Returns a copy of the cell's text, so a native may write its destination afterwards even when
// source and destination are the same buffer.
std::string textOf(ScriptVariable* p, int i) { return nativeCellText(running(), &p[i]); }

std::string cut(const std::string& text, size_t limit) { return text.size() > limit ? text.substr(0, limit) : text; }

// The text is passed on as a C string without its length, so a zero character inside it ends what
// is written.
void writeText(ScriptVariable* p, int i, const std::string& text)
{
    nativeWriteCellText(running(), &p[i], text.c_str());
}

// The string array a direct cell carries.
StringSlots directSlots(ScriptVariable* p, int i, int64_t size)
{
    // `size` is the width of one element, not the number of elements. Base and capacity come from
    // the same call, so the bound belongs to exactly this buffer.
    StringSlots s;
    s.base = nativeCellBuffer(running(), &p[i], &s.capacity);
    s.size = size;
    return s;
}

// A text variable found by name; null for a missing name or another kind.
ScriptVariable* namedText(ScriptMachine* machine, const char* name)
{
    ScriptVariable* v = nativeFindVariable(running(machine), name);
    return v != nullptr && v->type == kVarText ? v : nullptr;
}

// A null variable, or one without a buffer, gives slots with the default base and capacity; only
// the element width is filled in. Callers check their names first, because they have results of
// their own for a missing one.
StringSlots variableSlots(ScriptVariable* v, int64_t size)
{
    StringSlots s;
    if (v != nullptr && v->text != nullptr) {
        s.base = v->text;
        s.capacity = nativeTextCapacity(v);
    }
    s.size = size;
    return s;
}

// ---- string array elements ----

int32_t getString(ScriptVariable* p)
{
    writeText(p, 1, directSlots(p, 0, p[2].intValue).at(p[3].intValue));
    return 0;
}

// By-name form of getString: cells 0 and 1 hold the names of variables, not the texts. Both names
// are resolved before anything is stored, so a wrong name leaves the destination as it was.
int32_t strGetString(ScriptVariable* p, ScriptMachine* m)
{
    ScriptVariable* array = namedText(m, p[0].text);
    ScriptVariable* str = namedText(m, p[1].text);
    if (array == nullptr || str == nullptr) return -1;
    // The element is handed over within this one statement, so its characters stay valid for the
    // call even if at() returns a temporary.
    nativeStoreText(str, variableSlots(array, p[2].intValue).at(p[3].intValue).c_str());
    return 0;
}

// Writes the text at cell 1 into element n. The outcome of set() is not passed on: 0 says that the
// call was made, not that the element was stored.
int32_t setString(ScriptVariable* p)
{
    directSlots(p, 0, p[2].intValue).set(p[3].intValue, textOf(p, 1));
    return 0;
}

// By-name form of setString. Here -1 means that a name did not lead to a text variable; as in
// setString, the outcome of set() is not reported.
int32_t strSetString(ScriptVariable* p, ScriptMachine* m)
{
    ScriptVariable* array = namedText(m, p[0].text);
    ScriptVariable* str = namedText(m, p[1].text);
    if (array == nullptr || str == nullptr) return -1;
    variableSlots(array, p[2].intValue).set(p[3].intValue, nativeVariableText(str));
    return 0;
}

// Shared body of the natives that read 2, 3 or 4 consecutive elements. The destinations sit at
// cells 1 to count, so the element width and first index move with count: for 3 texts the width is
// cell 4 and the index cell 5. An index of 7 then fills the three texts from elements 7, 8 and 9.
int32_t getStrings(ScriptVariable* p, int count)
{
    const StringSlots s = directSlots(p, 0, p[count + 1].intValue);
    // Held in 64 bits so that n + k cannot overflow for an index near the int limit.
    const int64_t n = p[count + 2].intValue;
    for (int k = 0; k < count; k++) writeText(p, 1 + k, s.at(n + k));
    return 0;
}
int32_t get2Strings(ScriptVariable* p) { return getStrings(p, 2); }
int32_t get3Strings(ScriptVariable* p) { return getStrings(p, 3); }
int32_t get4Strings(ScriptVariable* p) { return getStrings(p, 4); }

// 0 means equal and -1 different, as with a C comparison, so a script must not read the result as
// a truth value. The argument called nb in the prototype is the element's index here, not a count.
int32_t cmpString(ScriptVariable* p)
{
    const StringSlots s = directSlots(p, 0, p[2].intValue);
    // has() comes first, so an index outside the array gives -1 whatever the text to compare is,
    // an empty one included.
    return s.has(p[3].intValue) && s.at(p[3].intValue) == textOf(p, 1) ? 0 : -1;
}

// Only the array is given by name; the text at cell 1 is direct, unlike strGetNum, where both are
// names.
int32_t strCmpString(ScriptVariable* p, ScriptMachine* m)
{
    ScriptVariable* array = namedText(m, p[0].text);
    if (array == nullptr) return kNameNotFound;
    const StringSlots s = variableSlots(array, p[2].intValue);
    return s.has(p[3].intValue) && s.at(p[3].intValue) == textOf(p, 1) ? 0 : -1;
}

// Index of the first element equal to `text`, so of duplicates the lowest wins. The search covers
// elements 0 to nb - 1 and stops earlier where the slots end; an nb of zero or less gives -1. The
// comparison is exact, case included.
int32_t findElement(const StringSlots& s, const std::string& text, int64_t nb)
{
    for (int64_t k = 0; k < nb && s.has(k); k++)
        if (s.at(k) == text) return static_cast<int32_t>(k);
    return -1;
}

int32_t getNum(ScriptVariable* p) { return findElement(directSlots(p, 0, p[2].intValue), textOf(p, 1), p[3].intValue); }

// By-name form of getNum. A name that cannot be resolved gives kNameNotFound, while -1 is left for
// a text that was looked for and not found.
int32_t strGetNum(ScriptVariable* p, ScriptMachine* m)
{
    ScriptVariable* array = namedText(m, p[0].text);
    ScriptVariable* str = namedText(m, p[1].text);
    if (array == nullptr || str == nullptr) return kNameNotFound;
    return findElement(variableSlots(array, p[2].intValue), nativeVariableText(str), p[3].intValue);
}

// Elements pos to nb - 1, each followed by one space.
std::string joined(const StringSlots& s, int64_t pos, int64_t nb)
{
    std::string out;
    // nb is an end index, not a count: with elements "a", "b", "c", pos 1 and nb 3 the result is
    // "b c ", its last space kept. A negative pos starts at element 0.
    for (int64_t k = pos < 0 ? 0 : pos; k < nb && s.has(k); k++) out += s.at(k) + " ";
    return out;
}

// The arguments are width, pos and nb at cells 2 to 4. The joined text is built in full before the
// write, so the destination may overlap the array.
int32_t lastString(ScriptVariable* p)
{
    writeText(p, 1, joined(directSlots(p, 0, p[2].intValue), p[3].intValue, p[4].intValue));
    return 0;
}

int32_t strLastString(ScriptVariable* p, ScriptMachine* m)
{
    ScriptVariable* array = namedText(m, p[0].text);
    ScriptVariable* str = namedText(m, p[1].text);
    if (array == nullptr || str == nullptr) return -1;
    nativeStoreText(str, joined(variableSlots(array, p[2].intValue), p[3].intValue, p[4].intValue).c_str());
    return 0;
}

// Index of the next element after `line` that is not empty, or -1 when none is left below
// nblinemax. Passing -1 as the line starts at element 0, so feeding each result back in walks
// through all the lines that hold text.
int32_t nextcodeline(ScriptVariable* p)
{
    const StringSlots s = directSlots(p, 0, p[2].intValue);
    // Widened before the 1 is added, so the largest int as a line number does not overflow.
    for (int64_t k = static_cast<int64_t>(p[1].intValue) + 1; k < p[3].intValue && s.has(k); k++) {
        if (k >= 0 && !s.at(k).empty()) return static_cast<int32_t>(k);
    }
    return -1;
}

// ---- splits ----

std::string withoutCarriageReturns(std::string text)
{
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

// Lines up to each line feed (or carriage return); runs of breaks are skipped,
// so empty lines are dropped. Lines longer than 1,023 characters are cut.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = i;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r') end++;
        // The cut shortens only the stored line; `end` still marks the true end, so the rest of a
        // long line is skipped and does not turn into a line of its own.
        lines.push_back(cut(text.substr(i, end - i), kShortResult));
        i = end;
        while (i < text.size() && (text[i] == '\n' || text[i] == '\r')) i++;
    }
    return lines;
}

// Pieces up to each `c`; two in a row give an empty piece; the split ends at
// the end of the text or at a piece longer than 256 characters.
std::vector<std::string> piecesOf(const std::string& text, char c)
{
    // With ',' the text "a,,b" gives "a", "" and "b", while "a," gives only "a", since nothing is
    // left to read after the last separator.
    std::vector<std::string> pieces;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find(c, i);
        if (end == std::string::npos) end = text.size();
        // Ends the whole split, not just this piece: the pieces found before it are kept and those
        // after it are never looked at.
        if (end - i > static_cast<size_t>(kScanTokenLimit)) break;
        pieces.push_back(text.substr(i, end - i));
        // When no separator was left this is one past the end of the text, which still ends the
        // loop.
        i = end + 1;
    }
    return pieces;
}

// Writes the pieces to elements 0, 1, 2 and so on and returns how many were accepted; the first
// refusal ends it. Elements past that count are not written here and may hold older text, so a
// script must go by the returned count.
int32_t storePieces(ScriptVariable* array, int64_t size, const std::vector<std::string>& pieces)
{
    const StringSlots s = variableSlots(array, size);
    int32_t stored = 0;
    for (const std::string& piece : pieces) {
        if (!s.set(stored, piece)) break;
        stored++;
    }
    return stored;
}

// Carriage returns are removed before the split, so "a\r\nb" gives the lines "a" and "b". The
// lines are complete copies before the first element is written, so array and source may be the
// same variable. A result of 0 stands for a name that was not resolved as well as for no lines.
int32_t strSetFormattedString(ScriptVariable* p, ScriptMachine* m)
{
    ScriptVariable* array = namedText(m, p[0].text);
    ScriptVariable* str = namedText(m, p[1].text);
    if (array == nullptr || str == nullptr) return 0;
    return storePieces(array, p[2].intValue, linesOf(withoutCarriageReturns(nativeVariableText(str))));
}

// The separator comes as a character code of which the low byte is used: 44 splits at commas.
int32_t strSetFormattedStringChar(ScriptVariable* p, ScriptMachine* m)
{
    ScriptVariable* array = namedText(m, p[0].text);
    ScriptVariable* str = namedText(m, p[1].text);
    if (array == nullptr || str == nullptr) return 0;
    return storePieces(
        array, p[2].intValue,
        piecesOf(withoutCarriageReturns(nativeVariableText(str)), static_cast<char>(p[3].intValue & 0xff)));
}

// The files (not folders) of the scripts' folder whose upper-cased extension
// is `ext`, listed by path: the process's working folder is never changed.
int32_t listdirString(ScriptVariable* p, ScriptMachine* m)
{
    ScriptVariable* list = namedText(m, p[1].text);
    if (list == nullptr) return 0;
    // Compared as given with the upper-cased extension of each file, so the script has to pass it
    // in capitals: "TXT" finds a.txt and b.TXT, "txt" finds neither.
    const std::string ext = textOf(p, 0);
    // strnlen bounds the read in case the path fills its array without a terminator. An empty path
    // stands for the current folder.
    std::string folder =
        scriptDirectory[0] != '\0' ? std::string(scriptDirectory, strnlen(scriptDirectory, kScriptDirectorySize)) : ".";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return 0;
    const StringSlots s = variableSlots(list, p[2].intValue);
    int32_t stored = 0;
    // readdir gives no sorted order, so a script cannot rely on the sequence of the names. The
    // loop is left by break, never by return, so that closedir is reached.
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat info;
        // The name alone would be looked up in the working folder, hence the joined path. stat
        // follows links, so a link to a regular file is listed too; an entry that cannot be
        // examined is skipped.
        if (stat((folder + "/" + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        const size_t dot = name.rfind('.');
        std::string upper = dot == std::string::npos ? std::string() : name.substr(dot + 1);
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The extension starts after the last dot, so "a.tar.gz" counts as GZ. The separate test
        // for the dot keeps a name without one from matching an empty extension.
        if (dot == std::string::npos || upper != ext) continue;
        if (!s.set(stored, name)) break;
        stored++;
    }
    closedir(dir);
    return stored;
}

// ---- extraction ----

// The text between the first '[' from `from` on and its matching ']'
// (nested brackets counted); `after` receives the index just after the ']'.
bool bracketsFrom(const std::string& text, size_t from, std::string* content, size_t* after)
{
    // Bounds the start explicitly; a start equal to the length is allowed and simply finds no
    // bracket.
    const size_t open = from <= text.size() ? text.find('[', from) : std::string::npos;
    if (open == std::string::npos) return false;
    int depth = 0;
    for (size_t i = open; i < text.size(); i++) {
        if (text[i] == '[') depth++;
        // The depth goes down only on a ']', because the left side is tested first. In "a[b[c]d]e"
        // it reaches 2 at index 3, falls to 1 at index 5 and to 0 at index 7, which gives "b[c]d"
        // and an `after` of 8. An outer bracket left open fails the search even if an inner pair
        // is closed.
        if (text[i] == ']' && --depth == 0) {
            *content = cut(text.substr(open + 1, i - open - 1), kShortResult);
            *after = i + 1;
            // Only the content is shortened to the limit; `after` lies behind the real closing
            // bracket, so a search can go on from there.
            return true;
        }
    }
    return false;
}

// Clearing first means that a failed search hands an empty text to the caller, which then
// overwrites the old destination with it.
int32_t bracketsInto(const std::string& src, std::string* dest)
{
    size_t after = 0;
    dest->clear();
    return bracketsFrom(src, 0, dest, &after) ? 1 : 0;
}

int32_t strbrackets(ScriptVariable* p)
{
    std::string dest;
    const int32_t r = bracketsInto(textOf(p, 0), &dest);
    writeText(p, 1, dest);
    return r;
}

// An unresolved name returns 0 with the destination untouched; a source without a complete pair
// also returns 0 but empties it.
int32_t brackets(ScriptVariable* p, ScriptMachine* m)
{
    ScriptVariable* src = namedText(m, p[0].text);
    ScriptVariable* dst = namedText(m, p[1].text);
    if (src == nullptr || dst == nullptr) return 0;
    std::string dest;
    const int32_t r = bracketsInto(nativeVariableText(src), &dest);
    nativeStoreText(dst, dest.c_str());
    return r;
}

// The result is the offset for the next call, which lets a script walk through consecutive groups:
// "[a][b]" gives "a" and 3 from offset 0, then "b" and 6 from offset 3, then 0. A found group ends
// at index 2 or later, so 0 can only mean that none was found. An offset that is negative or past
// the end also gives 0.
int32_t bracketsOffsetInto(const std::string& src, int32_t ofs, std::string* dest)
{
    dest->clear();
    if (ofs < 0 || static_cast<size_t>(ofs) > src.size()) return 0;
    size_t after = 0;
    if (!bracketsFrom(src, static_cast<size_t>(ofs), dest, &after)) return 0;
    return static_cast<int32_t>(after);
}

int32_t strbracketsoffset(ScriptVariable* p)
{
    std::string dest;
    const int32_t r = bracketsOffsetInto(textOf(p, 0), p[1].intValue, &dest);
    writeText(p, 2, dest);
    return r;
}

int32_t bracketsoffset(ScriptVariable* p, ScriptMachine* m)
{
    ScriptVariable* src = namedText(m, p[0].text);
    ScriptVariable* dst = namedText(m, p[2].text);
    if (src == nullptr || dst == nullptr) return 0;
    std::string dest;
    const int32_t r = bracketsOffsetInto(nativeVariableText(src), p[1].intValue, &dest);
    nativeStoreText(dst, dest.c_str());
    return r;
}

// Between the first double quote and the next one; "" without a pair.
std::string quoted(const std::string& text)
{
    const size_t open = text.find('"');
    if (open == std::string::npos) return std::string();
    const size_t close = text.find('"', open + 1);
    if (close == std::string::npos) return std::string();
    return cut(text.substr(open + 1, close - open - 1), kLongResult);
}

// Returns 1 whether or not a quoted part was found; a script can only look at the destination,
// which is empty without a pair.
int32_t strguillemets(ScriptVariable* p)
{
    writeText(p, 1, quoted(textOf(p, 0)));
    return 1;
}

int32_t guillemets(ScriptVariable* p, ScriptMachine* m)
{
    ScriptVariable* src = namedText(m, p[0].text);
    ScriptVariable* dst = namedText(m, p[1].text);
    if (src == nullptr || dst == nullptr) return 0;
    nativeStoreText(dst, quoted(nativeVariableText(src)).c_str());
    return 1;
}

// A null from the helper becomes an empty text, so both callers can write the result without a
// test of their own.
std::string parenthesised(const std::string& text)
{
    const char* content = strParenthesesContent(text.c_str());
    return content != nullptr ? cut(content, kLongResult) : std::string();
}

int32_t strparentheses(ScriptVariable* p)
{
    writeText(p, 1, parenthesised(textOf(p, 0)));
    return 1;
}

int32_t parentheses(ScriptVariable* p, ScriptMachine* m)
{
    ScriptVariable* src = namedText(m, p[0].text);
    ScriptVariable* dst = namedText(m, p[1].text);
    if (src == nullptr || dst == nullptr) return 0;
    nativeStoreText(dst, parenthesised(nativeVariableText(src)).c_str());
    return 1;
}

// Ends the expression in parenthesisedExpression. It differs from isSpace, which the scanner uses:
// a zero character counts as blank here, vertical tab and form feed do not.
bool isScanBlank(char c) { return c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// From the first '(' through its balanced group and on to the next blank;
// "" without a '(' or when the text ends inside the group.
std::string parenthesisedExpression(const std::string& text)
{
    const size_t open = text.find('(');
    if (open == std::string::npos) return std::string();
    int depth = 0;
    size_t i = open;
    // The scan starts on the '(' itself, so the depth is 1 after the first step and 0 only at the
    // matching ')'. The break leaves i on that character, and the loop after it extends the result
    // to the next blank: "if (a(1)+b)&&c d" gives "(a(1)+b)&&c".
    for (; i < text.size(); i++) {
        if (text[i] == '(') depth++;
        if (text[i] == ')') depth--;
        if (depth == 0) break;
    }
    if (depth > 0) return std::string();
    while (i < text.size() && !isScanBlank(text[i])) i++;
    return cut(text.substr(open, i - open), kLongResult);
}

int32_t strparenthesesbool(ScriptVariable* p)
{
    writeText(p, 1, parenthesisedExpression(textOf(p, 0)));
    return 1;
}

// Writes the text between the first start marker and the next end marker: "a<b>c" with "<" and ">"
// gives "b". If either marker is missing the destination is emptied, and the result is 1 in every
// case.
int32_t strmatchingntervals(ScriptVariable* p)
{
    const std::string src = textOf(p, 0), start = textOf(p, 2), end = textOf(p, 3);
    std::string out;
    const size_t s = src.find(start);
    if (s != std::string::npos) {
        const size_t from = s + start.size();
        // Searching from behind the start marker lets both markers be the same text, and an end
        // marker that stands earlier is ignored.
        const size_t e = src.find(end, from);
        if (e != std::string::npos) out = cut(src.substr(from, e - from), kShortResult);
    }
    writeText(p, 1, out);
    return 1;
}

// ---- numbers and the scanner ----

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Reads an integer in `base` (0: decimal, 0x hex or 0 octal, as %i) from
// text[*i], at most `width` characters (0: no limit). Values beyond the int
// range saturate. False when no digit is read.
bool readInteger(const std::string& text, size_t* i, int base, size_t width, int32_t* value)
{
    size_t k = *i;
    // The sign and a 0x prefix count towards the width, as in scanf: "-123" with a width of 3
    // reads -12.
    const size_t limit = width > 0 ? k + width : text.size();
    auto more = [&] { return k < text.size() && k < limit; };
    bool negative = false;
    if (more() && (text[k] == '+' || text[k] == '-')) negative = text[k++] == '-';
    // "0x1F" gives 31. The prefix is accepted only with a hex digit behind it and within the
    // width; otherwise the leading 0 selects octal, so "0xg" reads 0 and stops at the x, and "09"
    // reads 0 and stops at the 9.
    if (base == 0) {
        base = 10;
        if (more() && text[k] == '0') {
            base = 8;
            if (k + 1 < text.size() && k + 1 < limit && (text[k + 1] == 'x' || text[k + 1] == 'X') && k + 2 < limit &&
                k + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[k + 2]))) {
                base = 16;
                k += 2;
            }
        }
    }
    int64_t v = 0;
    bool any = false;
    while (more()) {
        const char c = text[k];
        int d = std::isdigit(static_cast<unsigned char>(c))    ? c - '0'
                : std::isxdigit(static_cast<unsigned char>(c)) ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                                                               : 99;
        if (d >= base) break;
        // Once v has reached 2^40 it no longer grows, which keeps the product within 64 bits in
        // any base and is already far beyond the int range, so the clamp below still saturates.
        // The remaining digits are consumed all the same, leaving the position behind the whole
        // number.
        if (v < (int64_t{1} << 40)) v = v * base + d;
        any = true;
        k++;
    }
    // A lone sign fails here. The caller's position is still unchanged then, because only the
    // local k has moved.
    if (!any) return false;
    if (negative) v = -v;
    *value = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
    *i = k;
    return true;
}

// The width is applied by cutting the piece before strtof sees it, so the conversion cannot read
// past it; 0 takes the rest of the text. Position and value change only on success: "12.5abc"
// gives 12.5 and moves on by 4. *i must not exceed the length of the text, or substr throws.
bool readFloat(const std::string& text, size_t* i, size_t width, float* value)
{
    const std::string piece = text.substr(*i, width > 0 ? width : std::string::npos);
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(piece.c_str(), &end);
    if (end == piece.c_str()) return false;
    *value = v;
    *i += static_cast<size_t>(end - piece.c_str());
    return true;
}

// Skips leading blanks and reads a decimal number, ignoring what follows: "  42px" gives 42. A
// text that starts with no number gives 0, which a script cannot tell from a real zero. As the
// base is fixed at 10, "0x10" also gives 0.
int32_t leadingInt(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && isSpace(text[i])) i++;
    int32_t v = 0;
    return readInteger(text, &i, 10, 0, &v) ? v : 0;
}

// Counterpart of leadingInt for floats: text behind the number is ignored, and 0.0 stands for no
// number as well as for zero.
float leadingFloat(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && isSpace(text[i])) i++;
    float v = 0.0f;
    return readFloat(text, &i, 0, &v) ? v : 0.0f;
}

int32_t scanInt(ScriptVariable* p) { return leadingInt(textOf(p, 0)); }
float scanFloat(ScriptVariable* p) { return leadingFloat(textOf(p, 0)); }
// The same under their other names (records of their own, so routines of their own).
int32_t strretrieveint(ScriptVariable* p) { return leadingInt(textOf(p, 0)); }
float strretrievefloat(ScriptVariable* p) { return leadingFloat(textOf(p, 0)); }

// The cell names the variable that holds the text, whereas strretrieveint gets the text itself. A
// missing variable gives 0, like a text without a number.
int32_t retrieveint(ScriptVariable* p)
{
    ScriptVariable* v = namedText(nullptr, p[0].text);
    return v != nullptr ? leadingInt(nativeVariableText(v)) : 0;
}

float retrievefloat(ScriptVariable* p)
{
    ScriptVariable* v = namedText(nullptr, p[0].text);
    return v != nullptr ? leadingFloat(nativeVariableText(v)) : 0.0f;
}

// strscan(text, format, name, ...): the format's conversions %d %i %f %g %e
// %s %c (with widths; '*' reads without storing; %% matches a '%') each
// take the next name that is an int, float or text variable of the running
// function (other names are passed over). A conversion is stored only into a
// destination of its kind (%d %i an int, %f %g %e a float, %s %c a text,
// cut to its capacity); a mismatch ends the scan. With no destination or
// more than 12 nothing is scanned. The script's format never reaches the C
// library's scanner.
struct ScanConversion {
    bool suppress = false;
    size_t width = 0;
    char kind = 0;
};

// Runs in two passes: the first counts the storing conversions and collects their destinations,
// the second walks format and text together. For "x=12 3.5 foo" and "x=%d %f %s" the three named
// variables get 12, 3.5 and "foo". Every exit returns 0, and values stored before a mismatch stay,
// so a script that must know how far the scan came has to preset its variables.
int32_t strscan(ScriptVariable* p)
{
    ScriptFunction* f = running();
    if (p[0].type != kVarText || p[1].type != kVarText) return 0;
    const std::string text = nativeCellText(f, &p[0]), format = nativeCellText(f, &p[1]);

    // Destinations, in the order of the conversions that store.
    int storing = 0;
    // "%d %*s %f %%" counts 2. Both characters of "%%" are stepped over so that the second is not
    // taken for the start of a conversion.
    for (size_t k = 0; k + 1 < format.size(); k++) {
        if (format[k] != '%') continue;
        if (format[k + 1] == '%') {
            k++;
            continue;
        }
        if (format[k + 1] != '*') storing++;
    }
    // No more names are taken than there are storing conversions, so surplus arguments are
    // ignored. With too few, the scan runs until a conversion finds no destination left.
    std::vector<ScriptVariable*> destinations;
    for (int c = 2; c < kScriptMaxParams && static_cast<int>(destinations.size()) < storing; c++) {
        if (p[c].type != kVarText || p[c].text == nullptr) continue;
        ScriptVariable* v = nativeFindVariable(f, nativeCellText(f, &p[c]).c_str());
        if (v != nullptr && (v->type == kVarInt || v->type == kVarFloat || v->type == kVarText))
            destinations.push_back(v);
    }
    if (destinations.empty() || destinations.size() > static_cast<size_t>(kScanMaxDestinations)) return 0;

    size_t in = 0, next = 0;
    for (size_t k = 0; k < format.size();) {
        const char fc = format[k];
        // A blank in the format matches any run of blanks in the text, including none.
        if (isSpace(fc)) {
            while (in < text.size() && isSpace(text[in])) in++;
            k++;
            continue;
        }
        // Ordinary characters must match exactly. For "%%" blanks in the text are skipped first
        // and k moves to the second '%', so the format "%d%%" accepts "50 %".
        if (fc != '%' || (k + 1 < format.size() && format[k + 1] == '%')) {
            if (fc == '%') {
                while (in < text.size() && isSpace(text[in])) in++;
                k++;
            }
            if (in >= text.size() || text[in] != fc) break;
            in++;
            k++;
            continue;
        }
        ScanConversion c;
        k++;
        if (k < format.size() && format[k] == '*') {
            c.suppress = true;
            k++;
        }
        // The bound keeps the width from overflowing. Digits left over after it are taken as the
        // conversion letter and so end the scan.
        while (k < format.size() && std::isdigit(static_cast<unsigned char>(format[k])) && c.width < 100000)
            c.width = c.width * 10 + static_cast<size_t>(format[k++] - '0');
        while (k < format.size() && (format[k] == 'l' || format[k] == 'h' || format[k] == 'L')) k++;
        if (k >= format.size()) break;
        c.kind = format[k++];
        int wanted = 0;
        switch (c.kind) {
        case 'd':
        case 'i': wanted = kVarInt; break;
        case 'f':
        case 'g':
        case 'e':
        case 'E':
        case 'G': wanted = kVarFloat; break;
        case 's':
        case 'c': wanted = kVarText; break;
        default: wanted = 0; break;
        }
        if (wanted == 0) break;  // %n, %p, %[ and the others are not scanned
        ScriptVariable* dest = nullptr;
        // A suppressed conversion takes no destination, in step with the counting pass, which
        // leaves it out as well. The kind is checked before any text is read, so a mismatch leaves
        // the variable as it was.
        if (!c.suppress) {
            if (next >= destinations.size()) break;
            dest = destinations[next++];
            if (dest->type != wanted) break;  // a destination of another kind ends the scan
        }
        // %c takes blanks as ordinary characters; the other conversions skip them first.
        if (c.kind != 'c')
            while (in < text.size() && isSpace(text[in])) in++;
        if (in >= text.size()) break;
        if (wanted == kVarInt) {
            int32_t v = 0;
            // Only %i detects the base: "0x1F" gives 31 with %i, but 0 with %d, which leaves "x1F"
            // for the next conversion.
            if (!readInteger(text, &in, c.kind == 'i' ? 0 : 10, c.width, &v)) break;
            if (dest != nullptr) dest->intValue = v;
        } else if (wanted == kVarFloat) {
            float v = 0.0f;
            if (!readFloat(text, &in, c.width, &v)) break;
            if (dest != nullptr) dest->floatValue = v;
        } else {
            std::string word;
            if (c.kind == 'c') {
                const size_t n = c.width > 0 ? c.width : 1;
                // %c needs its full width: with two characters left, "%3c" ends the scan and
                // stores nothing.
                if (text.size() - in < n) break;
                word = text.substr(in, n);
                in += n;
            } else {
                // Stops at a blank or at the width: "%5s" on "abcdefgh" takes "abcde" and leaves
                // "fgh" for the next conversion.
                while (in < text.size() && !isSpace(text[in]) && (c.width == 0 || word.size() < c.width))
                    word += text[in++];
            }
            if (dest != nullptr) nativeStoreText(dest, word.c_str());
        }
    }
    return 0;
}

// Index of the first element equal to the value among the first nb elements of the named int
// array, or -1. A missing variable, one of another type and an nb of zero or less also give -1.
int32_t inIntArray(ScriptVariable* p, ScriptMachine* m)
{
    ScriptFunction* f = running(m);
    ScriptVariable* v = nativeFindVariable(f, p[1].text);
    if (v == nullptr || v->type != kVarIntArray || p[2].intValue <= 0) return -1;
    // The smaller of nb and the array's real element count, so an nb that is too large cannot lead
    // the loop past the data.
    const int64_t n = p[2].intValue < nativeElementCount(f, v) ? p[2].intValue : nativeElementCount(f, v);
    for (int64_t i = 0; i < n; i++)
        if (v->intData[i] == p[0].intValue) return static_cast<int32_t>(i);
    return -1;
}

// 1 when none of the calling program's four parallel functions is running.
int32_t join(ScriptVariable*, ScriptMachine* m)
{
    // Only looks at the flags and returns at once; a script that wants to wait has to call it
    // repeatedly. Without a machine the answer is 1, so such a loop ends.
    ScriptFunction* f = running(m);
    ScriptMachine* machine = m != nullptr ? m : f != nullptr ? f->machine : nullptr;
    if (machine == nullptr) return 1;
    int32_t sum = 0;
    // The flags are loaded atomically because other threads may change them meanwhile; acquire
    // order keeps this thread's later reads from moving ahead of the load.
    for (int32_t& busy : machine->parallelBusy) sum += std::atomic_ref<int32_t>(busy).load(std::memory_order_acquire);
    return sum == 0 ? 1 : 0;
}

// Each row sets one of three routine slots: an int result, a float result, or an int result for a
// routine that also takes the machine. The others stay null. The argument order in the prototype
// fixes the cell numbers the routines use, p[0] being the first argument, so changing a prototype
// means changing its routine too.
const NativeBody kStringArrayBodies[] = {
    {"int getString(char * _array,char * _str,int size,int n)", getString, nullptr, nullptr},
    {"int strGetString(char * _array,char * _str,int size,int n)", nullptr, nullptr, strGetString},
    {"int setString(char * _array,char * _str,int size,int n)", setString, nullptr, nullptr},
    {"int strSetString(char * _array,char * _str,int size,int n)", nullptr, nullptr, strSetString},
    {"int get2Strings(char * _array,char * _str1,char * _str2,int size,int n)", get2Strings, nullptr, nullptr},
    {"int get3Strings(char * _array,char * _str1,char * _str2,char * _str3,int size,int n)", get3Strings, nullptr,
     nullptr},
    {"int get4Strings(char * _array,char * _str1,char * _str2,char * _str3,char * _str4,int size,int n)", get4Strings,
     nullptr, nullptr},
    {"int cmpString(char * _array,char * _str,int size,int nb)", cmpString, nullptr, nullptr},
    {"int strCmpString(char * _array,char * _str,int size,int nb)", nullptr, nullptr, strCmpString},
    {"int getNum(char * _array,char * _str,int size,int nb)", getNum, nullptr, nullptr},
    {"int strGetNum(char * _array,char * _str,int size,int nb)", nullptr, nullptr, strGetNum},
    {"int lastString(char * _array,char * _str,int size,int pos,int nb)", lastString, nullptr, nullptr},
    {"int strLastString(char * _array,char * _str,int size,int pos,int nb)", nullptr, nullptr, strLastString},
    {"int nextcodeline(char * _code,int line,int sizeline,int nblinemax)", nextcodeline, nullptr, nullptr},
    {"int strSetFormattedString(char * _array,char * _str,int size)", nullptr, nullptr, strSetFormattedString},
    {"int strSetFormattedStringChar(char * _array,char * _str,int size,int c)", nullptr, nullptr,
     strSetFormattedStringChar},
    {"int listdirString(char *_ext,char *_svar,int size)", nullptr, nullptr, listdirString},
    {"int strbrackets(char *_src,char *_dest)", strbrackets, nullptr, nullptr},
    {"int brackets(char *_varsrc,char *_vardest)", nullptr, nullptr, brackets},
    {"int strbracketsoffset(char *_src,int ofs,char *_dest)", strbracketsoffset, nullptr, nullptr},
    {"int bracketsoffset(char *_varsrc,int ofs,char *_vardest)", nullptr, nullptr, bracketsoffset},
    {"int strguillemets(char *_src,char *_dest)", strguillemets, nullptr, nullptr},
    {"int guillemets(char *_varsrc,char *_vardest)", nullptr, nullptr, guillemets},
    {"int strparentheses(char *_src,char *_dest)", strparentheses, nullptr, nullptr},
    {"int parentheses(char *_varsrc,char *_vardest)", nullptr, nullptr, parentheses},
    {"int strparenthesesbool(char *_src,char *_dest)", strparenthesesbool, nullptr, nullptr},
    {"int strmatchingntervals(char *_src,char *_dest,char * _start,char * _end)", strmatchingntervals, nullptr,
     nullptr},
    {"int scanInt(char *_src)", scanInt, nullptr, nullptr},
    {"int strretrieveint(char *_var)", strretrieveint, nullptr, nullptr},
    {"float scanFloat(char *_src)", nullptr, scanFloat, nullptr},
    {"float strretrievefloat(char *_var)", nullptr, strretrievefloat, nullptr},
    {"int retrieveint(char *_var)", retrieveint, nullptr, nullptr},
    {"float retrievefloat(char *_var)", nullptr, retrievefloat, nullptr},
    {"int strscan(...)", strscan, nullptr, nullptr},
    {"int inIntArray(int value,char * svar,int nb)", nullptr, nullptr, inIntArray},
    {"int join()", nullptr, nullptr, join},
};

}  // namespace

// The row count is computed from the table, so a native is added or removed by editing its row
// alone.
const NativeFamily stringArraysNativeFamily = {"natives/string_arrays.cpp", kStringArrayBodies,
                                               (int)(sizeof(kStringArrayBodies) / sizeof(kStringArrayBodies[0]))};
