// C-text scanners shared by the text-driven compilers and the native routines:
// searches and tests, cursor readers returning pieces in static buffers, and
// small in-place rewriters.
//
// Readers and content routines return a buffer of the calling thread; the
// text stays valid until that thread's next call that writes the same buffer
// (see the table of buffers below), and while the thread lives. Each thread
// has its own buffers, slot pool and counters, so threads scan at once
// without meeting; a piece handed to another thread is copied first.
//
//   word buffer      (1,024)  strNextWord
//   token buffer A   (1,024)  strReadUntil, strReadLine, strReadLineCounted,
//                             strReadStatement, strReadStatementOrLine
//   token buffer B   (1,024)  strReadUntilTopLevel
//   content buffer   (4,096)  strBracketsContent, strParenthesesContent
//   signature buffer (1,024)  strElideParameters
//   slot pool   (2,048 x 64)  splitAtTopLevelSign (two slots per call),
//                             takeScanSlot (one)
#pragma once

#include <cstdint>

constexpr int kScanWordBufferSize = 1024;
constexpr int kScanTokenBufferSize = 1024;
constexpr int kScanContentBufferSize = 4096;
constexpr int kScanSignatureBufferSize = 1024;
constexpr int kScanSlotCount = 2048;
constexpr int kScanSlotSize = 64;
constexpr int kScanTokenLimit = 256;     // longest piece a reader returns
constexpr int kScanRewriteLimit = 2047;  // characters kept by the rewriters
constexpr int kScanPrefixLimit = 127;    // strBeginsWith / strContains

// Lines read by strReadLineCounted on this thread; callers zero it before
// reading a text.
extern thread_local int32_t lineCounter;
// Next free slot of the slot pool; the shader translator sets it back to 0
// before each translation. When the pool is used up it wraps to 0 and sets
// scanSlotExhausted, which only its users clear: a slot handed out after the
// wrap may still be in use, so the shader translator fails the statement.
extern thread_local int32_t scanSlotCounter;
extern thread_local bool scanSlotExhausted;

// Searches and tests.
int strFindChar(const char* text, char c);
int strCountChar(const char* text, char c);
int strFindCharTopLevel(const char* text, char c);
bool strStartsWith(const char* text, const char* prefix);
bool strBeginsWith(const char* text, const char* prefix);  // prefix <= 127 characters
// The long-text form (the network requests' replies): compared in place, so
// texts and prefixes of any length; an empty prefix begins every text.
bool strBeginsWithLong(const char* text, const char* prefix);
bool strStartsWithCall(const char* text, const char* name);  // "name(" at the start
bool strContains(const char* text, const char* sub);         // sub <= 127 characters
bool strHasSubstring(const char* text, const char* sub);
bool strIsBalanced(const char* text);
bool strIsWrappedInParentheses(const char* text);
bool shaderIsSimpleTerm(const char* text);
int shaderOperandFindChar(const char* text, char c);
// 1 split at '-', 2 at '+', 0 none. left and right point into the slot pool.
int splitAtTopLevelSign(const char* text, char** left, char** right);
// The next slot of the pool (kScanSlotSize bytes, emptied).
char* takeScanSlot();
// A numeric literal of the shader language: digits, '-' and '.', optionally
// closed by one 'f' that is not the first character; false for null, true for
// the empty text.
bool isFloatLiteral(const char* text);

// Readers: null (cursor unmoved) when the text at the cursor is empty or the
// piece is longer than 256 characters.
char* strNextWord(const char* text, int* cursor);
char* strReadUntil(const char* text, int* cursor, char stop);
char* strReadUntilTopLevel(const char* text, int* cursor, char stop);
char* strReadLine(const char* text, int* cursor);
char* strReadLineCounted(const char* text, int* cursor);
char* strReadStatement(const char* text, int* cursor);
char* strReadStatementOrLine(const char* text, int* cursor);

// Contents and copies.
char* strBracketsContent(const char* text);     // null when no closed '[' group
char* strParenthesesContent(const char* text);  // "" when no closed '(' group
// Copies length characters from position into destination and terminates it.
// The copy stops at the end of the source text.
void strCopySub(const char* source, int position, int length, char* destination);
char* strElideParameters(const char* text);

// In-place rewriters.
void strRemoveBlanks(char* text);
void strRemoveBreaks(char* text);
void strToUpper(char* text);
