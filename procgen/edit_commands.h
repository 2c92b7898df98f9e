// The generation commands' line frame services: the edit-command table whose
// index is the command code, the cleaning of a line, its splitting into
// words (spaces inside parentheses do not separate), the one reader of the
// numeric argument words, the cutting of a multi-line text into lines, and
// the copy of the face selection marks into the face tags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/marker_values.h"

struct MeshObject;

constexpr int kEditCommandCount = 92;        // codes 0 ("UNDO") to 91 ("ATTR")
constexpr int kEditCommandNone = kNotSet;    // findEditCommand's miss
constexpr int kCommandLineLimit = 2047;      // characters of a line that are read; the rest is cut
constexpr int kCommandWordLimit = 127;       // characters of a word that are kept; the rest is cut
constexpr int kCommandWordsMax = 4096;       // words taken from one line
constexpr int kCommandSplitWordLimit = 256;  // a longer word stops the split before it
constexpr int kCommandTextLineLimit = 1023;  // characters nextDuzAzedovLine returns of one line

extern const char* const EditCommandTable[kEditCommandCount + 1];  // null-terminated

// The code of the entry equal to text (whole, byte by byte, case-sensitive),
// kEditCommandNone when none is or text is null.
int findEditCommand(const char* text);
// findEditCommand of "a b".
int findEditCommandPair(const std::string& a, const std::string& b);

// The words of one line. A word the line does not supply reads as "".
struct CommandWords {
    std::vector<std::string> words;
    bool cut = false;  // a word was longer than kCommandWordLimit and was cut

    int count() const { return static_cast<int>(words.size()); }
    const std::string& operator[](int n) const;
    bool is(int n, const char* keyword) const { return (*this)[n] == keyword; }
};

// Removes every TAB, LF and CR in place, keeping the order of the rest, and
// cuts the line at kCommandLineLimit characters. True when it was cut.
bool stripLineControls(char* line);

// Fills words from line and returns the count. A line without a space is word
// 0 as a whole; otherwise words are cut at the spaces outside parentheses,
// two spaces give an empty word, a trailing space none; at most
// kCommandWordsMax words, and the split stops before a word of more than
// kCommandSplitWordLimit characters. An unclosed "(" runs to the end of the
// line. Each word keeps at most kCommandWordLimit characters.
int splitCommandWords(const char* line, CommandWords& words);

// The numeric argument words ("%f" and "%d"): leading blanks, an optional
// sign, then decimal digits (with a fraction and exponent for floats), read
// in the C locale whatever the process locale is; trailing characters are
// ignored. A word that does not start with a number (empty, "nan", "inf",
// a hex form, an overflowing value) gives the default.
float commandFloat(const std::string& word, float fallback = 0.0f);
int32_t commandInt(const std::string& word, int32_t fallback = 0);
// The same with the success reported: false leaves *out unchanged.
bool readCommandFloat(const std::string& word, float* out);
bool readCommandInt(const std::string& word, int32_t* out);

// The next line of a multi-line text from *cursor, or null at its end:
// blanks (TAB, LF, space) before it are skipped, it runs to the next LF (not
// included) and the cursor moves past that LF. The line is returned in one
// process-wide buffer that each call overwrites; a line longer than
// kCommandTextLineLimit characters is cut there (the cursor still passes the
// whole line).
const char* nextDuzAzedovLine(const char* text, int32_t* cursor);

// Every face's tag := its 16-bit selection mark; returns the count of faces
// whose mark is not 0.
int tagSelectedFaces(MeshObject* object);
inline int tagFacesFromMarks(MeshObject* object) { return tagSelectedFaces(object); }
