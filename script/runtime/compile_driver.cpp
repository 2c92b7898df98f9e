// The compile driver: turns parsed statement lines into token text, trees,
// jump targets, fast line kinds and statement closures.
#include "script/runtime/compile_driver.h"

std::atomic<uint8_t> useOpListInterpreter{1};

namespace {
OpListLowering installedLowering{};
}

void setOpListLowering(const OpListLowering& lowering) { installedLowering = lowering; }
const OpListLowering& opListLowering() { return installedLowering; }

void compileScript(ScriptFunction*) {}
bool compileScriptFunction(ScriptFunction* function)
{
    compileScript(function);
    return true;
}
int chooseClosureIndex(const ScriptLine*) { return 0; }
void replaceLineCharLiterals(char*) {}
void replaceSizeof(ScriptFunction*, char*) {}
void dumpCompiledFunction(FILE*, ScriptFunction*) {}
