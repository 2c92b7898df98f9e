// Program parsing: directives, structures, globals and function headers at
// the top level; run-time compiles of single functions.
#include "script/compiler/script_program_parser.h"
#include "script/compiler/compile_lock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/path_text.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/compiler_text.h"
#include "script/compiler/parser_common.h"
#include "script/compiler/script_body_parser.h"
#include "script/compiler/script_declarations.h"
#include "script/compiler/script_structs.h"
#include "script/compiler/text_substitution.h"

namespace {

// Context name that functionHeader() restores after each function, so that a message about a later
// top-level line does not carry the name of the function parsed before it.
const char* const kMainCode = "main code";
const char* const kBraceOnItsOwnLine = "'{' must stand on a line of its own";

// Above this length no further #define, #class or #include rewrites the text:
// chained substitutions can otherwise grow it without bound.
constexpr int kMaxRewrittenText = 4 << 20;

// Reads a program's top level in one pass. run() marks the start of each line, reads and cleans
// it, then hands it to the first handler that fits: directive, structure, global or function
// header. The handlers share the line buffer and the stream: structure and function bodies are
// consumed from the stream by their handler, so run() next sees the line after them. Directives
// rewrite the stream's text, which is why include ends are not kept as plain positions. Most
// faults are reported and parsing goes on; a false result stops the whole program.
struct ProgramParser {
    ScriptMachine* m;
    ScriptSourceStream* s;
    ScriptWorkspace* ws;
    char line[kParserLineBuffer];
    int afterLine = 0;  // position after the line being handled
    int afterLineNumber = 0;
    // Text growing or shrinking ahead of an include's end moves that end and the text length by
    // the same amount, so the distance between them stays valid where a plain position would not.
    int includeEnds[kScriptMaxIncludeDepth];  // end of each open include, as distance from the text end
    int includeDepth = 0;
    int includeCount = 0;
    bool headerBraceRead = false;  // the last function header's line held its body's brace

    // Closes the includes that reading has passed, innermost first; several ending at the same
    // place close together. With a length of 1000 and a stored distance of 300, the include is
    // over from position 700 on.
    void popIncludes()
    {
        while (includeDepth > 0 && s->position >= s->length - includeEnds[includeDepth - 1]) includeDepth--;
    }

    // Needed once the position has been moved back to the mark: without it a directive that could
    // not be replaced would be read and handled again.
    void skipLine()
    {
        s->position = afterLine;
        s->lineNumber = afterLineNumber;
    }

    // Puts the file's text in place of the #include line and leaves reading at that spot, so the
    // included lines pass through run() like lines of the program. The refusals ahead of the
    // rewind leave the stream behind the line, and parsing goes on there.
    void include()
    {
        char* quoted = getQuotedLiteral(ws, line);
        if (!quoted) {
            reportSourceError("Error include file", line);
            return;
        }
        char name[512];
        std::snprintf(name, sizeof name, "%s", quoted);
        if (!isPathInsideFolder(name)) {
            char why[600];
            std::snprintf(why, sizeof why, "path refused (outside the script folder): %s", name);
            reportSourceError("Error include file", why);
            return;
        }
        // The depth limit stops a file that includes itself and keeps includeEnds within its size.
        // The count limit covers files included one after another, whose depth drops again in
        // popIncludes().
        if (includeDepth >= kScriptMaxIncludeDepth || includeCount >= kScriptMaxIncludes) {
            char why[600];
            std::snprintf(why, sizeof why, "too many nested includes: %s", name);
            reportSourceError("Error include file", why);
            return;
        }
        int32_t loadedLength = 0;
        const char* refusal = nullptr;
        char* loaded = loadIncludeFile(name, &loadedLength, &refusal);
        // A null result with a refusal text means the path was rejected for that reason; null
        // without one is reported with the file name alone.
        if (!loaded && refusal) {
            char why[600];
            std::snprintf(why, sizeof why, "path refused (%s): %s", refusal, name);
            reportSourceError("Error include file", why);
            return;
        }
        if (!loaded) {
            reportSourceError("Error include file", name);
            return;
        }
        // Back to the start of the #include line, because that line's own text is what gets
        // replaced. The start is kept to work out where the inserted text ends.
        int start = s->mark;
        s->position = s->mark;
        s->lineNumber = s->markLine;
        int result = rewriteClassCalls(s, line, loaded);
        std::free(loaded);
        // -1 means the replacement was made. On failure the directive is still in the text, so
        // reading must be moved past it.
        if (result != -1) {
            reportSourceError("Error include file", name);
            skipLine();
            return;
        }
        includeCount++;
        // Uses the length after the insertion: start 200, 500 characters loaded and a text now
        // 1000 long give the end 700 and the distance 300. The clamp keeps the distance from going
        // below zero.
        int end = start + loadedLength;
        if (end > s->length) end = s->length;
        includeEnds[includeDepth++] = s->length - end;
    }

    // Skips whole lines up to and including one holding "#endif" (or "#elseif").
    void skipLines(bool elseifEnds, bool checkIfndef)
    {
        char l[kParserLineBuffer];
        while (!streamAtEnd(s)) {
            l[0] = 0;
            readSourceLine(s, l, sizeof l);
            // Nesting is not counted: an inner #ifdef is reported, and the first #endif after it
            // ends the skipping, even when it was meant for the inner block. The end of the text
            // also ends it.
            if (std::strstr(l, "#endif") || (elseifEnds && std::strstr(l, "#elseif"))) return;
            if (std::strstr(l, "#ifdef") || (checkIfndef && std::strstr(l, "#ifndef")))
                reportSourceError("Only one level of condition allowed.", l);
        }
    }

    // The word after a directive keyword, ending at a blank or tab; the rest after blanks.
    static bool directiveWords(const char* after, char* word, int wordCap, const char** rest)
    {
        while (*after == ' ' || *after == '\t') ++after;
        // For "  SPEED  2.5" the word is "SPEED" and the rest "2.5". The rest keeps whatever
        // follows, later blanks included.
        int n = 0;
        while (after[n] && after[n] != ' ' && after[n] != '\t') ++n;
        if (n == 0) return false;
        // A long word is cut to fit the buffer, but n still counts the whole word, so the rest
        // begins behind it and not in its middle.
        std::snprintf(word, (size_t)wordCap, "%.*s", n, after);
        const char* r = after + n;
        while (*r == ' ' || *r == '\t') ++r;
        *rest = r;
        return true;
    }

    // Replaces the name in the text still to be read and records the pair in the machine, where
    // compileCodeInMachine() finds it again through replayTextSubstitutions().
    void define()
    {
        // directive() has already found the keyword, so the search cannot return null; 7 is the
        // keyword's length.
        const char* after = std::strstr(line, "#define") + 7;
        char name[256];
        const char* rest = nullptr;
        if (!directiveWords(after, name, sizeof name, &rest)) {
            reportSourceError("error in define", line);
            return;
        }
        char value[256];
        // A value without a digit or a point becomes "1": "#define DEBUG" and "#define DEBUG on"
        // both give 1, while "#define RATE 2.5" keeps "2.5". The number matters to #ifdef, which
        // tests the value that has replaced the name.
        if (!rest[0] || !std::strpbrk(rest, "0123456789.")) std::snprintf(value, sizeof value, "1");
        else std::snprintf(value, sizeof value, "%s", rest);
        rewriteClassCalls(s, name, value);
        addTextSubstitution(m, name, value);
    }

    // Needs two words, the name and its replacement; anything after the second is ignored. Unlike
    // define(), a missing replacement is an error and gets no default.
    void classDirective()
    {
        const char* after = std::strstr(line, "#class") + 6;
        char name[256], text[256];
        const char* rest = nullptr;
        if (!directiveWords(after, name, sizeof name, &rest)) {
            reportSourceError("error in class define", line);
            return;
        }
        const char* rest2 = nullptr;
        if (!directiveWords(rest, text, sizeof text, &rest2)) {
            reportSourceError("error in class define", line);
            return;
        }
        int failed = rewriteClassCalls(s, name, text);
        // Any result but -1 is the text position of a use that could not be rewritten. The message
        // should point there, so the message line and function are changed for one report and then
        // put back.
        if (failed != -1) {
            int lfs = 0;
            for (int i = s->position; i < failed && i < s->length; ++i) lfs += s->text[i] == '\n';
            int savedLine = messageLine;
            // The context's name is its own buffer, which the next name overwrites.
            const bool hadFunction = messageFunction != nullptr;
            const std::string savedFunction = hadFunction ? messageFunction : "";
            setMessageLine(messageLine + lfs + 1);
            setMessageFunction("");
            char source[320];
            std::snprintf(source, sizeof source, "Class %s is not translated", name);
            reportCompileError("error in class use", source);
            setMessageLine(savedLine);
            setMessageFunction(hadFunction ? savedFunction.c_str() : nullptr);
        }
        // The pair is recorded even when a use could not be rewritten, after the error has been
        // reported.
        addTextSubstitution(m, name, text);
    }

    bool textTooLarge()
    {
        // Tests the length before the next rewrite, so one substitution may carry the text past 4
        // << 20 = 4,194,304 characters; the directive after it is the one refused.
        if (s->length <= kMaxRewrittenText) return false;
        reportSourceError("source text too large after substitution...", line);
        return true;
    }

    // Returns true when the line was a directive.
    bool directive()
    {
        // Only the directives that insert or replace text are held to the size limit. Conditions
        // are still obeyed, as ignoring them would let excluded lines through.
        if ((std::strstr(line, "#include") || std::strstr(line, "#define") || std::strstr(line, "#class")) &&
            textTooLarge())
            return true;
        if (std::strstr(line, "#include")) {
            include();
            return true;
        }
        if (const char* p = std::strstr(line, "#ifdef")) {
            // A defined name has been replaced by its value by now, so the line may read "#ifdef
            // 1". A name still standing as a word gives 0 from atoi and its block is skipped, as
            // is one defined as 0. Skipping ends at #elseif as well, where the other branch
            // starts.
            if (std::atoi(p + 6) == 0) skipLines(true, true);
            return true;
        }
        if (const char* p = std::strstr(line, "#ifndef")) {
            if (std::atoi(p + 7) != 0) skipLines(true, false);
            return true;
        }
        // Reached in normal reading only when the branch above was the one read, so the
        // alternative is skipped up to #endif.
        if (std::strstr(line, "#elseif")) {
            skipLines(false, false);
            return true;
        }
        if (std::strstr(line, "#endif")) return true;
        if (std::strstr(line, "#define")) {
            define();
            return true;
        }
        if (std::strstr(line, "#class")) {
            classDirective();
            return true;
        }
        return false;
    }

    // Parses a definition whose body follows on the next lines. With the blanks removed, "struct
    // Foo" becomes "structFoo", and the name starts at offset 6.
    void structDefinition()
    {
        char* compact = parserDup(line);
        removeBlanks(compact);
        const char* name = std::strlen(compact) > 6 ? compact + 6 : "";
        if (m->structCount >= kScriptMaxStructs) {
            reportSourceError("Maximum number of structures.", name);
            // With the table full, the body is still parsed, into a throwaway record, so that its
            // field lines are not taken for globals. The record goes on the heap for its size:
            // four tables of 1,024 entries, about 17 KB with 8-byte pointers.
            ScriptStructDef* scratch = (ScriptStructDef*)std::malloc(sizeof(ScriptStructDef));
            if (!scratch) std::abort();
            ScriptStructDef_construct(scratch);
            compileStructDef(scratch, name, s, m);  // read past the body
            ScriptStructDef_destroy(scratch);
            std::free(scratch);
        } else {
            ScriptStructDef* d = &m->structDefs[m->structCount];
            // The entry is filled in place but counts only once its body has parsed.
            if (compileStructDef(d, name, s, m)) {
                m->structCount++;
            } else {
                // Resets the slot after a failed parse, so the next definition, which uses the
                // same slot, starts from an empty record.
                ScriptStructDef_destroy(d);
                ScriptStructDef_construct(d);
            }
        }
        std::free(compact);
    }

    // Works backwards from the ';', which the caller has already found: the last word is the
    // variable, the word before it the type. "struct Foo a[4][3];" gives the variable "a[4][3]"
    // and type "Foo", then the sizes 4 and 3. A false result ends the program parse.
    bool globalStructVariable()
    {
        const char* semi = std::strchr(line, ';');
        int e = (int)(semi - line);
        while (e > 0 && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
        int st = e;
        while (st > 0 && line[st - 1] != ' ' && line[st - 1] != '\t') --st;
        char* var = parserDupRange(line + st, e - st);
        int te = st;
        while (te > 0 && (line[te - 1] == ' ' || line[te - 1] == '\t')) --te;
        int ts = te;
        while (ts > 0 && line[ts - 1] != ' ' && line[ts - 1] != '\t') --ts;
        char* type = parserDupRange(line + ts, te - ts);
        // A variable without brackets is stored as one element.
        int first = 1, second = 0;
        bool hasSecond = false, ok = true;
        if (char* b = std::strchr(var, '[')) {
            char* c = std::strchr(b, ']');
            char* size = parserDupRange(b + 1, c ? (int)(c - b - 1) : (int)std::strlen(b + 1));
            removeBlanks(size);
            first = readArraySize(m, size, true);
            std::free(size);
            if (c && c[1] == '[') {
                char* c2 = std::strchr(c + 1, ']');
                char* size2 = parserDupRange(c + 2, c2 ? (int)(c2 - c - 2) : (int)std::strlen(c + 2));
                removeBlanks(size2);
                hasSecond = true;
                if (!isConstIntExpression(size2) || !size2[0]) ok = false;
                second = std::atoi(size2);
                std::free(size2);
            }
            *b = 0;
        }
        if (!ok || ((!hasSecond || second < 1) && first < 1)) {
            reportSourceError("error defining struct array...", line);
            std::free(var);
            std::free(type);
            return false;
        }
        // The name is compared with all globals declared so far, whatever their type, since they
        // share one table.
        for (int i = 0; i < m->globalCount; ++i)
            if (m->globals[i].name && std::strcmp(m->globals[i].name, var) == 0) {
                reportSourceError("redefinition of global variable", var);
                std::free(var);
                std::free(type);
                return false;
            }
        if (hasSecond) addGlobalStructArray2D(m, var, type, first, second);
        else addGlobalStructVariable(m, var, type, first);
        std::free(var);
        std::free(type);
        return true;
    }

    // Makes a function that is in neither the machine's list nor its function table. The caller
    // must store it in an entry pointer or pass it to discardFunction().
    ScriptFunction* newEntryFunction(const char* name, int hasResult, int resultType)
    {
        ScriptFunction* f = (ScriptFunction*)std::malloc(sizeof(ScriptFunction));
        if (!f) std::abort();
        initScriptFunction(f);
        f->name = parserDup(name);
        f->hasResult = hasResult;
        f->resultType = resultType;
        return f;
    }

    // Must run before the body is parsed, since the body parse works through these references and
    // the borrowed scratch buffers. The global count and the first function are taken as they
    // stand now; later additions do not change these copies.
    void wire(ScriptFunction* f)
    {
        f->structDefsRef = m->structDefs;
        f->structCountRef = &m->structCount;
        f->globalsRef = m->globals;
        f->globalCountSeen = m->globalCount;
        f->firstFunctionRef = m->firstFunction;
        f->listHead = m->firstFunction;
        f->functionTableRef = m->functionTable;
        f->machine = m;
        shareScratchBuffers(f, &m->workspace);
    }

    // The order matters: compiled data first, then what the record holds, and the record itself
    // last.
    static void discardFunction(ScriptFunction* f)
    {
        releaseCompiledFunction(f);
        destroyScriptFunction(f);
        freeScriptFunction(f);
    }

    // The function's body; with the brace at `brace` of the header line
    // (-1: none there), the message first and the body read from after it.
    bool parseBodyOf(ScriptFunction* f, const char* paramText, int brace, const char* header)
    {
        if (brace < 0) return parseFunctionBody(f, s, paramText);
        // Tells run() that a '}' on this line belonged to the body and does not close the program.
        headerBraceRead = true;
        setMessageFunction(f->name);
        reportCompileError(kBraceOnItsOwnLine, header);
        // Reads the header line again from its start and passes brace + 1 characters, so the body
        // begins just behind the brace. With the brace at index 12, thirteen characters are
        // passed.
        s->position = s->mark;
        s->lineNumber = s->markLine;
        for (int i = 0; i <= brace && !streamAtEnd(s); ++i) streamNextChar(s);
        return parseFunctionBodyAfterBrace(f, s, paramText);
    }

    // Returns false when the body parse failed (the program parse stops).
    bool functionHeader()
    {
        // The language wants a body's opening brace on a line of its own
        // below the signature: a brace on the signature's line is said so, and
        // the body is then read from just after it, so that the faults after
        // it are found as if the brace stood where it belongs.
        char header[kParserLineBuffer];
        // Kept whole for the brace message, because the line itself is cut at the brace next.
        std::snprintf(header, sizeof header, "%s", line);
        const int brace = findCharOutsideLiterals(ws, line, '{');
        // Without the cut, the backward search for '(' could land in the body: in "int f(int a) {
        // g(a); }" it would find the one after g and take g for the function's name.
        if (brace >= 0) line[brace] = 0;
        int lastParen = findCharBackwardFrom(ws, line, (int)std::strlen(line), '(');
        int e = lastParen;
        while (e > 0 && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
        int st = e;
        while (st > 0 && !std::strchr(" \t*=", line[st - 1])) --st;
        // No '(' is left when the only one stood behind the brace; e == st means no name precedes
        // it. Returning true lets the parse go on with the next line.
        if (lastParen < 0 || e == st) {
            reportSourceError("error definition function...", line);
            return true;
        }
        char* name = parserDupRange(line + st, e - st);
        // The type is looked for only in the text before the name, so the "int" inside a name such
        // as "print" does not count.
        char* prefix = parserDupRange(line, st);
        bool parallel = std::strstr(prefix, "parallel") != nullptr;
        int hasResult = 0, resultType = 0;
        // A parallel function needs no type word and has no result.
        if (!parallel) {
            if (std::strstr(prefix, "float")) hasResult = 1, resultType = 2;
            else if (std::strstr(prefix, "int")) hasResult = 1, resultType = 1;
            else if (!std::strstr(prefix, "void")) {
                reportSourceError("error definition function...", line);
                std::free(name);
                std::free(prefix);
                return true;
            }
        }
        std::free(prefix);
        bool ok;
        ScriptFunction** entry = nullptr;
        if (std::strcmp(name, "LOOP") == 0) entry = &m->loopFunction;
        else if (std::strcmp(name, "OPEN") == 0) entry = &m->openFunction;
        else if (std::strcmp(name, "CLOSE") == 0) entry = &m->closeFunction;
        // LOOP, OPEN and CLOSE live in the machine's own pointers, outside the function list. A
        // second definition replaces the first without a message, and any parameter text is passed
        // over.
        if (entry) {
            ScriptFunction* f = newEntryFunction(name, hasResult, resultType);
            wire(f);
            f->parallel = parallel ? 1 : 0;
            // The earlier function is freed before the pointer is overwritten. Storing the new one
            // ahead of its body parse leaves it owned by the machine even if that parse fails.
            if (*entry) discardFunction(*entry);
            *entry = f;
            ok = parseBodyOf(f, nullptr, brace, header);
        } else {
            char* inner = getHeaderParenContents(ws, line);
            char* paramText = nullptr;
            if (!inner) {
                reportSourceError("error function definition...", line);
                paramText = parserDup("(");  // unusable: the body parse reports it
            } else {
                paramText = parserDup(inner);
            }
            // A repeated name is reported, but the function is still added and parsed, so that its
            // body is consumed and faults further down are found too.
            for (ScriptFunction* g = m->firstFunction; g; g = g->next)
                if (g->name && std::strcmp(g->name, name) == 0) {
                    reportSourceError("function already defined...", name);
                    break;
                }
            bool detached = false;
            ScriptFunction* f;
            if (m->functionTableCount >= kScriptMaxFunctions) {
                reportSourceError("Maximum number of functions.", name);
                // Parsing into an unlisted function moves the stream past the body; otherwise its
                // statements would be read as top-level lines.
                f = newEntryFunction(name, hasResult, resultType);  // parsed to pass its body, then dropped
                detached = true;
            } else {
                f = addScriptFunction(m, name, hasResult);
                m->functionTableCount++;
            }
            // addScriptFunction() is told only whether there is a result; whether it is int or
            // float is set here.
            f->resultType = resultType;
            wire(f);
            if (parallel) {
                if (paramText[0]) reportSourceError("parallels can not have parameters...", name);
                f->parallel = 1;
            }
            ok = parseBodyOf(f, paramText, brace, header);
            std::free(paramText);
            if (detached) discardFunction(f);
        }
        std::free(name);
        setMessageFunction(kMainCode);
        return ok;
    }

    // Lines up to and including the first one with an opening brace are dropped, directives among
    // them. From there each line is handled until one with a '}' that belongs to no body,
    // structure or initialiser, or until the text ends.
    bool run()
    {
        m->functionTableCount = 0;
        freeScratchTexts(&m->workspace);
        // Table of 8,192 line records used while bodies are parsed; compileScriptSource() frees it
        // after the run.
        if (!m->lineScratch) {
            m->lineScratch = (ScriptLine*)std::calloc(kScriptMaxLines, sizeof(ScriptLine));
            if (!m->lineScratch) std::abort();
        }
        while (!streamAtEnd(s)) {
            line[0] = 0;
            readSourceLine(s, line, sizeof line);
            if (containsOpenBrace(ws, line)) break;
        }
        bool lastHadClose = false;
        while (!streamAtEnd(s) && !lastHadClose) {
            // Finished includes are closed before the new line is read, so that includeDepth is
            // right if the line is itself an #include. The mark must be set at the line's start,
            // since include() and parseBodyOf() go back to it.
            popIncludes();
            streamSetMark(s);
            line[0] = 0;
            readSourceLine(s, line, sizeof line);
            afterLine = s->position;
            afterLineNumber = s->lineNumber;
            // Reading has already moved the stream on to the next line, hence the minus one.
            setMessageLine(s->lineNumber - 1);
            reportCutText(s, line);
            cleanTopLevelLine(line);
            if (line[0]) {
                int balance = checkLineBalance(line);
                if (balance != 0) {
                    // Unbalanced brackets or quotes end the whole parse, unlike most faults at
                    // this level.
                    reportSourceError(lineBalanceMessage(balance), "");
                    return false;
                }
            }
            // Worked out before the handlers run, because functionHeader() cuts the line. Branches
            // whose '}' belonged to a body or an initialiser clear it again.
            lastHadClose = containsCloseBrace(ws, line);
            if (directive()) continue;
            bool hasParen = std::strchr(line, '(') || std::strchr(line, ')');
            if (std::strstr(line, "struct ") && !hasParen) {
                // Without a ';' the line opens a definition; with one it declares a variable of a
                // structure type.
                if (findOutsideDoubleQuotes(line, ';') < 0) {
                    structDefinition();
                } else if (!globalStructVariable()) {
                    return false;
                }
                continue;
            }
            if (findOutsideDoubleQuotes(line, '(') >= 0 && initialisedByACall()) {
                // A global whose initial value calls a function: no function
                // header (a header has no '=' before its name), and a global
                // takes a number only. Said so at its line; the global is
                // declared with the number its value reads as (0), and the
                // lines after it are read as what they are.
                reportSourceError("impossible initialisation of variable", line);
                parseGlobalDeclaration(m, s);
                lastHadClose = false;
                continue;
            }
            if (findOutsideDoubleQuotes(line, '(') >= 0) {
                headerBraceRead = false;
                if (!functionHeader()) return false;
                if (headerBraceRead) lastHadClose = false;  // a '}' of that line was the body's
                continue;
            }
            if (isDeclarationLine(line)) {
                if (std::strstr(line, "sizeof")) {
                    reportSourceError("you can not use 'sizeof' here...", line);
                } else {
                    parseGlobalDeclaration(m, s);
                    // A '}' on a declaration line closes an initialiser, as in "int a[2] = {1,
                    // 2};", and must not end the program.
                    lastHadClose = false;
                }
                continue;
            }
            // What no handler took is an error, except blank lines, lines with a brace and a lone
            // ';'. Parsing continues after the report.
            if (!std::strstr(line, "struct ") && !isBlankText(ws, line) && !std::strchr(line, '}') &&
                !std::strchr(line, '{') && std::strcmp(line, ";") != 0)
                reportSourceError("definition syntax error...", line);
        }
        return true;
    }

    // A declaration line with an '=' before its first '(' (outside quotes).
    bool initialisedByACall() const
    {
        if (!isDeclarationLine(line)) return false;
        const int equals = findOutsideDoubleQuotes(line, '=');
        // "int a = f(2);" has '=' at 6 and '(' at 9, so it is a call; "int f(int a)" has no '='
        // and stays a header. The caller has already made sure there is a '('.
        return equals >= 0 && equals < findOutsideDoubleQuotes(line, '(');
    }

    // Returns the index of the first c outside double quotes, or -1. An escaped quote is passed as
    // a pair, so it neither opens nor closes a literal; single quotes get no special treatment.
    static int findOutsideDoubleQuotes(const char* t, char c)
    {
        bool q = false;
        for (int i = 0; t[i]; ++i) {
            if (t[i] == '\\' && t[i + 1] == '"') {
                ++i;
                continue;
            }
            if (t[i] == '"') q = !q;
            else if (t[i] == c && !q) return i;
        }
        return -1;
    }
};

}  // namespace

bool compileScriptSource(ScriptMachine* machine, ScriptSourceStream* stream)
{
    // The message line, message function and error count are shared by all compiles, so one thread
    // compiles at a time. The lock is recursive, so its holder may enter again.
    std::lock_guard<std::recursive_mutex> hold(scriptCompileLock());
    // A program starts outside every function: a line before its first one is
    // not reported in a function of the program compiled before.
    setMessageFunction(nullptr);
    int errorsBefore = compileErrorCount;
    ProgramParser* p = new ProgramParser();
    p->m = machine;
    p->s = stream;
    p->ws = &machine->workspace;
    bool ok = stream->kind == 2 && p->run();
    delete p;
    std::free(machine->lineScratch);
    machine->lineScratch = nullptr;
    // Reaching the end is not enough: most faults are reported without stopping the parse, so the
    // error count must also be unchanged.
    return ok && compileErrorCount == errorsBefore;
}

// Adds the outer braces that run() expects around a program. Null text compiles as an empty
// program.
bool compileScriptText(ScriptMachine* machine, const char* text)
{
    size_t n = text ? std::strlen(text) : 0;
    char* wrapped = (char*)std::malloc(n + 8);
    if (!wrapped) return false;
    std::memcpy(wrapped, "{\n", 2);
    if (n) std::memcpy(wrapped + 2, text, n);
    // Copies the terminator as well, while the length passed on leaves it out: "int a;" has 6
    // characters and gives 2 + 6 + 3 = 11 bytes. The leading line feed keeps the closing brace off
    // the text's last line.
    std::memcpy(wrapped + 2 + n, "\n}\n", 4);
    ScriptSourceStream s;
    bool opened = openScriptSourceFromBytes(&s, wrapped, (int32_t)(n + 5));
    std::free(wrapped);
    if (!opened) return false;
    countWrappedTextLines(&s);
    bool ok = compileScriptSource(machine, &s);
    closeScriptSource(&s);
    return ok;
}

// ---- run-time compiles ----

static void unlinkFunction(ScriptMachine* m, ScriptFunction* f)
{
    // Takes the function out of the machine's list, moving the list head if it was first, and then
    // frees it. Its function table entry must be cleared beforehand, or it would point to freed
    // memory.
    ScriptFunction* prev = nullptr;
    for (ScriptFunction* g = m->firstFunction; g; prev = g, g = g->next)
        if (g == f) {
            if (prev) prev->next = f->next;
            else m->firstFunction = f->next;
            break;
        }
    releaseCompiledFunction(f);
    destroyScriptFunction(f);
    freeScriptFunction(f);
}

static int findCompiledFunction(const ScriptMachine* m, const char* name)
{
    for (int i = 0; i < m->functionTableCount && i < kScriptMaxFunctions; ++i)
        if (m->functionTable[i] && m->functionTable[i]->name && std::strcmp(m->functionTable[i]->name, name) == 0)
            return i;
    return -1;
}

// Compiles one function at run time and returns its handle, so table index 3 gives 65539. A name
// already in the table returns the existing handle without looking at the code, so new code under
// an old name is not compiled. A failed compile takes the new function out again.
int compileCodeInMachine(ScriptMachine* m, const char* name, const char* params, const char* code)
{
    std::lock_guard<std::recursive_mutex> hold(scriptCompileLock());
    if (!m || !name) return kCompileCodeFailure;
    int found = findCompiledFunction(m, name);
    if (found >= 0) return kScriptFunctionHandleBase + found;
    size_t n = code ? std::strlen(code) : 0;
    // Room for "{\n", "}\n" and the terminator: 2 + 2 + 1.
    char* text = (char*)std::malloc(n + 5);
    if (!text) return kCompileCodeFailure;
    std::snprintf(text, n + 5, "{\n%s}\n", code ? code : "");
    ScriptSourceStream s;
    bool opened = openScriptSourceFromText(&s, text);
    std::free(text);
    if (!opened) return kCompileCodeFailure;
    // Applies the program's recorded substitutions to the new text before it is parsed, so the
    // code can use the program's #define names.
    replayTextSubstitutions(m, &s);
    bool ownScratch = false;
    if (!m->lineScratch) {
        m->lineScratch = (ScriptLine*)std::calloc(kScriptMaxLines, sizeof(ScriptLine));
        if (!m->lineScratch) std::abort();
        // Only a table allocated here is freed at the end; one already present belongs to a
        // compile in progress.
        ownScratch = true;
    }
    setCompileReportMode(kCompileReportCollect);
    startCompileReport("");
    // Starts from no messages, so that the counts tested below speak for this compile alone.
    clearCompileMessages();
    int result = kCompileCodeFailure;
    if (m->functionTableCount >= kScriptMaxFunctions) {
        reportSourceError("Maximum number of functions.", name);
        collectCompileErrors();
    } else {
        ScriptFunction* f = addScriptFunction(m, name, 1);
        int index = m->functionTableCount;
        m->functionTable[index] = f;
        m->functionTableCount++;
        // Sets the same references as wire(), and also hands over the machine's binding table and
        // extra data.
        f->structDefsRef = m->structDefs;
        f->structCountRef = &m->structCount;
        f->globalsRef = m->globals;
        f->globalCountSeen = m->globalCount;
        f->globalsTable = m->globalsTable;
        f->extraTable = m->extraTable;
        f->extraCountCopy = (int16_t)m->extraCount;
        f->extraWordsA = m->extraWordsA;
        f->extraWordsB = m->extraWordsB;
        f->functionTableRef = m->functionTable;
        f->firstFunctionRef = m->firstFunction;
        f->listHead = m->firstFunction;
        f->machine = m;
        shareScratchBuffers(f, &m->workspace);
        bool ok = parseFunctionBody(f, &s, params);
        // A body parse can report faults and still return true, so both are tested before the
        // compile driver gets the function.
        if (ok && compileMessages.count == 0) {
            const ScriptCompileHooks& hooks = scriptCompileHooks();
            if (!hooks.compileFunction) reportCompileError("no compile driver linked...", name);
            else if (!hooks.compileFunction(f)) ok = false;
        }
        if (!ok || compileMessages.count > 0) {
            // Makes sure at least one message exists to be collected when a step failed without
            // reporting.
            if (compileMessages.count == 0) reportCompileError("syntax error...", name);
            // Undoes the registration in a fixed order: the table entry and count go first, then
            // the function is freed, so the table never refers to a freed record.
            m->functionTable[index] = nullptr;
            m->functionTableCount--;
            unlinkFunction(m, f);
            collectCompileErrors();
        } else {
            lastCodeError = nullptr;
            result = kScriptFunctionHandleBase + index;
        }
    }
    clearCompileMessages();
    setCompileReportMode(kCompileReportSilent);
    if (ownScratch) {
        std::free(m->lineScratch);
        m->lineScratch = nullptr;
    }
    closeScriptSource(&s);
    return result;
}

// Compiles (or finds) the function of an executeCode call and binds its arguments.
static ScriptFunction* prepareExecute(ScriptMachine* m, ScriptVariable* args)
{
    if (!m || !args) return nullptr;
    // Cell 0 holds the name, cell 1 the parameter text and cell 2 the code; the function's
    // arguments start at cell 3.
    int handle = compileCodeInMachine(m, args[0].text, args[1].text, args[2].text);
    if (handle < kScriptFunctionHandleBase) return nullptr;
    int index = handle - kScriptFunctionHandleBase;
    if (index >= m->functionTableCount || !m->functionTable[index]) return nullptr;
    ScriptFunction* f = m->functionTable[index];
    // Arguments come from cells 3 on: only 13 fit in the 16 argument cells.
    return bindExecuteArguments(f, args, 3) ? f : nullptr;
}

bool bindExecuteArguments(ScriptFunction* f, const ScriptVariable* args, int first)
{
    // With first = 3 a function may have 13 parameters; one with 14 is refused, since it would
    // read past the 16 argument cells. A first above 16 makes the limit negative and is refused as
    // well.
    if (!f || !args || first < 0 || f->paramCount > kScriptMaxParams - first) return false;
    for (int i = 0; i < f->paramCount; ++i) {
        // Copies the value fields and pointers without converting or looking at the source type.
        // Texts and arrays are shared with the caller's cells, not duplicated, and the parameter
        // keeps its own type, name and ownership flags.
        ScriptVariable& dst = f->params[i];
        const ScriptVariable& src = args[i + first];
        dst.intValue = src.intValue;
        dst.floatValue = src.floatValue;
        dst.text = src.text;
        dst.count = src.count;
        dst.intData = src.intData;
        dst.floatData = src.floatData;
    }
    return true;
}

int32_t executeCodeInMachine(ScriptMachine* m, ScriptVariable* args)
{
    ScriptFunction* f = prepareExecute(m, args);
    const ScriptCompileHooks& hooks = scriptCompileHooks();
    // -1 stands for a failed compile, refused arguments or a missing run hook, and looks the same
    // as a function that returns -1.
    if (!f || !hooks.runInt) return -1;
    return hooks.runInt(f, nullptr);
}

float executeCodeFloatInMachine(ScriptMachine* m, ScriptVariable* args)
{
    // Takes the same path as executeCodeInMachine(), with the float run hook and -1.0f for
    // failure. A name used before runs its earlier function with the new arguments.
    ScriptFunction* f = prepareExecute(m, args);
    const ScriptCompileHooks& hooks = scriptCompileHooks();
    if (!f || !hooks.runFloat) return -1.0f;
    return hooks.runFloat(f, nullptr);
}
