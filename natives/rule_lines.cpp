// Rule-line natives of the added objects' text scripts: the line count of
// the chosen object's text, the label search that selects a line, and the
// tests of a rule line ("conditions:action") against texts and against the
// registered conditions and actions.
#include <cstring>
#include <string>
#include <vector>

#include "mesh/mesh_object.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/program_services.h"
#include "natives/text_script.h"
#include "scene/scene_context.h"

TextScriptState textScript;

namespace {

constexpr size_t kSearchLimit = 127;    // a searched-for text is shorter than 128 characters
constexpr size_t kReadLineLimit = 256;  // lines the line count reads

std::string textOf(ScriptVariable* p, int i) { return nativeCellText(nativeRunningFunction(), &p[i]); }

// Whether `text` contains `sub` (sub of at most 127 characters).
bool contains(const std::string& text, const std::string& sub)
{
    return sub.size() <= kSearchLimit && sub.size() <= text.size() && text.find(sub) != std::string::npos;
}

std::vector<std::string> linesOf(const char* text)
{
    std::vector<std::string> lines;
    if (text == nullptr) return lines;
    const char* p = text;
    while (*p != '\0') {
        const char* end = std::strchr(p, '\n');
        const size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        lines.emplace_back(p, n);
        p += n;
        if (*p == '\n') p++;
    }
    return lines;
}

// Cuts the rule line at its first ':' (the cut stays); false without a line or a ':'.
bool cutRuleLine(std::string* action)
{
    if (!textScript.hasLine) return false;
    const size_t colon = textScript.line.find(':');
    if (colon == std::string::npos) return false;
    *action = textScript.line.substr(colon + 1);
    textScript.line.resize(colon);
    return true;
}

// The number of the last registered action whose text the action part contains; `none` when none does.
int32_t lastAction(const std::string& action, int32_t none)
{
    int32_t result = none;
    for (const auto& entry : ruleActions)
        if (contains(action, entry.first)) result = entry.second;
    return result;
}

int32_t getNbLine(ScriptVariable*)
{
    const char* text = textScriptText();
    if (text == nullptr) return -1;
    // As the line reader counts: every line, a line too long to read ending the count.
    int32_t count = 0;
    for (const std::string& line : linesOf(text)) {
        count++;
        if (line.size() > kReadLineLimit) break;
    }
    textScript.lineCount = count;
    return count;
}

int32_t gotoLabel(ScriptVariable* p)
{
    const char* text = textScriptText();
    if (text == nullptr) return 0;
    const std::string mark = "[" + textOf(p, 0) + "]";
    const std::vector<std::string> lines = linesOf(text);
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].find(mark) != std::string::npos) {
            textScript.lineNumber = static_cast<int32_t>(i);
            textScript.line = cleanTextScriptLine(lines[i]);
            textScript.hasLine = true;
            return static_cast<int32_t>(i);
        }
    }
    textScript.lineNumber = -1;
    textScript.hasLine = false;
    textScript.line.clear();
    return static_cast<int32_t>(lines.size());
}

int32_t testString(ScriptVariable* p) { return textScript.hasLine && contains(textScript.line, textOf(p, 0)) ? 1 : 0; }

int32_t testStringCondition(ScriptVariable* p)
{
    std::string action;
    if (!cutRuleLine(&action)) return 0;
    return contains(textScript.line, textOf(p, 0)) ? 1 : 0;
}

int32_t testStringAction(ScriptVariable* p)
{
    std::string action;
    if (!cutRuleLine(&action)) return 0;
    return contains(action, textOf(p, 0)) ? 1 : 0;
}

int32_t testStringScript(ScriptVariable* p)
{
    const char* text = addedObjectText(p[0].intValue);
    if (text == nullptr) return 0;
    const std::string t = text;
    return t.size() > 1 && contains(t, textOf(p, 1)) ? 1 : 0;
}

int32_t getStringsActionCondition(ScriptVariable* p)
{
    if (!textScript.hasLine) return 0;
    const std::string line = textScript.line.substr(0, kTextScriptLineLimit);
    ScriptFunction* f = nativeRunningFunction();
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
        nativeWriteCellText(f, &p[0], line.c_str());
        nativeWriteCellText(f, &p[1], "NONE");
    } else {
        nativeWriteCellText(f, &p[0], line.substr(0, colon).c_str());
        nativeWriteCellText(f, &p[1], line.substr(colon + 1).c_str());
    }
    return 0;
}

int32_t testInit(ScriptVariable*)
{
    std::string action;
    if (!cutRuleLine(&action)) return -1;
    if (!contains(textScript.line, "INIT")) return -1;
    return lastAction(action, -1);
}

// Every word of the condition part (split at spaces, cleaned of blanks) must
// be a registered condition; then the last containing action, else 1.
int32_t testCase(ScriptVariable*)
{
    std::string action;
    if (!cutRuleLine(&action)) return -1;
    const std::string& conditions = textScript.line;
    size_t i = 0;
    while (i < conditions.size()) {
        size_t end = conditions.find(' ', i);
        if (end == std::string::npos) end = conditions.size();
        if (end - i > kReadLineLimit) break;  // a word too long ends the split
        std::string word;
        for (size_t k = i; k < end; k++) {
            const char c = conditions[k];
            if (c != '\t' && c != '\n' && c != '\r' && c != ' ') word += c;
        }
        bool known = false;
        for (const std::string& c : ruleConditions) known = known || c == word;
        if (!known) return 0;
        i = end + 1;
    }
    return lastAction(action, 1);
}

const NativeBody kRuleLineBodies[] = {
    {"int getNbLine()", getNbLine, nullptr, nullptr},
    {"int gotoLabel(char *label)", gotoLabel, nullptr, nullptr},
    {"int testString(char *s)", testString, nullptr, nullptr},
    {"int testStringCondition(char *s)", testStringCondition, nullptr, nullptr},
    {"int testStringAction(char *s)", testStringAction, nullptr, nullptr},
    {"int testStringScript(int add,char *s)", testStringScript, nullptr, nullptr},
    {"int getStringsActionCondition(char *cond,char *act)", getStringsActionCondition, nullptr, nullptr},
    {"int testInit()", testInit, nullptr, nullptr},
    {"int testCase()", testCase, nullptr, nullptr},
};

}  // namespace

std::string cleanTextScriptLine(const std::string& line)
{
    std::string out;
    for (char c : line) {
        if (c == '\r' || c == '\n') continue;
        out += c == '\t' ? ' ' : c;
        if (out.size() >= static_cast<size_t>(kTextScriptLineLimit)) break;
    }
    return out;
}

const char* addedObjectText(int32_t n)
{
    if (currentScene == nullptr || n < 0 || n >= kSceneAddedObjects) return nullptr;
    const MeshObject* o = currentScene->addedObjects[n];
    return o != nullptr ? o->text : nullptr;
}

const char* textScriptText() { return addedObjectText(textScript.object); }

const NativeFamily ruleLinesNativeFamily = {"natives/rule_lines.cpp", kRuleLineBodies,
                                            (int)(sizeof(kRuleLineBodies) / sizeof(kRuleLineBodies[0]))};
