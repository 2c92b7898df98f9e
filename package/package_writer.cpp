// The scene package writer for scenes without objects and textures: the
// header filled from the scene and the options, then the leading sections,
// the added-object tags, the stored files and the trailer.
//
// The file is written under a temporary name beside the target and renamed
// over it only when every write succeeded, so a failed save never leaves a
// half-written package under the real name. Every length taken from the
// scene is bounded by the table or buffer it comes from.
#include "package/package_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include "assets/package_files.h"
#include "mesh/mesh_object.h"
#include "package/package_header.h"
#include "package/package_writer_parts.h"
#include "scene/scene_context.h"
#include "scene/scene_package_state.h"

const char kPackageBannerFirstLine[] = "KRU scene package";
const float kPackageWriteProgress[kPackageWriteProgressSteps] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.85f, 1.0f};

namespace {

constexpr int kStoredNameMax = 1023;  // characters of a stored file's bare name
constexpr int32_t kStoredFileTag = 666;
constexpr int32_t kListEnd = -1;
constexpr int32_t kTrailerColourTag = 1992;
constexpr int32_t kTrailerPointCloudTag = 1997;
constexpr size_t kPathMax = 4000;  // longest target path the temporary name is made from

FILE* writeLog = stderr;

__attribute__((format(printf, 1, 2))) void logLine(const char* format, ...)
{
    if (!writeLog) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(writeLog, format, args);
    va_end(args);
}

// Buffered output to the open temporary file; the first failed write marks
// the output failed and every later write is skipped.
struct Output final : PackageSink {
    FILE* file;
    explicit Output(FILE* f) : file(f) {}
    void put(const void* bytes, size_t n) override
    {
        if (std::fwrite(bytes, 1, n, file) != n) ok = false;
    }
    FILE* directFile() override { return file; }
};

void progress(SceneContext* scene, int step)
{
    if (scene->package.writeProgress) scene->package.writeProgress(kPackageWriteProgress[step]);
}

bool hasText(const char* text) { return text && text[0] != '\0'; }

// A script text's stored length with its NUL; 0 for an absent or empty text,
// and -1 for a text the int32 length cannot hold.
int64_t storedTextLength(const char* text)
{
    if (!hasText(text)) return 0;
    size_t n = std::strlen(text);
    if (n >= size_t(INT32_MAX)) return -1;
    return int64_t(n) + 1;
}

bool sceneHasFiles(const SceneContext* scene) { return scene->packageFiles.count > 0 && scene->packageFiles.entries; }

// ---- header ----

void fillBanner(PackageHeader* header, uint32_t options)
{
    std::memset(header->headerText, 0, sizeof header->headerText);
    std::string banner = std::string(kPackageBannerFirstLine) + "\r\nversion 6.2\r\n";
    if (options & kWritePack16) banner += "PACK!\r\n";
    else if (options & kWritePack32) banner += "PACK32!\r\n";
    std::memcpy(header->headerText, banner.data(), std::min(banner.size(), sizeof header->headerText - 1));
}

// ---- leading sections ----

// The 4,096-byte text area: the text up to its NUL (at most 4,095
// characters, so the stored area always ends in one), zeros behind it.
void writeTextBlock(PackageSink& out, const SceneContext* scene)
{
    char area[kSceneHeaderTextSize] = {};
    size_t n = strnlen(scene->headerText, sizeof scene->headerText);
    n = std::min(n, sizeof area - 1);
    std::memcpy(area, scene->headerText, n);
    out.raw(area, sizeof area);
}

void writePreview(PackageSink& out, const SceneContext* scene)
{
    const ScenePackageState& state = scene->package;
    out.i32(state.previewLength);
    out.raw(state.preview, size_t(state.previewLength));
}

void writeScripts(PackageSink& out, const SceneContext* scene)
{
    int64_t length = storedTextLength(scene->scriptTexts[0]);
    out.i32(int32_t(length));
    out.raw(scene->scriptTexts[0], size_t(length));
    for (int32_t setting : scene->package.scriptSettings) out.i32(setting);
    for (int n = 1; n < kSceneScriptTexts; n++) {
        int64_t further = storedTextLength(scene->scriptTexts[n]);
        out.i32(int32_t(further));
        if (further > 0) out.raw(scene->scriptTexts[n], size_t(further));
    }
}

// Layout 2: per record the source object, the first target (0: the stored
// targets start at the record's first), the count and the kind, then the
// count's int16 targets, as many int16 zeros, and one vector per target.
void writeLinks(PackageSink& out, const SceneContext* scene)
{
    int count = std::clamp(scene->objectLinkCount, 0, kSceneObjectLinks);
    out.i32(count);
    for (int i = 0; i < count; i++) {
        const ObjectLink& link = scene->objectLinks[i];
        int n = std::clamp<int>(link.linkCount, 0, kObjectLinkCapacity);
        out.i16(link.key);
        out.i16(0);
        out.i16(int16_t(n));
        out.i16(int16_t(link.kind));
        for (int k = 0; k < n; k++) out.i16(link.linked[k]);
        out.zeros(size_t(n) * 2);
        for (int k = 0; k < n; k++) out.vec3(link.positions[k]);
    }
}

// Object settings, version 3 or 4: the focused object and four scene values;
// the two offsets and the zoom, each followed by its keep byte (0: read
// back); the glow value under its byte 1; the camera mode, the four views'
// focus and camera modes, the visibility limits, the scene identifier and
// the two values of version 3.
void writeObjectSettings(PackageSink& out, const SceneContext* scene)
{
    const ScenePackageState& state = scene->package;
    out.i32(scene->focusObject);
    for (int32_t value : state.cameraValues) out.i32(value);
    out.u8(0);
    out.i32(scene->xdep);
    out.u8(0);
    out.i32(scene->ydep);
    out.u8(0);
    out.f32(scene->zoom);
    out.u8(1);
    out.i32(mainScene.glowValue);  // GLOW names the main scene's value, which a load sets
    out.i32(state.cameraMode);
    for (int32_t focus : state.viewFocus) out.i32(focus);
    for (uint8_t mode : state.viewCameraModes) out.u8(mode);
    for (int32_t limit : scene->visibilityLimits) out.i32(limit);
    out.i32(scene->sceneId);
    for (int32_t extra : state.cameraExtra) out.i32(extra);
}

// Scene lighting parameters, layout 3.
void writeColours(PackageSink& out, const SceneContext* scene)
{
    out.colour(scene->ambient);
    out.colour(scene->ambientSecond);
    out.colour(scene->dayLightColor);
    for (float extra : scene->package.colourExtra) out.f32(extra);
    out.vec3(scene->dayLightVector);
    out.f32(shadowDepthMulti.y);  // MULTI: the shadow penumbra
    out.f32(shadowMapScaleSetting);
    out.i32(shadowMapIntegerSetting);
}

// ---- stored files and trailer ----

// Layout 2: per file int32 666, the entry's size, then the bare name with its
// NUL, the int32 file size and the bytes; int32 -1 at the end.
void writeStoredFiles(PackageSink& out, const SceneContext* scene)
{
    const PackageFileSet& set = scene->packageFiles;
    for (int32_t i = 0; i < set.count; i++) {
        const PackageFileEntry& entry = set.entries[i];
        char name[kStoredNameMax + 1];
        packageBareFileName(entry.name ? entry.name : "", name, kStoredNameMax);
        size_t nameBytes = std::strlen(name) + 1;
        int32_t size = entry.data ? std::max(entry.length, 0) : 0;
        int64_t content = int64_t(nameBytes) + 4 + size;
        if (content > INT32_MAX) {
            out.ok = false;  // the entry's int32 size cannot hold it
            logLine("Package writer: the stored file %s is too large\n", name);
            return;
        }
        out.i32(kStoredFileTag);
        out.i32(int32_t(content));
        out.raw(name, nameBytes);
        out.i32(size);
        out.raw(entry.data, size_t(size));
    }
    out.i32(kListEnd);
}

// The average colours of the 448 texture slots, then the point objects (an
// empty list without world objects).
void writeTrailer(PackageSink& out, const SceneContext* scene, const PackageHeader& h)
{
    out.i32(kTrailerColourTag);
    out.i32(kSceneTextureCount);
    for (const TextureSlot& slot : scene->textureTables.textures) out.i32(int32_t(slot.averageColor));
    out.i32(kTrailerPointCloudTag);
    out.i32(scene->pointCloudSize);
    writePointObjects(out, scene, h);
}

void writeSections(PackageSink& out, SceneContext* scene, const PackageHeader& h, int32_t textureStorage,
                   uint32_t options)
{
    if (h.textBlockPresent) writeTextBlock(out, scene);
    if (h.previewPresent) writePreview(out, scene);
    if (h.scriptFormat) writeScripts(out, scene);
    if (h.smoothingFormat) out.raw(scene->package.smoothing, kSceneSmoothingEntries);
    if (h.linksVersion) writeLinks(out, scene);
    writeKeyframes(out, scene, h, options);
    if (h.cameraBlockVersion) writeObjectSettings(out, scene);
    progress(scene, 0);
    if (h.colourBlockVersion) writeColours(out, scene);
    writePlants(out, scene, h, options);
    progress(scene, 1);
    writeWorldPrecalc(out, scene, h, options);
    progress(scene, 2);
    writeLightmaps(out, scene, h);
    progress(scene, 3);
    writeWorldObjects(out, scene, h, options);
    progress(scene, 4);
    writeAddedObjects(out, scene, h, options);
    progress(scene, 5);
    out.raw(scene->package.addedTags, kSceneAddedTagEntries);
    writeSceneLights(out, scene, h);
    writeBoneTrees(out, scene, h);
    writeNodeGraphs(out, scene, h);
    writeWorldMorphKeys(out, scene, h, options);
    writeSecondMeshes(out, scene, h, options);
    writeSkinData(out, scene, h, options);
    progress(scene, 6);
    writeTextures(out, scene, h, textureStorage, options);
    progress(scene, 7);
    writeBumpMaps(out, scene, h, options);
    if (h.embeddedFilesFormat) writeStoredFiles(out, scene);
    writeTrailer(out, scene, h);
}

// Why the scene cannot be written by this writer, or null.
const char* refusal(const SceneContext* scene)
{
    if (storedTextLength(scene->scriptTexts[0]) < 0) return "the main script is too long";
    for (int n = 1; n < kSceneScriptTexts; n++)
        if (storedTextLength(scene->scriptTexts[n]) < 0) return "a further script is too long";
    if (scene->package.previewLength > 0 && !scene->package.preview) return "the preview has a size but no bytes";
    return nullptr;
}

}  // namespace

void setPackageWriteLog(FILE* log) { writeLog = log; }

void packageBareFileName(const char* name, char* out, size_t maxLength)
{
    if (!out) return;
    out[0] = '\0';
    if (!name) return;
    size_t length = std::strlen(name);
    const char* bare = name;
    for (size_t i = length; i > 1; i--) {
        if (name[i - 1] == '/' || name[i - 1] == '\\') {
            bare = name + i;
            break;
        }
    }
    size_t n = std::min(std::strlen(bare), maxLength);
    std::memcpy(out, bare, n);
    out[n] = '\0';
}

void fillPackageHeader(const SceneContext* scene, uint32_t options, uint8_t lightmapRequest, int32_t textureStorage,
                       uint8_t lightmapCompression, PackageHeader* header)
{
    PackageHeader& h = *header;
    std::memset(&h, 0, sizeof h);
    std::memcpy(&h.magic, kPackageMagic, sizeof kPackageMagic);
    fillBanner(&h, options);
    const bool objects = !(options & kWriteNoObjects);
    const bool older = options & kWriteOlderObjects;
    h.worldObjectsVersion = objects ? (older ? 2 : 3) : 0;
    h.addedObjectsVersion = objects ? (older ? 1 : 2) : 0;
    h.lightsFormat = objects ? 5 : 0;
    h.reserved272 = objects ? 1 : 0;
    const ScenePackageState& state = scene->package;
    h.cameraBlockVersion = state.vegetationSwitch ? 4 : 3;
    h.planeParamsPresent = 1;
    h.storageGeneration = (options & kWriteDirectObjects) ? 0 : 2;
    h.storedImageKind = uint8_t(textureStorage);
    h.lightmapsRgb = 1;
    h.keepPrecalcCopies = state.reliefMapsEnabled;
    h.addedTagsFormat = 3;
    h.colourBlockVersion = 3;
    h.objectEncoding = (options & kWritePack32) ? 4 : (options & kWritePack16) ? 3 : 0;
    h.daylightShadowMode = state.daylightShadowMode;
    h.reserved335 = scene->header[335];  // the scene flag byte, kept from the header copy
    h.textBlockPresent = scene->headerText[0] != '\0' ? 1 : 0;
    h.scriptFormat = hasText(scene->scriptTexts[0]) ? 5 : 0;
    h.previewPresent = (state.preview && state.previewLength > 0) ? 1 : 0;
    h.sceneOption = state.sceneOption;
    h.addedBumpFormat = 2;
    h.smoothingFormat = (options & kWriteNoKeyframes) ? 0 : 2;
    h.addedDrawFlagsPresent = 1;
    h.rawBlocks = (options & kWriteRawBlocks) ? 1 : 0;
    h.linksVersion = 2;
    h.rawPixels = (options & kWriteRawPixels) ? 1 : 0;
    h.toneCurveCopies = uint8_t(scene->toneCurveCopies);
    // The renderers know modes 0 to 3; anything else is stored as 0.
    h.renderMode = int16_t(scene->renderMode >= 0 && scene->renderMode <= 3 ? scene->renderMode : 0);
    h.embeddedFilesFormat = sceneHasFiles(scene) ? 2 : 0;
    h.deferredTextures = uint8_t((state.effectDeferral & 15) << 4 | (state.uploadDeferral & 15));
    fillObjectHeaderFields(scene, options, &h);
    fillPlantHeaderFields(scene, options, &h);
    fillLightingHeaderFields(scene, options, lightmapRequest, lightmapCompression, &h);
    fillTextureHeaderFields(scene, options, textureStorage, &h);
    fillAnimationHeaderFields(scene, options, &h);
}

bool writeScenePackage(SceneContext* scene, const char* path, uint8_t lightmapRequest, int32_t textureStorage,
                       uint8_t lightmapCompression, uint32_t options)
{
    if (!scene || !path || !*path) {
        logLine("Package writer: no scene or no file name\n");
        return false;
    }
    if (const char* why = refusal(scene)) {
        logLine("Package writer: %s not written: %s\n", path, why);
        return false;
    }
    size_t pathLength = std::strlen(path);
    if (pathLength > kPathMax) {
        logLine("Package writer: the file name is too long\n");
        return false;
    }

    makeVoidBumpMaps(scene, options);
    SnapshotPlacements placements(scene);
    computeAverageColours(scene, options);
    PackageHeader header;
    fillPackageHeader(scene, options, lightmapRequest, textureStorage, lightmapCompression, &header);

    // The temporary file beside the target, so that the rename stays on one
    // file system.
    std::string temporary = std::string(path) + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0) {
        logLine("Package writer: cannot create %s: %s\n", path, std::strerror(errno));
        return false;
    }
    fchmod(fd, 0644);  // mkstemp makes the file private; a package is an ordinary file
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        logLine("Package writer: cannot write %s: %s\n", path, std::strerror(errno));
        close(fd);
        unlink(temporary.c_str());
        return false;
    }

    Output out(file);
    out.ok = writePackageHeader(scene, &header, file);
    writeSections(out, scene, header, textureStorage, options);
    if (std::fflush(file) != 0) out.ok = false;
    if (std::fclose(file) != 0) out.ok = false;
    if (out.ok && std::rename(temporary.c_str(), path) != 0) {
        logLine("Package writer: cannot rename the written package to %s: %s\n", path, std::strerror(errno));
        out.ok = false;
    } else if (!out.ok) {
        logLine("Package writer: writing %s failed; nothing was written\n", path);
    }
    if (!out.ok) {
        unlink(temporary.c_str());
        return false;
    }
    packageHeaderToBytes(header, scene->header);
    placements.restore();
    progress(scene, 8);
    return true;
}
