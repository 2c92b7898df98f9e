// The signature reader on hand-made texts: names, star placements, odd
// parameter names, variadic and empty lists, and texts it must refuse.
#include <string>

#include <gtest/gtest.h>

#include "bindings/native_signature.h"
#include "bindings/script_bindings.h"

namespace {

// Writes the parameter types as one letter each, so a whole list compares as a short string: "int
// g(vector a,matrix b,pixel c)" gives "vmp". The letters are indexed by NativeParamType and must
// keep that enum's order. Entry 0 stands for no type; it would add a zero character and make the
// comparison fail.
std::string letters(const NativeSignature& s)
{
    const char kLetters[kNativeParamTypeCount] = {0, 'i', 'f', 'v', 'm', 'p', 's'};
    std::string out;
    for (int i = 0; i < s.paramCount; i++) out += kLetters[s.paramTypes[i]];
    return out;
}

TEST(NativeSignature, ReadsNamesAndParameters)
{
    // The field parsed is about the parameter list alone. A text whose name can be read but whose
    // list cannot still counts as a successful parse.
    struct Case {
        const char* text;
        const char* name;
        NativeParamType returnType;
        bool parsed;
        bool variadic;
        const char* params;
    };
    const Case cases[] = {
        {"int setTexture(int stage,int nt)", "setTexture", kParamInt, true, false, "ii"},
        {"float acos(float f)", "acos", kParamFloat, true, false, "f"},
        {"int addStrInt(char * _s,int pos,int val)", "addStrInt", kParamInt, true, false, "sii"},
        {"int addText(int n,char *txt)", "addText", kParamInt, true, false, "is"},
        {"int f(char* a,char *b,char * c,char*d)", "f", kParamInt, true, false, "ssss"},
        {"int g(vector a,matrix b,pixel c)", "g", kParamInt, true, false, "vmp"},
        {"int interface(int n,int value,int do,char * s)", "interface", kParamInt, true, false, "iiis"},
        {"int getNormal(int n,vector n)", "getNormal", kParamInt, true, false, "iv"},
        {"int executeCode(...)", "executeCode", kParamInt, true, true, ""},
        {"int addStatic()", "addStatic", kParamInt, true, false, ""},
        {"char *name(int a)", "name", kParamNone, true, false, "i"},  // name after a star
        {"int =named(int a)", "named", kParamInt, true, false, "i"},  // name after '='
        {"int h(int a,)", "h", kParamInt, false, false, ""},          // empty declaration
        {"int h(string s)", "h", kParamInt, false, false, ""},        // not an argument type
        {"int h(int* a)", "h", kParamInt, false, false, ""},          // star on a type that takes none
        {"int h(char a)", "h", kParamInt, false, false, ""},          // char without its star
        {"int h(int a b)", "h", kParamInt, false, false, ""},
        {"int h(int)", "h", kParamInt, false, false, ""},   // no name
        {"int h(int a", "h", kParamInt, false, false, ""},  // unclosed list
    };
    // The parse must succeed for the refused lists too. "int h(int a,)" still yields the name h
    // and kParamInt, but paramsParsed is false and the count is 0, so letters gives an empty
    // string.
    for (const Case& c : cases) {
        NativeSignature s;
        ASSERT_TRUE(parseNativeSignature(c.text, &s)) << c.text;
        EXPECT_STREQ(s.name, c.name) << c.text;
        EXPECT_EQ(s.returnType, c.returnType) << c.text;
        EXPECT_EQ(s.paramsParsed, c.parsed) << c.text;
        EXPECT_EQ(s.variadic, c.variadic) << c.text;
        EXPECT_EQ(letters(s), c.params) << c.text;
    }
}

TEST(NativeSignature, SixteenParametersAtMost)
{
    // The list is left open on purpose, from "int m(int a0" up to "int a15", so the same text can
    // be closed at 16 parameters or continued with a 17th.
    std::string text = "int m(";
    for (int i = 0; i < 16; i++) text += std::string(i ? "," : "") + "int a" + std::to_string(i);
    NativeSignature s;
    ASSERT_TRUE(parseNativeSignature((text + ")").c_str(), &s));
    EXPECT_TRUE(s.paramsParsed);
    EXPECT_EQ(s.paramCount, 16);
    // The same object is parsed into again, so this also shows that the earlier count of 16 is
    // reset.
    ASSERT_TRUE(parseNativeSignature((text + ",int b)").c_str(), &s));
    EXPECT_FALSE(s.paramsParsed);  // a 17th parameter: read as no parameters
    EXPECT_EQ(s.paramCount, 0);
}

TEST(NativeSignature, RefusesTextsWithoutName)
{
    // The last text has a star between the name and the parenthesis, which leaves no name directly
    // before the list.
    const char* const bad[] = {"", "int", "int ()", "int (int a)", "int f*(int a)"};
    for (const char* text : bad) {
        NativeSignature s;
        EXPECT_FALSE(parseNativeSignature(text, &s)) << text;
        EXPECT_EQ(s.name[0], 0);
    }
    NativeSignature s;
    EXPECT_FALSE(parseNativeSignature(nullptr, &s));
    // A name of kNativeNameMax letters leaves no room for the closing zero in a buffer of that
    // size.
    std::string longName = "int " + std::string(kNativeNameMax, 'a') + "()";
    EXPECT_FALSE(parseNativeSignature(longName.c_str(), &s));
    // Four bytes hold three letters and the closing zero. "abc" fits and returns its length 3;
    // "abcd" would need five bytes, so the result is -1 and the buffer is set to an empty string.
    char small[4];
    EXPECT_EQ(nativeSignatureName("int abcd()", small, sizeof(small)), -1);  // does not fit: refused
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(nativeSignatureName("int abc()", small, sizeof(small)), 3);
    EXPECT_STREQ(small, "abc");
}

TEST(NativeSignature, LastParenthesisDecides)
{
    // The name is the word before the last opening parenthesis, here c, and the list is what
    // follows it, "int x".
    NativeSignature s;
    ASSERT_TRUE(parseNativeSignature("int a(b) c(int x)", &s));
    EXPECT_STREQ(s.name, "c");
    EXPECT_EQ(letters(s), "i");
}

TEST(NativeSignature, LookupByName)
{
    // The lookup is exact about upper and lower case, and -1 stands for an unknown, empty or null
    // name.
    EXPECT_GE(findScriptNative("isWindows"), 0);
    EXPECT_EQ(findScriptNative("iswindows"), -1);
    EXPECT_EQ(findScriptNative(""), -1);
    EXPECT_EQ(findScriptNative(nullptr), -1);
    // This name has two records; the lookup gives the earlier one, with a single parameter.
    EXPECT_STREQ(scriptNativeAt(findScriptNative("getWorldMaxY"))->text, "float getWorldMaxY(int n)");
    EXPECT_EQ(scriptBindingTable(), scriptBindingTable());
    registerScriptBindings();  // a second call changes nothing
    // The records begin at offset zero of the table, so the table's address is also that of its
    // first record.
    EXPECT_EQ((void*)scriptBindingTable(), (void*)&scriptBindingTable()->records[0]);
}

}  // namespace
