// Text layer of the script compiler: searches and tests over source texts and
// token text (a 'T' byte marks a two-byte token), in-place rewriters, the
// extractors that write into a workspace's texts, scratch texts, statement
// splitting, line appending and the per-function link step.
//
// Routines take the ScriptWorkspace of the calling function or machine first
// (pass &function->workspace or &machine->workspace; both records begin with
// it). The searches and tests do not use it and accept null.
#pragma once

#include <cstdint>

#include "script/compiler/compile_messages.h"
#include "script/compiler/script_machine.h"

// Operator texts: 0-5 comparison kinds, 6-13 assignment kinds.
constexpr int kOperatorNameCount = 14;
extern const char* const operatorNames[kOperatorNameCount];

// Searches over a range of token text (absolute positions, -1 for none).
bool isTokenMark(const ScriptWorkspace* ws, char c);
int findCharInTokens(const ScriptWorkspace* ws, const char* text, int start, int count, char c);
int findTopLevelCharInTokens(const ScriptWorkspace* ws, const char* text, int start, int count, char c);
int findUnnestedCharInTokens(const ScriptWorkspace* ws, const char* text, int start, int count, char c);
// Position for b, position - 10,000 for c, -1 for none.
int findTopLevelEitherChar(const ScriptWorkspace* ws, const char* text, int start, int count, char b, char c);
int findClosingParenInTokens(const ScriptWorkspace* ws, const char* text, int start, int count);
int findTopLevelTokenChar(const ScriptWorkspace* ws, const char* text, char c);

// Searches over a whole text.
int findChar(const ScriptWorkspace* ws, const char* text, char c);
int countChar(const ScriptWorkspace* ws, const char* text, char c);
int findCharBackwardFrom(const ScriptWorkspace* ws, const char* text, int from, char c);
int findText(const ScriptWorkspace* ws, const char* text, const char* sub);
int findTopLevelChar(const ScriptWorkspace* ws, const char* text, char c);
int findTopLevelCharOutsideQuotes(const ScriptWorkspace* ws, const char* text, char c);
int findCharOutsideLiterals(const ScriptWorkspace* ws, const char* text, char c);
int findCharOutsideBraces(const ScriptWorkspace* ws, const char* text, char c);
int findTopLevelCharBackward(const ScriptWorkspace* ws, const char* text, int from, char c);
int findDeclaredNameStart(const ScriptWorkspace* ws, const char* text);
int findNameStartBefore(const ScriptWorkspace* ws, const char* text, char c);
int findNameStartBeforeBlank(const ScriptWorkspace* ws, const char* text, char c);
int findClosingBracket(const ScriptWorkspace* ws, const char* text, int open);
void findIndexedFieldAccess(const ScriptWorkspace* ws, const char* text, int* bracket, int* dot);

// Tests.
bool containsText(const ScriptWorkspace* ws, const char* text, const char* sub);
bool containsTextOutsideQuotes(const ScriptWorkspace* ws, const char* text, const char* sub);
bool containsTextOutsideLiterals(const ScriptWorkspace* ws, const char* text, const char* sub);
bool containsTextBeforeTab(const ScriptWorkspace* ws, const char* text, const char* sub);
bool containsTextFuzzy(const ScriptWorkspace* ws, const char* text, const char* sub);
bool containsOpenBrace(const ScriptWorkspace* ws, const char* text);
bool containsCloseBrace(const ScriptWorkspace* ws, const char* text);
bool isFullyParenthesized(const ScriptWorkspace* ws, const char* text);
bool isBalanced(const ScriptWorkspace* ws, const char* text);
bool isBlankText(const ScriptWorkspace* ws, const char* text);
bool isNumberText(const ScriptWorkspace* ws, const char* text);
bool isNameInList(const char* name, const char* list);

// 10,000 when the text is shorter than the word; else the fewest differing
// characters over all windows (and windows with one character removed).
int fuzzyMismatchCount(const ScriptWorkspace* ws, const char* text, const char* word);

// In-place rewriters (never longer; normaliseMessageText is declared with the
// compile messages).
void stripBlanksOutsideLiterals(char* text);
void stripBlanksAndEscapes(char* text);
void stripBlanksAfterEquals(char* text);
void tidySourceExcerpt(char* text);

// Extractors: results live in the workspace's texts until the next
// extraction into the same text. Contents longer than the text are cut.
void copySubText(const ScriptWorkspace* ws, const char* source, int position, int count, char* destination);
char* getParenContents(ScriptWorkspace* ws, const char* text);          // literalText
char* getHeaderParenContents(ScriptWorkspace* ws, const char* text);    // literalText
char* getConditionText(ScriptWorkspace* ws, const char* text);          // bigTextA
char* getBracketContents(ScriptWorkspace* ws, const char* text);        // bigTextA
char* getSecondBracketContents(ScriptWorkspace* ws, const char* text);  // bigTextB
char* getApostropheContents(ScriptWorkspace* ws, const char* text);     // bigTextA
char* getQuotedLiteral(ScriptWorkspace* ws, const char* text);          // bigTextA
char* readStringLiteral(ScriptWorkspace* ws, const char* text);         // literalText
float* parsePixelLiteral(ScriptWorkspace* ws, const char* text);        // parsedX, parsedY
float* parseVectorLiteral(ScriptWorkspace* ws, const char* text);       // parsedX..parsedZ

// Scratch texts of one compile (256 bytes each, at most 8,192). Past the
// limit the error is reported and a shared overflow text is returned, so
// callers never receive null.
char* newScratchText(ScriptWorkspace* ws);
char* newScratchTextConcat(ScriptWorkspace* ws, const char* a, const char* b);
void freeScratchTexts(ScriptWorkspace* ws);
// Rewrites text as "(text)"; capacity is the size of the text's buffer
// (cut to fit).
void parenthesizeInPlace(ScriptWorkspace* ws, char* text, int capacity = kWorkspaceScratchTextSize);

// Statement splitting. Returned texts are malloc'd and owned by the caller.
int assignmentOperatorKind(const ScriptWorkspace* ws, const char* statement);
int assignmentOperatorKindOutsideQuotes(const ScriptWorkspace* ws, const char* statement);
int comparisonOperatorKind(const ScriptWorkspace* ws, const char* text);
char* conditionLeftText(const ScriptWorkspace* ws, const char* text);
char* conditionRightText(const ScriptWorkspace* ws, const char* text);
char* assignmentTargetText(const ScriptWorkspace* ws, const char* statement);
char* assignmentValueText(const ScriptWorkspace* ws, const char* statement);

// Lines and linking. The line texts are owned by the line from then on (freed
// at once when the line cannot be added).
void appendScriptLine(ScriptFunction* function, int kind, char* textA, char* textB, char* textC);
void appendScriptLine4(ScriptFunction* function, int kind, char* textA, char* textB, char* textC, char* textD);
void linkFunctionsToMachine(ScriptMachine* machine, ScriptBindingTable* globalsTable, void* extraTable,
                            ScriptFunction* first);
