// The arithmetic and math built-ins of the GLSL programs: the saturating and
// scaled products, the reciprocal, the dot forms, the load and copy forms,
// the fall-off ranges, fractions, comparisons, interpolation, normalisation
// and lengths, tangents, reflection, modulo, the loop counter, the unary
// functions and trigonometry. Where GLSL 1.10 lacks a name the line uses the
// 1.10 form (docs/shaderscript.md lists each).
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/text_scan.h"
#include "render/shaderscript/shader_builtins.h"
#include "render/shaderscript/shader_internal.h"

// Both macros use the names c and list without taking them as parameters, so a method that uses
// them needs a ShaderCompiler* c and a TextLineList* list in reach. Math and HighLevel hold them
// as members, while the Assembly methods and builtinMath declare locals. Lines reach the list in
// the order of the calls, so the order of the macros in a method is the order of the statements in
// the shader.
#define LINE(...) emitStatementf(c, list, __VA_ARGS__)
#define BARE(...) emitLinef(c, list, __VA_ARGS__)

namespace {

// The test on which most forms branch: an operand without a dot is a whole register or a plain
// variable, to which a method may append ".x" or ".xyz", while one with a dot is taken as it
// stands.
bool hasDot(const char* operand) { return shaderOperandFindChar(operand, '.') >= 0; }

// State of one call plus the GLSL forms. HighLevel and Assembly hold a reference to the same
// object and borrow its operand helpers, so all targets prepare arguments alike and write to one
// list and one destination. The pointers are borrowed from the call, and nothing here frees them.
struct Math {
    ShaderBuiltinCall* call;
    ShaderCompiler* c;
    TextLineList* list;
    char* d;

    // The whole text between the parentheses of the call, for the forms with one argument. Forms
    // with two or three arguments read call->arguments instead.
    std::string argumentText() const { return strParenthesesContent(call->text); }

    // A destination that is a whole vector takes a one-value result as a
    // broadcast: GLSL assigns no float to a vec4.
    bool wholeVector() const { return !hasDot(d) && !isFloatVariable(c, d); }

    // An operand: simple terms resolved, anything else translated into a new
    // temporary (given the destination's width when widen is set).
    const char* operand(const char* text, bool widen) { return prepareBuiltinOperand(call, text, widen); }

    // The argument resolved when simple, else translated into temporary.
    const char* into(const std::string& text, char* temporary)
    {
        if (text.empty()) setShaderSyntaxError(c, c->currentStatement);  // a call without its argument
        // The result need not be the temporary: a simple term comes back resolved and leaves the
        // temporary unused. Callers must therefore print the returned name and never assume that
        // the value sits in the temporary they passed.
        if (shaderIsSimpleTerm(text.c_str())) return resolveShaderOperandPlain(c, text.c_str());
        return translateShaderExpression(c, text.c_str(), temporary, list);
    }

    // The pair form: when a is simple b first, else a first; each with the
    // destination's width.
    void pair(const char** a, const char** b)
    {
        // Which operand is prepared first decides the order of the emitted lines, because
        // operand() may add statements of its own. A simple first argument needs no lines here, so
        // it is resolved after the second one has been worked out.
        if (shaderIsSimpleTerm(call->arguments[0])) {
            *b = operand(call->arguments[1], true);
            *a = resolveShaderOperandPlain(c, call->arguments[0]);
        } else {
            *a = operand(call->arguments[0], true);
            *b = operand(call->arguments[1], true);
        }
    }

    // C: the destination given the argument's width when it has no swizzle.
    const char* masked(const char* x)
    {
        // The name is built in a local array, so the pooled text is what gets returned. The result
        // can be narrower than d, and a method that writes to it must also return it, so that the
        // caller reads just the components that were written.
        char out[kShaderOperandSize];
        formatDestWithSourceMask(c, out, (int)sizeof out, d, x);
        return pooledShaderText(out);
    }

    // Both operands are prepared before the name is looked at, so statements they need stand ahead
    // of the product. The last branch takes whatever name is left, which by the dispatch in
    // builtinMath is dotofbx2 or dotbx2.
    const char* products(const char* name)
    {
        const char* a = operand(call->arguments[0], true);
        const char* b = operand(call->arguments[1], true);
        if (strcmp(name, "mul_x2") == 0) LINE("%s = 2.0 * %s * %s", d, a, b);
        else if (strcmp(name, "mul_x4") == 0) LINE("%s = 4.0 * %s * %s", d, a, b);
        else if (strcmp(name, "mul_sat") == 0) LINE("%s = clamp( %s * %s , 0.0, 1.0)", d, a, b);
        else if (strcmp(name, "mul") == 0) LINE("%s = %s * %s", d, a, b);
        else if (strcmp(name, "dot_sat") == 0) {
            // The scalar goes into one component first and is then spread by the ".xxxx" line,
            // since GLSL does not assign a float to a vec4. The appended ".x" expects d to be a
            // whole register.
            LINE("%s.x = clamp( dot( %s.xyz , %s.xyz ) , 0.0, 1.0 )", d, a, b);
            LINE("%s = %s.xxxx", d, d);
        } else {  // dotofbx2, dotbx2
            char* t1 = takeShaderTemporary(c, "");
            char* t2 = takeShaderTemporary(c, "");
            LINE("%s.xyz = %s.xyz - vec3( 0.5, 0.5, 0.5)", t1, a);
            LINE("%s.xyz = %s.xyz - vec3( 0.5, 0.5, 0.5)", t2, b);
            LINE("%s.x = dot( %s.xyz , %s.xyz )", d, t1, t2);
            // Each operand was moved by 0.5 but not doubled, so the two missing factors of 2 are
            // made up here as one 4.0. With a = b = (0.5, 0.5, 1.0) the differences are (0, 0,
            // 0.5), their dot is 0.25, and the result is 1.0, the same as the dot of the two
            // vectors expanded to 2v - 1.
            LINE("%s = 4.0 * %s.xxxx", d, d);
        }
        return d;
    }

    // Three or four component dot product, also used by the HLSL and Metal forms because the text
    // has no type names or float suffixes. The four form leaves its operands untouched; the three
    // form adds ".xyz" to operands without a swizzle, and one with a swizzle keeps its own
    // components.
    const char* dot(bool four)
    {
        const char* a = operand(call->arguments[0], false);
        const char* b = operand(call->arguments[1], false);
        std::string x = a, y = b;
        if (!four && !hasDot(a)) x += ".xyz";
        if (!four && !hasDot(b)) y += ".xyz";
        // A whole destination needs two lines, for example "r0.x = dot( r1.xyz , r2.xyz )" and
        // then "r0 = r0.xxxx". With a component such as "r0.w" the scalar can be assigned
        // directly, and the other components of the register stay as they were.
        if (!hasDot(d)) {
            LINE("%s.x = dot( %s , %s )", d, x.c_str(), y.c_str());
            LINE("%s = %s.xxxx", d, d);
        } else {
            LINE("%s = dot( %s , %s )", d, x.c_str(), y.c_str());
        }
        return d;
    }

    // The fall-off factor of the distance (a text) into d.z.
    void fallOff(const char* distance, const char* r)
    {
        // The range r holds the far limit in x, the near limit in y and the scale of the slope in
        // z. Nearer than r.y the factor is 1, beyond r.x it is 0, and between them it is (r.x -
        // distance) * r.z. The slope meets 1 at the near limit only if r.z is 1 / (r.x - r.y):
        // with r = (10, 2, 0.125) a distance of 2 gives 1.0 and a distance of 6 gives 0.5.
        BARE("if (%s < %s.y)", distance, r);
        BARE("{");
        LINE("%s.z = 1.0", d);
        BARE("}");
        BARE("else");
        BARE("{");
        BARE("if (%s > %s.x)", distance, r);
        BARE("{");
        LINE("%s.z = 0.0", d);
        BARE("}");
        BARE("else");
        BARE("{");
        LINE("%s.z = ( %s.x - %s ) * %s.z", d, r, distance, r);
        BARE("}");
        BARE("}");
    }

    // Scales a value that already exists, where fallOff writes a fresh factor. Up to the near
    // limit r.y the target t is left alone, beyond r.x it becomes 0, and in between it is
    // multiplied by the same slope. With r = (10, 2, 0.125) and a distance of 6, a t of 0.8
    // becomes 0.4. The target must therefore hold its value before these lines run.
    void completeFallOff(const char* distance, const char* r, const char* t)
    {
        BARE("if (%s > %s.y)", distance, r);
        BARE("{");
        BARE("if (%s > %s.x)", distance, r);
        BARE("{");
        LINE("%s = 0.0", t);
        BARE("}");
        BARE("else");
        BARE("{");
        LINE("%s *= ( %s.x - %s ) * %s.z", t, r, distance, r);
        BARE("}");
        BARE("}");
    }

    // Chooses where the distance comes from. The names with "Value" take it from their first
    // argument, and the others read d.w, so for those the destination must already hold the
    // distance, or for FallOffRangeNorm the vector to measure. The two Complete names are compared
    // first and change the target given as last argument; the rest put the factor into d.z.
    const char* fallOffRange(const char* name)
    {
        if (strcmp(name, "CompleteFallOffRangeValue") == 0 || strcmp(name, "CompleteFallOffRange") == 0) {
            bool value = strstr(name, "Value") != nullptr;
            // Argument order is value, range, target for the Value form and range, target for the
            // other, hence the shifted indexes here and for the range.
            const char* t = call->arguments[value ? 2 : 1];
            // The target must name a component, as the factor is a single value. Without a dot the
            // call fails before any line is emitted.
            if (!hasDot(t)) return failBuiltinList(call);
            const char* v = value ? resolveShaderOperandPlain(c, call->arguments[0]) : nullptr;
            const char* r = resolveShaderOperandPlain(c, call->arguments[value ? 1 : 0]);
            const char* target = resolveShaderOperandPlain(c, t);
            completeFallOff(value ? v : pooledShaderFormat("%s.w", d), r, target);
            return d;
        }
        if (strcmp(name, "FallOffRangeValue") == 0) {
            takeShaderTemporary(c, "");
            const char* v = resolveShaderOperandPlain(c, call->arguments[0]);
            const char* r = resolveShaderOperandPlain(c, call->arguments[1]);
            fallOff(v, r);
            return d;
        }
        std::string argument = argumentText();
        if (argument.empty()) return failBuiltinList(call);
        char* t = takeShaderTemporary(c, "");
        const char* r = into(argument, t);
        // The length has to be stored in d.w before fallOff runs, because fallOff compares d.w and
        // then overwrites d.z, one of the components the length is made of.
        if (strcmp(name, "FallOffRangeNorm") == 0) LINE("%s.w = length( %s.xyz )", d, d);
        fallOff(pooledShaderFormat("%s.w", d), r);
        return d;
    }

    // Turns a vector packed into 0 to 1 back into a signed one, with w set to 0. HalfScale
    // computes 2x - 1, so 0, 0.5 and 1 become -1, 0 and 1. The two normalising names reject an
    // empty argument themselves, while HalfScale leaves that case to into(), which records a
    // syntax error.
    const char* halfScale(const char* name)
    {
        std::string argument = argumentText();
        bool normalise = strcmp(name, "HalfScale") != 0;
        if (normalise && argument.empty()) return failBuiltinList(call);
        char* t = takeShaderTemporary(c, "");
        const char* x = into(argument, t);
        if (!normalise) {
            LINE("%s.xyz = %s.xyz * 2.0 - vec3(1.0,1.0,1.0)", d, x);
            LINE("%s.w = 0.0", d);
            return d;
        }
        // No doubling is needed before a normalisation, since the length is dropped anyway: (1.0,
        // 0.5, 0.5) becomes (0.5, 0, 0) and then (1, 0, 0).
        LINE("%s.xyz = %s.xyz - vec3(0.5,0.5,0.5)", d, x);
        LINE("%s.xyz = normalize( %s.xyz )", d, d);
        LINE("%s.w = 0.0", d);
        return d;
    }

    const char* fraction(const char* name)
    {
        char* t = takeShaderTemporary(c, "");
        const char* x = into(argumentText(), t);
        if (strcmp(name, "frc") == 0) {  // the effects were written against a copy here
            LINE("%s = %s", d, x);
            return d;
        }
        // The result goes to the name masked() gives, not always to d itself, so that name is both
        // written and returned.
        const char* m = masked(x);
        LINE("%s = fract( %s )", m, x);
        return m;
    }

    // All three operands are prepared in argument order before any form is chosen, so statements
    // they need come first. In cmp and compare the third operand is the value for a negative a; in
    // mix and smoothstep it is the weight or the position, and in refract the ratio of the
    // indices.
    const char* three(const char* name)
    {
        const char* a = operand(call->arguments[0], true);
        const char* b = operand(call->arguments[1], true);
        const char* t = operand(call->arguments[2], true);
        if (strcmp(name, "cmp") != 0 && strcmp(name, "compare") != 0 && strcmp(name, "refract") != 0) {
            // The weight of mix and smoothstep is one value or as wide as the
            // values: a whole vector weighting narrower values takes their width.
            int n = operandSwizzleLength(a);
            // With a = "r0.xyz" and t = "r1" the weight becomes "r1.xyz", the first n letters of
            // "xyzw". A weight with its own swizzle, a literal or a float variable is left alone:
            // the first already states its width, and the other two are single values that GLSL
            // accepts for a vector.
            if (n >= 1 && n <= 3 && operandSwizzleLength(t) < 0 && !isFloatLiteral(t) && !isFloatVariable(c, t))
                t = pooledShaderFormat("%s.%.*s", t, n, "xyzw");
        }
        if (strcmp(name, "cmp") == 0 || strcmp(name, "compare") == 0) {
            if (!hasDot(a)) {
                // The condition of ?: in GLSL is a single bool, so a whole vector is compared one
                // component at a time. With unswizzled operands each line reads only component k,
                // so the lines before it do no harm even where d is also one of the operands.
                for (char k : {'x', 'y', 'z', 'w'})
                    LINE("%s.%c = ( %s.%c >= 0.0 ) ? %s.%c : %s.%c", d, k, a, k, b, k, t, k);
            } else {
                LINE("%s = ( %s >= 0.0 ) ? %s : %s", d, a, b, t);
            }
        } else if (strcmp(name, "refract") == 0) {
            LINE("%s = refract( %s , %s , %s)", d, a, b, t);
        } else if (strcmp(name, "mix_sat") == 0 || strcmp(name, "lerp_sat") == 0) {
            LINE("%s =  clamp( mix( %s , %s , %s  ) , 0.0, 1.0 )", d, a, b, t);
        } else if (strcmp(name, "mix") == 0 || strcmp(name, "lerp") == 0) {
            LINE("%s =  mix( %s , %s , %s  )", d, a, b, t);
        } else {
            LINE("%s = smoothstep( %s , %s , %s )", d, a, b, t);
        }
        return d;
    }

    // Prints the first argument as it stands in call->arguments, without going through operand()
    // or into(). How a vector result is written depends on both swizzles: the one on d decides how
    // many components are produced, and the one on x decides whether a swizzle may still be
    // appended.
    const char* vector(const char* name)
    {
        const char* x = call->arguments[0];
        if (strcmp(name, "normalise") == 0 || strcmp(name, "normalize") == 0) {
            int n = operandSwizzleLength(d);
            if (n >= 1) {
                // A masked destination takes the normal of as many components.
                if (operandSwizzleLength(x) < 0) LINE("%s = normalize( %s.%.*s )", d, x, n, "xyzw");
                else LINE("%s = normalize( %s )", d, x);
                return pooledShaderText(d);
            }
            // For a whole destination the normal is that of three components. An argument that
            // already has three, such as "v.xyz", is used as it is, and another gets ".xyz". The w
            // component is then set to 0, so no old value remains in it.
            if (operandSwizzleLength(x) == 3) LINE("%s.xyz = normalize( %s )", d, x);
            else LINE("%s.xyz = normalize( %s.xyz )", d, x);
            LINE("%s.w = 0.0", d);
        } else if (strcmp(name, "norme") == 0 || strcmp(name, "norm") == 0) {
            if (wholeVector()) LINE("%s = vec4( length( %s ) )", d, x);
            else LINE("%s = length( %s )", d, x);
        } else if (strcmp(name, "normecarree") == 0) {
            // The squared length of x, y and z, with no square root: (1, 2, 2) gives 9, where its
            // length would be 3. A whole destination needs the vec4() around the scalar.
            if (wholeVector()) LINE("%s = vec4( %s.x*%s.x + %s.y*%s.y + %s.z*%s.z )", d, x, x, x, x, x, x);
            else LINE("%s = %s.x*%s.x + %s.y*%s.y + %s.z*%s.z ", d, x, x, x, x, x, x);
            return d;
        } else if (strcmp(name, "lit") == 0) {
            LINE("%s = %s;", d, x);
        }
        return pooledShaderText(d);
    }

    // The reciprocal of the length over x, y and z, so (0, 3, 4) gives 0.2. The w component plays
    // no part. A whole destination gets the value in all four components through vec4().
    const char* inverse()
    {
        char* t = takeShaderTemporary(c, "");
        const char* x = into(argumentText(), t);
        if (wholeVector()) LINE("%s = vec4( 1.0 / length(%s.xyz) )", d, x);
        else LINE("%s = 1.0 / length(%s.xyz)", d, x);
        return pooledShaderText(d);
    }

    // Both operands come from pair(), so neither is read from call->arguments directly. The last
    // branch is reached by tgt and tangent.
    const char* twoOperands(const char* name)
    {
        const char *a, *b;
        pair(&a, &b);
        if (strcmp(name, "reflect") == 0) LINE("%s = reflect( %s , %s )", d, a, b);
        else if (strcmp(name, "mod") == 0) LINE("%s = mod( %s , %s )", d, a, b);
        else if (strcmp(name, "atan2") == 0) LINE("%s = atan( %s , %s )", d, a, b);
        else {  // tgt, tangent: the larger of two candidate tangents
            char* t = takeShaderTemporary(c, "");
            LINE("%s.xyz = cross( -%s.xyz, %s.xyz )", d, a, b);
            // The second candidate covers the case where a and b are parallel and the first cross
            // product vanishes. For a = b = (0, 0, 1) the first is zero, and the second is (0, 1,
            // 0) x (0, 0, 1) = (1, 0, 0), which is longer and is therefore taken.
            LINE("%s.xyz = cross( vec3(0.0,%s.z,%s.y), %s.xyz )", t, a, a, b);
            LINE("if ( length(%s.xyz) < length(%s.xyz) )", d, t);
            LINE("{");
            LINE("%s.xyz=%s.xyz", d, t);
            LINE("}");
            LINE("%s.w = 0.0", d);
        }
        return d;
    }

    // The counter of the loop at nesting depth n (0 to 3), as a float.
    const char* iteration()
    {
        std::string argument = argumentText();
        int n = 0, read = scanShaderInt(argument.c_str(), &n);
        // A negative depth is declined with kBuiltinNotTaken and no error, before a line is
        // emitted. Missing digits, text after the number or a depth above 3 are syntax errors
        // instead.
        if (read > 0 && n < 0) return kBuiltinNotTaken;
        if (read == 0 || argument[(size_t)read] != 0 || n > 3) {  // a counter the loops do not have
            setShaderSyntaxError(c, c->currentStatement);
            return d;
        }
        const char* target = hasDot(d) ? d : pooledShaderFormat("%s.x", d);
        // The letter and the digit both come from n, so the counters are named a0, b1, c2 and d3,
        // and a depth of 2 gives "float(c2)". The code that opens the loops must use the same
        // names. The value is one float, hence the single component as target and as returned
        // name.
        LINE("%s = float(%c%d)", target, "abcd"[n], n);
        return target;
    }

    // The sized temporary of the unary built-ins: the destination's width.
    char* sizedTemporary(bool* ok)
    {
        *ok = true;
        int dot = shaderOperandFindChar(d, '.');
        if (dot < 0) return takeShaderTemporary(c, "");
        static const char* const suffixes[] = {".x", ".xy", ".xyz", ""};
        size_t n = strlen(d + dot + 1);
        // The count of letters after the dot selects the suffix, so "r0.xy" has n = 2 and gets a
        // ".xy" temporary, while four letters need none. An empty or longer swizzle clears ok and
        // gives a null pointer, so callers must test ok before they use the result.
        if (n < 1 || n > 4) {
            *ok = false;
            return nullptr;
        }
        return takeShaderTemporary(c, suffixes[n - 1]);
    }

    // The temporary is taken before the argument is translated, because into() may have to write a
    // compound argument there. The result can be in d, in a part of d or, for rsq, in a new
    // temporary, so the returned name is what the caller must read.
    const char* unary(const char* name)
    {
        bool ok = true;
        char* b = sizedTemporary(&ok);
        if (!ok) {
            setShaderSyntaxError(c, c->currentStatement);
            return d;
        }
        const char* x = into(argumentText(), b);
        // An argument wider than the destination is flagged here, but the line is still written.
        // The flag is only ever set in this code, never cleared.
        if (getOperandWidth(c, x) > getOperandWidth(c, d)) c->modifierError = 1;
        if (strcmp(name, "bx2") == 0) {
            static const char* const halves[] = {"0.5", "vec2(0.5,0.5)", "vec3(0.5,0.5,0.5)", "vec4(0.5,0.5,0.5,0.5)"};
            int w = getSwizzleWidth(c, d);
            // Expands 0 to 1 into -1 to 1, so 0.75 becomes 0.5. The constant is chosen by the
            // width of d, as both sides of the subtraction must match; a width outside 1 to 4
            // writes nothing and also keeps the table index in range.
            if (w >= 1 && w <= 4) LINE("%s = 2.0 * (%s - %s)", d, x, halves[w - 1]);
            return d;
        }
        if (strcmp(name, "rsq") == 0) {
            char* t = takeShaderTemporary(c, "");
            char out[kShaderOperandSize];
            // The mask follows the argument but is applied to the new temporary t instead of d.
            // The destination stays untouched, and the caller gets the name of the temporary.
            formatDestWithSourceMask(c, out, (int)sizeof out, t, x);
            const char* m = pooledShaderText(out);
            LINE("%s = 1.0 / sqrt( %s )", m, x);
            return m;
        }
        const char* m = masked(x);
        if (strcmp(name, "mirror") == 0) {
            static const char* const ones[] = {"1.0", "1.0", "vec2(1.0,1.0)", "vec3(1.0,1.0,1.0)",
                                               "vec4(1.0,1.0,1.0,1.0)"};
            int w = getOperandWidth(c, x);
            const char* one = w >= 2 && w <= 4 ? ones[w] : ones[0];
            // Folds x into a triangle wave of period 2 that stays within 0 to 1. For x = 1.5 this
            // line gives fract(0.75) * 2 = 1.5 and the next 1 - |1.5 - 1| = 0.5. For x = -0.25
            // they give 1.75 and then 0.25, so negative input is mirrored too. The second line
            // reads the first one's result, so their order matters.
            LINE("%s = fract( %s * 0.5 )*2.0", m, x);
            LINE("%s = %s - abs( %s - %s )", m, one, m, one);
            return m;
        }
        // The sign is taken off before floor and put back afterwards, because floor alone rounds
        // down: -1.5 becomes -1 here, not -2. The round below it moves halves upwards, so 2.5
        // gives 3 and -2.5 gives -2.
        if (strcmp(name, "trunc") == 0) LINE("%s = sign( %s ) * floor( abs( %s ) )", m, x, x);
        else if (strcmp(name, "round") == 0) LINE("%s = floor( %s + 0.5 )", m, x);
        else if (strcmp(name, "rsqrt") == 0) LINE("%s = inversesqrt( %s )", m, x);
        else if (strcmp(name, "tanh") == 0) LINE("%s = (exp( %s ) - exp(-%s))/(exp( %s ) + exp(-%s))", m, x, x, x, x);
        else if (strcmp(name, "sinh") == 0) LINE("%s = (exp( %s ) - exp(-%s))/2.0", m, x, x);
        else if (strcmp(name, "cosh") == 0) LINE("%s = (exp( %s ) + exp(-%s))/2.0", m, x, x);
        else
            LINE("%s = %s( %s )", m, name,
                 x);  // log2 log exp2 exp abs floor degrees radians sqrt atan tan asin sin acos cos
        return m;
    }
};

// The HLSL and Metal forms of the math built-ins, one group of names each.
struct HighLevel {
    // This member must stay first. The initialisers of c, list, d, call and metal read through m,
    // and members are initialised in the order they are declared.
    Math& m;
    const char* name;
    ShaderCompiler* c = m.c;
    TextLineList* list = m.list;
    char* d = m.d;
    ShaderBuiltinCall* call = m.call;
    bool metal = call->target == kBuiltinMetal;

    bool is(const char* a) const { return strcmp(name, a) == 0; }

    // mul_x2, mul_x4, mul_sat, mul, dot_sat, dotofbx2, dotbx2.
    const char* products()
    {
        // Both operands are prepared ahead of the name tests, which puts any statements they need
        // in front of the product.
        const char* a = m.operand(call->arguments[0], true);
        const char* b = m.operand(call->arguments[1], true);
        if (is("mul_x2")) LINE("%s = 2.0 * %s * %s", d, a, b);
        else if (is("mul_x4")) LINE("%s = 4.0 * %s * %s", d, a, b);
        else if (is("mul_sat")) LINE("%s = clamp( %s * %s , 0.0f, 1.0f)", d, a, b);
        else if (is("mul")) LINE("%s = %s * %s", d, a, b);
        else if (is("dot_sat")) {
            LINE("%s.x = saturate( dot( %s.xyz , %s.xyz ) )", d, a, b);
            LINE("%s = %s.xxxx", d, d);
        } else {
            char* t1 = takeShaderTemporary(c, "");
            char* t2 = takeShaderTemporary(c, "");
            LINE("%s.xyz = %s.xyz - float3( 0.5f, 0.5f, 0.5f)", t1, a);
            LINE("%s.xyz = %s.xyz - float3( 0.5f, 0.5f, 0.5f)", t2, b);
            LINE("%s.x = dot( %s.xyz , %s.xyz )", d, t1, t2);
            LINE("%s = 4.0f * %s.xxxx", d, d);
        }
        return d;
    }

    // reciprocal, rcp: of the operand's w.
    const char* reciprocal()
    {
        const char* x = call->arguments[0];
        if (hasDot(x) || isFloatVariable(c, x)) {  // ".w" after a swizzle is no operand
            c->modifierError = 1;
            return d;
        }
        // No constructor is needed around the scalar, as HLSL spreads an assigned float over all
        // components of a vector.
        LINE("%s = 1.0f / %s.w", d, x);
        return d;
    }

    // Maps 0 to 1 onto -1 to 1 in x, y and z and clears w, so (0, 0.5, 1) becomes (-1, 0, 1). An
    // empty argument is reported by into().
    const char* halfScale()
    {
        char* t = takeShaderTemporary(c, "");
        const char* x = m.into(m.argumentText(), t);
        LINE("%s.xyz = %s.xyz * 2.0f - float3(1.0f,1.0f,1.0f)", d, x);
        LINE("%s.w = 0.0f", d);
        return d;
    }

    const char* coord()
    {
        LINE("%s = %s", d, resolveShaderOperandPlain(c, m.argumentText().c_str()));
        return d;
    }

    // HalfScaleNormalize, HalfScaleNorm.
    const char* halfScaleNormalized()
    {
        std::string argument = m.argumentText();
        if (argument.empty()) return failBuiltinList(call);
        char* t = takeShaderTemporary(c, "");
        const char* x = m.into(argument, t);
        LINE("%s.xyz = %s.xyz - float3(0.5f,0.5f,0.5f)", d, x);
        LINE("%s.xyz = normalize( %s.xyz )", d, d);
        LINE("%s.w = 0.0f", d);
        return d;
    }

    const char* scale()
    {
        // Both conditions are tested before anything is resolved or emitted, so a declined call
        // leaves the list as it was. The destination must be a whole register, because ".xyz" and
        // ".w" are appended to it below.
        if (!shaderIsSimpleTerm(call->arguments[0]) || strchr(d, '.')) return kBuiltinNotTaken;
        const char* a = resolveShaderOperandPlain(c, call->arguments[0]);
        const char* b = m.operand(call->arguments[1], false);
        LINE("%s.xyz = %s.xyz * %s", d, a, b);
        LINE(metal ? "%s.w = 1.0" : "%s.w = 1.0f", d);
        return d;
    }

    // Copies x, y and z and sets w to 1, whatever w the source had. Like scale() it takes only a
    // simple term and a whole destination, and otherwise declines before it emits a line.
    const char* load()
    {
        std::string argument = m.argumentText();
        if (!shaderIsSimpleTerm(argument.c_str()) || strchr(d, '.')) return kBuiltinNotTaken;
        LINE("%s.xyz = %s.xyz", d, resolveShaderOperandPlain(c, argument.c_str()));
        LINE("%s.w = 1.0f", d);
        return d;
    }

    // frc, fractionnal, frac, fract.
    const char* fraction()
    {
        char* t = takeShaderTemporary(c, "");
        const char* x = m.into(m.argumentText(), t);
        // The plain copy for frc depends on a flag of the compiler here, unlike in the GLSL form.
        // With the flag clear, frc gives a real fraction like the other three names.
        if (is("frc") && c->highLevelTarget) {
            LINE("%s = %s", d, x);
            return d;
        }
        const char* masked = m.masked(x);
        LINE(metal ? "%s = fract( %s )" : "%s = frac( %s )", masked, x);
        return masked;
    }

    // cmp, compare, refract, mix_sat, lerp_sat, mix, lerp, smoothstep.
    const char* three()
    {
        const char* a = m.operand(call->arguments[0], true);
        const char* b = m.operand(call->arguments[1], true);
        const char* t = m.operand(call->arguments[2], true);
        if (is("cmp") || is("compare")) {
            // Metal wants a single bool in front of ?:, so a whole vector is split into four
            // lines. HLSL selects per component by itself, and one line is enough there.
            if (metal && !hasDot(a)) {
                for (char k : {'x', 'y', 'z', 'w'})
                    LINE("%s.%c = ( %s.%c >= 0.0f ) ? %s.%c : %s.%c", d, k, a, k, b, k, t, k);
            } else {
                LINE("%s = ( %s >= 0.0f ) ? %s : %s", d, a, b, t);
            }
        } else if (is("refract")) {
            LINE("%s = refract( %s , %s , %s)", d, a, b, t);
        } else if (is("mix_sat") || is("lerp_sat")) {
            // The format is picked by target because the blend is called mix in Metal and lerp in
            // HLSL. Operand order is the same in both: first value, second value, weight.
            LINE(metal ? "%s = saturate( mix( %s , %s , %s) )" : "%s = saturate( lerp( %s , %s , %s) )", d, a, b, t);
        } else if (is("mix") || is("lerp")) {
            LINE(metal ? "%s =  mix( %s , %s , %s  )" : "%s = lerp( %s , %s , %s)", d, a, b, t);
        } else {
            LINE("%s = smoothstep( %s , %s , %s )", d, a, b, t);
        }
        return d;
    }

    // normalise, normalize.
    const char* normalized()
    {
        const char* x = call->arguments[0];
        LINE("%s.xyz = normalize( %s.xyz )", d, x);
        LINE("%s.w = 0.0f", d);
        return pooledShaderText(d);
    }

    // norme, norm, normecarree, lit.
    const char* lengths()
    {
        // The argument is printed as call->arguments holds it. Scalar results are assigned without
        // a constructor, in contrast to Math::vector, which must wrap them in vec4() for a whole
        // destination.
        const char* x = call->arguments[0];
        if (is("normecarree")) LINE("%s = %s.x*%s.x + %s.y*%s.y + %s.z*%s.z ", d, x, x, x, x, x, x);
        else if (is("lit")) LINE("%s = %s", d, x);
        else LINE("%s = length( %s )", d, x);
        return pooledShaderText(d);
    }

    // Gives 1 / length over x, y and z, so (0, 3, 4) yields 0.2. The temporary is there for an
    // argument that is an expression and has to be worked out first.
    const char* inverse()
    {
        char* t = takeShaderTemporary(c, "");
        const char* x = m.into(m.argumentText(), t);
        LINE("%s = 1.0f / length(%s.xyz)", d, x);
        return pooledShaderText(d);
    }

    // tgt, tangent, reflect, mod, atan2.
    const char* twoOperands()
    {
        const char *a, *b;
        m.pair(&a, &b);
        if (is("reflect")) LINE("%s = reflect( %s , %s )", d, a, b);
        else if (is("mod")) LINE("%s = fmod( %s , %s )", d, a, b);
        else if (is("atan2")) LINE("%s = atan2( %s, %s )", d, a, b);
        else {
            char* t = takeShaderTemporary(c, "");
            LINE("%s.xyz = cross( -%s.xyz, %s.xyz )", d, a, b);
            LINE("%s.xyz = cross( float3(0.0f,%s.z,%s.y), %s.xyz )", t, a, a, b);
            // Keeps the longer of the two cross products, so that parallel a and b, for which the
            // first one is zero, can still give a direction. The comparison must come after both
            // have been written.
            LINE("if ( length(%s.xyz) < length(%s.xyz) ) %s.xyz=%s.xyz", d, t, d, t);
            LINE("%s.w = 0.0f", d);
        }
        return d;
    }

    // The counter of the loop at nesting depth n (0 to 3), as a float.
    const char* iteration()
    {
        std::string argument = m.argumentText();
        int n = 0, read = scanShaderInt(argument.c_str(), &n);
        if (read > 0 && n < 0) return kBuiltinNotTaken;
        if (read == 0 || argument[(size_t)read] != 0 || n > 3) {
            setShaderSyntaxError(c, c->currentStatement);
            return d;
        }
        const char* target = hasDot(d) ? d : pooledShaderFormat("%s.x", d);
        // As in the GLSL form, depth n names the counter by letter and digit, so 0 gives a0 and 3
        // gives d3; only the cast is written differently.
        LINE("%s = (float) %c%d", target, "abcd"[n], n);
        return target;
    }

    bool isUnary() const
    {
        // This list decides whether highLevelMath calls unary() or returns null. A name missing
        // here produces no line at all, and the call then just yields its destination, so a new
        // function has to be added here as well as handled in unary().
        static const char* const kUnary[] = {"bx2",   "log2",  "log",     "exp2",    "exp",  "abs",   "floor", "mirror",
                                             "trunc", "round", "degrees", "radians", "rsq",  "rsqrt", "sqrt",  "tanh",
                                             "sinh",  "cosh",  "atan",    "tan",     "asin", "sin",   "acos",  "cos"};
        bool unary = false;
        for (const char* u : kUnary) unary = unary || is(u);
        return unary;
    }

    // The unary functions, into a temporary of the destination's width.
    const char* unary()
    {
        bool ok = true;
        char* b = m.sizedTemporary(&ok);
        if (!ok) {
            setShaderSyntaxError(c, c->currentStatement);
            return d;
        }
        const char* x = m.into(m.argumentText(), b);
        if (getOperandWidth(c, x) > getOperandWidth(c, d)) c->modifierError = 1;
        if (is("bx2")) {
            static const char* const halves[] = {"0.5f", "float2(0.5f,0.5f)", "float3(0.5f,0.5f,0.5f)",
                                                 "float4(0.5f,0.5f,0.5f,0.5f)"};
            int w = getSwizzleWidth(c, d);
            if (w >= 1 && w <= 4) LINE("%s = 2.0f * (%s - %s)", d, x, halves[w - 1]);
            return d;
        }
        // The value goes into a fresh temporary with the argument's mask, and that name is
        // returned; d is not written.
        if (is("rsq")) {
            char* t = takeShaderTemporary(c, "");
            char out[kShaderOperandSize];
            formatDestWithSourceMask(c, out, (int)sizeof out, t, x);
            const char* result = pooledShaderText(out);
            LINE("%s = 1.0f / sqrt( %s )", result, x);
            return result;
        }
        // Written to d as it stands and returned as d, where the functions below use the name that
        // masked() gives.
        if (is("atan")) {
            LINE("%s = atan( %s )", d, x);
            return d;
        }
        const char* result = m.masked(x);
        if (is("mirror")) {
            static const char* const ones[] = {"1.0f", "1.0f", "float2(1.0f,1.0f)", "float3(1.0f,1.0f,1.0f)",
                                               "float4(1.0f,1.0f,1.0f,1.0f)"};
            int w = getOperandWidth(c, x);
            const char* one = w >= 2 && w <= 4 ? ones[w] : ones[0];
            LINE("%s = frac( %s * 0.5f ) * 2.0f", result, x);
            LINE("%s = %s - abs( %s - %s )", result, one, result, one);
            return result;
        }
        LINE("%s = %s( %s )", result, name, x);  // the function of the same name
        return result;
    }
};

// The HLSL and Metal forms of the math built-ins; null for a built-in
// whose high-level form is not written here (the call then gives the
// destination, its arguments prepared).
const char* highLevelMath(Math& m, const char* name)
{
    // The order of the tests matters little because the names are compared whole. The exception is
    // the strstr test for "FallOffRange", which catches the plain, Norm, Value and Complete names
    // together and leaves it to fallOffRange to tell them apart.
    HighLevel h{m, name};
    auto is = [&](const char* a) { return h.is(a); };
    if (is("mul_x2") || is("mul_x4") || is("mul_sat") || is("mul") || is("dot_sat") || is("dotofbx2") || is("dotbx2"))
        return h.products();
    if (is("reciprocal") || is("rcp")) return h.reciprocal();
    if (is("dot4")) return m.dot(true);  // the same text on every high-level form
    if (is("dot")) return m.dot(false);
    if (is("HalfScale")) return h.halfScale();
    if (is("coord")) return h.coord();
    if (is("HalfScaleNormalize") || is("HalfScaleNorm")) return h.halfScaleNormalized();
    if (strstr(name, "FallOffRange")) return m.fallOffRange(name);  // the same lines on every high-level form
    if (is("scale")) return h.scale();
    if (is("load")) return h.load();
    if (is("frc") || is("fractionnal") || is("frac") || is("fract")) return h.fraction();
    if (is("cmp") || is("compare") || is("refract") || is("mix_sat") || is("lerp_sat") || is("mix") || is("lerp") ||
        is("smoothstep"))
        return h.three();
    if (is("normalise") || is("normalize")) return h.normalized();
    if (is("norme") || is("norm") || is("normecarree") || is("lit")) return h.lengths();
    if (is("inv")) return h.inverse();
    if (is("tgt") || is("tangent") || is("reflect") || is("mod") || is("atan2")) return h.twoOperands();
    if (is("iter")) return h.iteration();
    if (!h.isUnary()) return nullptr;
    return h.unary();
}

// The assembly forms of the math built-ins: D3D shader assembly (lower-case
// mnemonics) and ARB programs (upper case; exp, log and expp are EX2, LG2
// and EXP there); null for a built-in without an assembly form written here.
struct Assembly {
    // Shares the Math object of the call, so operands are prepared by the same helpers and the
    // lines land in the same list. The flag arb separates ARB programs from D3D assembly.
    Math& m;
    bool arb;
    // The mnemonic of the pair, in the target's case.
    std::string op(const char* lower) const
    {
        // Callers pass D3D mnemonics and get the ARB spelling back, so "rcp" becomes "RCP" and
        // text already in upper case is unchanged. The three renamed ones must be caught before
        // the upper-casing, since a plain "EXP" would be the instruction that corresponds to expp,
        // not to exp.
        if (!arb) return lower;
        if (strcmp(lower, "exp") == 0) return "EX2";
        if (strcmp(lower, "log") == 0) return "LG2";
        if (strcmp(lower, "expp") == 0) return "EXP";
        std::string upper = lower;
        for (char& ch : upper) ch = (char)toupper((unsigned char)ch);
        return upper;
    }
    // "op d,a" / "op d,a,b" / "op d,a,b,e" with the operands as given.
    void line(const char* mnemonic, const char* d, const char* a, const char* b = nullptr, const char* e = nullptr)
    {
        ShaderCompiler* c = m.c;
        TextLineList* list = m.list;
        std::string o = op(mnemonic);
        // The longest form is tested first, so an e must come with a b; with a null b it would
        // still be printed.
        if (e) LINE("%s %s,%s,%s,%s", o.c_str(), d, a, b, e);
        else if (b) LINE("%s %s,%s,%s", o.c_str(), d, a, b);
        else LINE("%s %s,%s", o.c_str(), d, a);
    }
    // A named component of an operand: "%s.x" and the like.
    static const char* at(const char* operand, const char* component)
    {
        return pooledShaderFormat("%s.%s", operand, component);
    }

    // The odd power series of atan, tan, asin after the first move or the
    // range reduction: the powers x^3, x^5 and x^7 of t.x, summed with the
    // coefficients in k (the last term into d when finish is set).
    void oddSeries(const char* t, const char* k, const char* d, bool finish)
    {
        // One register holds all the powers, so the order of these lines is fixed. With x in t.x
        // they make t.y = x^2, t.z = x^3 and t.w = x^5, and then t.y is reused for x^7 once x^2 is
        // no longer needed. For x = 0.5 these are 0.25, 0.125, 0.03125 and 0.0078125.
        line("mul", at(t, "y"), at(t, "x"), at(t, "x"));
        line("mul", at(t, "z"), at(t, "y"), at(t, "x"));
        line("mul", at(t, "w"), at(t, "z"), at(t, "y"));
        line("mul", at(t, "y"), at(t, "w"), at(t, "y"));
        // The sum builds up in t.x and overwrites x, so it may only start when all powers are
        // done. It adds k.x * x^3 and then k.y * x^5 to x.
        line("mad", at(t, "x"), at(k, "x"), at(t, "z"), at(t, "x"));
        line("mad", at(t, "x"), at(k, "y"), at(t, "w"), at(t, "x"));
        // Without finish the partial sum stays in t.x and x^7 in t.y. The caller can then add the
        // last term and go on computing before d is written, as acos does.
        if (!finish) return;
        if (!hasDot(d)) {
            line("mad", at(d, "x"), at(k, "z"), at(t, "y"), at(t, "x"));
            line("mov", at(d, "yzw"), at(d, "x"));
        } else {
            line("mad", d, at(k, "z"), at(t, "y"), at(t, "x"));
        }
    }

    // Puts the one input value of a series into t.x. An operand without a swizzle gives its x
    // component, and one with a swizzle is used as written.
    void firstMove(const char* t, const char* x)
    {
        if (!hasDot(x)) line("mov", at(t, "x"), at(x, "x"));
        else line("mov", at(t, "x"), x);
    }

    // Builds the trigonometric functions from simple instructions. Their constants are looked up
    // by name, so the trigo_ names must be known to the compiler. The functions take a single
    // value, and for a whole destination it is spread over all four components.
    const char* trig(const char* name, const char* x)
    {
        ShaderCompiler* c = m.c;
        char* d = m.d;
        const char* mod = resolveShaderOperandPlain(c, "trigo_mod");
        const char* c0 = resolveShaderOperandPlain(c, "trigo_cst");
        const char* k2 = resolveShaderOperandPlain(c, "trigo_cst2");
        bool sine = strcmp(name, "sin") == 0;
        if (sine || strcmp(name, "cos") == 0) {
            if (!arb && c->highLevelShaders && c->pixelStage) {
                // The sincos instruction of the pixel stage.
                char* p = takeShaderTemporary(c, "");
                const char* s1 = resolveShaderOperandPlain(c, "sc1");
                const char* s2 = resolveShaderOperandPlain(c, "sc2");
                // The sincos instruction puts the cosine in x and the sine in y of its target. It
                // writes to a temporary first, and only the wanted component is then moved into d.
                const char* component = sine ? "y" : "x";
                TextLineList* list = m.list;
                if (!hasDot(x)) LINE("sincos %s.%s,%s.x,%s,%s", p, component, x, s1, s2);
                else LINE("sincos %s.%s,%s,%s,%s", p, component, x, s1, s2);
                line("mov", d, at(p, component));
                return d;
            }
            char* p = takeShaderTemporary(c, "");
            char* q = takeShaderTemporary(c, "");
            // Sine and cosine share all the lines that follow and differ only in this offset,
            // which shifts the phase of the angle before it is reduced.
            const char* offset = at(mod, sine ? "x" : "w");
            line("add", at(q, "x"), hasDot(x) ? x : at(x, "x"), offset);
            line("mul", at(q, "x"), at(q, "x"), at(mod, "y"));
            // The y component of an expp result is the fraction of its operand, which serves as
            // the modulo. The fraction f lies in 0 to 1, and the next line turns it into f * mod.z
            // - mod.x, so any angle ends up between -mod.x and mod.z - mod.x. This reduced angle
            // stays in q.w.
            line("expp", at(p, "y"), at(q, "x"));
            line("mad", at(q, "w"), at(p, "y"), at(mod, "z"), pooledShaderFormat("-%s.x", mod));
            // There is no branch here: sge yields 1 or 0, and that mask and its counterpart c0.z
            // minus the mask choose between q.w and -q.w in the next three lines. The mask in q.x
            // and the angle in q.w are both needed again further down, so p serves as scratch.
            line("sge", at(q, "x"), at(q, "w"), at(c0, "x"));
            line("add", at(p, "y"), at(c0, "z"), pooledShaderFormat("-%s.x", q));
            line("mul", at(p, "x"), at(q, "w"), at(q, "x"));
            line("mad", at(p, "x"), pooledShaderFormat("-%s.w", q), at(p, "y"), at(p, "x"));
            // The same trick once more: where p.x has reached c0.y it is replaced by c0.w - p.x,
            // and otherwise it is kept. The folded angle ends up in q.y, a smaller range on which
            // a short series is enough.
            line("sge", at(p, "y"), at(p, "x"), at(c0, "y"));
            line("add", at(p, "z"), at(c0, "w"), pooledShaderFormat("-%s.x", p));
            line("add", at(p, "w"), at(c0, "z"), pooledShaderFormat("-%s.y", p));
            line("mul", at(q, "y"), at(p, "x"), at(p, "w"));
            line("mad", at(q, "y"), at(p, "z"), at(p, "y"), at(q, "y"));
            // The slt is the exact opposite of the earlier sge on the same two operands. The
            // difference of the two is therefore 1 or -1, the sign that the folding took away, and
            // it stays in q.x for the last product.
            line("slt", at(q, "z"), at(q, "w"), at(c0, "x"));
            line("add", at(q, "x"), at(q, "x"), pooledShaderFormat("-%s.z", q));
            // Powers of the folded angle y: p.x = y^2, p.y = y^3 and p.z = y^5. The two mad lines
            // then form y - k2.x * y^3 + k2.y * y^5 in p.x, which is safe to overwrite because y^2
            // has already been used.
            line("mul", at(p, "x"), at(q, "y"), at(q, "y"));
            line("mul", at(p, "y"), at(p, "x"), at(q, "y"));
            line("mul", at(p, "z"), at(p, "x"), at(p, "y"));
            line("mad", at(p, "x"), pooledShaderFormat("-%s.y", p), at(k2, "x"), at(q, "y"));
            line("mad", at(p, "x"), at(p, "z"), at(k2, "y"), at(p, "x"));
            if (hasDot(d)) {
                line("mul", d, at(q, "x"), at(p, "x"));
            } else {
                line("mul", at(d, "x"), at(q, "x"), at(p, "x"));
                line("mov", at(d, "yzw"), at(d, "x"));
            }
            return d;
        }
        char* t = takeShaderTemporary(c, "");
        if (strcmp(name, "tan") == 0) {
            // Reduces the angle as sine does, with the offset mod.x, the scale mod.y and the
            // fraction from expp, but without the folding, and hands the result in t.x to the
            // series.
            line("add", at(t, "x"), hasDot(x) ? x : at(x, "x"), at(mod, "x"));
            line("mul", at(t, "x"), at(t, "x"), at(mod, "y"));
            line("expp", at(t, "y"), at(t, "x"));
            line("mad", at(t, "x"), at(t, "y"), at(mod, "z"), pooledShaderFormat("-%s.x", mod));
            oddSeries(t, resolveShaderOperandPlain(c, "trigo_cst3"), d, true);
            return d;
        }
        firstMove(t, x);
        if (strcmp(name, "atan") == 0) {
            oddSeries(t, resolveShaderOperandPlain(c, "trigo_cst4"), d, true);
        } else if (strcmp(name, "asin") == 0) {
            oddSeries(t, k2, d, true);
        } else {  // acos = pi/2 - asin
            oddSeries(t, k2, d, false);
            // The last term of the series goes into t.x and not into d, because the subtraction
            // that turns the arcsine into the arccosine is still to come.
            line("mad", at(t, "x"), at(k2, "z"), at(t, "y"), at(t, "x"));
            if (!hasDot(d)) {
                line("add", at(d, "x"), at(c0, "y"), pooledShaderFormat("-%s.x", t));
                line("mov", at(d, "yzw"), at(d, "x"));
            } else {
                line("add", d, at(c0, "y"), pooledShaderFormat("-%s.x", t));
            }
        }
        return d;
    }

    // Chooses the instructions by name and returns null for a name that has no form here, in which
    // case builtinMath hands back the destination with no line written for it.
    const char* write(const char* name)
    {
        ShaderCompiler* c = m.c;
        ShaderBuiltinCall* call = m.call;
        char* d = m.d;
        auto is = [&](const char* a) { return strcmp(name, a) == 0; };
        if (is("mul_x2") || is("mul_x4") || is("mul_sat") || is("mul") || is("dot_sat")) {
            const char* a = m.operand(call->arguments[0], true);
            const char* b = m.operand(call->arguments[1], true);
            if (!arb) {
                // In D3D assembly the built-in's name is itself the mnemonic with its modifier,
                // such as mul_x2 or mul_sat. Only dot_sat has to be renamed, to dp3_sat.
                line(is("dot_sat") ? "dp3_sat" : name, d, a, b);
            } else if (is("mul")) {
                line("MUL", d, a, b);
            } else if (is("mul_sat")) {
                line("MUL_SAT", d, a, b);
            } else if (is("dot_sat")) {
                line("DP3_SAT", d, a, b);
            } else {
                line("ADD_SAT", a, a, a);
                if (is("mul_x4")) line("ADD_SAT", b, b, b);
                line("MUL_SAT", d, a, b);
            }
            return d;
        }
        if (is("reciprocal") || is("rcp")) {
            line("rcp", d, at(call->arguments[0], "w"));
            return d;
        }
        if (is("dot4") || is("dot")) {
            const char* a = m.operand(call->arguments[0], false);
            const char* b = m.operand(call->arguments[1], false);
            // Both instructions put their scalar into every component they write, so no extra line
            // is needed to spread it as in the high-level forms.
            line(is("dot4") ? "dp4" : "dp3", d, a, b);
            return d;
        }
        if (is("frc") || is("fractionnal") || is("frac") || is("fract")) {
            char* t = takeShaderTemporary(c, "");
            const char* x = m.into(m.argumentText(), t);
            line("frc", d, x);
            return d;
        }
        if (is("cmp") || is("compare") || is("mix_sat") || is("lerp_sat") || is("mix") || is("lerp")) {
            const char* a = m.operand(call->arguments[0], true);
            const char* b = m.operand(call->arguments[1], true);
            const char* t = m.operand(call->arguments[2], true);
            if (arb && !c->pixelStage) {
                // An ARB vertex program has neither CMP nor LRP: the blend
                // of the two values by a weight, as a difference and a MAD.
                std::string first = a, second = b, weight = t;
                const char* u = takeShaderTemporary(c, "");
                if (is("cmp") || is("compare")) {
                    // a >= 0 picks b, else t: the weight is SGE a, 0.
                    const char* w = takeShaderTemporary(c, "");
                    line("sge", w, first.c_str(), resolveShaderOperandPlain(c, "0.0"));
                    // Computes weight * (b - t) + t. With b = 0.8 and t = 0.2 the difference is
                    // 0.6, so a weight of 1 from sge gives 0.8 and a weight of 0 gives 0.2. The
                    // choice is made separately in each component.
                    line("sub", u, second.c_str(), weight.c_str());
                    line("mad", d, w, u, weight.c_str());
                    return d;
                }
                // Blends as t * (b - a) + a: for a = 2, b = 6 and t = 0.25 this is 0.25 * 4 + 2 =
                // 3.
                line("sub", u, second.c_str(), first.c_str());
                line("mad", d, weight.c_str(), u, first.c_str());
                if (strstr(name, "_sat")) {
                    // The clamp to 0 to 1 is written out as a max and a min on d, after the blend
                    // has been stored there.
                    line("max", d, d, resolveShaderOperandPlain(c, "0.0"));
                    line("min", d, d, resolveShaderOperandPlain(c, "1.0"));
                }
                return d;
            }
            if (is("cmp") || is("compare")) line("cmp", d, a, b, t);
            else line(strstr(name, "_sat") ? "lrp_sat" : "lrp", d, t, a, b);
            return d;
        }
        if (is("normalise") || is("normalize") || is("norme") || is("norm") || is("inv")) {
            const char* x = call->arguments[0];
            if (is("inv")) {
                char* scratch = takeShaderTemporary(c, "");
                x = m.into(m.argumentText(), scratch);
            }
            char* t = takeShaderTemporary(c, "");
            // The dot of x with itself is the squared length, and dp3 puts it into all components
            // of t, which is why t.w can be read next. For (0, 3, 4) it is 25, rsq gives 0.2,
            // which is already the answer for inv, and norm takes rcp of that to get 5.
            // Normalising multiplies x by the 0.2.
            line("dp3", t, x, x);
            if (is("inv")) {
                line("rsq", d, at(t, "w"));
                return d;
            }
            line("rsq", t, at(t, "w"));
            if (is("norme") || is("norm")) line("rcp", d, at(t, "w"));
            else line("mul", d, x, t);
            return d;
        }
        if (is("lit")) {
            line("lit", d, call->arguments[0]);
            return d;
        }
        if (is("coord")) {
            const char* x = resolveShaderOperandPlain(c, m.argumentText().c_str());
            TextLineList* list = m.list;
            if (arb || c->highLevelShaders) line("mov", d, x);
            else if (!hasDot(d)) LINE("texcrd %s.rgb,%s", d, x);
            else LINE("texcrd %s,%s", d, x);
            return d;
        }
        // Shorter than the list in HighLevel::isUnary: names outside it, such as sqrt, round or
        // mirror, end in null before a temporary is taken or the argument is translated.
        static const char* const kUnary[] = {"bx2",  "log2", "exp2", "abs", "floor", "rsq",
                                             "atan", "tan",  "asin", "sin", "acos",  "cos"};
        bool unary = false;
        for (const char* u : kUnary) unary = unary || is(u);
        if (!unary) return nullptr;
        bool ok = true;
        char* b = m.sizedTemporary(&ok);
        if (!ok) {
            setShaderSyntaxError(c, c->currentStatement);
            return d;
        }
        const char* x = m.into(m.argumentText(), b);
        if (getOperandWidth(c, x) > getOperandWidth(c, d)) c->modifierError = 1;
        if (is("bx2")) {
            if (!arb) line("mov", d, pooledShaderFormat("%s_bx2", x));
            return d;
        }
        // The mnemonics log and exp work in base 2 in D3D assembly, and op() turns them into LG2
        // and EX2 for ARB, so they serve log2 and exp2 on both.
        if (is("log2")) line("log", d, x);
        else if (is("exp2")) line("exp", d, x);
        else if (is("abs")) line("max", d, x, pooledShaderFormat("-%s", x));
        else if (is("rsq")) {
            char* t = takeShaderTemporary(c, "");
            line("rsq", t, at(x, "w"));
            return pooledShaderText(t);
        } else if (is("floor")) {
            if (hasDot(x) || hasDot(d)) return d;  // the series needs whole registers
            char* t = takeShaderTemporary(c, "");
            for (const char* k : {"x", "y", "z", "w"}) {
                // The y component of expp is the fraction of its input, and the input minus its
                // fraction is the floor: 2.75 has the fraction 0.75 and gives 2. As expp reads one
                // value at a time, the pair of lines is repeated for each component, and t.y is
                // reused each time.
                line("expp", at(t, "y"), at(x, k));
                line("add", at(d, k), pooledShaderFormat("-%s.y", t), at(x, k));
            }
        } else {
            return trig(name, x);
        }
        return d;
    }
};

}  // namespace

// Entry point that writes one math built-in for the target of the call. Assembly targets go to
// Assembly::write and HLSL or Metal to highLevelMath, and any other target falls through to the
// GLSL forms below. Lines are appended to call->list, and the return value names the operand that
// holds the result: the destination, a part of it or a temporary. It can also be kBuiltinNotTaken
// for a declined call, so callers must use the returned name and not assume the destination.
const char* builtinMath(ShaderBuiltinCall* call)
{
    Math m{call, call->compiler, call->list, call->destination};
    if (call->target == kBuiltinArb || call->target == kBuiltinAssembly) {
        Assembly a{m, call->target == kBuiltinArb};
        const char* result = a.write(call->row->name);
        // A null from write means that the name has no assembly form, and it must not get out, so
        // the destination takes its place. The high-level branch below does the same.
        return result ? result : call->destination;
    }
    if (call->target == kBuiltinHlsl || call->target == kBuiltinMetal) {
        const char* result = highLevelMath(m, call->row->name);
        return result ? result : call->destination;
    }
    ShaderCompiler* c = call->compiler;
    TextLineList* list = call->list;
    char* d = call->destination;
    const char* name = call->row->name;
    auto is = [&](const char* a) { return strcmp(name, a) == 0; };
    if (is("mul_x2") || is("mul_x4") || is("mul_sat") || is("mul") || is("dot_sat") || is("dotofbx2") || is("dotbx2"))
        return m.products(name);
    if (is("reciprocal") || is("rcp")) {
        const char* x = call->arguments[0];
        // ".w" after an operand that has a swizzle (or is a literal or a
        // float) would not be GLSL.
        if (hasDot(x) || isFloatVariable(c, x)) {
            c->modifierError = 1;
            return d;
        }
        // The form with vec4() is for a whole destination only; a float variable or a component
        // takes the bare scalar.
        if (m.wholeVector()) LINE("%s = vec4( 1.0 / %s.w )", d, x);
        else LINE("%s = 1.0 / %s.w", d, x);
        return d;
    }
    if (is("dot4")) return m.dot(true);
    if (is("dot")) return m.dot(false);
    if (is("scale")) {
        // Checked before any operand is prepared, so that a declined call has added no lines. A
        // destination with a dot is refused because ".xyz" and ".w" are appended to it.
        if (!shaderIsSimpleTerm(call->arguments[0]) || strchr(d, '.')) return kBuiltinNotTaken;
        const char* a = resolveShaderOperandPlain(c, call->arguments[0]);
        const char* b = m.operand(call->arguments[1], false);
        LINE("%s.xyz = %s.xyz * %s", d, a, b);
        LINE("%s.w = 1.0", d);
        return d;
    }
    if (is("HalfScale") || is("HalfScaleNormalize") || is("HalfScaleNorm")) return m.halfScale(name);
    if (strstr(name, "FallOffRange")) return m.fallOffRange(name);
    if (is("load")) {
        std::string argument = m.argumentText();
        // The same condition as for scale: only a simple term and a whole destination are
        // accepted, and the test stands before the first emitted line.
        if (!shaderIsSimpleTerm(argument.c_str()) || strchr(d, '.')) return kBuiltinNotTaken;
        const char* x = resolveShaderOperandPlain(c, argument.c_str());
        LINE("%s.xyz = %s.xyz", d, x);
        LINE("%s.w = 1.0", d);
        return d;
    }
    if (is("coord")) {
        const char* x = resolveShaderOperandPlain(c, m.argumentText().c_str());
        LINE("%s = %s", d, x);
        return d;
    }
    if (is("frc") || is("fractionnal") || is("frac") || is("fract")) return m.fraction(name);
    if (is("cmp") || is("compare") || is("refract") || is("mix_sat") || is("lerp_sat") || is("mix") || is("lerp") ||
        is("smoothstep"))
        return m.three(name);
    if (is("normalise") || is("normalize") || is("norme") || is("norm") || is("normecarree") || is("lit"))
        return m.vector(name);
    if (is("inv")) return m.inverse();
    if (is("tgt") || is("tangent") || is("reflect") || is("mod") || is("atan2")) return m.twoOperands(name);
    if (is("iter")) return m.iteration();
    // Everything not matched above ends here, with no check against a list as in the other
    // targets. An unknown name would be printed as a GLSL function of that name, so a new built-in
    // with a different shape needs its own test before this line.
    return m.unary(name);
}
