// The built-in functions of the shader-script language. The translator tries
// them after the [MACROS] and routine calls and the constructors, row by row
// in the table's order; the first row that takes the text writes its lines.
// A row names its built-in, how the name is recognised, the argument form the
// call path prepares for it and its line formats per target; a text no row
// takes ends in the operand fall-through (it is resolved whole as an operand).
#pragma once

#include <cstdint>

#include "render/shaderscript/shader_compiler.h"

enum ShaderBuiltinMatch : uint8_t {
    kBuiltinMatchCall,    // the text begins with the name followed by "("
    kBuiltinMatchPrefix,  // the text begins with the name ("sample.", "SecondarySign")
};

enum ShaderBuiltinForm : uint8_t {
    kBuiltinFormNone,               // the argument list is not read
    kBuiltinFormList,               // exactly argumentCount arguments, kept as written
    kBuiltinFormOperand,            // one operand: resolved, or translated into a temporary
                                    // given the destination's width
    kBuiltinFormOperandUnswizzled,  // one operand, its temporary left without a swizzle
    kBuiltinFormComma,              // argumentCount arguments split at the first commas
                                    // outside parentheses, kept as written
};

// Where a row is recognised.
enum ShaderBuiltinScope : uint8_t {
    kBuiltinEveryTarget,
    kBuiltinHighLevelOnly,  // while highLevelShaders is set (the sampling built-ins)
    kBuiltinAssemblyOnly,   // while it is clear
};

enum ShaderBuiltinTarget : uint8_t {
    kBuiltinGlsl,
    kBuiltinHlsl,
    kBuiltinMetal,
    kBuiltinArb,
    kBuiltinAssembly,
    kBuiltinCpu,
    kShaderBuiltinTargets
};

constexpr int kShaderBuiltinArguments = 8;

struct ShaderBuiltin;

// One call of a built-in, as the row's translate routine receives it.
struct ShaderBuiltinCall {
    ShaderCompiler* compiler;
    const ShaderBuiltin* row;
    const char* text;   // the whole call, outer parentheses removed
    char* destination;  // D, kShaderOperandSize bytes
    TextLineList* list;
    ShaderBuiltinTarget target;
    int argumentCount;
    const char* arguments[kShaderBuiltinArguments];  // prepared by the row's form
};

struct ShaderBuiltin {
    const char* name;  // null ends the table
    ShaderBuiltinMatch match;
    ShaderBuiltinForm form;
    uint8_t argumentCount;  // the list and comma forms
    uint8_t nonEmpty;       // the operand forms: an empty argument list is refused
    ShaderBuiltinScope scope;
    // The lines of each target, null-terminated; null where the target has
    // no form. Without a translate routine each line is formatted with D and
    // then the arguments, in that order.
    const char* const* formats[kShaderBuiltinTargets];
    // Writes the lines and gives the result; null: the formats are written
    // and the result is D.
    const char* (*translate)(ShaderBuiltinCall* call);
};

// The rows, in the order they are tried; the last row has a null name.
extern const ShaderBuiltin shaderBuiltinTable[];

ShaderBuiltinTarget shaderBuiltinTarget(const ShaderCompiler* compiler);
// The row of the table that takes text on the compiler's target, or null.
const ShaderBuiltin* findShaderBuiltin(const ShaderCompiler* compiler, const char* text);
// Prepares the arguments of the row's form and writes the call; the result.
// A list built-in with an empty or miscounted argument list, or a refused
// empty operand, sets parametersError and syntaxError and gives ""; a comma
// form without its comma sets syntaxError and gives "".
const char* translateShaderBuiltinRow(ShaderCompiler* compiler, const ShaderBuiltin* row, const char* text,
                                      char* destination, TextLineList* list);
// An argument as an operand: a simple term resolved, anything else
// translated into a new temporary (given the destination's width when widen
// is set); for the rows' own argument orders.
const char* prepareBuiltinOperand(ShaderBuiltinCall* call, const char* argument, bool widen);
// Writes one of the program's own line formats with D and the arguments.
void emitBuiltinLine(ShaderBuiltinCall* call, const char* format);

// A translate routine gives this when its extra condition fails (scale, load,
// iter): the text is tried against the later rows.
extern const char kBuiltinNotTaken[];
// The row of the table after `after` (the first row when null) that takes
// text, or null.
const ShaderBuiltin* findShaderBuiltinAfter(const ShaderCompiler* compiler, const char* text,
                                            const ShaderBuiltin* after);
// The list failure: parametersError and syntaxError, the call's text kept in
// parametersErrorText when that is empty; "".
const char* failBuiltinList(ShaderBuiltinCall* call);
// syntaxError naming the statement; "".
const char* failBuiltinSyntax(ShaderBuiltinCall* call);
// The CPU list's form of a built-in (shader_cpu_writer.cpp): its
// instructions, or a syntax error for a built-in the list has no form for.
const char* translateCpuBuiltin(ShaderBuiltinCall* call);
// The number that keeps the locals a built-in declares on each call apart
// ("vec4 gth_3"): one more on every call of a compile.
int nextBuiltinLocalNumber(ShaderCompiler* compiler);

// The translate routines of the rows, one per family (each finds the
// built-in by the row's name). Sampling, tiled bump, FSR and gather:
const char* builtinSampling(ShaderBuiltinCall* call);
// Products, dot and load forms, fall-off ranges, fractions, comparisons,
// interpolation, vectors, unary math and trigonometry:
const char* builtinMath(ShaderBuiltinCall* call);
// The engine's own library:
const char* builtinEngine(ShaderBuiltinCall* call);
