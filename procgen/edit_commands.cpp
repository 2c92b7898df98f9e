// The edit-command table, line cleaning and splitting, the argument reader
// and the line cutter of the generation commands.
#include "procgen/edit_commands.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include "mesh/mesh_object.h"

// Turns the text of generation commands into lines, words, codes and numbers. nextDuzAzedovLine
// cuts a text at line feeds, stripLineControls cleans a line in place, splitCommandWords fills a
// CommandWords, and the command and number readers take single words from it. A command's code is
// its position in this table, so ROT X is 42, the value the transform commands hold as a constant;
// inserting, removing or reordering entries shifts the later codes away from such constants. The
// closing null ends the search and must stay last. Only the line cutter keeps state between calls:
// one shared buffer.
const char* const EditCommandTable[kEditCommandCount + 1] = {"UNDO",
                                                             "ADD CUBE",
                                                             "ADD CYLINDER",
                                                             "ADD TUNNEL",
                                                             "ADD STAIRS1",
                                                             "ADD STAIRS2",
                                                             "ADD SPHERE",
                                                             "ADD GRID",
                                                             "ADD PRISM",
                                                             "ADD ARC",
                                                             "ADD SPHERETRI",
                                                             "ADD ENVIRO",
                                                             "ADD HALFPIPE",
                                                             "ADD CONE",
                                                             "ADD TORUS",
                                                             "ADD DISK",
                                                             "ADD DOME",
                                                             "ADD OBJ1",
                                                             "ADD OBJ2",
                                                             "ADD OBJ3",
                                                             "ADD OBJ4",
                                                             "ADD VEGETAL",
                                                             "BOOLEAN ADD",
                                                             "BOOLEAN SUB",
                                                             "OPTIMIZE",
                                                             "MERGE",
                                                             "MERGEADDED",
                                                             "INVNORMALS",
                                                             "CENTERED",
                                                             "TESSELATE",
                                                             "TESSELATEROUND",
                                                             "TESSELATELENGTH",
                                                             "TESSELATECOOMAP",
                                                             "RTPATCH",
                                                             "LINEAR",
                                                             "DUPLICATE",
                                                             "FACES DEL",
                                                             "FACES TESSELATE",
                                                             "FACES SET TEXTURE",
                                                             "FACES SET REFLECTION",
                                                             "FACES SET TEXTURE GROUND",
                                                             "VERTICES MERGE SINGLE",
                                                             "ROT X",
                                                             "ROT Y",
                                                             "ROT Z",
                                                             "SCALE MUL",
                                                             "DELETE",
                                                             "SET POS1",
                                                             "SET POS2",
                                                             "SET POS3",
                                                             "SET POS4",
                                                             "GET POS1",
                                                             "GET POS2",
                                                             "GET POS3",
                                                             "GET POS4",
                                                             "APPLY",
                                                             "TEXTURE",
                                                             "REFLECTION RESET",
                                                             "TAGS RESET",
                                                             "IMPORT",
                                                             "TPOSX",
                                                             "TNEGX",
                                                             "TPOSY",
                                                             "TNEGY",
                                                             "TPOSZ",
                                                             "TNEGZ",
                                                             "RPOSX",
                                                             "RNEGX",
                                                             "RPOSY",
                                                             "RNEGY",
                                                             "RPOSZ",
                                                             "RNEGZ",
                                                             "SPOSX",
                                                             "SNEGX",
                                                             "SPOSY",
                                                             "SNEGY",
                                                             "SPOSZ",
                                                             "SNEGZ",
                                                             "FACES SELECT",
                                                             "VERTICES SELECT",
                                                             "LIGHT SET",
                                                             "LIGHT EDIT",
                                                             "ADDED EDIT",
                                                             "GREEN EDIT",
                                                             "GHOST",
                                                             "FULLBOOL",
                                                             "NURBS",
                                                             "NURBSLOW",
                                                             "SETEMPTY",
                                                             "SETPLAIN",
                                                             "SETEXTERIOR",
                                                             "ATTR",
                                                             nullptr};

// Linear search by exact, case-sensitive comparison, so "FACES SET TEXTURE" does not stop at
// "FACES SET TEXTURE GROUND" or the reverse. The index of the match is the code; null or unknown
// text gives kEditCommandNone.
int findEditCommand(const char* text)
{
    if (!text) return kEditCommandNone;
    for (int code = 0; EditCommandTable[code]; ++code) {
        if (std::strcmp(EditCommandTable[code], text) == 0) return code;
    }
    return kEditCommandNone;
}

// Joins the words with exactly one space, the form two-word entries have in the table: "ROT" and
// "X" become "ROT X", code 42. An empty second word still leaves the space, so "UNDO" paired with
// nothing does not match "UNDO".
int findEditCommandPair(const std::string& a, const std::string& b)
{
    std::string joined = a;
    joined += ' ';
    joined += b;
    return findEditCommand(joined.c_str());
}

// An index outside the list yields a shared empty string, so callers can test optional words
// without checking the count first. A reference to a real word lasts only until the list is
// changed, for instance by the next split into the same object.
const std::string& CommandWords::operator[](int n) const
{
    static const std::string empty;
    return n >= 0 && n < count() ? words[n] : empty;
}

// Compacts the line in its own buffer: the write index never passes the read index, so no extra
// room is needed. Returns true only when a character that had to be kept did not fit.
bool stripLineControls(char* line)
{
    if (!line) return false;
    int out = 0;
    bool cut = false;
    for (int in = 0; line[in]; ++in) {
        const char c = line[in];
        // Tabs, line feeds and carriage returns are dropped, not turned into spaces, so
        // "ROT<tab>X" becomes the single word "ROTX". Skipping them before the limit test means a
        // full line followed only by its line ending does not count as cut.
        if (c == 9 || c == 10 || c == 13) continue;
        if (out == kCommandLineLimit) {  // the cleaned line is full: the rest is cut
            cut = true;
            break;
        }
        line[out++] = c;
    }
    line[out] = 0;
    return cut;
}

namespace {

// Stores at most kCommandWordLimit characters and records the loss in the list's cut flag, which
// stays set for the whole line once one word has been shortened.
void pushWord(CommandWords& words, const char* start, size_t length)
{
    if (length > static_cast<size_t>(kCommandWordLimit)) {
        length = kCommandWordLimit;
        words.cut = true;
    }
    words.words.emplace_back(start, length);
}

}  // namespace

// Splits at single spaces outside parentheses: "A (1 2) B" gives "A", "(1 2)" and "B". Two spaces
// in a row give an empty word between them, and a leading space gives an empty first word, which
// keeps the later positions shifted. The old contents of the list are discarded first, even for a
// null line, and at most kCommandWordsMax words are taken.
int splitCommandWords(const char* line, CommandWords& words)
{
    words.words.clear();
    words.cut = false;
    if (!line) return 0;
    // A line without a space is one word whatever it holds, so an empty line yields a count of 1
    // with an empty word, not 0.
    if (!std::strchr(line, ' ')) {
        pushWord(words, line, std::strlen(line));
        return 1;
    }
    size_t pos = 0;
    while (line[pos] && words.count() < kCommandWordsMax) {
        const size_t start = pos;
        int depth = 0;
        // A space ends the word only at depth 0. An opening parenthesis that is never closed
        // therefore takes in the rest of the line, while a stray closing one is ignored because
        // depth does not go below 0.
        while (line[pos] && !(line[pos] == ' ' && depth == 0)) {
            if (line[pos] == '(') ++depth;
            else if (line[pos] == ')' && depth > 0) --depth;
            ++pos;
        }
        const size_t length = pos - start;
        // A word over this limit ends the split: neither it nor anything after it enters the list,
        // and the words already stored remain.
        if (length > static_cast<size_t>(kCommandSplitWordLimit)) break;
        pushWord(words, line + start, length);
        if (line[pos] == ' ') ++pos;  // the one separating space
    }
    return words.count();
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The start of the number (after blanks and an optional sign, kept in
// *negative) when a decimal digit follows, or a '.' and a digit for floats;
// null otherwise, so "nan", "inf", "0x" forms after their leading "0"
// and signs alone are no number (hex forms read as their leading 0 digit).
const char* numberStart(const char* p, bool fraction, bool* negative)
{
    while (isBlank(*p)) ++p;
    *negative = false;
    // One sign at most is taken, so "+-5" fails the digit test below.
    if (*p == '+' || *p == '-') {
        *negative = *p == '-';
        ++p;
    }
    if (isDigit(*p)) return p;
    if (fraction && *p == '.' && isDigit(p[1])) return p;
    return nullptr;
}

}  // namespace

// Reads the number at the front of the word and ignores what follows, so "1.5abc" gives 1.5. The
// sign is applied afterwards because from_chars accepts no leading plus. On failure *out is left
// untouched, which commandFloat relies on.
bool readCommandFloat(const std::string& word, float* out)
{
    bool negative = false;
    const char* p = numberStart(word.c_str(), true, &negative);
    if (!p) return false;
    const char* end = word.c_str() + word.size();
    float value = 0.0f;
    // from_chars never reads the locale and, in the fixed and scientific
    // formats, takes neither hex digits nor "inf" and "nan".
    const auto r = std::from_chars(p, end, value, std::chars_format::general);
    if (r.ec != std::errc()) return false;  // no number, or out of the float range
    *out = negative ? -value : value;
    return true;
}

// Reads leading decimal digits only, so "3.7" gives 3. On failure *out is left untouched, which
// commandInt relies on.
bool readCommandInt(const std::string& word, int32_t* out)
{
    bool negative = false;
    const char* p = numberStart(word.c_str(), false, &negative);
    if (!p) return false;
    int64_t value = 0;
    for (; isDigit(*p); ++p) {
        value = value * 10 + (*p - '0');
        // The magnitude may reach 2147483648, one above the largest int32_t, because "-2147483648"
        // is valid. Stopping here also keeps the 64-bit value from overflowing on a long run of
        // digits.
        if (value > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) return false;  // overflow
    }
    if (negative) value = -value;
    // Turns away 2147483648 without a minus sign, which the loop let through.
    if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min()) return false;
    *out = static_cast<int32_t>(value);
    return true;
}

// The reader's result can be ignored: v already holds the fallback and changes only when a number
// was read.
float commandFloat(const std::string& word, float fallback)
{
    float v = fallback;
    readCommandFloat(word, &v);
    return v;
}

int32_t commandInt(const std::string& word, int32_t fallback)
{
    int32_t v = fallback;
    readCommandInt(word, &v);
    return v;
}

// Returns the next line that is not blank, without its leading tabs and spaces, and moves the
// cursor past it. For "A", two line feeds, a space and "B", the calls give "A" with the cursor at
// 2, "B" with it at 5, then null. The result lies in a static buffer that the next call
// overwrites, so copy it to keep it, and do not call this from two threads at once. A carriage
// return before the line feed stays in the result.
const char* nextDuzAzedovLine(const char* text, int32_t* cursor)
{
    static char buffer[kCommandTextLineLimit + 1];
    if (!text || !cursor || *cursor < 0) return nullptr;
    const size_t length = std::strlen(text);
    size_t pos = static_cast<size_t>(*cursor);
    if (pos >= length) return nullptr;
    while (pos < length && (text[pos] == 9 || text[pos] == 10 || text[pos] == ' ')) ++pos;
    if (pos >= length) {  // only blanks were left
        *cursor = static_cast<int32_t>(pos);
        return nullptr;
    }
    const size_t start = pos;
    while (pos < length && text[pos] != 10) ++pos;
    size_t n = pos - start;
    // Only the copy is shortened; pos already stands at the end of the whole line, so the excess
    // is not returned as another line.
    if (n > static_cast<size_t>(kCommandTextLineLimit)) n = kCommandTextLineLimit;
    std::memcpy(buffer, text + start, n);
    buffer[n] = 0;
    if (pos < length) ++pos;  // past the line feed
    *cursor = static_cast<int32_t>(pos);
    return buffer;
}

// Copies each face's select value into its tag, zeros included, so tags from an earlier selection
// do not survive. Returns how many faces have a non-zero mark, or 0 without an object; the select
// marks themselves stay.
int tagSelectedFaces(MeshObject* object)
{
    if (!object) return 0;
    int marked = 0;
    for (int i = 0; i < object->faceCount; ++i) {
        MeshFace& face = object->faces[i];
        face.tag = face.select;
        if (face.select != 0) ++marked;
    }
    return marked;
}
