// Compile messages of the script compiler: the process-wide message context
// (report mode, line, function, collected list), the message formats, the
// joined code-error text read back by scripts, and the per-line balance check.
#pragma once

#include <cstdint>

constexpr int kCompileMessageSize = 512;   // bytes of one stored message
constexpr int kCodeErrorTextSize = 32768;  // bytes of the joined text

// Report modes.
constexpr int kCompileReportSilent = 0;   // nothing collected; still counted, echoed to stderr
constexpr int kCompileReportCollect = 2;  // collected in CompileMessageList

struct CompileMessageNode {
    char* text;  // owned, 512 bytes
    CompileMessageNode* next;
    CompileMessageNode* previous;
};

// Doubly linked list of owned message texts, oldest first.
struct CompileMessageList {
    CompileMessageNode* head;
    CompileMessageNode* tail;
    CompileMessageNode* cursor;      // used while freeing
    CompileMessageNode* cachedNode;  // node of the last positional access
    int32_t count;
    int32_t cachedIndex;  // position of cachedNode; -1 unset
};

// The message context (one per process, unsynchronised).
extern int32_t compileReportMode;
extern int32_t messageLine;  // printed as messageLine - 1
// The function name of the messages: a copy the context owns (set by
// setMessageFunction, cut to one message's size), null for no function.
extern const char* messageFunction;
extern CompileMessageList compileMessages;
extern char* lastCodeError;  // null or codeErrorText
extern char codeErrorText[kCodeErrorTextSize];
// Every error reported since the last resetCompileErrorCount, in every mode.
// Mode 0 collects nothing, so callers that need to know whether a compile
// failed read this count.
extern int32_t compileErrorCount;

void setCompileReportMode(int mode);
void startCompileReport(const char* logName);
void setMessageLine(int line);
void setMessageFunction(const char* name);
void resetCompileErrorCount();

// Report one error: the form with function while messageFunction is set,
// else the form without.
void reportCompileError(const char* message, const char* sourceText);
// Always the form without function.
void reportSourceError(const char* message, const char* sourceText);
// "In line 0, %s -> [%s]" with an empty source text (missing OPEN/LOOP/CLOSE).
void reportProgramError(const char* message);

// List operations.
void pushCompileMessage(char* text);  // takes ownership of a malloc'd text
void clearCompileMessages();
// Message at position index (0-based), null outside the list. Steps from the
// cached node.
const char* compileMessageAt(int index);

// Rewrites the text in place: backslash n becomes CR LF, backslash t a tab,
// raw CR and LF are dropped, raw tabs become blanks.
void normaliseMessageText(char* text);

// Joins the list into codeErrorText and points lastCodeError at it.
void collectCompileErrors();

// 0 balanced; -1 open '[', -2 open quote, -3 open apostrophe, -4 parentheses.
int checkLineBalance(const char* line);
// The message for a non-zero checkLineBalance result, null for 0.
const char* lineBalanceMessage(int result);
