// Constant expression evaluation over text ranges (no copies, no messages).
#include "script/compiler/const_eval.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "base/text_scan.h"

namespace {
// Evaluates integer, float and truth expressions in place on a start and length range of text, by
// recursion. Each evaluator checks the characters, drops enclosing parentheses through
// operatorMask, splits at an operator outside parentheses and evaluates the two sides. Sums are
// split before products, so products bind tighter; evalBool splits at logical operators, then at a
// comparison, and hands the comparison's sides to evalFloat. The exported expression functions
// start the recursion at depth 0. The string functions first remove blanks and use
// sharedWorkspace, whose unitScale evalFloatString changes for the length of its call.
ScriptWorkspace makeSharedWorkspace()
{
    ScriptWorkspace ws{};  // owns no buffers
    ws.workspaceState = -1;
    ws.unitScale = 1.0f;
    return ws;
}
}  // namespace

ScriptWorkspace sharedWorkspace = makeSharedWorkspace();

namespace {

// Deeper nesting than this (a chain of thousands of '+', '*' or "&&") is not
// a constant anyone writes; the evaluators give 0 or false instead of running
// out of stack.
constexpr int kMaxEvalDepth = 4096;

float unitScaleOf(const ScriptWorkspace* ws) { return ws ? ws->unitScale : 1.0f; }

// Wrapping 32-bit arithmetic: the evaluators overflow the way the machine does.
int32_t wrapAdd(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
int32_t wrapSub(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
// Signed overflow is undefined in C++, so the product is taken unsigned and its low 32 bits are
// kept: 65536 * 65536 gives 0.
int32_t wrapMul(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }

// Float to int, truncated toward zero; NaN and out-of-range values give
// INT32_MIN as the processor's conversion does.
int32_t truncToInt(float v)
{
    // The test is negated so that NaN, which fails both comparisons, takes this branch too. As a
    // float the lower bound rounds to -2147483648, so that value also ends here, with the same
    // result as a cast.
    if (!(v > -2147483649.0f && v < 2147483648.0f)) return INT32_MIN;
    return (int32_t)v;
}

// strchr finds the terminator when asked for 0, so without the first test a NUL would belong to
// every set.
bool inSet(char c, const char* set) { return c != 0 && strchr(set, c) != nullptr; }

// With digits set, '0' to '9' are accepted besides set. A NUL in the range fails the test, so the
// scan does not run past the end of the string. An empty range gives true, which is why the
// evaluators handle length 0 themselves.
bool allCharsIn(const char* text, int start, int length, const char* set, bool digits)
{
    for (int i = start; i < start + length; i++) {
        char c = text[i];
        if (digits && c >= '0' && c <= '9') continue;
        if (!inSet(c, set)) return false;
    }
    return true;
}

// Position of the first character of set at depth 0 in the range, measured
// from the range's start; -1 for none.
int findTopLevelOf(const char* text, int start, int length, const char* set)
{
    int depth = 0;
    for (int i = start; i < start + length; i++) {
        char c = text[i];
        if (depth == 0 && inSet(c, set)) return i;
        if (c == '(') depth++;
        else if (c == ')') depth--;
    }
    return -1;
}

// Drops enclosing parentheses; true when any pair was dropped. The matching
// ')' of every '(' is found in one pass, so deep nesting stays linear.
bool stripEnclosing(const char* text, int* start, int* length)
{
    if (*length <= 0 || text[*start] != '(') return false;
    const int s0 = *start, n = *length;
    // match[i] is the offset of the ')' that closes the '(' at offset i, or -1. Offsets count from
    // s0, the start of the incoming range.
    std::vector<int> match((size_t)n, -1);
    std::vector<int> open;
    for (int i = 0; i < n; i++) {
        if (text[s0 + i] == '(') open.push_back(i);
        else if (text[s0 + i] == ')' && !open.empty()) {
            match[(size_t)open.back()] = i;
            open.pop_back();
        }
    }
    bool removed = false;
    int s = 0, len = n;
    while (len > 0 && text[s0 + s] == '(') {
        int close = match[(size_t)s];
        // In "(1)+(2)" the first group closes at offset 2, before the last offset 6, so nothing is
        // dropped. "((1+2))" loses two pairs: s goes 0, 1, 2 and len 7, 5, 3.
        if (close >= 0 && close < s + len - 1) break;  // the group closes before the last character
        s += 1;
        len -= 2;
        if (len < 0) len = 0;  // a lone '(' leaves an empty range
        removed = true;
    }
    *start = s0 + s;
    *length = len;
    return removed;
}

// Drops enclosing parentheses, writing the narrowed range back, and returns a bit set of what
// stands at depth 0: bit 0 for dropped parentheses, bits 1 to 4 for + - * /, and with wide bits 5
// to 10 for < > = ! & |. "2*(3+4)" gives 8, as the '+' is inside a group; "(2*3)" gives 9. A
// result of 0 or 1 therefore means that no operator is left to split at.
int operatorMask(const char* text, int* start, int* length, bool wide)
{
    int mask = stripEnclosing(text, start, length) ? 1 : 0;
    int depth = 0;
    for (int i = *start; i < *start + *length; i++) {
        char c = text[i];
        if (c == '(') depth++;
        else if (c == ')') depth--;
        else if (depth == 0) {
            switch (c) {
            case '+': mask |= 1 << 1; break;
            case '-': mask |= 1 << 2; break;
            case '*': mask |= 1 << 3; break;
            case '/': mask |= 1 << 4; break;
            case '<':
                if (wide) mask |= 1 << 5;
                break;
            case '>':
                if (wide) mask |= 1 << 6;
                break;
            case '=':
                if (wide) mask |= 1 << 7;
                break;
            case '!':
                if (wide) mask |= 1 << 8;
                break;
            case '&':
                if (wide) mask |= 1 << 9;
                break;
            case '|':
                if (wide) mask |= 1 << 10;
                break;
            default: break;
            }
        }
    }
    return mask;
}

// '-' sets the sign, every other character is taken as a digit.
int32_t readIntNumber(const char* text, int start, int length)
{
    int32_t value = 0, sign = 1;
    for (int i = start; i < start + length; i++) {
        if (text[i] == '-') sign = -1;
        else value = wrapAdd(wrapMul(value, 10), (int32_t)(text[i] - '0'));
    }
    // The multiplication has to wrap: the digits of "-2147483648" already wrap to INT32_MIN, and
    // INT32_MIN times -1 wraps back to INT32_MIN, the right value.
    return wrapMul(sign, value);
}

// Text without a dot goes through the integer reader and wraps at 32 bits, so "4294967297" gives
// 1. With a dot the digits are gathered as one whole number and scaled at the end: "-1.25" gives
// 125 with two decimals, then -1.25.
float readFloatNumber(const char* text, int start, int length)
{
    int lastDot = -1;
    for (int i = start; i < start + length; i++)
        if (text[i] == '.') lastDot = i;
    if (lastDot < 0) return (float)readIntNumber(text, start, length);
    double n = 0.0;
    bool negative = false;
    int decimals = 0;
    for (int i = start; i < start + length; i++) {
        char c = text[i];
        if (c == '-') negative = true;
        else if (c >= '0' && c <= '9') {
            n = n * 10.0 + (c - '0');
            if (i > lastDot) decimals++;
        }
    }
    double v = n / std::pow(10.0, decimals);
    return (float)(negative ? -v : v);
}

// True for a '-' with no further operator or parenthesis, such as "-5". "-5+3" is not one and goes
// through the normal split.
bool isNegativeLiteral(const char* text, int start, int length)
{
    if (length < 1 || text[start] != '-') return false;
    for (int i = start + 1; i < start + length; i++)
        if (inSet(text[i], "-+/*()")) return false;
    return true;
}

int32_t evalInt(const char* text, int start, int length, int depth);
float evalFloat(const ScriptWorkspace* ws, const char* text, int start, int length, int depth);

// '+' and '-' at depth 0 (the first one at pos): a + rest, or a '-' chain
// evaluated left to right. Shared by both arithmetic evaluators.
template <typename T, typename Eval>
T evalSumChain(const char* text, int start, int length, int pos, Eval eval)
{
    int end = start + length;
    // Everything right of a '+' is evaluated as one operand: "5+3-2" is 5 + (3-2).
    if (text[pos] == '+') return eval(start, pos - start) + eval(pos + 1, end - pos - 1);
    T result = eval(start, pos - start);
    int part = pos + 1;
    // Each '-' takes off one operand in the loop, without deeper recursion for the rest; the first
    // '+' hands over everything after it. "9-4-3+2-1" runs 9, 5, 2, then adds (2-1) and gives 3.
    for (;;) {
        int next = findTopLevelOf(text, part, end - part, "+-");
        if (next < 0) {
            result = result - eval(part, end - part);
            return result;
        }
        result = result - eval(part, next - part);
        if (text[next] == '+') {
            result = result + eval(next + 1, end - next - 1);
            return result;
        }
        part = next + 1;
    }
}

// Wrapper so the template's + and - wrap for ints.
struct WrapInt {
    int32_t v;
    // Not explicit, so the int32_t results of wrapAdd and wrapSub turn back into WrapInt in the
    // operators.
    WrapInt(int32_t x = 0) : v(x) {}
    WrapInt operator+(WrapInt o) const { return wrapAdd(v, o.v); }
    WrapInt operator-(WrapInt o) const { return wrapSub(v, o.v); }
};

int32_t evalInt(const char* text, int start, int length, int depth)
{
    // The 0 for an empty range is what makes a leading sign work: "-5+3" splits at the '-' with
    // nothing on its left, and 0 - 5 + 3 gives -2.
    if (depth > kMaxEvalDepth || length <= 0) return 0;
    if (isNegativeLiteral(text, start, length)) return readIntNumber(text, start, length);
    if (!allCharsIn(text, start, length, "-+/*()", true)) return 0;
    // start and length are narrowed here, so all positions below refer to the text inside the
    // dropped parentheses.
    int mask = operatorMask(text, &start, &length, false);
    if (mask == 0 || mask == 1) return readIntNumber(text, start, length);
    auto eval = [&](int s, int n) { return WrapInt(evalInt(text, s, n, depth + 1)); };
    int pos = findTopLevelOf(text, start, length, "+-");
    if (pos >= 0) return evalSumChain<WrapInt>(text, start, length, pos, eval).v;
    // Reached only when no '+' or '-' is at the top level. The split is at the first operator, so
    // "12/2*3" becomes 12 / (2*3) and gives 2.
    pos = findTopLevelOf(text, start, length, "*/");
    if (pos < 0) return 0;
    int end = start + length;
    int32_t left = evalInt(text, start, pos - start, depth + 1);
    int32_t right = evalInt(text, pos + 1, end - pos - 1, depth + 1);
    if (text[pos] == '*') return wrapMul(left, right);
    // The marker is an ordinary number to the surrounding expression: "1+4/0" gives 100000000.
    if (right == 0) return kConstIntDivByZero;
    if (left == INT32_MIN && right == -1) return INT32_MIN;  // wraps, no trap
    return left / right;
}

// Compares three characters only; evalFloat has already checked that a '(' follows them.
bool isFunctionName(const char* text, int start, const char* name) { return strncmp(text + start, name, 3) == 0; }

float evalFloat(const ScriptWorkspace* ws, const char* text, int start, int length, int depth)
{
    if (depth > kMaxEvalDepth) return 0.0f;
    if (isNegativeLiteral(text, start, length)) return readFloatNumber(text, start, length);
    if (length <= 0) return 0.0f;
    if (length > 4 && text[start + 3] == '(' && text[start + length - 1] == ')') {
        // The scale turns the script's angle unit into radians for cos, sin and tan, and atn
        // divides by it to get back. With the degree scale "cos(60)" is about 0.5 and "atn(1)"
        // about 45.
        float scale = unitScaleOf(ws);
        // Takes off the three letters and both parentheses, so "cos(60)" leaves the 2 characters
        // "60". As a lambda it is evaluated only once a name has matched.
        auto inner = [&]() { return evalFloat(ws, text, start + 4, length - 5, depth + 1); };
        if (isFunctionName(text, start, "cos")) return std::cos(inner() * scale);
        if (isFunctionName(text, start, "sin")) return std::sin(inner() * scale);
        if (isFunctionName(text, start, "tan")) return std::tan(inner() * scale);
        if (isFunctionName(text, start, "atn")) return std::atan(inner()) / scale;
        if (isFunctionName(text, start, "abs")) return std::fabs(inner());
    }
    // The letters are those of the five function names, so a call inside a larger expression
    // passes: "2*cos(60)" splits at '*', and the recursion then meets the call as a range of its
    // own.
    if (!allCharsIn(text, start, length, "-+/*().cosinbat", true)) return 0.0f;
    int mask = operatorMask(text, &start, &length, false);
    if (mask == 0 || mask == 1) return readFloatNumber(text, start, length);
    auto eval = [&](int s, int n) { return evalFloat(ws, text, s, n, depth + 1); };
    int pos = findTopLevelOf(text, start, length, "+-");
    if (pos >= 0) return evalSumChain<float>(text, start, length, pos, eval);
    pos = findTopLevelOf(text, start, length, "*/");
    if (pos < 0) return 0.0f;
    int end = start + length;
    float left = eval(start, pos - start);
    float right = eval(pos + 1, end - pos - 1);
    if (text[pos] == '*') return left * right;
    int32_t divisor = truncToInt(right);  // the divisor is taken as an integer
    // Tested after truncation, so "1/0.5" gives the marker as well, while "5/2.5" divides by 2 and
    // gives 2.5.
    if (divisor == 0) return kConstFloatDivByZero;
    return left / (float)divisor;
}

// Truth value; basic selects the one-character '&', '|' and '=' forms.
bool evalBool(const ScriptWorkspace* ws, const char* text, int start, int length, bool basic, int depth)
{
    if (depth > kMaxEvalDepth || length <= 0) return false;
    if (!allCharsIn(text, start, length, "-+/*().<>=!&|", true)) return false;
    int mask = operatorMask(text, &start, &length, true);
    // Text without an operator counts as true whatever its digits are, "0" included.
    if (mask == 0 || mask == 1) return true;
    int end = start + length;
    int d = 0;
    for (int i = start; i < end; i++) {  // logical operators first, left to right
        char c = text[i];
        if (c == '(') d++;
        else if (c == ')') d--;
        else if (d == 0 && (c == '&' || c == '|')) {
            // In the two-character form a single '&' or '|' has width 0 and is passed over.
            int width = basic ? 1 : (i + 1 < end && text[i + 1] == c ? 2 : 0);
            if (width == 0) continue;
            bool left = evalBool(ws, text, start, i - start, basic, depth + 1);
            // '&' and '|' have equal rank and the whole rest is the right side, so a decided left
            // side settles it all: "1>2&&3>2||4>3" is false.
            if (c == '&' && !left) return false;
            if (c == '|' && left) return true;
            return evalBool(ws, text, i + width, end - i - width, basic, depth + 1);
        }
    }
    d = 0;
    for (int i = start; i < end; i++) {
        char c = text[i];
        if (c == '(') {
            d++;
            continue;
        }
        if (c == ')') {
            d--;
            continue;
        }
        if (d != 0) continue;
        int width = 0;
        char kind = 0;
        if (c == '>' || c == '<') {
            width = 1;
            kind = c;
        } else if (c == '!' && i + 1 < end && text[i + 1] == '=') {
            width = 2;
            kind = '!';
        } else if (c == '=') {
            if (basic) {
                width = 1;
                kind = '=';
            } else if (i + 1 < end && text[i + 1] == '=') {
                width = 2;
                kind = '=';
            }
        }
        if (!width) continue;
        float a = evalFloat(ws, text, start, i - start, depth + 1);
        float b = evalFloat(ws, text, i + width, end - i - width, depth + 1);
        switch (kind) {
        case '>': return a > b;
        case '<': return a < b;
        // Equality compares the truncated integers while '<' and '>' compare floats, so both
        // "2.7==2.1" and "2.7>2.1" are true.
        case '=': return truncToInt(a) == truncToInt(b);
        default: return truncToInt(a) != truncToInt(b);
        }
    }
    // Arithmetic without a comparison, such as "1+2", counts as true like a plain number.
    return true;
}

}  // namespace

int32_t evalConstIntExpression(const ScriptWorkspace* ws, const char* text, int start, int length)
{
    (void)ws;
    if (!text) return 0;
    return evalInt(text, start, length, 0);
}

float evalConstFloatExpression(const ScriptWorkspace* ws, const char* text, int start, int length)
{
    if (!text) return 0.0f;
    return evalFloat(ws, text, start, length, 0);
}

bool evalConstBoolExpression(const ScriptWorkspace* ws, const char* text, int start, int length)
{
    if (!text) return false;
    return evalBool(ws, text, start, length, false, 0);
}

bool evalConstBoolExpressionBasic(const ScriptWorkspace* ws, const char* text, int start, int length)
{
    if (!text) return false;
    return evalBool(ws, text, start, length, true, 0);
}

// start and length are in and out: "(1+2)" with 0 and 5 returns 3 and leaves 1 and 3.
int constOperatorMask(const ScriptWorkspace* ws, const char* text, int* start, int* length)
{
    (void)ws;
    return operatorMask(text, start, length, false);
}

int constOperatorMaskWide(const ScriptWorkspace* ws, const char* text, int* start, int* length)
{
    (void)ws;
    return operatorMask(text, start, length, true);
}

bool isDepthZeroBefore(const ScriptWorkspace* ws, const char* text, int start, int count)
{
    (void)ws;
    int depth = 0;
    for (int i = start; i < start + count && text[i]; i++) {
        // Skipping the code byte keeps one that happens to equal '(' or ')' from being counted as
        // a parenthesis.
        if (text[i] == 'T') {  // token mark: it and its code byte are one step
            if (!text[i + 1]) break;
            i++;
            continue;
        }
        if (text[i] == '(') depth++;
        else if (text[i] == ')') depth--;
    }
    // An excess ')' leaves the depth negative, which counts as not at depth zero.
    return depth == 0;
}

// Accepts digits, parentheses and the four operators; a dot, blank or letter gives false, and
// empty text gives true.
bool isConstArithmeticText(const char* text)
{
    for (; *text; text++) {
        char c = *text;
        if (!((c >= '0' && c <= '9') || inSet(c, "()*+-/"))) return false;
    }
    return true;
}

int32_t evalIntString(char* text)
{
    if (!text) return 0;
    strRemoveBlanks(text);
    return evalConstIntExpression(&sharedWorkspace, text, 0, (int)strlen(text));
}

float evalFloatString(char* text)
{
    if (!text) return 0.0f;
    strRemoveBlanks(text);
    sharedWorkspace.unitScale = 0.017453292f;  // degrees
    float v = evalConstFloatExpression(&sharedWorkspace, text, 0, (int)strlen(text));
    // The workspace is shared process-wide, so the scale must be back at 1.0 before the next
    // evaluation that uses it.
    sharedWorkspace.unitScale = 1.0f;
    return v;
}

int32_t evalBoolString(char* text)
{
    if (!text) return 0;
    strRemoveBlanks(text);
    return evalConstBoolExpression(&sharedWorkspace, text, 0, (int)strlen(text)) ? 1 : 0;
}

int32_t evalBoolStringBasic(char* text)
{
    if (!text) return 0;
    strRemoveBlanks(text);
    return evalConstBoolExpressionBasic(&sharedWorkspace, text, 0, (int)strlen(text)) ? 1 : 0;
}
