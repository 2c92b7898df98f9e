// The sampling built-ins of the GLSL programs: plain reads, signed ("half")
// and two-byte ("half16") unpacking, the secondary surfaces (their vertical
// axis flipped), vertex-program reads and offset reads, the tiled bump
// normals, the FSR passes and the four-texel gathers.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/text_scan.h"
#include "render/shaderscript/shader_builtins.h"
#include "render/shaderscript/shader_internal.h"

// Turns one sampling call of a shader script into statements of the target language and returns
// the operand text that stands for its result. builtinSampling bundles the call, compiler,
// statement list and destination into a Sampling, then picks a handler by target and row name. A
// handler typically parses the sampler number, prepares the coordinate, emits the read and then
// any unpacking, so the order of emission is the order of execution in the shader. Errors are
// recorded on the compiler while handlers mostly go on with usable text. LINE expects variables
// named c and list in scope.
#define LINE(...) emitStatementf(c, list, __VA_ARGS__)

namespace {

// The tunable texts, their defaults while no compile has set them.
const char* sharpness() { return shaderFsrSharpness(); }
const char* bumpHeight() { return shaderSampleBumpy(); }

// Filled by position in builtinSampling, so the order of these four fields must match that
// initialiser. It holds borrowed pointers and frees nothing; d is the destination's text, which
// handlers write to and usually return as the result.
struct Sampling {
    ShaderBuiltinCall* call;
    ShaderCompiler* c;
    TextLineList* list;
    const char* d;

    // The sampler number of the first argument: a decimal number 0 to 15;
    // anything else is a syntax error and reads sampler 0.
    int samplerNumber(const char* text)
    {
        int n = 0, read = scanShaderInt(text, &n);
        // The number must use up the whole text: for "3x" the scan stops at the x, so text[read]
        // is not zero and the call is rejected, as is "16" by the range test. Returning 0 lets the
        // caller go on building its lines.
        if (read == 0 || text[read] != 0 || n < 0 || n > 15) {
            setShaderSyntaxError(c, c->currentStatement);
            return 0;
        }
        return n;
    }

    // The texture bound to the pixel (or vertex) sampler n; a sampler that no
    // TEXTURE[n] line binds is a syntax error naming the line.
    const char* texture(int n, bool vertex)
    {
        // One array holds both stages: pixel samplers first, vertex samplers from
        // kShaderSamplerLimit on, so vertex sampler 2 is at kShaderSamplerLimit + 2.
        const char* bound = c->currentRenderStates.samplerBindings[(vertex ? kShaderSamplerLimit : 0) + n];
        if (bound) return bound;
        char name[32];
        snprintf(name, sizeof name, vertex ? "TEXTUREVS[%d]" : "TEXTURE[%d]", n);
        setShaderSyntaxError(c, name);
        // A placeholder instead of null, because callers pass the result straight to a %s.
        return "none";
    }

    // The D3D family's high-level forms: HLSL with texture objects
    // (highLevelTarget), HLSL with the numbered samplers, Metal.
    bool highLevel() const { return call->target == kBuiltinHlsl || call->target == kBuiltinMetal; }
    bool metal() const { return call->target == kBuiltinMetal; }
    bool objects() const { return call->target == kBuiltinHlsl && c->highLevelTarget; }

    // The number of the D3D9 sampler that reads sampler n's texture: the
    // last declared texture of that name, 0 when none is or n is unbound.
    int numberedSampler(int n, bool vertex)
    {
        const char* bound = c->currentRenderStates.samplerBindings[(vertex ? kShaderSamplerLimit : 0) + n];
        char* const* names = vertex ? c->vertexTextureNames : c->textureNames;
        int found = 0;
        // The loop does not stop at a match, which is what makes the last declaration win. Slot 0
        // and "no match" both give 0, and no error is set here.
        for (int i = 0; bound && i < kShaderSamplerLimit; i++)
            if (names[i] && strcmp(names[i], bound) == 0) found = i;
        return found;
    }

    // The mip states of the samplers are consecutive, so the sampler number is added to the first
    // one.
    bool pointSampled(int n) const { return c->currentRenderStates.states[kStateMip + n] == kStatePoint; }

    // The high-level read of sampler n at uv into target (lod: sampleLOD).
    void highLevelRead(const char* target, int n, const char* uv, bool vertex, bool lod)
    {
        // An operand without a dot is a whole vector and needs .xy added; one with a dot is
        // already cut down. "r0" is read as "r0.xy", while "r0.zw" is passed on unchanged, since a
        // second swizzle would ask for components it lacks.
        bool bare = shaderOperandFindChar(uv, '.') < 0;
        if (metal()) {
            // The second Metal sampler serves pixel reads that are sampleLOD or point sampled;
            // vertex reads stay on s0 whatever their states.
            const char* sampler = !vertex && (lod || pointSampled(n)) ? "s1" : "s0";
            // The stage input's member (pixel.t0) is a whole vector too; a
            // coordinate that has its own swizzle keeps it.
            const char* member = strstr(uv, "pixel.");
            // Adding 6 skips "pixel.", so the search sees only what follows the member name:
            // "pixel.t0" has no further dot and gets .xy, "pixel.t0.zw" has one and is kept.
            bool xy = bare || (member && !strchr(member + 6, '.'));
            LINE(xy ? "%s = float4(%s.sample(%s, %s.xy))" : "%s = float4(%s.sample(%s, %s))", target,
                 texture(n, vertex), sampler, uv);
            return;
        }
        if (objects()) {
            const char* map = texture(n, vertex);
            // Vertex reads name level 0 because Sample needs screen-space derivatives, which the
            // vertex stage does not have. Pixel reads inside a loop do the same, since HLSL
            // restricts gradient operations in loops; sampleLOD and point-sampled reads also take
            // level 0.
            if (vertex)
                LINE(bare ? "%s = %s.SampleLevel(smpvs, %s.xy,0)" : "%s = %s.SampleLevel(smpvs, %s,0)", target, map,
                     uv);
            else if (lod || pointSampled(n) || c->loopDepth >= 1)
                LINE(bare ? "%s = %s.SampleLevel(smp, %s.xy,0)" : "%s = %s.SampleLevel(smp, %s,0)", target, map, uv);
            else LINE(bare ? "%s = %s.Sample(smp, %s.xy)" : "%s = %s.Sample(smp, %s)", target, map, uv);
            return;
        }
        // Without texture objects the read goes through a numbered register, so the texture name
        // is first turned into its slot. tex2Dlod takes the mip level as the fourth coordinate
        // component, hence the two zeros after the pair.
        int k = numberedSampler(n, vertex);
        if (vertex)
            LINE(bare ? "%s = tex2Dlod(svs%d, float4(%s.xy,0,0))" : "%s = tex2Dlod(svs%d, float4(%s,0,0))", target, k,
                 uv);
        else if (c->loopDepth >= 1)
            LINE(bare ? "%s = tex2Dlod(s%d, float4(%s.xy,0,0))" : "%s = tex2Dlod(s%d, float4(%s,0,0))", target, k, uv);
        else LINE(bare ? "%s = tex2D(s%d, %s.xy)" : "%s = tex2D(s%d, %s)", target, k, uv);
    }

    // A coordinate: prepared by the operand rule and checked for its form.
    const char* coordinate(const char* text)
    {
        const char* uv = prepareBuiltinOperand(call, text, true);
        // A wrong form only sets the flag; the text is still returned and the caller still emits
        // its read.
        if (!isScalarOrPairOperand(c, uv)) c->modifierError = 1;
        return uv;
    }

    // The FSR read of sample and samplehalf: the sharpening function of the
    // sampler, under the condition that adds it to the program.
    bool fsrRead(int n, const char* uv)
    {
        // Returning false means nothing was emitted, and plain() then falls back to an ordinary
        // read. Each success path below writes the complete result into d.
        if (!c->pixelFunctionsDone) return false;
        // The binding tests look at the first pass, whichever pass is being compiled.
        const PassRenderStates& first = c->passRenderStates[0];
        if (c->sizeDest0Wanted && n == 0 && first.samplerBindings[0]) {
            // The number becomes part of the local's name, so several sharpened reads in one
            // program do not declare the same variable twice.
            int k = nextBuiltinLocalNumber(c);
            // The sharpening function takes an integer pixel position, so the 0 to 1 coordinate is
            // scaled and truncated: 0.5 with a SIZEDEST0.x of 1920 gives 960.
            LINE("AU2 gxy_%d = AU2(%s * SIZEDEST0.xy)", k, uv);
            LINE(highLevel() ? "%s = FsrRcasF0(float2(gxy_%d),%s)" : "%s = FsrRcasF0(vec2(gxy_%d),%s)", d, k,
                 sharpness());
            return true;
        }
        if (c->sizeDest1Wanted && n == 1 && first.samplerBindings[1]) {
            int k = nextBuiltinLocalNumber(c);
            LINE("AU2 bxy_%d = AU2(%s * SIZEDEST1.xy)", k, uv);
            LINE(highLevel() ? "%s = FsrRcasF1(float2(bxy_%d),%s)" : "%s = FsrRcasF1(vec2(bxy_%d),%s)", d, k,
                 sharpness());
            return true;
        }
        return false;
    }

    // The read of the plain, secondary (flipped) or vertex forms into d.
    void read(int n, const char* uv, bool vertex, bool flip)
    {
        if (highLevel()) {  // the D3D family reads the secondary surfaces unflipped
            highLevelRead(d, n, uv, vertex, false);
            return;
        }
        const char* map = texture(n, vertex);
        if (!flip) {
            // The vec2 constructor drops surplus components, so a whole vector and a pair both
            // work here without the dot test the flipped branch needs.
            if (vertex) LINE("%s = texture2DLod(%s, vec2(%s),0.0)", d, map, uv);
            else LINE("%s = texture2D(%s, vec2(%s))", d, map, uv);
            return;
        }
        // The flip is done on a temporary so that the register or input behind uv keeps its value
        // for later statements.
        char* t = takeShaderTemporary(c, "");
        if (shaderOperandFindChar(uv, '.') < 0) LINE("%s.xy = %s.xy", t, uv);
        else LINE("%s.xy = %s", t, uv);
        // Mirrors the vertical axis: 0.25 becomes 0.75. It must follow the copy above and precede
        // the read below.
        LINE("%s.y = 1.0 - %s.y", t, t);
        if (vertex) LINE("%s = texture2DLod(%s, vec2(%s.xy),0.0)", d, map, t);
        else LINE("%s = texture2D(%s, %s.xy)", d, map, t);
    }

    // Spreads 0 to 1 over -1 to 1 in place, so a stored 0.75 becomes 0.5. The read into d has to
    // be emitted before it; alpha is converted too.
    void unpackHalf4()
    {
        if (highLevel()) LINE("%s = 2.0f * %s - float4(1.0f,1.0f,1.0f,1.0f)", d, d);
        else LINE("%s = 2.0 * %s.xyzw - vec4(1.0,1.0,1.0,1.0)", d, d);
    }
    // The same mapping for three components, leaving the alpha in d as it was read.
    void unpackHalf3()
    {
        if (highLevel()) LINE("%s.xyz = 2.0f * %s.xyz - float3(1.0f,1.0f,1.0f)", d, d);
        else LINE("%s.xyz = 2.0 * %s.xyz - vec3(1.0,1.0,1.0)", d, d);
    }
    // Builds y from two channels: z is the coarse part and y the fine part, a full y being worth
    // one z step of 1/255. With z = 1 and y = 0 the result is 2*255/255 - 1 = 1; with both 0 it is
    // -1.
    void unpackHalf16()
    {
        if (highLevel()) {
            LINE("%s.x = 2.0f * %s.x - 1.0f", d, d);
            LINE("%s.y = 2.0f*(255.0f * %s.z + %s.y)/255.0f - 1.0f", d, d, d);
            // Cleared last, because the line for y still reads z.
            LINE("%s.zw = float2(0.0f,0.0f)", d);
            return;
        }
        LINE("%s.x = 2.0 * %s.x - 1.0", d, d);
        LINE("%s.y = 2.0*(255.0 * %s.z + %s.y)/255.0 - 1.0", d, d, d);
        LINE("%s.zw = vec2(0.0,0.0)", d);
    }
    // The swizzled unpack by the length of X, its dot included.
    void unpackSwizzled(const std::string& x)
    {
        static const char* const formats[] = {
            "%s%s = 2.0 * %s%s - 1.0",
            "%s%s = 2.0 * %s%s - vec2(1.0,1.0)",
            "%s%s = 2.0 * %s%s - vec3(1.0,1.0,1.0)",
            "%s%s = 2.0 * %s%s - vec4(1.0,1.0,1.0,1.0)",
        };
        static const char* const highLevelFormats[] = {
            "%s%s = 2.0f * %s%s - 1.0f",
            "%s%s = 2.0f * %s%s - float2(1.0f,1.0f)",
            "%s%s = 2.0f * %s%s - float3(1.0f,1.0f,1.0f)",
            "%s%s = 2.0f * %s%s - float4(1.0f,1.0f,1.0f,1.0f)",
        };
        size_t n = x.size();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // The length counts the dot, so ".x" has length 2 and picks entry 0, ".xyz" has length 4
        // and picks entry 2. The same swizzle is used as write mask and as source, leaving the
        // other components of d untouched. Any other length emits nothing.
        if (n >= 2 && n <= 5) LINE((highLevel() ? highLevelFormats : formats)[n - 2], d, x.c_str(), d, x.c_str());
#pragma GCC diagnostic pop
    }

    // X of a prefix form: from the first "." of the text up to its "(".
    bool swizzleOfPrefix(std::string* x)
    {
        const char* text = call->text;
        const char* dot = strchr(text, '.');
        const char* open = strchr(text, '(');
        // At least one letter must stand between the dot and the parenthesis. The test also
        // rejects a first dot inside the arguments, as in "sample(0,t0.xy)", where open comes
        // before dot.
        if (!dot || !open || open < dot + 2) return false;
        x->assign(dot, (size_t)(open - dot));
        // Starts at 1 because x keeps its leading dot: "sample.xy(0,r1)" yields ".xy", ready to be
        // appended to a register name.
        for (size_t i = 1; i < x->size(); i++)
            if (!strchr("xyzwrgba", (*x)[i])) return false;
        return true;
    }

    // Serves the rows that are "sample" or "samplesecondary" with an optional VS and an optional
    // unpacking suffix, reading the variant out of the name itself.
    const char* plain(const char* name)
    {
        int n = samplerNumber(call->arguments[0]);
        const char* uv = coordinate(call->arguments[1]);
        bool vertex = strstr(name, "VS") != nullptr;
        bool flip = strncmp(name, "samplesecondary", 15) == 0;
        // Steps over the prefix, then over VS, to reach the suffix: for "sampleVShalf16" it skips
        // 6 + 2 characters and leaves "half16". This relies on VS standing directly after the
        // prefix.
        const char* unpack = name + (flip ? 15 : 6);
        if (vertex) unpack += 2;
        // These two alone may become a sharpened read. samplehalf also unpacks three components,
        // whereas the other "half" forms unpack all four.
        if (strcmp(name, "sample") == 0 || strcmp(name, "samplehalf") == 0) {
            if (!fsrRead(n, uv)) read(n, uv, false, false);
            if (strcmp(name, "samplehalf") == 0) unpackHalf3();
            return d;
        }
        read(n, uv, vertex, flip);
        if (strcmp(unpack, "half") == 0) unpackHalf4();
        else if (strcmp(unpack, "half16") == 0) unpackHalf16();
        return d;
    }

    // Handles rows whose name ends in a dot and whose swizzle is written in the script. "sample."
    // returns a swizzled temporary and leaves d unwritten; the half forms read into d and unpack
    // just the named components.
    const char* swizzled(const char* name)
    {
        std::string x;
        if (!swizzleOfPrefix(&x)) return failBuiltinSyntax(call);
        int n = samplerNumber(call->arguments[0]);
        const char* uv = coordinate(call->arguments[1]);
        if (strcmp(name, "sample.") == 0) {
            char* t = takeShaderTemporary(c, "");
            if (highLevel()) {
                // The plain read into the temporary: no loop rule here.
                int savedDepth = c->loopDepth;
                // highLevelRead switches to an explicit level when loopDepth is 1 or more, so the
                // depth is hidden for this one call and must be put back for the statements that
                // follow.
                c->loopDepth = 0;
                highLevelRead(t, n, uv, false, false);
                c->loopDepth = savedDepth;
                return pooledShaderFormat("%s%s", t, x.c_str());
            }
            LINE("%s = texture2D(%s, vec2(%s))", t, texture(n, false), uv);
            return pooledShaderFormat("%s%s", t, x.c_str());
        }
        // Decides the stage: "sampleVShalf." reads a vertex sampler, other names reaching this
        // point read a pixel sampler.
        read(n, uv, strcmp(name, "sampleVShalf.") == 0, false);
        unpackSwizzled(x);
        return d;
    }

    const char* offset(bool clampIt)
    {
        int n = samplerNumber(call->arguments[0]);
        const char* uv = prepareBuiltinOperand(call, call->arguments[1], true);
        const char* scale = prepareBuiltinOperand(call, call->arguments[2], true);
        bool uvSwizzled = shaderOperandFindChar(uv, '.') >= 0;
        // Both operands need a swizzle because they are pasted into a two-component expression;
        // Metal alone accepts a bare coordinate, to which .xy is added below. Failing here comes
        // before the temporary is taken and before anything is emitted.
        if ((!uvSwizzled && !metal()) || shaderOperandFindChar(scale, '.') < 0) return failBuiltinList(call);
        char* t = takeShaderTemporary(c, "");
        if (highLevel()) {
            const char* member = strstr(uv, "pixel.");
            bool whole = !uvSwizzled || (member && !strchr(member + 6, '.'));
            // The Metal form scales the coordinate directly; the HLSL form first adds half a unit
            // to each component.
            if (metal()) LINE(whole ? "%s.xy = %s.xy * %s" : "%s.xy = %s * %s", t, uv, scale);
            else LINE("%s.xy = (%s+float2(0.5f,0.5f)) * %s", t, uv, scale);
            if (clampIt) {
                LINE("%s.x = clamp(%s.x, 0.0f, 1.0f)", t, t);
                LINE("%s.y = clamp(%s.y, 0.0f, 1.0f)", t, t);
            }
            // The coordinate is passed with its .xy, so highLevelRead finds a dot and adds no
            // second swizzle. The read uses the vertex sampler bindings.
            highLevelRead(d, n, pooledShaderFormat("%s.xy", t), true, false);
            return d;
        }
        // The half moves a whole texel index to the texel's centre before scaling: index 3 with a
        // scale of 1/8 gives 3.5/8 = 0.4375.
        LINE("%s.xy = (%s+vec2(0.5,0.5)) * %s", t, uv, scale);
        // Holds both axes within 0 to 1, so an offset past the edge stays at the edge instead of
        // following the sampler's wrap mode.
        if (clampIt) {
            LINE("%s.x = clamp(%s.x, 0.0, 1.0)", t, t);
            LINE("%s.y = clamp(%s.y, 0.0, 1.0)", t, t);
        }
        LINE("%s = texture2DLod(%s, %s.xy,0.0)", d, texture(n, true), t);
        return d;
    }

    // A normal from the luminance of three neighbouring texels of the tiled
    // source.
    const char* bumpy()
    {
        int n = samplerNumber(call->arguments[0]);
        const char* uv = prepareBuiltinOperand(call, call->arguments[1], true);
        const char* k = prepareBuiltinOperand(call, call->arguments[2], true);
        char* t = takeShaderTemporary(c, "");
        // Tested after the arguments are prepared, so their errors are reported in any case. The
        // emitted code reads through TiledSample0, which is why another sampler number emits
        // nothing and d is returned unassigned.
        if (!c->tiledTechnique || n != 0 || !c->pixelFunctionsDone) return d;
        if (highLevel()) {
            // The third argument is the colour already read at the centre, so just two more reads
            // are needed. d.x, d.y and d.z collect the brightness of the centre, the neighbour
            // along x and the neighbour along y; the weights add up to 1.
            LINE("%s.x = 0.3f * %s.r + 0.6f * %s.g + 0.1f * %s.b", d, k, k, k);
            LINE("%s.xy = %s.xy + float2(SIZEDESTZ.z,0.0)", t, uv);
            LINE("%s = TiledSample0(%s.xy)", t, t);
            LINE("%s.y = 0.3f * %s.r + 0.6f * %s.g + 0.1f * %s.b", d, t, t, t);
            // Starts again from uv because the previous read overwrote the whole of t.
            LINE("%s.xy = %s.xy + float2(0.0,SIZEDESTZ.w)", t, uv);
            LINE("%s = TiledSample0(%s.xy)", t, t);
            LINE("%s.z = 0.3f * %s.r + 0.6f * %s.g + 0.1f * %s.b", d, t, t, t);
            // Gives the slope along each axis: brightness 0.2 at the centre, 0.5 along x and 0.3
            // along y become (0.3, 0.1).
            LINE("%s.xy = %s.yz - %s.xx", t, d, d);
            // The f is glued to the tunable text, which therefore has to be a literal that accepts
            // the suffix. A larger value makes the normalised result point more directly outwards.
            LINE("%s.z = %sf", t, bumpHeight());
            LINE("%s.xyz = normalize( %s.xyz )", d, t);
            return d;
        }
        LINE("%s.x = 0.3 * %s.r + 0.6 * %s.g + 0.1 * %s.b", d, k, k, k);
        LINE("%s.xy = %s.xy + vec2(SIZEDESTZ.z,0.0)", t, uv);
        LINE("%s = TiledSample0(%s.xy)", t, t);
        LINE("%s.y = 0.3 * %s.r + 0.6 * %s.g + 0.1 * %s.b", d, t, t, t);
        LINE("%s.xy = %s.xy + vec2(0.0,SIZEDESTZ.w)", t, uv);
        LINE("%s = TiledSample0(%s.xy)", t, t);
        LINE("%s.z = 0.3 * %s.r + 0.6 * %s.g + 0.1 * %s.b", d, t, t, t);
        LINE("%s.xy = %s.yz - %s.xx", t, d, d);
        LINE("%s.z = %s", t, bumpHeight());
        LINE("%s.xyz = normalize( %s.xyz )", d, t);
        return d;
    }

    // A bilinearly filtered normal from the alpha heights around the
    // coordinate: four corner normals of three taps each.
    const char* bump()
    {
        // The single argument is taken as everything between the parentheses of the call's text,
        // not from the split argument list.
        std::string argument = strParenthesesContent(call->text);
        if (!shaderIsSimpleTerm(argument.c_str())) return failBuiltinSyntax(call);
        const char* uv = resolveShaderOperandPlain(c, argument.c_str());
        if (!isScalarOrPairOperand(c, uv)) c->modifierError = 1;
        char* u = takeShaderTemporary(c, "");
        char* g = takeShaderTemporary(c, "");
        char* t = takeShaderTemporary(c, "");
        // Leaves d unassigned when the tiled functions cannot be used, after the operand has been
        // checked and three temporaries taken.
        if (!c->tiledTechnique || !c->pixelFunctionsDone) return d;
        // Each row is one corner: its own texel, the next one along x, the next one along y. The
        // rows start at (-1,-1), (0,-1), (-1,0) and (0,0) texels from the snapped coordinate.
        static const char* const taps[4][3] = {
            {"-SIZEDESTZ.z,-SIZEDESTZ.w", "0.0,-SIZEDESTZ.w", "-SIZEDESTZ.z,0.0"},
            {"0.0,-SIZEDESTZ.w", "SIZEDESTZ.z,-SIZEDESTZ.w", "0.0,0.0"},
            {"-SIZEDESTZ.z,0.0", "0.0,0.0", "-SIZEDESTZ.z,SIZEDESTZ.w"},
            {"0.0,0.0", "SIZEDESTZ.z,0.0", "0.0,SIZEDESTZ.w"},
        };
        static const char* const highLevelTaps[4][3] = {
            {"-SIZEDESTZ.z,-SIZEDESTZ.w", "0.0f,-SIZEDESTZ.w", "-SIZEDESTZ.z,0.0f"},
            {"0.0f,-SIZEDESTZ.w", "SIZEDESTZ.z,-SIZEDESTZ.w", "0.0f,0.0f"},
            {"-SIZEDESTZ.z,0.0f", "0.0f,0.0f", "-SIZEDESTZ.z,SIZEDESTZ.w"},
            {"0.0f,0.0f", "SIZEDESTZ.z,0.0f", "0.0f,SIZEDESTZ.w"},
        };
        // Must stay in the row order of the tap tables, since one index selects both; a10 is the
        // step along x and a01 the step along y.
        static const char* const corners[4] = {"a00", "a10", "a01", "a11"};
        bool hl = highLevel();
        int k = nextBuiltinLocalNumber(c);
        LINE(hl ? "float3 a00_%d,a10_%d,a11_%d,a01_%d" : "vec3 a00_%d,a10_%d,a11_%d,a01_%d", k, k, k, k);
        // Snaps the coordinate to the texel grid: with 8 texels, 0.3 * 8 = 2.4, floored to 2,
        // gives 0.25. g must keep this value throughout the loop below.
        LINE(hl ? "%s.xy = floor(%s.xy * SIZEDESTZ.xy) * SIZEDESTZ.zw"
                : "%s.xy = ( floor(%s.xy * SIZEDESTZ.xy ) )* SIZEDESTZ.zw",
             g, uv);
        for (int corner = 0; corner < 4; corner++) {
            for (int tap = 0; tap < 3; tap++) {
                if (hl) LINE("%s.xy = %s.xy+float2(%s)", t, g, highLevelTaps[corner][tap]);
                else LINE("%s.xy = %s.xy+vec2(%s)", t, g, taps[corner][tap]);
                LINE("%s = TiledSample0(%s.xy)", t, t);
                // Tap 0 goes to u.x, tap 1 to u.y and tap 2 to u.z, so the subtraction after the
                // loop gets the x and y slopes against the corner's own height.
                LINE("%s.%c = %s.a", u, "xyz"[tap], t);
            }
            LINE("%s.xy = %s.yz - %s.xx", t, u, u);
            LINE(hl && corner == 3 ? "%s.z = %sf" : "%s.z = %s", t, bumpHeight());
            LINE("%s_%d.xyz = normalize( %s.xyz )", corners[corner], k, t);
        }
        // g now changes meaning, from snapped coordinate to whole texel index, so this has to come
        // after the last tap.
        LINE("%s.xy = floor(%s.xy * SIZEDESTZ.xy )", g, uv);
        // Leaves the position inside the texel as the blend weight: 2.4 - 2 = 0.4.
        LINE("%s.xy = %s.xy * SIZEDESTZ.xy - %s.xy", t, uv, g);
        // Blends the upper pair along x; a weight of 0.4 takes 60 percent of a00 and 40 percent of
        // a10. The next line does the same for the lower pair and reuses g, whose index is no
        // longer needed.
        LINE("%s.xyz = a00_%d.xyz + %s.x*(a10_%d.xyz - a00_%d.xyz)", u, k, t, k, k);
        LINE("%s.xyz = a01_%d.xyz + %s.x*(a11_%d.xyz - a01_%d.xyz)", g, k, t, k, k);
        // Blends the two rows along y to finish the bilinear filter.
        LINE("%s.xyz = %s.xyz + %s.y*(%s.xyz - %s.xyz)", d, u, t, g, u);
        // Turns the x and y tilt round and shrinks z, which makes the relief stronger once
        // normalised. The z factor is 0.2 for HLSL and Metal and 0.6 for GLSL.
        if (hl) LINE("%s.xyz *= float3(-1.0f,-1.0f,0.2f)", d);
        else LINE("%s.xyz *= vec3(-1.0,-1.0,0.6)", d);
        LINE("%s.xyz = normalize( %s.xyz )", d, d);
        return d;
    }

    // Emits the upscaling pass: constants first, then the integer output position, then the filter
    // call that depends on both. The filter yields three colour components, so alpha is set to 1.
    const char* easu()
    {
        // Marks the pass as using the first FSR stage; fsrRCAS stores 2 in the same field, so the
        // later call in a pass decides.
        c->fsrPass = 1;
        std::string argument = strParenthesesContent(call->text);
        const char* uv = resolveShaderOperandPlain(c, argument.c_str());
        if (!isScalarOrPairOperand(c, uv)) c->modifierError = 1;
        int k = nextBuiltinLocalNumber(c);
        LINE("FsrEasuCon(SIZETEX.x,SIZETEX.y,SIZETEX.x,SIZETEX.y,SIZEDEST.x,SIZEDEST.y)");
        LINE("AU2 gxy_%d = AU2(%s.xy * SIZEDEST.xy)", k, uv);
        LINE("AF3 col_%d = FsrEasuF(gxy_%d)", k, k);
        LINE(highLevel() ? "%s = float4(col_%d.xyz,1.0f)" : "%s = vec4(col_%d.xyz,1.0)", d, k);
        return d;
    }

    const char* rcas()
    {
        c->fsrPass = 2;
        const char* uv = coordinate(call->arguments[1]);
        // This local hides the sharpness() function above: the script's first argument is used
        // here, while the automatic sharpening in fsrRead uses the tunable text.
        const char* sharpness = prepareBuiltinOperand(call, call->arguments[0], false);
        int k = nextBuiltinLocalNumber(c);
        LINE("FsrRcasCon(%s)", sharpness);
        LINE("AU2 gxy_%d = AU2(%s.xy * SIZEDEST.xy)", k, uv);
        LINE("AF3 col_%d = FsrRcasF(gxy_%d)", k, k);
        LINE(highLevel() ? "%s = float4(col_%d.xyz,1.0f)" : "%s = vec4(col_%d.xyz,1.0)", d, k);
        return d;
    }

    // The assembly forms: phase and the assembly sample (recognised while
    // highLevelShaders is clear), and the single "texld" line of every
    // high-level read on the D3D assembly (none on ARB, none for sample.X).
    const char* assembly(const char* name)
    {
        bool arb = call->target == kBuiltinArb;
        if (strcmp(name, "phase") == 0) {
            if (!arb) {
                emitShaderLine(c, list, "phase");
                // Remembered so that a later sample with a register coordinate does not emit a
                // second phase line.
                c->phaseEmitted = 1;
            }
            return kBuiltinNotTaken;  // the text goes on to the later rows
        }
        if (call->row->scope == kBuiltinAssemblyOnly) {  // sample (n, c)
            int n = samplerNumber(call->arguments[0]);
            const char* uv = resolveShaderOperandPlain(c, call->arguments[1]);
            if (arb) {
                LINE("TEX %s,%s,texture[%d],2D", d, uv, n);
                return d;
            }
            if (n > 5) {  // ps.1.4 reads into r0 to r5 only
                setShaderSyntaxError(c, c->currentStatement);
                return d;
            }
            // In ps.1.4 the number of the texld target register also selects the sampler, so the
            // result is that register and not d: sample(3,t0) emits "texld r3,t0" and returns
            // "r3".
            const char* target = pooledShaderFormat("r%d", n);
            // A coordinate held in an r register makes a dependent read, which ps.1.4 allows in
            // the second phase only, so the phase marker is put in front once.
            if (uv[0] == 'r' && !c->phaseEmitted) {
                emitShaderLine(c, list, "phase");
                c->phaseEmitted = 1;
            }
            LINE("texld %s,%s", target, uv);
            return target;
        }
        // The tiled bump, FSR and gather forms exist on the high-level
        // targets only (the FSR calls still choose the pass's FSR texts).
        if (strcmp(name, "fsrEASU") == 0) c->fsrPass = 1;
        if (strcmp(name, "fsrRCAS") == 0) c->fsrPass = 2;
        // The ten-character comparison excludes samplebump and samplebumpy together; names such as
        // phase or gatherRed fail the first test.
        bool read = strncmp(name, "sample", 6) == 0 && strncmp(name, "samplebump", 10) != 0;
        if (arb || !read || strcmp(name, "sample.") == 0) return d;
        int n = samplerNumber(call->arguments[0]);
        const char* uv = prepareBuiltinOperand(call, call->arguments[1], true);
        LINE("texld %s,%s,s%d", d, uv, n);
        return d;
    }

    // Puts one channel of four neighbouring texels into x, y, z and w of d. channel is a ready
    // swizzle such as ".r", appended to each read.
    const char* gather(const char* channel)
    {
        int n = samplerNumber(call->arguments[0]);
        const char* uv = coordinate(call->arguments[1]);
        // Looked up before the branches so that an unbound sampler is reported even where the
        // numbered form makes no use of the name.
        const char* map = texture(n, false);
        // The order fixes which texel lands in which component: lower left, lower right, upper
        // right, upper left for x, y, z, w, with y growing downwards. The signs table below spells
        // out the same order.
        static const char* const offsets[4] = {"-0.5,0.5", "0.5,0.5", "0.5,-0.5", "-0.5,-0.5"};
        int k = nextBuiltinLocalNumber(c);
        if (highLevel()) {
            // Each call declares its own local (gth_%d), as on GLSL.
            LINE("float4 gth_%d", k);
            bool numbered = !metal() && !c->highLevelTarget;
            int sampler = numbered ? numberedSampler(n, false) : 0;
            static const char* const signs[4][2] = {{"-", "+"}, {"+", "+"}, {"+", "-"}, {"-", "-"}};
            for (int i = 0; i < 4; i++) {
                char component = "xyzw"[i];
                if (numbered) {
                    // Flooring gives the texel edge and the half reaches the centres on both
                    // sides: 10.3 floors to 10, and 9.5 and 10.5 are the centres of texels 9 and
                    // 10.
                    LINE("gth_%d.x = floor(%s.x * SIZETEX.x) %s 0.5", k, uv, signs[i][0]);
                    LINE("gth_%d.y = floor(%s.y * SIZETEX.y) %s 0.5", k, uv, signs[i][1]);
                    LINE("%s.%c = tex2D(s%d, gth_%d.xy * SIZETEX.zw)%s", d, component, sampler, k, channel);
                } else {
                    LINE("gth_%d.xy = floor(%s.xy * SIZETEX.xy) +float2(%s)", k, uv, offsets[i]);
                    LINE("%s.%c = %s.Sample(smp, gth_%d.xy * SIZETEX.zw)%s", d, component, map, k, channel);
                }
            }
            return d;
        }
        LINE("vec4 gth_%d", k);
        for (int i = 0; i < 4; i++) {
            LINE("gth_%d.xy = floor(%s.xy * SIZETEX.xy) + vec2(%s)", k, uv, offsets[i]);
            // SIZETEX.zw brings the texel position back to the 0 to 1 range for the read, and each
            // pass of the loop fills one component of d.
            LINE("%s.%c = texture2D(%s, gth_%d.xy * SIZETEX.zw)%s", d, "xyzw"[i], map, k, channel);
        }
        return d;
    }
};

}  // namespace

// The entry point for all sampling rows. The assembly targets are split off first, since the
// handlers after that emit high-level syntax.
const char* builtinSampling(ShaderBuiltinCall* call)
{
    Sampling s{call, call->compiler, call->list, call->destination};
    const char* name = call->row->name;
    if (call->target == kBuiltinArb || call->target == kBuiltinAssembly) return s.assembly(name);
    // These rows have a meaning in assembly only; other targets emit nothing and get the
    // destination back.
    if (strcmp(name, "phase") == 0 || call->row->scope == kBuiltinAssemblyOnly) return s.d;
    // A trailing dot marks a row whose swizzle follows in the script's text, so it has to be
    // caught before the fallback, which knows no swizzles.
    if (name[strlen(name) - 1] == '.') return s.swizzled(name);
    if (strcmp(name, "sampleLOD") == 0) {
        int n = s.samplerNumber(call->arguments[0]);
        const char* uv = s.coordinate(call->arguments[1]);
        if (s.highLevel()) s.highLevelRead(s.d, n, uv, false, true);
        else s.read(n, uv, false, false);
        return s.d;
    }
    if (strcmp(name, "samplebumpy") == 0) return s.bumpy();
    if (strcmp(name, "samplebump") == 0) return s.bump();
    if (strcmp(name, "sampleVSOffsetClamp") == 0) return s.offset(true);
    if (strcmp(name, "sampleVSOffset") == 0) return s.offset(false);
    if (strcmp(name, "fsrEASU") == 0) return s.easu();
    if (strcmp(name, "fsrRCAS") == 0) return s.rcas();
    if (strcmp(name, "gatherRed") == 0) return s.gather(".r");
    if (strcmp(name, "gatherGreen") == 0) return s.gather(".g");
    if (strcmp(name, "gatherBlue") == 0) return s.gather(".b");
    // Takes every name not matched above. plain() skips six characters without checking them, so a
    // new row that does not begin with "sample" needs its own test before this line.
    return s.plain(name);
}
