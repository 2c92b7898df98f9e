// Control-flow lowering of a joined statement text: every if and else gets
// its braces, then each conditional becomes an "#if(" condition line, "#else"
// and "#endif" lines, and every statement a line of its own.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "render/shaderscript/shader_internal.h"

namespace {

constexpr size_t kIfHeadLimit = 256;

bool startsWith(const char* text, const char* word) {
    return strncmp(text, word, strlen(word)) == 0;
}

// Offset of the ")" that closes the "(" at open, or -1.
int closingParenthesis(const char* text, int open) {
    int depth = 0;
    for (int i = open; text[i]; i++) {
        if (text[i] == '(') depth++;
        else if (text[i] == ')' && --depth == 0) return i;
    }
    return -1;
}

}  // namespace

char* normaliseIfElseBraces(const char* text) {
    std::string out;
    bool pendingClose = false;  // an implicit block, closed by the next ";"
    size_t i = 0;
    size_t length = strlen(text);
    while (i < length) {
        const char* p = text + i;
        if (startsWith(p, "if(")) {
            int close = closingParenthesis(text, (int)i + 2);
            if (close < 0 || (size_t)close + 1 - i > kIfHeadLimit) {
                out += 'i';
                i++;
                continue;
            }
            out.append(p, (size_t)close + 1 - i);
            out += '{';
            i = (size_t)close + 1;
            if (text[i] == '{') i++;
            else pendingClose = true;
            continue;
        }
        if (*p == ';') {
            out += ';';
            if (pendingClose) out += '}';
            pendingClose = false;
            i++;
            continue;
        }
        if (length - i >= 6 && startsWith(p, "}else{")) {
            out += "}else{";
            i += 6;
            continue;
        }
        if (length - i >= 5 && startsWith(p, "}else")) {
            out += "}else{";
            i += 5;
            // An else without braces governs its one statement, as after a
            // bare if; an else followed by an if stays open (the lowering
            // reports the #if left without its #endif).
            if (!startsWith(text + i, "if(")) pendingClose = true;
            continue;
        }
        if (length - i >= 5 && startsWith(p, "else{")) {
            if (pendingClose) out += '}';
            pendingClose = false;
            out += "else{";
            i += 5;
            continue;
        }
        if (length - i >= 4 && startsWith(p, "else")) {
            if (pendingClose) out += '}';
            out += "else{";
            pendingClose = true;  // the else governs the next statement
            i += 4;
            continue;
        }
        out += *p;
        i++;
    }
    return duplicateShaderText(out.c_str());
}

namespace {

// The structured form of a normalised text; false at an incorrect condition.
bool lowerStructured(ShaderCompiler* c, const char* text, std::string* out) {
    struct OpenIf {
        size_t at;
        size_t length;
    };
    std::vector<OpenIf> open;
    size_t i = 0;
    while (text[i]) {
        const char* p = text + i;
        if (startsWith(p, "if(")) {
            *out += "#if";
            size_t from = i;
            i += 2;
            int depth = 0;
            bool comparison = false;
            bool semicolon = false;
            while (text[i] && text[i] != '{') {
                char ch = text[i];
                *out += ch;
                i++;
                if (ch == '(') depth++;
                else if (ch == ')') depth--;
                else if (ch == '<' || ch == '=' || ch == '>') comparison = true;
                else if (ch == ';') {
                    semicolon = true;
                    break;
                }
            }
            if (semicolon || !comparison || depth != 0) {
                c->conditionError = 1;
                copyShaderText(c->errorText, kShaderErrorTextSize, std::string(text + from, i - from).c_str());
                return false;
            }
            *out += '\n';
            open.push_back({from, i - from});
            if (text[i] == '{') i++;  // never past the end of the text
            continue;
        }
        if (startsWith(p, "}else{")) {
            *out += "#else\n";
            i += 6;
            continue;
        }
        if (*p == '}') {
            if (!open.empty()) {
                *out += "#endif\n";
                open.pop_back();
            } else {
                *out += '}';
            }
            i++;
            continue;
        }
        if (*p == ';') *out += '\n';
        else *out += *p;
        i++;
    }
    if (!open.empty()) {
        // An #if without its #endif (an else followed directly by an if
        // leaves the outer conditional open): the program would not close.
        c->conditionError = 1;
        const OpenIf& first = open.front();
        copyShaderText(c->errorText, kShaderErrorTextSize, std::string(text + first.at, first.length).c_str());
        return false;
    }
    return true;
}

}  // namespace

char* lowerShaderControlFlow(ShaderCompiler* c, const char* text) {
    char* normalised = normaliseIfElseBraces(text ? text : "");
    std::string out;
    bool ok = lowerStructured(c, normalised, &out);
    free(normalised);
    if (!ok) return duplicateShaderText(out.c_str());  // what was produced; the caller sees conditionError
    if (c->syntaxError) return nullptr;
    return duplicateShaderText(out.c_str());
}
