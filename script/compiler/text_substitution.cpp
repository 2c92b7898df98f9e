// Text substitution and class-call rewriting of memory source texts.
#include "script/compiler/text_substitution.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "script/compiler/compile_messages.h"

namespace {

// Rewrites the unread rest of a script text for one name: a plain use becomes the replacement, and
// a method call on the name becomes a secondarySceneExecuteMethod call. rewriteClassCallsInText
// makes one pass to check the quotes and a second to build a new text, so a failure leaves the
// input as it was. rewriteClassCalls applies this to a memory stream and swaps the buffer only on
// success. The machine keeps its name and replacement pairs in a table, which
// replayTextSubstitutions runs again over another stream.
bool isWordChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The pattern stands at i and at least one more character follows it.
bool patternAt(const char* text, int length, int i, const std::string& pattern)
{
    int n = (int)pattern.size();
    // The strict bound guarantees that text[i + n] exists, so callers read the character after the
    // pattern without a check of their own.
    return i + n < length && memcmp(text + i, pattern.data(), (size_t)n) == 0;
}

// Writes the call head shared by both forms; the walk resumes after the '('.
void writeCall(std::string& out, bool isFloat, bool ptr, const char* replacement, const std::string* index,
               const std::string& method, char afterParen)
{
    out += "secondarySceneExecuteMethod";
    if (isFloat) out += "Float";
    if (ptr) out += "Ptr";
    out += '(';
    out += replacement;
    if (index) {
        out += "+(";
        out += *index;
        out += ')';
    }
    out += ',';
    if (ptr) {
        out += method;
    } else {
        out += '"';
        out += method;
        out += '"';
    }
    if (afterParen != ')') out += ',';
}

}  // namespace

bool matchesNameAtText(const char* text, int length, int position, const char* name, int nameLength)
{
    // A name that ends exactly at length does not match, since the test below needs one character
    // after it.
    if (position < 0 || nameLength < 0 || position + nameLength >= length) return false;
    if (memcmp(text + position, name, (size_t)nameLength) != 0) return false;
    return !isWordChar(text[position + nameLength]);
}

bool matchesNameAt(const ScriptSourceStream* stream, int position, const char* name, int nameLength)
{
    if (!stream || !stream->text) return false;
    return matchesNameAtText(stream->text, stream->length, position, name, nameLength);
}

int rewriteClassCallsInText(const char* text, int position, int length, const char* name, const char* replacement,
                            char** output, int* outputLength)
{
    *output = nullptr;
    *outputLength = 0;
    // The position is clamped first, so a failed allocation also returns a position inside the
    // text.
    if (position < 0) position = 0;
    if (position > length) position = length;

    // First pass: the rest must hold whole string literals.
    bool inString = false;
    for (int i = position; i < length; i++)
        if (text[i] == '"') inString = !inString;
    // An odd number of quotes from position on means an open literal; length is returned as the
    // failure position. A backslash does not escape a quote here, and the second pass counts
    // quotes the same way.
    if (inString) return length;

    const int nameLength = (int)strlen(name);
    const std::string plain = name;
    // The suffix f selects the Float call: camf.Get() is a use of cam.
    const std::string floatName = plain + "f";
    const std::string indexed = plain + "[";
    const std::string indexedFloat = plain + "f[";

    std::string out(text, (size_t)position);
    out.reserve((size_t)length + 64);
    inString = false;
    int i = position;
    while (i < length) {
        char c = text[i];
        if (c == '"') {
            inString = !inString;
            out += c;
            i++;
            continue;
        }
        // Names inside literals stay as they are. An empty name must be stopped here too, as the
        // bare-name branch would match it without advancing i and the loop would not end.
        if (inString || nameLength == 0) {
            out += c;
            i++;
            continue;
        }
        bool isIndexed = false, isFloat = false;
        int after = 0;  // position after the pattern ('[' or '.' included)
        // The bare name has to be tried last: '[' and '.' are no word characters, so it would also
        // match the start of cam[ and cam. and hide the call forms.
        if (patternAt(text, length, i, indexed)) {
            isIndexed = true;
            after = i + (int)indexed.size();
        } else if (patternAt(text, length, i, indexedFloat)) {
            isIndexed = isFloat = true;
            after = i + (int)indexedFloat.size();
        } else if (patternAt(text, length, i, floatName) && text[i + floatName.size()] == '.') {
            isFloat = true;
            after = i + (int)floatName.size() + 1;
        } else if (patternAt(text, length, i, plain) && text[i + nameLength] == '.') {
            after = i + nameLength + 1;
        } else if (matchesNameAtText(text, length, i, name, nameLength)) {
            // The replacement goes to the output and is not scanned again, so it may contain the
            // name itself.
            out += replacement;
            i += nameLength;
            continue;
        } else {
            out += c;
            i++;
            continue;
        }

        std::string index;
        int dot;
        if (isIndexed) {
            int close = after;
            while (close < length && text[close] != ']') {
                // A '.' in the index is refused, because the next '.' after the ']' is taken as
                // the start of the method.
                if (text[close] == '.') return close;  // a '.' inside the index
                close++;
            }
            if (close >= length) return i;                   // the ']' never comes
            if (close - after > kClassIndexLimit) return i;  // index too long
            index.assign(text + after, (size_t)(close - after));
            dot = close;
            while (dot < length && text[dot] != '.') {
                if (text[dot] == '(' || text[dot] == ')') return dot;
                dot++;
            }
            if (dot >= length) return close;  // no '.' after the ']'
        } else {
            dot = after - 1;
        }

        // The method runs from after the '.' to the call's '('.
        int open = dot + 1, depth = 0;
        while (open < length) {
            char m = text[open];
            if (isIndexed) {
                // In the indexed form a '(' within brackets after the '.' does not count as the
                // start of the arguments.
                if (m == '[') depth++;
                else if (m == ']') depth--;
                if (m == '(' && depth == 0) break;
            } else if (m == '(') {
                break;
            }
            open++;
        }
        if (open >= length) {  // not a call: the use is dropped
            i = dot + 1;
            continue;
        }
        int methodStart = dot + 1;
        // A leading '&' means the method is given by an expression: cam.&fn(1) becomes
        // secondarySceneExecuteMethodPtr(7,fn,1) with fn unquoted.
        bool ptr = text[methodStart] == '&' && methodStart < open;
        if (ptr) methodStart++;
        if (open - methodStart > kClassMethodLimit) return dot;  // method name too long
        std::string method(text + methodStart, (size_t)(open - methodStart));
        char afterParen = open + 1 < length ? text[open + 1] : 0;
        writeCall(out, isFloat, ptr, replacement, isIndexed ? &index : nullptr, method, afterParen);
        // Resuming right after the '(' lets uses of the name among the arguments be rewritten by
        // the same loop.
        i = open + 1;
    }

    char* result = (char*)malloc(out.size() + 1);
    if (!result) return position;
    memcpy(result, out.data(), out.size());
    result[out.size()] = 0;
    *output = result;
    *outputLength = (int)out.size();
    return -1;
}

int rewriteClassCalls(ScriptSourceStream* stream, const char* name, const char* text)
{
    if (!stream || stream->kind != 2 || !stream->text || !name || !text) return -1;
    char* rewritten = nullptr;
    int rewrittenLength = 0;
    int r = rewriteClassCallsInText(stream->text, stream->position, stream->length, name, text, &rewritten,
                                    &rewrittenLength);
    if (r != -1) return r;
    // Keep what follows the counted text (the closing line feed) and at least
    // the capacity the opener gave the text.
    const char* tail = stream->text + stream->length;
    size_t tailLength = strlen(tail);
    size_t need = (size_t)rewrittenLength + tailLength + 1;
    // A sourceLength of 100 gives at least 202 bytes, even when the rewritten text is shorter.
    size_t capacity = (size_t)(stream->sourceLength > 0 ? stream->sourceLength : 0) * 2 + 2;
    if (capacity < need) capacity = need;
    char* buffer = (char*)malloc(capacity);
    if (!buffer) {
        free(rewritten);
        return stream->position;
    }
    memcpy(buffer, rewritten, (size_t)rewrittenLength);
    memcpy(buffer + rewrittenLength, tail, tailLength + 1);
    free(rewritten);
    // The old text is freed only once the new buffer is complete. The stream's position stays
    // valid, since the part before it was copied unchanged.
    free(stream->text);
    stream->text = buffer;
    stream->length = rewrittenLength;
    return -1;
}

bool addTextSubstitution(ScriptMachine* machine, const char* name, const char* replacement)
{
    if (machine->substitutionCount >= kScriptMaxSubstitutions) {
        reportCompileError("Maximum number of text substitutions reached.", name);
        return false;
    }
    TextSubstitution* s = (TextSubstitution*)calloc(1, sizeof(TextSubstitution));
    if (!s) return false;
    // calloc has zeroed the record, so copying at most size - 1 characters leaves a terminator
    // even when the text is cut.
    strncpy(s->name, name ? name : "", kSubstitutionTextSize - 1);
    strncpy(s->replacement, replacement ? replacement : "", kSubstitutionTextSize - 1);
    machine->substitutions[machine->substitutionCount++] = s;
    return true;
}

void deleteTextSubstitution(TextSubstitution* substitution) { free(substitution); }

void clearTextSubstitutions(ScriptMachine* machine)
{
    for (int i = 0; i < machine->substitutionCount && i < kScriptMaxSubstitutions; i++) {
        deleteTextSubstitution(machine->substitutions[i]);
        machine->substitutions[i] = nullptr;
    }
    machine->substitutionCount = 0;
}

void replayTextSubstitutions(const ScriptMachine* machine, ScriptSourceStream* stream)
{
    for (int i = 0; i < machine->substitutionCount && i < kScriptMaxSubstitutions; i++) {
        const TextSubstitution* s = machine->substitutions[i];
        // Each record works on the result of the ones before it: a to b followed by b to c turns a
        // into c. The result is not looked at, so a record that fails leaves the text alone and
        // the next one still runs.
        if (s) rewriteClassCalls(stream, s->name, s->replacement);
    }
}
