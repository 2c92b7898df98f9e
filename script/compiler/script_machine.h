// Program model of the script language: the machine, its functions, variables,
// statement lines and structure definitions, with the record operations.
#pragma once

#include <atomic>
#include <cstdint>

struct ScriptMachine;
struct ScriptFunction;
struct ScriptExprNode;      // expression tree node, built by the compile driver
struct ScriptOpList;        // operation list of a statement
struct TextSubstitution;    // #define / #class record (text substitution layer)
struct ScriptBindingTable;  // binding-table record array (globals then natives)

// Limits fixed in the records; none grows.
constexpr int kScriptMaxLines = 8192;             // lines per function
constexpr int kScriptMaxVariables = 128;          // locals of a function, globals of a machine
constexpr int kScriptMaxParams = 16;              // parameter cells per function
constexpr int kScriptMaxStructs = 128;            // structure definitions per machine (4 built in)
constexpr int kScriptBuiltinStructs = 4;          // vector, matrix, pixel, quaternion
constexpr int kScriptMaxFields = 256;             // entries of one structure, nested included
constexpr int kScriptFieldSlots = 1024;           // room in the entry tables
constexpr int kScriptMaxSubstitutions = 4096;     // #define and #class records
constexpr int kScriptMaxFunctions = 4096;         // entries of the function table
constexpr int kScriptLineLength = 256;            // characters kept of a source line
constexpr int kScriptStatementLength = 256;       // bytes of statement text kept in a line
constexpr int kScriptRecursionDepth = 256;        // recursion save levels
constexpr int kScriptMaxScratchTexts = 8192;      // 256-byte scratch texts of one compile
constexpr int kScriptFunctionHandleBase = 65536;  // handle = table index + this

// Structure indexes of the built-in definitions.
constexpr int kStructVector = 0;
constexpr int kStructMatrix = 1;
constexpr int kStructPixel = 2;
constexpr int kStructQuaternion = 3;

// Variable types.
constexpr int kVarUnset = 0;
constexpr int kVarInt = 1;
constexpr int kVarFloat = 2;
constexpr int kVarText = 3;
constexpr int kVarIntArray = 4;
constexpr int kVarFloatArray = 6;
constexpr int kVarStruct = 7;
constexpr int kVarHash = 8;

// Line kinds.
enum ScriptLineKind : uint8_t {
    TYPE_NONE = 0,
    TYPE_OPERATION = 1,
    TYPE_CONDITION = 2,
    TYPE_RETOUR = 3,
    TYPE_ACTION = 4,
    TYPE_FINCONDITION = 5,
    TYPE_FOR = 6,
    TYPE_NEXT = 7,
    TYPE_SWITCH = 8,
    TYPE_BREAK = 9,
    TYPE_CASE = 10,
    TYPE_ENDSWITCH = 11,
    TYPE_ELSE = 12,
    TYPE_WHILE = 13,
    TYPE_ENDWHILE = 14,
    TYPE_NEXTFAST = 15,
    TYPE_OPGENERATED = 16,
    TYPE_CONDITIONQ = 17,
    TYPE_CONDITIONQF = 18,
    TYPE_ENDWHILEQ = 19,
    TYPE_ENDWHILEQF = 20,
    TYPE_WHILEQ = 21,
    TYPE_WHILEQF = 22,
    TYPE_FORFAST = 23,
    TYPE_MERGED = 24,
    TYPE_CONDITIONCODE = 25,
    TYPE_ACTIONREC = 26,
    TYPE_ACTIONCODE = 27,
    TYPE_ACTIONCODEVOID = 28,
    TYPE_ACTIONCODELINK = 29,
    TYPE_OPERATIONOLD = 30,
    TYPE_FORFASTFIXED = 31,
    TYPE_NEXTFASTFIXED = 32,
    TYPE_RUNNABLE = 33,
    TYPE_VECINIT = 34,
    TYPE_OPERATIONCHST = 35,
    TYPE_OPERATIONTABST = 36,
};
constexpr int kScriptLineKindCount = 36;

// Names of the line kinds in kind order; index 0 is "" (no kind).
extern const char* const scriptLineKindNames[kScriptLineKindCount + 1];
// Name of a kind, "?" outside 1..36.
const char* scriptLineKindName(int kind);

// The compiler's scratch area; a machine and a function both start with one.
struct ScriptWorkspace {
    int32_t workspaceState;  // -1 no buffers; 0 owned; 1 borrowed
    char* literalText;       // 512
    char* numberText;        // 1,024
    float parsedX, parsedY, parsedZ;
    char* bigTextA;       // 32,768
    char* bigTextB;       // 32,768
    char* text512[4];     // 512 each
    char* opText;         // 512: step text of a for header
    char** scratchTexts;  // table of 8,192 text pointers
    int32_t scratchTextCount;
    char* text512b;       // 512
    char* lineTexts[16];  // 512 each, argument working texts
    int32_t argumentTextDepth;
    char* text1024;   // 1,024
    char* text512c;   // 512
    float unitScale;  // 1.0
};

constexpr int kWorkspaceLiteralSize = 512;
constexpr int kWorkspaceNumberSize = 1024;
constexpr int kWorkspaceBigTextSize = 32768;
constexpr int kWorkspaceText512Size = 512;
constexpr int kWorkspaceText1024Size = 1024;
constexpr int kWorkspaceScratchTextSize = 256;

// One cell for a global, a local, a parameter or a native argument.
// Natives read their arguments from these fields: keep the layout.
struct ScriptVariable {
    int32_t type;
    int32_t structIndex;  // definition index for structure values; -1 otherwise
    char* name;
    int32_t intValue;
    float floatValue;
    char* text;          // type 3; owned when count > 0
    int32_t initialInt;  // -1 for a hash
    float initialFloat;
    int32_t* intData;      // type 4, type 7 bytes
    float* floatData;      // type 6; type 7: same pointer as intData
    uint8_t* initialData;  // copy of an array's initialiser values
    int32_t initialBytes;  // array: bytes in initialData; struct variable: elements
    int32_t count;         // elements / storage bytes / text capacity; -1 unset
    int32_t rowLength;     // second dimension (1 for one); 0 for scalars
    int32_t declLine;
    uint8_t ownsStorage;    // 1: intData/floatData freed with the variable
    uint8_t textParameter;  // 1 on a char* or string parameter cell
    int16_t hasInitialiser;
    // 1 on a parameter cell whose text is a quoted literal's own buffer
    // (count bytes with its terminator), kept from call to call: a write
    // into it must leave the terminator (nativeCellWritableBytes).
    uint8_t literalText;
};

// One statement line.
struct ScriptLine {
    uint8_t kind;
    char* textA;
    char* textB;
    char* textC;
    char* textD;
    int32_t jumpTarget;
    ScriptExprNode* exprA;
    ScriptExprNode* exprB;
    ScriptExprNode* exprC;
    uint8_t depth;           // TYPE_FINCONDITION: nesting depth of the closed block
    uint8_t bracelessClose;  // TYPE_FINCONDITION: the closed block had no braces
    // working fields of compiling
    int32_t elseTarget;
    int32_t forStep;
    int32_t closureIndex;
    int32_t structValueLine;
    ScriptFunction* ownerFunction;
    int32_t targetStride;
    void* targetAddress;
    void* fragment;
    void* indexFragment;
    int32_t fragmentLength;
    int32_t indexFragmentLength;
    void (*closure)(ScriptFunction*, ScriptLine*);
    uint32_t sourceLine;
    ScriptOpList* opListA;
    ScriptOpList* opListB;
};

// One structure definition, nested fields flattened into named entries.
struct ScriptStructDef {
    char* name;
    uint8_t fieldTypes[kScriptFieldSlots];  // 1 int, 2 float, 3 char text, 4/6 arrays, 128+d struct d
    char* fieldNames[kScriptFieldSlots];
    int32_t fieldCount;
    int32_t byteSize;
    int32_t fieldOffsets[kScriptFieldSlots];  // in 4-byte words
    int32_t fieldCounts[kScriptFieldSlots];
    ScriptMachine* machine;
};

using ScriptIntRoutine = int32_t (*)(ScriptVariable* params);
using ScriptFloatRoutine = float (*)(ScriptVariable* params);
using ScriptProgramRoutine = int32_t (*)(ScriptVariable* params, ScriptMachine* machine);
using ScriptProgressRoutine = void (*)(float fraction);

// Saved copy of a local for one recursion level.
struct ScriptSavedLocal {
    ScriptVariable cell;
};

// Working cells of a function's native code, whose machine code holds their
// absolute addresses: a float native's result (from XMM0), a float value
// truncated for an element store, and the fast sine's working cells. Each
// function has its own, so the native code of functions running on different
// threads at once never shares one; like the function's temporaries and
// locals they belong to one run of the function at a time.
struct ScriptNativeScratch {
    float floatResult;
    int32_t storeValue;
    float sineWork;
    float sineReduced;
    int32_t sineQuadrant;
};

struct ScriptFunction {
    ScriptWorkspace workspace;
    ScriptBindingTable* globalsTable;
    void* extraTable;
    char* name;
    int32_t hasResult;
    int32_t localCount;
    int32_t lineCount;
    ScriptLine* lines;
    ScriptVariable* locals;
    ScriptVariable params[kScriptMaxParams];
    char paramText[256];
    int32_t paramCount;
    ScriptStructDef* structDefsRef;
    int32_t* structCountRef;
    ScriptVariable* globalsRef;
    int32_t globalCountSeen;
    ScriptFunction* firstFunctionRef;
    ScriptIntRoutine intRoutine;
    ScriptFloatRoutine floatRoutine;
    ScriptProgramRoutine programRoutine;
    int32_t nativeKind;  // 0 script; 1 int native; 2 float native; 3 program native
    int32_t* extraWordsA;
    int32_t* extraWordsB;
    int32_t* extraBlock;
    ScriptFunction* next;
    ScriptFunction* listHead;
    ScriptFunction** functionTableRef;
    ScriptMachine* machine;
    ScriptProgressRoutine progressRoutine;
    uint8_t hasTextArgs;
    char* paramNames;
    int32_t paramNamesUsed;
    uint8_t recursive;
    ScriptSavedLocal* recursionLocals;
    ScriptVariable* recursionParams;
    int32_t recursionDepth;
    int32_t resultType;  // 0 void, 1 int, 2 float
    int16_t extraCountCopy;
    uint8_t* boolTemps;
    int32_t* intTemps;
    float* floatTemps;
    // working words of compiling
    int32_t boolTempCount;
    int32_t intTempCount;
    int32_t floatTempCount;
    int32_t nativeLevel;
    int32_t stackFormAllowed;
    int32_t callCount;
    int32_t callLimit;
    int32_t argsLowerable;
    int32_t textFieldSeen;
    int32_t arrayFieldSeen;
    int32_t structAsOperand;
    int32_t usesStringIntrinsic;
    char* suggestionText;
    char* methodText;
    void* valueCell;
    uint32_t patchCursor;
    void* codeBlock;
    uint32_t codeUsed;
    uint32_t codeSize;
    ScriptNativeScratch nativeScratch;  // what codeBlock's code uses as scratch
    uint8_t parallel;
    uint8_t variadic;
    uint8_t compileEndedEarly;  // a structure error stopped its compile; later lines keep their parsed form
    // How a run of the function starts, worked out from its lines at its
    // first run and forgotten when it compiles again (0: not known yet);
    // the run entries read it instead of testing the first lines each time.
    uint8_t runShape;
};

struct ScriptMachine {
    ScriptWorkspace workspace;
    ScriptFunction* loopFunction;
    ScriptFunction* openFunction;
    ScriptFunction* closeFunction;
    ScriptFunction* firstFunction;
    ScriptBindingTable* globalsTable;
    void* extraTable;
    TextSubstitution* substitutions[kScriptMaxSubstitutions];
    int32_t substitutionCount;
    ScriptVariable* globals;
    int32_t globalCount;
    ScriptStructDef structDefs[kScriptMaxStructs];
    int32_t structCount;
    ScriptFunction* functionTable[kScriptMaxFunctions];
    int32_t functionTableCount;
    ScriptLine* lineScratch;
    // 1 from construction; 0 while a background compile is pending; -1 done.
    // Stored with release, read with acquire: the compile thread publishes the
    // program it linked by its store of -1.
    std::atomic<int64_t> compileState;
    ScriptFunction* currentFunction;
    int32_t* extraWordsA;
    int32_t* extraWordsB;
    int32_t extraCount;
    int32_t parallelBusy[4];
    uint8_t runByte;
    int32_t maxVariables;
    int32_t maxStructs;
    int32_t maxLines;
    // Text buffers a variable gave up while another cell of the program still
    // held them (a script function's parameter borrowing the variable's
    // buffer): the run time frees each once no cell holds it, and the clear
    // frees what is left.
    char** releasedTexts;
    int32_t releasedTextCount;
    int32_t releasedTextCapacity;
};

// Machine life.
void ScriptMachine_construct(ScriptMachine* machine);
void ScriptMachine_destroy(ScriptMachine* machine);
ScriptMachine* newScriptMachine();                 // heap record, constructed
void deleteScriptMachine(ScriptMachine* machine);  // clear, destroy and free
void clearScriptMachine(ScriptMachine* machine);
void allocScratchBuffers(ScriptWorkspace* workspace);
void releaseScratchBuffers(ScriptWorkspace* workspace);
void shareScratchBuffers(ScriptFunction* function, const ScriptWorkspace* owner);

// Functions.
void initScriptFunction(ScriptFunction* function);
ScriptFunction* addScriptFunction(ScriptMachine* machine, const char* name, int hasResult);
ScriptFunction* lastScriptFunction(ScriptMachine* machine, ScriptFunction* function);
int deleteScriptFunction(ScriptMachine* machine, const char* name);
void destroyScriptFunction(ScriptFunction* function);
// Frees the function record after destroyScriptFunction.
void freeScriptFunction(ScriptFunction* function);
// Hook of the compile driver: releases the compiled data of a function (trees,
// closures). Until the driver is linked in it is a no-op; see setScriptCompileHooks.
void releaseCompiledFunction(ScriptFunction* function);

// Variables and structures.
void initScriptVariable(ScriptVariable* variable);  // empty cell
void ScriptVariable_destroy(ScriptVariable* variable);
void ScriptStructDef_construct(ScriptStructDef* definition);
void ScriptStructDef_destroy(ScriptStructDef* definition);
int findStructField(const ScriptStructDef* definition, const char* name);
// Index of the first definition whose name equals name, -1 if none.
int findStructDef(const ScriptMachine* machine, const char* name);

// Resets.
void resetGlobalScalars(ScriptMachine* machine);
void resetGlobalVariable(ScriptMachine* machine, const char* name);
void resetFunctionLocals(ScriptFunction* function);
void resetAllFunctionLocals(ScriptMachine* machine);
void resetMainFunctionLocals(ScriptMachine* machine);

// Hooks the later stages install: the compile driver (compileScript on one
// function, returns true on success), the release of its compiled data, the
// int run entry, and the wait for parallel functions. Null hooks: a run-time
// compile parses only and reports that no compile driver is linked.
struct ScriptCompileHooks {
    bool (*compileFunction)(ScriptFunction* function);
    void (*releaseCompiled)(ScriptFunction* function);
    int32_t (*runInt)(ScriptFunction* function, int32_t* extraBlock);
    float (*runFloat)(ScriptFunction* function, int32_t* extraBlock);
    void (*waitParallel)(ScriptMachine* machine);
    void (*programLinked)(ScriptMachine* machine);  // after linkScriptProgram (clears a pending run error)
};
void setScriptCompileHooks(const ScriptCompileHooks& hooks);
const ScriptCompileHooks& scriptCompileHooks();
