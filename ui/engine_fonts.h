// The engine's own fonts (the built-in font, its inverted twin and the engine
// text font), the 16 script fonts with their builds, and the font-file search.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/bitmap_font.h"

struct RenderDevice;
struct PackageFileSet;
struct PackageFileEntry;

constexpr int kBuiltinFontBase = 2013;
constexpr int kBuiltinFontInvertedBase = 2023;
constexpr int kEngineTextFontBase = 1014;
constexpr int kScriptFontCount = 16;
constexpr int kScriptFontMaxSize = 64;
constexpr int kScriptFontMaxBold = 16;
constexpr const char* kEngineTextFontFile = "tahoma.ttf";
constexpr const char* kEngineTextFontFallback = "DejaVuSans.ttf";

extern BitmapFont builtinFont;
extern BitmapFont builtinFontInverted;
extern BitmapFont engineTextFont;
extern BitmapFont scriptFonts[kScriptFontCount];
extern int32_t currentFont;  // -1: the text natives draw with engineTextFont

// The script font n, null outside 0 to 15.
BitmapFont* scriptFontAt(int n);
// The font of the text natives: scriptFonts[currentFont] when it names one,
// else engineTextFont.
BitmapFont* currentTextFont();
// Texture base of script font n: (n + 100) x 16.
inline int scriptFontTextureBase(int n) { return (n + 100) * 16; }

// The built-in glyph strip, a PNG stored in the program.
extern const unsigned char builtinGlyphStripPng[];
extern const unsigned int builtinGlyphStripPngSize;

// Channel inversion of the inverted built-in font: the complement taken as a
// signed byte, shifted right arithmetically by two.
inline uint8_t invertGlyphStripChannel(uint8_t v) { return uint8_t(int8_t(~v) >> 2); }

// Gives the three engine fonts the device and builds builtinFont and
// builtinFontInverted from the built-in strip (bases 2013 and 2023, space
// width 2, letter spacing 0); fonts prepared ahead are taken (and used up).
void buildBuiltinFonts(RenderDevice* device);
// Builds engineTextFont (base 1014, space width 12, letter spacing 5) from
// "tahoma.ttf" rasterized at size 48, bold 12, shadow (10, 10) alpha 150;
// DejaVuSans.ttf stands in when it is absent (said once). A font prepared
// ahead is taken (and used up) instead of rasterizing and packing again.
void buildEngineTextFont(RenderDevice* device);
// Prepares the three engine fonts ahead (the engine text font's strip
// rasterized, the built-in strip decoded, each font's glyphs packed into its
// pages) on a thread of its own, so that the start-up's buildEngineTextFont
// and buildBuiltinFonts find them made and only upload: the preparation
// reads only the built-in strip, the font file and the fixed parameters
// above, never the device (a relative KRU_FONT_DIR is searched from the
// current folder: the host then starts it in its data folder). Nothing when a font
// prepared ahead still waits or a preparation is under way. The builds and
// releaseEngineFontPreparation wait for it; a host that may leave without
// either calls finishEngineFontPreparation.
void startEngineFontPreparation();
// Whether the engine text font's search reads the current folder (a
// relative KRU_FONT_DIR): the preparation then waits for the host's data
// folder; else a host may start it first thing.
bool engineFontSearchReadsCurrentFolder();
// Waits for a preparation started ahead; what it made waits for the builds.
void finishEngineFontPreparation();
// Whether a font prepared ahead waits for its build (after waiting for the
// preparation).
bool engineFontsPreparedAhead();
// Forgets the fonts prepared ahead (after waiting for the preparation).
void releaseEngineFontPreparation();

// Where a font file was found: stored in the package, or on disk.
struct FontFileLocation {
    const PackageFileEntry* stored = nullptr;
    std::string path;
    bool found() const { return stored || !path.empty(); }
};
// Looks a font file up by name in the package's stored files (may be null),
// then in the folder KRU_FONT_DIR names, then in /usr/share/fonts and its
// subfolders; disk names compare without regard to case.
FontFileLocation findFontFile(const char* name, const PackageFileSet* files);

// createFont: rasterizes `filename` (package, system fonts, then the script's
// current folder) into script font `font`. False for a font number outside 0
// to 15, for a size below 1 (whose shadow offset once wrapped for a size near
// INT_MIN), and for a file found nowhere: the font keeps what it held; a
// missing file's name is said once through debugPrintf. Size is limited to 64 and bold to 16 for the rendering, force
// to 0 to 255, each colour channel to 0 to 255; the spacings use the size as given.
bool createScriptFont(RenderDevice* device, int font, const char* filename, int r, int g, int b, int ro, int go, int bo,
                      int size, int bold, int outline, int force, const PackageFileSet* files,
                      const char* currentFolder);
// The font files of the font menus: their names in listing order and their
// folder; font-file id 10000 + k names file k.
constexpr int kFontFileIdBase = 10000;
struct FontFileList {
    std::vector<std::string> names;
    std::string folder;
};
extern FontFileList fontFiles;
// The name of font-file `id`; null for an id outside the list.
const std::string* fontFileName(int id);

// createFontFromImage: decodes the PNG `filename` (package bytes; else the
// path itself when it is absolute; else prefix + name) and builds script font
// `font` with the list `corres`. False for a font number outside 0 to 15.
bool createScriptFontFromImage(RenderDevice* device, int font, const char* filename, const char* corres,
                               const PackageFileSet* files, const char* prefix);
