// Texture managers and device textures: slots, uploads with 8.8 fixed-point
// resampling and mipmaps, sharing between slots, groups, and the device-level
// routines through which the rest of the program makes and frees textures.
#include <GL/glew.h>
#include <GL/glu.h>

#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "render/device/held_textures.h"
#include "render/device/render_device.h"

#include <sys/mman.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Further holders of shared GL textures and materials. Sharing a slot adds a
// holder; releasing one deletes the texture or the material only when no other
// holder is left, so that no slot ever names a deleted (or reused) texture.
std::unordered_map<uint32_t, int> extraTextureHolders;
std::unordered_map<TextureMaterial*, int> extraMaterialHolders;

template <typename Key>
bool dropLastHolder(std::unordered_map<Key, int>& extra, Key key)
{
    auto it = extra.find(key);
    if (it == extra.end()) return true;
    if (--it->second == 0) extra.erase(it);
    return false;
}

bool validSlotNumber(int n) { return n >= 0 && n < kTextureSlotCount; }

bool validUpload(int w, int h, const uint8_t* pixels, int sw, int sh)
{
    return w > 0 && h > 0 && sw > 0 && sh > 0 && pixels;
}

}  // namespace

uint32_t bindNewUploadTexture()
{
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    forgetTextureBindings();
    glEnable(GL_TEXTURE_2D);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    return name;
}

namespace {

// The start of every upload: the record's old texture dropped and its
// fields set, the unpack state cleared, and a new texture bound with its
// filters and wrap modes (its levels and maximum level are the caller's).
void startDeviceTexture(DeviceTexture* texture, int w, int h, bool clamp, bool mipmaps)
{
    releaseDeviceTexture(texture);  // a record uploaded again drops its old texture first
    texture->clamp = clamp ? 1 : 0;
    texture->mipmapped = mipmaps ? 1 : 0;
    texture->width = w;
    texture->height = h;
    texture->largestSide = w > h ? w : h;
    texture->material = nullptr;

    texture->glName = bindNewUploadTexture();
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    GLint wrap = clamp ? GL_CLAMP : GL_REPEAT;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
}

void unlinkRecord(TextureManager* manager, DeviceTexture* t)
{
    manager->cursor = t;
    if (t->previous) t->previous->next = t->next;
    else manager->head = t->next;
    if (t->next) t->next->previous = t->previous;
    else manager->tail = t->previous;
    manager->cursor = nullptr;
    manager->count--;
    manager->cachedIndex = -1;
}

int firstFreeSlot(const TextureManager* manager)
{
    if (!manager->slots) return 0;
    for (int n = 0; n < kTextureSlotCount; n++)
        if (!manager->slots[n]) return n;
    return -1;
}

// An upload kept back until its texture is first used: the source's pixels
// (sw x sh, 4 bytes each, shared with other held uploads), the sizes and
// flags of the upload, and what is done to a copy of the pixels first.
struct HeldTextureUpload {
    std::shared_ptr<const uint8_t> pixels;
    int64_t pixelBytes;
    int32_t w, h, sw, sh;
    int32_t flags;
    void (*prepare)(uint8_t* rgba, int64_t pixelCount);
    void (*fill)(uint8_t* rgba, int sw, int sh);  // with no pixels: writes them at the first use
    std::shared_ptr<const TextureLevels> levels;  // made ahead, or null
    bool sourceWritable = false;                  // the upload may write over its pixels when it is their last holder
};
// The largest source a fill may write (1 GiB of pixels).
constexpr int64_t kLargestFilledSource = int64_t(1) << 28;
// The held uploads by record; empty in the common case, so a look-up costs
// one test of the table's size.
std::unordered_map<const DeviceTexture*, HeldTextureUpload> heldUploads;
int uploadsMadeFromLevels = 0;

void dropHeldUpload(const DeviceTexture* texture)
{
    if (heldUploads.empty()) return;
    heldUploads.erase(texture);
    heldTextureUploadCount.store(int(heldUploads.size()), std::memory_order_relaxed);
}

// The slot's record as it is (a held upload stays held).
DeviceTexture* slotRecord(const TextureManager* manager, int n)
{
    if (!manager || !manager->slots || !validSlotNumber(n)) return nullptr;
    return manager->slots[n];
}

// Held uploads from this size on give their working copies' pages back to
// the system once made (the copies are the size of the texture's level 0).
constexpr int64_t kTrimAfterHeldUploadBytes = int64_t(4) << 20;

TextureMaterial* newMaterial()
{
    auto* m = new TextureMaterial;
    for (int k = 0; k < 4; k++) m->colour1[k] = m->colour2[k] = m->colour3[k] = 1.0f;
    m->power = 20;
    return m;
}

void setColour(float* colour, float r, float g, float b, float a)
{
    colour[0] = r;
    colour[1] = g;
    colour[2] = b;
    colour[3] = a;
}

// The rounded mean of each 2 x 2 block of a w x h image (both sides at least
// 2) of 4 bytes a texel, each byte apart, as GLU's halving of unsigned bytes.
void halveTexels(const uint8_t* in, int w, int h, uint8_t* out)
{
    const size_t row = size_t(w) * 4;
    const size_t halfRow = size_t(w / 2) * 4;
    for (int y = 0; y < h / 2; y++) {
        const uint8_t* a = in + size_t(2 * y) * row;
        const uint8_t* b = a + row;
        uint8_t* o = out + size_t(y) * halfRow;
        for (size_t x = 0; x < halfRow; x += 4)
            for (size_t k = 0; k < 4; k++) {
                const size_t i = 2 * x + k;
                o[x + k] = uint8_t((unsigned(a[i]) + a[i + 4] + b[i] + b[i + 4] + 2) / 4);
            }
    }
}

// A single row or column of 4-byte texels halved: the truncated mean of
// each pair, as GLU's one-dimensional halving.
void halveLineTexels(const uint8_t* in, int length, uint8_t* out)
{
    for (size_t x = 0; x < size_t(length / 2) * 4; x += 4)
        for (size_t k = 0; k < 4; k++) out[x + k] = uint8_t((unsigned(in[2 * x + k]) + in[2 * x + k + 4]) / 2);
}

bool powerOfTwoSide(int side) { return side > 0 && side <= (1 << 14) && (side & (side - 1)) == 0; }

}  // namespace

struct TextureLevels {
    int count = 0;  // with level 0, which is the source
    int widths[16] = {}, heights[16] = {};
    size_t offsets[16] = {};
    uint8_t* block = nullptr;
    size_t blockBytes = 0;

    TextureLevels() = default;
    TextureLevels(const TextureLevels&) = delete;
    TextureLevels& operator=(const TextureLevels&) = delete;
    ~TextureLevels()
    {
        if (block) munmap(block, blockBytes);
    }
};

std::shared_ptr<const TextureLevels> makeTextureLevels(const uint8_t* rgba, int w, int h)
{
    if (!rgba || !powerOfTwoSide(w) || !powerOfTwoSide(h)) return nullptr;
    auto levels = std::make_shared<TextureLevels>();
    size_t bytes = 0;
    for (int lw = w, lh = h;; lw = lw > 1 ? lw / 2 : 1, lh = lh > 1 ? lh / 2 : 1) {
        const int k = levels->count++;
        levels->widths[k] = lw;
        levels->heights[k] = lh;
        if (k > 0) {
            levels->offsets[k] = bytes;
            bytes += size_t(lw) * size_t(lh) * 4;
        }
        if (lw == 1 && lh == 1) break;
    }
    if (bytes == 0) return levels;  // a 1 x 1 source is its only level
    // A block of its own, so that its pages go back to the system as soon as
    // the upload lets it go, whatever the allocator keeps.
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    levels->block = static_cast<uint8_t*>(block);
    levels->blockBytes = bytes;
    for (int k = 1; k < levels->count; k++) {
        const uint8_t* in = k == 1 ? rgba : levels->block + levels->offsets[k - 1];
        uint8_t* out = levels->block + levels->offsets[k];
        const int pw = levels->widths[k - 1], ph = levels->heights[k - 1];
        if (pw > 1 && ph > 1) halveTexels(in, pw, ph, out);
        else halveLineTexels(in, pw > 1 ? pw : ph, out);
    }
    return levels;
}

int heldUploadsMadeFromLevels() { return uploadsMadeFromLevels; }

int textureLevelCount(const TextureLevels* levels) { return levels ? levels->count : 0; }

const uint8_t* textureLevelTexels(const TextureLevels* levels, int k, int* w, int* h)
{
    if (!levels || k < 1 || k >= levels->count) {
        if (w) *w = 0;
        if (h) *h = 0;
        return nullptr;
    }
    if (w) *w = levels->widths[k];
    if (h) *h = levels->heights[k];
    return levels->block + levels->offsets[k];
}

namespace {

}  // namespace

void TextureManager_construct(TextureManager* manager)
{
    std::memset(manager, 0, sizeof *manager);
    manager->cachedIndex = -1;
}

DeviceTexture* createTextureSlot(TextureManager* manager, int n)
{
    if (!validSlotNumber(n)) return nullptr;
    if (!manager->slots) manager->slots = new DeviceTexture*[kTextureSlotCount]();
    // The record a slot held goes with its texture, so that uploading into the
    // same slot again and again does not grow the list.
    freeTextureSlot(manager, n);
    auto* t = new DeviceTexture();
    t->slot = n;
    t->groupName = manager->groupName;
    t->previous = manager->tail;
    if (manager->tail) manager->tail->next = t;
    else manager->head = t;
    manager->tail = t;
    manager->count++;
    manager->slots[n] = t;
    manager->cachedIndex = -1;
    return t;
}

DeviceTexture* createTextureSlotFirstFree(TextureManager* manager)
{
    int n = firstFreeSlot(manager);
    return n < 0 ? nullptr : createTextureSlot(manager, n);
}

DeviceTexture* uploadTextureSlot(TextureManager* manager, int n, int w, int h, const uint8_t* pixels, int sw, int sh,
                                 int flags)
{
    if (!validSlotNumber(n) || !validUpload(w, h, pixels, sw, sh)) return nullptr;
    DeviceTexture* t = createTextureSlot(manager, n);
    uploadDeviceTexture(t, w, h, pixels, sw, sh, flags & kTextureAlpha, flags & kTextureClamp, flags & kTextureMipmaps);
    return t;
}

int addTexture(TextureManager* manager, int w, int h, const uint8_t* pixels, int sw, int sh, int flags)
{
    int n = firstFreeSlot(manager);
    if (n < 0 || !uploadTextureSlot(manager, n, w, h, pixels, sw, sh, flags)) return -1;
    return n;
}

DeviceTexture* shareTextureSlot(TextureManager* manager, int a, int b)
{
    if (!validSlotNumber(a) || a == b) return nullptr;
    const DeviceTexture* source = getTextureSlot(manager, b);
    if (!source) return nullptr;
    DeviceTexture from = *source;  // slot a's creation cannot touch slot b, but read it first all the same
    DeviceTexture* t = createTextureSlot(manager, a);
    t->clamp = from.clamp;
    t->largestSide = from.largestSide;
    t->width = from.width;
    t->height = from.height;
    t->mipmapped = from.mipmapped;
    t->groupName = from.groupName;
    t->material = from.material;
    t->glName = from.glName;
    t->shared = 1;
    if (t->glName) extraTextureHolders[t->glName]++;
    if (t->material) extraMaterialHolders[t->material]++;
    return t;
}

void updateTextureSlotRegion(TextureManager* manager, int n, int x, int y, int w, int h, const uint8_t* rgb)
{
    if (DeviceTexture* t = getTextureSlot(manager, n)) updateDeviceTextureRegion(t, x, y, w, h, rgb);
}

DeviceTexture* getTextureSlot(TextureManager* manager, int n)
{
    DeviceTexture* t = slotRecord(manager, n);
    if (t && !heldUploads.empty()) makeHeldTextureUpload(t);
    return t;
}

const DeviceTexture* peekTextureSlot(const TextureManager* manager, int n) { return slotRecord(manager, n); }

namespace {

// The record as uploadDeviceTexture leaves it, but without a GL texture, and
// the upload held for it.
DeviceTexture* holdRecord(TextureManager* manager, int n, HeldTextureUpload held)
{
    DeviceTexture* t = createTextureSlot(manager, n);
    const int flags = held.flags;
    t->clamp = (flags & kTextureClamp) ? 1 : 0;
    t->mipmapped = (flags & kTextureMipmaps) ? 1 : 0;
    t->width = held.w;
    t->height = held.h;
    t->largestSide = held.w > held.h ? held.w : held.h;
    t->material = nullptr;
    heldUploads[t] = std::move(held);
    heldTextureUploadCount.store(int(heldUploads.size()), std::memory_order_relaxed);
    return t;
}

}  // namespace

DeviceTexture* holdTextureSlotFill(TextureManager* manager, int n, int w, int h, int sw, int sh, int flags,
                                   void (*fill)(uint8_t* rgba, int sw, int sh))
{
    if (!validSlotNumber(n) || !fill || w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return nullptr;
    const int64_t count = int64_t(sw) * int64_t(sh);
    if (count > kLargestFilledSource) return nullptr;
    return holdRecord(manager, n, HeldTextureUpload{nullptr, count * 4, w, h, sw, sh, flags, nullptr, fill, nullptr});
}

DeviceTexture* holdTextureSlotUpload(TextureManager* manager, int n, int w, int h,
                                     std::shared_ptr<const uint8_t> pixels, int64_t pixelBytes, int sw, int sh,
                                     int flags, void (*prepare)(uint8_t* rgba, int64_t pixelCount),
                                     std::shared_ptr<const TextureLevels> levels, bool sourceWritable)
{
    if (!validSlotNumber(n) || !validUpload(w, h, pixels.get(), sw, sh)) return nullptr;
    if (pixelBytes < 0 || int64_t(sw) * int64_t(sh) > pixelBytes / 4) return nullptr;
    return holdRecord(manager, n,
                      HeldTextureUpload{std::move(pixels), pixelBytes, w, h, sw, sh, flags, prepare, nullptr,
                                        std::move(levels), sourceWritable});
}

namespace {

// True when a held upload is made from levels (given, or filtered at the
// upload): mipmapped, at the source's sides, both powers of two, and the
// driver takes level 1 at half the sides (the test gluBuild2DMipmaps makes
// before it halves the sides instead).
bool heldUploadTakesLevels(const HeldTextureUpload& held)
{
    if (!(held.flags & kTextureMipmaps) || held.w != held.sw || held.h != held.sh) return false;
    if (!powerOfTwoSide(held.w) || !powerOfTwoSide(held.h)) return false;
    const GLenum format = (held.flags & kTextureAlpha) ? GL_RGBA : GL_RGB;
    const int w1 = held.w > 1 ? held.w / 2 : 1, h1 = held.h > 1 ? held.h / 2 : 1;
    glTexImage2D(GL_PROXY_TEXTURE_2D, 1, GLint(format), w1, h1, 0, format, GL_UNSIGNED_BYTE, nullptr);
    GLint proxyWidth = 0;
    glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &proxyWidth);
    return proxyWidth != 0;
}

// The levels given with the upload when they are its source's: no fill or
// prepare between, and the source's sides.
bool givenLevelsFit(const HeldTextureUpload& held)
{
    const TextureLevels* levels = held.levels.get();
    return levels && !held.fill && !held.prepare && held.pixels && held.w == levels->widths[0] &&
           held.h == levels->heights[0];
}

// uploadDeviceTexture of a mipmapped texture at its source's sides with
// the levels below level 0 given: the same record, parameters and level
// uploads, none of them filtered or converted here. Every level is read as
// 4 bytes a texel; an RGB texture drops the fourth, as it would from an
// RGB copy, and the driver stores it without repacking the texels.
void uploadDeviceTextureLevels(DeviceTexture* texture, const uint8_t* rgba, const TextureLevels* levels, bool alpha,
                               bool clamp)
{
    const int w = levels->widths[0], h = levels->heights[0];
    startDeviceTexture(texture, w, h, clamp, true);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, textureMaxLevel(w, h, true));
    const GLint internalFormat = alpha ? GL_RGBA : GL_RGB;
    for (int k = 0; k < levels->count; k++)
        glTexImage2D(GL_TEXTURE_2D, k, internalFormat, levels->widths[k], levels->heights[k], 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, k == 0 ? rgba : levels->block + levels->offsets[k]);
}

// uploadDeviceTextureLevels with the levels filtered at the upload into the
// source's own storage, each over the one above it (a level's texel is
// written at or before the first texel it is filtered from, so the halving
// reads nothing it has overwritten): the same levels, with no block for
// them beside the source and the driver's new texture. The source is this
// upload's alone and is left holding the 1 x 1 level's texel first.
void uploadDeviceTextureLevelsInPlace(DeviceTexture* texture, uint8_t* rgba, int w, int h, bool alpha, bool clamp)
{
    startDeviceTexture(texture, w, h, clamp, true);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, textureMaxLevel(w, h, true));
    const GLint internalFormat = alpha ? GL_RGBA : GL_RGB;
    for (int k = 0, lw = w, lh = h;; k++) {
        glTexImage2D(GL_TEXTURE_2D, k, internalFormat, lw, lh, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        if (lw == 1 && lh == 1) break;
        if (lw > 1 && lh > 1) halveTexels(rgba, lw, lh, rgba);
        else halveLineTexels(rgba, lw > 1 ? lw : lh, rgba);
        lw = lw > 1 ? lw / 2 : 1;
        lh = lh > 1 ? lh / 2 : 1;
    }
}

}  // namespace

bool textureUploadHeld(const DeviceTexture* texture) { return !heldUploads.empty() && heldUploads.count(texture) != 0; }

void makeHeldTextureUpload(DeviceTexture* texture)
{
    if (!texture || heldUploads.empty()) return;
    auto it = heldUploads.find(texture);
    if (it == heldUploads.end()) return;
    auto held = std::make_unique<HeldTextureUpload>(std::move(it->second));
    heldUploads.erase(it);
    heldTextureUploadCount.store(int(heldUploads.size()), std::memory_order_relaxed);
    const uint8_t* source = held->pixels.get();
    std::vector<uint8_t> prepared;
    if (held->fill) {
        prepared.assign(size_t(held->pixelBytes), 0);
        held->fill(prepared.data(), held->sw, held->sh);
        source = prepared.data();
    } else if (held->prepare) {
        const int64_t count = int64_t(held->sw) * int64_t(held->sh);
        prepared.assign(source, source + size_t(count) * 4);
        held->prepare(prepared.data(), count);
        source = prepared.data();
    }
    // A mipmapped upload of a power-of-two source at its sides takes its
    // levels as gluBuild2DMipmaps would make them, made ahead or filtered
    // here, and sends them level by level; any other goes through GLU.
    // Levels filtered here go over the source once it is sent, when the
    // source is the upload's own (its working copy, or pixels given to be
    // written over that no one else holds): it is of no use afterwards.
    uint8_t* writable = nullptr;
    if (!prepared.empty()) writable = prepared.data();
    else if (held->sourceWritable && held->pixels.use_count() == 1) writable = const_cast<uint8_t*>(source);
    std::shared_ptr<const TextureLevels> levels;
    bool levelsInPlace = false;
    if (heldUploadTakesLevels(*held)) {
        if (givenLevelsFit(*held)) levels = held->levels;
        else if (writable) levelsInPlace = true;
        else levels = makeTextureLevels(source, held->w, held->h);
    }
    // The upload binds its texture and sets the unpack state; the caller
    // looked the slot up in the middle of its own GL work, so both are put
    // back afterwards. A material asked for meanwhile stays the record's.
    GLint active = 0, bound = 0, alignment = 4, rowLength = 0, skipRows = 0, skipPixels = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    glGetIntegerv(GL_UNPACK_SKIP_ROWS, &skipRows);
    glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &skipPixels);
    const GLboolean enabled = glIsEnabled(GL_TEXTURE_2D);
    TextureMaterial* material = texture->material;
    texture->material = nullptr;
    if (levels || levelsInPlace) uploadsMadeFromLevels++;
    if (levelsInPlace)
        uploadDeviceTextureLevelsInPlace(texture, writable, held->w, held->h, held->flags & kTextureAlpha,
                                         held->flags & kTextureClamp);
    else if (levels)
        uploadDeviceTextureLevels(texture, source, levels.get(), held->flags & kTextureAlpha,
                                  held->flags & kTextureClamp);
    else
        uploadDeviceTexture(texture, held->w, held->h, source, held->sw, held->sh, held->flags & kTextureAlpha,
                            held->flags & kTextureClamp, held->flags & kTextureMipmaps);
    texture->material = material;
    if (!enabled) glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, skipRows);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, skipPixels);
    glActiveTexture(GLenum(active));
    forgetTextureBindings();
    const bool large = held->pixelBytes >= kTrimAfterHeldUploadBytes;
    prepared = std::vector<uint8_t>();
    levels.reset();
    held.reset();  // the last holder of the source frees it
#if defined(__GLIBC__)
    if (large) malloc_trim(0);
#else
    (void)large;
#endif
}

void freeTextureSlot(TextureManager* manager, int n)
{
    DeviceTexture* t = slotRecord(manager, n);
    if (!t) return;
    releaseDeviceTexture(t);
    unlinkRecord(manager, t);
    delete t;
    manager->slots[n] = nullptr;
}

void freeTextureGroup(TextureManager* manager)
{
    if (!manager->slots) return;
    const char* group = manager->groupName;
    for (int n = 0; n < kTextureSlotCount; n++) {
        DeviceTexture* t = manager->slots[n];
        if (!t) continue;
        if (!group || (t->groupName && std::strcmp(t->groupName, group) == 0)) freeTextureSlot(manager, n);
    }
}

void freeTextureManager(TextureManager* manager)
{
    freeTextureGroup(manager);
    delete[] manager->slots;
    manager->slots = nullptr;
    DeviceTexture* t = manager->head;
    while (t) {
        DeviceTexture* next = t->next;
        releaseDeviceTexture(t);
        delete t;
        t = next;
    }
    manager->head = manager->tail = manager->cursor = nullptr;
    manager->count = 0;
    manager->cachedIndex = -1;
}

void bindTextureManager(TextureManager* manager, RenderDevice* device)
{
    manager->device = device;
    manager->groupName = nullptr;
}

void resampleTexturePixels(uint8_t* out, int w, int h, const uint8_t* pixels, int sw, int sh, bool alpha)
{
    int bytes = alpha ? 4 : 3;
    if (w == sw && h == sh) {
        size_t n = size_t(w) * size_t(h);
        if (alpha) {
            std::memcpy(out, pixels, n * 4);
        } else {
            for (size_t k = 0; k < n; k++) std::memcpy(out + k * 3, pixels + k * 4, 3);
        }
        return;
    }
    // Nearest neighbour: the row by integer division, the column from an
    // accumulator that grows by the 8.8 fixed-point step per pixel.
    uint64_t step = uint64_t(sw) * 256 / uint64_t(w);
    for (int y = 0; y < h; y++) {
        const uint8_t* row = pixels + size_t(int64_t(y) * sh / h) * size_t(sw) * 4;
        uint8_t* dst = out + size_t(y) * size_t(w) * size_t(bytes);
        uint64_t accumulator = 0;
        for (int x = 0; x < w; x++, accumulator += step)
            std::memcpy(dst + size_t(x) * size_t(bytes), row + size_t(accumulator >> 8) * 4, size_t(bytes));
    }
}

int textureMaxLevel(int w, int h, bool mipmaps)
{
    if (!mipmaps) return 1;
    int side = w < h ? w : h;
    int level = 0;
    while (side > 1) {  // floor(log2(side))
        side >>= 1;
        level++;
    }
    return level > 1 ? level : 1;
}

void uploadDeviceTexture(DeviceTexture* texture, int w, int h, const uint8_t* pixels, int sw, int sh, bool alpha,
                         bool clamp, bool mipmaps)
{
    if (!validUpload(w, h, pixels, sw, sh)) return;
    // An RGBA upload at the source's own size reads the source as it is; any
    // other is resampled (and stripped of alpha) into a buffer first.
    std::vector<uint8_t> buffer;
    const uint8_t* upload = pixels;
    if (!alpha || w != sw || h != sh) {
        buffer.resize(size_t(w) * size_t(h) * (alpha ? 4 : 3));
        resampleTexturePixels(buffer.data(), w, h, pixels, sw, sh, alpha);
        upload = buffer.data();
    }
    startDeviceTexture(texture, w, h, clamp, mipmaps);
    GLenum format = alpha ? GL_RGBA : GL_RGB;
    if (mipmaps) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, textureMaxLevel(w, h, mipmaps));
        gluBuild2DMipmaps(GL_TEXTURE_2D, GLint(format), w, h, format, GL_UNSIGNED_BYTE, upload);
    } else {
        // The driver sizes a texture's storage by its maximum level when
        // level 0 arrives: at level 0 it keeps that one level, at 1 it keeps
        // room for a chain no filter here reads (a third more). So level 0 is
        // uploaded under a maximum of 0 and the maximum set to 1 after it;
        // with the linear minifying filter only level 0 is ever sampled.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), w, h, 0, format, GL_UNSIGNED_BYTE, upload);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, textureMaxLevel(w, h, mipmaps));
    }
}

void updateDeviceTextureRegion(DeviceTexture* texture, int x, int y, int w, int h, const uint8_t* rgb)
{
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    forgetTextureBindings();
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture->glName);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb);
}

void releaseDeviceTexture(DeviceTexture* texture)
{
    dropHeldUpload(texture);  // an upload never made goes without a GL call
    if (texture->glName && dropLastHolder(extraTextureHolders, texture->glName)) {
        GLuint name = texture->glName;
        forgetTextureBindings();  // a deleted texture's units fall back to 0
        glDeleteTextures(1, &name);
    }
    if (texture->material && dropLastHolder(extraMaterialHolders, texture->material)) delete texture->material;
    texture->glName = 0;
    texture->material = nullptr;
    texture->shared = 0;
}

void discardTextureManager(TextureManager* manager)
{
    DeviceTexture* t = manager->head;
    while (t) {
        DeviceTexture* next = t->next;
        if (t->glName) dropLastHolder(extraTextureHolders, t->glName);
        if (t->material && dropLastHolder(extraMaterialHolders, t->material)) delete t->material;
        dropHeldUpload(t);
        delete t;
        t = next;
    }
    delete[] manager->slots;
    delete manager;
}

uint32_t deviceTextureGlName(const DeviceTexture* texture) { return texture->glName; }

void setMaterialColor1(TextureMaterial* material, float r, float g, float b, float a)
{
    if (material) setColour(material->colour1, r, g, b, a);
}

void setMaterialColor2(TextureMaterial* material, float r, float g, float b, float a)
{
    if (material) setColour(material->colour2, r, g, b, a);
}

void setMaterialColor3(TextureMaterial* material, float r, float g, float b, float a)
{
    if (material) setColour(material->colour3, r, g, b, a);
}

// ---- Device-level routines, all on the current scene manager ----

namespace {

// The device's options over an upload: sides reduced to the size limit
// (never rounded to powers of two), mipmaps and clamping added by options
// 88 and 89 (an option never set counts as on).
void applyUploadOptions(RenderDevice* device, int* w, int* h, int* flags)
{
    const int limit = getDeviceOption(device, 68);
    if (limit > 0) {
        if (*w > limit) *w = limit;
        if (*h > limit) *h = limit;
    }
    if (getDeviceOption(device, 88) != 0) *flags |= kTextureMipmaps;
    if (getDeviceOption(device, 89) != 0) *flags |= kTextureClamp;
}

}  // namespace

void setTextureImage(RenderDevice* device, int nt, int w, int h, const uint8_t* pixels, int sw, int sh, int flags)
{
    applyUploadOptions(device, &w, &h, &flags);
    uploadTextureSlot(device->sceneManager, nt, w, h, pixels, sw, sh, flags);
}

void setTextureImageAtFirstUse(RenderDevice* device, int nt, int w, int h, std::shared_ptr<const uint8_t> pixels,
                               int64_t pixelBytes, int sw, int sh, int flags,
                               void (*prepare)(uint8_t* rgba, int64_t pixelCount),
                               std::shared_ptr<const TextureLevels> levels, bool sourceWritable)
{
    applyUploadOptions(device, &w, &h, &flags);
    holdTextureSlotUpload(device->sceneManager, nt, w, h, std::move(pixels), pixelBytes, sw, sh, flags, prepare,
                          std::move(levels), sourceWritable);
}

void setTextureImageFilledAtFirstUse(RenderDevice* device, int nt, int w, int h, int sw, int sh, int flags,
                                     void (*fill)(uint8_t* rgba, int sw, int sh))
{
    applyUploadOptions(device, &w, &h, &flags);
    holdTextureSlotFill(device->sceneManager, nt, w, h, sw, sh, flags, fill);
}

void setTextureImageSquare(RenderDevice* device, int nt, int side, const uint8_t* pixels, int sourceSide, int flags)
{
    setTextureImage(device, nt, side, side, pixels, sourceSide, sourceSide, flags);
}

int addSquareTexture(RenderDevice* device, int side, const uint8_t* pixels, int sourceSide, int flags)
{
    int n = firstFreeSlot(device->sceneManager);
    if (n < 0 || !validUpload(side, side, pixels, sourceSide, sourceSide)) return -1;
    setTextureImageSquare(device, n, side, pixels, sourceSide, flags);
    return n;
}

void copyTextureSlot(RenderDevice* device, int a, int b) { shareTextureSlot(device->sceneManager, a, b); }

void freeDeviceTexture(RenderDevice* device, int nt) { freeTextureSlot(device->sceneManager, nt); }

void setStageTextureFilter(RenderDevice* device, bool linear)
{
    const int nt = device->textureStages[0];
    const DeviceTexture* t = nt >= 0 ? getTextureSlot(device->sceneManager, nt) : nullptr;
    if (!t || !t->glName) return;
    GLint previous = 0;
    forgetTextureBindings();
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, t->glName);
    const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
}

void freeTextures(RenderDevice* device) { freeTextureGroup(device->sceneManager); }

bool isTextureLoaded(const RenderDevice* device, int nt) { return slotRecord(device->sceneManager, nt) != nullptr; }

const char* getTextureGroupName(const RenderDevice* device) { return device->sceneManager->groupName; }

void setTextureGroupName(RenderDevice* device, const char* name) { device->sceneManager->groupName = name; }

TextureMaterial* getTextureMaterial(RenderDevice* device, int nt)
{
    DeviceTexture* t = slotRecord(device->sceneManager, nt);
    if (!t) return nullptr;
    if (!t->material) t->material = newMaterial();
    return t->material;
}

void setTextureManager(RenderDevice* device, TextureManager* manager)
{
    flushQuads(device);
    device->sceneManager = manager;
    for (TextureManager*& alias : device->sceneManagerAliases) alias = manager;
    bindTextureManager(manager, device);
}

void setLightmapTextureManager(RenderDevice* device, TextureManager* manager)
{
    flushQuads(device);
    device->lightmapManager = manager;
    for (TextureManager*& alias : device->lightmapManagerAliases) alias = manager;
    bindTextureManager(manager, device);
}
