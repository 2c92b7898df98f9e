// The shader-script compiler: the ShaderCompiler record of one compile, its
// line lists, emission and temporaries, the operand tables and tests, the
// skinning expansion, the compile driver with [DEFINES], the declarations and
// [RENDER_STATE], the register names per target, and the compile message.
//
// One compile runs at a time, on the thread that owns the GL context: the
// scratch-temporary names, the FSR and samplebumpy texts and base/text_scan's
// buffers and slot pool are process-wide.
//
// Life of a record: `new ShaderCompiler`, ShaderCompiler_construct,
// resetShaderCompiler before every compileShaderScript, the fetch of the
// texts, releaseShaderCompiler, `delete`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/marker_values.h"

// ---------------------------------------------------------------------------
// Limits of a compile.

constexpr int kShaderTechniqueLimit = 4;
constexpr int kShaderPassLimit = 4;  // passes per technique
constexpr int kShaderRenderStateBlocks = kShaderTechniqueLimit * kShaderPassLimit;
constexpr int kShaderLineSize = 256;            // a line holds 255 characters
constexpr int kShaderConstantLimit = 2048;      // constant registers, pixel-stage constants, names
constexpr int kShaderNameSize = 32;             // a declared name holds 31 characters
constexpr int kShaderSamplerLimit = 16;         // TEXTURE and TEXTUREVS names each
constexpr int kShaderAliasLimit = 32;           // rows of each register alias table
constexpr int kShaderFunctionLimit = 24;        // records of [FUNCTIONS] and of [PSFUNCTIONS]
constexpr int kShaderTempRegisters = 32;        // r0 to r31
constexpr int kShaderMatrixArrayLimit = 192;    // MATRIX name[N] keeps at most 192
constexpr int kShaderMacroBufferSize = 131072;  // the joined [MACROS] lines
constexpr int kShaderOwnedTexts = 32;
constexpr int kShaderAttributeCount = 10;
constexpr int kShaderBuiltinConstants = 6;  // trigo_mod, trigo_cst, trigo_cst2..4, zerocinq
constexpr int kShaderErrorTextSize = 256;
constexpr int kShaderMarkerUnset = kNotSet;  // attribute locations not looked up, ALPHAREF VAR

// Capability flag word of compileShaderScript; the render device always
// passes kShaderFlagsGL.
constexpr uint32_t kShaderFlagsGL = 0x43801;

// Vertex format words of [VERTEXFORMAT].
constexpr int kVertexFormatXYZ = 0x4;
constexpr int kVertexFormatNormal = 0x8;
constexpr int kVertexFormatDiffuse = 0x10;
constexpr int kVertexFormatSpecular = 0x20;
constexpr int kVertexFormatTex0 = 0x40;
constexpr int kVertexFormatTex1 = 0x80;
constexpr int kVertexFormatTex2 = 0x100;
constexpr int kVertexFormatImpostor = 0x180;
constexpr int kVertexFormatTex3 = 0x200;
constexpr int kVertexFormatBlend = 0x8000;
constexpr int kVertexFormatMorph = 0x20000;
constexpr int kVertexFormatDefines = 0x4C;  // [DEFINES] before any [VERTEXFORMAT]

// Section kinds of a pass, in the order of the pass's vertex sections; a
// section kind's bit in the pass stream mask is kSectionStreamBits[kind].
enum ShaderSectionKind {
    kSectionPosition = 0,
    kSectionDiffuse,
    kSectionSpecular,
    kSectionMapping0,  // MAPPING0 to MAPPING7 follow in order
    kSectionMapping7 = kSectionMapping0 + 7,
    kSectionShader,
    kSectionFunctions,
    kSectionPixelFunctions,
    kShaderSectionKinds
};
constexpr int kShaderVertexSections = kSectionMapping7 + 1;
extern const int kSectionStreamBits[kShaderVertexSections];

// The texts of one pass's sections, indexed by ShaderSectionKind; null when
// the pass has no such section.
struct ShaderPassSections {
    const char* text[kShaderSectionKinds];
};

// ---------------------------------------------------------------------------
// Tables that grow on demand up to their limit. Entries past the filled part
// read as zero; an index is valid while it is below capacity.

template <typename T, int Limit>
struct ShaderTable {
    T* items = nullptr;
    int32_t capacity = 0;
    T& operator[](int i) { return items[i]; }
    const T& operator[](int i) const { return items[i]; }
};

// Room for entries 0 to count - 1, zero-filled; false (and nothing changed)
// when count is above the limit or memory runs out.
bool growShaderTable(void** items, int32_t* capacity, int count, int limit, int entrySize);
template <typename T, int Limit>
bool shaderTableReserve(ShaderTable<T, Limit>& table, int count)
{
    if (count <= table.capacity) return count >= 0;
    return growShaderTable(reinterpret_cast<void**>(&table.items), &table.capacity, count, Limit, (int)sizeof(T));
}
template <typename T, int Limit>
void shaderTableFree(ShaderTable<T, Limit>& table)
{
    free(table.items);
    table.items = nullptr;
    table.capacity = 0;
}

struct ShaderName {
    char text[kShaderNameSize];
};
struct ShaderVector4 {
    float v[4];
};
struct ShaderMatrix16 {
    float v[16];
};

// ---------------------------------------------------------------------------
// Line lists and the other lists of the translator.

// A line's block holds the links and its text up to the terminator only
// (lineNodeBytes): a line is never written after it is made, and every
// reader stops at the terminator, so the text's declared size is its bound,
// not its storage.
struct TextLineNode {
    TextLineNode* next;
    TextLineNode* previous;
    char text[kShaderLineSize];
};
// The block size of a line holding text (its first 255 characters).
size_t lineNodeBytes(const char* text);
// Doubly linked list of lines of up to 255 characters; the cursor is the line
// last reached by index (currentIndex -1: none).
struct TextLineList {
    TextLineNode* head = nullptr;
    TextLineNode* tail = nullptr;
    TextLineNode* cursor = nullptr;
    int32_t count = 0;
    int32_t currentIndex = -1;
};

// Appends a copy of the source's first 255 characters; current index -1.
void appendLineNode(TextLineList* list, const char* source);
// Inserts a copy before the head (the only line of an empty list).
void prependLineNode(TextLineList* list, const char* source);
void clearLineList(TextLineList* list);
// Line index (0 = head), reached from the cursor; null outside the list.
TextLineNode* lineNodeAt(TextLineList* list, int index);

// Statements of one conditional of the lowering (nodes found or added by name).
struct ConditionalNode {
    int64_t words[5];
    char name[512];
    ConditionalNode* next;
    ConditionalNode* previous;
};
struct ConditionalNodeList {
    ConditionalNode* head = nullptr;
    ConditionalNode* tail = nullptr;
    int32_t count = 0;
};
// The node named name (searched while the count is above 0), else a new
// zeroed node with the name's first 511 characters.
ConditionalNode* findOrAddShaderSymbol(ConditionalNodeList* list, const char* name);
void clearConditionalNodes(ConditionalNodeList* list);

// What the operand resolver stores for a name it met.
struct ShaderNameRecord {
    int32_t kind;             // 1 constant, 2 register, 3 input stream, 4 output alias
    char targetText[64];      // the name as the target program writes it
    char statementText[256];  // the statement being translated when first met
    uint8_t mark;             // 1 for kinds 2, 3 and 4
    int32_t useCount;
};
struct ShaderNameNode {
    ShaderNameRecord record;
    char lines[4][128];  // the name under which it was recorded
    ShaderNameNode* next;
    ShaderNameNode* previous;
};
struct ShaderNameList {
    ShaderNameNode* head = nullptr;
    ShaderNameNode* tail = nullptr;
    int32_t count = 0;
};
// Appends a node: a copy of the record, then the four 128-character lines
// (each copied up to its terminator, at most 127 characters).
void appendShaderListNode(ShaderNameList* list, const char lines[4][128], const ShaderNameRecord* record);
void clearShaderListNodes(ShaderNameList* list);

// A [MACROS] definition.
struct ShaderMacro {
    char name[1024];
    char parameters[1024];
    char body[9384];  // ";" turned into line breaks
};
struct ShaderMacroNode {
    ShaderMacro macro;
    ShaderMacroNode* next;
    ShaderMacroNode* previous;
};
struct ShaderMacroList {
    ShaderMacroNode* head = nullptr;
    ShaderMacroNode* tail = nullptr;
    ShaderMacroNode* cursor = nullptr;
    int32_t count = 0;
    int32_t currentIndex = -1;
};
void appendMacroRecord(ShaderMacroList* list, const ShaderMacro* macro);
ShaderMacro* firstMacroRecord(ShaderMacroList* list);
ShaderMacro* nextMacroRecord(ShaderMacroList* list);
void clearMacroRecords(ShaderMacroList* list);

// A [FUNCTIONS] or [PSFUNCTIONS] routine.
struct ShaderFunction {
    char name[1024];        // the return type word removed
    char parameters[1024];  // names joined by ",", type words removed
    char body[8320];        // ";" turned into line breaks
    int32_t parameterTypes[4];
    int32_t returnType;  // 1 to 4 components; 0: no result statement, nothing returned
    int32_t parameterRegisters[4];
    int32_t callFlag;
    char signature[1024];
};

// ---------------------------------------------------------------------------
// Render states of a pass.

constexpr int kPassStateSlots = 124;      // 123 named slots and one spare
constexpr int kPassSamplerBindings = 32;  // TEXTURE[0..15], then TEXTUREVS[0..15]

// Slots of PassRenderStates::states.
enum PassStateSlot {
    kStateAlphaOp = 0,  // [0..3]
    kStateAlphaArg1 = 4,
    kStateAlphaArg2 = 8,
    kStateColorOp = 12,
    kStateColorArg1 = 16,
    kStateColorArg2 = 20,
    kStateTextureCoordinate = 24,
    kStateMip = 28,  // [0..15]
    kStateMag = 44,
    kStateMin = 60,
    kStateAddressU = 76,
    kStateAddressV = 92,
    kStateBlend = 108,
    kStateSrcBlend,
    kStateDstBlend,
    kStateZBuffer,
    kStateZBufferWrite,
    kStateZBias,
    kStateShadeMode,
    kStateZFunc,
    kStateAlphaTest,  // 116
    kStateAlphaRef,
    kStateAlphaFunc,
    kStateDither,
    kStateCull,
    kStateRenderTarget,
    kStateStencil,  // 122
    kStateSpare     // 123, never set by a section
};

// Keyword values of the render states.
enum PassStateValue {
    kStateUndefined = 500,
    kStateModulate,
    kStateAdd,
    kStateDot3,
    kStateDisable,
    kStateAddSigned,
    kStateModulate2X,
    kStateSubtract,
    kStateTrue,
    kStateFalse,
    kStateTexture,
    kStateDiffuse,
    kStateSpecular,
    kStateCurrent,
    kStateNone,
    kStateCW,
    kStateCCW,
    kStateZero,
    kStateOne,
    kStateSrcAlpha,
    kStateInvSrcAlpha,
    kStateSrcColor,
    kStateInvSrcColor,
    kStateDstAlpha,
    kStateInvDstAlpha,
    kStateDstColor,
    kStateInvDstColor,
    kStateTexCoo0,
    kStateTexCoo1,
    kStateTexCoo2,
    kStateStencilTarget,  // 530 STENCIL
    kStateRender,
    kStateBoth,
    kStateStencilNoZTest,
    kStateZBufferTarget,  // 534 ZBUFFER
    kStateIncrement,
    kStateDecrement,
    kStateSetOne,
    kStateEqualZero,
    kStateEqualOne,
    kStateAlways,  // 540
    kStateNotOne,
    kStateNotZero,
    kStateLEqualOne,
    kStateGEqualOne,
    kStateSmooth = 547,
    kStateFlat,
    kStateOffset0,  // 549, OFFSET_0 to OFFSET_7
    kStateNever = 557,
    kStateLess,
    kStateEqual,
    kStateLEqual,
    kStateGreater,
    kStateNotEqual,
    kStateGEqual,
    kStateSelectArg1,
    kStateSelectArg2,
    kStateLinear,
    kStateBumpEnvMapping,
    kStateClamp,
    kStateRepeat,
    kStateAddSigned2X,
    kStateTexCoo3,
    kStatePoint,
    kStateBothZ,
    kStateTwoSided = 666,
    kStateVariable = kNotSet  // a value written VAR (the device supplies it)
};

// The render states of one pass: 500 in an unset slot; the sampler bindings
// point to the names of the record's TEXTURE and TEXTUREVS tables.
struct PassRenderStates {
    int32_t states[kPassStateSlots];
    const char* samplerBindings[kPassSamplerBindings];
};

// The render states of every technique's passes (technique * 4 + pass). A
// block is made, at its reset values (every state 500, no sampler bound),
// the first time it is reached through a writable record; reading one never
// made, through a const record or a const walk, gives the same values from
// one shared block. Most effects fill one or two blocks of the sixteen, so
// a record keeps about 10 KB less. Copies copy the made blocks.
class PassRenderStateTable {
public:
    PassRenderStateTable() = default;
    PassRenderStateTable(const PassRenderStateTable& other) { copyFrom(other); }
    PassRenderStateTable& operator=(const PassRenderStateTable& other)
    {
        if (this != &other) copyFrom(other);
        return *this;
    }
    PassRenderStateTable(PassRenderStateTable&&) noexcept = default;
    PassRenderStateTable& operator=(PassRenderStateTable&&) noexcept = default;

    // Block n (0..15, checked by the callers as for the former array).
    PassRenderStates& operator[](int n);
    const PassRenderStates& operator[](int n) const { return blocks_[n] ? *blocks_[n] : resetBlock(); }
    bool made(int n) const { return blocks_[n] != nullptr; }
    int madeCount() const;

    // Walks every block in order, made or not (read only).
    class Walk {
    public:
        Walk(const PassRenderStateTable* table, int n) : table_(table), n_(n) {}
        const PassRenderStates& operator*() const { return (*table_)[n_]; }
        Walk& operator++()
        {
            ++n_;
            return *this;
        }
        bool operator==(const Walk& other) const { return n_ == other.n_; }
        bool operator!=(const Walk& other) const { return n_ != other.n_; }

    private:
        const PassRenderStateTable* table_;
        int n_;
    };
    Walk begin() const { return Walk(this, 0); }
    Walk end() const { return Walk(this, kShaderRenderStateBlocks); }

    // The values of a block never made.
    static const PassRenderStates& resetBlock();

private:
    void copyFrom(const PassRenderStateTable& other);
    std::unique_ptr<PassRenderStates> blocks_[kShaderRenderStateBlocks];
};

struct RenderStateKeyword {
    const char* keyword;  // upper case, as matched
    int32_t slot;
    const char* fileName;  // the state's name in effect files; null for none
    int32_t writeFlag;     // written by the high-level effect form
};
struct RenderStateValue {
    const char* keyword;
    int32_t value;
    const char* fileName;  // "" where effect files have no name
};
constexpr int kRenderStateKeywordCount = 123;
constexpr int kRenderStateValueCount = 73;
extern const RenderStateKeyword renderStateKeywordTable[kRenderStateKeywordCount];
extern const RenderStateValue renderStateValueTable[kRenderStateValueCount];
// Exact, upper-case lookups: the row, or null.
const RenderStateKeyword* findRenderStateKeyword(const char* keyword);
const RenderStateValue* findRenderStateValue(const char* keyword);
const RenderStateValue* findRenderStateValueByNumber(int value);

// ---------------------------------------------------------------------------
// The record.

struct RegisterAlias {
    const char* name;
    const char* replacement;
};

struct EffectConstant;  // the render device's named value record
struct CpuPassProgram;  // the CPU target's vertex program

// The device's named values of the effect, linked through the records.
struct EffectConstantList {
    EffectConstant* head = nullptr;
    EffectConstant* tail = nullptr;
    EffectConstant* cursor = nullptr;
    int32_t count = 0;
    int32_t currentIndex = -1;
    // The first record of each name, by a hash of the name's text: an open
    // table of nameTableSize slots (a power of two, null when empty) that
    // appendEffectConstant fills and freeEffectConstants frees.
    EffectConstant** nameTable = nullptr;
    int32_t nameTableSize = 0;
    int32_t nameTableUsed = 0;
    bool nameTableFailed = false;  // a record could not be entered: lookups walk the list too
    // The records recent lookups found, by the address of the name asked
    // for (the text is compared as well: a caller's buffer may hold another
    // name at the same address later).
    static constexpr int kRecentLookups = 64;
    const char* recentNames[kRecentLookups] = {};
    EffectConstant* recentRecords[kRecentLookups] = {};
    // The records in list order, those of the texture kinds first, then the
    // others (kindSplitTextures of them textures), as they stood when the list
    // held kindSplitAt records (-1: not made); freed with the list.
    EffectConstant** kindSplit = nullptr;
    int32_t kindSplitTextures = 0;
    int32_t kindSplitAt = -1;
};

constexpr int kShaderAssemblyLiterals = 32;
constexpr int kShaderAssemblyLoops = 16;  // i0 to i15

struct ShaderCompiler {
    // Target.
    int32_t target = 1;  // 0 D3D family, 1 GL, 2 CPU instruction list
    int32_t metalTarget = 0;
    int32_t currentSymbolIndex = 0;  // entry found by the last constant or alias lookup
    int32_t currentSymbolKind = 0;   // its register width: 1, or 4 for a matrix
    char* ownedTexts[kShaderOwnedTexts] = {};
    int32_t tempFloorBase = 0;
    int32_t tempFloor = 0;
    // Per pass: the built-in constants the pass used (kShaderBuiltinConstants order).
    int32_t builtinConstantUsed[kShaderPassLimit][kShaderBuiltinConstants] = {};
    void* passProgramSlots[kShaderPassLimit][3] = {};
    int32_t currentPass = 0;
    char lineBuffer[kShaderLineSize] = {};

    // Program text lists.
    TextLineList effectText;
    TextLineList passWrapperText[kShaderPassLimit];
    TextLineList passVertexText[kShaderPassLimit];
    TextLineList passVertexFunctions[kShaderPassLimit];
    TextLineList passPixelText[kShaderPassLimit];
    TextLineList passMetalFragmentHeader[kShaderPassLimit];
    TextLineList passPixelFunctions[kShaderPassLimit];
    TextLineList passEffectStates[kShaderPassLimit];
    TextLineList effectHeader;
    TextLineList functionScratch;
    TextLineList outputStructs;
    TextLineList vertexInputStructs;  // the D3D family's VS_INPUT structures
    TextLineList vertexBody[kShaderPassLimit];
    TextLineList fragmentBody[kShaderPassLimit];
    TextLineList glDeclarations;
    TextLineList fragmentDeclarations;
    TextLineList vertexFunctionText;
    TextLineList fragmentFunctionText;
    TextLineList passVertexHeader[kShaderPassLimit];
    TextLineList vertexTemporaries[kShaderPassLimit];

    int32_t passCount = 0;
    int32_t maxTempRegisters = 0;
    CpuPassProgram* cpuPassPrograms[kShaderPassLimit] = {};
    CpuPassProgram* cpuProgram = nullptr;  // the pass program being written
    int32_t passStreamMask[kShaderPassLimit] = {};
    int32_t vertexFormat = 0;

    // Pixel-stage constants (PSCONST, PSMATRIX and the compiler's own).
    ShaderTable<char*, kShaderConstantLimit> psConstantNames;
    ShaderTable<uint8_t, kShaderConstantLimit> psConstantKinds;  // 1 vector, 4 matrix
    ShaderTable<char*, kShaderConstantLimit> psConstantValueTexts;
    ShaderTable<ShaderMatrix16, kShaderConstantLimit> psConstantValues;
    int32_t psConstantCount = 0;

    // Constant registers (MATRIX, VECTOR, DWORD, CONST and the built-ins); an
    // entry stands at its first register.
    ShaderTable<char*, kShaderConstantLimit> constantNames;
    ShaderTable<int32_t, kShaderConstantLimit> constantKinds;     // type | array length << 16
    ShaderTable<char*, kShaderConstantLimit> constantValueTexts;  // constants with literal values
    ShaderTable<ShaderVector4, kShaderConstantLimit> cpuConstantValues;
    int32_t constantRegisterCount = 0;

    // Declared names of the translator.
    ShaderTable<ShaderName, kShaderConstantLimit> vectorVariables;
    int32_t vectorVariableCount = 0;
    ShaderTable<ShaderName, kShaderConstantLimit> floatVariables;
    int32_t floatVariableCount = 0;
    ShaderTable<ShaderName, kShaderConstantLimit> declaredVariables;
    int32_t declaredVariableCount = 0;

    // Names of the pixel stage's vec4 uniforms: PSVECTOR and the built-ins.
    ShaderTable<char*, kShaderConstantLimit> pixelUniformNames;
    int32_t pixelUniformCount = 0;

    int32_t pointsTechnique = 0;
    char* textureNames[kShaderSamplerLimit] = {};
    int32_t textureCount = 0;
    char* vertexTextureNames[kShaderSamplerLimit] = {};
    int32_t vertexTextureCount = 0;

    RegisterAlias inputRegisterAliases[kShaderAliasLimit] = {};
    int32_t inputRegisterAliasCount = 0;
    RegisterAlias registerAliases[kShaderAliasLimit] = {};
    int32_t registerAliasCount = 0;
    RegisterAlias pixelRegisterAliases[kShaderAliasLimit] = {};
    int32_t pixelRegisterAliasCount = 0;

    // Names the operand resolver met: outside and inside a local scope.
    ShaderNameList globalNames;
    ShaderNameList localNames;
    ConditionalNodeList conditionalNodes;
    int32_t statementCounters[2] = {};

    // Render states per technique * 4 + pass, and those of the pass being
    // written (and, while [RENDER_STATE] is read, the section's block).
    PassRenderStateTable passRenderStates;
    PassRenderStates currentRenderStates = {};
    int32_t chosenTechnique = 0;
    int32_t sectionStartLines[kShaderRenderStateBlocks][12] = {};
    ShaderMacroList macroList;
    int32_t phaseEmitted = 0;
    uint8_t countInstructionSlots = 0;  // emitted lines without "texld" count a slot
    int32_t instructionSlotCount = 0;

    uint8_t pixelStage = 0;
    uint8_t fragmentProgramsEnabled = 0;
    uint8_t destinationAliased = 0;
    uint8_t highLevelShaders = 0;
    uint8_t shaderModel3 = 0;
    uint8_t blendVertexFormat = 0;
    uint8_t morphVertexFormat = 0;
    EffectConstantList effectConstants;  // the device frees its records

    ShaderTable<ShaderFunction, kShaderFunctionLimit> shaderFunctions;
    ShaderTable<ShaderFunction, kShaderFunctionLimit> pixelShaderFunctions;
    int32_t shaderFunctionCount = 0;
    int32_t pixelFunctionCount = 0;
    uint8_t highLevelStatements = 0;  // emitted statements get their ";"

    // Temporaries r0 to r31: reserved (pinned), in use (1, or 666 when held
    // across statements), ever used.
    int32_t tempReserved[kShaderTempRegisters] = {};
    int32_t tempInUse[kShaderTempRegisters] = {};
    int32_t tempEverUsed[kShaderTempRegisters] = {};
    int32_t asmCallUsed = 0;
    char functionSignature[1024] = {};
    uint8_t hlFunctionBody = 0;  // pixel-stage routine code is being inlined
    int32_t loopDepth = 0;
    int32_t flowControl = 1;  // 0 for MODEL3NOFLOW
    int32_t depthTechnique = 0;
    int32_t glslVersion300 = 0;
    uint8_t highLevelTarget = 0;

    // Error state, read by formatShaderErrorText.
    char errorText[kShaderErrorTextSize] = {};
    char renderStateErrorText[kShaderErrorTextSize] = {};
    char parametersErrorText[kShaderErrorTextSize] = {};
    char deprecatedStatementText[kShaderErrorTextSize] = {};
    uint8_t syntaxError = 0;
    uint8_t renderStateError = 0;
    uint8_t braceError = 0;
    uint8_t modifierError = 0;
    uint8_t undefinedNameError = 0;
    uint8_t deprecatedVariable = 0;
    uint8_t conditionError = 0;
    uint8_t parametersError = 0;
    uint8_t loopError = 0;
    char loopErrorText[128] = {};
    char undefinedNameText[131] = {};
    int32_t errorLine = 0;

    int32_t functionStartLines[kShaderFunctionLimit + 1][kShaderPassLimit] = {};
    int32_t pixelFunctionStartLines[kShaderFunctionLimit + 1][kShaderPassLimit] = {};
    // The routines the D3D family's high-level writers wrote per pass
    // ([0] vertex, [1] pixel), and whether the effect file's fetch has
    // already moved their start lines into the file.
    int32_t passRoutineCount[2][kShaderPassLimit] = {};
    int32_t passRoutineFirst[2][kShaderPassLimit] = {};
    int32_t routinesWritten[2] = {};  // records an HLSL effect file defines already
    uint8_t effectStartLinesPlaced = 0;
    uint8_t pixelDeclarationsWritten = 0;  // a pixel header declared the file's pixel names
    // The [FUNCTIONS] routine being inlined: parameter names and type codes.
    char inlineParameterNames[4][64] = {};
    int32_t inlineParameterTypes[4] = {};
    uint8_t outputDestination = 0;
    uint8_t divisionOperands = 0;
    uint8_t scalarStatement = 0;
    uint8_t floatDeclared = 0;
    uint8_t pixelFunctionUsed = 0;  // a fragment-stage alias was used
    // GL attribute locations per pass, in the order of shaderAttributeNames.
    int32_t attributeLocations[kShaderPassLimit][kShaderAttributeCount] = {};
    int32_t vertexAnimationKind = -1;  // the ShaderCompileMode of the reset
    char discardStatement[32] = {};
    char conditionText[1024] = {};
    int32_t fsrPass = 0;  // 1 after fsrEASU(, 2 after fsrRCAS(
    uint8_t fsrTechnique = 0;
    int32_t sizeDest0Wanted = 0;
    int32_t sizeDest1Wanted = 0;
    int32_t tiledTechnique = 0;
    int32_t pixelFunctionsDone = 1;  // 0 while a [PSFUNCTIONS] body is translated
    int32_t builtinLocalCount = 0;   // numbers the locals built-ins declare per call

    // The statement and expression translation.
    TextLineList programText;                          // the program the fetch functions join
    char currentStatement[kShaderErrorTextSize] = {};  // recorded with the names met
    char functionHeadText[kShaderErrorTextSize] = {};  // head of the routine being read
    char floatDeclaredName[kShaderNameSize] = {};      // declared by its float constructor line
    int32_t conditionalDepth = 0;                      // open #if blocks
    int32_t loopBalance = 0;                           // loop openings less closings of the section
    int32_t operandWidth = 4;                          // components of the statement's destination
    int32_t savedTempFloor = 0;                        // the floor of the statement around a routine
    int32_t namedRegisterCount = 0;
    int32_t macroDepth = 0;               // nested [MACROS] expansions
    uint8_t statementSwitch = 0;          // an assignment's expression is being translated
    uint8_t selfReference = 0;            // the destination occurs in its expression
    uint8_t floatDestination = 0;         // the destination is a declared float
    uint8_t routineBody = 0;              // a routine body: temporaries live across statements
    uint8_t nameCheck = 0;                // unknown source names are reported
    uint8_t localScope = 0;               // a macro expansion: new names take temporaries
    uint8_t argumentBinding = 0;          // call arguments are being bound
    uint8_t inBrackets = 0;               // an array index is being translated
    TextLineList* currentList = nullptr;  // the statement list being written
    // The D3D assembly's literal operands of the stage being written: each
    // value once, in a constant register after the stage's own constants
    // (an assembly instruction takes no number); the pass writer defines
    // them with "def" lines after the stage's header.
    char assemblyLiterals[kShaderAssemblyLiterals][24] = {};
    int32_t assemblyLiteralCount = 0;
    // The loop counts of the stage's "rep" loops (integer registers i0 on,
    // defined with "defi" lines after the stage's header).
    int32_t assemblyLoopCounts[kShaderAssemblyLoops] = {};
    int32_t assemblyLoopCount = 0;
    // The D3D assembly's subroutines share the caller's registers: each
    // routine's parameters live in registers fixed at its first call
    // (register + 1; 0 unset; [0] vertex, [1] pixel routines), its body
    // keeps off every register the main program used, and the parameters of
    // the routine being translated are read from those registers.
    int32_t assemblyRoutineRegisters[2][kShaderFunctionLimit][4] = {};
    int32_t assemblyMainRegisters[kShaderTempRegisters] = {};
    int32_t assemblyParameterRegisters[4] = {};
};

extern const char* const shaderAttributeNames[kShaderAttributeCount];

// ---------------------------------------------------------------------------
// Life cycle and the compile.

// Modes of generateSkinningCalls: -1 or 0 plain, 1 morph interpolation, 2
// two-bone skinning, 3 and above keep the pseudo-call lines.
using ShaderCompileMode = int32_t;

// An empty record: empty lists, counts 0, compile mode -1, flow control 1,
// attribute locations kShaderMarkerUnset. Frees nothing (the record is new).
void ShaderCompiler_construct(ShaderCompiler* compiler);
// Prepares the record for a compile in the given mode.
void resetShaderCompiler(ShaderCompiler* compiler, ShaderCompileMode mode);
// Compiles a shader-script text under the capability flags; false with the
// error state set (formatShaderErrorText turns it into the message).
bool compileShaderScript(ShaderCompiler* compiler, const char* text, uint32_t flags);
int getShaderPassCount(const ShaderCompiler* compiler);
// Frees everything the record owns; the caller then deletes it.
void releaseShaderCompiler(ShaderCompiler* compiler);

// The message of a failed compile into out (size bytes, always terminated).
void formatShaderErrorText(ShaderCompiler* compiler, const char* text, char* out, int size);
// Index (from 0) of the first line of text that holds needle, compared without
// white space and case, also as a compound assignment and across two lines;
// -1 when none.
int findScriptLineOfText(const char* text, const char* needle);
// A=A+B as A+=B and A=A-B as A-=B (upper-case texts), into out; otherwise a copy.
void restoreCompoundAssignment(const char* text, char* out, int size);

// The skinning and morph expansion of the pseudo-calls GetPositionMatrix,
// GetNormalMatrix, GetPosition and GetNormal, comments removed: a new heap
// text, or null when a call has no arguments or lacks its comma.
char* generateSkinningCalls(const char* text, ShaderCompileMode mode);

// ---------------------------------------------------------------------------
// Emission and temporaries.

// Appends text as one line (the first 255 characters; a longer text is a
// syntax error). Counts an instruction slot while that count is on.
void emitShaderLine(ShaderCompiler* compiler, TextLineList* list, const char* text);
// As emitShaderLine; while high-level statements are on the line gets its
// ";", except on GL for a line holding the words for, while, if or else or
// beginning or ending with a brace.
void emitShaderStatement(ShaderCompiler* compiler, TextLineList* list, const char* text);
// Formats into the record's lineBuffer; false (and a syntax error) when the
// line does not fit. Formats are the program's own, never a script's.
bool formatShaderLine(ShaderCompiler* compiler, const char* format, ...) __attribute__((format(printf, 2, 3)));

int allocTempRegister(ShaderCompiler* compiler);        // -1 when none is free
int allocPinnedTempRegister(ShaderCompiler* compiler);  // -1 when none is free
void releaseTempRegistersFrom(ShaderCompiler* compiler, int floor);
void releaseAllTempRegisters(ShaderCompiler* compiler);
void resetTranslatorTemporaries(ShaderCompiler* compiler);

// Pooled 64-character strings (base/text_scan's slot pool). The translator
// calls resetTempStrings before each statement and checkTempStrings after it.
char* nextTempString();
// Splits at commas outside parentheses into pooled strings; the count. A
// piece longer than 256 characters ends the split; one longer than a slot
// ends it too and marks the pool's fault.
int splitArgsToTempStrings(const char* list, char** out, int outLimit);
void resetTempStrings();
// False, with syntaxError and the statement as error text, when the pool ran
// out or a piece did not fit a slot since the last reset.
bool checkTempStrings(ShaderCompiler* compiler, const char* statement);
// Marks the pool's fault (a text that does not fit its slot).
void markTempStringFault();

// ---------------------------------------------------------------------------
// Operand analysis and named constants.

constexpr int kOperandKnown = 666;

const char* findConstantSlot(ShaderCompiler* compiler, const char* name);
const char* findPixelConstant(ShaderCompiler* compiler, const char* name);
const RegisterAlias* findRegisterAlias(ShaderCompiler* compiler, const char* name);
int findImplicitConstant(const ShaderCompiler* compiler, const char* name);
bool isFloatVariable(const ShaderCompiler* compiler, const char* name);
bool isDigitOrDot(char c);
int hexDigitValue(char c);
bool listAssignsRegister(const ShaderCompiler* compiler, int n, const TextLineList* list);
int isKnownOperand(ShaderCompiler* compiler, const char* operand);     // 666 or -1
int findDeclaredLocal(ShaderCompiler* compiler, const char* operand);  // index, 666 or -1

int getSwizzleWidth(const ShaderCompiler* compiler, const char* operand);
int getOperandSwizzleWidth(const ShaderCompiler* compiler, const char* operand);
int getOperandWidth(const ShaderCompiler* compiler, const char* operand);
// out (size bytes) := instruction with the write mask the source asks for; a
// result that does not fit is a syntax error.
void formatDestWithSourceMask(ShaderCompiler* compiler, char* out, int size, const char* instruction,
                              const char* source);
void formatDestWithSourceMask2(ShaderCompiler* compiler, char* out, int size, const char* instruction,
                               const char* source1, const char* source2);

// The FSR sharpness and samplebumpy offset texts, process-wide.
constexpr int kShaderTunableTextSize = 32;
extern char fsrSharpnessText[kShaderTunableTextSize];
extern char sampleBumpyText[kShaderTunableTextSize];
void formatFSRSharpness(float value);  // above 555: "0.0025"
void formatSampleBumpy(float value);   // above 555: "0.05"
// The two tunables as a translation reads them: the process-wide texts, each
// with its default while empty.
struct ShaderTunables {
    char fsrSharpness[kShaderTunableTextSize];
    char sampleBumpy[kShaderTunableTextSize];
};
ShaderTunables currentShaderTunables();
bool sameShaderTunables(const ShaderTunables& a, const ShaderTunables& b);
// What compileShaderScript writes process-wide: each empty tunable gets its
// default. Nothing while this thread translates with copies of its own.
void fillShaderTunableDefaults();
// The texts this thread's translation reads.
const char* shaderFsrSharpness();
const char* shaderSampleBumpy();
// While one lives, the translations of this thread read these copies and
// write no tunable: a thread that translates ahead for another reads the
// values the other had when it asked, never the texts it may be changing.
class ShaderTunablesOfThisThread {
public:
    explicit ShaderTunablesOfThisThread(const ShaderTunables& tunables);
    ~ShaderTunablesOfThisThread();
    ShaderTunablesOfThisThread(const ShaderTunablesOfThisThread&) = delete;
    ShaderTunablesOfThisThread& operator=(const ShaderTunablesOfThisThread&) = delete;

private:
    ShaderTunables copies_;
    const ShaderTunables* previous_;
};
// The three scratch temporaries of this thread's translation ("r31", "r30",
// "r29" after every compile).
extern thread_local char scratchTemporaryNames[3][8];

// Destination and operand helpers of the translator.
bool isRegisterAliasOperand(ShaderCompiler* compiler, const char* operand);
// Adds a declared local (cut at its first "."); false (a syntax error) past
// the table's limit or when the name does not fit.
bool declareShaderVariable(ShaderCompiler* compiler, const char* name);
// Widens target (size bytes) to the width the source asks for.
void appendSourceSwizzle(ShaderCompiler* compiler, const char* source, char* target, int size);
// Stores a copy of the value text with the last pixel-stage constant of that
// name; the index found, or the previous one when none matches.
int attachPsConstantValue(ShaderCompiler* compiler, const char* name, const char* valueText);
char* makeModifiedOperand(const char* operand, int mode);   // "%s", "-%s", "1-%s"
char* makeFloatCastOperand(const char* operand, int mode);  // "float(%s)", "-float(%s)", "1-float(%s)"

// Text utilities.
int scanThreeFloats(const char* text, float* x, float* y, float* z);
const ShaderVector4* scanFourFloats(const char* text);
// prefix (size bytes) and the constant index of name[k] or name[expression].
void splitRelativeArrayOperand(const char* operand, char* prefix, int size, int* index);
// Gives source (size bytes) the component count of the destination.
void widenSourceSwizzle(ShaderCompiler* compiler, const char* destination, char* source, int size);
int findVertexFunctionIndex(const ShaderCompiler* compiler, const char* callText);

// Register names per target, and the length of a declaration's type word.
void selectRegisterNames(ShaderCompiler* compiler, uint32_t flags);
int typeKeywordLength(const char* text);

// ---------------------------------------------------------------------------
// Sections.

// Every state 500, every sampler binding empty.
void resetRenderStates(PassRenderStates* states);
// Reads a [RENDER_STATE] section from the cursor into the record's
// currentRenderStates up to the next header (the cursor stops before it).
// 1 when every word was understood; 0 with the first bad word in
// renderStateErrorText.
int parseRenderStateSection(const char* text, int* cursor, ShaderCompiler* compiler);

// Section bodies. Both readers collect the body up to the next header (the
// cursor stops before it), rewrite compound assignments and lower the
// control flow: a new heap text of one statement or control line per line.
// readSectionBody gives null when the lowering fails; readFunctionsSectionBody
// also when a closing brace at depth 0 lacks its ";" (error text: the head of
// the routine being read). A bad condition sets conditionError.
char* readSectionBody(ShaderCompiler* compiler, const char* text, int* cursor);
char* readFunctionsSectionBody(ShaderCompiler* compiler, const char* text, int* cursor);
// a+=b as a=a+b and its siblings, every statement ending in ";": a new heap text.
char* rewriteCompoundAssignments(ShaderCompiler* compiler, const char* statements);
// The call form name(arguments) that precedes position in text, blanks
// removed, in a shared buffer; "<Unknown space-time>" when there is none.
const char* findEnclosingSignature(const char* text, int position);
// Every if and else of a joined statement text given its braces: a new heap text.
char* normaliseIfElseBraces(const char* text);
// The structured lowering: "#if(" condition, "#else" and "#endif" lines, one
// statement per line; a new heap text, or null when syntaxError is set. A bad
// condition, or an #if left open, sets conditionError and ends the lowering.
char* lowerShaderControlFlow(ShaderCompiler* compiler, const char* text);

// Routines and macros. The parsers append one record per definition of a
// lowered section text; a 25th record, a fifth parameter or a text longer
// than its field is a syntax error naming the routine's head.
void parseShaderFunctions(ShaderCompiler* compiler, const char* loweredText);
void parsePixelShaderFunctions(ShaderCompiler* compiler, const char* loweredText);
void parseShaderMacros(ShaderCompiler* compiler, const char* loweredText);
// Index of the [PSFUNCTIONS] record named by the text before the call's first
// "(", or -1.
int findPixelFunction(const ShaderCompiler* compiler, const char* callText);
// Rewrites the call's argument text (size bytes) into operands of the target,
// translating expression arguments into temporaries; false with
// parametersError and the reason in undefinedNameText.
bool bindShaderCallArguments(ShaderCompiler* compiler, const ShaderFunction* record, char* arguments, int size,
                             TextLineList* list);
// Writes one routine as a GLSL function into list; the routine's name.
const char* translateShaderFunction(ShaderCompiler* compiler, ShaderFunction* record, TextLineList* list);
// As translateShaderFunction, texture sampling never redirected.
const char* translatePixelFunction(ShaderCompiler* compiler, ShaderFunction* record, TextLineList* list);
// Translates the routine's body in place of a call: the operand holding the result.
const char* inlineShaderFunctionCall(ShaderCompiler* compiler, const ShaderFunction* record, const char* arguments,
                                     TextLineList* list);
// Expands a [MACROS] call in a local scope: the operand holding the result.
const char* inlineShaderMacro(ShaderCompiler* compiler, const ShaderMacro* macro, const char* arguments,
                              TextLineList* list);

// Statements.
// Translates every statement of a lowered section text into list.
void translateSectionBody(ShaderCompiler* compiler, const char* text, TextLineList* list);
// The declaring pre-pass of one statement: its destination is bound.
void declareAssignedOperands(ShaderCompiler* compiler, const char* statement);
// One statement; last is 1 for the final statement of a [SHADER] section.
void translateShaderStatement(ShaderCompiler* compiler, const char* statement, TextLineList* list, int last);
bool isScalarOrPairOperand(const ShaderCompiler* compiler, const char* operand);
bool isScalarOperand(const ShaderCompiler* compiler, const char* operand);
// The operand, without "-" or "1-" and its swizzle, names a routine.
bool isShaderRoutineName(const ShaderCompiler* compiler, const char* operand);

// Expressions. destination is a writable text of kShaderOperandSize bytes
// that may be widened in place; the result lives in the pooled strings, in
// the destination or in constant storage.
constexpr int kShaderOperandSize = 64;
const char* translateShaderExpression(ShaderCompiler* compiler, const char* expression, char* destination,
                                      TextLineList* list);

// Operands. The result lives in the pooled strings (or is constant).
const char* resolveShaderOperand(ShaderCompiler* compiler, const char* operand, int isDestination);
const char* resolveShaderOperandPlain(ShaderCompiler* compiler, const char* operand);
// After a section: the first name assigned and never read (deprecatedVariable,
// which does not fail the compile) and an unbalanced loop (loopError).
void reportUnusedShaderNames(ShaderCompiler* compiler);
// The condition with every operand run resolved, in conditionText.
const char* resolveConditionOperands(ShaderCompiler* compiler, const char* condition);

// The GLSL programs.
// The statements of the pass's texture-stage states into list (in the
// target's spelling); true, or on the D3D family false when COLOROP[0] is
// unset (the pass then has no pixel program).
bool emulateTextureStages(ShaderCompiler* compiler, int technique, int pass, TextLineList* list);
void writeVertexProlog(ShaderCompiler* compiler, int pass, int mode, int streamMask);
// The D3D family's high-level pass (shaderModel3): the vertex program of
// the pass (HLSL RenderPassVS%d, or the Metal body and its wrapper), its
// routines, then the pixel program of its [SHADER] section, or of the
// emulated texture stages (highLevelTarget), or none (the VS_OUTPUT
// structure alone).
void writeHighLevelPass(ShaderCompiler* compiler, int technique, int techniqueMask, int pass,
                        const ShaderPassSections* sections);
// Its steps, callable one by one.
void writeHighLevelVertexProgram(ShaderCompiler* compiler, int technique, int pass, const ShaderPassSections* sections);
void writeMetalVertexWrapper(ShaderCompiler* compiler, int pass);
void writeShaderPixelProgram(ShaderCompiler* compiler, int technique, int techniqueMask, int pass,
                             const ShaderPassSections* sections);
void writeStageEmulatedPixelProgram(ShaderCompiler* compiler, int technique, int techniqueMask, int pass);
// The HLSL or Metal effect file of the compile appended to out: the headers,
// the structures, every pass's routines and programs, the technique block.
void writeHighLevelEffectFile(ShaderCompiler* compiler, TextLineList* out);
// The D3D effect pass with shader assembly (shaderModel3 clear): the
// vertex sections and subroutines inside the open vertex "asm" block, its
// close, the pixel block of a [SHADER] section, the pass's close; every line
// into effectText.
void writeAssemblyPass(ShaderCompiler* compiler, int technique, int techniqueMask, int pass,
                       const ShaderPassSections* sections, int vertexFormat);
// The CPU target's pass: a new vertex program for the pass (its constants
// seeded from [DEFINES]) that the statement translation writes into.
void writeCpuPass(ShaderCompiler* compiler, int pass, const ShaderPassSections* sections);
// The bone block of a BLEND format for the D3D family's high-level vertex
// program of a pass: the WInd (and Weights) statics into effectHeader, the
// decoding lines at the front of passVertexText[pass]; the D3D10 form
// (highLevelTarget, Metal too) or the D3D9 form.
void writeBoneDecoding(ShaderCompiler* compiler, int pass);
// The VS_OUTPUT structure of a pass (HLSL, or Metal with metal) appended to
// outputStructs: the position, then the members of the pass's sections in
// their fixed order.
void writeVertexOutputStruct(ShaderCompiler* compiler, int pass, int streamMask, bool metal);
// The state block of a D3D effect pass (technique, pass) appended to list:
// the texture lines (assembly form only), "%s = %s;" per set state (the
// HLSL form only the states with the write flag), the STENCIL and
// RENDERTARGET recipes; nothing for D3D10 (highLevelTarget).
void writeEffectPassStates(ShaderCompiler* compiler, int technique, int pass, TextLineList* list);
// The technique block of an HLSL effect file (D3D9, or D3D10 with
// highLevelTarget) for the passes of the compile; a pass whose pixel routine
// (passPixelText) is empty gets no pixel-shader line; nothing on Metal.
void writeEffectTechniqueBlock(ShaderCompiler* compiler, TextLineList* list);
// The pixel-stage header of a D3D-family pass: Metal (metalTarget), HLSL
// (shaderModel3) into fragmentDeclarations, or the ps.2.x (highLevelShaders)
// and ps.1.4 assembly heads into programText; nothing without bit 1 of
// targetWord (except on Metal). Lines are bounded: one past 255 characters
// is a syntax error, as is a 33rd output alias.
void writePixelStageHeader(ShaderCompiler* compiler, int pass, int targetWord, int interpolatorMask);
// The high-level vertex-stage header of a D3D-family pass (HLSL, or Metal
// with metalTarget) for the vertex format: textures or constant structures
// and the constants into effectHeader, the input structure (pass 0) into
// vertexInputStructs, separating empty lines into programText, and the
// vertex-input alias table rebuilt. Lines are bounded (a syntax error past
// 255 characters).
void writeHighLevelVertexHeader(ShaderCompiler* compiler, int pass, int format);
// writeVertexProlog's forms for the targets other than GLSL: the D3D effect
// assembly (mode bit 1 without shaderModel3) into programText, Metal and
// HLSL (writeHighLevelVertexHeader), ARB into vertexBody[pass]. mode holds
// the vertex format, bit 0 (GL), bit 1 (D3D) and bit 16 (declare in shader).
void writeOtherVertexStageHeader(ShaderCompiler* compiler, int pass, int mode, int interpolatorMask);
// A resolved operand in the CPU list's syntax: a constant's register "c%d"
// (an array item by its literal index), the list's own registers as they are,
// the mask kept; false for what the list cannot address.
bool cpuOperandText(ShaderCompiler* compiler, const char* operand, char* out, int size);
// Appends one instruction of the CPU list to the pass program being written;
// false, with a syntax error naming the statement, when an operand is not
// addressable or the list is full.
bool emitCpuOperation(ShaderCompiler* compiler, int opcode, const char* destination, const char* source1,
                      const char* source2);
void writeGlslPass(ShaderCompiler* compiler, int technique, int techniqueMask, int pass,
                   const ShaderPassSections* sections);
// The vertex program of a pass: a heap text the caller frees, never null
// (empty for a pass the compile has not written).
char* getVertexProgramText(ShaderCompiler* compiler, int pass);
// The fragment program of a pass: a heap text the caller frees, or null when
// the record has no fragment programs or the pass none.
char* getFragmentProgramText(ShaderCompiler* compiler, int pass);
// One heap text of the lines, indented two blanks per open brace line.
char* joinProgramText(const TextLineList* list);
// The bytes the record keeps: itself, its tables and every list node.
size_t shaderCompilerBytes(const ShaderCompiler* compiler);
