// Readable dumps of expression trees.
#include "script/trees/expr_dump.h"

#include <cstdio>
#include <string>

#include "script/trees/expr_tree.h"
#include "script/trees/token_text.h"

namespace {

// Turns expression trees into one line of text by recursive walks that append to a std::string.
// dumpScalar prints scalar and condition nodes; dumpStruct prints struct value nodes and passes to
// dumpScalar wherever a struct tree wraps a scalar or carries an index. The exported functions
// fill a string this way and let finish copy it into the caller's buffer. The trees are taken as
// const and stay unchanged, and a null node prints as "null", so a tree with an operand that
// failed to build can still be dumped.
const char* scalarOperator(int kind)
{
    switch (kind) {
    case EXPR_SUM: return "+";
    case EXPR_DIFF: return "-";
    case EXPR_PRODUCT: return "*";
    case EXPR_QUOTIENT: return "/";
    case EXPR_REMAINDER: return "%";
    case EXPR_AND: return "&&";
    case EXPR_OR: return "||";
    case EXPR_EQ: return "==";
    case EXPR_GE: return ">=";
    case EXPR_LE: return "<=";
    case EXPR_GT: return ">";
    case EXPR_LT: return "<";
    case EXPR_NE: return "!=";
    default: return nullptr;
    }
}

// Maps a leaf kind back to the token letter it was built from, so a dump can be matched with its
// token text. A kind that is no leaf gives '?'.
char leafLetter(int kind)
{
    switch (kind) {
    case EXPR_INT_LOCAL:
    case EXPR_FLOAT_LOCAL:
    case EXPR_INT_LOCAL_ELEMENT:
    case EXPR_TEXT_LOCAL_BYTE:
    case EXPR_FLOAT_LOCAL_ELEMENT:
    case EXPR_INT_LOCAL_FIELD:
    case EXPR_FLOAT_LOCAL_FIELD:
    case EXPR_INT_ARRAY_LOCAL_FIELD:
    case EXPR_FLOAT_ARRAY_LOCAL_FIELD:
    case EXPR_TEXT_LOCAL_FIELD: return 'V';
    case EXPR_INT_GLOBAL:
    case EXPR_FLOAT_GLOBAL:
    case EXPR_INT_GLOBAL_ELEMENT:
    case EXPR_TEXT_GLOBAL_BYTE:
    case EXPR_FLOAT_GLOBAL_ELEMENT:
    case EXPR_INT_GLOBAL_FIELD:
    case EXPR_FLOAT_GLOBAL_FIELD:
    case EXPR_INT_ARRAY_GLOBAL_FIELD:
    case EXPR_FLOAT_ARRAY_GLOBAL_FIELD:
    case EXPR_TEXT_GLOBAL_FIELD: return 'G';
    case EXPR_INT_PARAM:
    case EXPR_FLOAT_PARAM:
    case EXPR_INT_PARAM_ELEMENT:
    case EXPR_TEXT_PARAM_BYTE:
    case EXPR_FLOAT_PARAM_ELEMENT:
    case EXPR_INT_PARAM_FIELD:
    case EXPR_FLOAT_PARAM_FIELD:
    case EXPR_INT_ARRAY_PARAM_FIELD:
    case EXPR_FLOAT_ARRAY_PARAM_FIELD:
    case EXPR_TEXT_PARAM_FIELD: return 'P';
    case EXPR_INT_BINDING:
    case EXPR_FLOAT_BINDING:
    case EXPR_INT_BINDING_ELEMENT:
    case EXPR_FLOAT_BINDING_ELEMENT: return 'T';
    case EXPR_INT_EXTRA:
    case EXPR_FLOAT_EXTRA: return 'C';
    default: return '?';
    }
}

const char* mathName(char letter)
{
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

std::string tokens(const char* text)
{
    char out[1024];
    return dumpTokenText(text, out, sizeof out);
}

// Appends what a leaf carries besides its index, in the order of the token text: element index,
// field, index into an array field. Field 0 prints nothing, so a selector of the first field looks
// the same as no selector.
void dumpLeafExtras(const ScriptExprNode* n, std::string& s, int depth,
                    void (*dump)(const ScriptExprNode*, std::string&, int))
{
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

void dumpScalar(const ScriptExprNode* n, std::string& s, int depth)
{
    // Bounds the recursion, so a very deep or cyclic tree ends in "..." instead of using up the
    // stack.
    if (depth > 200) {
        s += "...";
        return;
    }
    if (n == nullptr) {
        s += "null";
        return;
    }
    char buffer[64];
    const int kind = n->kind;
    if (kind == EXPR_INT_LITERAL) {
        s += std::to_string(n->index);
        return;
    }
    if (kind == EXPR_FLOAT_LITERAL) {
        std::snprintf(buffer, sizeof buffer, "%gf", static_cast<double>(n->floatLiteral));
        s += buffer;
        return;
    }
    if (kind == kExprKindUnset) {
        s += "?";
        return;
    }
    if (kind == EXPR_NONE) {
        s += "none";
        return;
    }
    // Must come before the operator test, because scalarOperator knows EXPR_DIFF too and would
    // print left and right alone, losing the chain. For a-b-c+d the root holds a, the first link
    // b, and the last link, of kind EXPR_SUM, holds c and d: "(chain a -b -c +d)". A plain a-b has
    // no link and falls through to "(- a b)".
    if (kind == EXPR_DIFF && n->link != nullptr) {
        s += "(chain ";
        dumpScalar(n->left, s, depth + 1);
        const ScriptExprNode* c = n->link;
        for (; c != nullptr; c = c->link) {
            s += " -";
            dumpScalar(c->left, s, depth + 1);
            // Just the last link may own a right operand; its kind tells which sign stood before
            // it.
            if (c->link == nullptr && c->right != nullptr) {
                s += c->kind == EXPR_SUM ? " +" : " -";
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
    // Arguments are printed from the call's text, not from the argument list in link, so calls
    // whose list was never built print the same way.
    if (kind == EXPR_CALL || kind == EXPR_RECURSIVE_CALL) {
        std::snprintf(buffer, sizeof buffer, "(%s#%d \"", kind == EXPR_CALL ? "call" : "recurse", n->index);
        s += buffer;
        s += tokens(n->text);
        s += "\")";
        return;
    }
    if (kind == EXPR_INTRINSIC) {
        s += "(X" + std::to_string(n->index) + " \"" + tokens(n->text) + "\")";
        return;
    }
    if (kind == EXPR_MATH) {
        // A texture method keeps its whole token text and has no argument tree in link, so it is
        // cut short here.
        if (n->text != nullptr && n->text[0] == 'H') {
            s += "(texture)";
            return;
        }
        s += '(';
        s += mathName(n->text != nullptr ? n->text[0] : 0);
        s += ' ';
        dumpScalar(n->link, s, depth + 1);
        s += ')';
        return;
    }
    std::snprintf(buffer, sizeof buffer, "%d:%c%d", kind, leafLetter(kind), n->index);
    s += buffer;
    dumpLeafExtras(n, s, depth, dumpScalar);
}

void dumpStruct(const ScriptExprNode* n, std::string& s, int depth)
{
    if (depth > 200) {
        s += "...";
        return;
    }
    if (n == nullptr) {
        s += "null";
        return;
    }
    const char* op = nullptr;
    switch (n->kind) {
    case STRUCT_EXPR_PRODUCT: op = "s*"; break;
    case STRUCT_EXPR_SUM: op = "s+"; break;
    case STRUCT_EXPR_DOT: op = "dot"; break;
    case STRUCT_EXPR_CROSS: op = "cross"; break;
    case STRUCT_EXPR_QUOTIENT: op = "s/"; break;
    default: break;
    }
    // Unlike the scalar dump, a difference of two operands is printed in chain form as well:
    // without a link the right operand sits on the root, giving "(s-chain a -b)".
    if (n->kind == STRUCT_EXPR_CHAIN) {
        s += "(s-chain ";
        dumpStruct(n->left, s, depth + 1);
        if (n->link == nullptr) {
            s += " -";
            dumpStruct(n->right, s, depth + 1);
        }
        for (const ScriptExprNode* c = n->link; c != nullptr; c = c->link) {
            s += " -";
            dumpStruct(c->left, s, depth + 1);
            if (c->link == nullptr && c->right != nullptr) {
                s += c->kind == EXPR_SUM ? " +" : " -";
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
    // The wrapped scalar tree hangs on right; left is unused in this kind.
    if (n->kind == STRUCT_EXPR_SCALAR) {
        s += '[';
        dumpScalar(n->right, s, depth + 1);
        s += ']';
        return;
    }
    // Indexes of a struct leaf are scalar trees, hence dumpScalar for the extras.
    s += std::to_string(n->kind) + ":#" + std::to_string(n->index);
    dumpLeafExtras(n, s, depth, dumpScalar);
}

// Copies at most capacity - 1 characters and ends them with a zero; longer dumps are cut. Without
// a buffer or with a capacity of 0 or less nothing is written.
char* finish(const std::string& s, char* out, int capacity)
{
    if (out == nullptr || capacity <= 0) return out;
    std::snprintf(out, static_cast<size_t>(capacity), "%s", s.c_str());
    return out;
}

}  // namespace

char* dumpExprTree(const ScriptExprNode* node, char* out, int capacity)
{
    std::string s;
    dumpScalar(node, s, 0);
    return finish(s, out, capacity);
}

char* dumpStructTree(const ScriptExprNode* node, char* out, int capacity)
{
    std::string s;
    dumpStruct(node, s, 0);
    return finish(s, out, capacity);
}

char* dumpStructTarget(const ScriptExprNode* node, char* out, int capacity)
{
    std::string s;
    if (node == nullptr) {
        s = "null";
    } else {
        // In a target node fieldIndex holds a word offset instead of a field number, so the number
        // after '.' reads differently from the one in a value tree.
        s = std::to_string(node->kind) + ":#" + std::to_string(node->index);
        dumpLeafExtras(node, s, 0, dumpScalar);
    }
    return finish(s, out, capacity);
}
