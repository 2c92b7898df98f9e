// Section bodies: reading a code section or a routine section up to the next
// header, rewriting compound assignments, and the head of the routine that
// encloses a position (for the brace message).
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/text_scan.h"
#include "render/shaderscript/shader_internal.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string withoutBlanks(const char* text, size_t length)
{
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length && text[i]; i++)
        if (!isBlank(text[i])) out += text[i];
    return out;
}

// Offset, from start, of the first line of text[start, end) whose first
// non-blank character is "[" (a section header), or -1. The line that holds
// start counts from start.
int headerLineIn(const char* text, int start, int end)
{
    bool lineStart = true;
    for (int i = start; i < end && text[i]; i++) {
        if (text[i] == '\n') {
            lineStart = true;
            continue;
        }
        if (isBlank(text[i])) continue;
        if (lineStart && text[i] == '[') return i;
        lineStart = false;
    }
    return -1;
}

// The text from start up to end, or up to the header line inside it: when it
// holds anything but blanks, that is a statement the reader cannot take (no
// ";" ends it, or it is longer than a statement may be), and the section
// would lose it without a word. The cursor is left at the header line.
bool takeUnreadStatement(ShaderCompiler* c, const char* text, int start, int end, int* cursor)
{
    int header = headerLineIn(text, start, end);
    int stop = header >= 0 ? header : end;
    std::string rest = withoutBlanks(text + start, (size_t)(stop - start));
    *cursor = start;
    if (rest.empty()) return true;  // only the next header follows
    if (header >= 0) {
        // The header is read next: back to the start of its line.
        int lineStart = header;
        while (lineStart > start && text[lineStart - 1] != '\n') lineStart--;
        *cursor = lineStart;
    }
    failShaderStatement(c, rest.c_str());
    return false;
}

// The end of the statement that starts at start: the offset of its ";", or of
// the end of the text.
int statementEnd(const char* text, int start)
{
    int i = start;
    while (text[i] && text[i] != ';') i++;
    return i;
}

// Rewrites and lowers a joined body into the text the translator reads.
char* finishBody(ShaderCompiler* c, const std::string& joined)
{
    char* rewritten = rewriteCompoundAssignments(c, joined.c_str());
    char* lowered = lowerShaderControlFlow(c, rewritten ? rewritten : "");
    free(rewritten);
    return lowered;
}

}  // namespace

char* readSectionBody(ShaderCompiler* c, const char* text, int* cursor)
{
    std::string joined;  // grows with the body: no fixed work buffer to overrun
    for (;;) {
        int start = *cursor;
        if (!text[start]) break;
        int end = statementEnd(text, start);
        // A header line inside the statement ends the body there; what stands
        // before it had no ";".
        int header = headerLineIn(text, start, end);
        if (header >= 0 || text[end] == 0 || end - start > kScanTokenLimit) {
            takeUnreadStatement(c, text, start, end, cursor);
            if (header < 0 && text[end] != 0) *cursor = end + 1;  // past the statement that was too long
            break;
        }
        joined += withoutBlanks(text + start, (size_t)(end - start));
        joined += ';';  // two ";" in a row give an empty statement
        *cursor = end + 1;
    }
    return finishBody(c, joined);
}

namespace {

// The next piece of a routine section: up to and including the next ";", or
// up to the next line break, or to the end of the text.
int pieceEnd(const char* text, int start, bool* semicolon)
{
    int i = start;
    while (text[i] && text[i] != ';' && text[i] != '\n') i++;
    *semicolon = text[i] == ';';
    return i;
}

}  // namespace

char* readFunctionsSectionBody(ShaderCompiler* c, const char* text, int* cursor)
{
    std::string joined;
    int depth = 0;
    c->functionHeadText[0] = 0;
    for (;;) {
        int start = *cursor;
        if (!text[start]) break;
        bool semicolon = false;
        int end = pieceEnd(text, start, &semicolon);
        int length = end - start + (semicolon ? 1 : 0);
        int next = text[end] ? end + 1 : end;
        std::string piece = withoutBlanks(text + start, (size_t)length);
        if (!piece.empty() && piece[0] == '[') break;  // the next header: the cursor stays before it
        if (length > kScanTokenLimit) {
            failShaderStatement(c, piece.c_str());
            *cursor = next;
            break;
        }
        bool opens = piece.find('{') != std::string::npos;
        bool closes = piece.find('}') != std::string::npos;
        if (opens && depth == 0) {  // a routine begins: a later error names it
            int brace = start;
            while (text[brace] != '{') brace++;  // the head stands before the brace, on its line or above
            copyShaderText(c->functionHeadText, kShaderErrorTextSize, findEnclosingSignature(text, brace));
        }
        if (opens) depth++;
        if (closes) {
            depth--;
            if (depth == 0 && !semicolon) {
                copyShaderText(c->errorText, kShaderErrorTextSize, c->functionHeadText);
                *cursor = next;
                return nullptr;
            }
        }
        joined += piece;
        *cursor = next;
    }
    return finishBody(c, joined);
}

// ---------------------------------------------------------------------------
// Compound assignments.

namespace {

bool hasArithmetic(const std::string& text) { return text.find_first_of("+-*/") != std::string::npos; }

// The assignment part of a statement rewritten by its compound operator.
std::string rewriteAssignment(const std::string& assignment)
{
    struct Operator {
        const char* text;
        char sign;
        bool parenthesise;
    };
    static const Operator kOperators[] = {{"*=", '*', true}, {"/=", '/', true}, {"+=", '+', false}, {"-=", '-', true}};
    for (const Operator& op : kOperators) {
        size_t at = assignment.find(op.text);
        if (at == std::string::npos) continue;
        std::string destination = assignment.substr(0, assignment.find(op.sign));
        std::string right = assignment.substr(at + 2);
        if (op.parenthesise && hasArithmetic(right)) right = "(" + right + ")";
        return destination + "=" + destination + op.sign + right + ";";
    }
    return assignment + ";";
}

bool hasCompoundOperator(const std::string& statement)
{
    return statement.find("+=") != std::string::npos || statement.find("-=") != std::string::npos ||
           statement.find("*=") != std::string::npos || statement.find("/=") != std::string::npos;
}

std::string rewriteStatement(ShaderCompiler* c, const std::string& statement)
{
    if (statement.size() <= 1 || !hasCompoundOperator(statement)) return statement + ";";
    std::string prefix;
    std::string rest = statement;
    if (statement.find("if(") != std::string::npos) {
        size_t open = statement.find('(');
        int depth = 0;
        size_t close = std::string::npos;
        for (size_t i = open; i < statement.size(); i++) {
            if (statement[i] == '(') depth++;
            else if (statement[i] == ')' && --depth == 0) {
                close = i;
                break;
            }
        }
        if (close == std::string::npos) {
            c->conditionError = 1;
        } else {
            size_t end = close + 1;
            if (end < statement.size() && statement[end] == '{') end++;
            prefix = statement.substr(0, end);
            rest = statement.substr(end);
        }
    }
    static const struct {
        const char* word;
        size_t take;
    } kElse[] = {{"}else{", 6}, {"}else", 5}, {"else{", 5}, {"else", 4}};
    for (const auto& e : kElse) {
        if (rest.size() >= e.take && rest.find(e.word) != std::string::npos) {
            prefix += rest.substr(0, e.take);
            rest = rest.substr(e.take);
            break;
        }
    }
    if (rest.size() <= 1) return prefix;
    return prefix + rewriteAssignment(rest);
}

}  // namespace

char* rewriteCompoundAssignments(ShaderCompiler* c, const char* statements)
{
    std::string out;
    const char* p = statements ? statements : "";
    while (*p) {
        const char* semicolon = strchr(p, ';');
        if (!semicolon) {  // a trailing text without ";" is kept as it is
            out += p;
            break;
        }
        out += rewriteStatement(c, std::string(p, (size_t)(semicolon - p)));
        p = semicolon + 1;
    }
    return duplicateShaderText(out.c_str());
}

// ---------------------------------------------------------------------------
// The head of the routine that encloses a position.

namespace {

thread_local char signatureBuffer[kScanContentBufferSize];

}  // namespace

const char* findEnclosingSignature(const char* text, int position)
{
    static const char kUnknown[] = "<Unknown space-time>";
    if (!text || position <= 0) return kUnknown;
    int length = (int)strnlen(text, (size_t)position);
    int close = length - 1;
    while (close >= 0 && text[close] != ')') close--;
    if (close < 0) return kUnknown;
    int open = close;
    while (open >= 0 && text[open] != '(') open--;
    if (open < 0) return kUnknown;
    int begin = open;
    while (begin > 0 && text[begin - 1] != ' ' && text[begin - 1] != '\t' && text[begin - 1] != '\n') begin--;
    std::string head = withoutBlanks(text + begin, (size_t)(close + 1 - begin));
    copyShaderText(signatureBuffer, (int)sizeof signatureBuffer, head.c_str());
    return signatureBuffer;
}
