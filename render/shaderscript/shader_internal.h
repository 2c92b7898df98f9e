// Helpers shared by the files of the shader-script compiler: bounded copies,
// locale-free number texts, the error setter, the driver's section readers
// and the line helpers of the statement translation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/shaderscript/shader_compiler.h"

// Copies src into dst (size bytes, always terminated); false when it was cut.
bool copyShaderText(char* dst, int size, const char* src);
// Appends src to the text in dst; false when it was cut.
bool appendShaderText(char* dst, int size, const char* src);
// A heap copy (malloc) of text.
char* duplicateShaderText(const char* text);

// value with the given number of decimals, as "%.*f" in the C locale; the
// length written, or -1 (out emptied) when it does not fit.
int formatShaderFixed(char* out, int size, double value, int decimals);
// Reads a float at text as "%f" does in the C locale (blanks and one sign
// skipped); the characters read, 0 when no number starts there.
int scanShaderFloat(const char* text, float* value);
// Reads a decimal int as "%d" does; the characters read, 0 when none.
int scanShaderInt(const char* text, int* value);

// Sets syntaxError; the error text becomes text when none is set yet.
void setShaderSyntaxError(ShaderCompiler* compiler, const char* text);
// As above, but the error text always becomes text.
void failShaderStatement(ShaderCompiler* compiler, const char* text);

// The [DEFINES] reader: definitions from the cursor up to the next header
// into the tables; false (the compile ends) on a malformed definition.
bool readDefinesSection(ShaderCompiler* compiler, const char* text, int* cursor, uint32_t flags);
// Adds a constant register entry (name, kind word) of count registers; its
// register, or -1 with a syntax error naming the statement.
int addShaderConstant(ShaderCompiler* compiler, const char* name, int32_t kind, int registers, const char* statement);
// Adds a pixel-stage constant; its index, or -1 with a syntax error.
int addPixelConstant(ShaderCompiler* compiler, const char* name, uint8_t kind, const char* statement);
// Adds a name of the pixel stage's uniforms; false with a syntax error.
bool addPixelUniform(ShaderCompiler* compiler, const char* name, const char* statement);
// The built-in uniforms and routines, appended to the first technique's
// first pass's [PSFUNCTIONS] text, and the trigo constants.
void addBuiltinShaderConstants(ShaderCompiler* compiler, uint32_t flags, char** pixelFunctions);
// The model-3 pixel constants of a technique whose mask has 0x8.
void addModel3PixelConstants(ShaderCompiler* compiler, uint32_t flags);
// The GLSL declaration lines of the tables.
void writeGlslDeclarations(ShaderCompiler* compiler);
// The value text of four values ("%3.8f" each, "f" after each with the D3D
// suffix) into out; false when it does not fit.
bool formatShaderValueText(char* out, int size, const float values[4], bool suffix);

// ---------------------------------------------------------------------------
// Line helpers of the statement translation and the program writers.

// True when word occurs in text as a whole identifier.
bool containsShaderWord(const char* text, const char* word);
// A GL line that opens or closes a block (a brace first or last) or holds
// one of the words for, while, if, else takes no ";".
bool shaderLineTakesNoTerminator(const char* text);
// Formats a line with one of the program's own formats and emits it with
// emitShaderStatement or emitShaderLine; a line that does not fit is a syntax
// error naming the statement being translated.
void emitStatementf(ShaderCompiler* compiler, TextLineList* list, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void emitLinef(ShaderCompiler* compiler, TextLineList* list, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// A pooled copy of text; a text that does not fit its slot marks the pool.
char* pooledShaderText(const char* text);
char* pooledShaderFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends a text to a pooled string or an operand buffer (kScanSlotSize
// bytes); a text that does not fit marks the pool.
void appendOperandText(char* operand, const char* text);
// ".x", ".xy", ".xyz" for 1 to 3 components, "" otherwise.
const char* shaderWidthSuffix(int width);
// The length of the operand's swizzle (the text after its top-level "."),
// -1 without one.
int operandSwizzleLength(const char* operand);
// A new temporary "r%d" followed by suffix in a pooled string; when none is
// free, a syntax error and "".
char* takeShaderTemporary(ShaderCompiler* compiler, const char* suffix);
// Splits text at its commas outside parentheses; an empty text gives none.
std::vector<std::string> splitShaderArguments(const char* text);
// Splits text at line feeds and blanks into its statements.
std::vector<std::string> splitShaderStatements(const char* text);
// Marks every register the statement names (r0 to r31) as taken.
void reserveNamedRegisters(ShaderCompiler* compiler, const char* statement);
// The FSR support texts of the fragment program of a pass, appended to list.
void appendFsrBlocks(ShaderCompiler* compiler, TextLineList* list);

// ---------------------------------------------------------------------------
// The assembly targets: the D3D effect's shader assembly (the D3D family with
// shaderModel3 clear) and ARB programs (GL with highLevelShaders clear).

// Conditionals stay branches (the structured form of the lowering, r17 to r31
// registers): GLSL, and the D3D family's high level unless a technique asks
// for MODEL3NOFLOW; the assembly targets take the flag form.
bool shaderStructuredFlow(const ShaderCompiler* compiler);
bool isD3DAssembly(const ShaderCompiler* compiler);
bool isArbAssembly(const ShaderCompiler* compiler);
inline bool isAssemblyTarget(const ShaderCompiler* compiler)
{
    return isD3DAssembly(compiler) || isArbAssembly(compiler);
}
// The constant register that holds a literal on the D3D assembly ("2.0"
// gives every component 2.0): taken once per value and stage after the
// stage's own constants (the vertex constant registers, or the pixel
// constants); -1 with a syntax error when the stage has no register left.
int assemblyLiteralRegister(ShaderCompiler* compiler, const char* value);
// The integer register of a new "rep" loop counting n times; -1 with a
// syntax error past i15.
int assemblyLoopRegister(ShaderCompiler* compiler, int n);
// The "def" (and "defi") lines of the stage's literal registers, inserted after anchor
// (the last line of the stage's header; the list's head when null).
void defineAssemblyLiterals(ShaderCompiler* compiler, TextLineList* list, TextLineNode* anchor);
// Inserts a copy of text after the node (at the front when after is null).
void insertLineNodeAfter(TextLineList* list, TextLineNode* after, const char* text);

// The GLSL name of a constant with a value: the script's name, or the name
// followed by "_" when it is a word GLSL reserves ("half", "input", "long").
// The device never sets such a constant, so the program may rename it.
const char* glslConstantName(const ShaderCompiler* compiler, const char* name, int slot);
// A call of a [FUNCTIONS] (vertex) or [PSFUNCTIONS] (pixel) routine on the
// D3D assembly: the arguments moved into the routine's parameter registers,
// "call l%d", the result (r11) copied into a temporary, which is returned;
// a syntax error and "" where the call cannot be written soundly.
const char* writeAssemblyCall(ShaderCompiler* compiler, const ShaderFunction* record, int index, bool pixel,
                              const char* arguments, char* destination, TextLineList* list);
// The parameter registers of a routine the D3D assembly translates (fixed
// by its first call, or taken now, off the main program's registers).
void bindAssemblyParameters(ShaderCompiler* compiler, const ShaderFunction* record, bool pixel);
