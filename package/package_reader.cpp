// The scene package reader: header, the leading sections, the order of the
// content sections (read by their own files), the stored files and the
// trailing sections.
//
// A package is outside input. The reader consumes exactly the bytes the
// format gives, but checks every count, length and index before it uses
// one: lengths are computed in 64 bits and capped by what the source still
// holds, texts are terminated, copies are bounded and table numbers are
// range-checked; an entry that does not fit its table is consumed and dropped.
#include "package/package_reader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "assets/block_stream.h"
#include "assets/package_files.h"
#include "mesh/mesh_object.h"
#include "package/closing_passes.h"
#include "package/object_decode.h"
#include "package/package_extra.h"
#include "package/package_header.h"
#include "package/package_inflate.h"
#include "package/package_keyframes.h"
#include "package/package_lightmaps.h"
#include "package/package_lights.h"
#include "package/package_log.h"
#include "package/package_nodes.h"
#include "package/package_objects.h"
#include "package/package_skeletons.h"
#include "package/package_textures.h"
#include "package/package_vegetals.h"
#include "package/package_writer.h"
#include "render/device/render_device.h"
#include "scene/clear_if_set.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/scene_recalculation.h"
#include "scene/scene_work_state.h"

namespace {

constexpr int kScriptFormat1Size = 8192;
constexpr int kScriptFormat2Size = 131072;
constexpr int kStoredNameMax = 1023;  // characters of a stored file's name
constexpr int kTrailerColourTag = 1992;
constexpr int kTrailerPointCloudTag = 1997;
constexpr int kTrailerVertexTag = 1994;
constexpr float kDefaultPenumbra = 0.042f;

const char* displayName(const char* path) { return path && *path ? path : "(memory)"; }

// One load's reading state over its source.
struct Reader {
    SceneContext* scene;
    PackageSource* source;
    const char* name;
    uint32_t flags;
    BlockReader block;
    bool ended = false;     // a read came short: the source is used up
    bool checking = false;  // the check before a load: nothing process-wide is written

    // n bytes into dst; false (and the source marked used up) when fewer
    // came. The bytes that did come are kept, the rest of dst is unchanged.
    bool raw(void* dst, size_t n)
    {
        if (n == 0) return true;
        if (ended) return false;
        if (packageSourceReadBytes(dst, n, source) == n) return true;
        ended = true;
        return false;
    }
    int32_t i32(int32_t fallback = 0)
    {
        uint8_t b[4];
        if (!raw(b, 4)) return fallback;
        return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    }
    int16_t i16(int16_t fallback = 0)
    {
        uint8_t b[2];
        if (!raw(b, 2)) return fallback;
        return int16_t(uint16_t(b[0] | b[1] << 8));
    }
    uint8_t u8(uint8_t fallback = 0)
    {
        uint8_t b = fallback;
        raw(&b, 1);
        return b;
    }
    float f32(float fallback = 0.0f)
    {
        int32_t bits = i32(0);
        if (ended) return fallback;
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    Vector3 vec3(Vector3 fallback)
    {
        Vector3 v = fallback;
        v.x = f32(v.x);
        v.y = f32(v.y);
        v.z = f32(v.z);
        return v;
    }
    Vector4 colour(Vector4 fallback)
    {
        Vector4 c = fallback;
        c.x = f32(c.x);
        c.y = f32(c.y);
        c.z = f32(c.z);
        c.w = f32(c.w);
        return c;
    }
    uint64_t left() const { return ended ? 0 : packageSourceRemaining(source); }
    // A length from the file: negative counts as 0, more than the source
    // still holds is capped (the read then ends the load's input).
    uint64_t cappedLength(int64_t n) const
    {
        if (n <= 0) return 0;
        return std::min<uint64_t>(uint64_t(n), left());
    }
    void skip(uint64_t n)
    {
        uint8_t buffer[4096];
        while (n > 0 && !ended) {
            size_t step = size_t(std::min<uint64_t>(n, sizeof buffer));
            if (!raw(buffer, step)) return;
            n -= step;
        }
    }
    // A new terminated text of exactly n stored bytes (the text ends at its
    // first NUL); null when memory runs out.
    char* text(uint64_t n)
    {
        char* buffer = static_cast<char*>(std::malloc(size_t(n) + 1));
        if (!buffer) {
            skip(n);
            return nullptr;
        }
        std::memset(buffer, 0, size_t(n) + 1);
        raw(buffer, size_t(n));
        buffer[n] = '\0';
        return buffer;
    }
};

char* emptyText()
{
    char* text = static_cast<char*>(std::malloc(1));
    if (text) text[0] = '\0';
    return text;
}

void setScriptText(SceneContext* scene, int n, char* text)
{
    std::free(scene->scriptTexts[n]);
    scene->scriptTexts[n] = text;
}

// ---- what every load resets ----

void resetPerLoadState(SceneContext* scene, uint32_t flags)
{
    ScenePackageState& state = scene->package;
    scene->shadowMapPrecision = 0;
    state.secondaryClassNumbers[0] = state.secondaryClassNumbers[1] = -1;
    for (auto& pending : scene->textureTables.pendingUploads) pending[0] = pending[1] = 0;
    clearSceneList(&scene->secondarySceneList);
    mat4Identity(&scene->sceneView);
    scene->cameraEye = {0, 0, 0};
    scene->cameraTarget = {0, 0, 0};
    scene->sceneId = 0;
    for (int32_t& limit : scene->visibilityLimits) limit = 15;
    for (int i = 0; i < kSceneViewCount; i++) {
        state.viewFocus[i] = 0;
        state.viewCameraModes[i] = 0;
    }
    for (int n = 0; n < kSceneAddedObjects; n++) {
        scene->addedVisible[n] = 1;
        scene->addedOnlyShadows[n] = 0;
        scene->addedAnimated[n] = 1;
        clearIfSet(scene->addedOcclusion[n].computed);
    }
    for (int n = 0; n < kSceneWorldObjects; n++) {
        scene->worldVisible[n] = 1;
        scene->worldOnlyShadows[n] = 0;
        clearIfSet(scene->worldOcclusion[n].computed);
    }
    if (!(flags & kLoadSkipLights))
        for (float& penumbra : scene->interiorPenumbra) penumbra = kDefaultPenumbra;
    if (flags & kLoadSecondaryScene) scene->secondaryContext = 1;
}

// ---- the leading sections ----

void readTextBlock(Reader& r, const PackageHeader& h)
{
    SceneContext* scene = r.scene;
    std::memset(scene->headerText, 0, sizeof scene->headerText);
    if (!h.textBlockPresent) return;
    r.raw(scene->headerText, kSceneHeaderTextSize);
    scene->headerText[kSceneHeaderTextSize - 1] = '\0';
}

void readPreview(Reader& r, const PackageHeader& h)
{
    ScenePackageState& state = r.scene->package;
    releaseScenePreview(&state);
    if (!h.previewPresent) return;
    uint64_t n = r.cappedLength(r.i32());
    if (n == 0) return;
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size_t(n)));
    if (!bytes) {
        r.skip(n);
        return;
    }
    size_t got = packageSourceReadBytes(bytes, size_t(n), r.source);
    if (got != n) r.ended = true;
    state.preview = bytes;
    state.previewLength = int32_t(got);
}

void readScriptSettings(Reader& r)
{
    for (int32_t& setting : r.scene->package.scriptSettings) setting = r.i32(setting);
}

void readScripts(Reader& r, const PackageHeader& h)
{
    SceneContext* scene = r.scene;
    int format = h.scriptFormat;
    if (format < 1 || format > 5) return;
    switch (format) {
    case 1: setScriptText(scene, 0, r.text(kScriptFormat1Size)); break;
    case 2:
    case 3: setScriptText(scene, 0, r.text(kScriptFormat2Size)); break;
    default: setScriptText(scene, 0, r.text(r.cappedLength(r.i32()))); break;
    }
    if (format >= 3) readScriptSettings(r);
    for (int n = 1; n < kSceneScriptTexts; n++)
        setScriptText(scene, n, format == 5 ? r.text(r.cappedLength(r.i32())) : emptyText());
}

void readSmoothing(Reader& r, const PackageHeader& h)
{
    uint8_t* table = r.scene->package.smoothing;
    std::memset(table, 0, kSceneSmoothingEntries);
    if (h.smoothingFormat == 1) r.raw(table, 2048);
    else if (h.smoothingFormat == 2) r.raw(table, kSceneSmoothingEntries);
}

void readLinks(Reader& r, const PackageHeader& h)
{
    SceneContext* scene = r.scene;
    int version = h.linksVersion;
    if (version != 1 && version != 2) return;
    int32_t count = r.i32();
    int kept = 0;
    for (int64_t record = 0; record < count && !r.ended; record++) {
        int16_t key = int16_t(uint32_t(r.i32()) & 0xffff);
        int c;
        int32_t value = 0;
        if (version == 1) {
            c = int16_t(uint32_t(r.i32()) & 0xffff);
        } else {
            c = r.i16();
            value = r.i16();
        }
        if (r.ended) break;
        if (c < 0) c = 0;
        // A record longer than the table's 32 entries, or beyond its 256
        // records, is consumed and dropped.
        bool keep = c <= kObjectLinkCapacity && kept < kSceneObjectLinks;
        if (!keep) {
            r.skip(uint64_t(c) * (version == 2 ? 16u : 4u));
            continue;
        }
        uint8_t entries[kObjectLinkCapacity * 4] = {};
        Vector3 positions[kObjectLinkCapacity] = {};
        if (!r.raw(entries, size_t(c) * 4)) break;
        if (version == 2)
            for (int i = 0; i < c; i++) positions[i] = r.vec3({0, 0, 0});
        if (r.ended) break;
        ObjectLink& link = scene->objectLinks[kept++];
        link.key = key;
        for (int i = 0; i < c; i++) link.linked[i] = int16_t(uint16_t(entries[2 * i] | entries[2 * i + 1] << 8));
        for (int i = 0; i < kObjectLinkCapacity; i++) link.positions[i] = i < c ? positions[i] : Vector3{0, 0, 0};
        if (version == 2) link.kind = value;
        link.linkCount = int16_t(c);
    }
    scene->objectLinkCount = kept;
}

// ---- camera and colour blocks ----

void readCamera(Reader& r, const PackageHeader& h)
{
    SceneContext* scene = r.scene;
    ScenePackageState& state = scene->package;
    state.vegetationSwitch = h.cameraBlockVersion == 4 ? 1 : 0;
    int version = h.cameraBlockVersion;
    if (version == 0) return;
    scene->focusObject = r.i32(scene->focusObject);
    for (int32_t& value : state.cameraValues) value = r.i32(value);
    // The second value is the scene's lighting state: 1 asks the engine's
    // load for the super-render build (or, after stored lighting, for the
    // light trees).
    scene->superRendu = state.cameraValues[1];
    // Four tagged values: a tag of 255 keeps the x offset, y offset and zoom
    // as they are; GLOW is stored only under tag 1.
    uint8_t tag = r.u8(255);
    int32_t value = r.i32();
    if (tag != 255 && !r.ended) scene->xdep = value;
    tag = r.u8(255);
    value = r.i32();
    if (tag != 255 && !r.ended) scene->ydep = value;
    tag = r.u8(255);
    float zoom = r.f32(scene->zoom);
    if (tag != 255 && !r.ended) scene->zoom = zoom;
    tag = r.u8(0);
    value = r.i32();
    if (tag == 1 && !r.ended && !r.checking) mainScene.glowValue = value;
    if (!(scene->zoom >= 1.0f)) scene->zoom = 5.0f;  // below 1 (or not a number)
    state.cameraMode = r.i32(state.cameraMode);
    for (int32_t& focus : state.viewFocus) focus = r.i32(focus);
    for (uint8_t& mode : state.viewCameraModes) mode = r.u8(mode);
    if (version < 2) {
        for (int32_t& focus : state.viewFocus) focus = scene->focusObject;
        if (state.cameraMode >= 0)
            for (uint8_t& mode : state.viewCameraModes) mode = uint8_t(state.cameraMode & 0xff);
        return;
    }
    for (int32_t& limit : scene->visibilityLimits) limit = r.i32(limit);
    scene->sceneId = r.i32(scene->sceneId);
    if (version >= 3)
        for (int32_t& extra : state.cameraExtra) extra = r.i32(extra);
}

void readColours(Reader& r, const PackageHeader& h)
{
    SceneContext* scene = r.scene;
    int version = h.colourBlockVersion;
    if (version != 0) {
        Vector4 ambient = r.colour(scene->ambient);
        Vector4 second = version >= 2 ? r.colour(scene->ambientSecond) : ambient;
        Vector4 daylight = r.colour(scene->dayLightColor);
        float extra[4];
        for (int i = 0; i < 4; i++) extra[i] = r.f32(scene->package.colourExtra[i]);
        Vector3 vector = r.vec3(scene->dayLightVector);
        if (!(r.flags & kLoadKeepColours)) {
            scene->ambient = ambient;
            scene->ambientSecond = second;
            scene->dayLightColor = daylight;
        }
        std::memcpy(scene->package.colourExtra, extra, sizeof extra);
        if (!(r.flags & kLoadKeepDaylightVector)) scene->dayLightVector = vector;
        // The shadow settings are the process's own: the check reads them only.
        if (version == 3) {
            float depthY = r.f32(shadowDepthMulti.y);
            float scale = r.f32(shadowMapScaleSetting);
            int32_t integer = r.i32(shadowMapIntegerSetting);
            if (!r.checking) {
                shadowDepthMulti.y = depthY;
                shadowMapScaleSetting = scale;
                shadowMapIntegerSetting = integer;
            }
        } else if (!r.checking) {
            shadowMapScaleSetting = 10.0f;
        }
    }
    // Without a render device (tools, tests without GL) there is no ambient
    // colour to set.
    if (!(r.flags & kLoadKeepColours) && scene->device)
        setAmbientColor(scene->device, scene->ambient.x, scene->ambient.y, scene->ambient.z);
}

// ---- the added objects' tag bytes ----

void readAddedTags(Reader& r, const PackageHeader& h)
{
    size_t n = h.addedTagsFormat == 1 ? 1024 : h.addedTagsFormat == 2 ? 2048 : h.addedTagsFormat == 3 ? 8192 : 0;
    r.raw(r.scene->package.addedTags, n);
}

// ---- stored files ----

// Adds a stored file from a name (bounded to 1,023 characters) and its bytes.
void addStoredFile(Reader& r, const char* name, size_t nameLength, const uint8_t* data, uint64_t size)
{
    char stored[kStoredNameMax + 1];
    size_t n = std::min<size_t>(nameLength, kStoredNameMax);
    std::memcpy(stored, name, n);
    stored[n] = '\0';
    if (r.checking) return;  // the check keeps no file
    if (size > uint64_t(INT32_MAX)) size = 0;
    if (!packageFilesAdd(&r.scene->packageFiles, stored, data, int32_t(size)))
        packageLog("Package %s: no memory for the stored file %s\n", r.name, stored);
}

void readStoredFileBlock(Reader& r)
{
    BlockReader* block = &r.block;
    // A stored file may have any size: only the load's inflate limit holds it.
    loadSectionBlock(block, r.source, r.left(), kSectionUnbounded, "stored files");
    if (block->failed) r.ended = true;
    char* name = blockReaderGetString(block);
    int32_t size = blockReaderGetInt(block);
    uint64_t n = size > 0 ? std::min<uint64_t>(uint64_t(size), blockReaderRemaining(block)) : 0;
    const uint8_t* bytes = block->data ? block->data + block->cursor : nullptr;
    if (name) addStoredFile(r, name, std::strlen(name), n ? bytes : nullptr, n);
    std::free(name);
    freeDataBlock(block);
}

void readStoredFileRaw(Reader& r)
{
    uint64_t length = r.cappedLength(r.i32());
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size_t(length) + 1));
    if (!bytes) {
        r.skip(length);
        return;
    }
    if (!r.raw(bytes, size_t(length))) {
        std::free(bytes);
        return;
    }
    // The name ends at its NUL inside the entry; then the size and the bytes.
    const uint8_t* end = bytes + length;
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(bytes, 0, size_t(length)));
    size_t nameLength = nul ? size_t(nul - bytes) : size_t(length);
    const uint8_t* at = nul ? nul + 1 : end;
    int32_t size = 0;
    if (end - at >= 4) {
        size = int32_t(uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24);
        at += 4;
    } else {
        at = end;
    }
    uint64_t n = size > 0 ? std::min<uint64_t>(uint64_t(size), uint64_t(end - at)) : 0;
    addStoredFile(r, reinterpret_cast<const char*>(bytes), nameLength, n ? at : nullptr, n);
    std::free(bytes);
}

void readStoredFiles(Reader& r, const PackageHeader& h)
{
    int format = h.embeddedFilesFormat;
    if (format != 1 && format != 2) return;
    while (!r.ended) {
        int32_t marker = r.i32(-1);
        if (r.ended || marker == -1) break;
        if (format == 1) readStoredFileBlock(r);
        else readStoredFileRaw(r);
    }
}

// ---- trailing sections ----

void readVertexList(Reader& r)
{
    SceneContext* scene = r.scene;
    for (;;) {
        int32_t wo = r.i32(-1);
        if (r.ended || wo < 0) return;
        MeshObject* object = sceneWorldObject(scene, wo);
        if (!object) {
            // Its size depends on the object's vertex count: nothing after
            // it can be found.
            packageLog("Package %s: the vertex list names world object %d of %d; the list ends there\n", r.name, wo,
                       scene->worldCount);
            return;
        }
        for (int v = 0; v < object->vertexCount; v++) {
            float values[7];
            uint8_t bytes[28];
            if (!r.raw(bytes, sizeof bytes)) return;
            std::memcpy(values, bytes, sizeof values);
            if (!object->vertices) continue;
            MeshVertex& vertex = object->vertices[v];
            vertex.normal = {values[0], values[1], values[2]};
            for (int k = 0; k < 4; k++) vertex.colour[k] = values[3 + k];
        }
    }
}

void readTrailer(Reader& r)
{
    SceneContext* scene = r.scene;
    int32_t tag = r.i32();
    if (r.ended) return;
    if (tag == kTrailerColourTag) {
        r.i32();
        for (TextureSlot& slot : scene->textureTables.textures) {
            int32_t colour = r.i32();
            if (r.ended) return;
            slot.averageColor = uint32_t(colour);
        }
    }
    tag = r.i32();
    if (r.ended) return;
    if (tag == kTrailerPointCloudTag) {
        int32_t size = r.i32();
        if (r.ended) return;
        scene->pointCloudSize = size;
        readVertexList(r);
    } else if (tag == kTrailerVertexTag) {
        readVertexList(r);
    }
}

}  // namespace

const char* packageUnknownSection(const PackageHeader& h, int64_t* value)
{
    // Sections whose layout depends on a version this reader does not know:
    // everything after them would be misread.
    struct Announce {
        const char* name;
        int64_t value;
        bool unknown;
    };
    const Announce fields[] = {
        {"keyframesVersion", h.keyframesVersion, h.keyframesVersion > kKeyframesLastVersion},
        {"vegetalsVersion", h.vegetalsVersion, h.vegetalsVersion > kVegetalsLastVersion},
    };
    for (const Announce& field : fields) {
        if (!field.unknown) continue;
        if (value) *value = field.value;
        return field.name;
    }
    return nullptr;
}

namespace {

// One pass of the reader over the package into the scene: the load itself,
// or (check) the check before it, into a scratch scene.
// Set when the check scene holds what a check read: emptyCheckScene
// releases its meshes and clears it. Loads are serialised by packageLoadLock.
bool checkSceneToClear = false;
void emptyCheckScene();

// Where one load's input ended early (see PackageInputEnd).
struct InputEndNote {
    PackageInputEnd end;
    const PackageInflateScope* scope = nullptr;  // the load's, for its failed blocks
    // After a section's step: the first section in which the input ended, or
    // a block failed to load, is kept, with whether the source was used up
    // there (a cut file) or a block of it did not decode (its bytes are
    // there, the data is not). A block that claims more bytes than the file
    // still holds is the file cut inside it, though the reader goes on
    // after its size fields.
    void after(bool ended, PackageSource* source, const char* section)
    {
        if (end.section) return;
        if (ended) {
            end.section = section;
            end.cutShort =
                packageSourceRemaining(source) == 0 || (scope && scope->blockFailed() && scope->failedBlockRanOut());
        } else if (scope && scope->blockFailed()) {
            end.section = section;
            end.cutShort = scope->failedBlockRanOut();
        }
    }
};

thread_local PackageInputEnd lastInputEnd;

uint8_t readPackageSections(SceneContext* scene, const char* path, const uint8_t* data, int32_t length, uint32_t flags,
                            bool check, InputEndNote& note);

uint8_t readPackage(SceneContext* scene, const char* path, const uint8_t* data, int32_t length, uint32_t flags,
                    bool check)
{
    InputEndNote note;
    const uint8_t result = readPackageSections(scene, path, data, length, flags, check, note);
    // Published after the load (a load nested in it has published its own by then).
    lastInputEnd = result == kPackageLoadFailed ? PackageInputEnd{} : note.end;
    if (!check && lastInputEnd.section) {
        const char* name = displayName(path);
        if (lastInputEnd.cutShort)
            packageLog("Package %s is cut short: it ends inside its %s section\n", name, lastInputEnd.section);
        else packageLog("Package %s: a block of its %s section does not decode\n", name, lastInputEnd.section);
    }
    return result;
}

// The hooks a load installs before it reads; true when a memory package
// stands in for the file.
bool installLoadHooks()
{
    installMemoryPackageRead();
    // The recalculation of the closing passes (and later ones) shares its
    // per-object steps with the decode workers.
    setObjectRangeRunner(runObjectRanges);
    return memoryPackage.bytes != nullptr;
}

// The work state, the package path, the per-load resets, the tone-curve
// tables and the default ambient colour.
void resetSceneForLoad(SceneContext* scene, const char* path, uint32_t flags, bool check)
{
    resetSceneWorkState(scene);
    std::snprintf(scene->packagePath, sizeof scene->packagePath, "%s", path ? path : "");
    resetPerLoadState(scene, flags);
    if (!check) fillToneCurveTables();
    if (!(flags & kLoadKeepColours)) scene->ambient = {0.3f, 0.3f, 0.3f, 1.0f};
}

// The file at path (length < 1) or the bytes given; false, logged, when the
// file does not open and no memory package stands in for it.
bool openPackageSource(const char* path, const uint8_t* data, int32_t length, bool fromMemoryPackage, const char* name,
                       PackageSource& memorySource, PackageSource*& source)
{
    if (length < 1) {
        source = packageSourceOpen(path, "rb");
        if (!fromMemoryPackage && (!source || !source->file)) {
            packageLog("Cannot open package %s\n", name);
            packageSourceClose(source);
            return false;
        }
    } else {
        memorySource = packageSourceFromMemory(data, uint32_t(length));
        source = &memorySource;
    }
    return true;
}

// The header into h and the scene's header bytes; false (the source closed)
// when it announces a section layout this reader does not know.
bool readHeaderOf(Reader& r, PackageHeader& h, InputEndNote& note)
{
    const bool wholeHeader = packageSourceRemaining(r.source) >= uint64_t(kPackageHeaderSize);
    readPackageHeader(r.scene, &h, r.source);
    note.after(!wholeHeader, r.source, "header");
    int64_t announced = 0;
    if (const char* field = packageUnknownSection(h, &announced)) {
        packageLog("Package %s: %s is %lld; this reader knows no such section layout\n", r.name, field,
                   static_cast<long long>(announced));
        packageSourceClose(r.source);
        return false;
    }
    packageHeaderToBytes(h, r.scene->header);
    return true;
}

// The scene settings the header gives: texture-name and bump switches,
// render mode, raw blocks, tone-curve copies, scene option, skipped lights.
void applyHeaderSettings(Reader& r, const PackageHeader& h)
{
    SceneContext* scene = r.scene;
    scene->bumpUnitSwitch = h.deferredTextures >> 4;  // the Bump samplers' code (built-in effects)
    ScenePackageState& state = scene->package;
    state.textureNameSwitch = h.deferredTextures != 0 ? 1 : 0;
    scene->textureTables.nameFlagsOff = state.textureNameSwitch ? 0 : 1;
    state.deferredMarker = h.deferredTextures == 0 ? 1 : 0;
    int32_t renderMode = (r.flags & kLoadRenderMode2) ? 2 : h.renderMode;
    if (renderMode < 0 || renderMode > 3) renderMode = 0;  // the renderers know modes 0 to 3
    scene->renderMode = scene->renderModeInterior = scene->renderModeDynamic = renderMode;
    if (h.rawBlocks) blockReaderSetUncompressed(&r.block);
    scene->toneCurveCopies = h.toneCurveCopies;
    state.sceneOption = h.sceneOption;
    state.lightsSkipped = (r.flags & kLoadSkipLights) ? 1 : 0;
}

// The decode workers woken for threaded added objects, the scene cleared
// (with its textures only when the package brings its own), and the
// precalculation-copy and daylight-shadow settings.
void prepareSceneForSections(SceneContext* scene, const PackageHeader& h, uint32_t flags, bool check)
{
    // Threaded added objects: the decode workers wake while the scene clears.
    if (!check && h.addedObjectsVersion > 1 && packageObjectForm(h) != PackageObjectForm::Raw)
        announceObjectDecodeJobs();
    if (!(flags & kLoadNoClear) && !check) {
        clearScene(scene, h.texturesFormat > 0 ? 1 : 0);
        releaseNodeGraphs(scene);  // the graphs belong to the world objects just cleared
    }
    ScenePackageState& state = scene->package;
    state.reliefMapsEnabled = (flags & kLoadKeepPrecalcCopies) ? 1 : h.keepPrecalcCopies;
    if (h.daylightShadowMode <= 1) state.daylightShadowMode = h.daylightShadowMode;
}

// One pass over the content sections, in their order in the package.
struct SectionPass {
    Reader& r;
    const PackageHeader& h;
    InputEndNote& note;
    PackageInflateScope& inflate;
    bool check;

    // After a section: where the input ended or a block failed, if it did there.
    void after(const char* section) { note.after(r.ended, r.source, section); }
    // A block refused for its size ends the load: the sections after it read
    // nothing, the decode jobs already started finish, and the load fails.
    bool refused()
    {
        if (!inflate.refusedSection()) return false;
        r.ended = true;
        return true;
    }
};

// Text, preview, scripts, smoothing, links, keyframes (handed to the engine's
// keyframe store), camera, colours and vegetals (built by the vegetation
// generator, unless flag 0x2000). False when a block was refused.
bool readLeadingSections(SectionPass& p)
{
    Reader& r = p.r;
    const PackageHeader& h = p.h;
    readTextBlock(r, h);
    p.after("text");
    readPreview(r, h);
    p.after("preview");
    readScripts(r, h);
    p.after("scripts");
    readSmoothing(r, h);
    p.after("smoothing");
    readLinks(r, h);
    p.after("links");
    readKeyframesIntoScene(r.scene, r.source, &r.block, h, &r.ended);
    p.after("keyframes");
    if (p.refused()) return false;
    readCamera(r, h);
    p.after("camera");
    readColours(r, h);
    p.after("colours");
    readVegetalsSection(r.scene, r.source, &r.block, h, r.flags, &r.ended);
    p.after("vegetals");
    return !p.refused();
}

// World precalculation, lightmaps, world and added objects, added-object
// tags, lights, bone trees, node graphs, morph keys, then (after every decode
// job is done) LOD meshes and bone weights. result is 1 when the world
// precalculation was read and the lightmaps' stored count is not 0. False
// when a block was refused.
bool readObjectSections(SectionPass& p, uint8_t& result)
{
    Reader& r = p.r;
    const PackageHeader& h = p.h;
    SceneContext* scene = r.scene;
    if (readWorldPrecalcSection(scene, r.source, &r.block, h, &r.ended) >= 0) result = 1;
    p.after("world precalculation");
    if (p.refused()) return false;
    if (!readLightmapsSection(scene, r.source, h, &r.ended, nullptr)) result = 0;
    p.after("lightmaps");
    readWorldObjectsSection(scene, r.source, &r.block, h, &r.ended);
    p.after("world objects");
    if (p.refused()) return false;
    // Threaded records decode while the reader goes on.
    int firstAdded = (h.objectEncoding != 0) ? 0 : std::clamp(scene->addedCount, 0, kSceneAddedObjects);
    readAddedObjectsSection(scene, r.source, &r.block, h, r.flags, &r.ended);
    p.after("added objects");
    if (p.refused()) return false;
    readAddedTags(r, h);
    p.after("added-object tags");
    readLightsSection(scene, r.source, h, r.flags, &r.ended);
    p.after("lights");
    // The bone trees, then the node graphs, then the world morph keys.
    readBoneTreesSection(scene, r.source, h, &r.ended);
    p.after("bone trees");
    readNodeGraphsSection(scene, r.source, h, &r.ended);
    p.after("node graphs");
    readMorphKeysSection(scene, r.source, &r.block, h, &r.ended);
    p.after("morph keys");
    if (p.refused()) return false;
    // Every decode job done before anything refers to added objects. The
    // check scene is emptied first, while the jobs run.
    if (!p.check) {
        emptyCheckScene();
        finishThreadedAddedObjects(scene, h, r.flags, firstAdded);
    }
    // LOD meshes are decoded by jobs, then waited for.
    readLodMeshesSection(scene, r.source, h, r.flags, &r.ended);
    p.after("LOD meshes");
    if (p.refused()) return false;
    readBoneWeightsSection(scene, r.source, &r.block, h, &r.ended);
    p.after("bone weights");
    return !p.refused();
}

// Textures, then their preparation; bump maps, then theirs; the extra data
// block. (The check passes over the images: no texture section refuses a
// block.)
void readImageSections(SectionPass& p)
{
    Reader& r = p.r;
    const PackageHeader& h = p.h;
    SceneContext* scene = r.scene;
    const uint32_t flags = r.flags;
    scene->package.imageFileTextures = 0;
    const uint32_t textureFlags = p.check ? flags | kLoadSkipTextures : flags;
    if (readTexturesSection(scene, r.source, h, textureFlags, &r.ended) >= 0 && !p.check)
        prepareSceneTextures(scene, flags);
    p.after("textures");
    if (readBumpMapsSection(scene, r.source, h, textureFlags, &r.ended) >= 0 && !p.check)
        prepareSceneBumpMaps(scene, flags);
    p.after("bump maps");
    readExtraBlock(scene, r.source, h, flags, &r.ended);
    p.after("extra data");
}

void closeReader(Reader& r)
{
    packageSourceClose(r.source);
    freeDataBlock(&r.block);
}

uint8_t readPackageSections(SceneContext* scene, const char* path, const uint8_t* data, int32_t length, uint32_t flags,
                            bool check, InputEndNote& note)
{
    bool fromMemoryPackage = installLoadHooks();
    const char* name = displayName(path);
    resetSceneForLoad(scene, path, flags, check);

    PackageSource memorySource{};
    PackageSource* source = nullptr;
    if (!openPackageSource(path, data, length, fromMemoryPackage, name, memorySource, source))
        return kPackageLoadFailed;

    Reader r{scene, source, name, flags, {}};
    r.checking = check;
    blockReaderInit(&r.block);
    PackageInflateScope inflate(name, check);
    note.scope = &inflate;
    auto failRefused = [&]() {
        waitObjectDecodeJobs(scene);
        closeReader(r);
        return kPackageLoadFailed;
    };
    PackageHeader h{};
    if (!readHeaderOf(r, h, note)) return kPackageLoadFailed;
    applyHeaderSettings(r, h);
    prepareSceneForSections(scene, h, flags, check);

    SectionPass pass{r, h, note, inflate, check};
    if (!readLeadingSections(pass)) return failRefused();
    uint8_t result = 0;
    if (!readObjectSections(pass, result)) return failRefused();
    readImageSections(pass);

    // A load that stops after the extra data reads no stored files.
    if (flags & kLoadStopAfterExtra) {
        closeReader(r);
        return 1;
    }
    readStoredFiles(r, h);
    pass.after("stored files");
    if (pass.refused()) return failRefused();
    if (check) {  // nothing after the stored files is refused
        closeReader(r);
        return result;
    }
    readTrailer(r);

    // Close, dynamic-light settings, closing passes.
    closeReader(r);
    scene->fullDrawDynamicLight = 0;
    scene->niterRecursDynamicLight = 2;
    // The closing passes also write a save the scene asked for.
    return runPackageClosingPasses(scene, flags, result);
}

// The scene the checks read into: one for the process, made on first use and
// emptied after each check or, for a load with threaded added objects, while
// the load waits for its decode jobs (loads, and so checks, are serialised by
// packageLoadLock). It has no device. releasePackageCheckScene hands its
// storage back; the next check makes it again.
SceneContext* checkSceneStorage = nullptr;

// A check scene being made on a thread (makePackageCheckSceneAhead). The
// thread writes `made`, the scene it makes and the values its construction
// sets; they are read after the join, under packageLoadLock, and a process
// that ends without a check joins the thread at its exit.
struct CheckSceneMaker {
    std::thread thread;
    SceneContext* made = nullptr;
    ~CheckSceneMaker()
    {
        if (thread.joinable()) thread.join();
    }
};
CheckSceneMaker checkSceneMaker;
int checkScenesMade = 0;

// Under packageLoadLock: the scene made ahead becomes the check scene.
void takeCheckSceneMadeAhead()
{
    if (!checkSceneMaker.thread.joinable()) return;
    checkSceneMaker.thread.join();
    SceneContext* made = checkSceneMaker.made;
    checkSceneMaker.made = nullptr;
    if (!checkSceneStorage) checkSceneStorage = made;
    else deleteSceneContext(made);  // not reached: nothing makes one while one is held
}

SceneContext* checkScene()
{
    takeCheckSceneMadeAhead();
    if (!checkSceneStorage) {
        checkSceneStorage = newSceneContext();
        checkScenesMade++;
    }
    return checkSceneStorage;
}

void emptyCheckScene()
{
    if (!checkSceneToClear) return;
    checkSceneToClear = false;
    SceneContext* scratch = checkScene();
    // No decode job refers to the check scene: the check decodes no threaded
    // record and waits for its level-of-detail jobs.
    releaseUnworkedPackageMeshes(scratch);
    clearScene(scratch, 1);
    releaseScenePreview(&scratch->package);
    for (int n = 0; n < kSceneScriptTexts; n++) setScriptText(scratch, n, nullptr);
}

// The check before a load that clears its scene: the reader's pass over the
// package into the check scene (no device, nothing process-wide written).
// True when the package is refused (it cannot be opened, announces a section
// layout this reader does not know, or holds a block past its section's
// bound or the load's inflate limit); its lines are then logged as the load
// would log them, and the memory package is used up as by the load. Else
// the memory package is left as it was, for the load.
bool packageRefusedByCheck(const char* path, const uint8_t* data, int32_t length, uint32_t flags)
{
    SceneContext* scratch = checkScene();
    if (!scratch) return false;  // no memory for the check: the load finds what it finds
    emptyCheckScene();
    const MemoryPackage memory = memoryPackage;
    PackageLogCapture capture;
    const bool refused = readPackage(scratch, path, data, length, flags, true) == kPackageLoadFailed;
    if (!refused) memoryPackage = memory;
    checkSceneToClear = true;
    // The emptying (the scene's tables, walked whole) waits for the load's
    // decode jobs when the package has threaded added objects and the check
    // left no object, plant or stored file behind; else it is done now.
    PackageHeader h{};
    packageHeaderFromBytes(&h, scratch->header);
    const bool threaded = h.addedObjectsVersion > 1 && packageObjectForm(h) != PackageObjectForm::Raw;
    const bool holdsData = scratch->worldCount != 0 || scratch->addedCount != 0 || scratch->plantCount != 0 ||
                           scratch->packageFiles.count != 0;
    if (refused || !threaded || holdsData) emptyCheckScene();
    if (refused) capture.replay();
    return refused;
}

}  // namespace

uint8_t loadScenePackageData(SceneContext* scene, const char* path, const uint8_t* data, int32_t length, uint32_t flags)
{
    if (!scene) return kPackageLoadFailed;
    std::lock_guard<std::recursive_mutex> lock(packageLoadLock());
    // A package the load would refuse leaves the scene as it was: the check
    // finds it before anything is reset or cleared. A merge load (no clear)
    // adds to the scene as it goes and is not checked first.
    if (!(flags & kLoadNoClear) && packageRefusedByCheck(path, data, length, flags)) return kPackageLoadFailed;
    return readPackage(scene, path, data, length, flags, false);
}

uint8_t loadScenePackage(SceneContext* scene, const char* path, uint32_t flags)
{
    return loadScenePackageData(scene, path, nullptr, 0, flags);
}

bool scenePackageRefused(const char* path, uint32_t flags)
{
    std::lock_guard<std::recursive_mutex> lock(packageLoadLock());
    return packageRefusedByCheck(path, nullptr, 0, flags & ~kLoadNoClear);
}

void releasePackageCheckScene()
{
    std::lock_guard<std::recursive_mutex> lock(packageLoadLock());
    takeCheckSceneMadeAhead();
    if (!checkSceneStorage) return;
    emptyCheckScene();  // a check whose emptying waited for a load that did not come
    deleteSceneContext(checkSceneStorage);
    checkSceneStorage = nullptr;
}

bool packageCheckSceneHeld()
{
    std::lock_guard<std::recursive_mutex> lock(packageLoadLock());
    takeCheckSceneMadeAhead();
    return checkSceneStorage != nullptr;
}

void makePackageCheckSceneAhead()
{
    std::lock_guard<std::recursive_mutex> lock(packageLoadLock());
    if (checkSceneStorage || checkSceneMaker.thread.joinable()) return;
    checkScenesMade++;
    checkSceneMaker.thread = std::thread([] { checkSceneMaker.made = newSceneContext(); });
}

void takePackageCheckSceneMadeAhead()
{
    std::lock_guard<std::recursive_mutex> lock(packageLoadLock());
    takeCheckSceneMadeAhead();
}

int packageCheckScenesMade()
{
    std::lock_guard<std::recursive_mutex> lock(packageLoadLock());
    return checkScenesMade;
}

PackageInputEnd lastPackageInputEnd() { return lastInputEnd; }

uint8_t loadCheckedScenePackage(SceneContext* scene, const char* path, uint32_t flags)
{
    if (!scene) return kPackageLoadFailed;
    std::lock_guard<std::recursive_mutex> lock(packageLoadLock());
    return readPackage(scene, path, nullptr, 0, flags, false);
}
