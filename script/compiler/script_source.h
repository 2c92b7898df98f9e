// Script source streams: memory texts (prepared: CR LF line ends, block
// comments gone, '$' as quote) and C files, with the line and statement readers.
#pragma once

#include <cstdint>
#include <cstdio>

struct ScriptFunction;

struct ScriptSourceStream {
    int32_t kind;          // 0 none; 1 a C file; 2 a memory text
    FILE* file;            // kind 1
    char* text;            // kind 2; owned by whoever opened the stream
    int32_t position;      // next character to read
    int32_t length;        // characters in text
    int32_t mark;          // start of the current line or statement
    int32_t altMark;       // saved by the initialiser reader
    int32_t sourceLength;  // length of the text given to openScriptSourceFromText
    int32_t lineNumber;    // lines passed so far
    int32_t markLine;      // lineNumber at mark
    int32_t altMarkLine;   // lineNumber at altMark
    int32_t lastCut;       // 1 when the last line or statement read was longer than its limit
};

// Prepares a kind-2 stream from a NUL-terminated source (bytes, not decoded).
// False (stream of kind 0) when memory runs out.
bool openScriptSourceFromText(ScriptSourceStream* stream, const char* source);
// Same from a byte range that may hold no NUL.
bool openScriptSourceFromBytes(ScriptSourceStream* stream, const char* source, int32_t length);
// For a program text wrapped as the compiler takes it ("{", LF, the text,
// LF, "}"): the wrapping's opening line is not one of the text's, so the
// stream counts it as passed before anything is read. A compile message then
// gives the line of the fault as the text numbers it, from 1.
void countWrappedTextLines(ScriptSourceStream* stream);
// Opens a kind-1 stream on a C file ("rb"); false when it cannot be opened.
bool openScriptSourceFromFile(ScriptSourceStream* stream, const char* path);
// Releases the stream: fclose for kind 1, frees the text for kind 2.
void closeScriptSource(ScriptSourceStream* stream);

// True when nothing is left to read.
bool streamAtEnd(const ScriptSourceStream* stream);
// position = mark, lineNumber = markLine.
void streamRewind(ScriptSourceStream* stream);
// mark = position, markLine = lineNumber.
void streamSetMark(ScriptSourceStream* stream);

// Reads one line (CR LF removed) into output; a longer line is cut to
// capacity - 1 characters (lastCut set). lineNumber grows by one in every case.
// False at the end of the text (output left as it was).
bool readSourceLine(ScriptSourceStream* stream, char* output, int capacity);

// Reads one statement up to the terminator outside quotes, or a line end,
// parentheses keeping it open across lines; the terminator stays in the text.
// False at the end of the text or after 256 characters (lastCut set then).
bool readStatement(ScriptFunction* function, ScriptSourceStream* stream, char terminator, char* output, int capacity);

// The next character and advance; 0 at the end. A CR counts a line.
int streamNextChar(ScriptSourceStream* stream);
// Passes to the next opening or closing character; false when the closing one
// comes first; else copies the text between the pair (bounded to capacity - 1).
bool streamReadBetween(ScriptSourceStream* stream, char opening, char closing, char* output, int capacity);
// Advances to the next occurrence of the character (not past it), counting CRs.
void streamSkipTo(ScriptSourceStream* stream, char c);

// Where #include finds its files: a file stored in the running scene's
// package, else "<directory>/<name>" on disk. The engine installs its scene's
// side at start-up (scene/scene_includes.h), so the compiler reads no
// scene itself. Either routine may be null: then no package, and names
// relative to the working folder.
struct ScriptIncludeSource {
    // The bytes of the stored file whose file-name part is `name`, and their
    // count; null when the package holds none. The bytes stay the package's.
    const uint8_t* (*packageFile)(const char* name, int32_t* length);
    // The folder disk files are read from; null or "" for the working folder.
    const char* (*directory)();
};
void setScriptIncludeSource(const ScriptIncludeSource& source);
const ScriptIncludeSource& scriptIncludeSource();

// Loads an #include file from the include source: the package first, then
// the directory on disk. The result is a malloc'd text of CR LF + the file's
// bytes + NUL, with '$' outside literals turned into '"'. Null when not found
// or the name would leave the folder. A file on disk is read only when its
// real path (symbolic links resolved) lies inside the folder's real path and
// it is a regular file; otherwise `refusal`, when given, is set to the reason
// ("outside the script folder", "not a regular file"). It is null for every
// other outcome.
char* loadIncludeFile(const char* name, int32_t* lengthOut, const char** refusal = nullptr);

// Every '$' outside quotes and apostrophes becomes '"'.
void dollarToQuote(char* text);

// Line cleaning: cut at the first '#' outside literals unless the line holds a
// directive exempted at this level, then at the first "//" outside literals.
void cleanTopLevelLine(char* line);
void cleanBodyLine(char* line);
// Cuts at '#' and "//" outside literals without exemptions (structure bodies).
void cutLineComments(char* line);
