// Reading a native signature text such as "int setTexture(int stage,int nt)":
// the routine name, the return word and the parameter types, by the same
// rules the linker applies.
#pragma once

#include <cstdint>

enum NativeParamType : uint8_t {
    kParamNone = 0,
    kParamInt = 1,
    kParamFloat = 2,
    kParamVector = 3,
    kParamMatrix = 4,
    kParamPixel = 5,
    kParamText = 6,  // char *
};
constexpr int kNativeParamTypeCount = 7;
constexpr int kNativeMaxParams = 16;
constexpr int kNativeNameMax = 128;  // name characters kept, terminator included

struct NativeSignature {
    char name[kNativeNameMax];
    NativeParamType returnType;  // kParamInt or kParamFloat; kParamNone when the word is neither
    bool variadic;               // parameter list "..."
    bool paramsParsed;           // false: the list did not parse (the linker then gives no parameters)
    int32_t paramCount;          // 0 when variadic or not parsed
    NativeParamType paramTypes[kNativeMaxParams];
};

// Fills `out` from `text`. Returns false (and a zeroed `out`) when the text
// has no "(" or no name before it, or the name does not fit; a parameter
// list that does not parse still returns true with paramsParsed false.
bool parseNativeSignature(const char* text, NativeSignature* out);

// Copies the routine name of `text` into `name` (capacity `size`, always
// terminated); returns its length, -1 when the text has no name.
int nativeSignatureName(const char* text, char* name, int size);

// "int", "float", "vector", "matrix", "pixel", "char *" ("" for none).
const char* nativeParamTypeName(NativeParamType type);
