// The scene package writer: fills the header copy from the scene and its
// option bits and writes the header and every section in the order the
// reader reads them: header, text, preview, scripts, render bytes, links,
// keyframes, object settings, colours, plants, world precalculation,
// lightmaps, world and added objects, added-object tags, lights, bone trees,
// extra bone nodes, world morph keys, second meshes, skin data, textures,
// bump maps, stored files and trailer.
#pragma once

#include <cstdint>
#include <cstdio>

struct SceneContext;
struct PackageHeader;

// Writer options (bits of the option word).
constexpr uint32_t kWriteNoObjects = 0x1;
constexpr uint32_t kWriteNoTextures = 0x2;
constexpr uint32_t kWriteSmaller = 0x4;
constexpr uint32_t kWriteNoLightmaps = 0x8;
constexpr uint32_t kWriteDirectObjects = 0x20;
constexpr uint32_t kWritePack16 = 0x40;
constexpr uint32_t kWritePack32 = 0x80;
constexpr uint32_t kWriteOlderObjects = 0x100;
constexpr uint32_t kWriteNoKeyframes = 0x200;
constexpr uint32_t kWriteRawPixels = 0x800;
constexpr uint32_t kWriteRawBlocks = 0x1000;
// The options of a package with scripts and stored files only.
constexpr uint32_t kWriteScriptOnly = kWriteNoObjects | kWriteNoTextures;

// The banner's first line (then "version 6.2" and, by the options, "PACK!"
// or "PACK32!"), every line ending in CR LF.
extern const char kPackageBannerFirstLine[];

// Progress values the writer hands to the scene's progress callback, in order.
constexpr int kPackageWriteProgressSteps = 9;
extern const float kPackageWriteProgress[kPackageWriteProgressSteps];

// Fills the header as the writer stores it for the scene and the options:
// each section the scene holds and the options keep is announced with the
// layout it is written in, the others as absent.
void fillPackageHeader(const SceneContext* scene, uint32_t options, uint8_t lightmapRequest, int32_t textureStorage,
                       uint8_t lightmapCompression, PackageHeader* header);

// Writes the package to path: under a temporary name in the target folder,
// renamed over path only when every write succeeded (a failure removes it).
// Refuses, with one line on the write log and nothing written, a scene
// whose script texts are too long for their int32 lengths or whose preview
// has a size but no bytes. Also stores the written header in the scene's
// header copy. True when the file was written.
bool writeScenePackage(SceneContext* scene, const char* path, uint8_t lightmapRequest, int32_t textureStorage,
                       uint8_t lightmapCompression, uint32_t options);

// Where the writer reports a refusal or a failed write (one line each):
// stderr by default; null silences it.
void setPackageWriteLog(FILE* log);

// The bare file name of a stored name: the text after its last "/" or "\"
// (the whole name when the only separator is its first character), cut to
// at most maxLength characters. Writes into out (maxLength + 1 bytes).
void packageBareFileName(const char* name, char* out, size_t maxLength);
