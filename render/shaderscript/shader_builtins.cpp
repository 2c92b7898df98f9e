// The built-in table and the call path that prepares a row's arguments.
#include "render/shaderscript/shader_builtins.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/text_scan.h"
#include "render/shaderscript/shader_internal.h"

// The rows in the order they are tried: the sampling built-ins (all but the
// first two need the high-level switch; those two are the assembly forms),
// the arithmetic and math built-ins, then the engine's own library. A row's
// lines are written by its family's translate routine.
const ShaderBuiltin shaderBuiltinTable[] = {
    {"phase", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinAssemblyOnly, {}, builtinSampling},
    {"sample", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinAssemblyOnly, {}, builtinSampling},
    {"sampleVShalf.", kBuiltinMatchPrefix, kBuiltinFormComma, 2, 0, kBuiltinHighLevelOnly, {}, builtinSampling},
    {"samplesecondaryVShalf16", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinHighLevelOnly, {}, builtinSampling},
    {"sampleVShalf16", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinHighLevelOnly, {}, builtinSampling},
    {"samplehalf16", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinHighLevelOnly, {}, builtinSampling},
    {"samplehalf.", kBuiltinMatchPrefix, kBuiltinFormComma, 2, 0, kBuiltinHighLevelOnly, {}, builtinSampling},
    {"sample.", kBuiltinMatchPrefix, kBuiltinFormComma, 2, 0, kBuiltinHighLevelOnly, {}, builtinSampling},
    {"sampleLOD", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinHighLevelOnly, {}, builtinSampling},
    {"samplebumpy", kBuiltinMatchCall, kBuiltinFormComma, 3, 0, kBuiltinHighLevelOnly, {}, builtinSampling},
    {"samplebump", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinHighLevelOnly, {}, builtinSampling},
    {"samplehalf", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinHighLevelOnly, {}, builtinSampling},
    {"sampleVSOffsetClamp", kBuiltinMatchCall, kBuiltinFormComma, 3, 0, kBuiltinHighLevelOnly, {}, builtinSampling},
    {"sampleVSOffset", kBuiltinMatchCall, kBuiltinFormComma, 3, 0, kBuiltinHighLevelOnly, {}, builtinSampling},
    {"sampleVShalf", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinHighLevelOnly, {}, builtinSampling},
    {"samplesecondaryVShalf", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinHighLevelOnly, {}, builtinSampling},
    {"samplesecondaryVS", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinHighLevelOnly, {}, builtinSampling},
    {"sampleVS", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinHighLevelOnly, {}, builtinSampling},
    {"samplesecondaryhalf16", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinHighLevelOnly, {}, builtinSampling},
    {"samplesecondaryhalf", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinHighLevelOnly, {}, builtinSampling},
    {"samplesecondary", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinHighLevelOnly, {}, builtinSampling},
    {"sample", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinHighLevelOnly, {}, builtinSampling},
    {"fsrEASU", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinHighLevelOnly, {}, builtinSampling},
    {"fsrRCAS", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinHighLevelOnly, {}, builtinSampling},
    {"gatherRed", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinHighLevelOnly, {}, builtinSampling},
    {"gatherGreen", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinHighLevelOnly, {}, builtinSampling},
    {"gatherBlue", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinHighLevelOnly, {}, builtinSampling},
    {"mul_x2", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"reciprocal", kBuiltinMatchCall, kBuiltinFormOperand, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"rcp", kBuiltinMatchCall, kBuiltinFormOperand, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"mul_x4", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"mul_sat", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"mul", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"dot_sat", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"dotofbx2", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"dotbx2", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"dot4", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"dot", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"scale", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"HalfScale", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"HalfScaleNormalize", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"HalfScaleNorm", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"FallOffRangeNorm", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"FallOffRangeValue", kBuiltinMatchCall, kBuiltinFormList, 2, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"FallOffRange", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"CompleteFallOffRangeValue", kBuiltinMatchCall, kBuiltinFormList, 3, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"CompleteFallOffRange", kBuiltinMatchCall, kBuiltinFormList, 2, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"load", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"frc", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"fractionnal", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"frac", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"fract", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"cmp", kBuiltinMatchCall, kBuiltinFormComma, 3, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"compare", kBuiltinMatchCall, kBuiltinFormComma, 3, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"refract", kBuiltinMatchCall, kBuiltinFormComma, 3, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"mix_sat", kBuiltinMatchCall, kBuiltinFormComma, 3, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"lerp_sat", kBuiltinMatchCall, kBuiltinFormComma, 3, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"mix", kBuiltinMatchCall, kBuiltinFormComma, 3, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"lerp", kBuiltinMatchCall, kBuiltinFormComma, 3, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"smoothstep", kBuiltinMatchCall, kBuiltinFormComma, 3, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"coord", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"normalise", kBuiltinMatchCall, kBuiltinFormOperand, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"normalize", kBuiltinMatchCall, kBuiltinFormOperand, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"norme", kBuiltinMatchCall, kBuiltinFormOperand, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"norm", kBuiltinMatchCall, kBuiltinFormOperand, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"normecarree", kBuiltinMatchCall, kBuiltinFormOperandUnswizzled, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"inv", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"lit", kBuiltinMatchCall, kBuiltinFormOperand, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"bx2", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"log2", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"log", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"exp2", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"exp", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"abs", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"tgt", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"tangent", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"reflect", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"mod", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"iter", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"floor", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"mirror", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"trunc", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"round", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"degrees", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"radians", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"rsq", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"rsqrt", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"sqrt", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"atan2", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"atan", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"tanh", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"tan", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"asin", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"sinh", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"sin", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"acos", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"cosh", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"cos", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinMath},
    {"normal_interpolation", kBuiltinMatchCall, kBuiltinFormList, 5, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"interpolation", kBuiltinMatchCall, kBuiltinFormList, 5, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"normal_interpolate_base", kBuiltinMatchCall, kBuiltinFormList, 3, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"normal_interpolate", kBuiltinMatchCall, kBuiltinFormList, 4, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"interpolate_base", kBuiltinMatchCall, kBuiltinFormList, 3, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"interpolate", kBuiltinMatchCall, kBuiltinFormList, 4, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"getImpostorPosition", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"getImpostorRadius", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"clamp", kBuiltinMatchCall, kBuiltinFormComma, 3, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"borderize", kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"sat", kBuiltinMatchCall, kBuiltinFormOperand, 0, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"saturate", kBuiltinMatchCall, kBuiltinFormOperand, 0, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"RGBToIntensity", kBuiltinMatchCall, kBuiltinFormOperandUnswizzled, 0, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"SignedValue16ToRGB", kBuiltinMatchCall, kBuiltinFormOperand, 0, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"RGBToSignedValue16", kBuiltinMatchCall, kBuiltinFormOperand, 0, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"RGBToTwoValue16", kBuiltinMatchCall, kBuiltinFormOperand, 0, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"TwoValue16ToRGB", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"halfValue16ToRGB", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"Value16ToRGB.", kBuiltinMatchPrefix, kBuiltinFormOperand, 0, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"Value16ToRGB", kBuiltinMatchCall, kBuiltinFormOperand, 0, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"RGBToValue16.", kBuiltinMatchPrefix, kBuiltinFormOperand, 0, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"RGBToValue16", kBuiltinMatchCall, kBuiltinFormOperand, 0, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"SignedValueToRGB", kBuiltinMatchCall, kBuiltinFormOperand, 0, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"RGBToSignedValue", kBuiltinMatchCall, kBuiltinFormOperand, 0, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"ValueToRGB", kBuiltinMatchCall, kBuiltinFormOperand, 0, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"RGBToValue", kBuiltinMatchCall, kBuiltinFormOperand, 0, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"ConvertClipZ", kBuiltinMatchCall, kBuiltinFormOperand, 0, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"QuarterInterpolateSin", kBuiltinMatchCall, kBuiltinFormList, 7, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"QuarterInterpolate", kBuiltinMatchCall, kBuiltinFormList, 6, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"Quarter", kBuiltinMatchCall, kBuiltinFormList, 6, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"RelativeToNormal", kBuiltinMatchCall, kBuiltinFormList, 2, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"NormalReflection", kBuiltinMatchCall, kBuiltinFormList, 3, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"ProcessShadowCoord", kBuiltinMatchCall, kBuiltinFormList, 1, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"EyePositionRelative", kBuiltinMatchCall, kBuiltinFormList, 3, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"DisplacementOffset", kBuiltinMatchCall, kBuiltinFormList, 2, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"AddDisplacementOffset", kBuiltinMatchCall, kBuiltinFormList, 2, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"CalculateShadowMappingIntegrate",
     kBuiltinMatchCall,
     kBuiltinFormList,
     3,
     0,
     kBuiltinEveryTarget,
     {},
     builtinEngine},
    {"CalculateShadowMapping", kBuiltinMatchCall, kBuiltinFormList, 3, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"BoundsViewIntegrate",
     kBuiltinMatchCall,
     kBuiltinFormOperandUnswizzled,
     0,
     1,
     kBuiltinEveryTarget,
     {},
     builtinEngine},
    {"BoundsViewAffect",
     kBuiltinMatchCall,
     kBuiltinFormOperandUnswizzled,
     0,
     1,
     kBuiltinEveryTarget,
     {},
     builtinEngine},
    {"BoundsView", kBuiltinMatchCall, kBuiltinFormOperandUnswizzled, 0, 1, kBuiltinEveryTarget, {}, builtinEngine},
    {"ScaleToSecondary", kBuiltinMatchCall, kBuiltinFormOperand, 0, 1, kBuiltinEveryTarget, {}, builtinEngine},
    {"SecondarySign", kBuiltinMatchPrefix, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"max", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"equation", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"plane", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"min", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"pow", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"sge", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {"slt", kBuiltinMatchCall, kBuiltinFormComma, 2, 0, kBuiltinEveryTarget, {}, builtinEngine},
    {nullptr, kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, nullptr},
};

// Reduces the compiler's settings to one target value. translateShaderBuiltinRow takes it once per
// call and uses it both to choose a path and as the index into a row's formats, so a new target
// value needs a slot there and a place in that routine's target tests.
ShaderBuiltinTarget shaderBuiltinTarget(const ShaderCompiler* c)
{
    // For target 1 the switch is highLevelShaders, the same flag that filters rows by scope in
    // findShaderBuiltinAfter. GLSL therefore goes with the high-level rows and ARB with the
    // assembly-only ones.
    if (c->target == 1) return c->highLevelShaders ? kBuiltinGlsl : kBuiltinArb;
    if (c->target == 0) {
        // For target 0 the choice rests on shaderModel3, not on highLevelShaders. metalTarget is
        // looked at only once shaderModel3 is set, so without that flag the answer is the assembly
        // form whatever metalTarget says.
        if (!c->shaderModel3) return kBuiltinAssembly;
        return c->metalTarget ? kBuiltinMetal : kBuiltinHlsl;
    }
    // Every target value other than 0 and 1 lands here and is treated as the CPU list.
    return kBuiltinCpu;
}

// A marker known by its address, not by its text. A translate routine returns this very array to
// decline a call, and translateShaderBuiltinRow compares pointers to notice it, so a copy of the
// contents would not be recognised.
const char kBuiltinNotTaken[] = "";

// Walks the table from the row behind the given one, or from the top when that is null, and
// returns the first row that fits both the compiler's mode and the text. A caller whose row
// declined the call can pass that row back and go on without meeting it again. The row passed in
// must be a real table row, not the terminator, because the walk starts one past it. Null means
// that no further row fits.
const ShaderBuiltin* findShaderBuiltinAfter(const ShaderCompiler* c, const char* text, const ShaderBuiltin* after)
{
    for (const ShaderBuiltin* row = after ? after + 1 : shaderBuiltinTable; row->name; row++) {
        // The scope test is what lets one name stand in the table twice. With highLevelShaders on,
        // the assembly-only "sample" near the top is skipped and the later high-level "sample" row
        // answers. With it off, the early row answers and the later one is passed over.
        if (row->scope == kBuiltinHighLevelOnly && !c->highLevelShaders) continue;
        if (row->scope == kBuiltinAssemblyOnly && c->highLevelShaders) continue;
        // Call rows and prefix rows are told apart here. The prefix kind serves the names ending
        // in a dot, such as "sample.", and SecondarySign, where the text goes on after the name in
        // a way the table does not spell out. A prefix row accepts whatever begins with its name,
        // so its place in the table matters more than that of a call row.
        bool match =
            row->match == kBuiltinMatchCall ? strStartsWithCall(text, row->name) : strStartsWith(text, row->name);
        // The first fit wins, so moving a row can change which routine translates a text that more
        // than one row accepts.
        if (match) return row;
    }
    return nullptr;
}

// Starts the search at the top of the table. Use findShaderBuiltinAfter to go on from a row that
// was already tried.
const ShaderBuiltin* findShaderBuiltin(const ShaderCompiler* c, const char* text)
{
    return findShaderBuiltinAfter(c, text, nullptr);
}

// Increments before returning, so successive calls give rising numbers and a counter at 0 yields 1
// first. The counter belongs to the compiler and not to a single call, which keeps numbers from
// two built-ins in the same shader apart while the counter is not reset.
int nextBuiltinLocalNumber(ShaderCompiler* c) { return ++c->builtinLocalCount; }

// Records the error against the current statement and gives back a non-null text, so a caller can
// fail with a single return. Non-null matters for a translate routine: translateShaderBuiltinRow
// replaces a null result with the destination, which would look like success.
const char* failBuiltinSyntax(ShaderBuiltinCall* call)
{
    setShaderSyntaxError(call->compiler, call->compiler->currentStatement);
    return "";
}

// The failure for a wrong argument list. Unlike failBuiltinSyntax it also raises parametersError
// and keeps the text of the call for the message.
const char* failBuiltinList(ShaderBuiltinCall* call)
{
    ShaderCompiler* c = call->compiler;
    c->parametersError = 1;
    setShaderSyntaxError(c, c->currentStatement);
    // Only the first offending call is kept. Once the buffer holds text, later failures leave it
    // alone, so the message names the call where the trouble began.
    if (!c->parametersErrorText[0]) copyShaderText(c->parametersErrorText, kShaderErrorTextSize, call->text);
    return "";
}

// Turns one argument into something that can stand as an operand in a line. A simple term is
// resolved directly and takes no temporary. Anything else is translated into a fresh temporary,
// and the lines for that go to the call's list at once, ahead of the lines the built-in itself
// writes, so the value is ready when it is read.
const char* prepareBuiltinOperand(ShaderBuiltinCall* call, const char* argument, bool widen)
{
    ShaderCompiler* c = call->compiler;
    if (shaderIsSimpleTerm(argument)) return resolveShaderOperandPlain(c, argument);
    char* temporary = takeShaderTemporary(c, "");
    // The swizzle has to be added before the translation, because the temporary's text is what the
    // expression is told to write to. It is derived from the call's destination. The unswizzled
    // form passes false here, as RGBToIntensity and normecarree do, and the temporary keeps its
    // bare name.
    if (widen) appendSourceSwizzle(c, call->destination, temporary, kScanSlotSize);
    return translateShaderExpression(c, argument, temporary, call->list);
}

// Fills one line template and sends it to the call's list. The first string conversion takes the
// destination and the following ones take arguments 0 to 7 in order, so a template may hold at
// most nine conversions, each of them for a string.
void emitBuiltinLine(ShaderBuiltinCall* call, const char* format)
{
    const char* a[kShaderBuiltinArguments];
    // Slots past argumentCount are filled with empty text, because unused entries of
    // call->arguments are null from the zero initialisation and must not reach a string
    // conversion. The array needs at least eight entries, since a[7] is read below whatever the
    // call holds.
    for (int i = 0; i < kShaderBuiltinArguments; i++) a[i] = i < call->argumentCount ? call->arguments[i] : "";
    char line[kShaderLineSize];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // Values that a template does not mention are simply ignored by snprintf, which lets one call
    // serve templates with any smaller number of conversions.
    int n = snprintf(line, sizeof line, format, call->destination, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
#pragma GCC diagnostic pop
    // snprintf returns the length the full text would have had, without the terminating zero. A
    // result equal to the buffer size is therefore already one character too long, hence the >=
    // test. A line cut short in this way is still passed on, and the recorded error is what marks
    // the statement as failed.
    if (n < 0 || n >= (int)sizeof line) setShaderSyntaxError(call->compiler, call->compiler->currentStatement);
    emitShaderStatement(call->compiler, call->list, line);
}

namespace {

// The engine rows with assembly forms: the range functions, the planes, the
// impostor radius and the blends.
bool assemblyEngineRow(const char* name)
{
    // These names are compared whole, so "sat" does not let in another row that merely starts with
    // it. An engine row that gains an assembly form must be added here, or
    // translateShaderBuiltinRow goes on refusing it for ARB and assembly.
    for (const char* row : {"max", "min", "sge", "slt", "equation", "plane", "clamp", "borderize", "sat", "saturate",
                            "getImpostorRadius"})
        if (strcmp(name, row) == 0) return true;
    // Leaving out the first letter catches both spellings of the word, with a small or a capital
    // i: interpolate, interpolation, normal_interpolate_base and the rest. That also catches
    // QuarterInterpolate and QuarterInterpolateSin, which is why names starting with Quarter are
    // taken out again.
    return strstr(name, "nterpolat") && strncmp(name, "Quarter", 7) != 0;  // the blends
}

}  // namespace

// Carries one matched call from its text to its lines: the arguments are cut up according to the
// row's form, the target decides which path may handle them, and the row's routine or its
// templates write the lines. The answer is the text to use as the call's value, often the
// destination itself, or kBuiltinNotTaken when the routine declines. After a failure the error is
// in the compiler's state, so the returned text alone does not show it.
const char* translateShaderBuiltinRow(ShaderCompiler* c, const ShaderBuiltin* row, const char* text, char* destination,
                                      TextLineList* list)
{
    // Zeroing leaves argumentCount at 0 and the argument pointers null, which is the state a row
    // of the None form hands to its routine.
    ShaderBuiltinCall call = {};
    call.compiler = c;
    call.row = row;
    call.text = text;
    call.destination = destination;
    call.list = list;
    call.target = shaderBuiltinTarget(c);
    std::string argumentText = strParenthesesContent(text);
    // A fixed array is used because call.arguments holds raw pointers into these strings. They
    // never move while the call runs, but they end with this function, so a routine must not keep
    // or return one of those pointers.
    std::string pieces[kShaderBuiltinArguments];  // the arguments as written live here during the call
    switch (row->form) {
    // Nothing is split for this form. The routine gets no arguments and has call.text to work
    // from.
    case kBuiltinFormNone: break;
    case kBuiltinFormList: {
        // Empty parentheses are refused before any splitting, so a list row needs at least some
        // text even when it takes a single argument, as ProcessShadowCoord does.
        if (argumentText.empty()) return failBuiltinList(&call);
        std::vector<std::string> split = splitShaderArguments(argumentText.c_str());
        // The count must match exactly. CompleteFallOffRangeValue wants 3, so 2 or 4 pieces both
        // fail. The second test protects the fixed arrays filled below, should a row ever ask for
        // more than they hold.
        if ((int)split.size() != row->argumentCount || split.size() > (size_t)kShaderBuiltinArguments)
            return failBuiltinList(&call);
        for (size_t i = 0; i < split.size(); i++) {
            // Copied out of the vector because split ends with this case block, while the pointers
            // are read later by the routine. The pointer is taken only after the copy, since
            // assigning to a string can move its characters.
            pieces[i] = split[i];
            call.arguments[i] = pieces[i].c_str();
        }
        call.argumentCount = (int)split.size();
        break;
    }
    case kBuiltinFormOperand:
    case kBuiltinFormOperandUnswizzled:
        // nonEmpty is set for the three BoundsView rows and ScaleToSecondary. For the other
        // operand rows empty parentheses are no error and pass on as one empty argument.
        if (row->nonEmpty && argumentText.empty()) return failBuiltinList(&call);
        // Preparing the operand may already add lines to the list. This happens before the target
        // is looked at, so those lines can be there even if the call is refused further down.
        call.arguments[0] = argumentText.empty()
                                ? ""
                                : prepareBuiltinOperand(&call, argumentText.c_str(), row->form == kBuiltinFormOperand);
        call.argumentCount = 1;
        break;
    case kBuiltinFormComma: {
        // A comma row splits into at least two pieces and at most as many as the arrays hold.
        int wanted = row->argumentCount < 2 ? 2 : row->argumentCount;
        if (wanted > kShaderBuiltinArguments) wanted = kShaderBuiltinArguments;
        std::string rest = argumentText;
        // Takes one piece fewer than wanted, so the last piece receives whatever remains. With
        // wanted at 3, "a, b, c, d" becomes "a", " b" and " c, d": surplus arguments are not an
        // error here, unlike in the list form, and spaces are kept.
        for (int i = 0; i < wanted - 1; i++) {
            int comma = strFindCharTopLevel(rest.c_str(), ',');
            // Too few commas is a plain syntax error and leaves parametersError alone. A comma at
            // position 0 passes this test and gives an empty piece.
            if (comma < 0) {
                setShaderSyntaxError(c, c->currentStatement);
                return "";
            }
            pieces[i] = rest.substr(0, (size_t)comma);
            call.arguments[i] = pieces[i].c_str();
            // Skips the comma itself. From "a, b, c" the comma at 1 leaves " b, c", and the next
            // one at 2 leaves " c". A comma at the very end leaves an empty rest, which substr
            // allows because the start then equals the length.
            rest = rest.substr((size_t)comma + 1);
        }
        pieces[wanted - 1] = rest;
        call.arguments[wanted - 1] = pieces[wanted - 1].c_str();
        call.argumentCount = wanted;
        break;
    }
    }
    // The CPU list: its own forms, the blends through their routine.
    if (call.target == kBuiltinCpu &&
        !(row->translate == builtinEngine && assemblyEngineRow(row->name) && strstr(row->name, "nterpolat")))
        return translateCpuBuiltin(&call);
    // The assembly targets: a built-in without an assembly form (the value
    // packing, the quarter grids, the shadow-map, bounds and secondary-target
    // tests, the geometry helpers but the impostor radius, pow, SecondarySign,
    // the FSR calls) is refused: its destination would be left unwritten.
    bool assembly = call.target == kBuiltinArb || call.target == kBuiltinAssembly;
    // This comes after the arguments were cut up, so a list row with a wrong count is reported as
    // a parameter error before its missing assembly form is noticed.
    if (assembly && row->translate == builtinEngine && !assemblyEngineRow(row->name)) return failBuiltinSyntax(&call);
    if (assembly && !row->translate && !row->formats[call.target]) return failBuiltinSyntax(&call);
    // The translate routines write the HLSL and Metal forms too.
    bool highLevelForm =
        ((call.target == kBuiltinHlsl || call.target == kBuiltinMetal) && row->translate) ||
        ((call.target == kBuiltinArb || call.target == kBuiltinAssembly) &&
         (row->translate == builtinMath || row->translate == builtinSampling || assemblyEngineRow(row->name))) ||
        (call.target == kBuiltinCpu && row->translate == builtinEngine && assemblyEngineRow(row->name));
    if (call.target != kBuiltinGlsl && !row->formats[call.target] && !highLevelForm) {
        // The FSR calls choose the pass's support functions on every target.
        if (strcmp(row->name, "fsrEASU") == 0) c->fsrPass = 1;
        if (strcmp(row->name, "fsrRCAS") == 0) c->fsrPass = 2;
        return destination;
    }
    if (row->translate) {
        // The count is taken just before the routine runs, so lines written while preparing an
        // operand are not mistaken for lines of the built-in itself. A null list counts as 0 and
        // skips the check below.
        int before = list ? list->count : 0;
        const char* result = row->translate(&call);
        // Tested before anything else is made of the result: a routine that declines may have
        // written nothing, and that must not be taken for a missing assembly form. The caller can
        // then go on with findShaderBuiltinAfter from this row.
        if (result == kBuiltinNotTaken) return kBuiltinNotTaken;
        // A routine may return null as shorthand for a value left in the destination.
        if (!result) result = destination;
        // A row that wrote no line and gives its destination has no form on
        // the assembly target (a sampling variant, for one): refused.
        if (assembly && list && list->count == before && strcmp(result, destination) == 0 && !c->syntaxError &&
            !c->parametersError)
            return failBuiltinSyntax(&call);
        // The result may be a text other than the destination, so the caller has to use what is
        // returned and not assume the destination was written.
        return result;
    }
    // The templates for a target form an array closed by a null pointer and are written in order,
    // one line each. A target without an array writes nothing.
    const char* const* formats = row->formats[call.target];
    for (int i = 0; formats && formats[i]; i++) emitBuiltinLine(&call, formats[i]);
    return destination;
}
