// Text console, font, text-parameter and loading-bar natives: the console's
// size, cursor, writers, word and line readers, colours, clearing, modes,
// scrolls and drawing (ui/text_console.h); font selection, measuring,
// building, alpha and freeing and the font files of the font menus
// (ui/engine_fonts.h); the parameter list of the formatted draw-text natives
// (ui/text_params.h); and the progress hooks that turn the calling function
// into a loading screen (engine/load_progress.cpp).
//
// The program natives find the string variable they write by its name in the
// running function; a name that is no string variable gives 0. Every text
// written back is cut to its variable's capacity. Font numbers outside -1 to
// 15 are refused with -1 by setFont and freeFont.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/engine_core.h"
#include "engine/engine_main.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "render/device/render_device.h"
#include "scene/engine_globals.h"
#include "scene/engine_paths.h"
#include "scene/scene_context.h"
#include "script/trees/native_lookup.h"
#include "ui/engine_fonts.h"
#include "ui/text_console.h"
#include "ui/text_params.h"

namespace {

// Every native in this file works on this one global console, so what one call sets, such as the
// cursor, ink or scroll window, stays in force for the calls after it.
TextConsole& con() { return textConsole; }

// The string variable a program native names in its cell; null for a name
// that is no string variable of the running function.
ScriptVariable* namedText(ScriptMachine* machine, const ScriptVariable& cell)
{
    // A cell without text is turned away before the lookup. Callers treat null as "nothing to
    // write" and return 0.
    if (!cell.text) return nullptr;
    ScriptVariable* v = nativeFindVariable(nativeRunningFunction(machine), cell.text);
    return v && v->type == kVarText ? v : nullptr;
}

// Bytes a reader may copy into `v`: its capacity, or (without a buffer) the
// grid and its terminator, which nativeStoreText then allocates.
int roomOf(const ScriptVariable* v)
{
    // The capacity is 64-bit and is limited before it is narrowed to int, so a huge value cannot
    // turn negative and then be used as a buffer size. A capacity of 16 gives 16; a capacity of 0
    // gives kConsoleCells + 1.
    const int64_t capacity = nativeTextCapacity(v);
    return capacity > 0 ? int(std::min<int64_t>(capacity, kConsoleCells + 1)) : kConsoleCells + 1;
}

// Maps 0 to 0.0 and 255 to 1.0 without clamping: 510 gives 2.0, and a negative number gives a
// negative channel.
float byteColour(int v) { return float(v) / 255.0f; }

// ---- size, cursor and writers ----

int32_t initConsoleNative(ScriptVariable* p)
{
    initConsole(con(), p[0].intValue, p[1].intValue);
    return 0;
}

// Stores the position unchecked, so locationx, locationy, coordx and coordy can report a cell
// outside the grid until something else moves the cursor.
int32_t locate(ScriptVariable* p)
{
    con().cursorColumn = p[0].intValue;
    con().cursorRow = p[1].intValue;
    return 0;
}

int32_t locationx(ScriptVariable*) { return con().cursorColumn; }
int32_t locationy(ScriptVariable*) { return con().cursorRow; }

int32_t print(ScriptVariable* p)
{
    // The cell is resolved against the running function into a local string, which keeps the
    // characters alive for the whole consolePrint call.
    const std::string text = nativeCellText(nativeRunningFunction(), &p[0]);
    consolePrint(con(), text.c_str());
    return 0;
}

int32_t printchar(ScriptVariable* p)
{
    // Only the low byte is written: 321 writes character 65, and -1 writes 255.
    consoleWriteChar(con(), uint8_t(p[0].intValue & 255));
    return 0;
}

// Negative left and top edges become 0, while negative right and bottom edges stand for the
// console's present width and height, so border(-1, -1, -1, -1) selects the whole grid. Edges
// beyond the grid, or in reversed order, are stored as given.
int32_t border(ScriptVariable* p)
{
    TextConsole& c = con();
    c.scrollWindow[0] = std::max(p[0].intValue, 0);
    c.scrollWindow[1] = std::max(p[1].intValue, 0);
    c.scrollWindow[2] = p[2].intValue >= 0 ? p[2].intValue : c.width;
    c.scrollWindow[3] = p[3].intValue >= 0 ? p[3].intValue : c.height;
    return 0;
}

// ---- readers ----

int32_t linefeed(ScriptVariable* p, ScriptMachine* machine)
{
    // The variable is the second argument here, while the other readers take it first.
    ScriptVariable* v = namedText(machine, p[1]);
    if (!v) return 0;
    char line[kConsoleLineBytes];
    // When the line cannot be read, the variable keeps its old text and the script gets 0, the
    // same result as for an unknown variable.
    if (!consoleLineText(con(), p[0].intValue, line)) return 0;
    nativeStoreText(v, line);
    return 1;
}

int32_t gettext(ScriptVariable* p, ScriptMachine* machine)
{
    ScriptVariable* v = namedText(machine, p[0]);
    if (!v) return 0;
    // The buffer is sized from the target variable, terminator included, and its size goes along
    // to the reader as the limit. It never exceeds kConsoleCells + 1, so the cast back to int
    // loses nothing.
    std::vector<char> text(size_t(roomOf(v)));
    consoleCellsText(con(), p[1].intValue, text.data(), int(text.size()));
    nativeStoreText(v, text.data());
    return 1;
}

int32_t gettextspace(ScriptVariable* p, ScriptMachine* machine)
{
    ScriptVariable* v = namedText(machine, p[0]);
    if (!v) return 0;
    std::vector<char> text(size_t(roomOf(v)));
    consoleWordText(con(), text.data(), int(text.size()));
    nativeStoreText(v, text.data());
    return 1;
}

int32_t leftspace(ScriptVariable*) { return consoleLeftSpace(con()); }
int32_t rightspace(ScriptVariable*) { return consoleRightSpace(con()); }

// The word walks over a variable's text; the position is held to the text
// (its terminator counting as a blank at the end).
int32_t leftspacechar(ScriptVariable* p, ScriptMachine* machine)
{
    ScriptVariable* v = namedText(machine, p[0]);
    if (!v) return 0;
    const std::string text = nativeVariableText(v);
    // For "abc", position 10 becomes 3 and -5 becomes 0. Index 3 can still be read because c_str()
    // ends in a terminator.
    const int pos = std::clamp(p[1].intValue, 0, int(text.size()));
    return wordStartLeft(reinterpret_cast<const uint8_t*>(text.c_str()), pos);
}

int32_t rightspacechar(ScriptVariable* p, ScriptMachine* machine)
{
    ScriptVariable* v = namedText(machine, p[0]);
    if (!v) return 0;
    const std::string text = nativeVariableText(v);
    const int length = int(text.size());
    // A position at or past the end comes back unchanged instead of being pulled in as
    // leftspacechar does: with five characters, 9 returns 9. Both sides are int, so a negative
    // position compares as negative and goes on to be raised to 0.
    if (p[1].intValue >= length) return p[1].intValue;
    const int pos = std::max(p[1].intValue, 0);
    return wordEndRight(reinterpret_cast<const uint8_t*>(text.c_str()), length, pos);
}

int32_t charfeed(ScriptVariable* p) { return consoleCharAt(con(), p[0].intValue, p[1].intValue); }

int32_t coordx(ScriptVariable*)
{
    // The cell width stays fractional, so rounding does not build up across columns: 1000 pixels
    // over 80 columns is 12.5 a cell, and column 3 gives 37.5, returned as 37.
    const float cell = float(screenSize.width) / float(con().width);
    // The upper bound is the largest float below 2^31. The largest int32 would round up to 2^31 as
    // a float, and converting that back to int32 is undefined.
    return int32_t(std::clamp(float(con().cursorColumn) * cell, -2147483648.0f, 2147483520.0f));
}

int32_t coordy(ScriptVariable*)
{
    // Same reckoning by rows: 720 pixels over 25 rows is 28.8 a cell, so row 2 gives 57.6,
    // returned as 57.
    const float cell = float(screenSize.height) / float(con().height);
    return int32_t(std::clamp(float(con().cursorRow) * cell, -2147483648.0f, 2147483520.0f));
}

// ---- colours, clearing, modes, scrolls ----

int32_t color(ScriptVariable* p)
{
    for (int i = 0; i < 3; i++) con().ink[i] = byteColour(p[i].intValue);
    return 0;
}

int32_t bgcolor(ScriptVariable* p)
{
    // Only the three colour channels change; the fourth is left to bgalpha, so the two can be
    // called in either order.
    for (int i = 0; i < 3; i++) con().paper[i] = byteColour(p[i].intValue);
    return 0;
}

int32_t bgalpha(ScriptVariable* p)
{
    con().paper[3] = byteColour(p[0].intValue);
    return 0;
}

int32_t cls(ScriptVariable*)
{
    clearConsole(con());
    return 0;
}

int32_t consoleMode(ScriptVariable* p)
{
    // Zero stores -1. Any other value turns -1 into 0 but keeps an offset that is already 0 or
    // more, so repeating the call does not lose an offset of 5.
    con().viewOffset = p[0].intValue != 0 ? std::max(con().viewOffset, 0) : -1;
    return 0;
}

// Scripts call this as scroll(), not scrollup(); see the table at the end.
int32_t scrollup(ScriptVariable*)
{
    consoleScrollUp(con());
    return 0;
}

int32_t scrolldown(ScriptVariable*)
{
    consoleScrollDown(con());
    return 0;
}

int32_t scrollleft(ScriptVariable*)
{
    consoleScrollLeft(con());
    return 0;
}

int32_t scrollright(ScriptVariable*)
{
    consoleScrollRight(con());
    return 0;
}

int32_t fullscrollup(ScriptVariable*)
{
    consoleFullScrollUp(con());
    return 0;
}

int32_t fullscrolldown(ScriptVariable*)
{
    consoleFullScrollDown(con());
    return 0;
}

// ---- drawing ----

void drawConsoleInto(int show, float x, float y, float w, float h, bool scrolled)
{
    if (!(w == w) || !(h == h) || !(x == x) || !(y == y)) return;  // NaN
    // The glyphs come from the selected font, but the height handed over is always that of the
    // engine text font, so setFont does not change that value.
    drawTextConsole(&renderDevice, con(), currentTextFont(), engineTextFont.glyphHeight, show, x, y, w, h, scrolled,
                    timeDT);
}

int32_t drawConsole(ScriptVariable* p)
{
    drawConsoleInto(p[0].intValue, 0.0f, 0.0f, float(screenSize.width), float(screenSize.height), true);
    return 0;
}

int32_t drawConsoleBorder(ScriptVariable* p)
{
    const float x1 = float(p[1].intValue), y1 = float(p[2].intValue);
    // Corners become an origin and a size: x1 100 and x2 300 give a width of 200. Subtracting as
    // floats avoids integer overflow, and a second corner before the first gives a negative size,
    // which is passed on.
    drawConsoleInto(p[0].intValue, x1, y1, float(p[3].intValue) - x1, float(p[4].intValue) - y1, false);
    return 0;
}

// ---- fonts ----

bool validFontNumber(int font) { return font >= -1 && font < kScriptFontCount; }

int32_t setFont(ScriptVariable* p)
{
    // The check comes before the assignment, so a refused number leaves the current selection in
    // place.
    if (!validFontNumber(p[0].intValue)) return -1;
    currentFont = p[0].intValue;
    return 0;
}

// A glyph height of 16 at scale 1.5 gives 24.
float heightFont(ScriptVariable* p) { return float(currentTextFont()->glyphHeight) * p[0].floatValue; }

float lenString(ScriptVariable* p)
{
    const std::string text = nativeCellText(nativeRunningFunction(), &p[0]);
    return measureFontStringScaled(currentTextFont(), text.c_str(), p[1].floatValue);
}

int32_t createFont(ScriptVariable* p)
{
    const std::string name = nativeCellText(nativeRunningFunction(), &p[1]);
    // Without a current scene there are no package files to offer, and null is passed instead.
    const PackageFileSet* files = currentScene ? &currentScene->packageFiles : nullptr;
    createScriptFont(&renderDevice, p[0].intValue, name.c_str(), p[2].intValue, p[3].intValue, p[4].intValue,
                     p[5].intValue, p[6].intValue, p[7].intValue, p[8].intValue, p[9].intValue, p[10].intValue,
                     p[11].intValue, files, scriptDirectory);
    return 0;
}

int32_t setAlphaFont(ScriptVariable* p)
{
    // If the selected number has no script font, nothing changes and the result is still 0.
    if (BitmapFont* font = scriptFontAt(currentFont)) setFontAlpha(font, p[0].floatValue);
    return 0;
}

// The engine text font (number -1) draws the console and the frame rate: it
// is never freed by a script.
int32_t freeFont(ScriptVariable* p)
{
    // -1 passes this check, so freeFont(-1) returns 0 although it frees nothing.
    if (!validFontNumber(p[0].intValue)) return -1;
    if (BitmapFont* font = scriptFontAt(p[0].intValue)) freeFontTextures(font);
    return 0;
}

int32_t readPathFontSelected(ScriptVariable* p)
{
    // An id without a file name leaves the script's variable untouched and still returns 0, so the
    // result does not tell the two cases apart.
    if (const std::string* name = fontFileName(p[0].intValue)) {
        // The separator is always added: folder "fonts" and name "a.ttf" give "fonts/a.ttf".
        const std::string path = fontFiles.folder + "/" + *name;
        nativeWriteCellText(nativeRunningFunction(), &p[1], path.c_str());
    }
    return 0;
}

int32_t readNameFontSelected(ScriptVariable* p)
{
    if (const std::string* name = fontFileName(p[0].intValue))
        nativeWriteCellText(nativeRunningFunction(), &p[1], name->c_str());
    return 0;
}

// ---- text parameters ----

int32_t resetTextParam(ScriptVariable*)
{
    resetTextParams();
    return 0;
}

// The three adders append to one shared list and return its count after the call. Scripts call
// resetTextParam before building a new list, or the earlier entries remain in it.
int32_t setiTextParam(ScriptVariable* p)
{
    addTextParamInt(p[0].intValue);
    return textParamCount;
}

int32_t setfTextParam(ScriptVariable* p)
{
    addTextParamFloat(p[0].floatValue);
    return textParamCount;
}

// The record keeps the script's own string (it must outlive the draw).
int32_t setsTextParam(ScriptVariable* p)
{
    // The cell's pointer is passed directly. A local std::string, as print uses, would be
    // destroyed on return and leave the record dangling.
    addTextParamText(p[0].text);
    return textParamCount;
}

// ---- loading bars ----

int32_t DrawProgress(ScriptVariable*)
{
    ScriptFunction* caller = currentScriptFunction;
    installLoadProgress();
    // The routine is set on the calling function itself. With no running function the hook is
    // still installed and only this step is skipped.
    if (caller) caller->progressRoutine = drawLoadProgress;
    return 0;
}

int32_t DrawCustomProgress(ScriptVariable* p)
{
    ScriptFunction* caller = currentScriptFunction;
    const std::string name = nativeCellText(caller, &p[0]);
    // The custom hook receives the caller's machine along with the routine's name; without a
    // caller the machine is null.
    installCustomLoadProgress(caller ? caller->machine : nullptr, name.c_str());
    if (caller) caller->progressRoutine = drawCustomLoadProgress;
    return 0;
}

// Each row ties a script prototype to one body, and the slot must suit its signature: first for
// int results, second for float results, third for bodies that also take the machine. The other
// two stay null. Bodies read p[] by position, so a change to a prototype's argument order must be
// matched in its body.
const NativeBody kTextConsoleBodies[] = {
    {"int initConsole(int w,int h)", initConsoleNative, nullptr, nullptr},
    {"int locate(int x,int y)", locate, nullptr, nullptr},
    {"int locationx()", locationx, nullptr, nullptr},
    {"int locationy()", locationy, nullptr, nullptr},
    {"int print(char *_s)", print, nullptr, nullptr},
    {"int printchar(int c)", printchar, nullptr, nullptr},
    {"int border(int x1,int y1,int x2,int y2)", border, nullptr, nullptr},
    {"int linefeed(int ln,char *var)", nullptr, nullptr, linefeed},
    {"int gettext(char *_var,int len)", nullptr, nullptr, gettext},
    {"int gettextspace(char *_var)", nullptr, nullptr, gettextspace},
    {"int leftspace()", leftspace, nullptr, nullptr},
    {"int rightspace()", rightspace, nullptr, nullptr},
    {"int leftspacechar(char *_var,int pos)", nullptr, nullptr, leftspacechar},
    {"int rightspacechar(char *_var,int pos)", nullptr, nullptr, rightspacechar},
    {"int charfeed(int x,int y)", charfeed, nullptr, nullptr},
    {"int coordx()", coordx, nullptr, nullptr},
    {"int coordy()", coordy, nullptr, nullptr},
    {"int color(int r,int g,int b)", color, nullptr, nullptr},
    {"int bgcolor(int r,int g,int b)", bgcolor, nullptr, nullptr},
    {"int bgalpha(int alpha)", bgalpha, nullptr, nullptr},
    {"int cls()", cls, nullptr, nullptr},
    {"int console(int edit)", consoleMode, nullptr, nullptr},
    {"int scroll()", scrollup, nullptr, nullptr},
    {"int scrolldown()", scrolldown, nullptr, nullptr},
    {"int scrollleft()", scrollleft, nullptr, nullptr},
    {"int scrollright()", scrollright, nullptr, nullptr},
    {"int fullscrollup()", fullscrollup, nullptr, nullptr},
    {"int fullscrolldown()", fullscrolldown, nullptr, nullptr},
    {"int drawConsole(int show)", drawConsole, nullptr, nullptr},
    {"int drawConsoleBorder(int show,int x1,int y1,int x2,int y2)", drawConsoleBorder, nullptr, nullptr},
    {"int setFont(int font)", setFont, nullptr, nullptr},
    {"float heightFont(float scale)", nullptr, heightFont, nullptr},
    {"float lenString(char *_s,float scale)", nullptr, lenString, nullptr},
    {"int createFont(int font,char *filename,int r,int g,int b,int ro,int go,int bo,int size,int bold,int outline,int "
     "force)",
     createFont, nullptr, nullptr},
    {"int setAlphaFont(float al)", setAlphaFont, nullptr, nullptr},
    {"int freeFont(int font)", freeFont, nullptr, nullptr},
    {"int readPathFontSelected(int id,char * filename)", readPathFontSelected, nullptr, nullptr},
    {"int readNameFontSelected(int id,char * filename)", readNameFontSelected, nullptr, nullptr},
    {"int resetTextParam()", resetTextParam, nullptr, nullptr},
    {"int setiTextParam(int n)", setiTextParam, nullptr, nullptr},
    {"int setfTextParam(float f)", setfTextParam, nullptr, nullptr},
    {"int setsTextParam(char *s)", setsTextParam, nullptr, nullptr},
    {"int DrawProgress()", DrawProgress, nullptr, nullptr},
    {"int DrawCustomProgress(char * _fnname)", DrawCustomProgress, nullptr, nullptr},
};

}  // namespace

// The row count is computed from the array, so adding or removing a native only means editing the
// table.
const NativeFamily textConsoleNativeFamily = {"natives/text_console.cpp", kTextConsoleBodies,
                                              (int)(sizeof(kTextConsoleBodies) / sizeof(kTextConsoleBodies[0]))};
