// Arrays, fields and strings at run time: text operands and text fields of
// structures, copies of structure words, the fast-store target addresses of
// assignment lines, and the eighteen string intrinsics. Every write stays
// inside the named buffer and every index inside the variable's storage.
#include "script/runtime/string_intrinsics.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "script/compiler/binding_table.h"
#include "script/compiler/compiler_text.h"
#include "script/runtime/expr_eval.h"
#include "script/runtime/script_allocations.h"
#include "script/runtime/statement_exec.h"
#include "script/runtime/token_eval.h"
#include "script/trees/expr_tree.h"
#include "script/trees/run_error.h"
#include "script/trees/token_text.h"

namespace {

// Further arguments are dropped by splitArguments. The same number sizes the item vector, so a
// stored index below count is in range.
constexpr int kMaxArguments = 16;
constexpr size_t kArgumentLimit = 127;  // characters kept of one argument
constexpr size_t kPartLimit = 255;      // %s parts of sprintf and sscanf, float conversion texts
// Five digits or more make floatConversionLength refuse the conversion, which bounds the memory
// appendFormatted can ask for.
constexpr int kConversionDigits = 4;    // width and precision of a float conversion

void indexError(const ScriptFunction* function)
{
    reportIndexOutOfBounds(function != nullptr ? function->name : nullptr);
}

// Measures without reading past the capacity. A buffer with no terminator counts as full: four
// bytes "abcd" with capacity 4 give 4.
size_t boundedLength(const char* text, int64_t capacity)
{
    if (text == nullptr || capacity <= 0) return 0;
    const void* nul = std::memchr(text, '\0', static_cast<size_t>(capacity));
    return nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text) : static_cast<size_t>(capacity);
}

// The arguments of one intrinsic call, each at most 127 characters.
struct Arguments {
    std::vector<std::string> item = std::vector<std::string>(kMaxArguments);  // on the heap: calls nest
    int count = 0;
    // A missing argument reads as empty text, so the intrinsics can ask for positions the script
    // left out. The pointer lives as long as this Arguments object.
    const char* at(int k) const { return k < count ? item[k].c_str() : ""; }
};

// "(" a "," b ... ")": the parts at depth 0 outside quotes; false without a closing ")".
bool splitArguments(const char* text, Arguments* out)
{
    out->count = 0;
    // No argument text at all counts as a call without arguments, not as a failure.
    if (text == nullptr || text[0] == '\0') return true;
    const int length = static_cast<int>(std::strlen(text));
    int open = 0;
    while (open < length && text[open] != '(') open++;
    if (open >= length) return false;
    const int close = findTokenSeparator(text, open, length, ')');
    if (close < 0) return false;
    int from = open + 1;
    if (from == close) return true;  // "()": no arguments
    while (out->count < kMaxArguments) {
        const int comma = findTokenSeparator(text, from, close, ',');
        const int stop = comma >= 0 ? comma : close;
        // The cut shortens the stored text only; the scan still resumes after the real comma, so a
        // long argument does not shift the ones behind it.
        const size_t n =
            static_cast<size_t>(stop - from) < kArgumentLimit ? static_cast<size_t>(stop - from) : kArgumentLimit;
        out->item[out->count++].assign(text + from, n);
        if (comma < 0) break;
        from = comma + 1;
    }
    return true;
}

// A named buffer: its address and how many bytes may be written.
struct Buffer {
    char* data = nullptr;
    int64_t capacity = 0;
};

// Returns either a usable address with a positive capacity or an empty Buffer, so callers need to
// test data alone. Don't hold the result across an evaluation that may run script calls.
Buffer namedBuffer(ScriptFunction* function, const std::string& argument)
{
    Buffer b;
    b.data = resolveTextOperandSized(function, argument.c_str(), &b.capacity);
    if (b.data == nullptr || b.capacity <= 0) return Buffer();
    return b;
}

// A text operand: the named buffer's text, else the argument without its first and last character.
std::string textOperand(ScriptFunction* function, const std::string& argument)
{
    int64_t capacity = 0;
    const char* text = resolveTextOperandSized(function, argument.c_str(), &capacity);
    if (text != nullptr) return std::string(text, boundedLength(text, capacity));
    if (argument.size() < 2) return std::string();
    // The two outer characters are dropped without looking at them; for a quoted literal they are
    // the quotes, so "ab" with its quotes gives the two characters ab.
    return argument.substr(1, argument.size() - 2);
}

int32_t intArgument(ScriptFunction* function, const std::string& argument)
{
    return evalTextInt(function, argument.c_str(), 0, static_cast<int>(argument.size()));
}

// Writes text into the buffer, cut to its capacity, always terminated.
void writeBuffer(const Buffer& b, const char* text, size_t n)
{
    if (b.data == nullptr || b.capacity <= 0) return;
    // One byte is kept for the terminator: with capacity 8, a text of 10 characters is cut to 7
    // and the zero goes to data[7].
    if (static_cast<int64_t>(n) > b.capacity - 1) n = static_cast<size_t>(b.capacity - 1);
    std::memmove(b.data, text, n);
    b.data[n] = '\0';
}
void writeBuffer(const Buffer& b, const std::string& text) { writeBuffer(b, text.data(), text.size()); }

// A plain float conversion: '%', flags, width, precision, 'f'. Returns its length, 0 for anything else.
size_t floatConversionLength(const std::string& format, size_t at)
{
    // strchr also finds the terminator of its own string, so the extra '\0' test keeps a zero byte
    // in the format from passing as a flag.
    size_t i = at + 1;
    while (i < format.size() && std::strchr("-+ #0", format[i]) != nullptr && format[i] != '\0') i++;
    int digits = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        i++;
        digits++;
    }
    if (digits > kConversionDigits) return 0;
    if (i < format.size() && format[i] == '.') {
        i++;
        // Width and precision have separate digit counts. A dot with no digits after it is
        // accepted, as in "%.f".
        digits = 0;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
            i++;
            digits++;
        }
        if (digits > kConversionDigits) return 0;
    }
    // A '*', a length modifier or another conversion letter ends here with 0. An accepted text
    // therefore takes exactly one double from the formatter's arguments.
    if (i >= format.size() || format[i] != 'f') return 0;
    // For "%5.2f" at position 0, i stops on the 'f' at 4 and the length is 5.
    return i + 1 - at;
}

// The format must have passed floatConversionLength, because it goes to snprintf with a single
// double. The first call only measures; the second writes.
void appendFormatted(std::string* out, const char* format, double value)
{
    const int n = std::snprintf(nullptr, 0, format, value);
    if (n <= 0) return;
    // The extra byte takes the terminator snprintf writes; the append below leaves it out.
    std::string part(static_cast<size_t>(n) + 1, '\0');  // on the heap: widths reach 9,999
    std::snprintf(part.data(), part.size(), format, value);
    out->append(part.data(), static_cast<size_t>(n));
}

// Builds the whole result in a string and writes it at the end, so the destination may also be one
// of the sources.
void runSprint(ScriptFunction* function, const Arguments& a)
{
    // Without a destination the call stops here, before the format's values are evaluated and any
    // script calls in them run.
    if (namedBuffer(function, a.at(0)).data == nullptr) return;
    const std::string format = textOperand(function, a.at(1));
    std::string out;
    // Arguments 0 and 1 are the destination and the format; the values start at 2.
    int k = 2;
    for (size_t i = 0; i < format.size(); i++) {
        const char c = format[i];
        const char next = i + 1 < format.size() ? format[i + 1] : '\0';
        // The backslash pairs with a quote, a real line feed or a real tab. Before anything else
        // it is copied alone and the next character gets its normal treatment, so a "%d" after it
        // is still converted.
        if (c == '\\') {
            if (next == '"' || next == '\'') {
                out += next;
                i++;
            } else if (next == '\n') {
                out += "\r\n";
                i++;
            } else if (next == '\t') {
                out += '\t';
                i++;
            } else out += '\\';
            continue;
        }
        // A '%' at the very end of the format is copied and uses up no argument.
        if (c != '%' || next == '\0') {
            out += c;
            continue;
        }
        // The argument is taken before the conversion is known, so text that turns out not to be a
        // conversion uses one up too.
        const std::string argument = a.at(k++);
        char part[64];
        switch (next) {
        case 'd':
        case 'l':
            std::snprintf(part, sizeof part, "%d", intArgument(function, argument));
            out += part;
            i++;
            break;
        case 'c':
            // Code 0 puts a zero byte into the result; text behind it is written but later text
            // reads of the buffer stop there.
            out += static_cast<char>(intArgument(function, argument));
            i++;
            break;
        case 's': {
            const std::string text = textOperand(function, argument);
            out.append(text, 0, kPartLimit);
            i++;
            break;
        }
        case 'v': {
            float v[3] = {0.0f, 0.0f, 0.0f};
            // copyStructFloats leaves v untouched when the argument does not name a structure, so
            // these zeros are what gets printed then.
            copyStructFloats(function, argument.c_str(), v, 3);
            // Very large components can exceed part; snprintf then cuts the text at 63 characters
            // and terminates it.
            std::snprintf(part, sizeof part, "(%.4f,%.4f,%.4f)", v[0], v[1], v[2]);
            out += part;
            i++;
            break;
        }
        default: {
            // A float conversion reaches up to the next 'f'. Only the plain form
            // goes to the formatter; any other text is copied as it stands.
            size_t stop = format.find('f', i + 1);
            // The span includes the 'f', or runs to the end of the format when there is none. In
            // "50% of 3" it is "% of".
            stop = stop == std::string::npos ? format.size() : stop + 1;
            if (stop - i > kPartLimit) stop = i + kPartLimit;
            const std::string conversion = format.substr(i, stop - i);
            // Equal lengths mean the plain form ends at the same 'f' as the span. "%.2f" gives 4
            // and 4 and is formatted; "% of" gives 0 against 4 and is copied.
            if (floatConversionLength(format, i) == conversion.size()) {
                const float value = evalTextFloat(function, argument.c_str(), 0, static_cast<int>(argument.size()));
                appendFormatted(&out, conversion.c_str(), static_cast<double>(value));
            } else {
                out += conversion;
            }
            // The loop's own increment then moves to the character after the span.
            i = stop - 1;
            break;
        }
        }
    }
    writeBuffer(namedBuffer(function, a.at(0)), out);  // taken again: a value may have run a call
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Walks format and input side by side, with in as the input position and k as the next target
// argument. With "%d,%d" the input "12,34" stores 12, passes the comma and stores 34.
void runScan(ScriptFunction* function, const Arguments& a)
{
    int64_t capacity = 0;
    const char* source = resolveTextOperandSized(function, a.at(0), &capacity);
    if (source == nullptr) return;
    const std::string input(source, boundedLength(source, capacity));  // the stores below may change the source
    const std::string format = textOperand(function, a.at(1));
    size_t in = 0;
    int k = 2;
    for (size_t i = 0; i < format.size(); i++) {
        const char c = format[i];
        const char next = i + 1 < format.size() ? format[i + 1] : '\0';
        if (c == '%' && (next == 'd' || next == 'l')) {
            // Unsigned, so a number too long for 32 bits wraps instead of overflowing: 4294967297
            // becomes 1. No sign is read: at "-5" no digit matches, 0 is stored and the input
            // stays on the minus.
            uint32_t value = 0;
            while (in < input.size() && isDigit(input[in]))
                value = value * 10u + static_cast<uint32_t>(input[in++] - '0');
            // A conversion without a target still consumes its input, which keeps the later ones
            // aligned.
            if (k < a.count) storeIntByRef(function, a.at(k), static_cast<int32_t>(value));
            k++;
            i++;
        } else if (c == '%' && next == 'c') {
            // Going through unsigned char gives codes 0 to 255 whatever the platform's char sign;
            // at the end of the input the code is 0.
            const int32_t code = in < input.size() ? static_cast<unsigned char>(input[in]) : 0;
            if (in < input.size()) in++;
            if (k < a.count) storeIntByRef(function, a.at(k), code);
            k++;
            i++;
        } else if (c == '%' && next == 's') {
            // Leading blanks are not skipped, so a word conversion standing on a space stores an
            // empty text.
            size_t stop = in;
            while (stop < input.size() && input[stop] != ' ' && input[stop] != '\t' && input[stop] != '\n') stop++;
            // The input advances by this cut length, so the rest of a word longer than 255
            // characters is left for the next conversion.
            const size_t n = stop - in < kPartLimit ? stop - in : kPartLimit;
            if (k < a.count) writeBuffer(namedBuffer(function, a.item[k]), input.data() + in, n);
            k++;
            in += n;
            i++;
        } else if (c == '%' && next == 'f') {
            // Takes the whole run of digits and dots, of which sscanf may use only the start:
            // "1.2.3" stores 1.2 and the input moves past all five characters.
            size_t stop = in;
            while (stop < input.size() && (isDigit(input[stop]) || input[stop] == '.')) stop++;
            const std::string number = input.substr(in, stop - in);
            // Stays 0 when the run is empty or, like a lone dot, holds no number.
            float value = 0.0f;
            if (!number.empty()) std::sscanf(number.c_str(), "%f", &value);
            if (k < a.count) storeFloatByRef(function, a.at(k), value);
            k++;
            in = stop;
            i++;
        } else if (in < input.size()) {
            // Thus "a=%d" reads 7 from "b=7".
            in++;  // any other format character passes one input character without comparing
        }
    }
}

// Text between the first '[' and its matching ']', empty when there is none.
std::string bracketContents(const std::string& text)
{
    const size_t open = text.find('[');
    if (open == std::string::npos) return std::string();
    int depth = 0;
    for (size_t i = open; i < text.size(); i++) {
        if (text[i] == '[') depth++;
        else if (text[i] == ']' && --depth == 0) return text.substr(open + 1, i - open - 1);
    }
    return std::string();
}

// Text between the first two apostrophes, with no nesting; empty when fewer than two are present.
std::string apostropheContents(const std::string& text)
{
    const size_t open = text.find('\'');
    if (open == std::string::npos) return std::string();
    const size_t close = text.find('\'', open + 1);
    if (close == std::string::npos) return std::string();
    return text.substr(open + 1, close - open - 1);
}

// The intrinsics. Values that may run script calls are taken before any
// buffer address is, so a callee that frees or replaces a buffer never
// leaves one dangling here.
using IntrinsicBody = int32_t (*)(ScriptFunction*, const Arguments&);

int32_t intrinsicMemset(ScriptFunction* function, const Arguments& a)
{
    const int32_t byte = intArgument(function, a.at(1));
    // Held in 64 bits to compare with the capacity. A negative count passes the clamp and is
    // stopped by the n > 0 test.
    int64_t n = intArgument(function, a.at(2));
    const Buffer b = namedBuffer(function, a.at(0));
    if (b.data == nullptr) return 0;
    if (n > b.capacity) n = b.capacity;
    // Writes no terminator and may fill the buffer to its last byte; text reads stay inside
    // because boundedLength stops at the capacity.
    if (n > 0) std::memset(b.data, byte & 0xFF, static_cast<size_t>(n));
    return 0;
}

int32_t intrinsicMemcpy(ScriptFunction* function, const Arguments& a)
{
    int64_t n = intArgument(function, a.at(2));
    const Buffer b = namedBuffer(function, a.at(0));
    if (b.data == nullptr) return 0;
    int64_t sourceCapacity = 0;
    const char* source = resolveTextOperandSized(function, a.at(1), &sourceCapacity);
    std::string literal;
    // The second argument names no buffer, so it is taken as a literal. The string is declared
    // outside this block because source points into it until the copy.
    if (source == nullptr) {
        literal = textOperand(function, a.at(1));
        source = literal.c_str();
        // Counts the terminator as copyable: the literal "ab" with n = 3 copies both letters and
        // the zero, and a larger n is cut to 3.
        sourceCapacity = static_cast<int64_t>(literal.size()) + 1;
    }
    if (n > b.capacity) n = b.capacity;
    if (n > sourceCapacity) n = sourceCapacity;
    // memmove, since both arguments may name the same buffer.
    if (n > 0) std::memmove(b.data, source, static_cast<size_t>(n));
    return 0;
}

int32_t intrinsicFree(ScriptFunction* function, const Arguments& a)
{
    ScriptVariable* v = findVariableByRef(function, a.at(0));
    if (v == nullptr) return 0;
    // Must come before the pointer and count are cleared, as ownsTextBuffer reads both. Once
    // cleared, a second free of the same variable releases nothing.
    if (ownsTextBuffer(v)) std::free(v->text);  // a borrowed buffer is only let go
    v->text = nullptr;
    v->count = 0;
    return 0;
}

int32_t intrinsicAlloc(ScriptFunction* function, const Arguments& a)
{
    const int32_t size = intArgument(function, a.at(1));
    ScriptVariable* v = findVariableByRef(function, a.at(0));
    // A variable that holds no text, or a size of zero or less, leaves everything as it was.
    if (v == nullptr || v->text == nullptr || size <= 0) return 0;
    // Counted against the program's allocation limit; past it (or out of
    // memory) the variable keeps its buffer, as for a failed allocation.
    char* buffer = allocateScriptText(function, v, size);
    if (buffer == nullptr) return 0;
    // Runs while v still points at the old buffer and only after the new one exists, so a failed
    // allocation loses nothing.
    releaseReplacedText(function, v);  // freed only when no other variable still holds it
    v->text = buffer;
    v->count = size;
    return 0;
}

// Tells only equal (0) from different (1); the result carries no order.
int32_t intrinsicStrcmp(ScriptFunction* function, const Arguments& a)
{
    return textOperand(function, a.at(0)) == textOperand(function, a.at(1)) ? 0 : 1;
}

int32_t intrinsicStrcpy(ScriptFunction* function, const Arguments& a)
{
    // The source is copied out first, so copying a buffer onto itself works.
    const std::string text = textOperand(function, a.at(1));
    writeBuffer(namedBuffer(function, a.at(0)), text);
    return 0;
}

int32_t intrinsicStrmatch(ScriptFunction* function, const Arguments& a)
{
    const std::string text = textOperand(function, a.at(0));
    const std::string sub = textOperand(function, a.at(1));
    return containsText(nullptr, text.c_str(), sub.c_str()) ? 1 : 0;
}

int32_t intrinsicSprint(ScriptFunction* function, const Arguments& a)
{
    runSprint(function, a);
    return 0;
}

int32_t intrinsicStrlen(ScriptFunction* function, const Arguments& a)
{
    return static_cast<int32_t>(textOperand(function, a.at(0)).size());
}

// Joins up to two cut texts: "hello" with 2 and "world" with 3 give "hewor". A count of zero or
// less takes nothing, one past the end takes the whole text, and a second text without its count
// adds nothing.
int32_t intrinsicStrncpy(ScriptFunction* function, const Arguments& a)
{
    const int64_t n = intArgument(function, a.at(2));
    const int64_t m = a.count > 4 ? intArgument(function, a.at(4)) : 0;
    std::string out = textOperand(function, a.at(1)).substr(0, n > 0 ? static_cast<size_t>(n) : 0);
    if (a.count > 3) out += textOperand(function, a.at(3)).substr(0, m > 0 ? static_cast<size_t>(m) : 0);
    writeBuffer(namedBuffer(function, a.at(0)), out);
    return 0;
}

// The buffer's former text is replaced, not extended, by the first n characters of the second
// argument.
int32_t intrinsicStrconcat(ScriptFunction* function, const Arguments& a)
{
    const int64_t n = intArgument(function, a.at(2));
    const std::string text = textOperand(function, a.at(1));
    writeBuffer(namedBuffer(function, a.at(0)), text.substr(0, n > 0 ? static_cast<size_t>(n) : 0));
    return 0;
}

// The second argument is evaluated as a character code, not read as text. The result is the
// zero-based position of the first match, or -1.
int32_t intrinsicStrchar(ScriptFunction* function, const Arguments& a)
{
    const char c = static_cast<char>(intArgument(function, a.at(1)));
    const std::string text = textOperand(function, a.at(0));
    const size_t at = text.find(c);
    return at == std::string::npos ? -1 : static_cast<int32_t>(at);
}

// Fills table slots 12 and 13, so those numbers return 0 without evaluating their arguments.
int32_t intrinsicNone(ScriptFunction*, const Arguments&) { return 0; }

// When no pair of apostrophes is found, the destination becomes an empty text; the bracket variant
// below does the same.
int32_t intrinsicStrapos(ScriptFunction* function, const Arguments& a)
{
    const std::string text = apostropheContents(textOperand(function, a.at(1)));
    writeBuffer(namedBuffer(function, a.at(0)), text);
    return 0;
}

int32_t intrinsicStrcrochets(ScriptFunction* function, const Arguments& a)
{
    const std::string text = bracketContents(textOperand(function, a.at(1)));
    writeBuffer(namedBuffer(function, a.at(0)), text);
    return 0;
}

int32_t intrinsicStrscan(ScriptFunction* function, const Arguments& a)
{
    runScan(function, a);
    return 0;
}

int32_t intrinsicStrcpyofs(ScriptFunction* function, const Arguments& a)
{
    const int32_t offset = intArgument(function, a.at(2));
    const std::string text = textOperand(function, a.at(1));
    // An offset at or past the end leaves the destination unchanged instead of emptying it. Offset
    // 2 of "hello" stores "llo".
    if (offset < 0 || static_cast<size_t>(offset) >= text.size()) return 0;
    writeBuffer(namedBuffer(function, a.at(0)), text.substr(static_cast<size_t>(offset)));
    return 0;
}

// Both the table size and the range check in runStringIntrinsic use this. Raising it without
// adding an entry would leave a null pointer to be called.
constexpr int kIntrinsicCount = 18;
// The position is the intrinsic's number, from 0 for intrinsicMemset to 17 for intrinsicStrcpyofs,
// so reordering entries changes what existing numbers call.
const IntrinsicBody kIntrinsics[kIntrinsicCount] = {
    intrinsicMemset,   intrinsicMemcpy, intrinsicFree,    intrinsicAlloc,       intrinsicStrcmp,    intrinsicStrcpy,
    intrinsicStrmatch, intrinsicSprint, intrinsicStrlen,  intrinsicStrncpy,     intrinsicStrconcat, intrinsicStrchar,
    intrinsicNone,     intrinsicNone,   intrinsicStrapos, intrinsicStrcrochets, intrinsicStrscan,   intrinsicStrcpyofs,
};

}  // namespace

// The test to pass before freeing a variable's text. A buffer received as a text parameter does
// not count as owned, nor does one with no recorded size.
bool ownsTextBuffer(const ScriptVariable* v)
{
    return v != nullptr && v->type == kVarText && v->text != nullptr && v->count > 0 && v->ownsStorage != 0 &&
           v->textParameter == 0;
}

// Unknown numbers and an unclosed argument list return 0, which callers cannot tell from an
// ordinary result of 0.
int32_t runStringIntrinsic(ScriptFunction* function, int number, const char* argumentText)
{
    if (function == nullptr || number < 0 || number >= kIntrinsicCount) return 0;
    Arguments a;
    if (!splitArguments(argumentText, &a)) return 0;
    return kIntrinsics[number](function, a);
}

char* resolveTextOperandSized(ScriptFunction* function, const char* reference, int64_t* capacity)
{
    *capacity = 0;
    if (function == nullptr || reference == nullptr) return nullptr;
    const char letter = reference[0];
    // Literals stop here without a lookup, and the null result is what makes textOperand treat
    // them as quoted text.
    if (letter != 'G' && letter != 'V' && letter != 'P') return nullptr;
    ScriptVariable* v = findVariableByRef(function, reference);
    if (v == nullptr) return nullptr;
    // The variable's own text buffer comes first; the structure field path is tried only when
    // there is none.
    if (v->text != nullptr) {
        *capacity = textCapacity(v);
        return v->text;
    }
    return structTextFieldAddressSized(function, reference, capacity);
}

char* structTextFieldAddressSized(ScriptFunction* function, const char* reference, int64_t* capacity)
{
    *capacity = 0;
    if (function == nullptr || reference == nullptr) return nullptr;
    TextReference r;
    if (!parseTextReference(function, reference, 0, static_cast<int>(std::strlen(reference)), &r)) return nullptr;
    ScriptVariable* v = r.variable;
    if (v == nullptr || v->type != kVarStruct) return nullptr;
    const ScriptStructDef* d = variableStructDef(function, v);
    // A field selector is required here, unlike in copyStructFloats.
    if (d == nullptr || v->intData == nullptr || r.field < 0) return nullptr;
    const int64_t storage = structVariableBytes(function, v);
    // Field offsets count 4-byte words. With byteSize 32, element 2 and field offset 3 the result
    // is (2 * 8 + 3) * 4 = 76. The product is taken in 64 bits so a large element cannot wrap into
    // range, and a bad field number becomes -1 for the check below.
    const int64_t offset = r.field < d->fieldCount && r.field < kScriptFieldSlots
                               ? (static_cast<int64_t>(r.element) * (d->byteSize / 4) + d->fieldOffsets[r.field]) * 4
                               : -1;
    if (r.element < 0 || offset < 0 || offset >= storage) {
        indexError(function);
        return nullptr;
    }
    // Room up to the end of the variable, narrowed to the field's own count for a text field:
    // storage 96 and offset 76 leave 20, and a count of 16 makes it 16. This keeps a text from
    // running into the next field.
    int64_t room = storage - offset;
    if (d->fieldTypes[r.field] == kVarText && d->fieldCounts[r.field] > 0 && d->fieldCounts[r.field] < room)
        room = d->fieldCounts[r.field];
    *capacity = room;
    return reinterpret_cast<char*>(v->intData) + offset;
}

// Drops the capacity, so a caller that writes through the address must know the limit some other
// way.
char* resolveTextOperand(ScriptFunction* function, const char* reference)
{
    int64_t capacity = 0;
    return resolveTextOperandSized(function, reference, &capacity);
}

char* structTextFieldAddress(ScriptFunction* function, const char* reference)
{
    int64_t capacity = 0;
    return structTextFieldAddressSized(function, reference, &capacity);
}

// Two outcomes on failure: a reference that does not parse or names no structure leaves the
// destination as it was, while one outside the storage zeroes it and raises the index error.
void copyStructFloats(ScriptFunction* function, const char* reference, float* destination, int n)
{
    if (destination == nullptr || n <= 0) return;
    if (function == nullptr || reference == nullptr) return;
    TextReference r;
    if (!parseTextReference(function, reference, 0, static_cast<int>(std::strlen(reference)), &r)) return;
    const ScriptVariable* v = r.variable;
    if (v == nullptr || v->type != kVarStruct) return;
    const ScriptStructDef* d = variableStructDef(function, v);
    const int64_t storage = structVariableBytes(function, v);
    bool inside = d != nullptr && v->floatData != nullptr && r.element >= 0;
    int64_t word = 0;
    if (inside) {
        // Without a field selector the copy starts at the element's first field.
        const int field = r.field >= 0 ? r.field : 0;
        inside = field < d->fieldCount || field == 0;
        const int32_t fieldOffset = field < d->fieldCount && field < kScriptFieldSlots ? d->fieldOffsets[field] : 0;
        word = static_cast<int64_t>(r.element) * (d->byteSize / 4) + fieldOffset + r.extra;
        // The whole run of n words must fit the variable, though it may cross field borders. Word
        // 11 with n = 3 ends at byte 56, which fits a storage of 64.
        inside = inside && word >= 0 && (word + n) * 4 <= storage;
    }
    if (!inside) {
        std::memset(destination, 0, static_cast<size_t>(n) * sizeof(float));
        indexError(function);
        return;
    }
    // Copies the words bit for bit; nothing is converted if the field holds ints.
    std::memcpy(destination, v->floatData + word, static_cast<size_t>(n) * sizeof(float));
}

float evalIntrinsicFloat(ScriptFunction* function, ScriptExprNode* node)
{
    // Integer results beyond 2^24 may be rounded by the conversion.
    return static_cast<float>(evalIntrinsicInt(function, node));
}

int32_t evalIntrinsicInt(ScriptFunction* function, ScriptExprNode* node)
{
    if (function == nullptr || node == nullptr) return 0;
    // The node carries the table number in index and the unevaluated argument list in text.
    return runStringIntrinsic(function, node->index, node->text);
}
