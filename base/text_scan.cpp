// C-text scanners: searches, cursor readers over per-thread buffers, rewriters.
#include "base/text_scan.h"

#include <cstdlib>
#include <cstring>

// Cuts C strings into pieces for text parsers without allocating memory for each piece. A cursor
// reader starts at the caller's index, copies one piece into a buffer owned by the calling thread
// and moves the index past the separator, so calling it in a loop walks the text. The searches and
// tests only read their input, while the rewriters edit it in place. Split results go to a pool of
// small slots handed out by a counter, which starts again at 0 and raises a flag when the slots
// run out. A reader refuses a piece over 256 characters instead of cutting it.
thread_local int32_t lineCounter = 0;
thread_local int32_t scanSlotCounter = 0;
thread_local bool scanSlotExhausted = false;

namespace {

// One thread's buffers: made zeroed at the thread's first read that needs
// them (a block this size comes as fresh pages, so only what the reads write
// becomes resident) and freed when the thread ends.
struct ScanBuffers {
    // Plain char arrays only: the block comes from calloc and goes back through free, so no
    // constructor or destructor would run for a member.
    char word[kScanWordBufferSize];
    char tokenA[kScanTokenBufferSize];
    char tokenB[kScanTokenBufferSize];
    char content[kScanContentBufferSize];
    char signature[kScanSignatureBufferSize];
    char slots[kScanSlotCount][kScanSlotSize];
};

struct HeldScanBuffers {
    ScanBuffers* buffers = nullptr;
    ~HeldScanBuffers()
    {
        std::free(buffers);
        buffers = nullptr;  // a read in a later exit handler makes new ones
    }
};

thread_local HeldScanBuffers heldBuffers;

// The reference stays valid until the thread ends, because the block is never moved or resized
// once made.
ScanBuffers& buffers()
{
    ScanBuffers* b = heldBuffers.buffers;
    if (__builtin_expect(b == nullptr, 0)) {
        b = static_cast<ScanBuffers*>(std::calloc(1, sizeof(ScanBuffers)));
        if (!b) std::abort();  // as a failed new would end the program
        heldBuffers.buffers = b;
    }
    return *b;
}

// Copies count characters from text + from into buffer (count <= 256 is
// guaranteed by the callers, buffers hold 1,024).
char* putPiece(char* buffer, const char* text, int from, int count)
{
    memcpy(buffer, text + from, (size_t)count);
    buffer[count] = 0;
    return buffer;
}

// The test for 0 is needed because strchr also matches the terminator of its set, so the end of a
// text would count as a swizzle letter.
bool isSwizzleLetter(char c) { return c != 0 && strchr("xyzwrgba", c) != nullptr; }

int linearFrom(const char* text, int length, int start, char c)
{
    // Callers pass fixed offsets that may lie past a short text: "pixel" has length 5 but is
    // searched from 6, which must give -1.
    if (start < 0 || start > length) return -1;
    for (int i = start; i < length; i++)
        if (text[i] == c) return i;
    return -1;
}

// First c at square-bracket depth 0, the depth counted before the test.
int bracketSearch(const char* text, char c)
{
    int depth = 0;
    for (int i = 0; text[i]; i++) {
        // Since the depth changes first, a searched '[' is already at depth 1 and is not found,
        // while the ']' that closes an outer group is: in "a[0]" it is found at 3.
        if (text[i] == '[') depth++;
        else if (text[i] == ']') depth--;
        if (text[i] == c && depth == 0) return i;
    }
    return -1;
}

// '[' ']' and '(' ')' counts of text[from, from+count) are equal.
bool rangeBalanced(const char* text, int from, int count)
{
    // An empty range counts as unbalanced. splitAtTopLevelSign relies on this to reject a sign
    // with nothing on one side.
    if (count <= 0) return false;
    int sq = 0, par = 0;
    for (int i = from; i < from + count; i++) {
        switch (text[i]) {
        case '[': sq++; break;
        case ']': sq--; break;
        case '(': par++; break;
        case ')': par--; break;
        default: break;
        }
    }
    // Only the totals are compared, not the order, so ")(" passes too.
    return sq == 0 && par == 0;
}

// Text between the first open and its matching close (nesting counted) into
// the content buffer, cut to 4,095 characters. False when absent or unclosed.
bool groupContent(const char* text, char open, char close)
{
    if (!text) return false;
    const char* p = strchr(text, open);
    if (!p) return false;
    int depth = 0;
    for (int i = (int)(p - text); text[i]; i++) {
        if (text[i] == open) depth++;
        else if (text[i] == close) {
            depth--;
            if (depth == 0) {
                // For "a[b[1]]c" the content starts at 2 and the matching close is at 6, so n is 4
                // and the result is "b[1]". The copy needs separate ranges, so text must not lie
                // in the content buffer itself.
                int from = (int)(p - text) + 1;
                int n = i - from;
                if (n > kScanContentBufferSize - 1) n = kScanContentBufferSize - 1;
                memcpy(buffers().content, text + from, (size_t)n);
                buffers().content[n] = 0;
                return true;
            }
        }
    }
    return false;
}

}  // namespace

bool isFloatLiteral(const char* text)
{
    if (!text) return false;
    const char* f = strchr(text, 'f');
    int n = f ? (int)(f - text) : (int)strlen(text);
    // An 'f' must be the last character and have something before it: "1.0f" passes with n = 3,
    // while "f" and "1f0" fail.
    if (f && (f[1] != 0 || n == 0)) return false;
    for (int i = 0; i < n; i++) {
        char c = text[i];
        if (!((c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
    }
    return true;
}

char* takeScanSlot()
{
    if (scanSlotCounter < 0 || scanSlotCounter > kScanSlotCount - 1) {  // pool used up
        scanSlotCounter = 0;
        scanSlotExhausted = true;
    }
    char* slot = buffers().slots[scanSlotCounter++];
    slot[0] = 0;
    return slot;
}

int strFindChar(const char* text, char c)
{
    for (int i = 0; text[i]; i++)
        if (text[i] == c) return i;
    return -1;
}

int strCountChar(const char* text, char c)
{
    int n = 0;
    for (int i = 0; text[i]; i++)
        if (text[i] == c) n++;
    return n;
}

int strFindCharTopLevel(const char* text, char c)
{
    int depth = 0;
    for (int i = 0; text[i]; i++) {
        // Same order as in bracketSearch, but for parentheses: in "f(a,b),c" the comma at 3 is at
        // depth 1, so the result is 6.
        if (text[i] == '(') depth++;
        else if (text[i] == ')') depth--;
        if (text[i] == c && depth == 0) return i;
    }
    return -1;
}

bool strStartsWith(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

bool strBeginsWith(const char* text, const char* prefix)
{
    // The comparison needs no copy, so a prefix past 127 characters is simply
    // compared whole.
    return strStartsWith(text, prefix);
}

bool strBeginsWithLong(const char* text, const char* prefix)
{
    if (!text || !prefix) return false;
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

bool strStartsWithCall(const char* text, const char* name)
{
    size_t n = strlen(name);
    // text[n] is read only after all n characters matched, so it is at most the terminator.
    // "sinh(x)" is not a call of "sin", because 'h' stands where '(' must.
    return strncmp(text, name, n) == 0 && text[n] == '(';
}

bool strContains(const char* text, const char* sub)
{
    if (strlen(sub) > strlen(text)) return false;
    return strstr(text, sub) != nullptr;
}

bool strHasSubstring(const char* text, const char* sub) { return strstr(text, sub) != nullptr; }

bool strIsBalanced(const char* text) { return rangeBalanced(text, 0, (int)strlen(text)); }

bool strIsWrappedInParentheses(const char* text)
{
    if (text[0] != '(') return false;
    int length = (int)strlen(text);
    int depth = 0;
    for (int i = 0; i < length; i++) {
        if (text[i] == '(') depth++;
        else if (text[i] == ')') {
            depth--;
            // "(a)+(b)" is back at depth 0 at index 2, before its last character, so the first '('
            // does not wrap the whole text.
            if (depth == 0 && i < length - 1) return false;  // group closes early
        }
    }
    return true;
}

bool shaderIsSimpleTerm(const char* text)
{
    if (!text) return true;
    if (isFloatLiteral(text)) return true;
    const char* rest = text;
    // A leading "1-" or "-" is skipped so that its sign does not count as an operator: "1-x" and
    // "-x" are simple, "a-b" and "f(x)" are not.
    if (rest[0] == '1' && rest[1] == '-') rest += 2;
    else if (rest[0] == '-') rest += 1;
    if (text[0] == '-' && isFloatLiteral(text + 1)) return true;
    for (const char* p = rest; *p; p++)
        if (strchr("+-*/|(^", *p)) return false;
    return true;
}

// Finds c in a shader operand, choosing the start by the operand's prefix so that a member-access
// dot can be told from a swizzle dot. The tests look only at leading letters, so any name that
// begins with 'i' or 'o' takes the last prefixed branch. Only the "pixel" and "float" branches
// fall back to bracketSearch.
int shaderOperandFindChar(const char* text, char c)
{
    int length = (int)strlen(text);
    if (strncmp(text, "pixel", 5) == 0) {
        int start = 6;
        // "pixel.x" is searched from 0 and gives the dot at 5. In "pixel.uv.x" the letter at 6 is
        // no swizzle letter, so the search starts there and gives the dot at 8.
        if (text[5] == '.' && isSwizzleLetter(text[6])) start = 0;
        int r = linearFrom(text, length, start, c);
        return r >= 0 ? r : bracketSearch(text, c);
    }
    if (strncmp(text, "float", 5) == 0) {
        // Searching backwards as far as the last ')' finds what follows the constructor: '.' in
        // "float4(a.x,b).y" gives 13, not the 8 inside the arguments.
        for (int i = length - 1; i >= 0; i--) {
            if (text[i] == c) return i;
            if (text[i] == ')') break;
        }
        return bracketSearch(text, c);
    }
    if (text[0] == '-') {
        if (text[1] != 'i' && text[1] != 'o') return bracketSearch(text, c);
        int start;
        if (text[2] == 'n') {
            // The same rules as the unsigned branch below, with each offset one higher for the
            // '-'.
            if (length > 8) start = (text[8] == '.' && isSwizzleLetter(text[9])) ? 0 : 9;
            else start = 3;
        } else if (text[2] == '.') {
            start = isSwizzleLetter(text[3]) ? 0 : 3;
        } else {
            start = 3;
        }
        return linearFrom(text, length, start, c);
    }
    if (text[0] == 'i' || text[0] == 'o') {
        int start;
        if (text[1] == 'n') {
            // The length test keeps text[7] and text[8] inside the text or on its terminator.
            // "in.color.x" has 'r' at 7, so the search starts at 8 and finds the second dot.
            if (length > 7) start = (text[7] == '.' && isSwizzleLetter(text[8])) ? 0 : 8;
            else start = 2;
        } else if (text[1] == '.') {
            // "i.x" is searched from 0 and gives 1, while "i.uv.x" is searched from 2 and gives 4.
            start = isSwizzleLetter(text[2]) ? 0 : 2;
        } else {
            start = 2;
        }
        return linearFrom(text, length, start, c);
    }
    return bracketSearch(text, c);
}

int splitAtTopLevelSign(const char* text, char** left, char** right)
{
    // Two neighbouring slots are needed, so the last usable start is 2,046. At 2,047 the remaining
    // slot is passed over.
    if (scanSlotCounter < 0 || scanSlotCounter > kScanSlotCount - 2) {  // pool used up
        scanSlotCounter = 0;
        scanSlotExhausted = true;
    }
    char* l = buffers().slots[scanSlotCounter];
    char* r = buffers().slots[scanSlotCounter + 1];
    scanSlotCounter += 2;
    l[0] = r[0] = 0;
    *left = l;
    *right = r;
    int length = (int)strlen(text);
    // The first sign with balanced, non-empty text on both sides wins. In "a*(b-c)+d" the '-' at 4
    // leaves "a*(b" open, so the '+' at 7 splits and 2 is returned. "a-b+c" gives "a" and "b+c"
    // with 1, so the right part keeps its own signs unchanged.
    for (int i = 0; i < length; i++) {
        if (text[i] != '-' && text[i] != '+') continue;
        int rightLength = length - i - 1;
        // A part that does not fit its 64-byte slot cannot be split here.
        if (i > kScanSlotSize - 1 || rightLength > kScanSlotSize - 1) continue;
        memcpy(l, text, (size_t)i);
        l[i] = 0;
        memcpy(r, text + i + 1, (size_t)rightLength);
        r[rightLength] = 0;
        if (rangeBalanced(text, 0, i) && rangeBalanced(text, i + 1, rightLength)) return text[i] == '-' ? 1 : 2;
    }
    // The slots may still hold the parts of a rejected sign, so left and right mean nothing when 0
    // is returned.
    return 0;
}

char* strNextWord(const char* text, int* cursor)
{
    int i = *cursor;
    while (text[i] == '\t' || text[i] == '\n' || text[i] == ' ') i++;
    *cursor = i;
    // The cursor has already moved past the blanks here, also when null is returned for an
    // overlong word.
    if (text[i] == 0) return nullptr;
    int end = i;
    while (text[end] && text[end] != '\t' && text[end] != ' ' && text[end] != '\n') end++;
    if (end - i > kScanTokenLimit) return nullptr;
    putPiece(buffers().word, text, i, end - i);
    *cursor = text[end] ? end + 1 : end;
    return buffers().word;
}

char* strReadUntil(const char* text, int* cursor, char stop)
{
    int i = *cursor;
    if (text[i] == 0) return nullptr;
    int end = i;
    while (text[end] && text[end] != stop) end++;
    // Null also means the end of the text; the two cases differ only in the character at the
    // unmoved cursor. An empty piece is not null: "a,,b" read to ',' gives "a", "" and "b".
    if (end - i > kScanTokenLimit) return nullptr;
    putPiece(buffers().tokenA, text, i, end - i);
    *cursor = text[end] ? end + 1 : end;
    return buffers().tokenA;
}

char* strReadUntilTopLevel(const char* text, int* cursor, char stop)
{
    int i = *cursor;
    if (text[i] == 0) return nullptr;
    int end = i, depth = 0;
    while (text[end]) {
        // The stop is tested before the depth changes, so a ')' at depth 0 can itself be the stop.
        // Reading "f(a,b),c" to ',' returns "f(a,b)" and leaves the cursor at 7.
        if (text[end] == stop && depth == 0) break;
        if (text[end] == '(') depth++;
        else if (text[end] == ')') depth--;
        end++;
    }
    if (end - i > kScanTokenLimit) return nullptr;
    // Token buffer B keeps this piece intact while strReadUntil splits it further into buffer A.
    putPiece(buffers().tokenB, text, i, end - i);
    *cursor = text[end] ? end + 1 : end;
    return buffers().tokenB;
}

char* strReadLine(const char* text, int* cursor)
{
    int i = *cursor;
    if (text[i] == 0) return nullptr;
    int end = i;
    while (text[end] && text[end] != '\n') end++;
    // Only '\n' ends a line, so the '\r' of a "\r\n" ending stays in the piece and counts towards
    // the limit.
    if (end - i > kScanTokenLimit) return nullptr;
    putPiece(buffers().tokenA, text, i, end - i);
    *cursor = text[end] ? end + 1 : end;
    return buffers().tokenA;
}

char* strReadLineCounted(const char* text, int* cursor)
{
    if (text[*cursor] == 0) return nullptr;
    // Counted before the read, so a line refused for its length still counts.
    lineCounter++;
    return strReadLine(text, cursor);
}

char* strReadStatement(const char* text, int* cursor)
{
    int i = *cursor;
    if (text[i] == 0) return nullptr;
    int end = i;
    while (text[end] && text[end] != ';') end++;
    if (text[end] == 0) {  // last statement without ';'
        *cursor = end;
        return nullptr;
    }
    // The cursor stops on the ';', so the next call returns an empty statement and moves past it.
    if (end - i > kScanTokenLimit) {
        *cursor = end;
        return nullptr;
    }
    putPiece(buffers().tokenA, text, i, end - i);
    *cursor = end + 1;
    return buffers().tokenA;
}

char* strReadStatementOrLine(const char* text, int* cursor)
{
    int i = *cursor;
    if (text[i] == 0) return nullptr;
    int end = i;
    while (text[end] && text[end] != ';' && text[end] != '\n' && text[end] != '\r') end++;
    if (text[end] == 0) {
        *cursor = end;
        return nullptr;
    }
    // Unlike strReadStatement, the piece keeps its ';', which counts towards the limit. A line
    // break is dropped, and "\r\n" yields an extra empty piece because each character ends one.
    int n = end - i + (text[end] == ';' ? 1 : 0);
    if (n > kScanTokenLimit) {
        *cursor = end;
        return nullptr;
    }
    putPiece(buffers().tokenA, text, i, n);
    *cursor = end + 1;
    return buffers().tokenA;
}

char* strBracketsContent(const char* text) { return groupContent(text, '[', ']') ? buffers().content : nullptr; }

char* strParenthesesContent(const char* text)
{
    // Clearing the buffer gives "" instead of null, and also overwrites an earlier
    // strBracketsContent result, which shares it.
    if (!groupContent(text, '(', ')')) buffers().content[0] = 0;
    return buffers().content;
}

// The destination needs length + 1 bytes. Position 1 with length 10 in "abc" gives "bc"; a
// negative position or length gives "".
void strCopySub(const char* source, int position, int length, char* destination)
{
    int n = 0;
    // Only characters that exist are copied: a position past the end of the
    // source or a length past its end gives the shorter text.
    if (position >= 0 && length > 0 && strnlen(source, (size_t)position) == (size_t)position) {
        n = (int)strnlen(source + position, (size_t)length);
        memcpy(destination, source + position, (size_t)n);
    }
    destination[n] = 0;
}

char* strElideParameters(const char* text)
{
    const char* open = strchr(text, '(');
    int keep = open ? (int)(open - text) + 1 : (int)strlen(text);
    // Four characters are held back for "...)", so even a cut name fits: 1,019 + 4 + the
    // terminator = 1,024. "foo(int a)" becomes "foo(...)".
    int room = kScanSignatureBufferSize - 1 - (open ? 4 : 0);
    if (keep > room) keep = room;
    memcpy(buffers().signature, text, (size_t)keep);
    buffers().signature[keep] = 0;
    if (open) strcat(buffers().signature, "...)");
    return buffers().signature;
}

void strRemoveBlanks(char* text)
{
    int w = 0;
    for (int r = 0; text[r]; r++) {
        char c = text[r];
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
        // Writing in place works because w never passes r. Past the limit the remaining characters
        // are read but dropped.
        if (w < kScanRewriteLimit) text[w++] = c;
    }
    text[w] = 0;
}

void strRemoveBreaks(char* text)
{
    int w = 0;
    for (int r = 0; text[r]; r++) {
        char c = text[r];
        // Spaces stay, which is the one difference from strRemoveBlanks.
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (w < kScanRewriteLimit) text[w++] = c;
    }
    text[w] = 0;
}

void strToUpper(char* text)
{
    // Only ASCII letters change, whatever the locale; bytes of multi-byte characters stay as they
    // are.
    for (; *text; text++)
        if (*text >= 'a' && *text <= 'z') *text = (char)(*text - 'a' + 'A');
}
