// Script source streams: preparation of memory texts, line and statement
// readers, include loading.
#include "script/compiler/script_source.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/path_text.h"

namespace {

ScriptIncludeSource includeSource{};

// Longest disk path an include builds: the directory and the name.
constexpr int kIncludePathSize = 1024 + 512;

}  // namespace

void setScriptIncludeSource(const ScriptIncludeSource& source) { includeSource = source; }
const ScriptIncludeSource& scriptIncludeSource() { return includeSource; }

static void clearStream(ScriptSourceStream* s) { std::memset(s, 0, sizeof(*s)); }

bool openScriptSourceFromBytes(ScriptSourceStream* stream, const char* source, int32_t n)
{
    clearStream(stream);
    if (!source || n < 0) n = 0;
    char* out = (char*)std::malloc((size_t)n * 2 + 2);
    if (!out) return false;
    enum { Code, Line, Block } state = Code;
    bool inQuote = false, inApos = false;
    int32_t o = 0;
    for (int32_t i = 0; i < n; ++i) {
        char c = source[i];
        char prev1 = i > 0 ? source[i - 1] : 0;
        char prev2 = i > 1 ? source[i - 2] : 0;
        if (state == Block) {
            if (prev2 == '*' && prev1 == '/') {
                state = Code;  // the character after "*/" is handled as code
            } else {
                if (c == '\n') {
                    out[o++] = '\r';
                    out[o++] = '\n';
                }
                continue;
            }
        }
        if (c == '\n') {
            out[o++] = '\r';
            out[o++] = '\n';
            if (state == Line) state = Code;
            continue;
        }
        if (state == Line) {
            out[o++] = c;
            continue;
        }
        if (inQuote || inApos) {
            if (c == '"' && !inApos && prev1 != '\\') inQuote = false;
            else if (c == '\'' && !inQuote && prev1 != '\\') inApos = false;
            out[o++] = c;
            continue;
        }
        char next = i + 1 < n ? source[i + 1] : 0;
        if (c == '/' && next == '*') {
            state = Block;
            ++i;  // neither character is written
            // the comment ends at the first character whose two preceding
            // source characters are "*/": keep scanning from the one after '*'
            continue;
        }
        if (c == '/' && next == '/') {
            state = Line;
            out[o++] = c;
            continue;
        }
        if (c == '#') {
            state = Line;
            out[o++] = c;
            continue;
        }
        if (c == '$') {
            out[o++] = '"';
            continue;
        }
        if (c == '"' && prev1 != '\\') inQuote = true;
        else if (c == '\'' && prev1 != '\\') inApos = true;
        out[o++] = c;
    }
    out[o] = '\n';
    out[o + 1] = 0;
    stream->kind = 2;
    stream->text = out;
    stream->length = o;
    stream->sourceLength = n;
    return true;
}

void countWrappedTextLines(ScriptSourceStream* stream)
{
    // A message prints the line it was found on less one (the line counts
    // are of lines passed): one line passed ahead makes the printed number
    // that of the text's own line.
    stream->lineNumber = 1;
    stream->markLine = 1;
}

bool openScriptSourceFromText(ScriptSourceStream* stream, const char* source)
{
    return openScriptSourceFromBytes(stream, source, source ? (int32_t)std::strlen(source) : 0);
}

bool openScriptSourceFromFile(ScriptSourceStream* stream, const char* path)
{
    clearStream(stream);
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return false;
    stream->kind = 1;
    stream->file = f;
    return true;
}

void closeScriptSource(ScriptSourceStream* stream)
{
    if (!stream) return;
    if (stream->kind == 1 && stream->file) std::fclose(stream->file);
    if (stream->kind == 2) std::free(stream->text);
    clearStream(stream);
}

bool streamAtEnd(const ScriptSourceStream* s)
{
    if (s->kind == 2) return s->position >= s->length;
    if (s->kind == 1) return !s->file || std::feof(s->file);
    return true;
}

void streamRewind(ScriptSourceStream* s)
{
    s->position = s->mark;
    s->lineNumber = s->markLine;
}

void streamSetMark(ScriptSourceStream* s)
{
    s->mark = s->position;
    s->markLine = s->lineNumber;
}

bool readSourceLine(ScriptSourceStream* s, char* output, int capacity)
{
    s->lineNumber++;
    s->lastCut = 0;
    if (capacity < 1) return false;
    if (s->kind == 1) {
        if (!s->file || !std::fgets(output, capacity, s->file)) return false;
        size_t n = std::strlen(output);
        if (n == (size_t)capacity - 1 && output[n - 1] != '\n') {
            s->lastCut = 1;  // pass the rest of the long line
            int c;
            while ((c = std::fgetc(s->file)) != EOF && c != '\n') {
            }
        }
        while (n > 0 && (output[n - 1] == '\r' || output[n - 1] == '\n')) output[--n] = 0;
        return true;
    }
    if (s->kind != 2 || s->position >= s->length) return false;
    int32_t o = 0;
    while (s->position < s->length && s->text[s->position] != '\r') {
        if (o < capacity - 1) output[o++] = s->text[s->position];
        else s->lastCut = 1;
        s->position++;
    }
    output[o] = 0;
    if (s->position < s->length && s->text[s->position] == '\r') {
        s->position++;
        while (s->position < s->length && s->text[s->position] == '\n') s->position++;
    }
    return true;
}

namespace {

// Whether a comment of a function body starts at `at` (outside literals):
// "//", or '#' that does not begin one of the conditional directives a body
// keeps.
bool commentStartsAt(const ScriptSourceStream* s, int32_t at)
{
    const char* t = s->text + at;
    const int32_t left = s->length - at;
    if (t[0] == '/') return left > 1 && t[1] == '/';
    if (t[0] != '#') return false;
    for (const char* directive : {"#ifdef", "#ifndef", "#endif", "#elseif"}) {
        const int32_t n = (int32_t)std::strlen(directive);
        if (left >= n && std::strncmp(t, directive, (size_t)n) == 0) return false;
    }
    return true;
}

}  // namespace

bool readStatement(ScriptFunction*, ScriptSourceStream* s, char terminator, char* output, int capacity)
{
    streamSetMark(s);
    s->lastCut = 0;
    int32_t o = 0;
    int depth = 0;
    bool inQuote = false, inApos = false, inComment = false;
    int copied = 0;
    bool result = true;
    if (s->kind != 2) {
        if (capacity > 0) output[0] = 0;
        return false;
    }
    for (;;) {
        if (s->position >= s->length) {
            result = false;
            break;
        }
        if (s->text[s->position] == 0) {  // a NUL byte ends the statement; step over it
            s->position++;
            result = false;
            break;
        }
        if (copied >= 256) {
            s->lastCut = 1;
            result = false;
            break;
        }
        char c = s->text[s->position];
        char prev = s->position > 0 ? s->text[s->position - 1] : 0;
        if ((c == '\r' || c == '\n') && depth <= 0) {
            s->position++;
            if (c == '\r') s->lineNumber++;
            break;
        }
        if (c == '\r' || c == '\n') inComment = false;  // a comment lasts to its line's end
        if (!inComment && !inQuote && !inApos && commentStartsAt(s, s->position)) inComment = true;
        s->position++;
        if (c == '\r') s->lineNumber++;
        // A comment is copied as it stands (the line cleaning cuts it) when
        // it ends the statement; inside an argument list that goes on below,
        // it is copied as blanks, so that the cleaning keeps what follows and
        // the copy stays character for character where the text is.
        if (o < capacity - 1) output[o++] = inComment && depth > 0 ? ' ' : c;
        // Nothing in a comment counts: no terminator, quote, apostrophe or
        // parenthesis in it ends or holds the statement, and its length does
        // not make the statement too long.
        if (inComment) continue;
        copied++;
        if (c == '"' && !inApos && prev != '\\') inQuote = !inQuote;
        else if (c == '\'' && !inQuote && prev != '\\') inApos = !inApos;
        else if (!inQuote && !inApos) {
            if (c == '(') depth++;
            else if (c == ')') depth--;
        }
        if (c == terminator && !inQuote && depth <= 0) break;
    }
    if (capacity > 0) output[o < capacity ? o : capacity - 1] = 0;
    return result;
}

int streamNextChar(ScriptSourceStream* s)
{
    if (s->kind != 2 || s->position >= s->length) return 0;
    char c = s->text[s->position++];
    if (c == '\r') s->lineNumber++;
    return (unsigned char)c;
}

bool streamReadBetween(ScriptSourceStream* s, char opening, char closing, char* output, int capacity)
{
    if (s->kind != 2) return true;
    while (s->position < s->length) {
        char c = s->text[s->position];
        if (c == closing) return false;
        if (c == opening) break;
        if (c == '\r') s->lineNumber++;
        s->position++;
    }
    if (s->position >= s->length) return true;
    s->position++;  // past the opening character
    int32_t o = 0;
    while (s->position < s->length && s->text[s->position] != closing) {
        char c = s->text[s->position++];
        if (c == '\r') s->lineNumber++;
        if (o < capacity - 1) output[o++] = c;
    }
    if (capacity > 0) output[o] = 0;
    if (s->position < s->length) s->position++;  // past the closing character
    return true;
}

void streamSkipTo(ScriptSourceStream* s, char c)
{
    if (s->kind != 2) return;
    while (s->position < s->length && s->text[s->position] != c) {
        if (s->text[s->position] == '\r') s->lineNumber++;
        s->position++;
    }
}

void dollarToQuote(char* text)
{
    if (!text) return;
    bool inQuote = false, inApos = false;
    for (char* p = text; *p; ++p) {
        bool escaped = p > text && p[-1] == '\\';
        if (*p == '"' && !inApos && !escaped) inQuote = !inQuote;
        else if (*p == '\'' && !inQuote && !escaped) inApos = !inApos;
        else if (*p == '$' && !inQuote && !inApos) *p = '"';
    }
}

static char* readDiskFile(const char* path, int32_t* size)
{
    FILE* f = std::fopen(path, "rb");
    if (!f) return nullptr;
    if (std::fseek(f, 0, SEEK_END) != 0) {
        std::fclose(f);
        return nullptr;
    }
    long n = std::ftell(f);
    if (n < 0 || n > 0x3fffffff) {
        std::fclose(f);
        return nullptr;
    }
    std::rewind(f);
    char* data = (char*)std::malloc((size_t)n + 1);
    if (!data) {
        std::fclose(f);
        return nullptr;
    }
    size_t got = std::fread(data, 1, (size_t)n, f);
    std::fclose(f);
    data[got] = 0;
    *size = (int32_t)got;
    return data;
}

enum class DiskInclude { Allowed, Missing, Outside, NotRegular };

// Whether a disk file may be included. Its name was checked as text before,
// but a symbolic link inside the folder can still lead anywhere, to the root
// or to a device, so the real paths of the file and of the folder are
// compared; and only a regular file is read (a FIFO would block the read, a
// device would never end).
static DiskInclude checkDiskInclude(const char* folder, const char* path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    if (ec) return DiskInclude::Missing;  // not there, or a link leading nowhere
    fs::path base = fs::canonical(folder[0] ? fs::path(folder) : fs::current_path(ec), ec);
    if (ec) return DiskInclude::Missing;
    auto [b, r] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
    if (b != base.end() || r == real.end()) return DiskInclude::Outside;
    if (!fs::is_regular_file(real, ec)) return DiskInclude::NotRegular;
    return DiskInclude::Allowed;
}

char* loadIncludeFile(const char* name, int32_t* lengthOut, const char** refusal)
{
    if (lengthOut) *lengthOut = 0;
    if (refusal) *refusal = nullptr;
    if (!name || !name[0]) return nullptr;
    if (!isPathInsideFolder(name)) return nullptr;
    const char* bytes = nullptr;
    int32_t size = 0;
    char* diskData = nullptr;
    const uint8_t* stored = includeSource.packageFile ? includeSource.packageFile(name, &size) : nullptr;
    if (stored) {
        bytes = (const char*)stored;
    } else {
        char path[kIncludePathSize];
        const char* directory = includeSource.directory ? includeSource.directory() : nullptr;
        if (!directory) directory = "";
        if (directory[0]) {
            int n = std::snprintf(path, sizeof path, "%s/%s", directory, name);
            if (n < 0 || n >= (int)sizeof path) return nullptr;
        } else {
            // No script directory: the name is relative to the working folder.
            int n = std::snprintf(path, sizeof path, "%s", name);
            if (n < 0 || n >= (int)sizeof path) return nullptr;
        }
        toForwardSlashes(path);
        switch (checkDiskInclude(directory, path)) {
        case DiskInclude::Allowed: break;
        case DiskInclude::Missing: return nullptr;
        case DiskInclude::Outside:
            if (refusal) *refusal = "outside the script folder";
            return nullptr;
        case DiskInclude::NotRegular:
            if (refusal) *refusal = "not a regular file";
            return nullptr;
        }
        diskData = readDiskFile(path, &size);
        if (!diskData) return nullptr;
        bytes = diskData;
    }
    // Room for CR LF, the bytes with every lone LF widened to CR LF, and NUL.
    char* out = (char*)std::malloc((size_t)size * 2 + 3);
    if (!out) {
        std::free(diskData);
        return nullptr;
    }
    out[0] = '\r';
    out[1] = '\n';
    int32_t o = 2;
    for (int32_t i = 0; i < size; ++i) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) out[o++] = '\r';
        out[o++] = bytes[i];
    }
    out[o] = 0;
    std::free(diskData);
    // A NUL inside the file ends the included text, as it would for any C text.
    dollarToQuote(out);
    if (lengthOut) *lengthOut = (int32_t)std::strlen(out);
    return out;
}

// First position of c outside quotes and apostrophes, -1 if none.
static int findOutsideLiterals(const char* text, char c)
{
    bool inQuote = false, inApos = false;
    for (int i = 0; text[i]; ++i) {
        char ch = text[i];
        if (ch == '\\' && (text[i + 1] == '"' || text[i + 1] == '\'')) {
            ++i;
            continue;
        }
        if (ch == '"' && !inApos) inQuote = !inQuote;
        else if (ch == '\'' && !inQuote) inApos = !inApos;
        else if (ch == c && !inQuote && !inApos) return i;
    }
    return -1;
}

static void cutAtLineComment(char* line)
{
    bool inQuote = false, inApos = false;
    for (int i = 0; line[i]; ++i) {
        char ch = line[i];
        if (ch == '\\' && (line[i + 1] == '"' || line[i + 1] == '\'')) {
            ++i;
            continue;
        }
        if (ch == '"' && !inApos) inQuote = !inQuote;
        else if (ch == '\'' && !inQuote) inApos = !inApos;
        else if (ch == '/' && line[i + 1] == '/' && !inQuote && !inApos) {
            line[i] = 0;
            return;
        }
    }
}

static void cleanLine(char* line, const char* const* exempt)
{
    bool keep = false;
    for (int i = 0; exempt[i]; ++i)
        if (std::strstr(line, exempt[i])) keep = true;
    if (!keep) {
        int p = findOutsideLiterals(line, '#');
        if (p >= 0) line[p] = 0;
    }
    cutAtLineComment(line);
}

void cleanTopLevelLine(char* line)
{
    static const char* const exempt[] = {"#define", "#class", "#include", "#ifdef",
                                         "#ifndef", "#endif", "#elseif",  nullptr};
    cleanLine(line, exempt);
}

void cleanBodyLine(char* line)
{
    static const char* const exempt[] = {"#ifdef", "#ifndef", "#endif", "#elseif", nullptr};
    cleanLine(line, exempt);
}

void cutLineComments(char* line)
{
    static const char* const exempt[] = {nullptr};
    cleanLine(line, exempt);
}
