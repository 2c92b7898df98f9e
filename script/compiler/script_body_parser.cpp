// Function body parsing into statement lines.
#include "script/compiler/script_body_parser.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "script/compiler/compile_messages.h"
#include "script/compiler/compiler_text.h"
#include "script/compiler/parser_common.h"
#include "script/compiler/script_declarations.h"
#include "script/compiler/script_structs.h"

// ---- small routines ----

void replaceCharLiterals(char* text, int capacity)
{
    // Turns character literals outside double quotes into their decimal codes, so 'A' becomes 65.
    // n follows the length of the text as it shrinks.
    int n = (int)std::strlen(text);
    bool inQuote = false;
    for (int i = 0; i < n; ++i) {
        char c = text[i];
        if (c == '"' && (i == 0 || text[i - 1] != '\\')) {
            inQuote = !inQuote;
            continue;
        }
        if (inQuote || c != '\'' || i + 2 >= n || text[i + 2] != '\'') continue;
        char digits[8];
        // Read as unsigned, so a byte above 127 gives a positive code.
        int len = std::snprintf(digits, sizeof digits, "%d", (unsigned char)text[i + 1]);
        // A literal takes 3 characters and its code 1 to 3 digits, so grow is -2 to 0; for 'A' it
        // is -1.
        int grow = len - 3;
        if (n + grow + 1 > capacity) return;  // no room: leave the rest as written
        // The extra 1 moves the terminator along with the rest of the text.
        std::memmove(text + i + len, text + i + 3, (size_t)(n - i - 3) + 1);
        std::memcpy(text + i, digits, (size_t)len);
        n += grow;
        // Stops on the last digit, and the loop's own step then moves to the character after it.
        i += len - 1;
    }
}

// Spots a header such as "void next()" inside a body, the sign of a missing '}' before it; run()
// then gives up the body. A '=' rules the text out, so an assignment from a call is not taken for
// a header.
bool looksLikeFunctionHeader(ScriptFunction*, const char* text)
{
    if (!std::strstr(text, "()") || std::strchr(text, '=')) return false;
    static const char* const words[] = {"void", "int", "float"};
    for (const char* w : words) {
        size_t wl = std::strlen(w);
        for (const char* p = std::strstr(text, w); p; p = std::strstr(p + 1, w)) {
            // The type word must stand alone, so the "int" inside "print" does not count.
            bool before = p == text || p[-1] == ' ' || p[-1] == '\t';
            bool after = p[wl] == ' ' || p[wl] == '\t';
            if (before && after) return true;
        }
    }
    return false;
}

// Looks for the name followed directly by '(' and preceded by the start of the text, a blank, an
// operator or a parenthesis, so "myfact(1)" is no call of "fact". The callers set f->recursive
// from the result, which makes finishBody allocate the recursion storage.
bool callsItself(const char* text, const char* name, bool withTilde)
{
    if (!name || !name[0]) return false;
    char pattern[300];
    std::snprintf(pattern, sizeof pattern, "%.250s(", name);
    size_t pl = std::strlen(pattern);
    for (const char* p = std::strstr(text, pattern); p; p = std::strstr(p + 1, pattern)) {
        (void)pl;
        if (p == text) return true;
        char b = p[-1];
        if (std::strchr("=+-/*%|^<>!\t() ", b) || (withTilde && b == '~')) return true;
    }
    return false;
}

// Splits "i=0;i<10;i++" into variable "i", initial "0", condition "i<10" and step "++", after
// removing blanks. On success the caller owns the four copies; on failure all four are null and
// there is nothing to free.
bool parseForHeader(ScriptFunction*, const char* header, char** variable, char** initial, char** condition, char** step)
{
    *variable = *initial = *condition = *step = nullptr;
    char* h = parserDup(header);
    removeBlanks(h);
    char* eq = std::strchr(h, '=');
    char* s1 = std::strchr(h, ';');
    char* s2 = s1 ? std::strchr(s1 + 1, ';') : nullptr;
    if (!eq || !s2) {
        std::free(h);
        return false;
    }
    *variable = parserDupRange(h, (int)(eq - h));
    const char* initStart = eq + 1;
    *initial = initStart <= s1 ? parserDupRange(initStart, (int)(s1 - initStart)) : parserDup("");
    *condition = parserDupRange(s1 + 1, (int)(s2 - s1 - 1));
    // The step is stored as the operator without the variable: "++", "--", or for "i+=2" the text
    // "+=2".
    char stepText[8] = "";
    if (std::strstr(h, "++")) std::snprintf(stepText, sizeof stepText, "++");
    if (std::strstr(h, "--")) std::snprintf(stepText, sizeof stepText, "--");
    for (const char* op : {"+=", "-="}) {
        const char* p = std::strstr(h, op);
        if (p) std::snprintf(stepText, sizeof stepText, "%c%c%c", op[0], op[1], p[2]);  // one character kept
    }
    *step = parserDup(stepText);
    std::free(h);
    return true;
}

// Where the parenthesised header of the statement at `from` ends (one past
// its ')'), or -1 when it has none.
int headerEnd(const ScriptSourceStream* s, int from)
{
    int i = from;
    while (i < s->length && s->text[i] != '(') ++i;
    int depth = 0;
    bool q = false;
    // A '"' switches counting off and on, so parentheses inside a string do not end the header.
    for (; i < s->length; ++i) {
        const char c = s->text[i];
        if (c == '"') q = !q;
        else if (!q && c == '(') depth++;
        else if (!q && c == ')' && --depth <= 0) return i + 1;
    }
    return -1;
}

// Decides whether the body of the statement at s->mark is a single statement without braces. With
// a header, the first non-blank character after it decides. Without one, as for else, the first
// ';' or '{' outside parentheses and literals does: "else x=1;" is braceless, "else { x=1; }" is
// not.
bool isBracelessBody(ScriptSourceStream* s, bool hasHeader)
{
    if (s->kind != 2) return false;
    if (hasHeader) {
        // The body starts after the header: braced when a '{' opens it. The
        // statement inside may be an if with a braced body of its own.
        int i = headerEnd(s, s->mark);
        if (i >= 0) {
            while (i < s->length && std::isspace(static_cast<unsigned char>(s->text[i]))) ++i;
            return i < s->length && s->text[i] != '{';
        }
    }
    int depth = 0;
    bool q = false, a = false;
    for (int i = s->mark; i < s->length; ++i) {
        char c = s->text[i];
        // Skips the escaped character, so an escaped quote does not toggle the literal state.
        if (c == '\\' && i + 1 < s->length) {
            ++i;
            continue;
        }
        if (c == '"' && !a) q = !q;
        else if (c == '\'' && !q) a = !a;
        else if (!q && !a) {
            if (c == '(') depth++;
            else if (c == ')') depth--;
            else if (depth <= 0 && c == ';') return true;
            else if (depth <= 0 && c == '{') return false;
        }
    }
    return false;
}

// Goes back to the statement's start and leaves the stream just past the ')' that closes its
// header, where a braceless body begins. Position and line number are set back together so that
// messages keep the right line.
void skipParenthesisedHeader(ScriptSourceStream* s)
{
    s->position = s->mark;
    s->lineNumber = s->markLine;
    streamSkipTo(s, '(');
    int depth = 0;
    bool q = false;
    while (s->position < s->length) {
        char c = (char)streamNextChar(s);
        if (c == '"') q = !q;
        else if (!q && c == '(') depth++;
        else if (!q && c == ')' && --depth <= 0) break;
    }
}

// The counterpart for else: goes back to the mark and stops just past the first "else" found from
// there.
void skipElseKeyword(ScriptSourceStream* s)
{
    s->position = s->mark;
    s->lineNumber = s->markLine;
    while (s->position + 4 <= s->length && std::strncmp(s->text + s->position, "else", 4) != 0) streamNextChar(s);
    for (int i = 0; i < 4 && s->position < s->length; ++i) streamNextChar(s);
}

// ---- the body parser ----

namespace {

// One open block. closeKind is the kind of line written when it closes. text, owned by the level,
// is the loop variable or condition that closing line needs, or null. A braceless block ends with
// its one statement, not at a '}'.
struct Level {
    int closeKind;
    char* text;
    bool braceless;
};

// State of one body parse. Lines collect in the machine's lineScratch, counted by f->lineCount,
// and finishBody moves them to the function. levels is the stack of open blocks, with depth
// entries in use; stmt holds the current statement.
struct BodyParser {
    ScriptFunction* f;
    ScriptMachine* m;
    ScriptSourceStream* s;
    ScriptWorkspace* ws;
    Level levels[kScriptMaxBlockDepth + 1];
    int depth = 0;
    char stmt[kParserLineBuffer];
    // True when stmt already holds a statement that was read ahead and not yet handled; run() then
    // takes it instead of reading another.
    bool pending = false;

    // Returns false in every case, so a caller can report and leave in one return.
    bool fatal(const char* message, const char* source)
    {
        reportCompileError(message, source);
        return false;
    }

    // The line takes over the texts: they are freed with the line, so a caller must pass heap
    // copies and must not free them itself.
    void addLine(int kind, char* a, char* b, char* c, char* d = nullptr)
    {
        if (d) appendScriptLine4(f, kind, a, b, c, d);
        else appendScriptLine(f, kind, a, b, c);
    }

    // Keeps its own copy of text, so the caller still frees the one it passed. At the nesting
    // limit it returns false and leaves the stack as it was.
    bool push(int closeKind, const char* text, bool braceless)
    {
        if (depth >= kScriptMaxBlockDepth) {
            reportCompileError("blocks nested too deep...", stmt);
            return false;
        }
        levels[depth].closeKind = closeKind;
        levels[depth].text = text ? parserDup(text) : nullptr;
        levels[depth].braceless = braceless;
        depth++;
        return true;
    }

    // Closes the innermost block by writing its end line and popping the level.
    void closeTop()
    {
        if (depth <= 0) return;
        Level& l = levels[depth - 1];
        int before = f->lineCount;
        switch (l.closeKind) {
        case TYPE_FINCONDITION: addLine(TYPE_FINCONDITION, nullptr, nullptr, nullptr); break;
        case TYPE_NEXT:
            addLine(TYPE_NEXT, nullptr, l.text, nullptr);
            // The line owns the text now; without this the free below would release it a second
            // time.
            l.text = nullptr;
            break;
        case TYPE_ENDWHILE:
            addLine(TYPE_ENDWHILE, nullptr, l.text, nullptr);
            l.text = nullptr;
            break;
        default: addLine(TYPE_ENDSWITCH, nullptr, nullptr, nullptr); break;
        }
        // Only a line that was really added is marked. depth is still the closing block's own, 1
        // for the outermost, and handleElse later reads bracelessClose to match an else to its if.
        if (f->lineCount > before) {
            ScriptLine& line = m->lineScratch[f->lineCount - 1];
            line.depth = (uint8_t)depth;
            line.bracelessClose = l.braceless ? 1 : 0;
        }
        std::free(l.text);
        l.text = nullptr;
        depth--;
    }

    // A finished statement also ends each braceless block directly around it: the call in "while
    // (a) if (b) c();" closes the if, then the while. The first braced level stops the loop.
    void closeBraceless()
    {
        while (depth > 0 && levels[depth - 1].braceless) closeTop();
    }

    void readNext()
    {
        // Cleared first, so a read that yields nothing does not leave the previous statement in
        // place.
        stmt[0] = 0;
        readStatement(f, s, ';', stmt, sizeof stmt);
        reportCutText(s, stmt);
    }

    // Opens the body of a for, while, if or else whose statement starts at mark.
    bool openBody(int closeKind, const char* text, bool isElse)
    {
        // Must run while s->mark is still at the statement's start, as both this test and the
        // skips below begin there.
        bool braceless = isBracelessBody(s, !isElse);
        if (!push(closeKind, text, braceless)) return false;
        if (braceless) {
            if (isElse) skipElseKeyword(s);
            else skipParenthesisedHeader(s);
        } else {
            // The statement just read may already reach into the body, so the stream goes back and
            // then forward to just past the '{'.
            s->position = s->mark;
            s->lineNumber = s->markLine;
            streamSkipTo(s, '{');
            streamNextChar(s);
        }
        readNext();
        pending = true;
        return true;
    }

    bool lastLineIs(int kind) const { return f->lineCount > 0 && m->lineScratch[f->lineCount - 1].kind == kind; }

    // The if before an else has already been closed, so its TYPE_FINCONDITION line must be the
    // last one. That line is turned into TYPE_ELSE, and openBody pushes a new level that will
    // write the end line again.
    bool handleElse()
    {
        if (!lastLineIs(TYPE_FINCONDITION)) return fatal("no if matching else...", stmt);
        int L = f->lineCount - 1;
        if (m->lineScratch[L].bracelessClose) {
            // Nested braceless ifs were all closed by one statement. In "if (a) if (b) x(); else
            // y();" the last two lines close b, then a. The else belongs to b, so L steps back to
            // b's line, and a level is pushed to reopen a, which closes again after y().
            while (L > 0 && m->lineScratch[L - 1].kind == TYPE_FINCONDITION && m->lineScratch[L - 1].bracelessClose) {
                if (!push(TYPE_FINCONDITION, nullptr, true)) return false;
                L--;
            }
        }
        // The end lines of the reopened outer ifs are dropped, since closing those levels writes
        // them anew. Zeroing them keeps the scratch array ready for reuse.
        for (int i = L + 1; i < f->lineCount; ++i) {
            ScriptLine& dropped = m->lineScratch[i];
            std::free(dropped.textA);
            std::free(dropped.textB);
            std::free(dropped.textC);
            std::free(dropped.textD);
            std::memset(&dropped, 0, sizeof dropped);
        }
        m->lineScratch[L].kind = TYPE_ELSE;
        f->lineCount = L + 1;
        return openBody(TYPE_FINCONDITION, nullptr, true);
    }

    void conditionalSkip()
    {
        const char* t = stmt;
        bool skip = false;
        const char* ifdef = std::strstr(t, "#ifdef ");
        const char* ifndef = std::strstr(t, "#ifndef ");
        // The condition must be a number by now: "#ifdef 0" skips its lines and "#ifndef 0" keeps
        // them. 7 and 8 are the lengths of the two directives with their blank.
        if (ifdef) skip = std::atoi(ifdef + 7) == 0;
        else if (ifndef) skip = std::atoi(ifndef + 8) != 0;
        else if (std::strstr(t, "#elseif")) {
            // Meeting "#elseif" here means the branch above it was compiled, so all that follows
            // up to "#endif" is skipped.
            skipLinesUntil(false);
            return;
        } else {
            return;  // #endif alone
        }
        if (skip) skipLinesUntil(true);
    }

    // Skips whole lines up to and including the next "#endif" (or "#elseif" too).
    void skipLinesUntil(bool elseifEnds)
    {
        if (s->position < s->length && s->text[s->position] == '\n') s->position++;
        char line[kParserLineBuffer];
        while (!streamAtEnd(s)) {
            line[0] = 0;
            readSourceLine(s, line, sizeof line);
            if (std::strstr(line, "#endif") || (elseifEnds && std::strstr(line, "#elseif"))) return;
            // Nesting is reported but not counted: the first "#endif" ends the skip.
            if (std::strstr(line, "#ifdef") || std::strstr(line, "#ifndef"))
                reportCompileError("Only one level of condition allowed.", line);
        }
    }

    // Reads the declaration backwards from the ';'. "struct point p[4];" gives the variable
    // "p[4]", cut to "p" with count 4, and then the type "point". Without brackets the count is 1.
    bool structStatement()
    {
        if (!std::strchr(stmt, ';')) return fatal("structure definition inside function...", stmt);
        int semi = (int)(std::strchr(stmt, ';') - stmt);
        int e = semi;
        while (e > 0 && (stmt[e - 1] == ' ' || stmt[e - 1] == '\t')) --e;
        int st = e;
        while (st > 0 && stmt[st - 1] != ' ' && stmt[st - 1] != '\t') --st;
        char* var = parserDupRange(stmt + st, e - st);
        int count = 1;
        if (char* b = std::strchr(var, '[')) {
            count = std::atoi(b + 1);
            *b = 0;
        }
        int te = st;
        while (te > 0 && (stmt[te - 1] == ' ' || stmt[te - 1] == '\t')) --te;
        int ts = te;
        while (ts > 0 && stmt[ts - 1] != ' ' && stmt[ts - 1] != '\t') --ts;
        char* type = parserDupRange(stmt + ts, te - ts);
        bool ok = true;
        // The name must be new among both the function's locals and the globals; the first clash
        // ends both searches and makes the statement fatal.
        for (int i = 0; ok && f->locals && i < f->localCount; ++i)
            if (f->locals[i].name && std::strcmp(f->locals[i].name, var) == 0)
                ok = fatal("redefinition of variable", var);
        for (int i = 0; ok && i < m->globalCount; ++i)
            if (m->globals[i].name && std::strcmp(m->globals[i].name, var) == 0)
                ok = fatal("redefinition of variable (conflict)", var);
        if (ok) addLocalStructVariable(f, var, type, count);
        std::free(var);
        std::free(type);
        return ok;
    }

    bool assignment(int kind)
    {
        stripBlanksOutsideLiterals(stmt);
        if (kind == 13) return true;  // "~" alone makes no line
        char* target = assignmentTargetText(ws, stmt);
        char* op = parserDup(operatorNames[kind]);
        // Kinds 6 and 7 carry no value, but their line still gets an allocated empty text, so each
        // operation line owns three strings.
        char* value = (kind == 6 || kind == 7) ? parserDup("") : assignmentValueText(ws, stmt);
        addLine(TYPE_OPERATION, target, op, value);
        return true;
    }

    // Returns false on a fatal error. endTestClear set when a declaration was read.
    bool classify(bool* endTestClear)
    {
        // The first test that matches decides, so the order matters: directives, keywords, calls,
        // declarations, assignments, then struct variables.
        const char* t = stmt;
        // Looks outside literals only, so a string containing "for " does not start a loop.
        auto kw = [&](const char* w) { return containsTextOutsideLiterals(ws, t, w); };
        if (std::strstr(t, "#ifdef ") || std::strstr(t, "#ifndef ") || std::strstr(t, "#elseif") ||
            std::strstr(t, "#endif")) {
            conditionalSkip();
            return true;
        }
        if (kw("switch ")) {
            char* inner = getParenContents(ws, t);
            if (!inner) {
                reportCompileError("bad argument...", t);
                // Reported but not fatal: true lets run() go on with the next statement, while
                // false gives up the whole body.
                return true;
            }
            char value[256];
            std::snprintf(value, sizeof value, "%s", inner);
            removeBlanks(value);
            addLine(TYPE_SWITCH, nullptr, parserDup(value), nullptr);
            // Pushed as braced, so it stays open until a '}' and closeBraceless stops at it.
            return push(TYPE_ENDSWITCH, nullptr, false);
        }
        if (kw("case ")) {
            // Character literals are numbers already, so in "case ':':" the text reads "case 58:"
            // and the first colon is the right one.
            const char* colon = std::strchr(t, ':');
            if (!colon) {
                reportCompileError("syntax error...", t);
                return true;
            }
            const char* c = std::strstr(t, "case ");
            const char* from = c && c < colon ? c + 5 : t;
            char* label = parserDupRange(from, (int)(colon - from));
            removeBlanks(label);
            addLine(TYPE_CASE, nullptr, label, nullptr);
            return true;
        }
        if (kw("break;")) {
            addLine(TYPE_BREAK, nullptr, nullptr, nullptr);
            // A break is a complete statement, so braceless blocks waiting for one end here;
            // return, call and assignment do the same below.
            if (depth >= 1) closeBraceless();
            return true;
        }
        if (kw("for ") || kw("for(")) {
            char* header = getParenContents(ws, t);
            char *var, *init, *cond, *step;
            if (!header || !parseForHeader(f, header, &var, &init, &cond, &step)) return fatal("syntax error...", t);
            // The TYPE_FOR line takes over var, and the closing TYPE_NEXT line needs the name as
            // well. push copies it once more, so this copy is freed here.
            char* varCopy = parserDup(var);
            addLine(TYPE_FOR, step, var, init, cond);
            bool opened = openBody(TYPE_NEXT, varCopy, false);
            std::free(varCopy);
            return opened;
        }
        if (kw("while")) {
            char* c = getConditionText(ws, t);
            if (!c) return fatal("syntax error...", t);
            char* cond = parserDup(c);
            removeBlanks(cond);
            // The condition goes into both the TYPE_WHILE line and the closing TYPE_ENDWHILE line,
            // each with its own copy.
            char* copy = parserDup(cond);
            addLine(TYPE_WHILE, nullptr, cond, nullptr);
            bool opened = openBody(TYPE_ENDWHILE, copy, false);
            std::free(copy);
            return opened;
        }
        // Tested before "if ", so "else if (a) b();" is an else whose body is the if statement.
        if (kw("else")) return handleElse();
        if (kw("if ")) {
            char* c = getConditionText(ws, t);
            if (!c) return fatal("syntax error...", t);
            if (callsItself(t, f->name, false)) f->recursive = 1;
            addLine(TYPE_CONDITION, nullptr, parserDup(c), nullptr);
            return openBody(TYPE_FINCONDITION, nullptr, false);
        }
        if (kw("return ") || kw("return;")) {
            if (f->parallel) return fatal("parallels can not return a value", t);
            const char* r = std::strstr(t, "return");
            int len = (int)std::strlen(t);
            // Skips the six letters and the character after them. For "return;" that is the end of
            // the text, so the expression is empty.
            int start = (int)(r - t) + 7;
            if (start > len) start = len;
            const char* semi = std::strchr(t + start, ';');
            char* expr = parserDupRange(t + start, semi ? (int)(semi - (t + start)) : len - start);
            if (callsItself(t, f->name, false)) f->recursive = 1;
            removeBlanks(expr);
            addLine(TYPE_RETOUR, nullptr, nullptr, expr);
            if (depth >= 1) closeBraceless();
            return true;
        }
        // A parenthesis with no assignment operator outside quotes means a plain call, kept as one
        // text. "x=f(1);" passes on to the assignment test.
        if (findCharOutsideLiterals(ws, t, '(') >= 0 && assignmentOperatorKindOutsideQuotes(ws, t) < 0) {
            if (findCharOutsideLiterals(ws, t, ';') < 0) {
                reportSourceError("missing semicolon...", t);
                return false;
            }
            // The name anywhere in the text is enough here, unlike the stricter callsItself used
            // for the other statements.
            if (f->name && f->name[0] && std::strstr(t, f->name)) f->recursive = 1;
            addLine(TYPE_ACTION, nullptr, parserDup(t), nullptr);
            if (depth >= 1) closeBraceless();
            return true;
        }
        if (isDeclarationLine(t)) {
            if (std::strstr(t, "sizeof")) {
                reportSourceError("you can not use 'sizeof' here...", t);
                return true;
            }
            parseLocalDeclaration(m, s, f);
            *endTestClear = true;
            return true;
        }
        int kind = assignmentOperatorKind(ws, t);
        if (kind >= 0) {
            if (callsItself(t, f->name, true)) f->recursive = 1;
            assignment(kind);
            if (depth >= 1) closeBraceless();
            return true;
        }
        if (std::strstr(t, "struct ")) return structStatement();
        // Leftover braces, blanks and a lone ';' produce no line and no message.
        if (isBlankText(ws, t) || std::strchr(t, '}') || std::strchr(t, '{') || std::strcmp(t, ";") == 0) return true;
        reportSourceError("definition syntax error...", t);
        return true;
    }

    // Abandons the open blocks without writing their end lines, unlike closeTop. With no level
    // open it does nothing.
    void freeLevels()
    {
        for (int i = 0; i < depth; ++i) std::free(levels[i].text);
        depth = 0;
    }

    // Frees the texts and zeroes the lines used, but leaves f->lineCount alone; the failure paths
    // in run() set it to 0 themselves.
    void dropScratchLines()
    {
        for (int i = 0; i < f->lineCount; ++i) {
            ScriptLine& l = m->lineScratch[i];
            std::free(l.textA);
            std::free(l.textB);
            std::free(l.textC);
            std::free(l.textD);
            std::memset(&l, 0, sizeof l);
        }
    }

    bool finishBody();
    bool run(const char* paramText, bool braceRead);
};

// Makes one recursion level's copy of a local. Name, initial data and text are shared with the
// source, while arrays and structures get zeroed storage of their own, so the levels do not
// overwrite each other's values.
void copyForRecursion(ScriptVariable* dst, const ScriptVariable& src)
{
    initScriptVariable(dst);
    dst->type = src.type;
    dst->structIndex = src.structIndex;
    dst->name = src.name;
    dst->intValue = src.intValue;
    dst->floatValue = src.floatValue;
    dst->initialInt = src.initialInt;
    dst->initialFloat = src.initialFloat;
    dst->count = src.count;
    dst->rowLength = src.rowLength;
    dst->initialData = src.initialData;
    dst->initialBytes = src.initialBytes;
    dst->text = src.text;
    // A rowLength of 0 counts as 1. A count of 3 with rowLength 4 gives 12 elements, 48 bytes.
    size_t elements = src.count > 0 ? (size_t)src.count * (size_t)(src.rowLength > 0 ? src.rowLength : 1) : 0;
    if (src.type == kVarIntArray && src.intData) {
        dst->intData = (int32_t*)std::calloc(elements ? elements : 1, 4);
    } else if (src.type == kVarFloatArray && src.floatData) {
        dst->floatData = (float*)std::calloc(elements ? elements : 1, 4);
    } else if (src.type == kVarStruct && src.intData) {
        // For a structure, count is a size in bytes. intData and floatData are two views of this
        // one block, so it must be freed only once.
        void* p = std::calloc(src.count > 0 ? (size_t)src.count : 1, 1);
        dst->intData = (int32_t*)p;
        dst->floatData = (float*)p;
    }
}

bool BodyParser::finishBody()
{
    if (f->lineCount > 0 && !f->lines) {
        f->lines = (ScriptLine*)std::malloc(sizeof(ScriptLine) * (size_t)f->lineCount);
        if (!f->lines) std::abort();
        // Moves the lines with their text pointers. The scratch is then zeroed without freeing,
        // because the texts now belong to f->lines.
        std::memcpy(f->lines, m->lineScratch, sizeof(ScriptLine) * (size_t)f->lineCount);
        std::memset(m->lineScratch, 0, sizeof(ScriptLine) * (size_t)f->lineCount);
    } else {
        // A function that already has its lines keeps them, and the newly parsed ones are freed.
        dropScratchLines();
    }
    if (f->recursive && !f->recursionLocals && !f->recursionParams) {
        size_t nl = (size_t)kScriptRecursionDepth * (size_t)f->localCount;
        size_t np = (size_t)kScriptRecursionDepth * (size_t)f->paramCount;
        // At least one element is requested, because calloc may return null for zero, which the
        // check below would take for lack of memory.
        f->recursionLocals = (ScriptSavedLocal*)std::calloc(nl ? nl : 1, sizeof(ScriptSavedLocal));
        f->recursionParams = (ScriptVariable*)std::calloc(np ? np : 1, sizeof(ScriptVariable));
        if (!f->recursionLocals || !f->recursionParams) std::abort();
        // The storage is laid out level by level: with 3 locals, local 1 of level 2 is at 2 * 3 +
        // 1 = 7. Locals get storage of their own, while parameters are plain copies that share
        // their pointers.
        for (int level = 0; level < kScriptRecursionDepth; ++level) {
            for (int i = 0; i < f->localCount; ++i)
                copyForRecursion(&f->recursionLocals[level * f->localCount + i].cell, f->locals[i]);
            for (int i = 0; i < f->paramCount; ++i) f->recursionParams[level * f->paramCount + i] = f->params[i];
        }
        f->recursionDepth = 0;
    }
    return true;
}

// Sets up locals and parameters, skips to the opening brace unless braceRead says it is behind,
// then takes one statement per round: read it or use the pending one, clean it, check it, close
// blocks at a '}' or classify it into lines. On an error inside the loop it frees the open levels
// and scratch lines and sets lineCount to 0, so a failed body leaves nothing for the next one.
bool BodyParser::run(const char* paramText, bool braceRead)
{
    ws = &f->workspace;
    if (paramText) std::snprintf(f->paramText, sizeof f->paramText, "%s", paramText);
    else f->paramText[0] = 0;
    if (!f->locals) {
        f->locals = (ScriptVariable*)std::malloc(sizeof(ScriptVariable) * kScriptMaxVariables);
        if (!f->locals) std::abort();
        for (int i = 0; i < kScriptMaxVariables; ++i) initScriptVariable(&f->locals[i]);
    }
    // The scratch lines are kept zeroed: every body zeroes the lines it used.
    setMessageFunction(f->name);
    if (!paramText || !paramText[0]) {
        f->paramCount = 0;
    } else if (!parseParameterList(f, paramText)) {
        reportCompileError("error defining function...", f->name ? f->name : "");
        return false;
    }
    f->lineCount = 0;
    char line[kParserLineBuffer];
    while (!braceRead && !streamAtEnd(s)) {
        line[0] = 0;
        readSourceLine(s, line, sizeof line);
        if (containsOpenBrace(ws, line)) break;
    }
    bool lastHadClose = false;
    for (;;) {
        if (!pending && streamAtEnd(s)) {
            freeLevels();
            dropScratchLines();
            f->lineCount = 0;
            reportCompileError("syntax error...", stmt);
            return false;
        }
        // A '}' with no block open is the function's own closing brace.
        if (lastHadClose && depth == 0) break;
        if (!pending) {
            setMessageLine(s->lineNumber);
            readNext();
        }
        pending = false;
        cleanBodyLine(stmt);
        // Must come before the balance check: the literal '(' becomes 40 and no longer counts as
        // an open parenthesis.
        replaceCharLiterals(stmt, sizeof stmt);
        if (stmt[0]) {
            int balance = checkLineBalance(stmt);
            if (balance != 0) {
                reportCompileError(lineBalanceMessage(balance), "");
                freeLevels();
                dropScratchLines();
                f->lineCount = 0;
                return false;
            }
        }
        if (looksLikeFunctionHeader(f, stmt)) {
            reportCompileError("brace missing ???", stmt);
            freeLevels();
            dropScratchLines();
            f->lineCount = 0;
            return false;
        }
        lastHadClose = containsCloseBrace(ws, stmt);
        if (lastHadClose && depth >= 1) {
            while (containsCloseBrace(ws, stmt) && depth > 0) {
                closeTop();
                // The closed block may itself have been the single statement of braceless blocks,
                // as in "if (a) while (b) { c(); }", where the '}' ends the while and then the if.
                closeBraceless();
                // The statement may hold text after its '}', so the stream goes back to the mark
                // and on past that brace only.
                s->position = s->mark;
                s->lineNumber = s->markLine;
                // past the first '}' outside literals of the statement
                int at = findCharOutsideLiterals(ws, stmt, '}');
                for (int i = 0; i <= at && s->position < s->length; ++i) streamNextChar(s);
                // The mark moves along, so a further '}' is counted from here and not from the old
                // start.
                streamSetMark(s);
                readNext();
                cleanBodyLine(stmt);
                replaceCharLiterals(stmt, sizeof stmt);
            }
            // What follows the brace goes through the loop as a statement of its own. lastHadClose
            // is cleared because the brace closed a block, not the function; one left over at
            // depth 0 is seen in the next round.
            pending = true;
            lastHadClose = false;
            continue;
        }
        bool endTestClear = false;
        if (!classify(&endTestClear)) {
            freeLevels();
            dropScratchLines();
            f->lineCount = 0;
            return false;
        }
        if (endTestClear) lastHadClose = false;
    }
    freeLevels();
    return finishBody();
}

}  // namespace

namespace {

bool parseBody(ScriptFunction* function, ScriptSourceStream* stream, const char* paramText, bool braceRead)
{
    ScriptMachine* m = function->machine;
    // The parser writes to the machine's scratch lines and moves back and forth in the stream, so
    // it needs a machine that has them and a stream of kind 2.
    if (!m || !m->lineScratch || stream->kind != 2) {
        reportCompileError("error defining function...", function->name ? function->name : "");
        return false;
    }
    BodyParser* p = new BodyParser();
    p->f = function;
    p->m = m;
    p->s = stream;
    p->stmt[0] = 0;
    bool ok = p->run(paramText, braceRead);
    delete p;
    return ok;
}

}  // namespace

// For a stream still before the body: lines are read and dropped up to and including the one with
// the opening brace.
bool parseFunctionBody(ScriptFunction* function, ScriptSourceStream* stream, const char* paramText)
{
    return parseBody(function, stream, paramText, false);
}

// For a stream already past the '{': the first statement is read from the current position.
bool parseFunctionBodyAfterBrace(ScriptFunction* function, ScriptSourceStream* stream, const char* paramText)
{
    return parseBody(function, stream, paramText, true);
}
