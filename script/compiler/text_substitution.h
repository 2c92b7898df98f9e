// Text substitution of #define, #class and #include: rewrites the unread rest
// of a memory source text, replacing a name as a word and turning method calls
// on a class instance into secondarySceneExecuteMethod[Float][Ptr] calls.
#pragma once

#include <cstdint>

#include "script/compiler/script_machine.h"
#include "script/compiler/script_source.h"

constexpr int kSubstitutionTextSize = 256;
constexpr int kClassIndexLimit = 255;   // characters of an index between '[' and ']'
constexpr int kClassMethodLimit = 127;  // characters of a method name

// One #define or #class record (for #class: instance name and class text).
struct TextSubstitution {
    char name[kSubstitutionTextSize];
    char replacement[kSubstitutionTextSize];
};

// -1 when the rest of the text was rewritten (also when nothing matched and
// when the stream is not a memory text); else the position of a use that
// could not be rewritten, the stream unchanged. An #include line may be
// longer than 255 characters: name and text are read as given.
int rewriteClassCalls(ScriptSourceStream* stream, const char* name, const char* text);

// The same on a plain text: rewrites text[position..length) into a new
// malloc'd text (*output, *outputLength; the part before position copied
// unchanged). Returns -1 on success, else the failure position with *output
// null.
int rewriteClassCallsInText(const char* text, int position, int length, const char* name, const char* replacement,
                            char** output, int* outputLength);

bool matchesNameAt(const ScriptSourceStream* stream, int position, const char* name, int nameLength);
bool matchesNameAtText(const char* text, int length, int position, const char* name, int nameLength);

// Appends a (name, replacement) record to the machine's table, both cut to
// 255 characters. At 4,096 records the error is reported and false returned.
bool addTextSubstitution(ScriptMachine* machine, const char* name, const char* replacement);
// Frees one record made by addTextSubstitution.
void deleteTextSubstitution(TextSubstitution* substitution);
// Frees every record of the machine; substitutionCount 0.
void clearTextSubstitutions(ScriptMachine* machine);
// Runs rewriteClassCalls for every stored record, in table order (run-time
// compiles replay the program's substitutions on their own text).
void replayTextSubstitutions(const ScriptMachine* machine, ScriptSourceStream* stream);
