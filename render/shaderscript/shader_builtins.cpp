// The built-in table and the call path that prepares a row's arguments.
#include "render/shaderscript/shader_builtins.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/text_scan.h"
#include "render/shaderscript/shader_internal.h"

// The rows in the order they are tried. None yet: every built-in call ends in
// the operand fall-through, which reports an undefined function.
const ShaderBuiltin shaderBuiltinTable[] = {
    {nullptr, kBuiltinMatchCall, kBuiltinFormNone, 0, 0, kBuiltinEveryTarget, {}, nullptr},
};

ShaderBuiltinTarget shaderBuiltinTarget(const ShaderCompiler* c) {
    if (c->target == 1) return c->highLevelShaders ? kBuiltinGlsl : kBuiltinArb;
    if (c->target == 0) {
        if (!c->shaderModel3) return kBuiltinAssembly;
        return c->metalTarget ? kBuiltinMetal : kBuiltinHlsl;
    }
    return kBuiltinCpu;
}

const ShaderBuiltin* findShaderBuiltin(const ShaderCompiler* c, const char* text) {
    for (const ShaderBuiltin* row = shaderBuiltinTable; row->name; row++) {
        if (row->scope == kBuiltinHighLevelOnly && !c->highLevelShaders) continue;
        if (row->scope == kBuiltinAssemblyOnly && c->highLevelShaders) continue;
        bool match = row->match == kBuiltinMatchCall ? strStartsWithCall(text, row->name) : strStartsWith(text, row->name);
        if (match) return row;
    }
    return nullptr;
}

namespace {

const char* failList(ShaderBuiltinCall* call) {
    ShaderCompiler* c = call->compiler;
    c->parametersError = 1;
    setShaderSyntaxError(c, c->currentStatement);
    if (!c->parametersErrorText[0]) copyShaderText(c->parametersErrorText, kShaderErrorTextSize, call->text);
    return "";
}

}  // namespace

const char* prepareBuiltinOperand(ShaderBuiltinCall* call, const char* argument, bool widen) {
    ShaderCompiler* c = call->compiler;
    if (shaderIsSimpleTerm(argument)) return resolveShaderOperandPlain(c, argument);
    char* temporary = takeShaderTemporary(c, "");
    if (widen) appendSourceSwizzle(c, call->destination, temporary, kScanSlotSize);
    return translateShaderExpression(c, argument, temporary, call->list);
}

void emitBuiltinLine(ShaderBuiltinCall* call, const char* format) {
    const char* a[kShaderBuiltinArguments];
    for (int i = 0; i < kShaderBuiltinArguments; i++) a[i] = i < call->argumentCount ? call->arguments[i] : "";
    char line[kShaderLineSize];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = snprintf(line, sizeof line, format, call->destination, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
#pragma GCC diagnostic pop
    if (n < 0 || n >= (int)sizeof line) setShaderSyntaxError(call->compiler, call->compiler->currentStatement);
    emitShaderStatement(call->compiler, call->list, line);
}

const char* translateShaderBuiltinRow(ShaderCompiler* c, const ShaderBuiltin* row, const char* text, char* destination,
                                      TextLineList* list) {
    ShaderBuiltinCall call = {};
    call.compiler = c;
    call.row = row;
    call.text = text;
    call.destination = destination;
    call.list = list;
    call.target = shaderBuiltinTarget(c);
    std::string argumentText = strParenthesesContent(text);
    std::string pieces[kShaderBuiltinArguments];  // the arguments as written live here during the call
    switch (row->form) {
        case kBuiltinFormNone: break;
        case kBuiltinFormList: {
            if (argumentText.empty()) return failList(&call);
            std::vector<std::string> split = splitShaderArguments(argumentText.c_str());
            if ((int)split.size() != row->argumentCount || split.size() > (size_t)kShaderBuiltinArguments)
                return failList(&call);
            for (size_t i = 0; i < split.size(); i++) {
                pieces[i] = split[i];
                call.arguments[i] = pieces[i].c_str();
            }
            call.argumentCount = (int)split.size();
            break;
        }
        case kBuiltinFormOperand:
        case kBuiltinFormOperandUnswizzled:
            if (row->nonEmpty && argumentText.empty()) return failList(&call);
            call.arguments[0] = prepareBuiltinOperand(&call, argumentText.c_str(), row->form == kBuiltinFormOperand);
            call.argumentCount = 1;
            break;
        case kBuiltinFormComma: {
            int wanted = row->argumentCount < 2 ? 2 : row->argumentCount;
            if (wanted > kShaderBuiltinArguments) wanted = kShaderBuiltinArguments;
            std::string rest = argumentText;
            for (int i = 0; i < wanted - 1; i++) {
                int comma = strFindCharTopLevel(rest.c_str(), ',');
                if (comma < 0) {
                    setShaderSyntaxError(c, c->currentStatement);
                    return "";
                }
                pieces[i] = rest.substr(0, (size_t)comma);
                call.arguments[i] = pieces[i].c_str();
                rest = rest.substr((size_t)comma + 1);
            }
            pieces[wanted - 1] = rest;
            call.arguments[wanted - 1] = pieces[wanted - 1].c_str();
            call.argumentCount = wanted;
            break;
        }
    }
    if (row->translate) {
        const char* result = row->translate(&call);
        return result ? result : destination;
    }
    const char* const* formats = row->formats[call.target];
    for (int i = 0; formats && formats[i]; i++) emitBuiltinLine(&call, formats[i]);
    return destination;
}
