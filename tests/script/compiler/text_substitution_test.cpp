// Text substitution: #define word replacement and class-call rewriting.
#include "script/compiler/text_substitution.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "script/compiler/compile_messages.h"

namespace {

// A memory stream as the opener leaves it: the text followed by LF and NUL.
ScriptSourceStream memoryStream(const std::string& text, int position = 0)
{
    ScriptSourceStream s{};
    s.kind = 2;
    s.sourceLength = (int)text.size();
    // The buffer must come from malloc, as the tests release it with free. A rewritten text can
    // outgrow it: "obj.reset();" has 12 characters and room for 26, but its result has 39. After a
    // rewrite, read and free s.text and not a pointer saved earlier.
    s.text = (char*)malloc(text.size() * 2 + 2);
    memcpy(s.text, text.c_str(), text.size());
    s.text[text.size()] = '\n';
    s.text[text.size() + 1] = 0;
    // Counts neither the LF nor the NUL.
    s.length = (int)text.size();
    s.position = position;
    return s;
}

// Runs one rewrite on a stream of its own and returns the resulting text; the return code is
// passed on only if result is not null.
std::string rewrite(const std::string& text, const char* name, const char* replacement, int position = 0,
                    int* result = nullptr)
{
    ScriptSourceStream s = memoryStream(text, position);
    int r = rewriteClassCalls(&s, name, replacement);
    if (result) *result = r;
    std::string out(s.text, (size_t)s.length);
    EXPECT_EQ(s.text[s.length], '\n');  // the closing line feed is kept
    free(s.text);
    return out;
}

TEST(TextSubstitution, DefineReplacesWordEnds)
{
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"int a[N];", "int a[5];"},
        {"x = MAXN;", "x = MAX5;"},                  // only the character after the name is checked
        {"y = N_2;", "y = 5_2;"},                    // '_' ends a word
        {"z = NA + N1;", "z = NA + N1;"},            // followed by a letter or digit: kept
        {"s = \"N\"; t = N;", "s = \"N\"; t = 5;"},  // never inside a string
        {"N", "N"},                                  // needs one more character after the name
    };
    for (const auto& k : cases) {
        int r = 0;
        EXPECT_EQ(rewrite(k.text, "N", "5", 0, &r), k.expected) << k.text;
        // -1 means the text was processed to its end, not that something was replaced: the cases
        // that keep their text return it too.
        EXPECT_EQ(r, -1);
    }
}

TEST(TextSubstitution, TextBeforeThePositionIsUntouched)
{
    std::string text = "#define N 5\r\nN;\r\n";
    // Position 13 is just past the #define line, 11 characters plus CR LF. Starting at 0 would
    // also turn the N in the definition into 5.
    EXPECT_EQ(rewrite(text, "N", "5", 13), "#define N 5\r\n5;\r\n");
}

TEST(TextSubstitution, ClassCalls)
{
    // An index is added to the number in parentheses, so i+1 gives 3+(i+1). A call without
    // arguments gets no trailing comma, and a name after '&' is passed bare instead of quoted.
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"obj.reset();", "secondarySceneExecuteMethod(3,\"reset\");"},
        {"obj[k].move(1,2);", "secondarySceneExecuteMethod(3+(k),\"move\",1,2);"},
        {"v = objf.speed();", "v = secondarySceneExecuteMethodFloat(3,\"speed\");"},
        {"objf[i+1].get(a);", "secondarySceneExecuteMethodFloat(3+(i+1),\"get\",a);"},
        {"obj.&fn(1);", "secondarySceneExecuteMethodPtr(3,fn,1);"},
        {"obj[2].&fn();", "secondarySceneExecuteMethodPtr(3+(2),fn);"},
        {"x = obj;", "x = 3;"},
        {"p(\"obj.reset()\");", "p(\"obj.reset()\");"},
        {"obj.field = 1;", "field = 1;"},  // no call up to the end: name and '.' are dropped
    };
    for (const auto& k : cases) {
        int r = 0;
        EXPECT_EQ(rewrite(k.text, "obj", "3", 0, &r), k.expected) << k.text;
        EXPECT_EQ(r, -1) << k.text;
    }
}

TEST(TextSubstitution, Failures)
{
    // A failed rewrite leaves the text as it was and returns a position in it instead of -1.
    int r = 0;
    std::string text = "a = \"open;";  // odd number of quotes after the position
    EXPECT_EQ(rewrite(text, "a", "1", 0, &r), text);
    EXPECT_EQ(r, (int)text.size());
    text = "obj[a.b].m();";  // a '.' inside the index
    EXPECT_EQ(rewrite(text, "obj", "3", 0, &r), text);
    // Index of the '.' inside the brackets: o is 0, '[' is 3, a is 4.
    EXPECT_EQ(r, 5);
    text = "obj[1](x).m();";  // a '(' between ']' and '.'
    EXPECT_EQ(rewrite(text, "obj", "3", 0, &r), text);
    EXPECT_EQ(r, 6);
    text = "obj[1 + 2";  // the ']' never comes
    EXPECT_EQ(rewrite(text, "obj", "3", 0, &r), text);
    // An index that never closes, or is too long, reports the place where the name starts.
    EXPECT_EQ(r, 0);
    text = "obj[" + std::string(300, '1') + "].m();";  // index too long
    EXPECT_EQ(rewrite(text, "obj", "3", 0, &r), text);
    EXPECT_EQ(r, 0);
    text = "obj." + std::string(200, 'm') + "();";  // method name too long
    EXPECT_EQ(rewrite(text, "obj", "3", 0, &r), text);
    // Index of the '.' before the method name.
    EXPECT_EQ(r, 3);
}

TEST(TextSubstitution, FileStreamsAreLeftAlone)
{
    ScriptSourceStream s{};
    s.kind = 1;
    // The text pointer is null here, so the call has to turn back on the kind alone.
    EXPECT_EQ(rewriteClassCalls(&s, "N", "5"), -1);
}

TEST(TextSubstitution, IncludeLineIsReplacedByTheFileText)
{
    std::string line = "#include \"lib.h\"";
    std::string text = line + "\r\nx;\r\n";
    // The whole include line serves as the name. The CR after it is neither letter nor digit, so
    // it matches, and the line's own CR LF stays behind the inserted text.
    EXPECT_EQ(rewrite(text, line.c_str(), "\r\nint lib;"), "\r\nint lib;\r\nx;\r\n");
}

TEST(TextSubstitution, MatchesNameAt)
{
    ScriptSourceStream s = memoryStream("MAXN N1 N_");
    // Index 3 is the N of MAXN: what stands before the name does not matter. The N at 5 fails
    // because a digit follows it.
    EXPECT_TRUE(matchesNameAt(&s, 3, "N", 1));
    EXPECT_FALSE(matchesNameAt(&s, 5, "N", 1));
    EXPECT_TRUE(matchesNameAt(&s, 8, "N", 1));
    EXPECT_FALSE(matchesNameAt(&s, 9, "_", 1));  // the name must end before the text does
    free(s.text);
}

TEST(TextSubstitution, TableLimitAndReplay)
{
    // Zeroed memory serves as an empty table without constructing a machine, so it is released
    // with free and not with deleteScriptMachine.
    ScriptMachine* m = (ScriptMachine*)calloc(1, sizeof(ScriptMachine));
    ASSERT_TRUE(m);
    EXPECT_TRUE(addTextSubstitution(m, "N", "5"));
    EXPECT_TRUE(addTextSubstitution(m, "obj", "2"));
    ScriptSourceStream s = memoryStream("a = N; obj.go();");
    // Applies both stored entries to the stream in one call.
    replayTextSubstitutions(m, &s);
    EXPECT_EQ(std::string(s.text, (size_t)s.length), "a = 5; secondarySceneExecuteMethod(2,\"go\");");
    free(s.text);

    setCompileReportMode(kCompileReportCollect);
    clearCompileMessages();
    setMessageFunction(nullptr);
    // Starts at the two entries already stored and fills the rest. The repeated name is no
    // obstacle: each call takes a slot of its own.
    for (int i = m->substitutionCount; i < kScriptMaxSubstitutions; i++) ASSERT_TRUE(addTextSubstitution(m, "D", "1"));
    EXPECT_FALSE(addTextSubstitution(m, "E", "1"));
    EXPECT_EQ(m->substitutionCount, kScriptMaxSubstitutions);
    ASSERT_EQ(compileMessages.count, 1);
    EXPECT_NE(strstr(compileMessages.head->text, "Maximum number of text substitutions reached."), nullptr);
    clearCompileMessages();
    setCompileReportMode(kCompileReportSilent);

    std::string longName(400, 'n');
    // The table is still full, so without clearing it the next add would be refused.
    clearTextSubstitutions(m);
    EXPECT_TRUE(addTextSubstitution(m, longName.c_str(), "1"));
    // An overlong name is accepted but cut to leave room for the NUL.
    EXPECT_EQ(strlen(m->substitutions[0]->name), (size_t)kSubstitutionTextSize - 1);
    clearTextSubstitutions(m);
    EXPECT_EQ(m->substitutionCount, 0);
    free(m);
}

}  // namespace
