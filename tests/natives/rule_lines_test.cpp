// The rule-line natives on the text script of an added object: the line
// count, the label search, the tests of a rule line against texts and
// against the registered conditions and actions (the cut at the first ':'
// stays in the line), and the split into condition and action texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>

#include "mesh/mesh_object.h"
#include "natives/program_services.h"
#include "natives/text_script.h"
#include "scene/scene_context.h"
#include "tests/natives/script_cases.h"

namespace {

// Runs short scripts against a selected rule line, then checks what they print and what they leave
// in textScript. A test either hangs a text on an added object and lets gotoLabel pick the line,
// or sets the line directly with selectLine. The selection and the registered conditions and
// actions are globals that survive from one run() to the next, so some expectations build on
// earlier calls. The fixture clears them around each test and swaps in a fresh current scene.
class RuleLines : public ::testing::Test {
protected:
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;
    // A deque, because the scene table keeps raw pointers and emplace_back does not move the
    // earlier elements.
    std::deque<MeshObject> objects;

    void SetUp() override
    {
        ASSERT_TRUE(scene);
        saved = currentScene;
        currentScene = scene.get();
        textScript = TextScriptState{};
        ruleConditions.clear();
        ruleActions.clear();
    }
    void TearDown() override
    {
        currentScene = saved;
        textScript = TextScriptState{};
        ruleConditions.clear();
        ruleActions.clear();
        // The text came from malloc in addObject, so it is freed here and the pointer cleared
        // before the destruct call.
        for (MeshObject& o : objects) {
            std::free(o.text);
            o.text = nullptr;
            MeshObject_destruct(&o);
        }
    }
    void addObject(int n, const char* text)
    {
        objects.emplace_back();
        MeshObject& o = objects.back();
        MeshObject_construct(&o);
        o.text = static_cast<char*>(std::malloc(std::strlen(text) + 1));
        std::memcpy(o.text, text, std::strlen(text) + 1);
        scene->addedObjects[n] = &o;
    }
    void selectLine(const char* line)
    {
        textScript.hasLine = true;
        textScript.line = line;
    }
    std::string run(const std::string& statements)
    {
        // Each buffer has room for 31 characters and the terminating zero, which is the limit the
        // split test relies on.
        ScriptRunCapture r = runOpenBody("char c[32];\nchar a[32];\n", statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
        return r.output;
    }
};

TEST_F(RuleLines, LineCountAndLabels)
{
    // With no object selected gotoLabel gives 0, the same value as a hit on the first line;
    // getNbLine's -1 tells the two apart.
    EXPECT_EQ(run("echoInt(getNbLine());echoInt(gotoLabel(\"start\"));"), "-1\n0\n");
    // Lines count from 0 and a label may stand mid-line: [start] is in the second of four lines,
    // hence 1.
    addObject(4, "first\nx [start] y\n\tA\tB:GO\r\nlast");
    textScript.object = 4;
    EXPECT_EQ(run("echoInt(getNbLine());echoInt(gotoLabel(\"start\"));"), "4\n1\n");
    EXPECT_EQ(textScript.lineCount, 4);
    EXPECT_EQ(textScript.lineNumber, 1);
    EXPECT_EQ(textScript.line, "x [start] y");
    // No line holds the label: the number of lines, and no current line.
    EXPECT_EQ(run("echoInt(gotoLabel(\"none\"));echoInt(testString(\"x\"));"), "4\n0\n");
    EXPECT_EQ(textScript.lineNumber, -1);
    // Objects outside the table or without a text.
    textScript.object = kSceneAddedObjects;
    EXPECT_EQ(run("echoInt(getNbLine());echoInt(testStringScript(-1,\"a\"));echoInt(testStringScript(99999,\"a\"));"),
              "-1\n0\n0\n");
    textScript.object = 4;
    EXPECT_EQ(run("echoInt(testStringScript(4,\"start\"));echoInt(testStringScript(4,\"nothing\"));"), "1\n0\n");
    addObject(5, "s");
    EXPECT_EQ(run("echoInt(testStringScript(5,\"s\"));"), "0\n");  // one character is too short
}

TEST_F(RuleLines, LabelLinesAreCleaned)
{
    addObject(0, "\t[go]\tA:B\r\n");
    textScript.object = 0;
    // Tabs become spaces and the carriage return is gone, but the label stays in the condition
    // part.
    EXPECT_EQ(run("echoInt(gotoLabel(\"go\"));getStringsActionCondition(c,a);echoText(c);echoText(a);"),
              "0\n [go] A\nB\n");
}

TEST_F(RuleLines, ConditionAndActionTestsCutTheLine)
{
    selectLine("A B:GO");
    EXPECT_EQ(run("echoInt(testString(\"B:G\"));echoInt(testStringCondition(\"GO\"));"), "1\n0\n");
    selectLine("A B:GO");
    // B is still in the line after the first call, but the colon is not, and without it the second
    // call gives 0. This is why the line is selected again before each check.
    EXPECT_EQ(run("echoInt(testStringCondition(\"B\"));echoInt(testStringCondition(\"B\"));"), "1\n0\n");
    selectLine("A B:GO");
    EXPECT_EQ(run("echoInt(testStringAction(\"GO\"));echoInt(testStringAction(\"GO\"));"), "1\n0\n");
    EXPECT_EQ(textScript.line, "A B");
    textScript = TextScriptState{};
    EXPECT_EQ(
        run("echoInt(testString(\"A\"));echoInt(testStringCondition(\"A\"));echoInt(testStringAction(\"A\"));"
            "echoInt(testInit());echoInt(testCase());strcpy(c,\"keep\");getStringsActionCondition(c,a);echoText(c);"),
        "0\n0\n0\n-1\n-1\nkeep\n");
    // Texts of 128 characters or more are never found.
    selectLine(std::string(200, 'x').c_str());
    // The line contains both texts, so only the length of the searched text makes the difference.
    EXPECT_EQ(run("echoInt(testString(\"" + std::string(128, 'x') + "\"));echoInt(testString(\"" +
                  std::string(127, 'x') + "\"));"),
              "0\n1\n");
}

TEST_F(RuleLines, CasesAgainstTheRegisteredConditionsAndActions)
{
    const std::string registered = "addCondition(\"A\");addCondition(\"B\");addAction(7,\"GO\");addAction(9,\"G\");";
    selectLine("A B:GO");
    EXPECT_EQ(run(registered + "echoInt(testCase());"), "9\n");  // the last containing action wins
    ruleConditions.clear();
    ruleActions.clear();
    selectLine("A B:GO");
    // GO matches, but the B in the condition part has no registration, so the result is 0 and not
    // 7.
    EXPECT_EQ(run("addCondition(\"A\");addAction(7,\"GO\");echoInt(testCase());"), "0\n");
    ruleConditions.clear();
    ruleActions.clear();
    selectLine("A  B:STAY");
    // The conditions hold but STAY matches no action, which gives 1 instead of an action number.
    EXPECT_EQ(
        run("addCondition(\"A\");addCondition(\"B\");addCondition(\"\");addAction(7,\"GO\");echoInt(testCase());"),
        "1\n");
    selectLine("no colon");
    EXPECT_EQ(run("echoInt(testCase());echoInt(testInit());"), "-1\n-1\n");
    ruleConditions.clear();
    ruleActions.clear();
    selectLine("INIT X:GO");
    EXPECT_EQ(run("addAction(7,\"GO\");echoInt(testInit());"), "7\n");
    // Action 7 is still registered from the run before, so the missing INIT alone causes the -1.
    selectLine("X:GO");
    EXPECT_EQ(run("echoInt(testInit());"), "-1\n");
    selectLine("INIT:STAY");
    EXPECT_EQ(run("echoInt(testInit());"), "-1\n");
}

TEST_F(RuleLines, SplitIntoConditionAndAction)
{
    selectLine("A B:GO");
    EXPECT_EQ(run("getStringsActionCondition(c,a);echoText(c);echoText(a);"), "A B\nGO\n");
    EXPECT_EQ(textScript.line, "A B:GO");  // no cut
    selectLine("plain");
    // Without a colon the whole line is the condition and the action reads NONE.
    EXPECT_EQ(run("getStringsActionCondition(c,a);echoText(c);echoText(a);"), "plain\nNONE\n");
    selectLine("a long condition part beyond the room:ACT");
    EXPECT_EQ(run("getStringsActionCondition(c,a);echoText(c);echoText(a);"), "a long condition part beyond th\nACT\n");
}

}  // namespace
