// Text parameters and their formatter.
#include "ui/text_params.h"

#include <cstdio>
#include <cstring>

// Setters append to consecutive records through one shared count, each filling the field of its
// own type. The formatter reads the records from the first by placeholder position and does not
// look at the count. Placeholders must therefore follow the order in which the values were added,
// and resetting the count alone leaves the old values readable.
TextParamValue textParamValues[kTextParamRecords];
int32_t textParamCount = 0;

static TextParamValue* nextTextParam()
{
    if (textParamCount < 0 || textParamCount >= kTextParamRecords) return nullptr;
    return &textParamValues[textParamCount++];
}

void addTextParamInt(int value)
{
    if (TextParamValue* v = nextTextParam()) v->intValue = value;
}

void addTextParamFloat(float value)
{
    if (TextParamValue* v = nextTextParam()) v->floatValue = value;
}

void addTextParamText(const char* text)
{
    if (TextParamValue* v = nextTextParam()) v->text = text;
}

void resetTextParams() { textParamCount = 0; }

void clearTextParams()
{
    std::memset(textParamValues, 0, sizeof textParamValues);
    textParamCount = 0;
}

void formatTextParams(const char* format, char* out)
{
    int length = 0;
    const int limit = kTextParamOutput - 1;
    auto append = [&](const char* text) {
        while (*text && length < limit) out[length++] = *text++;
    };
    int record = 0;
    for (const char* p = format ? format : ""; *p && length < limit; p++) {
        // Reading p[1] stays inside the string because *p is not the terminator; a '%' at the very
        // end sees the NUL and is copied. In "%%d" the first '%' is copied and "%d" is the
        // placeholder, so 5 gives "%5".
        const char kind = p[1];
        if (*p != '%' || (kind != 's' && kind != 'c' && kind != 'd' && kind != 'f')) {
            out[length++] = *p;
            continue;
        }
        char scratch[kTextParamScratch];
        scratch[0] = 0;
        if (record < kTextParamRecords) {
            const TextParamValue& v = textParamValues[record];
            switch (kind) {
            case 's': snprintf(scratch, sizeof scratch, "%s", v.text ? v.text : ""); break;
            case 'c': snprintf(scratch, sizeof scratch, "%c", char(v.intValue)); break;
            case 'd': snprintf(scratch, sizeof scratch, "%d", v.intValue); break;
            default: snprintf(scratch, sizeof scratch, "%f", double(v.floatValue)); break;
            }
        }
        append(scratch);
        record++;
        // Skips the kind letter; the loop's own step skips the '%'.
        p++;
    }
    out[length] = 0;
}
