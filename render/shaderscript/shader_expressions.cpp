// The expression translator: the right-hand side of one statement becomes
// GLSL lines, and the operand that holds its value is returned. The operator
// passes split at the first additive operator whose two sides balance, else at
// the first multiplicative one, so the leftmost operator binds loosest and the
// right part is translated whole ("a/b*c" divides a by b*c). Then come the
// [MACROS] and routine calls, the constructors, the built-ins and, last, the
// operand fall-through.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/text_scan.h"
#include "render/shaderscript/cpu_pass_program.h"
#include "render/shaderscript/shader_builtins.h"
#include "render/shaderscript/shader_internal.h"

namespace {

// Translates one expression by recursive splitting. translateShaderExpression prepares the
// destination and the text, then hands them to a Translator made for that call, whose translate
// picks one handler. A handler gets its operands through operand(), which comes back to
// translateShaderExpression with a new temporary when a part is not simple, so the lines of the
// parts land in the list before the line that uses them. The returned operand may be the
// destination, a narrowed form of it or another place entirely, so callers must read the value
// from there. Errors are mostly recorded on the shared ShaderCompiler while translation goes on.
constexpr size_t kExpressionLimit = 255;

bool isSimple(const std::string& text) { return shaderIsSimpleTerm(text.c_str()); }

// An empty side is refused, so an operator can only split a text when it has something on both
// sides.
bool balanced(const std::string& text) { return !text.empty() && strIsBalanced(text.c_str()); }

// Also true for the decimal point of "0.5"; hasSwizzle is the test that leaves literals out.
bool hasDot(const char* operand) { return shaderOperandFindChar(operand, '.') >= 0; }

// The operand has a swizzle: a "." that is no decimal point of a literal.
bool hasSwizzle(const char* operand) { return hasDot(operand) && !isFloatLiteral(operand); }

// The swizzle text of an operand, "." included; "" without one.
std::string swizzleText(const char* operand)
{
    int dot = shaderOperandFindChar(operand, '.');
    return dot < 0 ? std::string() : std::string(operand + dot);
}

// The width suffix of an operand's swizzle: ".x" to ".xyz", "" for four
// components, a "v" swizzle or none.
const char* swizzleSuffix(const char* operand)
{
    int dot = shaderOperandFindChar(operand, '.');
    // A "v" after the dot is a member such as "indexed.v0", not a component selection.
    if (dot < 0 || operand[dot + 1] == 'v') return "";
    // Only the number of components counts, not their letters: "R1.zw" gives ".xy".
    return shaderWidthSuffix((int)strlen(operand + dot + 1));
}

// The suffix a temporary takes from a destination with a swizzle of 1 to 3.
const char* destinationSuffix(const char* destination)
{
    int n = operandSwizzleLength(destination);
    return n >= 1 && n <= 3 ? shaderWidthSuffix(n) : "";
}

// The suffix goes on a pooled copy, so the caller's destination keeps the form it had.
char* withSuffix(const char* operand, const char* suffix)
{
    char* out = pooledShaderText(operand);
    appendOperandText(out, suffix);
    return out;
}

// Holds the state of one expression: the compiler shared by nested translations, the list that
// receives the lines and the destination asked for. The destination is the caller's own writable
// text, so handlers that need a narrowed name build a copy.
struct Translator {
    ShaderCompiler* c;
    TextLineList* list;
    char* destination;

    // A simple term resolved; anything else translated into a new temporary
    // named "r%d" and suffix.
    const char* operand(const std::string& part, const char* suffix)
    {
        if (isSimple(part)) return resolveShaderOperandPlain(c, part.c_str());
        char* temporary = takeShaderTemporary(c, suffix);
        return translateShaderExpression(c, part.c_str(), temporary, list);
    }

    // The three texts fill the format in the order given, so callers pass the written operand
    // first and the sources after it.
    void emit(const char* format, const char* a, const char* b, const char* d)
    {
        emitStatementf(c, list, format, a, b, d);
    }

    // The CPU list: one instruction, or the statement rejected.
    bool cpu() const { return c->target == 2; }
    // The D3D family's high-level forms (HLSL and Metal).
    bool hlsl() const { return c->target == 0 && c->shaderModel3; }
    // The assembly forms: D3D shader assembly (lower-case mnemonics) and
    // ARB programs (upper case), "%s %s,%s,%s".
    bool assembly() const { return (c->target == 0 && !c->shaderModel3) || (c->target == 1 && !c->highLevelShaders); }
    bool arb() const { return c->target == 1; }
    // Writes a one-source or two-source instruction, depending on whether b is given. With "add",
    // saturate set and operands R0, R0, R1, an ARB fragment program gets "ADD_SAT R0,R0,R1" and
    // D3D assembly gets "add R0,R0,R1". The request to saturate has no effect outside the ARB
    // fragment stage.
    void asmLine(const char* mnemonic, bool saturate, const char* d, const char* a, const char* b = nullptr)
    {
        char op[16];
        size_t n = strlen(mnemonic);
        for (size_t i = 0; i < n && i < sizeof op - 1; i++)
            op[i] = arb() ? (char)toupper((unsigned char)mnemonic[i]) : mnemonic[i];
        // The mnemonic is cut at 15 characters, which leaves room for the terminator.
        op[n < sizeof op - 1 ? n : sizeof op - 1] = 0;
        // The ARB fragment stage clamps these results.
        const char* sat = saturate && arb() && c->pixelStage ? "_SAT" : "";
        if (b) emitStatementf(c, list, "%s%s %s,%s,%s", op, sat, d, a, b);
        else emitStatementf(c, list, "%s%s %s,%s", op, sat, d, a);
    }
    // Takes no list, unlike the text emitters; b stays null for operations with one source, such
    // as a move or a reciprocal.
    void cpuEmit(int opcode, const char* d, const char* a, const char* b = nullptr)
    {
        emitCpuOperation(c, opcode, d, a, b);
    }

    // --- additive -------------------------------------------------------

    const char* additive(const std::string& left, const std::string& right, char sign)
    {
        // A simple right side ends the sum, so one line is enough. The left side holds no further
        // top-level sum, because translate split at the first additive operator that balanced.
        if (isSimple(right)) {
            const char* l = operand(left, destinationSuffix(destination));
            const char* r = resolveShaderOperandPlain(c, right.c_str());
            // A width mismatch only raises the flag; the line is still written and translation
            // continues.
            if (getOperandWidth(c, l) != getOperandWidth(c, r)) c->modifierError = 1;
            const char* result = destination;
            // A destination without a swizzle is narrowed to the width of its operands, left
            // operand first: R0 = R1.xy + R2.xy is written to "R0.xy", and that narrowed name is
            // returned.
            if (!hasDot(destination)) {
                if (hasSwizzle(l)) result = withSuffix(destination, swizzleSuffix(l));
                else if (hasSwizzle(r)) result = withSuffix(destination, swizzleSuffix(r));
            }
            // A float variable has no components to select, so in a scalar statement the narrowed
            // name is dropped again.
            if (c->scalarStatement && isFloatVariable(c, destination)) result = destination;
            if (cpu()) {
                cpuEmit(sign == '-' ? kCpuSub : kCpuAdd, destination, l, r);
                return destination;
            }
            if (assembly()) {
                asmLine(sign == '-' ? "sub" : "add", true, result, l, r);
                return result;
            }
            emit(sign == '-' ? "%s = %s - %s" : "%s = %s + %s", result, l, r);
            return result;
        }
        // Translating the right side whole would turn a-b+c into a-(b+c), so a longer sum is
        // accumulated term by term instead.
        return chain(left, right, sign);
    }

    // The first "+" or "-" of text whose two sides are non-empty and balanced.
    static bool splitTerm(const std::string& text, std::string* term, char* sign, std::string* rest)
    {
        // The bounds keep at least one character on each side, so a leading sign belongs to its
        // term. In "a*(b+c)-d" the "+" is passed over, because "a*(b" does not balance, and the
        // split falls at "-" with the term "a*(b+c)" and the rest "d".
        for (size_t i = 1; i + 1 < text.size(); i++) {
            if (text[i] != '+' && text[i] != '-') continue;
            std::string a = text.substr(0, i), b = text.substr(i + 1);
            if (balanced(a) && balanced(b)) {
                *term = a;
                *sign = text[i];
                *rest = b;
                return true;
            }
        }
        // The outputs are left untouched here; the caller then takes the whole rest as the last
        // term.
        return false;
    }

    // a-b+c: R = a, R = R - b, C = R + c, left to right.
    const char* chain(const std::string& left, const std::string& right, char sign)
    {
        // Trace of a-b+c*d: the accumulator receives a, the loop writes accumulator = accumulator
        // - b, then c*d goes to the scratch temporary and the last line writes result =
        // accumulator + scratch. The sign belonging to a term is the one found before it, so it is
        // carried over from the previous split.
        const char* suffix = destinationSuffix(destination);
        char* scratch = takeShaderTemporary(c, suffix);
        // The first line already overwrites the accumulator. When the destination is also read by
        // the expression, as in R0 = R1 - R2 + R0, accumulating in place would lose R0 before its
        // term is reached, so a temporary is used. Otherwise a copy of the name serves, as
        // suffixes may be appended to it.
        char* accumulator = c->destinationAliased ? takeShaderTemporary(c, suffix) : pooledShaderText(destination);
        const char* result = destination;
        if (c->scalarStatement) {
            // A scalar statement works on one component, so names that are not float variables and
            // have no swizzle yet get ".x".
            if (!isFloatVariable(c, scratch) && !hasDot(scratch)) appendOperandText(scratch, ".x");
            if (!isFloatVariable(c, accumulator) && !hasDot(accumulator)) appendOperandText(accumulator, ".x");
        }
        if (isSimple(left)) {
            const char* first = resolveShaderOperandPlain(c, left.c_str());
            // A literal first term is a single number, so an accumulator without a swizzle is
            // reduced to ".x" to receive it; later terms are compared with that width.
            if (isFloatLiteral(left.c_str()) && !hasDot(accumulator)) appendOperandText(accumulator, ".x");
            if (cpu()) cpuEmit(kCpuMov, accumulator, first);
            else if (assembly()) asmLine("mov", false, accumulator, first);
            else emitStatementf(c, list, "%s = %s", accumulator, first);
        } else {
            // A compound first term is computed straight into the accumulator, which saves a move
            // when the returned operand is the accumulator itself.
            const char* first = translateShaderExpression(c, left.c_str(), accumulator, list);
            // A first term that needed no line (an operand in parentheses)
            // still has to reach the accumulator.
            if (strcmp(first, accumulator) != 0) {
                if (cpu()) cpuEmit(kCpuMov, accumulator, first);
                else if (assembly()) asmLine("mov", false, accumulator, first);
                else emitStatementf(c, list, "%s = %s", accumulator, first);
            }
        }
        // Saved after the scratch, the accumulator and the first term have taken their
        // temporaries, and put back after each later term. A long sum therefore does not raise the
        // level with every term, and the accumulator stays below it.
        int savedFloor = c->tempFloor;
        std::string rest = right;
        for (;;) {
            std::string term;
            char next = 0;
            std::string after;
            bool more = splitTerm(rest, &term, &next, &after);
            if (!more) term = rest;
            const char* value;
            if (isSimple(term)) {
                value = resolveShaderOperandPlain(c, term.c_str());
            } else {
                // A new copy of the scratch name for each term, because translateShaderExpression
                // may append ".x" to the destination text it is given.
                char* into = pooledShaderText(scratch);
                value = translateShaderExpression(c, term.c_str(), into, list);
            }
            // The term's value is consumed by the line written next, before another term is
            // translated, so its temporaries need not be held longer.
            c->tempFloor = savedFloor;
            if (more) {
                if (getOperandWidth(c, value) != getOperandWidth(c, accumulator)) c->modifierError = 1;
                if (cpu()) cpuEmit(sign == '-' ? kCpuSub : kCpuAdd, accumulator, accumulator, value);
                else if (assembly()) asmLine(sign == '-' ? "sub" : "add", true, accumulator, accumulator, value);
                else emit(sign == '-' ? "%s = %s - %s" : "%s = %s + %s", accumulator, accumulator, value);
                // The sign just found applies to the term that follows it, not to the one just
                // added.
                sign = next;
                rest = after;
                continue;
            }
            if (sign == '+') {
                if (getOperandWidth(c, value) != getOperandWidth(c, accumulator) ||
                    getOperandWidth(c, destination) != getOperandWidth(c, accumulator) ||
                    getOperandWidth(c, destination) != getOperandWidth(c, value))
                    c->modifierError = 1;
            }
            // The last term is written to the destination itself, so with a separate accumulator
            // the destination changes only after the terms have been read.
            if (cpu()) cpuEmit(sign == '-' ? kCpuSub : kCpuAdd, result, accumulator, value);
            else if (assembly()) asmLine(sign == '-' ? "sub" : "add", true, result, accumulator, value);
            else emit(sign == '-' ? "%s = %s - %s" : "%s = %s + %s", result, accumulator, value);
            return result;
        }
    }

    // --- multiplicative -------------------------------------------------

    const char* division(const std::string& left, const std::string& right)
    {
        // Tells the helpers that share the compiler that a divisor and a dividend are being worked
        // out. It has to stay set until both operands are ready and is cleared before the
        // division's own line.
        c->divisionOperands = 1;
        const char* l;
        const char* r;
        if (isSimple(left)) {
            // A compound divisor is computed into a one-component temporary, because the whole
            // left side is divided by a single number.
            r = operand(right, ".x");
            l = resolveShaderOperandPlain(c, left.c_str());
        } else {
            l = operand(left, destinationSuffix(destination));
            r = operand(right, ".x");
        }
        c->divisionOperands = 0;
        if (cpu()) {
            // The divisor's component into every component of a temporary,
            // its reciprocal (of w), then the product.
            char* t = takeShaderTemporary(c, "");
            cpuEmit(kCpuMov, t, r);
            cpuEmit(kCpuRcp, t, t);
            cpuEmit(kCpuMul, destination, l, t);
            return destination;
        }
        if (assembly()) {
            char* t = takeShaderTemporary(c, "");
            asmLine("rcp", false, t, pooledShaderFormat("%s.w", r));
            asmLine("mul", false, destination, l, t);
            return destination;
        }
        if (!hasDot(destination)) {
            // The quotient has the width of the dividend: R0 = R1.xy / R2.x is written as "R0.xy =
            // R1.xy / R2.x" and "R0.xy" is returned.
            const char* result = hasSwizzle(l) ? withSuffix(destination, swizzleSuffix(l)) : destination;
            emit("%s = %s / %s", result, l, r);
            return result;
        }
        emit("%s = %s / %s", destination, l, r);
        return destination;
    }

    // Literals, float parameters and float variables stay scalars.
    bool keepsItsWidth(const char* operand) { return isScalarOperand(c, operand) || isFloatVariable(c, operand); }

    // Adapts a factor to the destination's swizzle for a product of mixed forms. Scalars pass
    // through unchanged, since they multiply a vector of whatever width.
    const char* widened(const char* operand)
    {
        if (keepsItsWidth(operand)) return operand;
        char* out = pooledShaderText(operand);
        // The swizzle is edited in place, hence the pooled copy; the resolved operand may still be
        // needed in its first form.
        widenSourceSwizzle(c, destination, out, kScanSlotSize);
        return out;
    }

    // Writes a product and decides how wide it is. Assembly and the CPU list write the destination
    // as given. The high-level forms depend on which of the two factors and the destination carry
    // a swizzle, and they may return a narrowed destination.
    const char* multiplication(const std::string& left, const std::string& right)
    {
        // Compound factors are computed into temporaries with the destination's own swizzle, so
        // they arrive in the components the product will write.
        std::string s = swizzleText(destination);
        const char* l;
        const char* r;
        if (isSimple(left)) {
            r = operand(right, s.c_str());
            l = resolveShaderOperandPlain(c, left.c_str());
        } else {
            l = operand(left, s.c_str());
            r = operand(right, s.c_str());
        }
        if (cpu()) {
            cpuEmit(kCpuMul, destination, l, r);
            return destination;
        }
        if (assembly()) {
            asmLine("mul", l[0] != 'c', destination, l, r);  // a product with a constant first is not clamped
            return destination;
        }
        bool destinationSwizzled = hasDot(destination);
        // A literal counts as plain although it contains a dot, because that dot selects no
        // component.
        bool plainL = !hasDot(l) || isFloatLiteral(l);
        bool plainR = !hasDot(r) || isFloatLiteral(r);
        const char* target = destination;
        const char* result = destination;
        const char* lineL = l;
        const char* lineR = r;
        bool scalarProduct = false;
        if (plainL && plainR) {
            // both plain: written as they are
        } else if (!hasDot(l) || !hasDot(r) || destinationSwizzled) {
            // One factor has no swizzle, or the destination already fixes the width, so the
            // factors are fitted to the destination rather than the destination to them.
            lineL = widened(l);
            lineR = widened(r);
        } else if (!isFloatLiteral(l) && isFloatLiteral(r)) {
            // The literal has no width of its own, so the vector decides: R0 = R1.xy * 0.5 is
            // written to "R0.xy".
            target = result = withSuffix(destination, swizzleSuffix(l));
        } else if (isFloatLiteral(l) && !isFloatLiteral(r)) {
            target = result = withSuffix(destination, swizzleSuffix(r));
        } else {
            // Here both factors have swizzles and the destination has none, so the widths of the
            // factors choose what is written.
            int wl = getOperandWidth(c, l), wr = getOperandWidth(c, r), wd = getOperandWidth(c, destination);
            int longer = wl > wr ? wl : wr;
            if (longer == 1) {
                scalarProduct = true;
                // Two single components give one number that has to fill the destination: R0 =
                // R1.x * R2.y becomes "R0.x = R1.x * R2.y" and then "R0 = R0.xxxx". The line's
                // target is narrowed while the returned operand stays the full destination.
                target = withSuffix(destination, ".x");
            } else if (wl == wd && wr == wd) {
                target = destination;
            } else {
                // The wider factor lends its swizzle, the right one on a tie, letters included. R0
                // = R1.x * R2.yz is written to "R0.yz", so the value sits in y and z and must be
                // read through the returned name.
                std::string swizzle = swizzleText(wr >= wl ? r : l);
                target = result = longer == 4 ? destination : withSuffix(destination, swizzle.c_str());
            }
        }
        emit("%s = %s * %s", target, lineL, lineR);
        if (scalarProduct) emitStatementf(c, list, "%s = %s.xxxx", destination, destination);
        // Measured again on the texts as written, since widening may have changed them. Different
        // widths are allowed only when one side is a single component and the other is as wide as
        // the target: 1 by 3 into 3 passes, 2 by 3 or 1 by 3 into 4 raises the flag.
        int wl = getOperandWidth(c, lineL), wr = getOperandWidth(c, lineR), wd = getOperandWidth(c, target);
        if (wl != wr) {
            if (wl != 1 && wr != 1) c->modifierError = 1;
            else if ((wl != 1 && wl != wd) || (wr != 1 && wr != wd)) c->modifierError = 1;
        }
        return result;
    }

    // The operands are taken at full width, and the high-level forms then select xyz themselves.
    // The result is one number, so most of the work is spreading it over the destination in a way
    // each language accepts.
    const char* dot(const std::string& left, const std::string& right)
    {
        const char* l;
        const char* r;
        if (isSimple(left)) {
            r = operand(right, "");
            l = resolveShaderOperandPlain(c, left.c_str());
        } else {
            l = operand(left, "");
            r = operand(right, "");
        }
        if (cpu()) {
            cpuEmit(kCpuDp3, destination, l, r);
            return destination;
        }
        if (assembly()) {
            asmLine("dp3", true, destination, l, r);
            return destination;
        }
        bool glsl = c->target == 1;
        int width = operandSwizzleLength(destination);
        // A full-width destination gets the number through a temporary: "t.x = dot(...)" and then
        // the destination from t.xxxx. In GLSL a float variable is left out of this, as it can
        // take the number directly.
        if (!hasDot(destination) && !(glsl && isFloatVariable(c, destination))) {
            char* t = takeShaderTemporary(c, "");
            emit("%s.x = dot(%s.xyz,%s.xyz)", t, l, r);
            emitStatementf(c, list, "%s = %s.xxxx", destination, t);
        } else if (glsl && width >= 2 && width <= 4) {
            // GLSL assigns no float to a vector: the product in every component.
            emitStatementf(c, list, "%s = vec%d(dot(%s.xyz,%s.xyz))", destination, width, l, r);
        } else {
            emit("%s = dot(%s.xyz,%s.xyz)", destination, l, r);
        }
        return destination;
    }

    // Returns a temporary instead of the destination when the destination is also an operand on
    // the CPU and assembly targets, so the caller must use the returned operand.
    const char* cross(const std::string& left, const std::string& right)
    {
        const char* l;
        const char* r;
        if (isSimple(left)) {
            r = operand(right, "");
            l = resolveShaderOperandPlain(c, left.c_str());
        } else {
            l = operand(left, "");
            r = operand(right, "");
        }
        // The other targets write into a separate place when the destination
        // is also an operand; GLSL writes the destination directly.
        if (cpu()) {
            const char* t = destination;
            // The comparison is on the exact text, so it catches the same name written the same
            // way.
            if (strcmp(destination, l) == 0 || strcmp(destination, r) == 0) t = takeShaderTemporary(c, "");
            cpuEmit(kCpuCross, t, l, r);
            return t;
        }
        const char* t = destination;
        if (strcmp(destination, l) == 0 || strcmp(destination, r) == 0) t = takeShaderTemporary(c, "");
        char* u = takeShaderTemporary(c, "");
        if (assembly()) {
            // u = l.yzx * r.zxy, then t = u - l.zxy * r.yzx.
            char first[kShaderLineSize], second[kShaderLineSize];
            snprintf(first, sizeof first, "%s.yzxw", l);
            snprintf(second, sizeof second, "%s.zxyw", r);
            asmLine("mul", false, u, first, second);
            char op[16];
            // asmLine writes at most two sources, so this three-source instruction is formatted
            // here and its case chosen by hand.
            snprintf(op, sizeof op, "%s", arb() ? "MAD" : "mad");
            emitStatementf(c, list, "%s %s,-%s.zxyw,%s.yzxw,%s", op, t, l, r, u);
            return t;
        }
        emit("%s.xyz = cross( %s.xyz , %s.xyz )", destination, l, r);
        // The cross product fills only xyz; w is cleared so that the whole destination has a
        // defined value.
        emitStatementf(c, list, "%s.w = 0.0", destination);
        return destination;
    }

    // v*4M, v*3M, v*2M: the matrix first, as the GLSL uniform is laid out.
    const char* matrixProduct(const std::string& vector, const std::string& matrix, char order)
    {
        // Only the vector may be a compound expression. The matrix text is resolved as a plain
        // operand and never translated.
        const char* v;
        const char* m;
        if (isSimple(vector)) {
            m = resolveShaderOperandPlain(c, matrix.c_str());
            v = resolveShaderOperandPlain(c, vector.c_str());
        } else {
            v = operand(vector, "");
            m = resolveShaderOperandPlain(c, matrix.c_str());
        }
        // The vector must survive until the last line that reads it. With ARB rows written one by
        // one, a shared name would have its x replaced before the y row is computed, so a
        // temporary takes the result and is returned.
        const char* t = strcmp(destination, v) != 0 ? destination : takeShaderTemporary(c, "");
        if (cpu()) {
            // The matrix is the constant's slot of the matrix table; the list
            // has no 2D form.
            if (order == '4') cpuEmit(kCpuM4x4, t, v, m);
            else if (order == '3') cpuEmit(kCpuM3x3, t, v, m);
            else setShaderSyntaxError(c, c->currentStatement);
            return t;
        }
        if (assembly()) {
            // D3D: the matrix instructions; ARB: one dot product per row of
            // the constant rows the matrix takes.
            char base[kShaderOperandSize];
            int index = 0;
            // Separates the operand into the text before its index and the index itself. The row
            // formats add only the number and the closing bracket, so with index 4 the rows read
            // are 4, 5, 6 and 7.
            splitRelativeArrayOperand(m, base, (int)sizeof base, &index);
            if (order == '4') {
                if (!arb()) emitStatementf(c, list, "m4x4 %s,%s,%s", t, v, m);
                else
                    for (int row = 0; row < 4; row++)
                        emitStatementf(c, list, "DP4 %s.%c,%s,%s%d]", t, "xyzw"[row], v, base, index + row);
            } else if (order == '3') {
                // The three-row product writes only xyz, so w is filled from the x component of
                // this constant in a separate move.
                const char* one = resolveShaderOperandPlain(c, "trigo_cst");
                if (!arb()) {
                    emitStatementf(c, list, "m3x3 %s.xyz,%s,%s", t, v, m);
                    emitStatementf(c, list, "mov %s.w,%s.x", t, one);
                } else {
                    for (int row = 0; row < 3; row++)
                        emitStatementf(c, list, "DP3 %s.%c,%s,%s%d]", t, "xyz"[row], v, base, index + row);
                    emitStatementf(c, list, "MOV %s.w,%s.x", t, one);
                }
            }
            return t;  // the assembly forms have no 2D product
        }
        if (hlsl()) {
            // HLSL: the vector first in mul; Metal: the matrix first, as GLSL.
            bool metal = c->metalTarget == 1;
            if (order == '4') {
                if (!metal) emit("%s = mul(%s,%s)", t, v, m);
                else if (strcmp(v, "indexed.v0") == 0) emit("%s = %s * float4(%s, 1.0)", t, m, v);
                else emit("%s = %s * %s", t, m, v);
            } else if (order == '3') {
                // The vector is extended with a zero w, so the fourth component of the matrix
                // contributes nothing. The four-wide product writes w as well, which is why it is
                // cleared once more afterwards.
                emitStatementf(c, list, "%s = float4( %s.xyz , 0.0f)", t, v);
                if (metal) emit("%s = %s * %s", t, m, t);
                else emit("%s = mul(%s,%s)", t, t, m);
                emitStatementf(c, list, "%s.w = 0.0f", t);
            } else {
                // The two-component vector is built up in its own temporary: xy from the operand,
                // zw zero. Only then is it a complete input for the four-wide product, and zw of
                // the result is cleared again at the end.
                const char* u = takeShaderTemporary(c, "");
                emitStatementf(c, list, "%s.xy = %s.xy", u, v);
                emitStatementf(c, list, "%s.zw = float2(0.0f,0.0f)", u);
                if (metal) emit("%s = %s * %s", t, m, u);
                else emit("%s = mul(%s,%s)", t, u, m);
                emitStatementf(c, list, "%s.zw = float2(0.0f,0.0f)", t);
            }
            return t;
        }
        if (order == '4') {
            emit("%s = %s * %s", t, m, v);
        } else if (order == '3') {
            // The destination first holds the extended vector and is then multiplied in place;
            // this works because t is never the same text as v.
            emitStatementf(c, list, "%s = vec4(%s.xyz,0.0)", t, v);
            emit("%s = %s  * %s", t, m, t);
            emitStatementf(c, list, "%s.w = 0.0", t);
        } else {
            // Both halves must be set before the product reads t, or it would multiply undefined
            // components.
            emitStatementf(c, list, "%s.xy = %s.xy", t, v);
            emitStatementf(c, list, "%s.zw = vec2(0.0,0.0)", t);
            emit("%s = %s  * %s", t, m, t);
            emitStatementf(c, list, "%s.zw = vec2(0.0,0.0)", t);
        }
        return t;
    }

    // --- calls and constructors -----------------------------------------

    const char* routineCall(const std::string& text, const std::string& arguments, bool* taken)
    {
        *taken = false;
        // The name ends at the first parenthesis and is compared whole, so a macro whose name
        // merely begins the same way does not match.
        std::string name = text.substr(0, text.find('('));
        ShaderMacroList* macros = &c->macroList;
        // Macros are tried before the shader functions, so a macro wins over a function of the
        // same name. When nothing matches, taken stays false and translate goes on to the
        // constructors.
        for (ShaderMacroNode* node = macros->head; node; node = node->next) {
            if (name != node->macro.name) continue;
            *taken = true;
            return pooledShaderText(inlineShaderMacro(c, &node->macro, arguments.c_str(), list));
        }
        if (!c->highLevelShaders) return nullptr;
        const ShaderFunction* record = nullptr;
        bool pixel = false;
        // Pixel functions are searched first and vertex functions only when none is found; the
        // flag remembers which table the index belongs to.
        int index = findPixelFunction(c, text.c_str());
        if (index >= 0) {
            record = &c->pixelShaderFunctions[index];
            pixel = true;
        } else {
            index = findVertexFunctionIndex(c, text.c_str());
            if (index >= 0) record = &c->shaderFunctions[index];
        }
        if (!record) return nullptr;
        *taken = true;
        if (isD3DAssembly(c)) return writeAssemblyCall(c, record, index, pixel, arguments.c_str(), destination, list);
        char bound[kShaderLineSize * 4];
        // Binding rewrites the argument text in place and may need more room than the original,
        // hence a local buffer of several line lengths.
        copyShaderText(bound, (int)sizeof bound, arguments.c_str());
        // A vertex routine is not bound once a parameter error is recorded, while a pixel routine
        // always is.
        if (pixel || !c->parametersError) bindShaderCallArguments(c, record, bound, (int)sizeof bound, list);
        if (c->parametersError) {
            // The text of the first failing call is kept, so later failures do not replace it in
            // the message.
            if (!c->parametersErrorText[0]) copyShaderText(c->parametersErrorText, kShaderErrorTextSize, text.c_str());
            return destination;
        }
        if (record->returnType == 0) {
            // A routine that returns nothing is called for its inout parameters.
            emitStatementf(c, list, "%s(%s)", record->name, bound);
        } else if (strchr(destination, '.')) {
            emit("%s = %s(%s)", destination, record->name, bound);
        } else {
            // Indexed by the return type: 1 to 3 write that many components, for example "R0.xy =
            // f(a)" for type 2, and other types write the whole destination. The returned operand
            // stays without the suffix.
            static const char* const kForms[] = {"%s = %s(%s)", "%s.x = %s(%s)", "%s.xy = %s(%s)", "%s.xyz = %s(%s)"};
            int type = record->returnType >= 1 && record->returnType <= 3 ? record->returnType : 0;
            emit(kForms[type], destination, record->name, bound);
        }
        return destination;
    }

    // vec2, vec3, vec4 (and vector2 to vector4).
    const char* vectorConstructor(const std::string& arguments, int count)
    {
        std::vector<std::string> parts;
        std::string rest = arguments;
        // Cuts count - 1 arguments at commas outside parentheses, so "f(a,b),c,d" gives f(a,b), c
        // and d. With too few commas a syntax error is set and an empty operand returned; surplus
        // text stays in the last argument.
        for (int i = 0; i < count - 1; i++) {
            int comma = strFindCharTopLevel(rest.c_str(), ',');
            if (comma < 0) {
                setShaderSyntaxError(c, c->currentStatement);
                return pooledShaderText("");
            }
            parts.push_back(rest.substr(0, (size_t)comma));
            rest = rest.substr((size_t)comma + 1);
        }
        parts.push_back(rest);
        uint8_t savedScalar = c->scalarStatement;
        // Each argument must yield one number, so compound ones are translated as scalar
        // statements, which puts them into the ".x" of their temporaries. The old value is
        // restored because the constructor may itself stand in a scalar statement.
        c->scalarStatement = 1;
        std::vector<const char*> values;
        for (const std::string& part : parts) values.push_back(operand(part, ""));
        c->scalarStatement = savedScalar;
        if (count == 4) {
            if (hlsl())
                emitStatementf(c, list, "%s = float4( %s, %s, %s, %s )", destination, values[0], values[1], values[2],
                               values[3]);
            else
                emitStatementf(c, list, "%s = vec4( %s, %s, %s,%s )", destination, values[0], values[1], values[2],
                               values[3]);
            return destination;
        }
        // Two or three values cannot fill a four-component destination, so one without a swizzle
        // is narrowed and the narrowed name is returned.
        const char* target =
            strchr(destination, '.') ? destination : withSuffix(destination, count == 2 ? ".xy" : ".xyz");
        const char* type = hlsl() ? (count == 2 ? "float2" : "float3") : (count == 2 ? "vec2" : "vec3");
        if (count == 2) emitStatementf(c, list, "%s = %s( %s, %s )", target, type, values[0], values[1]);
        else emitStatementf(c, list, "%s = %s( %s, %s, %s )", target, type, values[0], values[1], values[2]);
        return target;
    }

    // mat4, matrix, matrix4: the elements, padded with zeros up to 16.
    const char* matrixConstructor(const std::string& arguments)
    {
        std::vector<std::string> elements;
        // Empty parentheses give no elements at all, which leads to a matrix of sixteen zeros.
        if (!arguments.empty()) {
            size_t from = 0;
            for (;;) {
                size_t comma = arguments.find(',', from);
                elements.push_back(
                    arguments.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
                if (comma == std::string::npos) break;
                from = comma + 1;
            }
        }
        std::vector<std::string> values;
        // The elements are translated before the constructor line is put together, because their
        // own lines have to precede it in the list.
        for (const std::string& element : elements) values.push_back(operand(element, ""));
        bool d3d = c->target == 0;
        // The line declares the matrix as well as assigning it, so the type name stands before the
        // destination.
        std::string line = std::string(d3d ? "float4x4 " : "mat4 ") + destination + (d3d ? " = float4x4(" : " = mat4(");
        size_t written = 0;
        for (const std::string& value : values) line += (written++ == 0 ? " " : ", ") + value;
        const char* zero = d3d ? "0.0f" : "0.0";
        // Fills up to sixteen elements: four given values are followed by twelve zeros.
        for (; written < 16; written++) line += std::string(written == 0 ? " " : ", ") + zero;
        line += " )";
        emitStatementf(c, list, "%s", line.c_str());
        return destination;
    }

    const char* floatConstructor(const std::string& arguments)
    {
        const char* value = operand(arguments, "");
        // The first assignment to a float whose declaration is pending becomes its declaration.
        // The name is cleared right after, so a later assignment does not declare it a second
        // time.
        if (c->floatDeclared && c->floatDeclaredName[0] && strcmp(c->floatDeclaredName, destination) == 0) {
            emitStatementf(c, list, "float %s = float( %s )", destination, value);
            c->floatDeclaredName[0] = 0;
        } else {
            emitStatementf(c, list, "%s = float( %s )", destination, value);
        }
        return destination;
    }

    // Reports through taken whether the text is a constructor call; null with taken false sends
    // translate on to the built-ins.
    const char* constructor(const std::string& text, const std::string& arguments, bool* taken)
    {
        *taken = true;
        const char* t = text.c_str();
        if (strStartsWithCall(t, "vec2") || strStartsWithCall(t, "vector2")) return vectorConstructor(arguments, 2);
        if (strStartsWithCall(t, "vec3") || strStartsWithCall(t, "vector3")) return vectorConstructor(arguments, 3);
        if (strStartsWithCall(t, "vec4") || strStartsWithCall(t, "vector4")) return vectorConstructor(arguments, 4);
        if (strStartsWithCall(t, "mat4") || strStartsWithCall(t, "matrix") || strStartsWithCall(t, "matrix4"))
            return matrixConstructor(arguments);
        if (strStartsWithCall(t, "float")) return floatConstructor(arguments);
        *taken = false;
        return nullptr;
    }

    // --- the whole expression -------------------------------------------

    const char* translate(const std::string& text, const char* expression)
    {
        // Texts without an operator character skip both passes and their substring copies.
        if (text.find_first_of("+^-*/|") != std::string::npos) {
            // The additive pass runs over the whole text before the other operators are looked at,
            // so "a*b+c" splits at "+" although "*" comes first.
            for (size_t i = 1; i + 1 < text.size(); i++) {
                if (text[i] != '+' && text[i] != '-') continue;
                std::string left = text.substr(0, i), right = text.substr(i + 1);
                if (balanced(left) && balanced(right)) return additive(left, right, text[i]);
            }
            for (size_t i = 1; i + 1 < text.size(); i++) {
                char ch = text[i];
                std::string left = text.substr(0, i);
                if (ch == '/') {
                    std::string right = text.substr(i + 1);
                    if (balanced(left) && balanced(right)) return division(left, right);
                } else if (ch == '*') {
                    char order = text[i + 1];
                    size_t after = i + 2;
                    // A 2, 3 or 4 right after "*" marks a matrix product only if more text follows
                    // that is not part of a number or another operator. "v*4M" is a matrix
                    // product, while "a*4", "a*4.0", "a*32" and "a*4*b" stay ordinary products.
                    bool matrix = (order == '4' || order == '3' || order == '2') && after < text.size() &&
                                  !((text[after] >= '0' && text[after] <= '9') || text[after] == '.') &&
                                  text[after] != '*' && text[after] != '/';
                    if (matrix) {
                        std::string right = text.substr(after);
                        if (balanced(left) && balanced(right)) return matrixProduct(left, right, order);
                        // This "*" lies inside parentheses, so the search moves on to a later
                        // operator.
                        continue;
                    }
                    std::string right = text.substr(i + 1);
                    if (balanced(left) && balanced(right)) return multiplication(left, right);
                } else if (ch == '|' || ch == '^') {
                    std::string right = text.substr(i + 1);
                    if (balanced(left) && balanced(right)) return ch == '|' ? dot(left, right) : cross(left, right);
                }
            }
        }
        // Reached when no operator splits the text, so operators inside the parentheses belong to
        // the arguments. Routines come before constructors, so a macro may carry a constructor's
        // name.
        if (text.find('(') != std::string::npos) {
            std::string arguments = strParenthesesContent(text.c_str());
            bool taken = false;
            const char* result = routineCall(text, arguments, &taken);
            if (taken) return result;
            result = constructor(text, arguments, &taken);
            if (taken) return result;
        }
        // Several rows can fit the same text; a row that declines returns kBuiltinNotTaken and the
        // next one is tried.
        for (const ShaderBuiltin* row = findShaderBuiltin(c, text.c_str()); row;
             row = findShaderBuiltinAfter(c, text.c_str(), row)) {
            const char* result = translateShaderBuiltinRow(c, row, text.c_str(), destination, list);
            if (result != kBuiltinNotTaken) return result;
        }
        (void)expression;
        // The operand fall-through: the text resolved whole.
        if (!c->outputDestination && getOperandWidth(c, text.c_str()) > getOperandWidth(c, destination))
            c->modifierError = 1;
        // No assignment to the destination is written here; the value is the resolved operand. A
        // caller that needs it in a certain place has to compare the returned text and move it, as
        // chain does for its first term.
        return pooledShaderText(resolveShaderOperandPlain(c, text.c_str()));
    }
};

}  // namespace

// Entry point, called again for nested parts. The destination must be writable with room for a
// suffix, because a scalar statement appends ".x" to the caller's own text. A missing or empty
// expression gives the operand "null"; a rejected one gives an empty operand with the syntax error
// set.
const char* translateShaderExpression(ShaderCompiler* c, const char* expression, char* destination, TextLineList* list)
{
    if (c->scalarStatement && !isFloatVariable(c, destination) && !hasDot(destination))
        appendOperandText(destination, ".x");
    if (operandSwizzleLength(destination) > 4) c->modifierError = 1;
    if (!expression || !expression[0]) return "null";
    // The length is measured before outer parentheses are removed: 255 characters pass, 256 are
    // rejected.
    if (strlen(expression) > kExpressionLimit) {  // longer than an expression may be
        setShaderSyntaxError(c, c->currentStatement);
        return pooledShaderText("");
    }
    // Records the error but carries on with the translation, unlike the length check above.
    if (strchr(expression, '=')) setShaderSyntaxError(c, c->currentStatement);
    std::string text = expression;
    // Testing the first character alone is not enough: "(a+b)*(c+d)" starts with a parenthesis but
    // is not one wrapped expression.
    if (expression[0] == '(' && strIsWrappedInParentheses(expression)) {
        if (!strIsBalanced(expression)) {  // a parenthesis that never closes
            setShaderSyntaxError(c, c->currentStatement);
            return pooledShaderText("");
        }
        text = strParenthesesContent(expression);  // one pair of outer parentheses
        if (text.empty()) {
            setShaderSyntaxError(c, c->currentStatement);
            return pooledShaderText("");
        }
    }
    // Lets code that receives only the compiler find the list in use. Translations nest and may
    // use different lists, so the previous one is put back before returning.
    TextLineList* previous = c->currentList;
    c->currentList = list;
    Translator translator{c, list, destination};
    const char* result = translator.translate(text, expression);
    c->currentList = previous;
    return result;
}
