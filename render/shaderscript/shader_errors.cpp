// The message of a failed compile, and the line of the script that holds the
// offending text.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/text_scan.h"
#include "render/shaderscript/shader_internal.h"

// Turns the error flags of a failed compile into one message and finds the script line to blame.
// formatShaderErrorText picks the message from the flags and asks findScriptLineOfText for the
// line, which is printed and also stored in the compiler's errorLine. The search compares
// normalised text and tries the failing statement in two spellings, the second made by
// restoreCompoundAssignment, because a script may say "A+=B" where the statement reads "A=A+B".
void restoreCompoundAssignment(const char* text, char* out, int size)
{
    copyShaderText(out, size, text);
    const char* equals = strchr(text, '=');
    if (!equals || equals == text) return;
    std::string left(text, (size_t)(equals - text));
    const char* right = equals + 1;
    if (!right[0]) return;
    // Starts one character in, so a leading sign of the right side is not taken for the operator.
    const char* sign = strpbrk(right + 1, "+-");
    if (!sign) return;
    // Only "A=A+B" may be folded: "R0=R0+C1" becomes "R0+=C1", while "R0=R1+C1" stays as copied.
    if (std::string(right, (size_t)(sign - right)) != left) return;
    std::string rewritten = left + *sign + "=" + (sign + 1);  // A=A+B becomes A+=B
    copyShaderText(out, size, rewritten.c_str());
}

namespace {

// A line compared the way the search compares: no white space, upper case,
// cut at its first "#".
void normaliseSearchLine(char* line)
{
    strRemoveBlanks(line);
    strToUpper(line);
    char* hash = strchr(line, '#');
    if (hash) *hash = 0;
}

}  // namespace

int findScriptLineOfText(const char* text, const char* needle)
{
    if (!text || !needle) return -1;
    std::string a(needle);
    // The needle is only upper-cased, not stripped, so it must arrive without blanks to match a
    // normalised line.
    strToUpper(a.data());
    std::string b(a.size() + 2, 0);
    restoreCompoundAssignment(a.c_str(), b.data(), (int)b.size());
    b.resize(strlen(b.c_str()));

    char line[kScanTokenLimit + 1];
    // The last line that was not empty after normalising, kept for statements broken over two
    // lines. Blank and comment lines leave it in place.
    char previous[kScanTokenLimit + 1] = "";
    int previousIndex = -1;
    int counter = 0;
    int cursor = 0;
    for (;;) {
        char* read = strReadLine(text, &cursor);  // a line past 256 characters ends the search
        if (!read) return -1;
        counter++;
        copyShaderText(line, (int)sizeof line, read);
        normaliseSearchLine(line);
        // The index counts from zero: a hit in the third line read returns 2. An empty needle
        // matches the first line.
        if (strstr(line, a.c_str()) || strstr(line, b.c_str())) return counter - 1;
        if (previous[0]) {
            std::string joined = std::string(previous) + line;
            // A statement spanning two lines is reported at the line where it begins.
            if (strstr(joined.c_str(), a.c_str())) return previousIndex;
        }
        if (line[0]) {
            copyShaderText(previous, (int)sizeof previous, line);
            previousIndex = counter - 1;
        }
    }
}

namespace {

// The text cut at its first "(" with "(...)" put there.
std::string shortened(const char* text) { return std::string(strElideParameters(text)); }

}  // namespace

// The order of the tests is the priority: several flags can be set together and the first match
// names the error. With no tested flag set, the modifier message is used. A size of zero or less
// leaves out and errorLine untouched.
void formatShaderErrorText(ShaderCompiler* compiler, const char* text, char* out, int size)
{
    if (size <= 0) return;
    ShaderCompiler* c = compiler;
    auto lineOf = [&](const char* needle) {
        c->errorLine = findScriptLineOfText(text, needle);
        return c->errorLine;
    };
    const char* unknown = c->undefinedNameText;
    // A parenthesis in the unknown name marks it as a call, which separates "Undefined function"
    // from "Variable undefined".
    bool call = strchr(unknown, '(') || strchr(unknown, ')');
    if (c->braceError) {
        snprintf(out, (size_t)size, "Semi colon error in braces in line : %d : \"%s\"", lineOf(c->errorText),
                 shortened(c->errorText).c_str());
    } else if (c->loopError) {
        snprintf(out, (size_t)size, "Loop rep/endrep error in line : %d : \"%s\"", lineOf(c->loopErrorText),
                 c->loopErrorText);
    } else if (c->parametersError) {
        snprintf(out, (size_t)size, "Parameters error in line : %d : \"%s\" %s", lineOf(c->parametersErrorText),
                 c->parametersErrorText, unknown);
    } else if (c->conditionError) {
        snprintf(out, (size_t)size, "Incorrect condition error in line : %d : %s", lineOf(c->errorText), c->errorText);
    } else if (c->renderStateError) {
        // The line reported is the first one that mentions RENDER_STATE; the failing state is
        // named by its own text.
        int line = lineOf("RENDER_STATE");
        snprintf(out, (size_t)size, "Syntax error on '%s' render states in line : %d", c->renderStateErrorText, line);
    } else if (c->syntaxError && c->undefinedNameError && !call && strchr(unknown, ',')) {
        snprintf(out, (size_t)size, "Problem with parameters in line : %d : \"%s\" unknown \"%s\"",
                 lineOf(c->errorText), c->errorText, unknown);
    } else if (c->syntaxError && c->undefinedNameError && !call) {
        snprintf(out, (size_t)size, "Variable undefined in line : %d : \"%s\" unknown \"%s\"", lineOf(c->errorText),
                 c->errorText, unknown);
    } else if (c->syntaxError && c->undefinedNameError) {
        snprintf(out, (size_t)size, "Undefined function in line : %d : \"%s\" unknown \"%s\"", lineOf(c->errorText),
                 c->errorText, shortened(unknown).c_str());
    } else if (c->undefinedNameError) {
        snprintf(out, (size_t)size, "Something undefined in line : %d : \"%s\" unknown \"%s\"", lineOf(c->errorText),
                 c->errorText, unknown);
    } else if (c->deprecatedVariable) {
        snprintf(out, (size_t)size, "Deprecated unused variable in line : %d : \"%s\" obsolete : \"%s\"",
                 lineOf(c->deprecatedStatementText), shortened(c->deprecatedStatementText).c_str(), unknown);
    } else if (c->syntaxError) {
        snprintf(out, (size_t)size, "Syntax error in line : %d : \"%s\"", lineOf(c->errorText), c->errorText);
    } else {
        snprintf(out, (size_t)size, "Syntax error on modifiers in line : %d : \"%s\"", lineOf(c->errorText),
                 c->errorText);
    }
}
