// Menu, toolbar, event and windowing natives: the windowing set-up and its
// skin (ui/windowing.h), menus and menu bars with the font menu, opening and
// closing them, the toolbar (ui/toolbar.h), and the four event lists that tie
// controls, menu entries and tools to script functions (ui/dialogs.h).
//
// Menu and menu-bar numbers are checked against their tables of 512 before
// anything is read: a number that names no menu gives -1 and changes
// nothing. An event list holds at most 512 records; a further one is refused
// with -1. Menu entry texts are cut to 1,023 characters.
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/png_image.h"
#include "engine/engine_main.h"
#include "engine/host_values.h"
#include "natives/acting_context.h"
#include "natives/dialog_events.h"
#include "natives/image_loading.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "platform/key_input.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "scene/scene_context.h"
#include "script/trees/native_lookup.h"
#include "ui/dialogs.h"
#include "ui/engine_fonts.h"
#include "ui/toolbar.h"
#include "ui/windowing.h"

namespace {

constexpr size_t kCaptionChars = 1023;
// The fonts of the font menu: the folder KRU_FONT_DIR names, else Debian's
// own TrueType fonts. At most this many are listed.
constexpr const char* kDefaultFontFolder = "/usr/share/fonts/truetype/dejavu";
// Reading stops once this many names are held, so font entry ids run from kFontFileIdBase to at
// most kFontFileIdBase + 4095.
constexpr size_t kFontListLimit = 4096;
// The largest list that still goes into one menu: 16 fonts make one flat menu, 17 are spread over
// the sub-menus of kFontGroups.
constexpr int kFontMenuSingleLimit = 16;
// The sub-menus of a long font list, by the fonts' first letters.
struct FontGroup {
    const char* title;
    char first, last;
};
// The ranges cover A to Z without a gap or an overlap, so a letter falls in exactly one group.
// fontGroupOf returns an index into this table and menuAppendFonts uses the same index to pick the
// sub-menu it made for that row.
constexpr FontGroup kFontGroups[] = {
    {"A to C          ", 'A', 'C'}, {"D to G          ", 'D', 'G'}, {"H to M          ", 'H', 'M'},
    {"N to P          ", 'N', 'P'}, {"Q to T          ", 'Q', 'T'}, {"U to Z          ", 'U', 'Z'},
};

ScriptFunction* running() { return nativeRunningFunction(); }

// Reads argument i as text. A cell that does not hold text gives an empty string instead of having
// its number taken for text. The limit counts bytes, and the result is a copy that stays valid
// while the caller passes its c_str() on.
std::string cellText(ScriptVariable* p, int i, size_t limit = kCaptionChars)
{
    std::string s = p[i].type == kVarText ? nativeCellText(running(), &p[i]) : std::string();
    if (s.size() > limit) s.resize(limit);
    return s;
}

// One range test serves dialogs, menus and menu bars, since it is used before freeing menus or
// bars and before adding events for each kind. It says only that the number lies inside a table,
// not that something exists there.
bool validNumber(int n) { return n >= 0 && n < kDialogTableSize; }

// ---- windowing set-up and skin ----

int32_t initWindowing(ScriptVariable* p)
{
    const std::string font = cellText(p, 2);
    // With no current scene the windowing is started with a null file set.
    const PackageFileSet* files = currentScene ? &currentScene->packageFiles : nullptr;
    // The screen scale of a desktop without text scaling. A scale that is not
    // above 0 (or is past the windowing's limit) is refused.
    if (!startWindowing(&windowingState, nativesDevice(), p[0].intValue, p[1].floatValue, font.c_str(),
                        screenSize.height, 1.0f, desktopScale, files))
        return -1;
    return 0;
}

int32_t killWindowing(ScriptVariable*)
{
    freeWindowingTextures(&windowingState);
    return 0;
}

// A negative number from the script selects the fallback texture; 0 and above are passed through
// unchanged.
int skinTexture(int nt) { return nt < 0 ? kWindowingFallbackTexture : nt; }

int32_t textureWindowing(ScriptVariable* p)
{
    windowingState.windowTexture = skinTexture(p[0].intValue);
    return 0;
}

int32_t textureWindowingButton(ScriptVariable* p)
{
    windowingState.buttonTexture = skinTexture(p[0].intValue);
    return 0;
}

// Tag 1 the title bars, 2 the bodies, 3 the buttons; tag 0 is taken and
// shows nothing; other tags change nothing.
int32_t colorWindowing(ScriptVariable* p)
{
    // The alpha is always 1, so a script can only set opaque colours. The three components are
    // taken as given, with no clamping.
    const RGBAColour c = {p[1].floatValue, p[2].floatValue, p[3].floatValue, 1.0f};
    switch (p[0].intValue) {
    case 1: windowingState.titleColour = c; break;
    case 2: windowingState.bodyColour = c; break;
    case 3: windowingState.buttonColour = c; break;
    default: break;
    }
    return 0;
}

int32_t quadLinesWindowing(ScriptVariable* p)
{
    // Any non-zero argument is stored as 1, so -5 also switches the lines on. The relief size
    // further down is stored as the raw number instead.
    windowingState.frameLines = p[0].intValue != 0 ? 1 : 0;
    return 0;
}

int32_t quadLinesBlackWindowing(ScriptVariable* p)
{
    windowingState.blackLines = p[0].intValue != 0 ? 1 : 0;
    return 0;
}

int32_t quadLinesReliefWindowing(ScriptVariable* p)
{
    windowingState.reliefSize = p[0].intValue;
    return 0;
}

int32_t drawAndManageWindowing(ScriptVariable*)
{
    // The state has to be 0 before the flush, because the flush is what draws the quads queued so
    // far. Afterwards it is set to 1 whatever it was before the call.
    setRenderState(nativesDevice(), kDepthState, 0);
    flushQuads(nativesDevice());
    setRenderState(nativesDevice(), kDepthState, 1);
    return 0;
}

// ---- menus ----

int32_t newMenu(ScriptVariable*) { return createMenu(); }
int32_t newMenuBar(ScriptVariable*) { return createMenuBar(); }

int32_t menuAppend(ScriptVariable* p)
{
    Menu* menu = menuAt(p[0].intValue);
    if (!menu) return -1;
    const std::string text = cellText(p, 2);
    if (!menuAppendEntry(menu, p[1].intValue, text.c_str())) return -1;
    // Only the value 1 enables the entry; 0, 2 or -1 all leave it disabled. This runs after the
    // append has succeeded, as the entry is addressed by its id.
    setMenuEntryEnabled(menu, p[1].intValue, p[3].intValue == 1);
    return 0;
}

int32_t menuAppendSubMenu(ScriptVariable* p)
{
    Menu* menu = menuAt(p[0].intValue);
    Menu* sub = menuAt(p[1].intValue);
    // Both numbers are resolved before anything is appended, so a bad sub-menu number leaves the
    // parent menu as it was.
    if (!menu || !sub) return -1;
    const std::string text = cellText(p, 2);
    return menuAppendSubMenuEntry(menu, sub, text.c_str()) ? 0 : -1;
}

// Unlike menuAppend this takes no enable argument and leaves the new entry in whatever state
// menuAppendEntry gives it.
int32_t menuBarAppend(ScriptVariable* p)
{
    Menu* bar = menuBarAt(p[0].intValue);
    if (!bar) return -1;
    const std::string text = cellText(p, 2);
    return menuAppendEntry(bar, p[1].intValue, text.c_str()) ? 0 : -1;
}

int32_t menuBarAppendSubMenu(ScriptVariable* p)
{
    Menu* bar = menuBarAt(p[0].intValue);
    // The bar comes from the menu-bar table and the sub-menu from the menu table, so the same
    // number may name one of each.
    Menu* sub = menuAt(p[1].intValue);
    if (!bar || !sub) return -1;
    const std::string text = cellText(p, 2);
    return menuAppendSubMenuEntry(bar, sub, text.c_str()) ? 0 : -1;
}

// The "*.ttf" files of the folder (not its sub-folders), in the order the
// file system gives them, at most kFontListLimit. The folder is read by its
// path; the working folder does not change.
std::vector<std::string> listFontFolder(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    // A folder that cannot be opened gives an empty list, not an error; menuAppendFonts then adds
    // an empty Fonts sub-menu and returns 0.
    if (!dir) return names;
    while (dirent* e = readdir(dir)) {
        if (names.size() >= kFontListLimit) break;
        // The match ignores case, so both "a.ttf" and "A.TTF" are listed.
        if (fnmatch("*.ttf", e->d_name, FNM_CASEFOLD) != 0) continue;
        struct stat st;
        const std::string path = folder + "/" + e->d_name;
        // stat follows symbolic links: a link to a font file is kept, while a dangling link or a
        // link to a folder is skipped. The full path is needed because the entry name alone would
        // be looked up in the working folder.
        if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        names.emplace_back(e->d_name, strnlen(e->d_name, sizeof e->d_name));
    }
    closedir(dir);
    return names;
}

std::string fontMenuFolder()
{
    const char* dir = std::getenv("KRU_FONT_DIR");
    // A variable that is set but empty counts as unset.
    return dir && *dir ? std::string(dir) : std::string(kDefaultFontFolder);
}

// The sub-menu of a long font list for a name, or -1 for a name that begins
// with no letter.
int fontGroupOf(const std::string& name)
{
    // The cast keeps toupper within its allowed range for bytes above 127. An empty name becomes
    // 0, which is below 'A' and so ends at -1. For "dejavu.ttf" the letter is 'D', which fails the
    // first range and matches the second, giving 1.
    const char c = char(std::toupper(static_cast<unsigned char>(name.empty() ? 0 : name[0])));
    for (int g = 0; g < int(std::size(kFontGroups)); g++)
        if (c >= kFontGroups[g].first && c <= kFontGroups[g].last) return g;
    return -1;
}

// A new menu in the lowest free slot, or null when the table is full.
Menu* makeMenu()
{
    const int n = createMenu();
    return n >= 0 ? menuAt(n) : nullptr;
}

// Lists the font folder, builds a Fonts menu from it, hangs that under the given menu and, if the
// named function exists, ties each font's id to it for contextual number p[1]. Returns the number
// of fonts found, which also counts those that got no entry because their names begin with no
// letter.
int32_t menuAppendFonts(ScriptVariable* p)
{
    Menu* menu = menuAt(p[0].intValue);
    if (!menu) return -1;
    const std::string function = cellText(p, 2);
    const std::string folder = fontMenuFolder();
    // An entry's id minus kFontFileIdBase is its index in this shared list. Names and folder are
    // replaced together, and the order must not change while entries built from them are in use.
    fontFiles.names = listFontFolder(folder);
    fontFiles.folder = folder;
    const std::vector<std::string>& names = fontFiles.names;
    const int count = int(names.size());

    Menu* fonts = makeMenu();
    if (!fonts) return -1;
    if (count <= kFontMenuSingleLimit) {
        for (int k = 0; k < count; k++) menuAppendEntry(fonts, kFontFileIdBase + k, names[size_t(k)].c_str());
    } else {
        // All six sub-menus are made even when no font falls into some of them, so a long list
        // takes seven menu slots: the Fonts menu and its six groups.
        Menu* groups[std::size(kFontGroups)] = {};
        for (size_t g = 0; g < std::size(kFontGroups); g++) {
            groups[g] = makeMenu();
            if (!groups[g]) return -1;
            menuAppendSubMenuEntry(fonts, groups[g], kFontGroups[g].title);
        }
        for (int k = 0; k < count; k++) {
            const int g = fontGroupOf(names[size_t(k)]);
            // The id uses k, not a count of entries added. If the name at index 5 begins with a
            // digit it gets no entry, yet the font at index 6 still has id kFontFileIdBase + 6 and
            // matches its place in fontFiles.names.
            if (g >= 0) menuAppendEntry(groups[g], kFontFileIdBase + k, names[size_t(k)].c_str());
        }
    }
    // The finished menu is attached last, so a return of -1 above leaves the caller's menu without
    // a half-built Fonts entry.
    menuAppendSubMenuEntry(menu, fonts, "Fonts");

    ScriptFunction* caller = running();
    // An empty or unknown function name is not an error: the fonts are still listed, but no events
    // are recorded for them.
    if (!function.empty() && nativeFindFunction(caller, function.c_str())) {
        for (int k = 0; k < count; k++) {
            setMenuEntryEnabled(menu, kFontFileIdBase + k, true);
            addProgramEvent(contextMenuEventList, caller, p[1].intValue, kFontFileIdBase + k, function.c_str());
        }
    }
    return count;
}

int32_t hideMenu(ScriptVariable* p)
{
    Menu* menu = menuAt(p[0].intValue);
    if (!menu) return -1;
    hideMenuTree(&windowingState, menu);
    // The shown context menu is forgotten only if it is the one being hidden; hiding another menu
    // leaves it current.
    if (currentContextMenu == p[0].intValue) currentContextMenu = -1;
    // Success gives back the menu's own number, so 0 here means menu 0 was hidden.
    return p[0].intValue;
}

int32_t hideMenuBar(ScriptVariable* p)
{
    Menu* bar = menuBarAt(p[0].intValue);
    if (!bar) return -1;
    hideMenuTree(&windowingState, bar);
    return p[0].intValue;
}

int32_t refreshWindowingNative(ScriptVariable*)
{
    refreshWindowing();
    return 0;
}

int32_t refreshContextualNative(ScriptVariable* p)
{
    return refreshContextual(&windowingState, p[0].intValue) ? 0 : -1;
}

// Only the exact value 1 counts as activated; any other button state gives 0.
int32_t isActivatedContextMenu(ScriptVariable*) { return mouseButtons[1] == 1 ? 1 : 0; }
int32_t isContextMenuDrawn(ScriptVariable*) { return currentContextMenu >= 0 ? 1 : 0; }

// A freed menu is no longer the context menu shown.
void forgetFreedContextMenu()
{
    // Asks the table instead of comparing numbers, so one test serves both freeing a single menu
    // and freeing all of them. It must run after the menus are freed, or the old menu would still
    // be found.
    if (currentContextMenu >= 0 && !menuAt(currentContextMenu)) currentContextMenu = -1;
}

int32_t freeMenuNative(ScriptVariable* p)
{
    // Only the range is tested: a number inside the table gives 0 whether or not a menu stood
    // there.
    if (!validNumber(p[0].intValue)) return -1;
    freeMenu(p[0].intValue);
    forgetFreedContextMenu();
    return 0;
}

int32_t freeMenuBarNative(ScriptVariable* p)
{
    if (!validNumber(p[0].intValue)) return -1;
    // The context menu is tracked by its number in the menu table, so freeing a bar does not need
    // forgetFreedContextMenu.
    freeMenuBar(p[0].intValue);
    return 0;
}

int32_t freeAllMenusNative(ScriptVariable*)
{
    freeAllMenus();
    forgetFreedContextMenu();
    return 0;
}

int32_t freeAllMenuBarsNative(ScriptVariable*)
{
    freeAllMenuBars();
    return 0;
}

// ---- events ----

// A record for dialog or menu number p[0] and id p[1]: numbers outside the
// tables and a full list give -1; a name that is no function of the running
// program adds nothing and gives 0.
int32_t addEvent(ScriptVariable* p, std::vector<DialogEvent>& list)
{
    if (!validNumber(p[0].intValue)) return -1;
    // Function names may be up to 4,095 bytes long, unlike the shorter limit for captions.
    const std::string function = cellText(p, 2, 4095);
    ScriptFunction* caller = running();
    if (!nativeFindFunction(caller, function.c_str())) return 0;
    return addProgramEvent(list, caller, p[0].intValue, p[1].intValue, function.c_str());
}

int32_t setEvent(ScriptVariable* p) { return addEvent(p, dialogEventList); }
int32_t setEventMenu(ScriptVariable* p) { return addEvent(p, menuEventList); }
int32_t setEventMenuContextual(ScriptVariable* p) { return addEvent(p, contextMenuEventList); }

int32_t emptyEvents(std::vector<DialogEvent>& list)
{
    list.clear();
    return 0;
}

int32_t resetEvents(ScriptVariable*) { return emptyEvents(dialogEventList); }
int32_t resetEventsMenus(ScriptVariable*) { return emptyEvents(menuEventList); }
int32_t resetEventsMenusContextuals(ScriptVariable*) { return emptyEvents(contextMenuEventList); }
// Drops only the event records; the tools held by toolbarState are not touched here.
int32_t resetEventsToolbar(ScriptVariable*) { return emptyEvents(toolbarEventList); }

// ---- toolbar ----

// A PNG that fails to decode uploads nothing and gives -1.
int32_t newToolbar(ScriptVariable* p)
{
    std::vector<uint8_t> bytes;
    if (!readSceneFileBytes(cellText(p, 0, 4095), bytes)) return -1;
    ImageBuffer image;
    decodePNGMemory(bytes.data(), bytes.size(), &image, kPngAlphaOpaque, 255);
    // Grey images are refused along with empty ones. The buffer is released on this path too,
    // since a refused image may still own pixels.
    if (!image.pixels || image.isGrey || image.width <= 0 || image.height <= 0) {
        imageBufferRelease(&image);
        return -1;
    }
    // The greyed copy is made before either texture is uploaded, so a failure here leaves the
    // toolbar's current textures and layout as they were.
    uint8_t* grey = keyToolbarImage(image.pixels, image.width, image.height);
    if (!grey) {
        imageBufferRelease(&image);
        return -1;
    }
    setTextureImage(nativesDevice(), kToolbarTexture, image.width, image.height, image.pixels, image.width,
                    image.height, 1);
    setTextureImage(nativesDevice(), kToolbarGreyTexture, image.width, image.height, grey, image.width, image.height,
                    1);
    setToolbarImage(&toolbarState, image.width, image.height, p[1].intValue, p[2].intValue, p[3].intValue,
                    p[4].intValue);
    // The copy is a separate allocation owned by this function and is released with free, so
    // keyToolbarImage has to allocate it with malloc or its kin. setToolbarImage receives only
    // sizes and positions, never the pixels.
    std::free(grey);
    imageBufferRelease(&image);
    return 0;
}

int32_t setTool(ScriptVariable* p)
{
    // Room in the event list is checked before the tool is added, so a full list cannot leave a
    // tool without its record.
    if (toolbarEventList.size() >= size_t(kEventListCapacity)) return -1;
    if (addToolbarTool(&toolbarState, p[0].intValue, p[1].intValue) < 0) return -1;
    // The record carries no function name; functionToolbar sets one function for the toolbar
    // instead of one for each tool.
    addDialogEvent(toolbarEventList, kToolbarEventNumber, p[0].intValue, "");
    return 0;
}

int32_t toggleTool(ScriptVariable* p)
{
    // An unknown id is ignored and still gives 0. The value is reduced to 0 or 1, which is what
    // isToolChecked compares against.
    if (ToolbarTool* tool = findToolbarTool(&toolbarState, p[0].intValue)) tool->checked = p[1].intValue != 0;
    return 0;
}

int32_t isToolChecked(ScriptVariable* p)
{
    const ToolbarTool* tool = findToolbarTool(&toolbarState, p[0].intValue);
    // An unknown tool answers 0, the same as one that is not checked.
    return tool && tool->checked == 1 ? 1 : 0;
}

int32_t isToolEnabled(ScriptVariable* p)
{
    const ToolbarTool* tool = findToolbarTool(&toolbarState, p[0].intValue);
    return tool && tool->enabled == 1 ? 1 : 0;
}

int32_t enableTool(ScriptVariable* p)
{
    if (ToolbarTool* tool = findToolbarTool(&toolbarState, p[0].intValue)) tool->enabled = p[1].intValue != 0;
    return 0;
}

// Frees the two images only while the toolbar holds them; the tools stay.
int32_t freeToolbar(ScriptVariable*)
{
    // The texture field doubles as the mark of ownership: it is set to -1 below, so a second call
    // skips the frees.
    if (toolbarState.texture == kToolbarTexture) {
        freeDeviceTexture(nativesDevice(), kToolbarTexture);
        freeDeviceTexture(nativesDevice(), kToolbarGreyTexture);
    }
    toolbarState.texture = -1;
    toolbarEventList.clear();
    return 0;
}

int32_t functionToolbar(ScriptVariable* p)
{
    const std::string name = cellText(p, 0, 4095);
    // The name is looked up from currentScriptFunction when there is one, and from the running
    // function otherwise. A name that is not found keeps the toolbar function set earlier, and the
    // result is 0 either way.
    ScriptFunction* caller = currentScriptFunction ? currentScriptFunction : running();
    if (ScriptFunction* f = nativeFindFunction(caller, name.c_str())) toolbarFunction = f;
    return 0;
}

// Each row pairs a script signature with its body. The bodies read their arguments by position, so
// the order in the text must match the indexes of p: in setTool, id is p[0] and style is p[1].
// Changing a signature means changing its body as well.
const NativeBody kWindowingBodies[] = {
    {"int initWindowing(int nt,float scale,char *namefont)", initWindowing, nullptr, nullptr},
    {"int killWindowing()", killWindowing, nullptr, nullptr},
    {"int textureWindowing(int nt)", textureWindowing, nullptr, nullptr},
    {"int textureWindowingButton(int nt)", textureWindowingButton, nullptr, nullptr},
    {"int colorWindowing(int tag,float r,float g,float b)", colorWindowing, nullptr, nullptr},
    {"int quadLinesWindowing(int onoff)", quadLinesWindowing, nullptr, nullptr},
    {"int quadLinesBlackWindowing(int onoff)", quadLinesBlackWindowing, nullptr, nullptr},
    {"int quadLinesReliefWindowing(int size)", quadLinesReliefWindowing, nullptr, nullptr},
    {"int drawAndManageWindowing()", drawAndManageWindowing, nullptr, nullptr},
    {"int newMenu()", newMenu, nullptr, nullptr},
    {"int newMenuBar()", newMenuBar, nullptr, nullptr},
    {"int menuAppend(int menu,int id,char * txt,int enable)", menuAppend, nullptr, nullptr},
    {"int menuAppendSubMenu(int menu,int sub,char * txt)", menuAppendSubMenu, nullptr, nullptr},
    {"int menuBarAppend(int menu,int id,char * txt)", menuBarAppend, nullptr, nullptr},
    {"int menuBarAppendSubMenu(int menu,int sub,char* txt)", menuBarAppendSubMenu, nullptr, nullptr},
    {"int menuAppendFonts(int menu,int contextual,char * func)", menuAppendFonts, nullptr, nullptr},
    {"int hideMenu(int menu)", hideMenu, nullptr, nullptr},
    {"int hideMenuBar(int menu)", hideMenuBar, nullptr, nullptr},
    {"int refreshWindowing()", refreshWindowingNative, nullptr, nullptr},
    {"int refreshContextual(int menu)", refreshContextualNative, nullptr, nullptr},
    {"int isActivatedContextMenu()", isActivatedContextMenu, nullptr, nullptr},
    {"int isContextMenuDrawn()", isContextMenuDrawn, nullptr, nullptr},
    {"int freeMenu(int menu)", freeMenuNative, nullptr, nullptr},
    {"int freeMenuBar(int menubar)", freeMenuBarNative, nullptr, nullptr},
    {"int freeAllMenus()", freeAllMenusNative, nullptr, nullptr},
    {"int freeAllMenuBars()", freeAllMenuBarsNative, nullptr, nullptr},
    {"int setEvent(int dlg,int id,char * func)", setEvent, nullptr, nullptr},
    {"int setEventMenu(int menu,int id,char * func)", setEventMenu, nullptr, nullptr},
    {"int setEventMenuContextual(int menu,int id,char * func)", setEventMenuContextual, nullptr, nullptr},
    {"int resetEvents()", resetEvents, nullptr, nullptr},
    {"int resetEventsMenus()", resetEventsMenus, nullptr, nullptr},
    {"int resetEventsMenusContextuals()", resetEventsMenusContextuals, nullptr, nullptr},
    {"int resetEventsToolbar()", resetEventsToolbar, nullptr, nullptr},
    {"int newToolbar(char * pngfile,int w,int h,int drawx,int drawy)", newToolbar, nullptr, nullptr},
    {"int setTool(int id,int style)", setTool, nullptr, nullptr},
    {"int toggleTool(int id,int value)", toggleTool, nullptr, nullptr},
    {"int isToolChecked(int id)", isToolChecked, nullptr, nullptr},
    {"int isToolEnabled(int id)", isToolEnabled, nullptr, nullptr},
    {"int enableTool(int id,int value)", enableTool, nullptr, nullptr},
    {"int freeToolbar()", freeToolbar, nullptr, nullptr},
    {"int functionToolbar(char *sfn)", functionToolbar, nullptr, nullptr},
};

}  // namespace

// The count is worked out from the array itself, so a row added to the table is registered without
// any number to update.
const NativeFamily windowingNativeFamily = {"natives/windowing.cpp", kWindowingBodies,
                                            (int)(sizeof(kWindowingBodies) / sizeof(kWindowingBodies[0]))};
