// Texture pixel and script image natives: single pixels of the texture
// scene's texture and bump slots (peek and poke), whole pixel blocks to and
// from char* variables, slots made from script bytes, the script image
// table, the built-in noise texture, bump floods and slot releases.
//
// Every slot, entry and noise number is checked against its table and every
// pixel coordinate against the slot's size: a bad one gives the native's
// failure value (0 for reads) with nothing changed. Block copies move
// w x h x bytes-per-pixel bytes only when that fits both the slot's pixel
// copy and the variable's buffer. Variables are named by the script and must
// be char* texts with a buffer.
#include <cstdlib>
#include <cstring>
#include <string>

#include "natives/acting_context.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/script_images.h"
#include "scene/builtin_textures.h"
#include "scene/scene_context.h"
#include "scene/texture_slot_release.h"
#include "scene/texture_slots.h"
#include "scene/texture_uploads.h"

namespace {

// Each entry owns its pixels, a heap block given back with std::free. The size fields can outlive
// the pixels, so readers test the pointer as well.
ImageBuffer imageTable[kScriptImageCount];

// Null stands both for a number without a slot and for a slot not in use, so callers need a single
// test.
TextureSlot* slotOf(SceneContext* scene, int table, int n)
{
    TextureSlot* s = textureSlotAt(sceneTextureTables(scene), table, n);
    return s && s->inUse ? s : nullptr;
}
// Both lookups go through textureSceneOrCurrent, as markPending does, so an edit and its upload
// mark land in the same scene.
TextureSlot* texSlot(int n) { return slotOf(textureSceneOrCurrent(), kTextureTableColour, n); }
TextureSlot* bumpSlot(int n) { return slotOf(textureSceneOrCurrent(), kTextureTableBump, n); }

// Only raises a flag and uploads nothing itself; a number without a mark is passed over. Call it
// after the pixels are written.
void markPending(int n, int table)
{
    if (int32_t* mark =
            pendingUploadMark(sceneTextureTables(textureSceneOrCurrent()), n, table == kTextureTableBump ? 1 : 0))
        *mark = 1;
}

bool sized(const TextureSlot* s) { return s && s->width > 0 && s->height > 0; }
// Widened before multiplying, so the product is not formed in int. The slot must not be null, and
// its sides should have passed sized(), since a negative side would turn into a huge count.
size_t slotBytes(const TextureSlot* s, int bpp) { return (size_t)s->width * (size_t)s->height * (size_t)bpp; }
bool inRange(const TextureSlot* s, int x, int y) { return x >= 0 && y >= 0 && x < s->width && y < s->height; }

// The slot's pixel copy; an in-use slot whose copy was released gets a new
// zeroed one of its size (false when it has no size or memory runs out).
bool ensurePixels(TextureSlot* s, int bpp)
{
    if (s->pixels) return true;
    if (!sized(s)) return false;
    // The former image does not come back: a poke into a released 64 x 64 colour slot gets 16384
    // zero bytes and sets one pixel among them. calloc matches the std::free used on slot pixels
    // elsewhere.
    s->pixels = (uint8_t*)std::calloc(slotBytes(s, bpp), 1);
    return s->pixels != nullptr;
}

// w x h x bpp as a byte count; 0 for a non-positive or oversized block.
size_t blockBytes(int w, int h, int bpp)
{
    if (w <= 0 || h <= 0) return 0;
    // Multiplied in 64 bits so that large script values cannot overflow before the limit is
    // tested. The limit counts pixels, not bytes: 256 x 128 at 4 bytes is 32768 pixels and returns
    // 131072.
    const int64_t n = (int64_t)w * h;
    if (n > kImageMaxPixels) return 0;
    return (size_t)n * (size_t)bpp;
}

// ---- slot sizes ----

int32_t isTextureUsed(ScriptVariable* p) { return texSlot(p[0].intValue) ? 1 : 0; }
int32_t isBumpUsed(ScriptVariable* p) { return bumpSlot(p[0].intValue) ? 1 : 0; }
int32_t getTextureX(ScriptVariable* p)
{
    TextureSlot* s = texSlot(p[0].intValue);
    return s ? s->width : 0;
}
int32_t getTextureY(ScriptVariable* p)
{
    TextureSlot* s = texSlot(p[0].intValue);
    return s ? s->height : 0;
}
int32_t getBumpX(ScriptVariable* p)
{
    TextureSlot* s = bumpSlot(p[0].intValue);
    return s ? s->width : 0;
}
int32_t getBumpY(ScriptVariable* p)
{
    TextureSlot* s = bumpSlot(p[0].intValue);
    return s ? s->height : 0;
}
// These two read the current scene, not the texture scene.
int32_t getTextureWidth(ScriptVariable* p)
{
    TextureSlot* s = slotOf(currentScene, kTextureTableColour, p[0].intValue);
    return s ? s->width : 0;
}
int32_t getTextureHeight(ScriptVariable* p)
{
    TextureSlot* s = slotOf(currentScene, kTextureTableColour, p[0].intValue);
    return s ? s->height : 0;
}

// ---- peeks and pokes ----

int peekChannel(ScriptVariable* p, int channel)
{
    TextureSlot* s = texSlot(p[0].intValue);
    // A peek never allocates: a slot whose copy was released reads as 0, the same as a coordinate
    // outside it.
    if (!s || !s->pixels || !inRange(s, p[1].intValue, p[2].intValue)) return 0;
    // In a slot 16 wide, channel 2 of pixel (3, 2) is byte (3 + 2 * 16) * 4 + 2 = 142.
    return s->pixels[((size_t)p[1].intValue + (size_t)p[2].intValue * (size_t)s->width) * 4 + (size_t)channel];
}
int32_t peekR(ScriptVariable* p) { return peekChannel(p, 0); }
int32_t peekG(ScriptVariable* p) { return peekChannel(p, 1); }
int32_t peekB(ScriptVariable* p) { return peekChannel(p, 2); }
int32_t peekA(ScriptVariable* p) { return peekChannel(p, 3); }
int32_t peekBump(ScriptVariable* p)
{
    TextureSlot* s = bumpSlot(p[0].intValue);
    if (!s || !s->pixels || !inRange(s, p[1].intValue, p[2].intValue)) return 0;
    // Bump maps hold one byte per texel, so the index has no channel and no factor of 4.
    return s->pixels[(size_t)p[1].intValue + (size_t)p[2].intValue * (size_t)s->width];
}

// Stores `count` channels from `first` on, the values in cells 3, 4, ...
void pokeChannels(ScriptVariable* p, int first, int count)
{
    const int n = p[0].intValue;
    TextureSlot* s = texSlot(n);
    // The range is tested before ensurePixels, so a bad coordinate does not cause an allocation.
    if (!s || !inRange(s, p[1].intValue, p[2].intValue) || !ensurePixels(s, 4)) return;
    uint8_t* px = s->pixels + ((size_t)p[1].intValue + (size_t)p[2].intValue * (size_t)s->width) * 4;
    // Values are counted from cell 3 whatever the first channel is: pokeB writes channel 2 from
    // cell 3. Only the low eight bits are kept, so 256 stores 0 and -1 stores 255. first + count
    // must not exceed 4, or the write runs into the next pixel.
    for (int c = 0; c < count; c++) px[first + c] = (uint8_t)(p[3 + c].intValue & 0xff);
    markPending(n, kTextureTableColour);
}
int32_t pokeR(ScriptVariable* p)
{
    pokeChannels(p, 0, 1);
    return 0;
}
int32_t pokeG(ScriptVariable* p)
{
    pokeChannels(p, 1, 1);
    return 0;
}
int32_t pokeB(ScriptVariable* p)
{
    pokeChannels(p, 2, 1);
    return 0;
}
int32_t pokeA(ScriptVariable* p)
{
    pokeChannels(p, 3, 1);
    return 0;
}
// Three channels from red on; the pixel's alpha byte keeps its value.
int32_t pokeRGB(ScriptVariable* p)
{
    pokeChannels(p, 0, 3);
    return 0;
}
int32_t pokeRGBA(ScriptVariable* p)
{
    pokeChannels(p, 0, 4);
    return 0;
}
int32_t pokeBump(ScriptVariable* p)
{
    const int n = p[0].intValue;
    TextureSlot* s = bumpSlot(n);
    // One byte per texel here, so a released copy is recreated at a quarter of the size a colour
    // slot would need.
    if (!s || !inRange(s, p[1].intValue, p[2].intValue) || !ensurePixels(s, 1)) return 0;
    s->pixels[(size_t)p[1].intValue + (size_t)p[2].intValue * (size_t)s->width] = (uint8_t)(p[3].intValue & 0xff);
    markPending(n, kTextureTableBump);
    return 0;
}

// ---- block copies ----

// Copies w x h pixels between slot `n` of `table` and the variable the
// script names in cell 1: toSlot from the variable into the slot. Nothing
// unless the block fits both the slot's copy and the variable's buffer.
bool copyBlock(ScriptVariable* p, int table, bool toSlot)
{
    const int bpp = textureTableBytesPerPixel(table);
    TextureSlot* s = slotOf(textureSceneOrCurrent(), table, p[0].intValue);
    if (!s) return false;
    int64_t capacity = 0;
    char* buffer = namedTextBuffer(&p[1], &capacity);
    // The block is one run of bytes from the start of the slot, not a rectangle placed inside it:
    // 2 x 2 colour pixels are 16 bytes, which is the whole first row of a slot 4 wide. Rows line
    // up only when w equals the slot's width.
    const size_t bytes = blockBytes(p[2].intValue, p[3].intValue, bpp);
    if (!buffer || bytes == 0 || bytes > (size_t)capacity || !sized(s) || bytes > slotBytes(s, bpp)) return false;
    // Comes after the size tests so that a refused copy allocates nothing. Reading from a slot
    // whose copy was released therefore fills the variable with zeros.
    if (!ensurePixels(s, bpp)) return false;
    if (toSlot) std::memcpy(s->pixels, buffer, bytes);
    else std::memcpy(buffer, s->pixels, bytes);
    // True only when bytes were really moved; the flood natives rely on this to decide whether to
    // raise the upload mark.
    return true;
}
int32_t getDataTexture(ScriptVariable* p)
{
    copyBlock(p, kTextureTableColour, false);
    return 0;
}
int32_t getDataBump(ScriptVariable* p)
{
    copyBlock(p, kTextureTableBump, false);
    return 0;
}
// Changes the slot's bytes without raising the upload mark, so a script can make several changes
// and then call updateTextureWith once. floodTexture does both steps together.
int32_t setDataTexture(ScriptVariable* p)
{
    copyBlock(p, kTextureTableColour, true);
    return 0;
}
int32_t setDataBump(ScriptVariable* p)
{
    copyBlock(p, kTextureTableBump, true);
    return 0;
}

// Raises the mark for texture slot nt and leaves its pixels alone; the second half of a
// setDataTexture.
int32_t updateTextureWith(ScriptVariable* p)
{
    markPending(p[0].intValue, kTextureTableColour);
    return 0;
}
// The same for a bump slot, after setDataBump.
int32_t updateBumpWith(ScriptVariable* p)
{
    markPending(p[0].intValue, kTextureTableBump);
    return 0;
}

// Replaces the whole image from a char* variable and marks it. The size must equal the slot's
// exactly, which makes copyBlock's plain run of bytes a complete image with its rows in place.
int32_t floodTexture(ScriptVariable* p)
{
    TextureSlot* s = texSlot(p[0].intValue);
    if (!s || p[2].intValue != s->width || p[3].intValue != s->height) return 0;
    if (copyBlock(p, kTextureTableColour, true)) markPending(p[0].intValue, kTextureTableColour);
    return 0;
}

// Nearest-pixel fill of the whole slot from an RGBA image entry.
int32_t floodTextureImage(ScriptVariable* p)
{
    const int n = p[0].intValue;
    TextureSlot* s = texSlot(n);
    const ImageBuffer* img = scriptImageAt(p[1].intValue);
    // Grey entries are refused because the fill below reads four bytes per pixel, which would run
    // past the end of a one-byte-per-pixel buffer.
    if (!s || !img || !img->pixels || img->isGrey || img->width <= 0 || img->height <= 0) return 0;
    if (!sized(s) || !ensurePixels(s, 4)) return 0;
    fillNearest(s->pixels, s->width, s->height, img->pixels, img->width, img->height, 4);
    markPending(n, kTextureTableColour);
    return 0;
}

// A new zero-filled copy of w x h pixels, the stored files released, and the
// slot uploaded again at once.
int32_t resizeTexture(ScriptVariable* p)
{
    const int n = p[0].intValue;
    TextureSlot* s = texSlot(n);
    const size_t bytes = blockBytes(p[1].intValue, p[2].intValue, 4);
    if (!s || bytes == 0) return 0;
    // Allocated before anything is released, so when memory runs out the slot keeps its old image
    // and size.
    uint8_t* fresh = (uint8_t*)std::calloc(bytes, 1);
    if (!fresh) return 0;
    std::free(s->pixels);
    s->pixels = fresh;
    s->width = p[1].intValue;
    s->height = p[2].intValue;
    std::free(s->storedBytes);
    std::free(s->storedBytes2);
    // Pointers and sizes are cleared together, so a later release finds null, which std::free
    // ignores.
    s->storedBytes = s->storedBytes2 = nullptr;
    s->storedSize = s->storedSize2 = 0;
    // Uploads directly instead of through markPending, and must come last, once the new pixels and
    // size are in the slot.
    reuploadTexture(textureSceneOrCurrent(), n);
    return 0;
}

// Makes texture nt from w x h RGBA pixels in the named variable. Unlike the flood natives it asks
// neither for a slot in use nor for a matching size; the buffer only has to be large enough, 8192
// bytes for 64 x 32.
int32_t initTexture(ScriptVariable* p)
{
    int64_t capacity = 0;
    char* buffer = namedTextBuffer(&p[1], &capacity);
    const size_t bytes = blockBytes(p[2].intValue, p[3].intValue, 4);
    if (!buffer || bytes == 0 || bytes > (size_t)capacity) return 0;
    setTextureFromPixels(textureSceneOrCurrent(), p[0].intValue, (const uint8_t*)buffer, p[2].intValue, p[3].intValue);
    return 0;
}

// Makes bump slot nt from w x h bytes of the named variable, replacing whatever it held. The
// result is marked for upload.
int32_t initBump(ScriptVariable* p)
{
    const int n = p[0].intValue;
    // Looked up without the in-use test of bumpSlot, because this native may fill a slot that is
    // still free.
    TextureSlot* s = textureSlotAt(sceneTextureTables(textureSceneOrCurrent()), kTextureTableBump, n);
    int64_t capacity = 0;
    char* buffer = namedTextBuffer(&p[1], &capacity);
    const size_t bytes = blockBytes(p[2].intValue, p[3].intValue, 1);
    if (!s || !buffer || bytes == 0 || bytes > (size_t)capacity) return 0;
    // The slot needs a block of its own: it frees its pixels later, while the buffer belongs to
    // the script variable. Copying before the old data is freed also keeps the slot whole if
    // memory runs out.
    uint8_t* copy = (uint8_t*)std::malloc(bytes);
    if (!copy) return 0;
    std::memcpy(copy, buffer, bytes);
    std::free(s->pixels);
    std::free(s->storedBytes);
    std::free(s->storedBytes2);
    s->storedBytes = s->storedBytes2 = nullptr;
    s->storedSize = s->storedSize2 = 0;
    s->pixels = copy;
    s->width = p[2].intValue;
    s->height = p[3].intValue;
    // Set once the pixels and size are valid; from here on bumpSlot finds the slot.
    s->inUse = 1;
    markPending(n, kTextureTableBump);
    return 0;
}

// ---- the script image table ----

int imageChannel(ScriptVariable* p, int channel)
{
    const ImageBuffer* img = scriptImageAt(p[0].intValue);
    const int x = p[1].intValue, y = p[2].intValue;
    // The pointer test is needed beside the size test, because a freed entry keeps its width and
    // height.
    if (!img || !img->pixels || x < 0 || y < 0 || x >= img->width || y >= img->height) return 0;
    const size_t at = (size_t)x + (size_t)y * (size_t)img->width;
    // Channel -1 asks for the grey value. Each kind of entry answers only its own getters: a
    // colour getter on a grey entry gives 0, and so does getImageGray on an RGBA entry.
    if (channel < 0) return img->isGrey ? img->pixels[at] : 0;
    return img->isGrey ? 0 : img->pixels[at * 4 + (size_t)channel];
}
int32_t getImageR(ScriptVariable* p) { return imageChannel(p, 0); }
int32_t getImageG(ScriptVariable* p) { return imageChannel(p, 1); }
int32_t getImageB(ScriptVariable* p) { return imageChannel(p, 2); }
int32_t getImageA(ScriptVariable* p) { return imageChannel(p, 3); }
int32_t getImageGray(ScriptVariable* p) { return imageChannel(p, -1); }

// The entry must not be null. Gives 0 for an entry without a size, which copyImage treats as
// nothing to copy.
size_t imageBytes(const ImageBuffer* img) { return blockBytes(img->width, img->height, img->isGrey ? 1 : 4); }

// Copies entry n's raw pixels into the named variable. Gives -1 only when the variable offers no
// buffer; 0 also covers an empty entry or one too large for the buffer, so it does not prove that
// bytes were copied.
int32_t copyImage(ScriptVariable* p)
{
    int64_t capacity = 0;
    char* buffer = namedTextBuffer(&p[1], &capacity);
    if (!buffer) return -1;
    const ImageBuffer* img = scriptImageAt(p[0].intValue);
    if (!img || !img->pixels) return 0;
    const size_t bytes = imageBytes(img);
    if (bytes == 0 || bytes > (size_t)capacity) return 0;
    std::memcpy(buffer, img->pixels, bytes);
    return 0;
}

// Replaces entry n with w x h pixels from the named variable, grey at one byte each when the last
// argument is not 0, otherwise RGBA at four. Gives -1 for a bad entry number or a variable without
// a usable buffer.
int32_t copyToImage(ScriptVariable* p)
{
    ImageBuffer* img = scriptImageAt(p[0].intValue);
    if (!img) return -1;
    int64_t capacity = 0;
    bool missing = false;
    char* buffer = namedTextBuffer(&p[1], &capacity, &missing);
    // An unknown variable name leaves the entry untouched, whereas a variable that exists but has
    // no text buffer is dealt with further down, after the entry has been resized.
    if (missing) return -1;
    const int w = p[2].intValue, h = p[3].intValue, grey = p[4].intValue != 0;
    const size_t bytes = blockBytes(w, h, grey ? 1 : 4);
    // The old pixels go before the size changes, so the new size never describes the old, perhaps
    // smaller, block.
    freeScriptImage(p[0].intValue);
    img->width = w;
    img->height = h;
    img->isGrey = grey;
    img->hasAlpha = 0;
    // An empty or oversized block leaves the entry with the size asked for and no pixels; the
    // result is still 0.
    if (bytes == 0) return 0;
    // Zeroed because the copy may not follow: a buffer shorter than the block leaves an image of
    // zeros and still returns 0.
    img->pixels = (unsigned char*)std::calloc(bytes, 1);
    if (!buffer) return -1;  // the entry keeps its new size and an unfilled buffer
    if (img->pixels && bytes <= (size_t)capacity) std::memcpy(img->pixels, buffer, bytes);
    return 0;
}

// Drops the pixels only, so valueImageW and valueImageH go on giving the old size.
int32_t freeImage(ScriptVariable* p)
{
    freeScriptImage(p[0].intValue);
    return 0;
}
// 0 for a grey entry and 1 for RGBA; a number outside the table also gives 1.
int32_t typeImage(ScriptVariable* p)
{
    const ImageBuffer* img = scriptImageAt(p[0].intValue);
    return img && img->isGrey ? 0 : 1;
}
int32_t valueImageW(ScriptVariable* p)
{
    const ImageBuffer* img = scriptImageAt(p[0].intValue);
    return img ? img->width : 0;
}
int32_t valueImageH(ScriptVariable* p)
{
    const ImageBuffer* img = scriptImageAt(p[0].intValue);
    return img ? img->height : 0;
}

// ---- noise ----

int noiseByte(ScriptVariable* p, int channel)
{
    const int x = p[0].intValue, y = p[1].intValue;
    if (x < 0 || y < 0 || x >= kNoiseSide || y >= kNoiseSide) return 0;
    // The table has four bytes per texel, row after row. Only channels 0 and 1 are asked for here,
    // by randomTexture1 and randomTexture2.
    return noiseTexels[((size_t)y * kNoiseSide + (size_t)x) * 4 + (size_t)channel];
}
int32_t randomTexture1(ScriptVariable* p) { return noiseByte(p, 0); }
int32_t randomTexture2(ScriptVariable* p) { return noiseByte(p, 1); }
// Acts on the table in memory; randomTextureUpdate in natives/texture_binding.cpp is what sends it
// to the device.
int32_t randomReset(ScriptVariable*)
{
    restoreNoiseTexels();
    return 0;
}

// ---- bump floods and slot releases ----

int32_t floodBump(ScriptVariable* p)
{
    TextureSlot* s = bumpSlot(p[0].intValue);
    // An exact size match, for the same reason as in floodTexture: any other width would shift the
    // rows.
    if (!s || p[2].intValue != s->width || p[3].intValue != s->height) return 0;
    if (copyBlock(p, kTextureTableBump, true)) markPending(p[0].intValue, kTextureTableBump);
    return 0;
}

// Nearest-byte fill of the whole bump map from an image entry read as one
// byte per texel in rows of its width.
int32_t floodBumpImage(ScriptVariable* p)
{
    const int n = p[0].intValue;
    TextureSlot* s = bumpSlot(n);
    const ImageBuffer* img = scriptImageAt(p[1].intValue);
    // isGrey is not tested: an RGBA entry has four times the bytes this reads, so the fill stays
    // within its buffer, though it then takes single channel bytes as heights.
    if (!s || !img || !img->pixels || img->width <= 0 || img->height <= 0) return 0;
    if (!sized(s) || !ensurePixels(s, 1)) return 0;
    fillNearest(s->pixels, s->width, s->height, img->pixels, img->width, img->height, 1);
    markPending(n, kTextureTableBump);
    return 0;
}

// Leaves the whole release to releaseTextureSlot, in the texture scene. The result is 0 whether or
// not the slot was in use.
int32_t freeTexture(ScriptVariable* p)
{
    releaseTextureSlot(textureSceneOrCurrent(), p[0].intValue);
    return 0;
}

// Every CPU copy of texture and bump slot nt of the current scene; the
// device textures and the in-use marks stay.
int32_t freeObsoleteDataTexture(ScriptVariable* p)
{
    // The lookup serves only to check the number; a slot not in use is accepted as well.
    if (textureSlotAt(sceneTextureTables(currentScene), kTextureTableColour, p[0].intValue))
        releaseSlotData(currentScene, p[0].intValue);
    return 0;
}

// The stored files and the pixel copies of texture slot nt and its bump
// slot; the device textures stay. 1 when the slot is in use.
int32_t freeRessourceTexture(ScriptVariable* p)
{
    TextureSlot* s = texSlot(p[0].intValue);
    if (!s) return 0;
    std::free(s->storedBytes);
    std::free(s->storedBytes2);
    s->storedBytes = s->storedBytes2 = nullptr;
    s->storedSize = s->storedSize2 = 0;
    std::free(s->pixels);
    // Null rather than dangling: peeks then read 0, and ensurePixels makes a zeroed copy at the
    // next poke.
    s->pixels = nullptr;
    // The bump slot of the same number is taken without an in-use test; one without pixels does no
    // harm, since std::free ignores null.
    TextureSlot* b = textureSlotAt(sceneTextureTables(textureSceneOrCurrent()), kTextureTableBump, p[0].intValue);
    std::free(b->pixels);
    b->pixels = nullptr;
    return 1;
}

// The order of parameters in each signature is the order of the cells its function reads: in
// pokeRGB, nt is p[0], x and y are p[1] and p[2], and R starts at p[3]. Change a signature and its
// function together.
const NativeBody kTexturePixelBodies[] = {
    {"int isTextureUsed(int nt)", isTextureUsed, nullptr, nullptr},
    {"int isBumpUsed(int nt)", isBumpUsed, nullptr, nullptr},
    {"int getTextureX(int nt)", getTextureX, nullptr, nullptr},
    {"int getTextureY(int nt)", getTextureY, nullptr, nullptr},
    {"int getTextureWidth(int nt)", getTextureWidth, nullptr, nullptr},
    {"int getTextureHeight(int nt)", getTextureHeight, nullptr, nullptr},
    {"int getBumpX(int nt)", getBumpX, nullptr, nullptr},
    {"int getBumpY(int nt)", getBumpY, nullptr, nullptr},
    {"int peekR(int nt,int x,int y)", peekR, nullptr, nullptr},
    {"int peekG(int nt,int x,int y)", peekG, nullptr, nullptr},
    {"int peekB(int nt,int x,int y)", peekB, nullptr, nullptr},
    {"int peekA(int nt,int x,int y)", peekA, nullptr, nullptr},
    {"int peekBump(int nt,int x,int y)", peekBump, nullptr, nullptr},
    {"int pokeR(int nt,int x,int y,int value)", pokeR, nullptr, nullptr},
    {"int pokeG(int nt,int x,int y,int value)", pokeG, nullptr, nullptr},
    {"int pokeB(int nt,int x,int y,int value)", pokeB, nullptr, nullptr},
    {"int pokeA(int nt,int x,int y,int value)", pokeA, nullptr, nullptr},
    {"int pokeRGB(int nt,int x,int y,int R,int G,int B)", pokeRGB, nullptr, nullptr},
    {"int pokeRGBA(int nt,int x,int y,int R,int G,int B,int A)", pokeRGBA, nullptr, nullptr},
    {"int pokeBump(int nt,int x,int y,int value)", pokeBump, nullptr, nullptr},
    {"int getDataTexture(int nt,char * ptr,int w,int h)", getDataTexture, nullptr, nullptr},
    {"int getDataBump(int nt,char * ptr,int w,int h)", getDataBump, nullptr, nullptr},
    {"int setDataTexture(int nt,char * ptr,int w,int h)", setDataTexture, nullptr, nullptr},
    {"int setDataBump(int nt,char * ptr,int w,int h)", setDataBump, nullptr, nullptr},
    {"int updateTextureWith(int nt)", updateTextureWith, nullptr, nullptr},
    {"int updateBumpWith(int nt)", updateBumpWith, nullptr, nullptr},
    {"int floodTexture(int nt,char * ptr,int w,int h)", floodTexture, nullptr, nullptr},
    {"int floodTextureImage(int nt,int img)", floodTextureImage, nullptr, nullptr},
    {"int resizeTexture(int nt,int w,int h)", resizeTexture, nullptr, nullptr},
    {"int initTexture(int nt,char * ptr,int w,int h)", initTexture, nullptr, nullptr},
    {"int initBump(int nt,char * ptr,int w,int h)", initBump, nullptr, nullptr},
    {"int getImageR(int num,int x,int y)", getImageR, nullptr, nullptr},
    {"int getImageG(int num,int x,int y)", getImageG, nullptr, nullptr},
    {"int getImageB(int num,int x,int y)", getImageB, nullptr, nullptr},
    {"int getImageA(int num,int x,int y)", getImageA, nullptr, nullptr},
    {"int getImageGray(int num,int x,int y)", getImageGray, nullptr, nullptr},
    {"int copyImage(int n,char *destname)", copyImage, nullptr, nullptr},
    {"int copyToImage(int n,char *svar,int w,int h,int bw)", copyToImage, nullptr, nullptr},
    {"int freeImage(int n)", freeImage, nullptr, nullptr},
    {"int typeImage(int n)", typeImage, nullptr, nullptr},
    {"int valueImageW(int n)", valueImageW, nullptr, nullptr},
    {"int valueImageH(int n)", valueImageH, nullptr, nullptr},
    {"int randomTexture1(int x,int y)", randomTexture1, nullptr, nullptr},
    {"int randomTexture2(int x,int y)", randomTexture2, nullptr, nullptr},
    {"int randomReset()", randomReset, nullptr, nullptr},
    {"int floodBump(int nt,char * ptr,int w,int h)", floodBump, nullptr, nullptr},
    {"int floodBumpImage(int nt,int img)", floodBumpImage, nullptr, nullptr},
    {"int freeTexture(int nt)", freeTexture, nullptr, nullptr},
    {"int freeObsoleteDataTexture(int nt)", freeObsoleteDataTexture, nullptr, nullptr},
    {"int freeRessourceTexture(int nt)", freeRessourceTexture, nullptr, nullptr},
};

}  // namespace

// The cell holds a variable's name, not its bytes: the name is looked up from the running script
// function. The pointer returned is the variable's own storage, so callers must not free it, and
// must keep within the capacity.
char* namedTextBuffer(ScriptVariable* cell, int64_t* capacity, bool* missing)
{
    ScriptFunction* f = nativeRunningFunction();
    const std::string name = nativeCellText(f, cell);
    ScriptVariable* v = nativeFindVariable(f, name.c_str());
    // Set before the type test, so a caller can tell an unknown name from a variable of the wrong
    // type; both return null.
    if (missing) *missing = v == nullptr;
    *capacity = 0;
    if (!v || v->type != kVarText || !v->text) return nullptr;
    *capacity = nativeTextCapacity(v);
    // A text without room counts as no buffer, so a pointer that is not null always comes with a
    // positive capacity.
    return *capacity > 0 ? v->text : nullptr;
}

// Each target pixel takes the source pixel at its scaled position, rounded down: from width 2 to 4
// the columns read are 0, 0, 1, 1, and from height 4 to 2 the rows are 0 and 2. All four sides
// must be positive and the buffers must not overlap.
void fillNearest(uint8_t* dst, int W, int H, const uint8_t* src, int w, int h, int bpp)
{
    for (int i = 0; i < H; i++) {
        // i is below H, so the result is below h and needs no clamp; the 64-bit product keeps
        // large sides from overflowing.
        const size_t sy = (size_t)((int64_t)i * h / H);
        for (int k = 0; k < W; k++) {
            const size_t sx = (size_t)((int64_t)k * w / W);
            std::memcpy(dst + ((size_t)i * (size_t)W + (size_t)k) * (size_t)bpp,
                        src + (sy * (size_t)w + sx) * (size_t)bpp, (size_t)bpp);
        }
    }
}

// The one range check for image numbers. A valid number gives its entry even when that is empty,
// so callers still have to test pixels.
ImageBuffer* scriptImageAt(int n) { return n >= 0 && n < kScriptImageCount ? &imageTable[n] : nullptr; }

// Clearing the pointer makes a second call harmless. Size and kind stay as they were; copyToImage
// overwrites them straight afterwards.
void freeScriptImage(int n)
{
    ImageBuffer* img = scriptImageAt(n);
    if (!img) return;
    std::free(img->pixels);
    img->pixels = nullptr;
}

// Goes over the whole table, empty entries included, and hands each to imageBufferRelease rather
// than to freeScriptImage.
void freeAllScriptImages()
{
    for (ImageBuffer& img : imageTable) imageBufferRelease(&img);
}

// The count is worked out from the array, so a new row in the table is picked up without a change
// here.
const NativeFamily texturePixelsNativeFamily = {"natives/texture_pixels.cpp", kTexturePixelBodies,
                                                (int)(sizeof(kTexturePixelBodies) / sizeof(kTexturePixelBodies[0]))};
