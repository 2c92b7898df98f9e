// Readable dumps of expression trees.
#include "script/runtime/expr_dump.h"

#include <cstdio>
#include <string>

#include "script/runtime/expr_tree.h"
#include "script/runtime/token_text.h"

namespace {

// The operator sign of a two-sided scalar kind, or null for the rest; dumpScalar uses that null to
// move on to calls, math and leaves. Kind 2 gets here only without a link, because a linked
// difference is printed as a chain first.
const char* scalarOperator(int kind) {
    switch (kind) {
    case 1: return "+";
    case 2: return "-";
    case 3: return "*";
    case 4: return "/";
    case 5: return "%";
    case 30: return "&&";
    case 31: return "||";
    case 32: return "==";
    case 33: return ">=";
    case 34: return "<=";
    case 35: return ">";
    case 36: return "<";
    case 37: return "!=";
    default: return nullptr;
    }
}

// Only a label: the leaf text also carries the kind number, so an unlisted kind stays
// identifiable, such as 29 with index 3 printing as 29:?3.
char leafLetter(int kind) {
    switch (kind) {
    case 6: case 15: case 20: case 25: case 38: case 48: case 49: case 50: case 51: case 59: return 'V';
    case 7: case 16: case 21: case 26: case 39: case 44: case 45: case 46: case 47: case 58: return 'G';
    case 9: case 18: case 23: case 28: case 41: case 52: case 53: case 54: case 55: case 60: return 'P';
    case 8: case 17: case 22: case 40: return 'T';
    case 10: case 19: return 'C';
    default: return '?';
    }
}

// Case matters: 'S' is tan but 's' is atan, and 'W', 'Z' pair with 'w', 'z' in the same way.
const char* mathName(char letter) {
    switch (letter) {
    case 'Q': return "cosq";
    case 'R': return "sinq";
    case 'S': return "tan";
    case 'U': return "abs";
    case 'W': return "sin";
    case 'Y': return "sqrt";
    case 'Z': return "cos";
    case 'q': return "cosp";
    case 'r': return "sinp";
    case 's': return "atan";
    case 'w': return "asin";
    case 'z': return "acos";
    default: return "?";
    }
}

void dumpScalar(const ScriptExprNode* n, std::string& s, int depth);

std::string tokens(const char* text) {
    char out[1024];
    return dumpTokenText(text, out, sizeof out);
}

// Suffixes of a leaf in a fixed order: link in brackets, field after a dot, element index in
// braces. Literals 2 and 1 around field 3 give [2].3{1}. Field 0 prints nothing, so it reads like
// a leaf without a field.
void dumpLeafExtras(const ScriptExprNode* n, std::string& s, int depth, void (*dump)(const ScriptExprNode*, std::string&, int)) {
    if (n->link != nullptr) {
        s += '[';
        dump(n->link, s, depth + 1);
        s += ']';
    }
    if (n->fieldIndex != 0) s += "." + std::to_string(n->fieldIndex);
    if (n->elementIndex != nullptr) {
        s += '{';
        dump(n->elementIndex, s, depth + 1);
        s += '}';
    }
}

// Appends prefix text to s, recursing with depth + 1; past 200 levels it writes "..." and stops
// descending. The order of the tests matters, since the last step treats whatever is left as a
// leaf.
void dumpScalar(const ScriptExprNode* n, std::string& s, int depth) {
    if (depth > 200) { s += "..."; return; }
    if (n == nullptr) { s += "null"; return; }
    char buffer[64];
    const int kind = n->kind;
    if (kind == 12) { s += std::to_string(n->index); return; }
    if (kind == 13) { std::snprintf(buffer, sizeof buffer, "%gf", static_cast<double>(n->floatLiteral)); s += buffer; return; }
    if (kind == 255) { s += "?"; return; }
    if (kind == 0) { s += "none"; return; }
    // For a - b - c + d the first node holds a, and the linked nodes hold b and c as their lefts,
    // giving (chain a -b -c +d). This must precede scalarOperator, which would print only the
    // first node's left and right.
    if (kind == 2 && n->link != nullptr) {
        s += "(chain ";
        dumpScalar(n->left, s, depth + 1);
        const ScriptExprNode* c = n->link;
        for (; c != nullptr; c = c->link) {
            s += " -";
            dumpScalar(c->left, s, depth + 1);
            // Only the last node's right belongs to the chain, as in diffChainFloat; that node's
            // own kind picks the sign.
            if (c->link == nullptr && c->right != nullptr) {
                s += c->kind == 1 ? " +" : " -";
                dumpScalar(c->right, s, depth + 1);
            }
        }
        s += ')';
        return;
    }
    if (const char* op = scalarOperator(kind)) {
        s += '(';
        s += op;
        s += ' ';
        dumpScalar(n->left, s, depth + 1);
        s += ' ';
        dumpScalar(n->right, s, depth + 1);
        s += ')';
        return;
    }
    if (kind == 11 || kind == 56) {
        // The buffer takes just the prefix and number; the token text goes straight to the string,
        // so its length is not bound by these 64 bytes.
        std::snprintf(buffer, sizeof buffer, "(%s#%d \"", kind == 11 ? "call" : "recurse", n->index);
        s += buffer;
        s += tokens(n->text);
        s += "\")";
        return;
    }
    if (kind == 57) {
        s += "(X" + std::to_string(n->index) + " \"" + tokens(n->text) + "\")";
        return;
    }
    if (kind == 14) {
        // Tested before mathName, which has no entry for 'H'.
        if (n->text != nullptr && n->text[0] == 'H') { s += "(texture)"; return; }
        s += '(';
        s += mathName(n->text != nullptr ? n->text[0] : 0);
        s += ' ';
        // The operand hangs on link, not left: text starting with 'Y' over literal 4 gives (sqrt
        // 4).
        dumpScalar(n->link, s, depth + 1);
        s += ')';
        return;
    }
    std::snprintf(buffer, sizeof buffer, "%d:%c%d", kind, leafLetter(kind), n->index);
    s += buffer;
    dumpLeafExtras(n, s, depth, dumpScalar);
}

// Kind numbers mean something else here than in dumpScalar: 3 is dot rather than *, and 0 is s*
// rather than none. A tree must therefore go to the dumper of its own sort.
void dumpStruct(const ScriptExprNode* n, std::string& s, int depth) {
    if (depth > 200) { s += "..."; return; }
    if (n == nullptr) { s += "null"; return; }
    const char* op = nullptr;
    switch (n->kind) {
    case 0: op = "s*"; break;
    case 1: op = "s+"; break;
    case 3: op = "dot"; break;
    case 4: op = "cross"; break;
    case 36: op = "s/"; break;
    default: break;
    }
    if (n->kind == 2) {
        s += "(s-chain ";
        dumpStruct(n->left, s, depth + 1);
        // Unlike the scalar form, an unlinked difference also takes this path, and only then is
        // the first node's own right printed.
        if (n->link == nullptr) { s += " -"; dumpStruct(n->right, s, depth + 1); }
        for (const ScriptExprNode* c = n->link; c != nullptr; c = c->link) {
            s += " -";
            dumpStruct(c->left, s, depth + 1);
            if (c->link == nullptr && c->right != nullptr) {
                s += c->kind == 1 ? " +" : " -";
                dumpStruct(c->right, s, depth + 1);
            }
        }
        s += ')';
        return;
    }
    if (op != nullptr) {
        s += '(';
        s += op;
        s += ' ';
        dumpStruct(n->left, s, depth + 1);
        s += ' ';
        dumpStruct(n->right, s, depth + 1);
        s += ')';
        return;
    }
    // Here the walk crosses from a structure tree into a scalar one, held on the right.
    if (n->kind == 10) {
        s += '[';
        dumpScalar(n->right, s, depth + 1);
        s += ']';
        return;
    }
    s += std::to_string(n->kind) + ":#" + std::to_string(n->index);
    dumpLeafExtras(n, s, depth, dumpScalar);
}

// Cuts the text to capacity - 1 characters and terminates it: capacity 5 turns (+ 1 2) into (+ 1.
// The capacity test comes before the cast, which would make a negative value huge.
char* finish(const std::string& s, char* out, int capacity) {
    if (out == nullptr || capacity <= 0) return out;
    std::snprintf(out, static_cast<size_t>(capacity), "%s", s.c_str());
    return out;
}

}  // namespace

char* dumpExprTree(const ScriptExprNode* node, char* out, int capacity) {
    std::string s;
    dumpScalar(node, s, 0);
    return finish(s, out, capacity);
}

char* dumpStructTree(const ScriptExprNode* node, char* out, int capacity) {
    std::string s;
    dumpStruct(node, s, 0);
    return finish(s, out, capacity);
}

// Prints the node as a place whatever its kind, so kind 0 with index 5 gives 0:#5 where
// dumpStructTree would show an s* operation.
char* dumpStructTarget(const ScriptExprNode* node, char* out, int capacity) {
    std::string s;
    if (node == nullptr) {
        s = "null";
    } else {
        s = std::to_string(node->kind) + ":#" + std::to_string(node->index);
        dumpLeafExtras(node, s, 0, dumpScalar);
    }
    return finish(s, out, capacity);
}
