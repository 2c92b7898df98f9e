// The windowing set-up that scenes run before they show dialogs (window
// textures, screen metrics and text scales, the three windowing fonts, the
// built-in file icons), its tear-down, and the layout of menus: their sizes,
// the padding of separator entries, a context menu placed at the mouse, and
// closing menu trees. Menus are data: nothing here draws them.
#pragma once

#include "ui/dialogs.h"

struct PackageFileSet;

constexpr int kWindowingFallbackTexture = 998;  // a negative window texture number
constexpr const char* kWindowingImageGroup = "GITEX";

// The number of the context menu "int refreshContextual(int menu)" last
// opened, -1 when none ("int isContextMenuDrawn()").
extern int32_t currentContextMenu;

// The fonts are rasterized at 15a pixels for a scale a from the script: a
// scale that is not above 0 (a negative one gave a negative shadow offset,
// which read past the glyph image), or above this, is refused.
constexpr float kWindowingMaxScale = 16.0f;
bool validWindowingScale(float a);

// The start values of the state (also what static initialisation gives).
void initWindowingDefaults(WindowingState* state);
// instance = n, textureGroup = "GI<n>".
void setWindowingInstance(WindowingState* state, int n);
// The line-unit divisor for screen-height argument b.
float windowingLineDivisor(float b);
// Colours, metrics and text scales for a screen-height argument b and desktop
// scale ds, the three fonts rasterized at 15a pixels from `fontName` (package
// files, KRU_FONT_DIR, the system font folders; DejaVu Sans when it is
// missing), and for instance 0 the built-in images under "GITEX". Without a
// device only the metrics are set. False, with nothing changed, for a scale
// validWindowingScale refuses.
bool setupWindowing(WindowingState* state, RenderDevice* device, const char* fontName, float a, float b, float ds,
                    const PackageFileSet* files = nullptr);
// What "int initWindowing(int nt,float scale,char *namefont)" does: both
// window textures nt (998 when negative), instance 0, then the set-up with
// b = engineScreenHeight / screenScale. False, with nothing changed, for a
// scale validWindowingScale refuses.
bool startWindowing(WindowingState* state, RenderDevice* device, int nt, float scale, const char* fontName,
                    int engineScreenHeight, float screenScale, float desktopScale,
                    const PackageFileSet* files = nullptr);
// killWindowing: frees the instance's texture group, and "GITEX" for "GI0".
void freeWindowingTextures(WindowingState* state);

// The built-in images: the texture numbers in upload order, and one decoded
// (RGBA, malloc'd; null for a number that is none of them).
extern const int kWindowingImageNumbers[11];
uint8_t* decodeWindowingImage(int texture, int* width, int* height);

int menuHeight(const WindowingState* state, const Menu* menu);
int menuWidth(WindowingState* state, const Menu* menu);
// The text followed by underscores up to `width`, in state->menuText.
const char* padMenuText(WindowingState* state, const char* text, int width);
// Places the menu at the mouse (mouseX, mouseY) within the screen and shows
// it with its sub-menus closed.
void openContextMenu(WindowingState* state, Menu* menu, int mouseX, int mouseY);
// "int refreshContextual(int menu)": opens menu n at the platform's mouse,
// records it as the current context menu and clears both mouse buttons.
// False for an empty menu number.
bool refreshContextual(WindowingState* state, int n);
void closeMenuTree(Menu* menu);
void hideMenuTree(WindowingState* state, Menu* menu);
// "int refreshWindowing()": closes the tree of every menu bar.
void refreshWindowing();
