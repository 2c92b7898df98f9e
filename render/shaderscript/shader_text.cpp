// Bounded copies, locale-free number texts and the error setters of the
// shader-script compiler.
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "render/shaderscript/shader_internal.h"

// Whenever size is positive, dst ends up terminated; the result tells whether src fitted whole.
// With size 8, "abcdefgh" is cut to "abcdefg" and gives false.
bool copyShaderText(char* dst, int size, const char* src)
{
    if (size <= 0) return false;
    if (!src) src = "";
    size_t n = strnlen(src, (size_t)size);
    bool fits = n < (size_t)size;
    if (!fits) n = (size_t)size - 1;
    memcpy(dst, src, n);
    dst[n] = 0;
    return fits;
}

bool appendShaderText(char* dst, int size, const char* src)
{
    if (size <= 0) return false;
    size_t have = strnlen(dst, (size_t)size);
    // A dst with no terminator inside size is left untouched, since there is no end to append at.
    if (have >= (size_t)size) return false;
    return copyShaderText(dst + have, size - (int)have, src);
}

// The copy comes from malloc, so it is released with free, not delete. A null text gives an empty
// heap string; null comes back only when malloc fails.
char* duplicateShaderText(const char* text)
{
    if (!text) text = "";
    size_t n = strlen(text);
    char* copy = (char*)malloc(n + 1);
    if (copy) memcpy(copy, text, n + 1);
    return copy;
}

int formatShaderFixed(char* out, int size, double value, int decimals)
{
    if (size <= 0) return -1;
    // to_chars writes no terminator, so one byte of size is held back for it.
    auto r = std::to_chars(out, out + size - 1, value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) {
        out[0] = 0;
        return -1;
    }
    *r.ptr = 0;
    return (int)(r.ptr - out);
}

namespace {

bool isScanBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// Returns the characters used, blanks and sign included, so a caller can step on: "  -2.5x" gives
// 6 and -2.5. On 0, *value is not written.
int scanShaderFloat(const char* text, float* value)
{
    int i = 0;
    while (isScanBlank(text[i])) i++;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        i++;
    }
    // from_chars takes no sign of its own here, so "--1" reads nothing, as "%f" does.
    if (text[i] == '+' || text[i] == '-') return 0;
    const char* start = text + i;
    const char* end = start + strlen(start);
    float v = 0.0f;
    auto r = std::from_chars(start, end, v, std::chars_format::general);
    if (r.ec == std::errc::invalid_argument) return 0;
    if (r.ec == std::errc::result_out_of_range) {
        // "%f" gives the overflowed or underflowed value; keep the sign at least.
        double d = 0.0;
        std::from_chars(start, end, d, std::chars_format::general);
        v = (float)d;
    }
    *value = negative ? -v : v;
    return (int)(r.ptr - text);
}

int scanShaderInt(const char* text, int* value)
{
    int i = 0;
    while (isScanBlank(text[i])) i++;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        i++;
    }
    if (text[i] < '0' || text[i] > '9') return 0;
    long long v = 0;
    while (text[i] >= '0' && text[i] <= '9') {
        // Growth stops once v reaches ten digits' worth, so it cannot overflow, yet i still passes
        // every digit; "99999999999999" uses 14 characters and is clamped to INT32_MAX.
        if (v < 10000000000LL) v = v * 10 + (text[i] - '0');  // saturates far above int range
        i++;
    }
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    *value = (int)v;
    return i;
}

// Keeps the first message: a later syntax error sets the flag but does not replace the text.
void setShaderSyntaxError(ShaderCompiler* compiler, const char* text)
{
    compiler->syntaxError = 1;
    if (compiler->errorText[0] == 0) copyShaderText(compiler->errorText, kShaderErrorTextSize, text);
}

// Unlike setShaderSyntaxError, this overwrites a message already there.
void failShaderStatement(ShaderCompiler* compiler, const char* text)
{
    compiler->syntaxError = 1;
    copyShaderText(compiler->errorText, kShaderErrorTextSize, text);
}
