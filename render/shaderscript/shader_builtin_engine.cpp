// The engine's own built-ins of the GLSL programs: the blends for skinning
// and morphing, value packing into colour channels, quarter grids, the
// shadow-map, bounds and secondary-target tests, geometry helpers, and the
// range and comparison functions.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/text_scan.h"
#include "render/shaderscript/cpu_pass_program.h"
#include "render/shaderscript/shader_builtins.h"
#include "render/shaderscript/shader_internal.h"

// Turns one call of an engine built-in into statements of the target language and returns the
// operand text that holds the result. builtinEngine picks a method of a short-lived Engine by the
// built-in's name; the method resolves the arguments, takes temporaries and appends lines to the
// call's list. Callers must use the returned text, since some forms write a temporary or an
// adjusted destination instead of d. LINE expands to the names c and list, so both must be in
// scope; packing, quarter and geometry redefine it as packLine, which respells GLSL text for HLSL
// and Metal, and restore it afterwards.
#define LINE(...) emitStatementf(c, list, __VA_ARGS__)

namespace {

// Decides in many methods whether the destination or an operand already names its components, or
// whether a component still has to be appended.
bool hasDot(const char* operand) { return shaderOperandFindChar(operand, '.') >= 0; }

// Holds the state of one built-in call while its lines are written. builtinEngine fills it by
// aggregate initialisation, so the order of the four fields must match the initialiser there. The
// pointers are borrowed from the call, and nothing is released here.
struct Engine {
    ShaderBuiltinCall* call;
    ShaderCompiler* c;
    TextLineList* list;
    // The destination operand, with or without a swizzle. Several methods branch on that, and some
    // emit nothing when it has no component.
    char* d;

    const char* resolved(int i) { return resolveShaderOperandPlain(c, call->arguments[i]); }

    // op followed by a component suffix, or op itself where it is one value
    // already (a literal, a float, a one-letter swizzle): GLSL 1.10 has no
    // swizzle of a scalar.
    const char* part(const char* op, const char* suffix)
    {
        // With the suffix ".xyz", R0 becomes R0.xyz while 0.5 stays 0.5. An operand that has a
        // longer swizzle gets the suffix after it, so v.xyz becomes v.xyz.xyz, a swizzle of a
        // swizzle.
        if (isFloatLiteral(op) || isFloatVariable(c, op) || operandSwizzleLength(op) == 1) return op;
        return pooledShaderFormat("%s%s", op, suffix);
    }
    // X.: the operand's x when it has no ".".
    const char* scalar(const char* op)
    {
        if (hasDot(op) || isFloatVariable(c, op)) return op;
        return pooledShaderFormat("%s.x", op);
    }

    // --- weighted blends and interpolation ------------------------------

    // The HLSL and Metal forms of the blends: the row vector times the
    // matrix in mul on HLSL, the matrix first on Metal.
    const char* highLevelBlend(const char* name, char* t, const char* const* a)
    {
        // The name carries the variant: "normal_" means a direction, "_base" means no matrix, and
        // the two names compared in full are weighted sums of two inputs. The lines go through
        // emitStatementf, which respells nothing here, so the f suffixes are written by hand.
        bool metal = call->target == kBuiltinMetal;
        bool normal = strncmp(name, "normal_", 7) == 0;
        if (strcmp(name, "normal_interpolation") == 0 || strcmp(name, "interpolation") == 0) {
            // Weighted sum a0 * a2 + a1 * a3, built in t. The second line reads t back, so the two
            // cannot change places. Argument 4 is the matrix in this form.
            LINE("%s.xyz = %s * %s", t, part(a[0], ".xyz"), part(a[2], ".xyz"));
            LINE("%s.xyz = %s * %s + %s.xyz", t, part(a[1], ".xyz"), part(a[3], ".xyz"), t);
            // The w of the vector decides whether the matrix's translation applies: 0 leaves a
            // normal's direction unshifted, 1 moves a position. It must be set before the product
            // below reads t.
            LINE(normal ? "%s.w = 0.0f" : "%s.w = 1.0f", t);
            if (metal) LINE("%s = %s * %s", d, a[4], t);
            else LINE(normal ? "%s = mul( %s , %s )" : "%s = mul( %s ,  %s )", d, t, a[4]);
            return d;
        }
        // The other forms interpolate from a0 to a1 by the factor a2. With a0 = 2, a1 = 6 and
        // factor 0.25, t becomes 4 and the result 0.25 * 4 + 2 = 3.
        bool base = strstr(name, "_base") != nullptr;
        const char* factor = part(a[2], ".xyz");
        const char* from = part(a[0], ".xyz");
        LINE("%s.xyz = %s - %s", t, part(a[1], ".xyz"), from);
        // A base form has no matrix step, so its second line writes the destination directly and
        // argument 3 is not read.
        const char* target = base ? d : t;
        if (normal) LINE("%s.xyz = %s.xyz * %s + %s", target, t, factor, from);
        else LINE("%s.xyz = %s * %s.xyz + %s", target, factor, t, from);
        LINE(normal ? "%s.w = 0.0f" : "%s.w = 1.0f", target);
        if (base) return d;
        if (metal) LINE("%s = %s * %s", d, a[3], t);
        else LINE(normal ? "%s = mul( %s , %s)" : "%s = mul( %s , %s )", d, t, a[3]);
        return d;
    }

    // The blends on the assembly forms and the CPU list.
    const char* lowLevelBlend(const char* name, char* t, const char* const* a)
    {
        // Same variants as highLevelBlend, as register instructions. The matrix is argument 4 for
        // the weighted sums and argument 3 for the interpolations; a base form returns before the
        // matrix is used.
        bool pair = strcmp(name, "normal_interpolation") == 0 || strcmp(name, "interpolation") == 0;
        bool normal = strncmp(name, "normal_", 7) == 0;
        bool base = strstr(name, "_base") != nullptr;
        const char* matrix = pair ? a[4] : a[3];
        // The CPU list uses d as a second scratch register: it holds one product until the
        // addition, and the matrix product then overwrites it. So d must not share a register with
        // an argument that is still to be read.
        if (call->target == kBuiltinCpu) {
            if (pair) {
                emitCpuOperation(c, kCpuMul, t, a[0], a[2]);
                emitCpuOperation(c, kCpuMul, d, a[1], a[3]);
                emitCpuOperation(c, kCpuAdd, t, t, d);
            } else {
                emitCpuOperation(c, kCpuSub, t, a[1], a[0]);
                emitCpuOperation(c, kCpuMul, d, t, a[2]);
                emitCpuOperation(c, kCpuAdd, base ? d : t, a[0], d);
            }
            if (!base) emitCpuOperation(c, normal ? kCpuM3x3 : kCpuM4x4, d, t, matrix);
            return d;
        }
        bool arb = call->target == kBuiltinArb;
        // The x of this constant is copied into the w of normals below, where the high-level forms
        // write 0.
        const char* trigo = resolveShaderOperandPlain(c, "trigo_cst");
        // Normals write only xyz and get their w separately. Positions write all four components,
        // so on ARB two inputs with w = 1 give (1 - 1) * factor + 1 = 1.
        const char* mask = normal ? ".xyz" : "";
        if (pair) {
            LINE("%s %s%s,%s,%s", arb ? "MUL" : "mul", t, mask, a[0], a[2]);
            LINE("%s %s%s,%s,%s,%s", arb ? "MAD" : "mad", t, mask, a[1], a[3], t);
        } else if (arb) {
            LINE("SUB %s%s,%s,%s", t, mask, a[1], a[0]);
            LINE("MAD %s%s,%s,%s,%s", base ? d : t, mask, t, a[2], a[0]);
        } else {
            LINE("mov %s.xyz,%s", t, a[1]);
            LINE("sub %s.xyz,%s,%s", t, t, a[0]);
            LINE("mad %s%s,%s,%s,%s", base ? d : t, mask, t, a[2], a[0]);
        }
        // Without a matrix the result is already in d. Only a normal still needs its w, because
        // the masked write left it alone.
        if (base) {
            if (normal) LINE("%s %s.w,%s.x", arb ? "MOV" : "mov", d, trigo);
            return d;
        }
        // The D3D assembly has matrix macros. m3x3 fills only xyz, which is why a normal's w is
        // set after it.
        if (!arb) {
            if (normal) LINE("m3x3 %s.xyz,%s,%s", d, t, matrix);
            else LINE("m4x4 %s,%s,%s", d, t, matrix);
        } else {
            char rows[kShaderOperandSize];
            int index = 0;
            // ARB has no matrix instruction, so each component is a dot product with one matrix
            // row. The operand is split into the text before its number and the number itself:
            // with rows "m[" and index 4, a normal uses m[4], m[5] and m[6]. The format adds the
            // closing bracket.
            splitRelativeArrayOperand(matrix, rows, (int)sizeof rows, &index);
            for (int k = 0; k < (normal ? 3 : 4); k++)
                LINE("%s %s.%c,%s,%s%d]", normal ? "DP3" : "DP4", d, "xyzw"[k], t, rows, index + k);
        }
        if (normal) LINE("%s %s.w,%s.x", arb ? "MOV" : "mov", d, trigo);
        return d;
    }

    // Entry for all blends: takes the scratch register, resolves the arguments and hands over to
    // the form for the target, keeping GLSL for itself. Slots beyond the call's argument count
    // stay null, so a form may read only the arguments its name implies.
    const char* blend(const char* name)
    {
        char* t = takeShaderTemporary(c, "");
        const char* a[5] = {};
        for (int i = 0; i < call->argumentCount && i < 5; i++) a[i] = resolved(i);
        if (call->target == kBuiltinHlsl || call->target == kBuiltinMetal) return highLevelBlend(name, t, a);
        if (call->target != kBuiltinGlsl) return lowLevelBlend(name, t, a);
        if (strcmp(name, "normal_interpolation") == 0 || strcmp(name, "interpolation") == 0) {
            LINE("%s.xyz = %s * %s", t, part(a[0], ".xyz"), part(a[2], ".xyz"));
            LINE("%s.xyz = %s * %s + %s.xyz", t, part(a[1], ".xyz"), part(a[3], ".xyz"), t);
            bool normal = name[0] == 'n';
            // Normals turn with the matrix as positions do (the "*3" product).
            LINE(normal ? "%s.w = 0.0" : "%s.w = 1.0", t);
            // GLSL takes the matrix on the left with the vector as a column, the same order as
            // Metal and the reverse of the HLSL mul.
            LINE("%s = %s * %s", d, a[4], t);
            // A 4x4 product can leave something in w even when the input w is 0, namely the
            // matrix's last row times xyz, so a normal gets its 0 again.
            if (normal) LINE("%s.w = 0.0", d);
            return d;
        }
        bool normal = strncmp(name, "normal_", 7) == 0;
        bool base = strstr(name, "_base") != nullptr;
        // Only the difference goes to t at first; the start point is added again in the next step,
        // together with the factor. Argument 0 is therefore read twice and must keep its value
        // between the two lines.
        LINE("%s.xyz = %s - %s", t, part(a[1], ".xyz"), part(a[0], ".xyz"));
        const char* factor = part(a[2], ".xyz");
        const char* from = part(a[0], ".xyz");
        // The base variants stop at the interpolated vector, written straight into d with its w.
        if (base) {
            if (normal) LINE("%s.xyz = %s.xyz * %s + %s", d, t, factor, from);
            else LINE("%s.xyz = %s * %s.xyz + %s", d, factor, t, from);
            LINE(normal ? "%s.w = 0.0" : "%s.w = 1.0", d);
            return d;
        }
        if (normal) LINE("%s.xyz = %s.xyz * %s + %s", t, t, factor, from);
        else LINE("%s.xyz = %s * %s.xyz + %s", t, factor, t, from);
        LINE(normal ? "%s.w = 0.0" : "%s.w = 1.0", t);
        LINE("%s = %s * %s", d, a[3], t);
        return d;
    }

    // --- value packing --------------------------------------------------

    // The two letters of a prefix form's suffix (Value16ToRGB.zw); false
    // when there are fewer than two or no "(" follows.
    bool suffixLetters(char* a, char* b)
    {
        // Expects the two letters directly after the first dot and before the parenthesis. In
        // Value16ToRGB.zw(v) they are z and w. In Value16ToRGB(v.x) the first dot lies behind the
        // parenthesis, so the distance test fails and the argument's swizzle is not mistaken for
        // the suffix.
        const char* dot = strchr(call->text, '.');
        const char* open = strchr(call->text, '(');
        if (!dot || !open || open < dot + 3) return false;
        if (!strchr("xyzwrgba", dot[1]) || !strchr("xyzwrgba", dot[2])) return false;
        *a = dot[1];
        *b = dot[2];
        return true;
    }

    // A line of the packing family in the target's spelling: on HLSL and
    // Metal its literals take "f", vec2..vec4 are float2..float4 and HLSL
    // writes frac for fract (the family's HLSL lines are the GLSL lines so
    // respelled).
    void spelledLine(bool statement, const char* format, va_list args)
    {
        // The format is respelled before the arguments are inserted, so operand text reaches the
        // line unchanged. A literal passed as an argument therefore gets no f here.
        std::string spelled = format;
        if (call->target == kBuiltinHlsl || call->target == kBuiltinMetal) spelled = highLevelSpelling(format);
        char line[kShaderLineSize];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        int n = vsnprintf(line, sizeof line, spelled.c_str(), args);
#pragma GCC diagnostic pop
        // A line that does not fit the buffer is rejected as a syntax error and nothing is
        // emitted, because a cut line could still be valid shader text with another meaning.
        if (n < 0 || n >= (int)sizeof line) {
            setShaderSyntaxError(c, c->currentStatement);
            return;
        }
        if (statement) emitShaderStatement(c, list, line);
        else emitShaderLine(c, list, line);
    }
    // In the format attribute the hidden this pointer counts as argument 1, hence 2 and 3. It lets
    // the compiler check the format strings against their operands.
    __attribute__((format(printf, 2, 3))) void packLine(const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        spelledLine(true, format, args);
        va_end(args);
    }
    // The same for a line without terminator (a guard of the quarter grids).
    __attribute__((format(printf, 2, 3))) void guardLine(const char* format, ...)
    {
        // Guards go through emitShaderLine, since a terminator after "if (...)" would end the
        // statement before its block.
        va_list args;
        va_start(args, format);
        spelledLine(false, format, args);
        va_end(args);
    }

    // Rewrites a GLSL format string token by token. "vec2(0.5,0.5)" becomes "float2(0.5f,0.5f)".
    // Literals must come in without an f, because one that has it would end up with two.
    std::string highLevelSpelling(const char* format) const
    {
        std::string out;
        for (size_t i = 0; format[i]; i++) {
            char ch = format[i];
            // A token may start only where the previous character is no letter, digit, underscore
            // or percent sign. This keeps the digits of names such as float2, and those of a
            // printf conversion, from being read as literals.
            bool wordStart =
                i == 0 || !(isalnum((unsigned char)format[i - 1]) || format[i - 1] == '_' || format[i - 1] == '%');
            if (wordStart && strncmp(format + i, "vec", 3) == 0 && format[i + 3] >= '2' && format[i + 3] <= '4') {
                out += "float";
                out += format[i + 3];
                // Together with the loop's own increment this skips the four characters of the
                // type name.
                i += 3;
                continue;
            }
            // Metal keeps the name fract, so only HLSL takes this branch.
            if (wordStart && call->target == kBuiltinHlsl && strncmp(format + i, "fract(", 6) == 0) {
                out += "frac(";
                i += 5;
                continue;
            }
            if (wordStart && isdigit((unsigned char)ch)) {
                size_t j = i;
                while (isdigit((unsigned char)format[j])) j++;
                // Only digits, a dot and another digit make a float literal: 255.0 becomes 255.0f,
                // while a plain integer falls through and is copied as it stands.
                if (format[j] == '.' && isdigit((unsigned char)format[j + 1])) {
                    j++;
                    while (isdigit((unsigned char)format[j])) j++;
                    out.append(format + i, j - i);
                    out += 'f';
                    // j stands behind the literal, and the loop increment makes up for the step
                    // back.
                    i = j - 1;
                    continue;
                }
            }
            out += ch;
        }
        return out;
    }

    // Emits the conversions between values and colour channels. The 16-bit forms keep 255 * v as a
    // fraction in the low channel and a whole part divided by 255 in the high one. The 32-bit
    // forms spread the value over four channels in steps of 256. The unpacking forms must mirror
    // the channel order of the packing forms.
    const char* packing(const char* name)
    {
#undef LINE
// Up to the end of this method LINE respells its text for the target, so the strings below are
// plain GLSL without f suffixes.
#define LINE(...) packLine(__VA_ARGS__)
        auto is = [&](const char* n) { return strcmp(name, n) == 0; };
        const char* x = call->arguments[0];
        if (is("TwoValue16ToRGB") || is("halfValue16ToRGB")) {
            const char *u, *v;
            if (shaderIsSimpleTerm(call->arguments[0])) {
                v = prepareBuiltinOperand(call, call->arguments[1], true);
                u = resolved(0);
            } else {
                u = prepareBuiltinOperand(call, call->arguments[0], true);
                v = prepareBuiltinOperand(call, call->arguments[1], true);
            }
            // Moves the signed range -1 to 1 into 0 to 1, as the channel split needs it; a value
            // of 0 becomes 0.5.
            LINE("%s.x = 0.5 + 0.5 * (%s)", d, u);
            LINE("%s.w = 0.5 + 0.5 * (%s)", d, v);
            if (is("TwoValue16ToRGB")) {
                // The high part must be taken before the next line overwrites x with the low part.
                // For u = 0, x is 0.5 and 255 * 0.5 = 127.5, so y = 127/255 and x = 0.5. Unpacking
                // gives (127 + 0.5) / 255 = 0.5 again.
                LINE("%s.y = floor( 255.0 * %s.x ) / 255.0", d, d);
                LINE("%s.x = fract( 255.0 * %s.x )", d, d);
                // The same split for the second value, which waits in w: z takes the fraction
                // first, and only then may w be replaced.
                LINE("%s.z = fract( 255.0 * %s.w )", d, d);
                LINE("%s.w = floor( 255.0 * %s.w ) / 255.0", d, d);
            } else {
                // The half form splits only the second value, into y and z, and leaves the first
                // whole in x. Setting w to 1 comes last, because both lines before it read w.
                LINE("%s.y = fract( 255.0 * %s.w )", d, d);
                LINE("%s.z = floor( 255.0 * %s.w ) / 255.0", d, d);
                LINE("%s.w = 1.0", d);
            }
            return d;
        }
        if (is("RGBToIntensity")) {
            // A vector destination without swizzle takes the x form: the
            // whole-destination form would assign a float to a vec4.
            bool whole = hasDot(d) || isFloatVariable(c, d);
            // The weights add up to 1, so a grey input keeps its level. The colour (0.2, 0.5, 0.1)
            // gives 0.06 + 0.3 + 0.01 = 0.37.
            LINE(whole ? "%s = 0.3 * %s.r + 0.6 * %s.g + 0.1 * %s.b" : "%s.x = 0.3 * %s.r + 0.6 * %s.g + 0.1 * %s.b", d,
                 x, x, x);
            return d;
        }
        // The table names of these forms end in the dot; the two channel letters are taken from
        // the call text.
        if (is("Value16ToRGB.") || is("RGBToValue16.")) {
            char a = 0, b = 0;
            if (!suffixLetters(&a, &b)) {  // no translation is defined: rejected
                setShaderSyntaxError(c, c->currentStatement);
                return d;
            }
            if (is("Value16ToRGB.")) {
                // The first letter takes the fraction and the second the whole part: with the
                // suffix zw and the value 0.5, z is 0.5 and w is 127/255.
                LINE("%s.%c = fract( 255.0 * %s )", d, a, scalar(x));
                LINE("%s.%c = floor( 255.0 * %s) / 255.0", d, b, scalar(x));
            } else {
                // Reverses the split with the same letter order, the second letter being the high
                // part, then spreads the value over all four components.
                LINE("%s.x = (255.0 * %s.%c + %s.%c)/255.0", d, x, b, x, a);
                LINE("%s = %s.xxxx", d, d);
            }
            return d;
        }
        if (is("SignedValue16ToRGB") || is("SignedValueToRGB")) {
            char* t2 = takeShaderTemporary(c, ".x");
            // Brings -1 to 1 into 0 to 1 first, after which the steps are those of the unsigned
            // forms. RGBToSignedValue16 and RGBToSignedValue undo it with 2 * x - 1.
            LINE("%s =  0.5 * (1.0 + %s)", t2, scalar(x));
            if (is("SignedValue16ToRGB")) {
                LINE("%s.x = fract( 255.0 * %s )", d, t2);
                LINE("%s.y = floor( 255.0 * %s) / 255.0", d, t2);
                LINE("%s.zw = vec2(0.0,0.0)", d);
            } else {
                // Same split as in ValueToRGB below, applied to the shifted value.
                LINE("%s = fract(%s * vec4(256.0*256.0*256.0, 256.0*256.0, 256.0, 1.0))", d, t2);
                LINE("%s.yzw -= %s.xyz * vec3(1.0/256.0, 1.0/256.0, 1.0/256.0)", d, d);
            }
            return d;
        }
        if (is("Value16ToRGB")) {
            LINE("%s.x = fract( 255.0 * %s )", d, scalar(x));
            LINE("%s.y = floor( 255.0 * %s) / 255.0", d, scalar(x));
            LINE("%s.zw = vec2(0.0,0.0)", d);
            return d;
        }
        if (is("ValueToRGB")) {
            // Each component keeps the fraction at its own scale, w the coarsest and x the finest.
            // The input has to be below 1, because 1.0 has no fraction and would pack as 0.
            LINE("%s = fract(%s * vec4(256.0*256.0*256.0, 256.0*256.0, 256.0, 1.0))", d, scalar(x));
            // Removes from each channel what the next finer one already holds; the right side is
            // read in full before anything is written. For 257/65536 the fractions are x = 0, y =
            // 0, z = 1/256 and w = 257/65536. Subtracting z/256 leaves w = 1/256, and the dot
            // product in RGBToValue adds them up again: 1/256 + 1/65536.
            LINE("%s.yzw -= %s.xyz * vec3(1.0/256.0, 1.0/256.0, 1.0/256.0)", d, d);
            return d;
        }
        if (is("RGBToSignedValue16") || is("RGBToTwoValue16") || is("RGBToValue16")) {
            // Green is the high part and red the low one, as Value16ToRGB writes them. The
            // unsigned form stops after spreading this value; the other two still have to undo the
            // signed shift.
            LINE("%s.x = (255.0 * %s.g + %s.r)/255.0", d, x, x);
            if (is("RGBToValue16")) {
                LINE("%s = %s.xxxx", d, d);
                return d;
            }
            LINE("%s.x = 2.0 * %s.x - 1.0", d, d);
            if (is("RGBToSignedValue16")) {
                LINE("%s = %s.xxxx", d, d);
                return d;
            }
            // The second value sits in the other channel pair, with alpha high and blue low,
            // matching the z and w written by TwoValue16ToRGB.
            LINE("%s.y = (255.0 * %s.a + %s.b)/255.0", d, x, x);
            LINE("%s.y = 2.0 * %s.y - 1.0", d, d);
            LINE("%s.zw = vec2(0.0,0.0)", d);
            return d;
        }
        if (is("RGBToSignedValue") || is("RGBToValue")) {
            // Inverse of the four-channel split: each channel is weighted by one over the scale it
            // was multiplied with.
            LINE("%s.x = dot(%s , vec4(1.0/(256.0*256.0*256.0), 1.0/(256.0*256.0), 1.0/256.0, 1.0))", d, x);
            if (is("RGBToSignedValue")) LINE("%s.x = 2.0 * %s.x - 1.0", d, d);
            LINE("%s = %s.xxxx", d, d);
            return d;
        }
        // ConvertClipZ: the D3D family's clip depth is already 0 to 1.
        if (call->target == kBuiltinHlsl || call->target == kBuiltinMetal) LINE("%s = %s", d, x);
        else LINE("%s = 0.5 - (0.5 * %s)", d, x);
        return d;
#undef LINE
#define LINE(...) emitStatementf(c, list, __VA_ARGS__)
    }

    // --- quarter grids --------------------------------------------------

    const char* quarter(const char* name)
    {
#undef LINE
#define LINE(...) packLine(__VA_ARGS__)
        // The sine form has an extra strength argument at index 2, which moves the four grid rows
        // from 2..5 to 3..6.
        bool sine = strcmp(name, "QuarterInterpolateSin") == 0;
        int first = sine ? 3 : 2;
        const char* u = resolved(0);
        const char* v = resolved(1);
        const char* k = sine ? resolved(2) : nullptr;
        const char* p[4];
        for (int i = 0; i < 4; i++) p[i] = resolved(first + i);
        // Each result is a single value, so the destination must name its component; without one
        // no line is emitted.
        if (!hasDot(d)) return d;
        // Plain lookup in a 4 by 4 grid: v picks the row argument and u the letter. With u = 0.6
        // and v = 0.3 the guards select j = 1 and i = 2, hence p[1].z. The outermost cells are
        // open-ended, so values outside 0 to 1 use the border cells.
        if (strcmp(name, "Quarter") == 0) {
            static const char* const letters = "xyzw";
            for (int j = 0; j < 4; j++) {
                quarterGuard(j, v);
                emitLinef(c, list, "{");
                for (int i = 0; i < 4; i++) {
                    quarterGuard(i, u);
                    emitLinef(c, list, "{");
                    LINE("%s = %s.%c", d, p[j], letters[i]);
                    emitLinef(c, list, "}");
                }
                emitLinef(c, list, "}");
            }
            return d;
        }
        // The interpolating forms treat the sixteen numbers as grid corners, which leaves three
        // bands each way. In t, y and x hold the position inside the band, and z and w the values
        // on the cell's left and right edge.
        char* t = takeShaderTemporary(c, "");
        // Rescales a band to 0..1: v = 0.4995 in the middle band gives (0.4995 - 0.333) / 0.333 =
        // 0.5. The last band is 0.334 wide so that it ends at 1.
        static const char* const rows[3] = {"%s.y = (%s)/0.333", "%s.y = (%s-0.333)/0.333", "%s.y = (%s-0.666)/0.334"};
        static const char* const columns[3] = {"%s.x = (%s)/0.333", "%s.x = (%s-0.333)/0.333",
                                               "%s.x = (%s-0.666)/0.334"};
        // Each line interpolates down one grid column between row j and row j + 1. The z lines
        // take the column of band i and the w lines the one to its right. The three rows of
        // strings must stay in step with the bands in columns.
        static const char* const zLines[3] = {"%s.z = %s.x + %s.y*(%s.x - %s.x)", "%s.z = %s.y + %s.y*(%s.y - %s.y)",
                                              "%s.z = %s.z + %s.y*(%s.z - %s.z)"};
        static const char* const wLines[3] = {"%s.w = %s.y + %s.y*(%s.y - %s.y)", "%s.w = %s.z + %s.y*(%s.z - %s.z)",
                                              "%s.w = %s.w + %s.y*(%s.w - %s.w)"};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // The guards are separate ifs, not an else chain. At most one body runs per direction
        // because the ranges do not overlap and u and v are not changed in between. j ends at 2,
        // so p[j + 1] stays within the four rows.
        for (int j = 0; j < 3; j++) {
            bandGuard(j, v);
            emitLinef(c, list, "{");
            LINE(rows[j], t, v);
            // The sine is 0 at both ends of the band, so neighbouring cells still meet, and only
            // the course between them bends. With k = 0.1, y = 0.25 becomes 0.25 - 0.1 * 1 = 0.15.
            if (sine) LINE("%s.y = %s.y - %s*sin(%s.y * 6.2831853)", t, t, k, t);
            for (int i = 0; i < 3; i++) {
                bandGuard(i, u);
                emitLinef(c, list, "{");
                LINE(columns[i], t, u);
                if (sine) LINE("%s.x = %s.x - %s*sin(%s.x * 6.2831853)", t, t, k, t);
                LINE(zLines[i], t, p[j], t, p[j + 1], p[j]);
                LINE(wLines[i], t, p[j], t, p[j + 1], p[j]);
                // Last step, across the cell from the left edge value to the right one. It needs
                // x, z and w of the same cell, so it stays inside the column guard.
                LINE("%s = %s.z + %s.x*(%s.w - %s.z)", d, t, t, t, t);
                emitLinef(c, list, "}");
            }
            emitLinef(c, list, "}");
        }
#pragma GCC diagnostic pop
        return d;
#undef LINE
#define LINE(...) emitStatementf(c, list, __VA_ARGS__)
    }

    // The guards, with "f" after their literals on HLSL and Metal.
    void bandGuard(int band, const char* value)
    {
        // A value on a border belongs to the upper band: 0.333 falls into band 1 and 0.666 into
        // band 2. The limits must agree with the offsets subtracted in rows and columns.
        if (band == 0) guardLine("if (%s < 0.333)", value);
        else if (band == 1) guardLine("if ((%s >= 0.333)&&(%s < 0.666))", value, value);
        else guardLine("if (%s >= 0.666)", value);
    }
    void quarterGuard(int q, const char* value)
    {
        // Borders count to the upper quarter, so 0.25 is in quarter 1. The first and last tests
        // have one side only and catch all values beyond the grid.
        if (q == 0) guardLine("if (%s < 0.25)", value);
        else if (q == 1) guardLine("if ((%s >= 0.25)&&(%s < 0.5))", value, value);
        else if (q == 2) guardLine("if ((%s >= 0.5)&&(%s < 0.75))", value, value);
        else guardLine("if (%s >= 0.75)", value);
    }

    // --- shadow maps, bounds and the secondary target -------------------

    bool highLevel() const { return call->target == kBuiltinHlsl || call->target == kBuiltinMetal; }

    // The HLSL and Metal bounds tests: one line each, "if (...) target = value".
    void highLevelBoundsTests(const char* p, const char* value, const char* target)
    {
        // The f behind each margin is part of the format, because LINE here is the plain emitter
        // and adds none. The z test catches points at or behind the camera when z carries the
        // projected w, as ProcessShadowCoord leaves it.
        static const char* const tests[5] = {"if (%s.x < %sf) %s = %s", "if (%s.y < %sf) %s = %s",
                                             "if (%s.x > %sf) %s = %s", "if (%s.y > %sf) %s = %s",
                                             "if (%s.z < %sf) %s = %s"};
        static const char* const margins[5] = {"0.001", "0.001", "0.999", "0.999", "0.001"};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        for (int i = 0; i < 5; i++) LINE(tests[i], p, margins[i], target, value);
#pragma GCC diagnostic pop
    }

    // The GLSL counterpart, with a braced block per test. The assignment is itself a format with
    // one place for the target, such as "%s = 0.0".
    void boundsTests(const char* p, const char* assignment, const char* target)
    {
        static const char* const tests[5] = {"if (%s.x < %s)", "if (%s.y < %s)", "if (%s.x > %s)", "if (%s.y > %s)",
                                             "if (%s.z < %s)"};
        static const char* const margins[5] = {"0.001", "0.001", "0.999", "0.999", "0.001"};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        for (int i = 0; i < 5; i++) {
            LINE(tests[i], p, margins[i]);
            LINE("{");
            LINE(assignment, target);
            LINE("}");
        }
#pragma GCC diagnostic pop
    }

    // BoundsView sets its target to 1 and clears it when a test hits: for p = (0.5, 1.2, 3.0) the
    // test y > 0.999 turns it to 0. The other forms write only on a hit, so the destination must
    // already hold the value that applies inside the map.
    const char* bounds(const char* name)
    {
        const char* p = call->arguments[0];
        if (highLevel()) {
            if (strcmp(name, "BoundsView") == 0) {
                const char* target = hasDot(d) ? d : pooledShaderFormat("%s.w", d);
                LINE("%s = 1.0f", target);
                highLevelBoundsTests(p, "0.0f", target);
                return d;
            }
            if (!hasDot(d)) return d;
            highLevelBoundsTests(p, strcmp(name, "BoundsViewIntegrate") == 0 ? "1.0f" : "0.0f", d);
            return d;
        }
        if (strcmp(name, "BoundsView") == 0) {
            const char* target = hasDot(d) ? d : pooledShaderFormat("%s.w", d);
            LINE("%s = 1.0", target);
            boundsTests(p, "%s = 0.0", target);
            return d;
        }
        if (!hasDot(d)) return d;
        boundsTests(p, strcmp(name, "BoundsViewIntegrate") == 0 ? "%s = 1.0" : "%s = 0.0", d);
        return d;
    }

    // Builds the shadow test from other built-ins: it samples the map, unpacks the depth, compares
    // it with z and then overrides the result outside the map. The whole work is done in one
    // temporary, and d is written last.
    const char* shadow(bool integrate)
    {
        char* t = takeShaderTemporary(c, "");
        resolved(0);
        const char* z = resolved(1);
        const char* unit = call->arguments[2];
        int n = 0, read = scanShaderInt(unit, &n);
        if (read == 0 || unit[read] != 0 || n < 0 || n > 15) {  // the texture is named by its unit number
            setShaderSyntaxError(c, c->currentStatement);
            return d;
        }
        int number = 0;
        // The register number follows the first character of the temporary's name. It marks the
        // limit from which the nested translations' registers are released, so t itself survives.
        scanShaderInt(t + 1, &number);
        // Restored after each nested translation, so that the statement's remaining code sees the
        // same floor as before.
        int floor = c->tempFloor;
        char nested[kShaderOperandSize];
        // The nested texts carry the argument as written: the nested
        // translation resolves it (a resolved name is no script name).
        const char* written = call->arguments[0];
        std::string text = std::string("sample(") + unit + "," + written + ".xy)";
        copyShaderText(nested, (int)sizeof nested, t);
        const char* texel = translateShaderExpression(c, text.c_str(), nested, list);
        // The nested translation may return a place other than the one offered; the lines below
        // work on t, so the texel is moved there if needed.
        if (strcmp(texel, t) != 0) LINE("%s = %s", t, texel);
        // The nested translation's own temporaries are freed; T is kept.
        releaseTempRegistersFrom(c, number + 1);
        c->tempFloor = floor;
        // Unpacks the four channels into one depth with the weights of RGBToValue, so the map must
        // have been written with the matching split.
        packLine("%s.x = dot(%s , vec4(1.0/(256.0*256.0*256.0), 1.0/(256.0*256.0), 1.0/256.0, 1.0))", t, t);
        // For a stored depth of 0.4 and z = 0.5 the plain form gives 1 and the integrating form 0;
        // the two results are opposites.
        if (integrate) packLine("%s.x = ( %s >= %s.x ) ? 0.0 : 1.0", t, z, t);
        else packLine("%s.x = ( %s >= %s.x ) ? 1.0 : 0.0", t, z, t);
        // Must follow the comparison, since it overwrites t.x. Outside the map the integrating
        // form gives 1 and the other 0, the same result as for a point nearer than the stored
        // depth.
        text = std::string(integrate ? "BoundsViewIntegrate(" : "BoundsViewAffect(") + written + ")";
        char target[kShaderOperandSize];
        // The component is needed: these bounds forms emit nothing for a target without a dot.
        snprintf(target, sizeof target, "%s.x", t);
        translateShaderExpression(c, text.c_str(), target, list);
        releaseTempRegistersFrom(c, number + 1);
        c->tempFloor = floor;
        if (!hasDot(d)) LINE("%s.x = %s.x", d, t);
        else LINE("%s = %s.x", d, t);
        return d;
    }

    // Writes a constant whose type has as many components as the destination. The number of
    // swizzle letters is the table index, with 0 for a destination without a swizzle: R0.xy gives
    // 2 and thus the two-component value.
    const char* secondarySign()
    {
        int dot = shaderOperandFindChar(d, '.');
        size_t width = dot < 0 ? 0 : strlen(d + dot + 1);
        static const char* const glsl[5] = {"vec4(1.0,1.0,1.0,1.0)", "1.0", "vec2(1.0,1.0)", "vec3(1.0,1.0,1.0)",
                                            "vec4(1.0,1.0,1.0,1.0)"};
        // The D3D family's texture space runs the other way up.
        static const char* const flipped[5] = {"float4(-1.0,-1.0,-1.0,-1.0)", "-1.0", "float2(-1.0,-1.0)",
                                               "float3(-1.0,-1.0,-1.0)", "float4(-1.0,-1.0,-1.0,-1.0)"};
        const char* const* values = highLevel() ? flipped : glsl;
        if (width > 4 || (dot >= 0 && width == 0)) {  // no value is defined: rejected
            setShaderSyntaxError(c, c->currentStatement);
            return d;
        }
        LINE("%s = %s", d, values[width]);
        return d;
    }

    // --- geometry -------------------------------------------------------

    const char* geometry(const char* name)
    {
#undef LINE
#define LINE(...) packLine(__VA_ARGS__)
        auto is = [&](const char* n) { return strcmp(name, n) == 0; };
        if (is("getImpostorPosition")) {
            const char* p1 = resolveShaderOperandPlain(c, "iTexture1.xy");
            const char* p2 = resolveShaderOperandPlain(c, "iTexture2.x");
            LINE("%s.xy = %s", d, p1);
            LINE("%s.z = %s", d, p2);
            LINE("%s.w = 1.0", d);
            return d;
        }
        if (is("getImpostorRadius")) {
            const char* q = resolveShaderOperandPlain(c, "iTexture2.y");
            // The result is written as a full four-component value, so a destination with a
            // swizzle is refused.
            if (hasDot(d)) return failBuiltinSyntax(call);
            if (call->target == kBuiltinArb || call->target == kBuiltinAssembly) {
                // (radius, 0, 0, 0) in the assembly's moves.
                bool arb = call->target == kBuiltinArb;
                // Copied before the next operand is resolved, so the line below does not depend on
                // how long the returned text stays valid.
                std::string radius = q;
                const char* zero = resolveShaderOperandPlain(c, "0.0");
                // Clears all components first; in the other order this move would wipe out the
                // radius.
                LINE("%s %s,%s", arb ? "MOV" : "mov", d, zero);
                LINE("%s %s.x,%s", arb ? "MOV" : "mov", d, radius.c_str());
                return d;
            }
            LINE("%s = vec4(%s,0.0,0.0,0.0)", d, q);
            return d;
        }
        if (is("RelativeToNormal")) {
            char* t1 = takeShaderTemporary(c, "");
            char* t2 = takeShaderTemporary(c, "");
            const char* v = resolved(0);
            const char* n = resolved(1);
            // Both candidates are perpendicular to n, and the longer is kept because one may
            // vanish. For n = (0, 1, 0), t2 is (0, 0, 0) and t1 is (1, 0, 0), so t2 takes t1's
            // value before it is normalised.
            LINE("%s.xyz = vec3( %s.z, 0.0, -%s.x)", t2, n, n);
            LINE("%s.xyz = vec3( %s.y, -%s.x, 0.0)", t1, n, n);
            if (highLevel()) {
                LINE("if ( length(%s.xyz) < length(%s.xyz) ) %s.xyz=%s.xyz", t2, t1, t2, t1);
            } else {
                LINE("if ( length(%s.xyz) < length(%s.xyz) )", t2, t1);
                LINE("{");
                LINE("%s.xyz=%s.xyz", t2, t1);
                LINE("}");
            }
            // normalize works on all four components, so a leftover w would spoil the length.
            LINE("%s.w = 0.0", t2);
            LINE("%s = normalize( %s )", t2, t2);
            // The components of v along the tangent t2, the second tangent t1 and the normal. d is
            // filled piece by piece while v and n are still read, so d must not be one of their
            // registers.
            LINE("%s.x = dot(%s,%s)", d, v, t2);
            LINE("%s.xyz = cross( %s.xyz , %s.xyz )", t1, n, t2);
            LINE("%s.w = 0.0", t1);
            LINE("%s.y = dot(%s,%s)", d, v, t1);
            LINE("%s.z = dot(%s,%s)", d, v, n);
            LINE("%s.w = 0.0", d);
            return d;
        }
        if (is("NormalReflection")) {
            const char* a = resolved(0);
            const char* b = resolved(1);
            const char* n = resolved(2);
            // d holds the unit vector from a to b until the next line reads it, so n must not
            // share its register.
            LINE("%s = normalize( %s - %s )", d, b, a);
            LINE("%s = normalize( 2.0 * %s - %s )", d, n, d);
            return d;
        }
        if (is("ProcessShadowCoord")) {
            char* t = takeShaderTemporary(c, "");
            const char* p = resolved(0);
            LINE("%s.w = 1.0 / %s.w", t, p);
            LINE("%s.xy = %s.xy * %s.ww", d, p, t);
            // The HLSL and Metal line bypasses packLine because its literals already have their f;
            // respelling would turn 0.5f into 0.5ff.
            if (highLevel())
                emitStatementf(c, list, "%s.xy = float2(0.5f,0.5f) + float2(0.5f,-0.5f) * %s.xy", d, d);  // y flipped
            else LINE("%s.xy = vec2(0.5,0.5) + vec2(0.5,0.5) * %s.xy", d, d);
            // The bounds tests that follow read D.z: the projected w, which
            // is not above 0 for a point behind the map's camera (whose x and
            // y would otherwise land mirrored inside the map) and 1 on an
            // orthographic map.
            LINE("%s.z = %s.w", d, p);
            return d;
        }
        if (is("EyePositionRelative")) {
            char* t1 = takeShaderTemporary(c, "");
            char* t2 = takeShaderTemporary(c, "");
            char* t3 = takeShaderTemporary(c, "");
            const char* p = resolved(0);
            const char* e = resolved(1);
            const char* n = resolved(2);
            LINE("%s = vec4(-%s.z,0.0,%s.x,0.0)", t1, n, n);
            LINE("%s = vec4(%s.y,-%s.x,0.0,0.0)", t2, n, n);
            // Together with the if below, this puts the absolute value of n.y into t3.x: for n.y =
            // -0.8 the pair is (0.8, -0.8) and 0.8 stays, for 0.8 it is (-0.8, 0.8) and the second
            // replaces the first.
            LINE("%s.xy = vec2(-%s.y,%s.y)", t3, n, n);
            // A GLSL line holding "if" gets no ";" from the emitter: these
            // carry their own; the D3D family's get theirs added.
            if (highLevel()) LINE("if ( %s.x < 0.0 ) %s.x = %s.y", t3, t3, t3);
            else LINE("if ( %s.x < 0.0 ) %s.x = %s.y;", t3, t3, t3);
            // Close to 0 when n points along y, where the first tangent shrinks towards zero
            // length. Then t1 takes the second candidate: for n = (0, 1, 0), t3.x is 0 and t1
            // becomes (1, 0, 0).
            LINE("%s.x = 1.0 - %s.x", t3, t3);
            if (highLevel()) LINE("if ( %s.x < 0.025 ) %s = %s", t3, t1, t2);
            else LINE("if ( %s.x < 0.025 ) %s = %s;", t3, t1, t2);
            // From here t2 and t3 are reused for the second tangent and the view direction, so the
            // choice of t1 has to be finished.
            LINE("%s.xyz = cross( %s.xyz , %s.xyz )", t2, n, t1);
            LINE("%s = normalize( %s - %s )", t3, p, e);
            LINE("%s.z = dot(%s.xyz , %s.xyz)", d, t3, n);
            LINE("%s.x = dot(%s.xyz , %s.xyz)", d, t3, t1);
            LINE("%s.y = dot(%s.xyz , %s.xyz)", d, t3, t2);
            LINE("%s.w = 0.0", d);
            return d;
        }
        // DisplacementOffset, AddDisplacementOffset
        char* t = takeShaderTemporary(c, "");
        const char* h = resolved(0);
        const char* dir = resolved(1);
        // Centres the height on 0 and scales it: an alpha of 0 to 1 becomes an offset of -0.04 to
        // 0.04.
        LINE("%s.a = 0.08 * (%s.a - 0.5)", t, h);
        if (is("DisplacementOffset")) {
            LINE("%s.xy = %s.aa * %s.xy", d, t, dir);
        } else {
            // Changes the destination in place, so it must already hold coordinates. The offset is
            // added on x and subtracted on y.
            LINE("%s.x += %s.a * %s.x", d, t, dir);
            LINE("%s.y -= %s.a * %s.y", d, t, dir);
        }
        return d;
#undef LINE
#define LINE(...) emitStatementf(c, list, __VA_ARGS__)
    }

    // equation and plane: a temporary holds an expression operand, and the
    // second expression operand has one of its own. The place written is a
    // scalar (the temporary's x), as the dot product is.
    const char* planeForm(bool equation)
    {
        const char *a, *b;
        const char* w = d;
        if (shaderIsSimpleTerm(call->arguments[0])) {
            if (shaderIsSimpleTerm(call->arguments[1])) {
                b = resolved(1);
            } else {
                char* t = takeShaderTemporary(c, "");
                b = translateShaderExpression(c, call->arguments[1], t, list);
                w = pooledShaderFormat("%s.x", t);
            }
            a = resolved(0);
        } else {
            char* t = takeShaderTemporary(c, "");
            a = translateShaderExpression(c, call->arguments[0], t, list);
            w = pooledShaderFormat("%s.x", t);
            b = prepareBuiltinOperand(call, call->arguments[1], false);
        }
        char* u = equation ? nullptr : takeShaderTemporary(c, "");  // plane's scratch of the assembly forms
        if (call->target == kBuiltinArb || call->target == kBuiltinAssembly) {
            bool arb = call->target == kBuiltinArb;
            if (equation) {
                // Negating one operand negates the whole dot product, so no further instruction is
                // needed. A normal (0, 1, 0) and a point (5, 3, 2) give -3.
                LINE("%s %s,%s,-%s", arb ? "DP3" : "dp3", w, a, b);
            } else {
                // a with w = 1 (trigo_cst.z), then the four-component product with the plane.
                const char* trigo = resolveShaderOperandPlain(c, "trigo_cst");
                // The full move comes first, because it would otherwise overwrite the w set by the
                // next line.
                LINE("%s %s,%s", arb ? "MOV" : "mov", u, a);
                LINE("%s %s.w,%s.z", arb ? "MOV" : "mov", u, trigo);
                LINE("%s %s,%s,%s", arb ? "DP4" : "dp4", w, u, b);
            }
            return w;
        }
        LINE(equation ? "%s = -dot( %s , %s )" : "%s = dot( %s , %s )", w, a, b);
        return w;
    }

    // --- ranges and comparisons -----------------------------------------

    const char* range(const char* name)
    {
        auto is = [&](const char* n) { return strcmp(name, n) == 0; };
        char out[kShaderOperandSize];
        bool assembly = call->target == kBuiltinArb || call->target == kBuiltinAssembly;
        bool arb = call->target == kBuiltinArb;
        // The assembly has no clamp: the larger of the value and the lower
        // bound, then the smaller of that and the upper one.
        auto clampLines = [&](const char* o, const char* x, const char* lo, const char* hi) {
            // Trace for x = 1.3 with bounds 0 and 1: the first line gives 1.3, the second 1. If
            // the lower bound exceeds the upper, the upper one wins, because it is applied last.
            std::string from = x, low = lo, high = hi;
            LINE("%s %s,%s,%s", arb ? "MAX" : "max", o, from.c_str(), low.c_str());
            LINE("%s %s,%s,%s", arb ? "MIN" : "min", o, o, high.c_str());
        };
        if (is("clamp")) {
            const char* x = prepareBuiltinOperand(call, call->arguments[0], true);
            const char* lo = prepareBuiltinOperand(call, call->arguments[1], true);
            const char* hi = prepareBuiltinOperand(call, call->arguments[2], true);
            formatDestWithSourceMask(c, out, (int)sizeof out, d, x);
            if (assembly) clampLines(out, x, lo, hi);
            else LINE("%s = clamp( %s , %s , %s )", out, x, lo, hi);
            return pooledShaderText(out);
        }
        bool highLevel = call->target == kBuiltinHlsl || call->target == kBuiltinMetal;
        // Works on the destination's present value and keeps it slightly inside 0 to 1; the
        // destination must have been written before.
        if (is("borderize")) {
            if (assembly) {
                std::string lo = resolveShaderOperandPlain(c, "0.0001");
                clampLines(d, d, lo.c_str(), resolveShaderOperandPlain(c, "0.9999"));
                return d;
            }
            LINE(highLevel ? "%s = clamp( %s , 0.0001f, 0.9999f )" : "%s = clamp( %s , 0.0001, 0.9999 )", d, d);
            return d;
        }
        // HLSL and Metal have saturate; GLSL spells it as a clamp, and the assembly as a max and
        // min pair.
        if (is("sat") || is("saturate")) {
            const char* x = call->arguments[0];
            formatDestWithSourceMask(c, out, (int)sizeof out, d, x);
            if (assembly) {
                std::string from = x;
                std::string zero = resolveShaderOperandPlain(c, "0.0");
                clampLines(out, from.c_str(), zero.c_str(), resolveShaderOperandPlain(c, "1.0"));
                return pooledShaderText(out);
            }
            LINE(highLevel ? "%s = saturate( %s )" : "%s = clamp( %s, 0.0, 1.0 )", out, x);
            return pooledShaderText(out);
        }
        if (is("sge") || is("slt")) {
            const char* a = shaderIsSimpleTerm(call->arguments[0])
                                ? resolved(0)
                                : translateShaderExpression(c, call->arguments[0], d, list);
            // The second expression operand gets its own temporary: written
            // into the destination it would overwrite the first.
            const char* b = prepareBuiltinOperand(call, call->arguments[1], true);
            if (assembly && !arb && c->pixelStage) {
                // A D3D pixel shader has no sge and slt: cmp of the difference
                // picks 1 or 0 (a - b >= 0 is a >= b).
                std::string first = a, second = b;
                const char* t = takeShaderTemporary(c, "");
                std::string one = resolveShaderOperandPlain(c, "1.0");
                std::string zero = resolveShaderOperandPlain(c, "0.0");
                // For a = 0.3 and b = 0.5 the difference is -0.2, so cmp takes its last operand: 0
                // for sge and 1 for slt. The operands were copied first because three more names
                // are fetched in between.
                LINE("sub %s,%s,%s", t, first.c_str(), second.c_str());
                if (is("sge")) LINE("cmp %s,%s,%s,%s", d, t, one.c_str(), zero.c_str());
                else LINE("cmp %s,%s,%s,%s", d, t, zero.c_str(), one.c_str());
                return d;
            }
            if (assembly) {
                LINE("%s %s,%s,%s", is("sge") ? (arb ? "SGE" : "sge") : (arb ? "SLT" : "slt"), d, a, b);
                return d;
            }
            const char* sign = is("sge") ? ">=" : "<";
            const char* one = highLevel ? "1.0f : 0.0f" : "1.0 : 0.0";
            // The condition of GLSL's ?: must be a single bool, so whole vectors are compared one
            // component at a time. HLSL compares vectors in one expression, and operands with a
            // dot are put into one line as they stand.
            if (hasDot(a) || hasDot(b) || call->target == kBuiltinHlsl) {
                LINE("%s = ( %s %s %s ) ? %s", d, a, sign, b, one);
            } else {
                for (char k : {'x', 'y', 'z', 'w'})
                    LINE("%s.%c = ( %s.%c %s %s.%c ) ? %s", d, k, a, k, sign, b, k, one);
            }
            return d;
        }
        // Only max, min and pow are left here. An expression operand is prepared into a place of
        // its own, so neither overwrites the other.
        const char *a, *b;
        if (shaderIsSimpleTerm(call->arguments[0])) {
            b = prepareBuiltinOperand(call, call->arguments[1], true);
            a = resolved(0);
        } else {
            a = prepareBuiltinOperand(call, call->arguments[0], true);
            b = prepareBuiltinOperand(call, call->arguments[1], true);
        }
        if (assembly && (is("max") || is("min"))) {
            LINE("%s %s,%s,%s", is("max") ? (arb ? "MAX" : "max") : (arb ? "MIN" : "min"), d, a, b);
            return d;
        }
        if (is("pow")) {
            int la = getOperandSwizzleWidth(c, a), lb = getOperandSwizzleWidth(c, b);
            if (la > 4 || lb > 4) c->modifierError = 1;
            // GLSL's pow wants both arguments of one type, so this case is split by letter: a =
            // R0.xy with the exponent k gives pow(R0.x, k) and pow(R0.y, k). The destination takes
            // the letters of a, its own swizzle being cut off.
            if (la >= 2 && lb == -1) {
                std::string dn = d, an = a;
                int dot = shaderOperandFindChar(d, '.');
                if (dot >= 0) dn.resize((size_t)dot);
                int adot = shaderOperandFindChar(a, '.');
                const char* letters = a + adot + 1;
                an.resize((size_t)adot);
                for (const char* s = letters; *s; s++)
                    LINE("%s.%c = pow( %s.%c , %s )", dn.c_str(), *s, an.c_str(), *s, b);
                return d;
            }
            formatDestWithSourceMask2(c, out, (int)sizeof out, d, a, b);
            // GLSL leaves pow undefined for a negative base, hence the abs.
            LINE("%s = pow( abs(%s) , %s )", out, a, b);
            return pooledShaderText(out);
        }
        formatDestWithSourceMask2(c, out, (int)sizeof out, d, a, b);
        LINE(is("max") ? "%s = max( %s , %s )" : "%s = min( %s , %s )", out, a, b);
        return pooledShaderText(out);
    }
};

}  // namespace

// Chooses the method by the name in the built-in's table row. The tests run in order and several
// match only part of a name, so a new built-in whose name contains "nterpolat" or "Value" lands in
// that group unless it is tested earlier.
const char* builtinEngine(ShaderBuiltinCall* call)
{
    Engine e{call, call->compiler, call->list, call->destination};
    const char* name = call->row->name;
    auto is = [&](const char* n) { return strcmp(name, n) == 0; };
    if (strstr(name, "nterpolat") && strncmp(name, "Quarter", 7) != 0) return e.blend(name);
    if (strncmp(name, "Quarter", 7) == 0) return e.quarter(name);
    if (strstr(name, "Value") || is("RGBToIntensity") || is("ConvertClipZ")) return e.packing(name);
    if (is("CalculateShadowMappingIntegrate")) return e.shadow(true);
    if (is("CalculateShadowMapping")) return e.shadow(false);
    if (strncmp(name, "BoundsView", 10) == 0) return e.bounds(name);
    if (is("ScaleToSecondary")) {
        // LINE refers to c and list by name, and outside Engine these locals provide them.
        ShaderCompiler* c = call->compiler;
        TextLineList* list = call->list;
        const char* x = call->arguments[0];
        // Maps -1..1 to 0..1. The point (-1, 1) becomes (0, 1) in GLSL and (0, 0) with the flipped
        // y. An argument with a swizzle is used as it is, so it and the destination must then have
        // two components each.
        if (call->target == kBuiltinHlsl || call->target == kBuiltinMetal) {
            // The D3D family's texture space runs the other way up.
            if (!hasDot(x)) LINE("%s.xy = float2(0.5f,0.5f) + float2(0.5f,-0.5f) * %s.xy", e.d, x);
            else LINE("%s = float2(0.5f,0.5f) + float2(0.5f,-0.5f) * %s", e.d, x);
            return e.d;
        }
        if (!hasDot(x)) LINE("%s.xy = vec2(0.5,0.5) + vec2(0.5,0.5) * %s.xy", e.d, x);
        else LINE("%s = vec2(0.5,0.5) + vec2(0.5,0.5) * %s", e.d, x);
        return e.d;
    }
    if (is("SecondarySign")) return e.secondarySign();
    if (is("equation") || is("plane")) return e.planeForm(is("equation"));
    if (is("clamp") || is("borderize") || is("sat") || is("saturate") || is("max") || is("min") || is("pow") ||
        is("sge") || is("slt"))
        return e.range(name);
    return e.geometry(name);
}
