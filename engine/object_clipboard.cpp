// The object clipboard record and its text.
#include "engine/object_clipboard.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/memory_stream.h"
#include "mesh/bone_stream.h"
#include "mesh/mesh_object.h"
#include "platform/clipboard.h"
#include "platform/debug_print.h"
#include "scene/scene_context.h"

namespace {

// Turns one world or added object into clipboard text. buildObjectClipboardText gives each texture
// the faces use a serial number, writes the object with those serials, then the texture pixels in
// serial order, and finally compresses the whole stream and spells it in hexadecimal between two
// marks. The serial table ties the steps together: it must be filled before the faces are written,
// and the texture list must follow its order. copyObjectToClipboard runs this on the main scene
// and hands the text to the platform only when every step has succeeded.
constexpr char kMarker[] = "VANTORELCOPY";
constexpr char kEndMark[] = "END";
constexpr int kNameBytes = 64;

bool isSerialTexture(int t) { return t >= 0 && t < kClipboardTextureSerials; }

// The object's text up to its terminator, within its allocation when known.
size_t textLength(const MeshObject* o)
{
    if (!o->text) return 0;
    // The scan is bounded by the allocation, so a text filling it without a terminator still ends
    // there.
    if (o->textSize > 0) return strnlen(o->text, static_cast<size_t>(o->textSize));
    return std::strlen(o->text);
}

void enterTextures(const MeshObject* o, bool second, int32_t serials[], int32_t* count)
{
    for (int f = 0; f < o->faceCount; ++f) {
        const int t = second ? o->faces[f].texture2 : o->faces[f].texture;
        // A texture gets its serial at first use and keeps it. Faces with textures 7, 3, 7 give
        // serials[7] = 0, serials[3] = 1 and a count of 2.
        if (isSerialTexture(t) && serials[t] < 0) serials[t] = (*count)++;
    }
}

// width x height x bpp bytes of the pixels, zeros where the slot holds none.
void putPixels(MemoryStream* stream, const uint8_t* pixels, int32_t width, int32_t height, int bpp)
{
    if (width <= 0 || height <= 0) return;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(bpp);
    if (pixels) {
        memoryStreamPutBytes(stream, pixels, bytes);
    } else {
        // The width and height are already in the stream, so the bytes they promise must follow
        // even without pixels: a 256 x 256 slot at 4 bytes takes 262144 zeros.
        const std::vector<uint8_t> zeros(bytes, 0);
        memoryStreamPutBytes(stream, zeros.data(), bytes);
    }
}

bool writeTextureEntry(const SceneContext* scene, int s, MemoryStream* stream)
{
    const TextureSlot& t = scene->textureTables.textures[s];
    // Tested before the first write; false makes the caller give up the whole copy.
    if (!t.inUse) return false;
    memoryStreamPutInt(stream, 1);
    memoryStreamPutInt(stream, t.width);
    memoryStreamPutInt(stream, t.height);
    memoryStreamPutByte(stream, t.alphaFlag);
    memoryStreamPutByte(stream, t.alphaPercent);
    putPixels(stream, t.pixels, t.width, t.height, 4);
    const TextureSlot& b = scene->textureTables.bumps[s];
    memoryStreamPutInt(stream, b.inUse ? 1 : 0);
    if (b.inUse) {
        memoryStreamPutInt(stream, b.width);
        memoryStreamPutInt(stream, b.height);
        putPixels(stream, b.pixels, b.width, b.height, 1);
    }
    return true;
}

}  // namespace

void writeObjectRecord(const MeshObject* o, MemoryStream* stream, const int32_t serials[kClipboardTextureSerials],
                       int32_t boned)
{
    char name[kNameBytes];
    std::memcpy(name, o->name, kNameBytes);  // as stored, bytes after the terminator included
    memoryStreamPutBytes(stream, name, kNameBytes);
    // A missing array counts as zero, so the counts written here agree with the loops below that
    // write the elements.
    const int nv = o->vertices ? o->vertexCount : 0;
    const int nf = o->faces ? o->faceCount : 0;
    memoryStreamPutInt(stream, nv);
    memoryStreamPutInt(stream, nf);
    memoryStreamPutVector(stream, o->position.x, o->position.y, o->position.z);
    memoryStreamPutVector(stream, o->rotation.x, o->rotation.y, o->rotation.z);
    memoryStreamPutInt(stream, o->reflective);   // the plane-clip flag
    memoryStreamPutInt(stream, o->kind);         // the status
    memoryStreamPutInt(stream, o->stateSwitch);  // the secondary status
    memoryStreamPutInt(stream, o->sceneId);
    memoryStreamPutInt(stream, o->drawFlags);  // the draw-pass flag
    // Each plane slot is written whatever planeCount says; the count itself follows them.
    for (const Vector4& p : o->planes) {
        memoryStreamPutFloat(stream, p.x);
        memoryStreamPutFloat(stream, p.y);
        memoryStreamPutFloat(stream, p.z);
        memoryStreamPutFloat(stream, p.w);
    }
    memoryStreamPutInt(stream, o->planeCount);
    memoryStreamPutInt(stream, o->packageExtra);  // the drawn flag
    const int keys = o->keys ? o->keyCount : 0;
    memoryStreamPutInt(stream, keys);
    memoryStreamPutByte(stream, o->bump ? 1 : 0);  // the environment-mapping switch
    const size_t tl = textLength(o);
    if (tl) memoryStreamPutBytes(stream, o->text, tl);
    // No length is written for the text, so this zero byte is what marks its end, and it is there
    // for an empty text too.
    memoryStreamPutByte(stream, 0);
    for (int v = 0; v < nv; ++v) {
        const MeshVertex& x = o->vertices[v];
        memoryStreamPutVector(stream, x.pos.x, x.pos.y, x.pos.z);
        memoryStreamPutVector(stream, x.normal.x, x.normal.y, x.normal.z);
        memoryStreamPutFloat2(stream, x.uv.x, x.uv.y);
        // Both branches write four floats, so the choice changes the values but not the vertex
        // size. Real values go out for an object without faces or with a bone tree.
        if (nf == 0 || boned) {
            for (float c : x.colour) memoryStreamPutFloat(stream, c);
        } else {
            for (int i = 0; i < 4; ++i) memoryStreamPutFloat(stream, 0.0f);
        }
        if (nf > 0)
            for (int i = 0; i < 4; ++i)
                memoryStreamPutByte(stream, boned ? static_cast<uint8_t>(x.boneIndices[i] & 0xff) : 0);
    }
    for (int f = 0; f < nf; ++f) {
        const MeshFace& x = o->faces[f];
        for (int i = 0; i < 3; ++i) memoryStreamPutInt(stream, x.v[i]);
        memoryStreamPutInt(stream, isSerialTexture(x.texture) ? serials[x.texture] : 0);
        int32_t second = 0;
        if ((o->bump || boned) && isSerialTexture(x.texture2)) second = serials[x.texture2];
        memoryStreamPutInt(stream, second);
        memoryStreamPutByte(stream, x.ref);  // the face mode
        memoryStreamPutByte(stream, x.extra);
        memoryStreamPutInt(stream, x.tag);
    }
    for (int k = 0; k < keys; ++k)
        for (int v = 0; v < nv; ++v) {
            // A missing key still fills its place with one zero vector per vertex, so the block
            // holds keys x nv positions, key by key.
            const Vector3 p = o->keys[k] ? o->keys[k][v].pos : Vector3{0.0f, 0.0f, 0.0f};
            memoryStreamPutVector(stream, p.x, p.y, p.z);
        }
}

ClipboardCopyResult buildObjectClipboardText(const SceneContext* scene, int32_t kind, int32_t number, std::string* text)
{
    MemoryStream stream;
    MemoryStream_construct(&stream);
    int32_t serials[kClipboardTextureSerials];
    // Serial 0 belongs to the first texture, so "not entered" needs a value below zero.
    for (int32_t& s : serials) s = -1;
    int32_t count = 0;

    const MeshObject* object = nullptr;
    if (kind != 0) object = number >= 0 && number < scene->addedCount ? sceneAddedObject(scene, number) : nullptr;
    else object = number >= 0 && number < scene->worldCount ? sceneWorldObject(scene, number) : nullptr;

    if (object) {
        // Only world objects can have a bone tree; the number is tested before it indexes the tree
        // table.
        BoneTree* tree = kind == 0 && isWorldObjectNumber(number) ? scene->worldBoneTrees[number] : nullptr;
        // First textures of all faces are numbered before any second texture, and a texture used
        // as both keeps its first serial.
        enterTextures(object, false, serials, &count);
        if ((kind != 0 && object->bump) || tree) enterTextures(object, true, serials, &count);
        memoryStreamPutInt(&stream, kind != 0 ? 1 : 0);
        memoryStreamPutInt(&stream, 1);
        if (kind != 0) {
            writeObjectRecord(object, &stream, serials, 0);
        } else {
            // This flag exists only in world records; an added object's block follows the two
            // leading integers directly.
            memoryStreamPutInt(&stream, tree ? 1 : 0);
            writeObjectRecord(object, &stream, serials, tree ? 1 : 0);
            if (tree) {
                uint8_t* buffer = static_cast<uint8_t*>(std::malloc(kClipboardBoneTreeCapacity));
                // The tree goes to a buffer first because its length must precede its bytes in the
                // stream. A failed allocation gives length 0 and takes the same way out as a
                // refused tree.
                const int length = buffer ? storeBoneTree(tree, buffer, kClipboardBoneTreeCapacity) : 0;
                if (length <= 0) {
                    std::free(buffer);
                    MemoryStream_destruct(&stream);
                    return kClipboardBoneTreeRefused;
                }
                memoryStreamPutInt(&stream, length);
                memoryStreamPutBytes(&stream, buffer, static_cast<size_t>(length));
                std::free(buffer);
            }
        }
    }

    // Inverts the table so that a texture's place in the list equals its serial: serials[7] = 0
    // and serials[3] = 1 give {7, 3}.
    std::vector<int> bySerial(static_cast<size_t>(count), -1);
    for (int s = 0; s < kClipboardTextureSerials; ++s)
        if (serials[s] >= 0) bySerial[static_cast<size_t>(serials[s])] = s;
    memoryStreamPutInt(&stream, count);
    for (int s : bySerial) {
        if (!writeTextureEntry(scene, s, &stream)) {
            MemoryStream_destruct(&stream);
            return kClipboardTextureMissing;
        }
    }

    const uint32_t rawLength = memoryStreamGetLength(&stream);
    const uint8_t* raw = memoryStreamFlatten(&stream);
    // compressBound gives the worst case; compress then lowers packedLength to the bytes really
    // used, and the payload is sized and copied from that.
    uLongf packedLength = compressBound(rawLength);
    std::vector<uint8_t> packed(packedLength);
    const int z = raw ? compress(packed.data(), &packedLength, raw, rawLength) : Z_MEM_ERROR;
    // The stream is destructed only after compress has read the flattened bytes.
    MemoryStream_destruct(&stream);
    if (z != Z_OK) return kClipboardCompressFailed;

    std::vector<uint8_t> payload(8 + packedLength);
    const int32_t c = static_cast<int32_t>(packedLength), r = static_cast<int32_t>(rawLength);
    for (int i = 0; i < 4; ++i) {  // little-endian
        // Compressed length first, then uncompressed length, both outside the compressed data. A
        // length of 300 (0x12C) is stored as 2C 01 00 00 and appears in the text as "2C010000".
        payload[i] = static_cast<uint8_t>(static_cast<uint32_t>(c) >> (8 * i));
        payload[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(r) >> (8 * i));
    }
    std::memcpy(payload.data() + 8, packed.data(), packedLength);

    static const char kHex[] = "0123456789ABCDEF";
    // The caller's string is first touched here, so a failed build leaves its old content.
    text->clear();
    text->reserve(sizeof(kMarker) + 2 * payload.size() + sizeof(kEndMark));
    text->append(kMarker);
    for (uint8_t b : payload) {
        // High half first: byte 0x3C becomes "3C".
        text->push_back(kHex[b >> 4]);
        text->push_back(kHex[b & 15]);
    }
    text->append(kEndMark);
    return kClipboardCopied;
}

ClipboardCopyResult copyObjectToClipboard(int32_t kind, int32_t number)
{
    std::string text;
    const ClipboardCopyResult r = buildObjectClipboardText(&mainScene, kind, number, &text);
    if (r == kClipboardCompressFailed) debugPrintf("clipboard copy: the object record could not be compressed\n");
    if (r == kClipboardBoneTreeRefused) debugPrintf("clipboard copy: the bone tree does not fit its buffer\n");
    if (r != kClipboardCopied) return r;
    // The text holds only the marks and hexadecimal digits, so no zero byte can cut it short as a
    // C string.
    if (!platformSetClipboardText(text.c_str())) {
        debugPrintf("clipboard copy: the clipboard refused the text\n");
        return kClipboardPlatformFailed;
    }
    return kClipboardCopied;
}
