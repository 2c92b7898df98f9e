// A dialog's event calling a function of a small script compiled in the
// test: the function runs when its item is activated, an event whose
// function the program lacks is skipped, and the message box's event frees
// the box.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/key_input.h"
#include "tests/script/runtime/engine_program.h"
#include "ui/dialog_draw.h"
#include "ui/windowing.h"

namespace {

const char* kProgram =
    "int clicks;\n"
    "int onOk()\n{\n    clicks = clicks + 1;\n    return clicks;\n}\n"
    "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";

struct DialogEventsTest : ::testing::Test {
    std::unique_ptr<ScriptProgram> program;
    std::vector<int> returned;

    void SetUp() override
    {
        resetDialogTables();
        resetKeyInput();
        initWindowingDefaults(&windowingState);
        windowingState.screenW = 800;
        windowingState.screenH = 600;
        windowingState.dialogFont.glyphHeight = 16;
        program = std::make_unique<ScriptProgram>(kProgram);
        ASSERT_EQ(program->messages, "");
    }
    void TearDown() override
    {
        program.reset();
        resetDialogTables();
        resetKeyInput();
        initWindowingDefaults(&windowingState);
    }
    // Runs a function of the program by name; false when it has none.
    bool run(const char* name)
    {
        for (ScriptFunction* f = program->machine->firstFunction; f; f = f->next)
            if (f->name && std::strcmp(f->name, name) == 0) {
                returned.push_back(runScriptInt(f, nullptr));
                return true;
            }
        return false;
    }
    int click(int dialog, int x, int y)
    {
        mouseX = x;
        mouseY = y;
        mouseButtons[0] = 1;
        return drawSingleDialog(&windowingState, dialog, 1, nullptr, [this](const char* f) { return run(f); });
    }
};

TEST_F(DialogEventsTest, AnActivatedButtonRunsItsFunctions)
{
    int d = createDialog("Events", 100, 100, 300, 200);
    addButton(d, 5, "Ok", 10, 10, 80, 20);
    addDialogEvent(dialogEventList, d, 5, "onOk");
    addDialogEvent(dialogEventList, d, 5, "noSuchFunction");
    addDialogEvent(dialogEventList, d, 6, "onOk");  // another id: not run
    int top = 100 + 16;
    EXPECT_EQ(click(d, 100 + 20, top + 20), 5);
    EXPECT_EQ(returned, (std::vector<int>{1}));
    EXPECT_EQ(messageId, 5);
    for (int k = 0; k < 30; k++) click(d, 0, 0);  // presses outside: nothing activated, nothing run
    EXPECT_EQ(returned, (std::vector<int>{1}));
    EXPECT_EQ(click(d, 100 + 20, top + 20), 5);
    EXPECT_EQ(returned, (std::vector<int>{1, 2}));
}

}  // namespace
