// The values of the text-parameter natives and the formatter that places them
// into a format's %s, %c, %d and %f placeholders.
#pragma once

#include <cstdint>

constexpr int kTextParamRecords = 32;
constexpr int kTextParamOutput = 1024;  // the callers' output buffers
constexpr int kTextParamScratch = 128;  // one placeholder's text is at most 127 characters

struct TextParamValue {
    int32_t intValue;
    float floatValue;
    const char* text;  // a script string, borrowed
};

extern TextParamValue textParamValues[kTextParamRecords];
extern int32_t textParamCount;

// Store a value in the record at the count and raise it; past the 32nd
// record nothing is stored.
void addTextParamInt(int value);
void addTextParamFloat(float value);
void addTextParamText(const char* text);
void resetTextParams();
// Zeroes every record and the count. The texts are borrowed from a script, so
// a program that ends must clear them before another can format.
void clearTextParams();

// Writes the formatted text into out (kTextParamOutput bytes), always
// NUL-terminated and cut at the buffer's end. Placeholders take the records
// from the first, whatever the count; past the 32nd record, and for a null
// text, a placeholder gives nothing. A '%' before any other character is
// copied and takes no record.
void formatTextParams(const char* format, char* out);
