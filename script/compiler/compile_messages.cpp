// Compile messages: the process-wide context, formatting, joining, balance check.
#include "script/compiler/compile_messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text_scan.h"

// Turns errors met while a script compiles into texts that can be read back later. A report is
// built from the current line and function, counted, normalised, and then either appended to the
// list or printed to standard error. The join afterwards walks that list and writes the bare
// errors into one buffer. All state is global and has no lock of its own here, so a caller holds
// the compile lock, sets mode, line and function before reporting, and joins before the list is
// cleared.
int32_t compileReportMode = kCompileReportSilent;
int32_t messageLine = 0;
const char* messageFunction = nullptr;
namespace {
// The messages' own copy of the function name: the name a compiler hands in
// belongs to a function record that a failed compile or a cleared machine
// frees while the context still names it.
char messageFunctionText[kCompileMessageSize];
}  // namespace
CompileMessageList compileMessages = {nullptr, nullptr, nullptr, nullptr, 0, -1};
// Null until the first join. From then on it points at the same buffer, whose content each join
// replaces, so a reader that needs an older text must copy it.
char* lastCodeError = nullptr;
char codeErrorText[kCodeErrorTextSize];
int32_t compileErrorCount = 0;

namespace {

char normaliseWork[kCodeErrorTextSize];

// Formats, counts and stores (mode 2) or echoes (other modes) one message.
void emitMessage(bool withFunction, const char* message, const char* sourceText)
{
    if (!message) message = "";
    if (!sourceText) sourceText = "";
    // Counted before the allocation, so that a failed malloc loses the text but the compile still
    // counts as failed.
    compileErrorCount++;
    char* text = (char*)malloc(kCompileMessageSize);
    if (!text) return;
    // snprintf cuts a message whose source text or function name would not fit.
    if (withFunction)
        snprintf(text, kCompileMessageSize, "In line %d, In function %s, \"%s\" -> [%s]", messageLine - 1,
                 messageFunction, sourceText, message);
    else snprintf(text, kCompileMessageSize, "In line %d, \"%s\" -> [%s]", messageLine - 1, sourceText, message);
    normaliseMessageText(text);
    if (compileReportMode == kCompileReportCollect) {
        // The list takes the text over here, so this path must not free it; the echo path below
        // keeps ownership and does.
        pushCompileMessage(text);
        return;
    }
    // Nothing collects the message: it still must not vanish.
    fprintf(stderr, "script compile: %s\n", text);
    free(text);
}

// Leading blanks removed, every tab, line feed and carriage return dropped.
void stripLeadingBlanksAndBreaks(const char* in, char* out, int capacity)
{
    while (*in == ' ') in++;
    int w = 0;
    for (; *in && w < capacity - 1; in++) {
        if (*in == '\t' || *in == '\n' || *in == '\r') continue;
        out[w++] = *in;
    }
    out[w] = 0;
}

}  // namespace

void setCompileReportMode(int mode)
{
    compileReportMode = mode;
    messageLine = 0;
}

void startCompileReport(const char* logName)
{
    (void)logName;  // no log file mode: every caller passes an empty name
    // Only the collecting mode empties the list; a start in another mode leaves earlier messages
    // readable.
    if (compileReportMode == kCompileReportCollect) clearCompileMessages();
}

void setMessageLine(int line) { messageLine = line; }

void setMessageFunction(const char* name)
{
    if (name == nullptr) {
        messageFunction = nullptr;
        return;
    }
    // A caller may hand the stored name back in. snprintf with source and destination overlapping
    // is undefined, so the copy is skipped then.
    if (name != messageFunctionText) std::snprintf(messageFunctionText, sizeof messageFunctionText, "%s", name);
    messageFunction = messageFunctionText;
}

void resetCompileErrorCount() { compileErrorCount = 0; }

void reportCompileError(const char* message, const char* sourceText)
{
    emitMessage(messageFunction != nullptr, message, sourceText);
}

void reportSourceError(const char* message, const char* sourceText) { emitMessage(false, message, sourceText); }

void reportProgramError(const char* message)
{
    compileErrorCount++;
    char* text = (char*)malloc(kCompileMessageSize);
    if (!text) return;
    snprintf(text, kCompileMessageSize, "In line 0, %s -> [%s]", "", message ? message : "");
    normaliseMessageText(text);
    if (compileReportMode == kCompileReportCollect) {
        pushCompileMessage(text);
        return;
    }
    fprintf(stderr, "script compile: %s\n", text);
    free(text);
}

void pushCompileMessage(char* text)
{
    CompileMessageNode* node = (CompileMessageNode*)malloc(sizeof(CompileMessageNode));
    if (!node) {
        free(text);
        return;
    }
    node->text = text;
    node->next = nullptr;
    node->previous = compileMessages.tail;
    if (compileMessages.tail) compileMessages.tail->next = node;
    else compileMessages.head = node;
    compileMessages.tail = node;
    compileMessages.count++;
    // Makes the next positional access start from the head again.
    compileMessages.cachedIndex = -1;
}

void clearCompileMessages()
{
    compileMessages.cursor = compileMessages.head;
    while (compileMessages.cursor) {
        // The link is read before its node is freed; the cursor ends as null.
        CompileMessageNode* next = compileMessages.cursor->next;
        free(compileMessages.cursor->text);
        free(compileMessages.cursor);
        compileMessages.cursor = next;
    }
    compileMessages.head = compileMessages.tail = nullptr;
    compileMessages.cachedNode = nullptr;
    compileMessages.count = 0;
    compileMessages.cachedIndex = -1;
}

const char* compileMessageAt(int index)
{
    CompileMessageList& list = compileMessages;
    if (index < 0 || index >= list.count) return nullptr;
    CompileMessageNode* node;
    int at;
    // Resumes at the last node returned, so reading positions 0, 1, 2 in turn takes one step each
    // instead of a new walk from the head. The two loops below go forward or backward as needed.
    if (list.cachedIndex >= 0 && list.cachedNode) {
        node = list.cachedNode;
        at = list.cachedIndex;
    } else {
        node = list.head;
        at = 0;
    }
    while (at < index && node) {
        node = node->next;
        at++;
    }
    while (at > index && node) {
        node = node->previous;
        at--;
    }
    if (!node) return nullptr;
    list.cachedNode = node;
    list.cachedIndex = at;
    return node->text;
}

void normaliseMessageText(char* text)
{
    int w = 0;
    const int room = kCodeErrorTextSize - 1;
    for (int r = 0; text[r] && w < room; r++) {
        char c = text[r];
        if (c == '\\') {
            char n = text[r + 1];
            if (n == 'n') {
                // CR LF goes in whole or not at all, so a cut text cannot end between the two.
                if (w + 2 > room) break;
                normaliseWork[w++] = '\r';
                normaliseWork[w++] = '\n';
                r++;
            } else if (n == 't') {
                normaliseWork[w++] = '\t';
                r++;
            } else if (n == '"' || n == '\'') {
                if (w + 2 > room) break;
                normaliseWork[w++] = '\\';
                normaliseWork[w++] = n;
                r++;
            } else {
                normaliseWork[w++] = '\\';
            }
        } else if (c == '\n' || c == '\r') {
            // dropped
        } else if (c == '\t') {
            normaliseWork[w++] = ' ';
        } else {
            normaliseWork[w++] = c;
        }
    }
    normaliseWork[w] = 0;
    // Never longer than the input: every rewrite keeps or shrinks the length.
    memcpy(text, normaliseWork, (size_t)w + 1);
}

void collectCompileErrors()
{
    memset(codeErrorText, 0, sizeof(codeErrorText));
    int used = 0;
    const int room = kCodeErrorTextSize - 1;
    char part[kCompileMessageSize];
    int i = 0;
    for (CompileMessageNode* node = compileMessages.head; node; node = node->next, i++) {
        const char* text = node->text;
        int comma = strFindChar(text, ',');
        if (comma < 0) continue;
        const char* rest = text + comma + 1;
        if (strHasSubstring(rest, "In function ")) {
            int second = strFindChar(rest, ',');
            if (second < 0) continue;
            rest += second + 1;
        }
        stripLeadingBlanksAndBreaks(rest, part, (int)sizeof(part));
        // The joined text holds at most 32,767 characters; the rest is cut.
        int n = (int)strlen(part);
        if (n > room - used) n = room - used;
        memcpy(codeErrorText + used, part, (size_t)n);
        used += n;
        // Separates entries with a line feed but adds none after the last one. The index also
        // advances over entries skipped by continue, so it stays comparable with the list's count.
        if (i != compileMessages.count - 1 && used < room) codeErrorText[used++] = '\n';
    }
    codeErrorText[used] = 0;
    lastCodeError = codeErrorText;
}

// Scans once, toggling literals and counting brackets outside them. An '=' before any literal ends
// the check with 0, so "x = (1" passes. In "print("a=b"" the quote comes first, the '=' is
// therefore ignored, and the one open parenthesis gives -4.
int checkLineBalance(const char* line)
{
    if (!line || !line[0]) return 0;
    bool inQuote = false, inApostrophe = false, seenLiteral = false;
    int parens = 0, brackets = 0;
    for (const char* p = line; *p; p++) {
        char c = *p;
        if (c == '"') {
            inQuote = !inQuote;
            seenLiteral = true;
        } else if (c == '\'') {
            if (!inQuote) {
                inApostrophe = !inApostrophe;
                seenLiteral = true;
            }
        } else if (c == '=' && !seenLiteral) {
            return 0;  // the rest of an assignment is not examined
        } else if (!inQuote && !inApostrophe) {
            if (c == '(') parens++;
            else if (c == ')') parens--;
            else if (c == '[') brackets++;
            else if (c == ']') brackets--;
        }
    }
    // The order of these tests decides which problem is named when a line has several: an open '['
    // hides an open quote, and that hides unequal parentheses.
    if (brackets > 0) return -1;
    if (inQuote) return -2;
    if (inApostrophe) return -3;
    if (parens != 0) return -4;
    return 0;
}

const char* lineBalanceMessage(int result)
{
    // In these texts "hooks" are square brackets and "bracket" means a round one.
    switch (result) {
    case -1: return "hooks missing ???";
    case -2: return "quote missing ???";
    case -3: return "apostrophe missing ???";
    case -4: return "bracket missing ???";
    default: return nullptr;
    }
}
