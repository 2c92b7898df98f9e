// The reserved device textures, the noise texels, and the white scene texture
// with the upload from stored bytes.
#include "scene/builtin_textures.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <thread>

#include "assets/image_buffer.h"
#include "assets/png_image.h"
#include "assets/tiled_jpeg2000.h"
#include "render/device/held_textures.h"
#include "render/device/render_device.h"
#include "scene/scene_context.h"
#include "scene/texture_slots.h"
#include "scene/texture_uploads.h"

namespace {

// Texture options of render state 7.
constexpr int kTextureOptions = 7;
constexpr int kClampOn = 8, kClampOff = 9, kMipmapsOn = 15, kMipmapsOff = 16;

// splitmix32 from a fixed seed, one byte (the top one) per step: the bytes
// are uniform and independent enough for texture noise, and the table is
// computed by the compiler, so it is data of the program.
constexpr std::array<uint8_t, kNoiseByteCount> makeNoiseBytes()
{
    std::array<uint8_t, kNoiseByteCount> bytes{};
    uint32_t state = 0x4B52554Eu;
    for (int i = 0; i < kNoiseByteCount; i++) {
        state += 0x9E3779B9u;
        uint32_t z = state;
        z = (z ^ (z >> 16)) * 0x85EBCA6Bu;
        z = (z ^ (z >> 13)) * 0xC2B2AE35u;
        z ^= z >> 16;
        bytes[size_t(i)] = uint8_t(z >> 24);
    }
    return bytes;
}

constexpr std::array<uint8_t, kNoiseByteCount> kNoiseBytes = makeNoiseBytes();

std::vector<uint8_t> filled(int side, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    std::vector<uint8_t> px(size_t(side) * side * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
        px[i + 3] = a;
    }
    return px;
}

float clamp01(float v) { return std::fmin(std::fmax(v, 0.0f), 1.0f); }

float distanceFrom(int x, int y, int cx, int cy) { return std::sqrt(float((x - cx) * (x - cx) + (y - cy) * (y - cy))); }

// Calls f(x, y, pixel) for every pixel of a side x side image.
template <typename F>
std::vector<uint8_t> generated(int side, F f)
{
    std::vector<uint8_t> px(size_t(side) * side * 4);
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) f(x, y, &px[(size_t(y) * side + x) * 4]);
    return px;
}

struct ColourTexture {
    int number;
    uint8_t r, g, b;
};
constexpr ColourTexture kColourTextures[kColourTextureCount] = {{1090, 255, 0, 0},     {1091, 0, 255, 0},
                                                                {1092, 0, 0, 255},     {1093, 255, 0, 255},
                                                                {1094, 255, 128, 255}, {1095, 255, 255, 255}};

// 2,000,000 bytes were the fixed work buffer; the encoder's bound always fits.
constexpr int kWhiteTextureMaxSide = 1024;
// The side of the white scene texture the engine's set-up makes, whose PNG
// the preparation thread encodes.
constexpr int kSetUpWhiteSide = 128;

// The reserved textures whose pixels the preparation thread makes: every one
// of the table but the noise, whose texels follow the offsets of the last
// build at the upload, and the soft spot, a copy of an image the uploads
// keep for the whole run (the thread reads nothing that the program's exit
// destroys, so that an exit that comes before the uploads can wait for it).
constexpr int kPreparedNumbers[] = {kTextureWhite,
                                    kTextureBlack,
                                    kTextureDisc,
                                    kTextureHardDisc,
                                    kTextureSoftDisc,
                                    kTextureChecker,
                                    kTexturePurple,
                                    kTextureGrey,
                                    kTextureNormalLookup,
                                    1090,
                                    1091,
                                    1092,
                                    1093,
                                    1094,
                                    1095};
constexpr size_t kPreparedCount = std::size(kPreparedNumbers);

// What the thread makes. The thread writes the vectors until it ends; the
// main thread reads them only after joining it.
struct BuiltinTexturesAhead {
    std::thread thread;
    std::vector<uint8_t> pixels[kPreparedCount];
    std::vector<uint8_t> whitePng;  // the PNG of a kSetUpWhiteSide square; empty when the encode failed
    int taken = 0;                  // main thread only
    // A host that ends before the engine's set-up took them waits for the
    // thread here.
    ~BuiltinTexturesAhead()
    {
        if (thread.joinable()) thread.join();
    }
};
BuiltinTexturesAhead texturesAhead;

// The last white square's PNG and its side (main thread only): the set-up
// makes the same square twice, and the encoder gives the same bytes for a
// side every time.
std::vector<uint8_t> lastWhitePng;
int lastWhitePngSide = 0;

// The white s x s square as an RGB PNG (every byte 255: the alpha comes from
// the upload's alpha level, so that a lower alpha percent makes the white
// texture translucent), written into a work buffer of the encoder's bound;
// empty when memory runs out or the encode fails. Any thread.
std::vector<uint8_t> encodeWhiteSquarePng(int s)
{
    ImageBuffer image;
    image.width = image.height = s;
    image.pixels = static_cast<unsigned char*>(std::malloc(size_t(s) * s * 4));
    const size_t bound = pngEncodedBound(s, s, 3);
    auto* work = static_cast<unsigned char*>(std::malloc(bound));
    size_t length = 0;
    std::vector<uint8_t> png;
    if (image.pixels && work) {
        std::memset(image.pixels, 255, size_t(s) * s * 4);
        if (encodePNGMemoryRgb(&image, 0, work, bound, &length) == 0) png.assign(work, work + length);
    }
    imageBufferRelease(&image);
    std::free(work);
    return png;
}

void prepareBuiltinTexturesAhead()
{
    for (size_t k = 0; k < kPreparedCount; k++) texturesAhead.pixels[k] = builtinTexturePixels(kPreparedNumbers[k]);
    texturesAhead.whitePng = encodeWhiteSquarePng(kSetUpWhiteSide);
}

void joinBuiltinTexturePreparation()
{
    if (texturesAhead.thread.joinable()) texturesAhead.thread.join();
}

// The pixels of a reserved texture that the thread made, taken once; empty
// when it made none for that number.
std::vector<uint8_t> takePreparedPixels(int number)
{
    joinBuiltinTexturePreparation();
    for (size_t k = 0; k < kPreparedCount; k++)
        if (kPreparedNumbers[k] == number && !texturesAhead.pixels[k].empty()) {
            texturesAhead.taken++;
            return std::move(texturesAhead.pixels[k]);
        }
    return {};
}

// The white square's PNG: the last one made for that side, the thread's,
// else encoded here.
const std::vector<uint8_t>& whiteSquarePng(int s)
{
    if (lastWhitePngSide == s && !lastWhitePng.empty()) return lastWhitePng;
    joinBuiltinTexturePreparation();
    if (s == kSetUpWhiteSide && !texturesAhead.whitePng.empty()) {
        lastWhitePng = std::move(texturesAhead.whitePng);
        texturesAhead.whitePng = {};
        texturesAhead.taken++;
    } else {
        lastWhitePng = encodeWhiteSquarePng(s);
    }
    lastWhitePngSide = lastWhitePng.empty() ? 0 : s;
    return lastWhitePng;
}

// A reserved texture's pixels written at its first use into the zeroed
// source (sw x sh, its side), for a number the thread made nothing for.
template <int Number>
void fillReservedTexture(uint8_t* rgba, int sw, int sh)
{
    const std::vector<uint8_t> px = builtinTexturePixels(Number);
    if (px.size() == size_t(sw) * size_t(sh) * 4) std::memcpy(rgba, px.data(), px.size());
}

using ReservedFill = void (*)(uint8_t* rgba, int sw, int sh);

// The fill of every reserved texture whose pixels do not change during the
// run (all but the noise, which follows the texels of the last build).
ReservedFill reservedTextureFill(int number)
{
    switch (number) {
    case kTextureWhite: return fillReservedTexture<kTextureWhite>;
    case kTextureBlack: return fillReservedTexture<kTextureBlack>;
    case kTextureLight: return fillReservedTexture<kTextureLight>;
    case kTextureDisc: return fillReservedTexture<kTextureDisc>;
    case kTextureHardDisc: return fillReservedTexture<kTextureHardDisc>;
    case kTextureSoftDisc: return fillReservedTexture<kTextureSoftDisc>;
    case kTextureChecker: return fillReservedTexture<kTextureChecker>;
    case kTexturePurple: return fillReservedTexture<kTexturePurple>;
    case kTextureGrey: return fillReservedTexture<kTextureGrey>;
    case kTextureNormalLookup: return fillReservedTexture<kTextureNormalLookup>;
    case 1090: return fillReservedTexture<1090>;
    case 1091: return fillReservedTexture<1091>;
    case 1092: return fillReservedTexture<1092>;
    case 1093: return fillReservedTexture<1093>;
    case 1094: return fillReservedTexture<1094>;
    case 1095: return fillReservedTexture<1095>;
    default: return nullptr;
    }
}

// The upload of a reserved texture, made at its first use (the first frame
// draws none of them): from px when it holds the texture's pixels, else
// from its fill. The device's side limit and mipmap and clamp options apply
// here, as for an upload made now, so the texture, its record and its group
// are those of one.
void holdReservedUpload(RenderDevice* device, int number, std::vector<uint8_t> px)
{
    const int side = builtinTextureSide(number);
    if (side < 1) return;
    const int flags = builtinTextureHasAlpha(number) ? 1 : 0;
    const int64_t bytes = int64_t(side) * side * 4;
    if (int64_t(px.size()) == bytes) {
        auto holder = std::make_shared<const std::vector<uint8_t>>(std::move(px));
        std::shared_ptr<const uint8_t> pixels(holder, holder->data());
        setTextureImageAtFirstUse(device, number, side, side, std::move(pixels), bytes, side, side, flags, nullptr);
    } else if (ReservedFill fill = reservedTextureFill(number)) {
        setTextureImageFilledAtFirstUse(device, number, side, side, side, side, flags, fill);
    }
}

void upload(RenderDevice* device, int number)
{
    // The noise's texels are copied now: a later build may change them.
    holdReservedUpload(device, number,
                       number == kTextureNoise ? builtinTexturePixels(number) : takePreparedPixels(number));
}

// The white scene texture's texels (every byte 255), written at its first use.
void fillWhiteSceneTexels(uint8_t* rgba, int sw, int sh) { std::memset(rgba, 255, size_t(sw) * size_t(sh) * 4); }

// What uploadStoredSceneTexture (n, 100, 0, 0, 0, 0) makes of the white
// square's PNG, without decoding it: the PNG is an RGB image whose every
// byte is 255, so the decode gives s x s pixels of 255 with the alpha level
// 255 and no alpha channel, and the tone-curve copy of 255 is 255. The two
// device textures are held uploads made at their first use.
void setDecodedWhiteSceneTexture(SceneContext* scene, TextureSlot* slot, int n, int s)
{
    const size_t bytes = size_t(s) * size_t(s) * 4;
    auto* pixels = static_cast<uint8_t*>(std::malloc(bytes));
    if (!pixels) return;
    std::memset(pixels, 255, bytes);
    std::free(slot->pixels);
    slot->pixels = pixels;
    slot->width = slot->height = s;
    slot->alphaFlag = 0;
    slot->alphaPercent = 100;
    slot->toneCurveMode = 0;
    slot->gain = 0;
    RenderDevice* device = scene->device;
    if (!device) return;
    freeDeviceTexture(device, n);
    setTextureImageFilledAtFirstUse(device, n, s, s, s, s, 0, fillWhiteSceneTexels);
    freeDeviceTexture(device, kToneCurveCopyBase + n);
    setTextureImageFilledAtFirstUse(device, kToneCurveCopyBase + n, s, s, s, s, 1, fillWhiteSceneTexels);
}

}  // namespace

void startBuiltinTexturePreparation()
{
    if (texturesAhead.thread.joinable()) return;
    releaseBuiltinTexturePreparation();
    texturesAhead.thread = std::thread(prepareBuiltinTexturesAhead);
}

void releaseBuiltinTexturePreparation()
{
    joinBuiltinTexturePreparation();
    for (std::vector<uint8_t>& px : texturesAhead.pixels) px = {};
    texturesAhead.whitePng = {};
}

int builtinTexturesTakenFromPreparation() { return texturesAhead.taken; }

const uint8_t* builtinNoiseTable() { return kNoiseBytes.data(); }
int32_t noiseOffsetColumn = 41;
int32_t noiseOffsetRow = 19;
uint8_t noiseTexels[kNoiseByteCount * 4];

namespace {

// The offsets of the last build (row, column, each in 0..255); the restore
// rebuilds the texels from them instead of keeping a copy of the texels.
bool noiseBuilt = false;
int builtNoiseRow = 0;
int builtNoiseColumn = 0;

// Every byte of the texels: R of (r, c) is table byte (r, c), G is the R of
// ((r - dr) mod 256, (c - dc) mod 256), so that R of (r, c) lands as G of
// ((r + dr) mod 256, (c + dc) mod 256); B = A = 0.
void fillNoiseTexels(uint8_t* texels, int dr, int dc)
{
    for (int r = 0; r < kNoiseSide; r++) {
        const int r0 = (r - dr + kNoiseSide) % kNoiseSide;
        for (int c = 0; c < kNoiseSide; c++) {
            const int c0 = (c - dc + kNoiseSide) % kNoiseSide;
            uint8_t* t = &texels[(size_t(r) * kNoiseSide + c) * 4];
            t[0] = kNoiseBytes[size_t(r) * kNoiseSide + c];
            t[1] = kNoiseBytes[size_t(r0) * kNoiseSide + c0];
            t[2] = 0;
            t[3] = 0;
        }
    }
}

}  // namespace

void buildNoiseTexels()
{
    builtNoiseRow = ((noiseOffsetRow % kNoiseSide) + kNoiseSide) % kNoiseSide;
    builtNoiseColumn = ((noiseOffsetColumn % kNoiseSide) + kNoiseSide) % kNoiseSide;
    noiseBuilt = true;
    fillNoiseTexels(noiseTexels, builtNoiseRow, builtNoiseColumn);
}

void restoreNoiseTexels()
{
    if (noiseBuilt) fillNoiseTexels(noiseTexels, builtNoiseRow, builtNoiseColumn);
    else std::memset(noiseTexels, 0, sizeof noiseTexels);
}

int builtinTextureSide(int number)
{
    switch (number) {
    case kTextureWhite:
    case kTextureBlack: return 32;
    case kTextureNoise:
    case kTextureHardDisc:
    case kTextureSoftDisc:
    case kTextureNormalLookup: return 256;
    case kTextureLight:
    case kTextureChecker: return 128;
    case kTextureDisc: return 64;
    case kTexturePurple:
    case kTextureGrey: return 8;
    default:
        for (const ColourTexture& c : kColourTextures)
            if (c.number == number) return 16;
        return 0;
    }
}

bool builtinTextureHasAlpha(int number)
{
    return number == kTextureLight || number == kTextureDisc || number == kTextureHardDisc ||
           number == kTextureSoftDisc;
}

std::vector<uint8_t> builtinTexturePixels(int number)
{
    switch (number) {
    case kTextureWhite: return filled(32, 255, 255, 255, 255);
    case kTextureBlack: return filled(32, 0, 0, 0, 0);
    case kTextureNoise: return std::vector<uint8_t>(noiseTexels, noiseTexels + sizeof noiseTexels);
    case kTextureLight: {
        const uint8_t* spot = lightSpotImage();
        return std::vector<uint8_t>(spot, spot + 128 * 128 * 4);
    }
    case kTextureDisc:
        return generated(64, [](int x, int y, uint8_t* p) {
            p[0] = p[1] = p[2] = 255;
            p[3] = distanceFrom(x, y, 32, 32) / 32.0f <= 0.6f ? uint8_t(int(0.7f * 255.0f)) : 0;
        });
    case kTextureHardDisc:
        return generated(256, [](int x, int y, uint8_t* p) {
            const float v = 1.0f - clamp01(distanceFrom(x, y, 128, 128) / 128.0f);
            p[0] = p[1] = p[2] = p[3] = v > 0.5f ? 255 : 0;
        });
    case kTextureSoftDisc:
        return generated(256, [](int x, int y, uint8_t* p) {
            const float v = 1.0f - clamp01(distanceFrom(x, y, 128, 128) / 128.0f);
            p[0] = p[1] = p[2] = v > 0.5f ? 255 : 0;
            p[3] = uint8_t(int(v * v * 255.0f));
        });
    case kTextureChecker:
        return generated(128, [](int x, int y, uint8_t* p) {
            p[0] = p[1] = p[2] = (((y >> 5) + (x >> 5)) & 1) ? 170 : 100;
            p[3] = 255;
        });
    case kTexturePurple: return filled(8, 155, 40, 155, 255);
    case kTextureGrey: return filled(8, 128, 128, 128, 128);
    case kTextureNormalLookup:
        return generated(256, [](int c, int r, uint8_t* p) {
            float n[3] = {float(128 - c), float(128 - r), 128.0f};
            const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (int k = 0; k < 3; k++) p[k] = uint8_t(int(n[k] / len * 127.0f + 128.0f));
            p[3] = 255;
        });
    default:
        for (const ColourTexture& c : kColourTextures)
            if (c.number == number) return filled(16, c.r, c.g, c.b, 255);
        return {};
    }
}

void makeUsefulTextures(RenderDevice* device)
{
    if (!device) return;
    setTextureGroupName(device, "USEFULL");
    setRenderState(device, kTextureOptions, kMipmapsOn);
    upload(device, kTextureWhite);
    setRenderState(device, kTextureOptions, kMipmapsOff);
    upload(device, kTextureNoise);
    upload(device, kTextureBlack);
    upload(device, kTextureLight);
    setRenderState(device, kTextureOptions, kClampOn);
    upload(device, kTextureDisc);
    upload(device, kTextureHardDisc);
    // The soft disc's pixels are made with clamping off and uploaded clamped.
    setRenderState(device, kTextureOptions, kClampOff);
    std::vector<uint8_t> softDisc = takePreparedPixels(kTextureSoftDisc);
    setRenderState(device, kTextureOptions, kClampOn);
    holdReservedUpload(device, kTextureSoftDisc, std::move(softDisc));
    setRenderState(device, kTextureOptions, kClampOff);
    upload(device, kTextureChecker);
    upload(device, kTexturePurple);
    upload(device, kTextureGrey);
    upload(device, kTextureNormalLookup);
    setTextureGroupName(device, nullptr);
    setRenderState(device, kTextureOptions, kClampOff);
}

void makeColourTextures(RenderDevice* device)
{
    if (!device) return;
    setTextureGroupName(device, "USEFULL2");
    for (const ColourTexture& c : kColourTextures) upload(device, c.number);
}

void createWhiteSceneTexture(SceneContext* scene, int n, int s)
{
    TextureSlot* slot = scene ? textureSlotAt(&scene->textureTables, kTextureTableColour, n) : nullptr;
    if (!slot || s < 1 || s > kWhiteTextureMaxSide) return;
    const std::vector<uint8_t>& png = whiteSquarePng(s);
    const size_t length = png.size();
    auto* stored = length ? static_cast<uint8_t*>(std::malloc(length)) : nullptr;
    if (!stored) return;
    std::memcpy(stored, png.data(), length);
    std::free(slot->storedBytes);
    slot->inUse = 1;
    slot->width = slot->height = s;
    slot->storedBytes = stored;
    slot->storedSize = int32_t(length);
    slot->kind = 1;  // the stored-bytes flag
    setDecodedWhiteSceneTexture(scene, slot, n, s);
}

void uploadStoredSceneTexture(SceneContext* scene, int n, int alpha, int curve, int d, int e, int f)
{
    TextureSlot* slot = scene ? textureSlotAt(&scene->textureTables, kTextureTableColour, n) : nullptr;
    if (!slot || !slot->storedBytes || slot->storedSize <= 0) return;
    auto clampTo = [](int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); };
    alpha = clampTo(alpha, 0, 100);
    d = clampTo(d, 0, 15);
    e = clampTo(e, 0, 15);
    f = clampTo(f, 0, 15);
    const int level = alpha * 255 / 100;
    ImageBuffer image;
    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const bool png = slot->storedSize >= 8 && std::memcmp(slot->storedBytes, kPngSignature, 8) == 0;
    if (png) decodePNGMemory(slot->storedBytes, size_t(slot->storedSize), &image, kPngAlphaLevel, level);
    else decodeTiledJpeg2000Alpha(slot->storedBytes, size_t(slot->storedSize), &image, kPngAlphaLevel, level);
    if (!image.pixels || image.width < 1 || image.height < 1 || image.isGrey) {
        imageBufferRelease(&image);
        return;
    }
    std::free(slot->pixels);
    slot->pixels = image.pixels;
    const size_t count = size_t(image.width) * image.height;
    if (!image.hasAlpha)
        for (size_t i = 0; i < count; i++) slot->pixels[i * 4 + 3] = uint8_t(level);
    slot->width = image.width;
    slot->height = image.height;
    slot->alphaFlag = uint8_t(image.hasAlpha ? 1 : 0);
    slot->alphaPercent = uint8_t(alpha);
    slot->toneCurveMode = uint8_t(curve);
    slot->gain = int16_t(d + 16 * e + 256 * f);
    RenderDevice* device = scene->device;
    if (!device) return;
    const int flags = (alpha != 100 || image.hasAlpha) ? 1 : 0;
    freeDeviceTexture(device, n);
    setTextureImage(device, n, image.width, image.height, slot->pixels, image.width, image.height, flags);
    // The tone-curve copy goes where every other upload puts it and the
    // release frees it: 2048 + n.
    std::vector<uint8_t> tone(count * 4);
    for (size_t i = 0; i < count; i++) {
        for (int k = 0; k < 3; k++) {
            const float c = float(slot->pixels[i * 4 + k]) / 255.0f;
            tone[i * 4 + k] = uint8_t(int(c * c * c * c * 255.0f));
        }
        tone[i * 4 + 3] = slot->pixels[i * 4 + 3];
    }
    freeDeviceTexture(device, kToneCurveCopyBase + n);
    setTextureImage(device, kToneCurveCopyBase + n, image.width, image.height, tone.data(), image.width, image.height,
                    1);
}
