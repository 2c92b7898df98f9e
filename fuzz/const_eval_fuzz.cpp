// Fuzzes the constant evaluators, the C-text scanners, the compiler text layer
// and the class-call rewriting with arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/text_scan.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/compiler_text.h"
#include "script/compiler/const_eval.h"
#include "script/compiler/text_substitution.h"

// Runs one terminated text through several layers of script text handling: constant evaluators,
// scanners, cursor readers, in-place rewriters, the compiler's text searches and the class-call
// rewriter. Many results are dropped, since those calls are made to see that they survive the
// text. Where a bound or a return contract can be tested, a breach aborts. The workspace is new
// for each input, and its text buffers are attached just before the compiler layer runs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192) return 0;
    char* text = (char*)malloc(size + 1);
    memcpy(text, data, size);
    text[size] = 0;
    // An embedded zero byte ends the text early: the three bytes a, 0, b give length 1. Later
    // bounds use this length, not size.
    int length = (int)strlen(text);
    ScriptWorkspace ws{};
    ws.workspaceState = -1;
    ws.unitScale = 1.0f;

    // Evaluators over the whole text and over a sub-range.
    (void)evalConstIntExpression(&ws, text, 0, length);
    (void)evalConstFloatExpression(&ws, text, 0, length);
    (void)evalConstBoolExpression(&ws, text, 0, length);
    (void)evalConstBoolExpressionBasic(&ws, text, 0, length);
    if (length > 2) {
        (void)evalConstIntExpression(&ws, text, 1, length - 2);
        (void)evalConstFloatExpression(&ws, text, 1, length - 2);
    }
    // Passed by address, so copies are used and length stays intact for the checks below.
    int s = 0, n = length;
    (void)constOperatorMaskWide(&ws, text, &s, &n);
    (void)isDepthZeroBefore(&ws, text, 0, length);
    (void)isConstArithmeticText(text);

    // Searches and tests.
    char c = length ? text[0] : '(';
    (void)strFindCharTopLevel(text, c);
    (void)strIsBalanced(text);
    (void)strIsWrappedInParentheses(text);
    (void)shaderIsSimpleTerm(text);
    (void)shaderOperandFindChar(text, '+');
    (void)shaderOperandFindChar(text, c);
    (void)strContains(text, "ab");
    (void)strStartsWithCall(text, "f");
    char* left;
    char* right;
    (void)splitAtTopLevelSign(text, &left, &right);
    // Each half must fit 64 bytes with its terminator.
    if (strlen(left) > 63 || strlen(right) > 63) abort();

    // Readers: walk the whole text with each one.
    const int stops[] = {';', ',', ')'};
    // Each reader starts again from the beginning of the text.
    for (int kind = 0; kind < 7; kind++) {
        int cursor = 0;
        // The guard caps the walk at length + 2 calls, so a reader that returns pieces without
        // moving the cursor cannot loop for ever.
        for (int guard = 0; guard <= length + 1 && text[cursor]; guard++) {
            int before = cursor;
            char* piece = nullptr;
            switch (kind) {
            case 0: piece = strNextWord(text, &cursor); break;
            // The stop character changes with each call: semicolon, comma, closing parenthesis,
            // then semicolon again.
            case 1: piece = strReadUntil(text, &cursor, (char)stops[guard % 3]); break;
            case 2: piece = strReadUntilTopLevel(text, &cursor, ','); break;
            case 3: piece = strReadLine(text, &cursor); break;
            case 4: piece = strReadLineCounted(text, &cursor); break;
            case 5: piece = strReadStatement(text, &cursor); break;
            default: piece = strReadStatementOrLine(text, &cursor); break;
            }
            if (piece && strlen(piece) > 256) abort();
            // A cursor equal to length is valid, as it rests on the terminator.
            if (cursor < 0 || cursor > length) abort();
            // Null without movement ends the walk; null after movement, such as over skipped text,
            // lets it go on.
            if (!piece && cursor == before) break;
        }
    }
    (void)strBracketsContent(text);
    (void)strParenthesesContent(text);
    (void)strElideParameters(text);
    char sub[64];
    // Asks for 40 characters, which leaves room in the 64-byte buffer.
    strCopySub(text, length / 2, 40, sub);

    // Rewriters on a copy, then the degree form of the evaluators.
    char* copy = strdup(text);
    strRemoveBreaks(copy);
    strToUpper(copy);
    // Restores the text the rewriters changed. It fits because strdup sized the copy for this same
    // string.
    strcpy(copy, text);
    (void)evalFloatString(copy);
    strcpy(copy, text);
    (void)evalBoolStringBasic(copy);
    free(copy);

    // Compiler text layer over a workspace with the machine's buffer sizes.
    static char literal[kWorkspaceLiteralSize], number[kWorkspaceNumberSize];
    static char bigA[kWorkspaceBigTextSize], bigB[kWorkspaceBigTextSize];
    ws.literalText = literal;
    ws.numberText = number;
    ws.bigTextA = bigA;
    ws.bigTextB = bigB;
    (void)findTopLevelEitherChar(&ws, text, 0, length, '+', '-');
    (void)findClosingParenInTokens(&ws, text, 0, length);
    (void)findTopLevelTokenChar(&ws, text, ',');
    (void)findTopLevelCharOutsideQuotes(&ws, text, ';');
    (void)findCharOutsideLiterals(&ws, text, ';');
    (void)findCharOutsideBraces(&ws, text, ';');
    (void)findTopLevelCharBackward(&ws, text, length - 1, '(');
    (void)findNameStartBefore(&ws, text, '[');
    int bracket, dot;
    findIndexedFieldAccess(&ws, text, &bracket, &dot);
    (void)containsTextOutsideLiterals(&ws, text, "=");
    (void)containsTextFuzzy(&ws, text, "setTexture");
    if (length < 600) (void)fuzzyMismatchCount(&ws, text, "setTexture");
    (void)isNameInList("a", text);
    (void)getParenContents(&ws, text);
    (void)getHeaderParenContents(&ws, text);
    (void)getConditionText(&ws, text);
    (void)getBracketContents(&ws, text);
    (void)getSecondBracketContents(&ws, text);
    (void)getApostropheContents(&ws, text);
    (void)getQuotedLiteral(&ws, text);
    (void)readStringLiteral(&ws, text);
    (void)parseVectorLiteral(&ws, text);
    (void)assignmentOperatorKindOutsideQuotes(&ws, text);
    (void)comparisonOperatorKind(&ws, text);
    char* parts[4] = {conditionLeftText(&ws, text), conditionRightText(&ws, text), assignmentTargetText(&ws, text),
                      assignmentValueText(&ws, text)};
    // These four texts belong to the caller, unlike the results dropped above.
    for (char* part : parts) free(part);
    (void)checkLineBalance(text);
    void (*rewriters[])(char*) = {stripBlanksOutsideLiterals, stripBlanksAndEscapes, stripBlanksAfterEquals,
                                  tidySourceExcerpt, normaliseMessageText};
    for (auto rewrite : rewriters) {
        // A fresh copy for each rewriter keeps one's changes from reaching the next. The copy has
        // room for length characters and the terminator, so a rewriter that lengthened the text
        // would overrun it.
        char* work = strdup(text);
        rewrite(work);
        if (strlen(work) > (size_t)length) abort();  // never longer
        free(work);
    }

    // Class-call rewriting for a short name and a one-letter define.
    const char* names[] = {"obj", "N"};
    for (const char* name : names) {
        char* out = nullptr;
        int outLength = 0;
        int r = rewriteClassCallsInText(text, 0, length, name, "3", &out, &outLength);
        // The two outcomes exclude each other: -1 must come with an output text, and another
        // result must leave out null and lie between 0 and length.
        if (r == -1 && !out) abort();
        if (r != -1 && (out || r < 0 || r > length)) abort();
        free(out);
    }
    free(text);
    return 0;
}
