// Skinning and morph expansion: comments are removed, then the pseudo-calls
// GetPositionMatrix, GetNormalMatrix, GetPosition and GetNormal become the
// shader-script statements of the compile mode.
#include <cstdlib>
#include <cstring>
#include <string>

#include "render/shaderscript/shader_compiler.h"

namespace {

enum PseudoCall { kPositionMatrix, kNormalMatrix, kPosition, kNormal };

struct PseudoCallName {
    const char* name;
    PseudoCall call;
    bool twoArguments;
};

// Tested in this order, so GetPositionMatrix is never taken for GetPosition.
const PseudoCallName kPseudoCalls[] = {
    {"GetPositionMatrix", kPositionMatrix, true},
    {"GetNormalMatrix", kNormalMatrix, true},
    {"GetPosition", kPosition, false},
    {"GetNormal", kNormal, false},
};

// Replacement templates: $d is the destination, $m the matrix.
const char* const kPlain[] = {
    "$d = iPos *4 $m;\n",
    "$d = iNorm *3 $m;\n",
    "$d.xyz = iPos.xyz;\n\t$d.w=1.0;\n",
    "$d.xyz = iNorm.xyz;\n\t$d.w=0.0;\n",
};
const char* const kMorph[] = {
    "$d = interpolate(iPos,iPos2,Interpolant,$m);\n",
    "$d = normal_interpolate(iNorm,iNorm2,Interpolant,$m);\n\t$d = normalise($d);\n",
    "$d = interpolate_base(iPos,iPos2,Interpolant);\n",
    "$d = normal_interpolate_base(iNorm,iNorm2,Interpolant);\n\t$d = normalise($d);\n",
};
// The palette replaces the matrix; the normal form has two blanks before "+".
const char* const kSkinPosition =
    "$d = iWeights.xxxx*iPos*4PALETTE[iWIndices.x] + iWeights.yyyy*iPos*4PALETTE[iWIndices.y];\n";
const char* const kSkinNormal =
    "$d = iWeights.xxxx*iNorm*3PALETTE[iWIndices.x]  + iWeights.yyyy*iNorm*3PALETTE[iWIndices.y];\n"
    "\t$d = normalise($d);\n";

bool isLineEnd(char c) { return c == '\n' || c == '\r' || c == 0; }

// "//" and "#" comments removed up to the end of their line; the line break
// stays, so later lines keep their numbers.
std::string removeComments(const char* text)
{
    std::string out;
    out.reserve(strlen(text));
    for (size_t i = 0; text[i];) {
        if (text[i] == '#' || (text[i] == '/' && text[i + 1] == '/')) {
            while (!isLineEnd(text[i])) i++;
            continue;
        }
        size_t run = strcspn(text + i + 1, "#/") + 1;  // the text up to the next possible comment
        out.append(text + i, run);
        i += run;
    }
    return out;
}

// The text between the first "(" and its matching ")"; false when absent.
bool callArguments(const std::string& line, std::string* arguments)
{
    size_t open = line.find('(');
    if (open == std::string::npos) return false;
    int depth = 0;
    for (size_t i = open; i < line.size(); i++) {
        if (line[i] == '(') depth++;
        else if (line[i] == ')' && --depth == 0) {
            *arguments = line.substr(open + 1, i - open - 1);
            return true;
        }
    }
    return false;
}

// Splits at the first comma outside parentheses.
bool splitAtComma(const std::string& arguments, std::string* first, std::string* second)
{
    int depth = 0;
    for (size_t i = 0; i < arguments.size(); i++) {
        if (arguments[i] == '(') depth++;
        else if (arguments[i] == ')') depth--;
        else if (arguments[i] == ',' && depth == 0) {
            *first = arguments.substr(0, i);
            *second = arguments.substr(i + 1);
            return true;
        }
    }
    return false;
}

void appendTemplate(std::string* out, const char* pattern, const std::string& d, const std::string& m)
{
    for (const char* p = pattern; *p; p++) {
        if (p[0] == '$' && p[1] == 'd') {
            *out += d;
            p++;
        } else if (p[0] == '$' && p[1] == 'm') {
            *out += m;
            p++;
        } else {
            *out += *p;
        }
    }
}

const char* replacementFor(PseudoCall call, ShaderCompileMode mode)
{
    if (mode == 1) return kMorph[call];
    if (mode == 2) return call == kPositionMatrix || call == kPosition ? kSkinPosition : kSkinNormal;
    return kPlain[call];
}

}  // namespace

char* generateSkinningCalls(const char* text, ShaderCompileMode mode)
{
    std::string source = removeComments(text ? text : "");
    std::string out;
    out.reserve(source.size() + 256);
    size_t i = 0;
    while (i < source.size()) {
        const PseudoCallName* match = nullptr;
        if (source[i] != 'G') {  // every pseudo-call begins with "Get": copy up to the next "G"
            size_t next = source.find('G', i);
            if (next == std::string::npos) next = source.size();
            out.append(source, i, next - i);
            i = next;
            continue;
        }
        for (const PseudoCallName& candidate : kPseudoCalls) {
            if (source.compare(i, strlen(candidate.name), candidate.name) == 0) {
                match = &candidate;
                break;
            }
        }
        if (!match) {
            out += source[i++];
            continue;
        }
        size_t end = i;
        while (end < source.size() && !isLineEnd(source[end])) end++;
        std::string line = source.substr(i, end - i);
        if (!line.empty()) line.pop_back();  // the ";"
        std::string arguments;
        if (!callArguments(line, &arguments) || arguments.empty()) return nullptr;
        std::string destination = arguments, matrix;
        if (match->twoArguments && !splitAtComma(arguments, &destination, &matrix)) return nullptr;
        if (mode >= 3) out += line;
        else appendTemplate(&out, replacementFor(match->call, mode), destination, matrix);
        i = end;  // the rest of the call's line is dropped; its line break is copied next
    }
    char* result = (char*)malloc(out.size() + 1);
    if (result) memcpy(result, out.c_str(), out.size() + 1);
    return result;
}
