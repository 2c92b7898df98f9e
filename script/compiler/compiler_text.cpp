// Text layer of the script compiler: searches, tests, rewriters, extractors,
// scratch texts, statement splitting, line appending and linking.
#include "script/compiler/compiler_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Works on script source and token text for the compiler: it finds characters with regard to
// nesting and literals, tests and rewrites text, and cuts out the parts of a statement. Results
// come back in three ways with different lifetimes: in shared workspace buffers that a later
// extraction overwrites, in scratch texts freed together, or in heap texts that the caller owns.
// Heap texts can be handed to a script line, which takes them over. The last step ties finished
// functions to their machine's tables. Positions are 0-based, and -1 stands for nothing found.
const char* const operatorNames[kOperatorNameCount] = {
    "", "==", "<=", ">=", "<", ">", "++", "--", "+=", "-=", "*=", "/=", "=", "~",
};

namespace {

constexpr int kRewriteLimit = 32767;  // characters a rewriter keeps (its work text)
constexpr int kFuzzyLimit = 511;      // characters compared by the near-match count
constexpr int kOutsideQuotesCopy = 512;

// Copies count characters of text from position into a buffer of capacity
// bytes, cut to fit; returns the buffer.
char* putBounded(char* buffer, int capacity, const char* text, int position, int count)
{
    // The count is clamped to the buffer but not checked against the text, so callers pass a range
    // that lies inside it. The buffer must not overlap the text, because memcpy does the copying.
    if (count > capacity - 1) count = capacity - 1;
    if (count < 0) count = 0;
    memcpy(buffer, text + position, (size_t)count);
    buffer[count] = 0;
    return buffer;
}

// The caller frees the result. The capacity is the full allocation including the terminator, so a
// longer range is cut to capacity - 1 characters.
char* newHeapText(const char* text, int position, int count, int capacity)
{
    char* out = (char*)malloc((size_t)capacity);
    if (!out) return nullptr;
    return putBounded(out, capacity, text, position, count);
}

// Range end that never passes the text's terminator.
int rangeEnd(const char* text, int start, int count)
{
    // Stops at the terminator, so a count larger than the remaining text is harmless; start itself
    // must already lie within the text.
    int end = start;
    while (end < start + count && text[end]) end++;
    return end;
}

enum class RewriteMode { OutsideLiterals, BlanksAndEscapes, AfterEquals, SourceExcerpt };

// The four blank-stripping rewriters share the escape and quote rules; the
// mode decides what happens to blanks, tabs and line ends.
void rewriteInPlace(char* text, RewriteMode mode)
{
    // The write index never overtakes the read index, since each escape yields as many characters
    // as it consumes or fewer. That is what allows reading and writing the same buffer.
    int w = 0;
    bool inQuote = false, inApostrophe = false, seenEquals = false, seenContent = false;
    const bool tracksQuotes = mode != RewriteMode::SourceExcerpt;
    for (int r = 0; text[r] && w < kRewriteLimit; r++) {
        char c = text[r];
        if (c == '\\') {
            char n = text[r + 1];
            if (n == 'n') {
                if (w + 2 > kRewriteLimit) break;
                text[w++] = '\r';
                text[w++] = '\n';
                r++;
            } else if (n == 't') {
                text[w++] = '\t';
                r++;
            } else if (n == '"' || n == '\'') {
                if (w + 2 > kRewriteLimit) break;
                text[w++] = '\\';
                text[w++] = n;
                r++;
                seenContent = true;
            } else {
                text[w++] = '\\';
                seenContent = true;
            }
            // Escapes bypass the quote tracking and blank rules below. An escaped quote therefore
            // does not open or close a literal, and the CR LF made from backslash n is not dropped
            // as a raw line end would be.
            continue;
        }
        if (tracksQuotes) {
            if (c == '"') inQuote = !inQuote;
            else if (c == '\'' && !inQuote) inApostrophe = !inApostrophe;
        }
        // Set by any '=', also one inside a literal or a comparison; it is never reset within a
        // text.
        if (c == '=') seenEquals = true;
        bool outside = !inQuote && !inApostrophe;
        bool keep = true;
        switch (mode) {
        case RewriteMode::OutsideLiterals:
            if (c == '\n' || c == '\r') keep = false;
            else if ((c == ' ' || c == '\t') && outside) keep = false;
            break;
        case RewriteMode::BlanksAndEscapes:
            // Line ends and tabs survive only between double quotes, while a blank also survives
            // between apostrophes.
            if (c == '\n' || c == '\r') keep = inQuote;
            else if (c == ' ') keep = !outside;
            else if (c == '\t') keep = inQuote;
            break;
        case RewriteMode::AfterEquals:
            if (c == '\n' || c == '\r') keep = false;
            else if ((c == ' ' || c == '\t') && outside && seenEquals) keep = false;
            break;
        case RewriteMode::SourceExcerpt:
            if (c == '\n' || c == '\r') keep = false;
            else if (c == '\t') {
                // Tabs before the first visible character are indentation and vanish; later ones
                // become one blank each. Two tabs, "x", a tab and "y" give "x y".
                if (!seenContent) keep = false;
                else c = ' ';
            }
            break;
        }
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') seenContent = true;
        if (keep) text[w++] = c;
    }
    text[w] = 0;
}

// Content between text[open] and its matching close, nesting counted, into
// buffer (capacity bytes). False when not closed.
bool nestedContent(const char* text, int open, char openChar, char closeChar, char* buffer, int capacity)
{
    // The character at open must be the opening one, so that depth starts at 1. For "a[b[1]]" with
    // open 1, depth goes 1, 2, 1, 0 at positions 1, 3, 5, 6, and the 4 characters "b[1]" are
    // copied.
    int depth = 0;
    for (int i = open; text[i]; i++) {
        if (text[i] == openChar) depth++;
        else if (text[i] == closeChar && --depth == 0) {
            putBounded(buffer, capacity, text, open + 1, i - open - 1);
            return true;
        }
    }
    return false;
}

// Position of the first '!', '<', '=' or '>' outside quotes and apostrophes
// (each quote kind toggles on its own character); -1 for none.
int conditionOperatorPosition(const char* text)
{
    bool inQuote = false, inApostrophe = false;
    for (int i = 0; text[i]; i++) {
        char c = text[i];
        if (c == '"') inQuote = !inQuote;
        else if (c == '\'') inApostrophe = !inApostrophe;
        else if (!inQuote && !inApostrophe && (c == '!' || c == '<' || c == '=' || c == '>')) return i;
    }
    return -1;
}

// Text after the operator at op (one more skipped if it is '='), cut at ';'.
char* textAfterOperator(const char* text, int op)
{
    // A missing operator gives an empty heap text rather than null, so the caller can use and free
    // the result in the same way.
    if (op < 0) return newHeapText("", 0, 0, kWorkspaceScratchTextSize);
    int from = op + 1;
    // Handles two-character operators: in "a<=b;" the operator is at 1, the '=' at 2 is skipped,
    // and "b" remains. In "a+=5;" the position given is already that of the '='.
    if (text[from] == '=') from++;
    int end = from;
    while (text[end] && text[end] != ';') end++;
    return newHeapText(text, from, end - from, kWorkspaceScratchTextSize);
}

int kindOfAssignment(const char* statement)
{
    if (!strchr(statement, ';')) return -1;
    // The table order matters, because this is a substring search: "+=" (8) is tried before "="
    // (12), so "a+=1;" gives 8. A new operator that contains another must come before it.
    for (int k = 6; k <= 13; k++)
        if (strstr(statement, operatorNames[k])) return k;
    return -1;
}

// Stands in when no scratch text can be made. It is shared by all such calls, so its content lasts
// only until the next one, and it never enters the workspace's table.
char scratchOverflowText[kWorkspaceScratchTextSize];

}  // namespace

// ---- Searches over a range of token text ----

bool isTokenMark(const ScriptWorkspace* ws, char c)
{
    (void)ws;
    return c == 'T';
}

// Searches count characters from start. A token mark and the code after it are passed over as a
// pair, because the code may be equal to the character wanted.
int findCharInTokens(const ScriptWorkspace* ws, const char* text, int start, int count, char c)
{
    int end = rangeEnd(text, start, count);
    for (int i = start; i < end; i++) {
        if (isTokenMark(ws, text[i])) {
            i++;  // the token code is never examined
            continue;
        }
        if (text[i] == c) return i;
    }
    return -1;
}

// Depth changes before the comparison, so in "(a)" a search for ')' finds position 2, while '(' is
// not found as it already counts as depth 1.
int findTopLevelCharInTokens(const ScriptWorkspace* ws, const char* text, int start, int count, char c)
{
    int end = rangeEnd(text, start, count), depth = 0;
    for (int i = start; i < end; i++) {
        if (isTokenMark(ws, text[i])) {
            i++;
            continue;
        }
        if (text[i] == '(') depth++;
        else if (text[i] == ')') depth--;
        if (text[i] == c && depth == 0) return i;
    }
    return -1;
}

// Compares before depth changes, the reverse of findTopLevelCharInTokens: in "(a)" a search for
// '(' gives 0 and one for ')' gives -1. Swapping the two functions changes results for parentheses
// only.
int findUnnestedCharInTokens(const ScriptWorkspace* ws, const char* text, int start, int count, char c)
{
    int end = rangeEnd(text, start, count), depth = 0;
    for (int i = start; i < end; i++) {
        if (isTokenMark(ws, text[i])) {
            i++;
            continue;
        }
        if (text[i] == c && depth == 0) return i;
        if (text[i] == '(') depth++;
        else if (text[i] == ')') depth--;
    }
    return -1;
}

// Tells by the result which character came first: b gives its position, c its position minus
// 10000. A c at position 7 returns -9993, so the caller adds 10000 back. This is unambiguous for
// positions below 9,999, as -1 means neither was found.
int findTopLevelEitherChar(const ScriptWorkspace* ws, const char* text, int start, int count, char b, char c)
{
    int end = rangeEnd(text, start, count), depth = 0;
    for (int i = start; i < end; i++) {
        if (isTokenMark(ws, text[i])) {
            i++;
            continue;
        }
        if (text[i] == '(') depth++;
        else if (text[i] == ')') depth--;
        if (depth != 0) continue;
        if (text[i] == b) return i;
        if (text[i] == c) return i - 10000;
    }
    return -1;
}

// The range should begin at or before the opening parenthesis. In "f(a(b))" depth reaches 2, the
// ')' at 5 brings it back to 1, and the one at 6 is returned.
int findClosingParenInTokens(const ScriptWorkspace* ws, const char* text, int start, int count)
{
    int end = rangeEnd(text, start, count), depth = 0;
    for (int i = start; i < end; i++) {
        if (isTokenMark(ws, text[i])) {
            i++;
            continue;
        }
        if (text[i] == '(') depth++;
        else if (text[i] == ')') {
            if (depth == 1) return i;
            depth--;
        }
    }
    return -1;
}

int findTopLevelTokenChar(const ScriptWorkspace* ws, const char* text, char c)
{
    bool inQuote = false;
    int depth = 0;
    for (int i = 0; text[i]; i++) {
        char ch = text[i];
        // Inside quotes the mark is an ordinary character, so nothing is skipped there; outside, a
        // mark at the very end of the text stops the search.
        if (!inQuote && isTokenMark(ws, ch)) {
            if (!text[i + 1]) break;
            i++;
            continue;
        }
        if (ch == '"') inQuote = !inQuote;
        if (ch == '(') depth++;
        else if (ch == ')') depth--;
        if (ch == c && depth == 0 && !inQuote) return i;
    }
    return -1;
}

// ---- Searches over a whole text ----

int findChar(const ScriptWorkspace* ws, const char* text, char c)
{
    (void)ws;
    const char* p = strchr(text, c);
    // strchr also finds the terminator when c is 0; the second test turns that into -1.
    return (p && c) ? (int)(p - text) : -1;
}

int countChar(const ScriptWorkspace* ws, const char* text, char c)
{
    (void)ws;
    int n = 0;
    for (; *text; text++)
        if (*text == c) n++;
    return n;
}

int findCharBackwardFrom(const ScriptWorkspace* ws, const char* text, int from, char c)
{
    (void)ws;
    int length = (int)strlen(text);
    // A start past the end is moved to the last character. With an empty text or a negative start
    // the loop does not run and the result is -1.
    if (from >= length) from = length - 1;
    for (int i = from; i >= 0; i--)
        if (text[i] == c) return i;
    return -1;
}

int findText(const ScriptWorkspace* ws, const char* text, const char* sub)
{
    (void)ws;
    const char* p = strstr(text, sub);
    return p ? (int)(p - text) : -1;
}

int findTopLevelChar(const ScriptWorkspace* ws, const char* text, char c)
{
    (void)ws;
    int depth = 0;
    for (int i = 0; text[i]; i++) {
        if (text[i] == '(') depth++;
        else if (text[i] == ')') depth--;
        if (text[i] == c && depth == 0) return i;
    }
    return -1;
}

int findTopLevelCharOutsideQuotes(const ScriptWorkspace* ws, const char* text, char c)
{
    (void)ws;
    bool inQuote = false;
    int depth = 0;
    for (int i = 0; text[i]; i++) {
        char ch = text[i];
        // An escaped quote must not toggle the state, or the rest of the text would be read with
        // inside and outside swapped.
        if (ch == '\\' && text[i + 1] == '"') {
            i++;
            continue;
        }
        if (ch == '"') inQuote = !inQuote;
        else if (!inQuote && ch == '(') depth++;
        else if (!inQuote && ch == ')') depth--;
        if (ch == c && depth == 0 && !inQuote) return i;
    }
    return -1;
}

int findCharOutsideLiterals(const ScriptWorkspace* ws, const char* text, char c)
{
    (void)ws;
    bool inQuote = false, inApostrophe = false;
    for (int i = 0; text[i]; i++) {
        char ch = text[i];
        if (ch == '\\' && (text[i + 1] == '"' || text[i + 1] == '\'')) {
            i++;
            continue;
        }
        // Compared before the toggles, so a search for a quote character returns the one that
        // opens a literal.
        if (ch == c && !inQuote && !inApostrophe) return i;
        if (ch == '"') inQuote = !inQuote;
        else if (ch == '\'' && !inQuote) inApostrophe = !inApostrophe;
    }
    return -1;
}

int findCharOutsideBraces(const ScriptWorkspace* ws, const char* text, char c)
{
    (void)ws;
    bool inQuote = false, inApostrophe = false;
    int depth = 0;
    for (int i = 0; text[i]; i++) {
        char ch = text[i];
        if (ch == '\\' && text[i + 1] == '"') {
            i++;
            continue;
        }
        if (ch == '"') {
            inQuote = !inQuote;
        } else {
            if (ch == '{') depth++;
            else if (ch == '}') depth--;
            else if (ch == '\'' && !inQuote) inApostrophe = !inApostrophe;
        }
        // Depth has already been updated, so a search for '}' finds the brace that returns to
        // level 0, and a search for '{' does not match an opening at the outer level.
        if (ch == c && !inQuote && !inApostrophe && depth == 0) return i;
    }
    return -1;
}

// Mirrors the forward search: going left, ')' opens a level and '(' closes it. In "f(a,b),c" a
// search for ',' from the end gives 6, and the comma at 3 is hidden at depth 1. The start should
// lie outside literals, since the quote state begins as closed. With from on a ')', searching for
// '(' gives its partner.
int findTopLevelCharBackward(const ScriptWorkspace* ws, const char* text, int from, char c)
{
    (void)ws;
    int length = (int)strlen(text);
    if (from >= length) from = length - 1;
    bool inQuote = false, inApostrophe = false;
    int depth = 0;
    for (int i = from; i >= 0; i--) {
        char ch = text[i];
        if (i > 0 && text[i - 1] == '\\') {  // escaped: passed over with its backslash
            i--;
            continue;
        }
        if (ch == '"') inQuote = !inQuote;
        else if (ch == '\'' && !inQuote) inApostrophe = !inApostrophe;
        else if (!inQuote && ch == ')') depth++;
        else if (!inQuote && ch == '(') depth--;
        if (ch == c && depth == 0 && !inQuote && !inApostrophe) return i;
    }
    return -1;
}

// Takes what follows the last blank or '*' as the name: "int *p" gives 5. A text that ends in a
// blank gives its own length, an empty name, so callers trim first.
int findDeclaredNameStart(const ScriptWorkspace* ws, const char* text)
{
    (void)ws;
    int start = 0;
    for (int i = 0; text[i]; i++)
        if (text[i] == ' ' || text[i] == '*') start = i + 1;
    return start;
}

// Finds the last c and walks left to a delimiter. For "int a[3]" and '[' it goes from 5 back to
// the blank at 3 and returns 4. A delimiter directly before c returns the position of c itself,
// and the start of the text serves as a delimiter too.
static int nameStartBefore(const char* text, char c, const char* delimiters)
{
    const char* last = strrchr(text, c);
    if (!last || !c) return -1;
    int i = (int)(last - text) - 1;
    while (i >= 0 && !strchr(delimiters, text[i])) i--;
    return i + 1;
}

int findNameStartBefore(const ScriptWorkspace* ws, const char* text, char c)
{
    (void)ws;
    return nameStartBefore(text, c, " \t*=");
}

// Does not stop at '*' or a tab as findNameStartBefore does, so for "int *p[2]" the result
// includes the star.
int findNameStartBeforeBlank(const ScriptWorkspace* ws, const char* text, char c)
{
    (void)ws;
    return nameStartBefore(text, c, " =");
}

int findClosingBracket(const ScriptWorkspace* ws, const char* text, int open)
{
    (void)ws;
    // Rejects positions outside the text before reading them. The position should be that of the
    // '[' itself, as the counting starts there.
    if (open < 0 || open >= (int)strlen(text)) return -1;
    int depth = 0;
    for (int i = open; text[i]; i++) {
        if (text[i] == '[') depth++;
        else if (text[i] == ']' && --depth == 0) return i;
    }
    return -1;
}

// Tells field access on an element from an index on a field. "a[i].x" gives bracket 1 and dot 4;
// "a.b[1]" gives bracket -1 and dot 1, because the dot comes first.
void findIndexedFieldAccess(const ScriptWorkspace* ws, const char* text, int* bracket, int* dot)
{
    int b = findChar(ws, text, '[');
    int d = findChar(ws, text, '.');
    if (d < 0) {
        *bracket = b;
        *dot = -1;
        return;
    }
    if (b < 0 || b > d) {
        *bracket = -1;
        *dot = d;
        return;
    }
    *bracket = b;
    // The dot must be looked for after the matching bracket, since the index may hold one of its
    // own: "a[b.c].x" gives dot 6, not 3.
    int close = findClosingBracket(ws, text, b);
    const char* after = close >= 0 ? strchr(text + close, '.') : nullptr;
    *dot = after ? (int)(after - text) : -1;
}

// ---- Tests ----

bool containsText(const ScriptWorkspace* ws, const char* text, const char* sub)
{
    (void)ws;
    return strstr(text, sub) != nullptr;
}

bool containsTextOutsideQuotes(const ScriptWorkspace* ws, const char* text, const char* sub)
{
    (void)ws;
    size_t n = strlen(sub);
    bool inQuote = false;
    for (int i = 0; text[i]; i++) {
        if (text[i] == '"') inQuote = !inQuote;
        if (!inQuote && strncmp(text + i, sub, n) == 0) return true;
    }
    // Reached when no position matched; an empty sub counts as contained even in an empty text.
    return n == 0;
}

bool containsTextOutsideLiterals(const ScriptWorkspace* ws, const char* text, const char* sub)
{
    (void)ws;
    size_t n = strlen(sub);
    bool inQuote = false, inApostrophe = false;
    for (int i = 0; text[i]; i++) {
        if (text[i] == '"' && !inApostrophe) inQuote = !inQuote;
        else if (text[i] == '\'' && !inQuote) inApostrophe = !inApostrophe;
        if (!inQuote && !inApostrophe && strncmp(text + i, sub, n) == 0) return true;
    }
    return n == 0;
}

bool containsTextBeforeTab(const ScriptWorkspace* ws, const char* text, const char* sub)
{
    (void)ws;
    size_t n = strlen(sub);
    bool inQuote = false;
    for (int i = 0; text[i]; i++) {
        if (text[i] == '"') inQuote = !inQuote;
        // Reading the character after the match stays inside the text, because n characters have
        // just matched and at worst the terminator follows.
        if (!inQuote && strncmp(text + i, sub, n) == 0 && text[i + n] == '\t') return true;
    }
    return false;
}

// Accepts a window with at most two differing characters: "pritn" contains "print", as only the
// last two differ. A sub of one or two characters therefore matches any text at least as long as
// itself.
bool containsTextFuzzy(const ScriptWorkspace* ws, const char* text, const char* sub)
{
    (void)ws;
    int n = (int)strlen(sub), length = (int)strlen(text);
    if (n == 0) return true;
    for (int i = 0; i + n <= length; i++) {
        int diff = 0;
        for (int j = 0; j < n && diff <= 2; j++)
            if (text[i + j] != sub[j]) diff++;
        if (diff <= 2) return true;
    }
    return false;
}

static bool containsBraceOutsideLiterals(const char* text, char brace)
{
    bool inQuote = false, inApostrophe = false;
    for (int i = 0; text[i]; i++) {
        char ch = text[i];
        if (ch == '\\' && text[i + 1] == '"') {
            i++;
            continue;
        }
        if (ch == '"' && !inApostrophe) inQuote = !inQuote;
        else if (ch == '\'' && !inQuote) inApostrophe = !inApostrophe;
        else if (ch == brace && !inQuote && !inApostrophe) return true;
    }
    return false;
}

bool containsOpenBrace(const ScriptWorkspace* ws, const char* text)
{
    (void)ws;
    return containsBraceOutsideLiterals(text, '{');
}

bool containsCloseBrace(const ScriptWorkspace* ws, const char* text)
{
    (void)ws;
    return containsBraceOutsideLiterals(text, '}');
}

// Checks that the first parenthesis is not closed before the last character. In "(a)+(b)" depth
// falls to 0 at position 2 of 6, so the outer pair does not enclose the whole and the result is
// false.
bool isFullyParenthesized(const ScriptWorkspace* ws, const char* text)
{
    (void)ws;
    if (text[0] != '(') return false;
    int length = (int)strlen(text), depth = 0;
    for (int i = 0; i < length; i++) {
        if (text[i] == '(') depth++;
        else if (text[i] == ')' && --depth == 0 && i < length - 1) return false;
    }
    return true;
}

// Compares totals only: neither the order of the brackets nor literals are looked at.
bool isBalanced(const ScriptWorkspace* ws, const char* text)
{
    (void)ws;
    int sq = 0, par = 0;
    for (; *text; text++) {
        if (*text == '[') sq++;
        else if (*text == ']') sq--;
        else if (*text == '(') par++;
        else if (*text == ')') par--;
    }
    return sq == 0 && par == 0;
}

bool isBlankText(const ScriptWorkspace* ws, const char* text)
{
    (void)ws;
    for (; *text; text++)
        if (*text != ' ' && *text != '\t' && *text != '\n') return false;
    return true;
}

// Looks at the characters, not at the form of the number, and an empty text passes. An exponent or
// a plus sign makes it false.
bool isNumberText(const ScriptWorkspace* ws, const char* text)
{
    (void)ws;
    for (; *text; text++)
        if (!((*text >= '0' && *text <= '9') || *text == '-' || *text == '.')) return false;
    return true;
}

// Entries are separated by ';' and compared whole and case-sensitively: "ab" is in "abc;ab" but
// not in "abc". A null name or list gives false.
bool isNameInList(const char* name, const char* list)
{
    if (!name || !list) return false;
    size_t n = strlen(name);
    int start = 0;
    while (list[start]) {
        int end = start;
        while (list[end] && list[end] != ';') end++;
        if ((size_t)(end - start) == n && strncmp(list + start, name, n) == 0) return true;
        if (!list[end]) break;
        start = end + 1;
    }
    return false;
}

int fuzzyMismatchCount(const ScriptWorkspace* ws, const char* text, const char* word)
{
    (void)ws;
    int length = (int)strlen(text), L = (int)strlen(word);
    // A text shorter than the word cannot hold a window; the large value keeps it from looking
    // like a near match.
    if (length < L) return 10000;
    // Longer texts and words are compared by their first 511 characters.
    if (length > kFuzzyLimit) length = kFuzzyLimit;
    if (L > kFuzzyLimit) L = kFuzzyLimit;
    int best = L;
    for (int i = 0; i + L <= length; i++) {
        int diff = 0;
        for (int j = 0; j < L; j++)
            if (text[i + j] != word[j]) diff++;
        if (diff < best) best = diff;
        if (i + L >= length) continue;  // no character left for the removal windows
        // Also tries each window with one text character left out, to catch an extra letter.
        // "priint" against "print" differs in 2 places directly, but leaving out one "i" gives 0.
        for (int k = 0; k < L; k++) {
            diff = 0;
            for (int j = 0; j < L; j++)
                if (text[i + j + (j >= k ? 1 : 0)] != word[j]) diff++;
            if (diff < best) best = diff;
        }
    }
    return best;
}

// ---- In-place rewriters ----

void stripBlanksOutsideLiterals(char* text) { rewriteInPlace(text, RewriteMode::OutsideLiterals); }
void stripBlanksAndEscapes(char* text) { rewriteInPlace(text, RewriteMode::BlanksAndEscapes); }
void stripBlanksAfterEquals(char* text) { rewriteInPlace(text, RewriteMode::AfterEquals); }
void tidySourceExcerpt(char* text) { rewriteInPlace(text, RewriteMode::SourceExcerpt); }

// ---- Extractors ----

void copySubText(const ScriptWorkspace* ws, const char* source, int position, int count, char* destination)
{
    (void)ws;
    int n = 0;
    // strnlen confirms that the position is not past the terminator before anything is read there;
    // otherwise the result is empty. The destination needs room for count + 1 characters.
    if (position >= 0 && count > 0 && strnlen(source, (size_t)position) == (size_t)position) {
        n = (int)strnlen(source + position, (size_t)count);
        memcpy(destination, source + position, (size_t)n);
    }
    destination[n] = 0;
}

// The result lies in the workspace's literal text, which readStringLiteral also fills, so copy it
// before the next such call. The input must not be that same buffer.
static char* parenContents(ScriptWorkspace* ws, const char* text, bool header)
{
    if (!ws || !ws->literalText) return nullptr;
    const char* open = strchr(text, '(');
    if (!open) return nullptr;
    int start = (int)(open - text), depth = 0;
    bool inQuote = false;
    for (int i = start; text[i]; i++) {
        char ch = text[i];
        // A header may not contain these characters, so an unclosed parenthesis does not run on
        // into the following code. "for (i=0;i<3;i++)" therefore gives null here, while
        // getParenContents returns its content. The test comes before the quote handling, so
        // quoted ones count too.
        if (header && depth > 0 && (ch == ';' || ch == '{' || ch == '}')) return nullptr;
        if (ch == '"') inQuote = !inQuote;
        else if (!inQuote && ch == '(') depth++;
        else if (!inQuote && ch == ')' && --depth == 0)
            return putBounded(ws->literalText, kWorkspaceLiteralSize, text, start + 1, i - start - 1);
    }
    return nullptr;
}

char* getParenContents(ScriptWorkspace* ws, const char* text) { return parenContents(ws, text, false); }

char* getHeaderParenContents(ScriptWorkspace* ws, const char* text) { return parenContents(ws, text, true); }

// Ignores parentheses in both kinds of literal, so "if (c == ')')" yields "c == ')'" instead of
// stopping at the quoted one. The result shares its buffer with the bracket, apostrophe and quote
// extractors.
char* getConditionText(ScriptWorkspace* ws, const char* text)
{
    if (!ws || !ws->bigTextA) return nullptr;
    const char* open = strchr(text, '(');
    if (!open || open[1] == 0) return nullptr;
    int start = (int)(open - text), depth = 0;
    bool inQuote = false, inApostrophe = false;
    for (int i = start; text[i]; i++) {
        char ch = text[i];
        if (ch == '\\' && text[i + 1] == '"') {
            i++;
            continue;
        }
        if (ch == '"' && !inApostrophe) inQuote = !inQuote;
        else if (ch == '\'' && !inQuote) inApostrophe = !inApostrophe;
        else if (!inQuote && !inApostrophe) {
            if (ch == '(') depth++;
            else if (ch == ')' && --depth == 0)
                return putBounded(ws->bigTextA, kWorkspaceBigTextSize, text, start + 1, i - start - 1);
        }
    }
    return nullptr;
}

char* getBracketContents(ScriptWorkspace* ws, const char* text)
{
    if (!ws || !ws->bigTextA) return nullptr;
    const char* open = strchr(text, '[');
    if (!open) return nullptr;
    return nestedContent(text, (int)(open - text), '[', ']', ws->bigTextA, kWorkspaceBigTextSize) ? ws->bigTextA
                                                                                                  : nullptr;
}

// Uses the second big buffer, so the content of the first pair stays valid beside it. The search
// resumes at the first pair's matching end: "a[b[0]][2]" gives "2", not the nested "0".
char* getSecondBracketContents(ScriptWorkspace* ws, const char* text)
{
    if (!ws || !ws->bigTextB) return nullptr;
    const char* open = strchr(text, '[');
    if (!open) return nullptr;
    int close = findClosingBracket(ws, text, (int)(open - text));
    if (close < 0) return nullptr;
    const char* second = strchr(text + close, '[');
    if (!second) return nullptr;
    return nestedContent(text, (int)(second - text), '[', ']', ws->bigTextB, kWorkspaceBigTextSize) ? ws->bigTextB
                                                                                                    : nullptr;
}

char* getApostropheContents(ScriptWorkspace* ws, const char* text)
{
    if (!ws || !ws->bigTextA) return nullptr;
    const char* open = strchr(text, '\'');
    if (!open) return nullptr;
    const char* close = strchr(open + 1, '\'');
    if (!close) return nullptr;
    return putBounded(ws->bigTextA, kWorkspaceBigTextSize, text, (int)(open - text) + 1, (int)(close - open) - 1);
}

char* getQuotedLiteral(ScriptWorkspace* ws, const char* text)
{
    if (!ws || !ws->bigTextA) return nullptr;
    const char* open = strchr(text, '"');
    if (!open || open[1] == 0) return nullptr;
    char* out = ws->bigTextA;
    int w = 0;
    const int room = kWorkspaceBigTextSize - 1;
    for (const char* p = open + 1; *p; p++) {
        if (*p == '"') {
            out[w] = 0;
            return out;
        }
        // Keeps room for the two characters an escape can produce. Once full, the loop stores
        // nothing more but still decides between a closed literal and null.
        if (w + 2 > room) continue;  // cut, but keep looking for the closing quote
        if (*p == '\\') {
            char n = p[1];
            if (n == 'n') {
                out[w++] = '\r';
                out[w++] = '\n';
                p++;
            } else if (n == 't') {
                out[w++] = '\t';
                p++;
            } else if (n == '"' || n == '\'') {
                out[w++] = '\\';
                out[w++] = n;
                p++;
            } else {
                out[w++] = '\\';
            }
            continue;
        }
        out[w++] = *p;
    }
    return nullptr;  // not closed
}

// Differs from getQuotedLiteral: the backslash before a quote is removed, backslash t stays as two
// characters, and a literal without a closing quote returns what was read. The two are not
// interchangeable.
char* readStringLiteral(ScriptWorkspace* ws, const char* text)
{
    if (!ws || !ws->literalText) return nullptr;
    const char* open = strchr(text, '"');
    if (!open) return nullptr;
    char* out = ws->literalText;
    int w = 0;
    const int room = kWorkspaceLiteralSize - 1;
    for (const char* p = open + 1; *p && *p != '"' && w < room; p++) {
        if (*p == '\\') {
            char n = p[1];
            if (n == 'n') {
                if (w + 2 > room) break;
                out[w++] = '\r';
                out[w++] = '\n';
                p++;
                continue;
            }
            if (n == '"' || n == '\'') {
                out[w++] = n;
                p++;
                continue;
            }
        }
        out[w++] = *p;
    }
    out[w] = 0;
    return out;
}

// Reads count ','-separated float fields of text into values (0 for missing).
static void parseFloatFields(ScriptWorkspace* ws, const char* text, float* values, int count)
{
    char local[kWorkspaceNumberSize];
    char* field = ws->numberText ? ws->numberText : local;
    const char* p = text;
    for (int k = 0; k < count; k++) {
        values[k] = 0.0f;
        // Missing fields stay 0 and so do unreadable ones: "1,,3" gives 1, 0, 3, since sscanf
        // finds nothing in the empty field.
        if (!p) continue;
        const char* comma = strchr(p, ',');
        int n = comma ? (int)(comma - p) : (int)strlen(p);
        putBounded(field, kWorkspaceNumberSize, p, 0, n);
        float v = 0.0f;
        if (sscanf(field, "%f", &v) == 1) values[k] = v;
        p = comma ? comma + 1 : nullptr;
    }
}

// The pointer leads into the workspace, so the values last only until the next pixel or vector
// literal is parsed. Z is reset so that it does not keep that of an earlier vector.
float* parsePixelLiteral(ScriptWorkspace* ws, const char* text)
{
    float v[2];
    parseFloatFields(ws, text, v, 2);
    ws->parsedX = v[0];
    ws->parsedY = v[1];
    ws->parsedZ = 0.0f;
    return &ws->parsedX;
}

float* parseVectorLiteral(ScriptWorkspace* ws, const char* text)
{
    float v[3];
    parseFloatFields(ws, text, v, 3);
    ws->parsedX = v[0];
    ws->parsedY = v[1];
    ws->parsedZ = v[2];
    return &ws->parsedX;
}

// ---- Scratch texts ----

char* newScratchText(ScriptWorkspace* ws)
{
    // Never returns null, which spares callers a check. A full table also raises the error count,
    // so the compile is known to have failed although it goes on with the shared text.
    if (!ws || !ws->scratchTexts || ws->scratchTextCount < 0 || ws->scratchTextCount >= kScriptMaxScratchTexts) {
        reportCompileError("Maximum number of scratch texts reached.", "");
        memset(scratchOverflowText, 0, sizeof(scratchOverflowText));
        return scratchOverflowText;
    }
    char* text = (char*)calloc(1, kWorkspaceScratchTextSize);
    if (!text) {
        memset(scratchOverflowText, 0, sizeof(scratchOverflowText));
        return scratchOverflowText;
    }
    // The workspace owns the text from here; callers must not free it, and the pointer is valid
    // until freeScratchTexts.
    ws->scratchTexts[ws->scratchTextCount++] = text;
    return text;
}

char* newScratchTextConcat(ScriptWorkspace* ws, const char* a, const char* b)
{
    char* text = newScratchText(ws);
    snprintf(text, kWorkspaceScratchTextSize, "%s%s", a, b);
    return text;
}

void freeScratchTexts(ScriptWorkspace* ws)
{
    if (!ws || !ws->scratchTexts) return;
    for (int i = 0; i < ws->scratchTextCount && i < kScriptMaxScratchTexts; i++) {
        free(ws->scratchTexts[i]);
        ws->scratchTexts[i] = nullptr;
    }
    // The table can be filled again from slot 0. Scratch pointers handed out earlier are dangling
    // now, so this belongs after their last use.
    ws->scratchTextCount = 0;
}

void parenthesizeInPlace(ScriptWorkspace* ws, char* text, int capacity)
{
    (void)ws;
    if (capacity < 3) return;
    int n = (int)strlen(text);
    // Capacity is the size of the whole buffer, with three bytes needed for the parentheses and
    // terminator. With capacity 8, "abcdefg" is cut to 5 characters and becomes "(abcde)".
    if (n > capacity - 3) n = capacity - 3;  // cut so both parentheses fit
    memmove(text + 1, text, (size_t)n);
    text[0] = '(';
    text[n + 1] = ')';
    text[n + 2] = 0;
}

// ---- Statement splitting ----

int assignmentOperatorKind(const ScriptWorkspace* ws, const char* statement)
{
    (void)ws;
    return kindOfAssignment(statement);
}

// Removes quoted content, keeping the quotes, before looking for the operator. "s="a+=b";" is
// reduced to "s="";" and gives 12 for '='; on the full statement the search would find "+=" first.
// The copy holds 511 characters, so an operator or ';' beyond that is not seen.
int assignmentOperatorKindOutsideQuotes(const ScriptWorkspace* ws, const char* statement)
{
    (void)ws;
    char copy[kOutsideQuotesCopy];
    int w = 0;
    bool inQuote = false;
    for (int i = 0; statement[i] && w < kOutsideQuotesCopy - 1; i++) {
        char ch = statement[i];
        if (inQuote && ch == '\\' && statement[i + 1] == '"') {
            i++;  // an escaped quote inside is removed with the rest
            continue;
        }
        if (ch == '"') {
            inQuote = !inQuote;
            copy[w++] = ch;
            continue;
        }
        if (!inQuote) copy[w++] = ch;
    }
    copy[w] = 0;
    return kindOfAssignment(copy);
}

int comparisonOperatorKind(const ScriptWorkspace* ws, const char* text)
{
    (void)ws;
    static const struct {
        const char* text;
        int kind;
    } order[] = {{"==", 1}, {"<=", 2}, {">=", 3}, {"<", 4}, {">", 5}, {"!=", 0}};
    // The first entry that occurs wins, so "<=" must come before "<", which it contains. "!="
    // yields 0 and has no text in operatorNames, where slot 0 is empty.
    for (const auto& o : order)
        if (strstr(text, o.text)) return o.kind;
    return -1;
}

// Returns a heap text for the caller to free, sized exactly; without an operator it is the whole
// text, while conditionRightText is then empty.
char* conditionLeftText(const ScriptWorkspace* ws, const char* text)
{
    (void)ws;
    int op = conditionOperatorPosition(text);
    int n = op >= 0 ? op : (int)strlen(text);
    return newHeapText(text, 0, n, n + 1);
}

char* conditionRightText(const ScriptWorkspace* ws, const char* text)
{
    (void)ws;
    return textAfterOperator(text, conditionOperatorPosition(text));
}

char* assignmentTargetText(const ScriptWorkspace* ws, const char* statement)
{
    (void)ws;
    int start = 0;
    while (statement[start] == ' ' || statement[start] == '\t') start++;
    int i = start;
    for (; statement[i]; i++) {
        char c = statement[i], n = statement[i + 1];
        if (c == '=' || c == '<' || c == '>' || c == '~') break;
        // A sign ends the target only as part of an operator, so "a[i-1]=2;" gives "a[i-1]" and
        // "i++;" gives "i". Blanks before the operator remain in the result.
        if ((c == '*' || c == '/') && n == '=') break;
        if (c == '+' && (n == '=' || n == '+')) break;
        if (c == '-' && (n == '=' || n == '-')) break;
    }
    return newHeapText(statement, start, i - start, kWorkspaceScratchTextSize);
}

// Looks for the '=' itself, not the sign before it. "i++;" has none of the four characters, so the
// value is an empty heap text.
char* assignmentValueText(const ScriptWorkspace* ws, const char* statement)
{
    (void)ws;
    int op = -1;
    for (int i = 0; statement[i]; i++) {
        char c = statement[i];
        if (c == '~' || c == '<' || c == '=' || c == '>') {
            op = i;
            break;
        }
    }
    return textAfterOperator(statement, op);
}

// ---- Lines and linking ----

void appendScriptLine4(ScriptFunction* function, int kind, char* textA, char* textB, char* textC, char* textD)
{
    ScriptMachine* machine = function ? function->machine : nullptr;
    if (!machine || !machine->lineScratch || function->lineCount >= kScriptMaxLines || function->lineCount < 0) {
        // Must come before the frees, because the message quotes textC.
        reportCompileError("Maximum number of lines in a function reached.", textC ? textC : "");
        free(textA);  // the line owns its texts; a line not added frees them
        free(textB);
        free(textC);
        free(textD);
        return;
    }
    // The slot depends only on the function's own line count while the array belongs to the
    // machine, so two functions of one machine cannot have their lines built at the same time.
    ScriptLine* line = &machine->lineScratch[function->lineCount];
    memset(line, 0, sizeof(*line));
    line->kind = (uint8_t)kind;
    // The four texts must come from malloc and have no other owner. A scratch text passed here
    // would be freed by the workspace as well.
    line->textA = textA;
    line->textB = textB;
    line->textC = textC;
    line->textD = textD;
    line->sourceLine = (uint32_t)messageLine;
    function->lineCount++;
}

void appendScriptLine(ScriptFunction* function, int kind, char* textA, char* textB, char* textC)
{
    appendScriptLine4(function, kind, textA, textB, textC, nullptr);
}

void linkFunctionsToMachine(ScriptMachine* machine, ScriptBindingTable* globalsTable, void* extraTable,
                            ScriptFunction* first)
{
    for (ScriptFunction* f = first; f; f = f->next) {
        // Points at the machine's list, not at first, so the machine's first function must be set
        // before linking. Only first and the functions after it are updated.
        f->listHead = machine->firstFunction;
        f->globalsTable = globalsTable;
        f->extraTable = extraTable;
        // This count and the one of the globals are copies taken now; after either changes on the
        // machine, the functions have to be linked again to see it.
        f->extraCountCopy = (int16_t)machine->extraCount;
        f->globalsRef = machine->globals;
        f->globalCountSeen = machine->globalCount;
    }
}
