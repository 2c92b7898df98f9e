// String natives II: numbers written into texts, appends, comparisons and
// searches, the sort of an index array by a value array, and the word
// dictionaries (byte trees mapping words to tags).
//
// Every write goes into the caller's buffer cut to its capacity and ended;
// texts are read no further than their capacity.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/marker_values.h"
#include "base/native_utils.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/string_slots.h"

namespace {

// Native bodies that take their arguments from the script cells in p and return an int. Most texts
// come in as std::string copies through textOf and leave through writeText or appendText, while
// text arrays are walked in place with StringSlots. Dictionaries live in numbered slots: initDico
// or initArrayDico puts a fresh tree in a slot, setMotDico adds words to it, and the lookups all
// end in findFrom. The table at the end ties each script signature to its body.
constexpr int kNameNotFound = kNotSet;
// Words of the dictionaries are cut to this length: each byte of a word is a
// node of 2 KB, and the tree is freed depth first.
constexpr size_t kDicoWordLimit = 1023;

// Applied on insertion and on exact lookup alike, so a 1500-byte word is stored and found under
// its first 1023 bytes. Words that differ only beyond that point share one key.
std::string dicoWord(const std::string& word)
{
    return word.size() > kDicoWordLimit ? word.substr(0, kDicoWordLimit) : word;
}

ScriptFunction* running(ScriptMachine* machine = nullptr) { return nativeRunningFunction(machine); }

std::string textOf(ScriptVariable* p, int i) { return nativeCellText(running(), &p[i]); }

void writeText(ScriptVariable* p, int i, const std::string& text)
{
    nativeWriteCellText(running(), &p[i], text.c_str());
}

void appendText(ScriptVariable* p, int i, const std::string& tail)
{
    // Stays 0 unless a buffer is found; appendBounded ignores a null buffer or a zero capacity, so
    // no check is needed here.
    int64_t capacity = 0;
    char* buffer = nativeCellBuffer(running(), &p[i], &capacity);
    appendBounded(buffer, capacity, tail);
}

std::string formatted(const char* format, double value)
{
    // Roomy enough for "(%5.5f)" of any double: at most 309 digits before the point, and a few
    // characters more.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

std::string formattedInt(const char* format, int32_t value)
{
    // The longest result is "(-2147483648)", 13 characters and the terminator.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// ---- formatting ----

int32_t strset(ScriptVariable* p)
{
    writeText(p, 0, textOf(p, 1));
    return 0;
}
int32_t setStrInt(ScriptVariable* p)
{
    writeText(p, 0, formattedInt("%d", p[1].intValue));
    return 0;
}
int32_t setStrEngInt(ScriptVariable* p)
{
    writeText(p, 0, formattedInt("(%d)", p[1].intValue));
    return 0;
}
int32_t setStrFloat(ScriptVariable* p)
{
    // Five decimals, so 1.5 gives "1.50000". The minimum width of 5 only matters for "inf" and
    // "nan", which are padded with blanks.
    writeText(p, 0, formatted("%5.5f", p[1].floatValue));
    return 0;
}
int32_t setStrEngFloat(ScriptVariable* p)
{
    writeText(p, 0, formatted("(%5.5f)", p[1].floatValue));
    return 0;
}
int32_t sprintfd(ScriptVariable* p)
{
    appendText(p, 0, formattedInt("%d", p[1].intValue));
    return 0;
}
int32_t sprintff(ScriptVariable* p)
{
    // Three decimals here, against five in setStrFloat: 1.5 appends "1.500".
    appendText(p, 0, formatted("%.3f", p[1].floatValue));
    return 0;
}
int32_t sprintfs(ScriptVariable* p)
{
    // A null text leaves the destination untouched and still returns 0.
    if (p[1].text != nullptr) appendText(p, 0, textOf(p, 1));
    return 0;
}

// ---- comparison and search ----

int32_t strcompare(ScriptVariable* p)
{
    const std::string a = textOf(p, 0), b = textOf(p, 1);
    const int c = std::strcmp(a.c_str(), b.c_str());  // unsigned bytes, as strcmp compares
    // strcmp promises only the sign of its result, so scripts get exactly -1, 0 or 1.
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Whether `sub` occurs in `text` at byte `ofs`; an empty `sub` always does.
bool occursAt(const std::string& text, int64_t ofs, const std::string& sub)
{
    // Tested before the range, so an empty `sub` matches even at a negative offset or one past the
    // end.
    if (sub.empty()) return true;
    // std::string::compare throws when the offset exceeds the size. An offset equal to the size is
    // allowed and compares an empty rest, which is false here.
    if (ofs < 0 || ofs > static_cast<int64_t>(text.size())) return false;
    // The length is clipped to what is left of the text: "abc" at 2 against "cd" compares "c" with
    // "cd" and fails.
    return text.compare(static_cast<size_t>(ofs), sub.size(), sub) == 0;
}

int32_t strcompareofs(ScriptVariable* p) { return occursAt(textOf(p, 0), p[1].intValue, textOf(p, 2)) ? 1 : 0; }

int32_t strarraycompare(ScriptVariable* p)
{
    const std::string s = textOf(p, 0);
    StringSlots slots;
    slots.base = nativeCellBuffer(running(), &p[2], &slots.capacity);
    slots.size = p[4].intValue;
    int32_t best = -1;
    size_t bestLength = 0;
    // Keeps the longest element found at the offset; on equal lengths the lower index stays. With
    // "elseif" at 0 and the elements "else", "elseif", "el", best goes 0, then 1, and "el" is too
    // short to replace it. Empty elements never win, as their length does not exceed 0.
    for (int64_t k = 0; k < p[3].intValue && slots.has(k); k++) {
        const std::string e = slots.at(k);
        if (e.size() > bestLength && occursAt(s, p[1].intValue, e)) {
            best = static_cast<int32_t>(k);
            bestLength = e.size();
        }
    }
    return best;
}

int32_t findChar(const std::string& text, int c)
{
    // Only the low byte counts, and the cast gives it the signedness of the text's own chars, so
    // codes above 127 can match.
    const size_t at = text.find(static_cast<char>(c & 0xff));
    return at == std::string::npos ? -1 : static_cast<int32_t>(at);
}

int32_t charString(ScriptVariable* p) { return findChar(textOf(p, 0), p[1].intValue); }

int32_t strCharString(ScriptVariable* p, ScriptMachine* m)
{
    // p[0] holds the name of a variable, not the text to search as in charString; an unknown name
    // has its own return value.
    ScriptVariable* v = nativeFindVariable(running(m), p[0].text);
    if (v == nullptr) return kNameNotFound;
    return findChar(nativeVariableText(v), p[1].intValue);
}

int32_t strCopyOffset(ScriptVariable* p)
{
    const std::string src = textOf(p, 1);
    const int64_t ofs = p[2].intValue;
    // An offset outside the source, its length included, leaves the destination as it was instead
    // of emptying it. "abcdef" from 2 writes "cdef".
    if (ofs >= 0 && ofs < static_cast<int64_t>(src.size())) writeText(p, 0, src.substr(static_cast<size_t>(ofs)));
    return 0;
}

int32_t upChar(ScriptVariable* p)
{
    const int c = p[0].intValue;
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    // Other codes come back as a signed byte: 200 returns -56, while 'b' (98) has already returned
    // 66 above.
    return static_cast<int8_t>(c & 0xff);
}

// ---- sorting ----

int32_t sortBy(ScriptVariable* p, bool ascending)
{
    ScriptFunction* f = running();
    ScriptVariable* indices = nativeFindVariable(f, p[0].text);
    ScriptVariable* values = nativeFindVariable(f, p[1].text);
    // The types are checked because the sort reads intData of the one and floatData of the other.
    if (indices == nullptr || values == nullptr || indices->type != kVarIntArray || values->type != kVarFloatArray)
        return -1;
    // Cut to the shorter array: a request for 10 with 8 indices and 5 values sorts 5.
    int64_t nb = p[2].intValue;
    if (nb > nativeElementCount(f, indices)) nb = nativeElementCount(f, indices);
    if (nb > nativeElementCount(f, values)) nb = nativeElementCount(f, values);
    // Also catches zero and negative counts, which would give a last index below 0.
    if (nb <= 1) return 0;
    // The bounds are inclusive, hence nb - 1. The cast to int loses nothing, since nb started as a
    // 32-bit value and was only lowered.
    if (ascending) sortIndicesAscending(indices->intData, values->floatData, 0, static_cast<int>(nb - 1));
    else sortIndicesDescending(indices->intData, values->floatData, 0, static_cast<int>(nb - 1));
    return 0;
}

int32_t arrayMinSort(ScriptVariable* p) { return sortBy(p, true); }
int32_t arrayMaxSort(ScriptVariable* p) { return sortBy(p, false); }

// ---- word dictionaries ----

WordDicoNode* dictionary(int32_t number)
{
    WordDicoNode** slot = wordDicoSlot(number);
    // Null means either no such slot or a slot without a tree; callers treat both alike.
    return slot != nullptr ? *slot : nullptr;
}

void resetDictionary(int32_t number)
{
    WordDicoNode** slot = wordDicoSlot(number);
    if (slot == nullptr) return;
    // Frees the old tree, so a root obtained earlier from dictionary() must not be used after this
    // call.
    wordDicoFree(*slot);
    *slot = new WordDicoNode();
}

int32_t initDico(ScriptVariable* p)
{
    resetDictionary(p[0].intValue);
    return 0;
}

int32_t initArrayDico(ScriptVariable* p)
{
    resetDictionary(p[0].intValue);
    // Fetched after the reset, which has just replaced the root. Earlier words are gone, and each
    // element's index becomes its tag: "if", "else" get 0 and 1.
    WordDicoNode* root = dictionary(p[0].intValue);
    if (root == nullptr) return 0;
    StringSlots slots;
    slots.base = nativeCellBuffer(running(), &p[1], &slots.capacity);
    slots.size = p[3].intValue;
    // Ends at the count or at the buffer's end, whichever comes first. An empty element does not
    // stop it, so later words keep their index.
    for (int64_t k = 0; k < p[2].intValue && slots.has(k); k++)
        wordDicoInsert(root, dicoWord(slots.at(k)).c_str(), static_cast<int>(k));
    return 0;
}

int32_t setMotDico(ScriptVariable* p)
{
    // Does not create a dictionary: without one the word is dropped and the result is still 0.
    if (WordDicoNode* root = dictionary(p[0].intValue))
        wordDicoInsert(root, dicoWord(textOf(p, 1)).c_str(), p[2].intValue);
    return 0;
}

int32_t findFrom(int32_t number, const std::string& word, int64_t ofs, bool prefix)
{
    const WordDicoNode* root = dictionary(number);
    // An offset equal to the length passes and looks up the empty word.
    if (root == nullptr || ofs < 0 || ofs > static_cast<int64_t>(word.size())) return -1;
    // The exact search cuts the word after applying the offset, to match the key made on
    // insertion; the prefix search gets the whole rest. "foobar" from 3 looks up "bar".
    const std::string rest =
        prefix ? word.substr(static_cast<size_t>(ofs)) : dicoWord(word.substr(static_cast<size_t>(ofs)));
    return prefix ? wordDicoFindPrefix(root, rest.c_str()) : wordDicoFind(root, rest.c_str());
}

int32_t getMotDico(ScriptVariable* p) { return findFrom(p[0].intValue, textOf(p, 1), 0, false); }
int32_t getMotDicoOfs(ScriptVariable* p) { return findFrom(p[0].intValue, textOf(p, 1), p[2].intValue, false); }
int32_t getTruncMotDicoOfs(ScriptVariable* p) { return findFrom(p[0].intValue, textOf(p, 1), p[2].intValue, true); }

int32_t getStringDico(ScriptVariable* p)
{
    StringSlots slots;
    slots.base = nativeCellBuffer(running(), &p[1], &slots.capacity);
    slots.size = p[2].intValue;
    // Needed because at() gives "" for an element outside, which would then be looked up as the
    // empty word.
    if (!slots.has(p[3].intValue)) return -1;
    return findFrom(p[0].intValue, slots.at(p[3].intValue), 0, false);
}

// A body that takes the ScriptMachine goes in the last column, the others in the first. The
// signature's parameter order must agree with the p[] indices its body reads.
const NativeBody kStringFormatBodies[] = {
    {"int strset(char *dest,char *src)", strset, nullptr, nullptr},
    {"int setStrInt(char * _s,int val)", setStrInt, nullptr, nullptr},
    {"int setStrEngInt(char * _s,int val)", setStrEngInt, nullptr, nullptr},
    {"int setStrFloat(char * _s,float val)", setStrFloat, nullptr, nullptr},
    {"int setStrEngFloat(char * _s,float val)", setStrEngFloat, nullptr, nullptr},
    {"int sprintfd(char *dest,int n)", sprintfd, nullptr, nullptr},
    {"int sprintff(char *dest,float f)", sprintff, nullptr, nullptr},
    {"int sprintfs(char *dest,char *s)", sprintfs, nullptr, nullptr},
    {"int strcompare(char * _s1,char * _s2)", strcompare, nullptr, nullptr},
    {"int strcompareofs(char * _str,int ofs,char * _cmp)", strcompareofs, nullptr, nullptr},
    {"int strarraycompare(char * _s,int ofs,char * _vars,int nvars,int len)", strarraycompare, nullptr, nullptr},
    {"int charString(char *_svar,int c)", charString, nullptr, nullptr},
    {"int strCharString(char *_svar,int c)", nullptr, nullptr, strCharString},
    {"int strCopyOffset(char *_dest,char *_src,int ofs)", strCopyOffset, nullptr, nullptr},
    {"int upChar(int c)", upChar, nullptr, nullptr},
    {"int arrayMinSort(char * _sinds,char * _svals,int nb)", arrayMinSort, nullptr, nullptr},
    {"int arrayMaxSort(char * _sinds,char * _svals,int nb)", arrayMaxSort, nullptr, nullptr},
    {"int initDico(int dico)", initDico, nullptr, nullptr},
    {"int initArrayDico(int dico,char * _vars,int nvars,int len)", initArrayDico, nullptr, nullptr},
    {"int setMotDico(int dico,char * _mot,int tag)", setMotDico, nullptr, nullptr},
    {"int getMotDico(int dico,char * _mot)", getMotDico, nullptr, nullptr},
    {"int getMotDicoOfs(int dico,char * _mot,int ofs)", getMotDicoOfs, nullptr, nullptr},
    {"int getStringDico(int dico,char * _array,int size,int n)", getStringDico, nullptr, nullptr},
    {"int getTruncMotDicoOfs(int dico,char * _mot,int ofs)", getTruncMotDicoOfs, nullptr, nullptr},
};

}  // namespace

const NativeFamily stringFormatNativeFamily = {"natives/string_format.cpp", kStringFormatBodies,
                                               (int)(sizeof(kStringFormatBodies) / sizeof(kStringFormatBodies[0]))};
