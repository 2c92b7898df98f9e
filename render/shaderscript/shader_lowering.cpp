// Control-flow lowering of a joined statement text: every if and else gets
// its braces, then each conditional becomes an "#if(" condition line, "#else"
// and "#endif" lines, and every statement a line of its own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/text_scan.h"
#include "render/shaderscript/shader_internal.h"

namespace {

constexpr size_t kIfHeadLimit = 256;
constexpr size_t kShaderStatementLimit = 256;

bool startsWith(const char* text, const char* word) { return strncmp(text, word, strlen(word)) == 0; }

// Offset of the ")" that closes the "(" at open, or -1.
int closingParenthesis(const char* text, int open)
{
    int depth = 0;
    for (int i = open; text[i]; i++) {
        if (text[i] == '(') depth++;
        else if (text[i] == ')' && --depth == 0) return i;
    }
    return -1;
}

}  // namespace

char* normaliseIfElseBraces(const char* text)
{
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
bool lowerStructured(ShaderCompiler* c, const char* text, std::string* out)
{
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

// ---------------------------------------------------------------------------
// The flag form, for the targets without branches: a conditional becomes
// straight-line code. The condition goes into C (r11) as C.x = 1 where it
// holds and C.y = 1 - C.x; each destination the blocks assign is blended
// from its then and else values through A (r10) and B (r9), or through C.z
// and C.w for one component; a break, continue or discard becomes a single
// conditional line that the statement translator writes in the target's
// form.

struct ConditionalNode {
    std::string name;
    std::string thenValue, elseValue;
    bool hasThen = false, hasElse = false;
    const char* mark = nullptr;  // "break", "continue" or "discard"
    int markBranch = 1;          // 1 then, 0 else
};

struct ConditionalNodeList {
    std::vector<ConditionalNode> nodes;
    ConditionalNode* find(const std::string& name)
    {
        for (ConditionalNode& node : nodes)
            if (node.name == name) return &node;
        return nullptr;
    }
    ConditionalNode* findOrAdd(const std::string& name)
    {
        if (ConditionalNode* node = find(name)) return node;
        nodes.push_back({});
        nodes.back().name = name;
        return &nodes.back();
    }
};

bool containsText(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// One statement of a block (branch 1 then, 0 else).
void collectConditionalStatement(const std::string& statement, ConditionalNodeList* list, int branch)
{
    static const char* const kMarks[3][2] = {{"break", "bk%d"}, {"continue", "co%d"}, {"discard", "di%d"}};
    for (const auto& mark : kMarks) {
        if (!containsText(statement, mark[0])) continue;
        char name[32];
        snprintf(name, sizeof name, mark[1], (int)list->nodes.size());
        ConditionalNode* node = list->findOrAdd(name);
        node->mark = mark[0];
        node->markBranch = branch;
        return;
    }
    size_t equals = statement.find('=');
    if (equals == std::string::npos) return;  // nothing to blend
    ConditionalNode* node = list->findOrAdd(statement.substr(0, equals));
    (branch ? node->thenValue : node->elseValue) = statement.substr(equals + 1);
    (branch ? node->hasThen : node->hasElse) = true;
}

// The statements of a block, split at ";".
std::vector<std::string> blockStatements(const std::string& block)
{
    std::vector<std::string> out;
    size_t from = 0;
    while (from < block.size()) {
        size_t end = block.find(';', from);
        if (end == std::string::npos) end = block.size();
        if (end > from) out.push_back(block.substr(from, end - from));
        from = end + 1;
    }
    return out;
}

bool failCondition(ShaderCompiler* c, const std::string& text)
{
    c->conditionError = 1;
    copyShaderText(c->errorText, kShaderErrorTextSize, text.c_str());
    return false;
}

// The comparison that holds where op does not.
const char* oppositeComparison(const std::string& op)
{
    if (op == ">") return "<=";
    if (op == ">=") return "<";
    if (op == "<") return ">=";
    return ">";
}

// One conditional starting at text[at] ("if("); at moves past its blocks.
bool lowerFlagConditional(ShaderCompiler* c, const std::string& text, size_t* at, std::string* out)
{
    size_t open = text.find('{', *at);
    if (open == std::string::npos) return failCondition(c, text.substr(*at));
    std::string head = text.substr(*at, open - *at);
    std::string condition = strParenthesesContent(head.c_str());
    size_t thenEnd = text.find('}', open);
    if (thenEnd == std::string::npos) return failCondition(c, head);
    std::string thenBlock = text.substr(open + 1, thenEnd - open - 1);
    std::string elseBlock;
    size_t end = thenEnd + 1;
    if (text.compare(end, 5, "else{") == 0) {
        size_t elseEnd = text.find('}', end + 5);
        if (elseEnd == std::string::npos) return failCondition(c, head);
        elseBlock = text.substr(end + 5, elseEnd - end - 5);
        end = elseEnd + 1;
    }
    *at = end;
    // Blocks hold no braces of their own: a nested conditional cannot be
    // blended (its block would end at the first "}").
    if (thenBlock.find('{') != std::string::npos || elseBlock.find('{') != std::string::npos ||
        thenBlock.size() > kIfHeadLimit || elseBlock.size() > kIfHeadLimit)
        return failCondition(c, head);

    ConditionalNodeList nodes;
    for (const std::string& statement : blockStatements(thenBlock)) collectConditionalStatement(statement, &nodes, 1);
    for (const std::string& statement : blockStatements(elseBlock)) collectConditionalStatement(statement, &nodes, 0);

    // The condition split at its first ">" (or "<"), a following "=" kept.
    size_t sign = condition.find('>');
    if (sign == std::string::npos) sign = condition.find('<');
    if (sign == std::string::npos || sign > 255) return failCondition(c, head);
    std::string op = condition.substr(sign, 1);
    size_t right = sign + 1;
    if (right < condition.size() && condition[right] == '=') {
        op += "=";
        right++;
    }
    std::string l = condition.substr(0, sign), r = condition.substr(right);
    // One comparison of two operands: "&&", "||" and grouped comparisons
    // cannot be blended.
    if (l.empty() || r.empty() || (l + r).find_first_of("&|()<>=") != std::string::npos) return failCondition(c, head);

    const char* cReg = "r11";
    const char* aReg = "r10";
    const char* bReg = "r9";
    char line[kShaderLineSize * 2];
    bool assignment = false;
    for (const ConditionalNode& node : nodes.nodes) {
        if (node.mark) continue;
        assignment = true;
        // A destination only the else block assigns has no then value, and a
        // swizzle past four letters no temporaries: neither can be blended.
        int dot = shaderOperandFindChar(node.name.c_str(), '.');
        size_t letters = dot < 0 ? 0 : node.name.size() - (size_t)dot - 1;
        if (!node.hasThen || letters > 4) return failCondition(c, head);
    }
    if (assignment) {
        bool greater = op[0] == '>';
        const std::string& x = greater ? l : r;
        const std::string& y = greater ? r : l;
        snprintf(line, sizeof line, "%s.x=sge(%s,%s)\n%s.y=slt(%s,%s)\n", cReg, x.c_str(), y.c_str(), cReg, x.c_str(),
                 y.c_str());
        *out += line;
    }
    for (const ConditionalNode& node : nodes.nodes) {
        if (node.mark) {
            // A mark of the else block acts where the condition fails.
            std::string sideOp = node.markBranch ? op : std::string(oppositeComparison(op));
            const char* what = strcmp(node.mark, "discard") == 0 ? c->discardStatement : node.mark;
            snprintf(line, sizeof line, "if(%s%s%s)%s\n", l.c_str(), sideOp.c_str(), r.c_str(), what);
            *out += line;
            break;  // the conditional ends with its mark
        }
        int dot = shaderOperandFindChar(node.name.c_str(), '.');
        size_t n = dot < 0 ? 4 : node.name.size() - (size_t)dot - 1;
        std::string t1, t2;
        if (n == 1) t1 = std::string(cReg) + ".z", t2 = std::string(cReg) + ".w";
        else if (n == 2) t1 = std::string(aReg) + ".xy", t2 = std::string(aReg) + ".zw";
        else if (n == 3) t1 = std::string(aReg) + ".xyz", t2 = std::string(bReg) + ".xyz";
        else t1 = aReg, t2 = bReg;
        const std::string& otherwise = node.hasElse ? node.elseValue : node.name;
        snprintf(line, sizeof line, "%s=(%s)*%s.x\n%s=(%s)*%s.y\n%s=%s+%s\n", t1.c_str(), node.thenValue.c_str(), cReg,
                 t2.c_str(), otherwise.c_str(), cReg, node.name.c_str(), t1.c_str(), t2.c_str());
        if (strlen(line) >= kShaderLineSize * 2 - 1) return failCondition(c, head);
        *out += line;
    }
    return true;
}

bool lowerFlagForm(ShaderCompiler* c, const char* normalised, std::string* out)
{
    std::string text(normalised);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(';', at);
        if (end == std::string::npos) end = text.size();
        std::string statement = text.substr(at, end - at);
        if (statement.size() > 2 && containsText(statement, "if(")) {
            size_t start = at + statement.find("if(");
            if (start > at) {
                // Text before the "if(" in the same statement (a stray "}").
                *out += text.substr(at, start - at) + "\n";
            }
            at = start;
            if (!lowerFlagConditional(c, text, &at, out)) return false;
            continue;
        }
        if (statement.size() > kShaderStatementLimit) return failCondition(c, statement);
        if (!statement.empty()) *out += statement + "\n";
        at = end + 1;
    }
    return true;
}

}  // namespace

char* lowerShaderControlFlow(ShaderCompiler* c, const char* text)
{
    char* normalised = normaliseIfElseBraces(text ? text : "");
    std::string out;
    bool ok = shaderStructuredFlow(c) ? lowerStructured(c, normalised, &out) : lowerFlagForm(c, normalised, &out);
    free(normalised);
    if (!ok) return duplicateShaderText(out.c_str());  // what was produced; the caller sees conditionError
    if (c->syntaxError) return nullptr;
    return duplicateShaderText(out.c_str());
}
