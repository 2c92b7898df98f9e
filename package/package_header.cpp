// The package header: its field table, its file bytes, reading and writing.
#include "package/package_header.h"

#include <cstddef>
#include <cstring>

namespace {

// Built from shifts, so the result is the same on a host of either byte order. The bytes 4B 52 55
// 00 give 0x0055524B.
uint32_t loadU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// The exact inverse of loadU32; the two must change together or written headers no longer read
// back.
void storeU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
// Joins the bytes unsigned first and converts last, so FE FF comes back as -2.
int16_t loadI16(const uint8_t* p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }
void storeI16(uint8_t* p, int16_t v)
{
    p[0] = uint8_t(uint16_t(v));
    p[1] = uint8_t(uint16_t(v) >> 8);
}

// The fields in file order with their place in the record: the one list
// that reading, writing and the byte conversion all walk.
enum class Kind { U32, I32, I16, U8, Text };
// Ties a field's place in memory (member) to its place in the file (offset). The two are kept
// apart so padding in PackageHeader cannot shift the file layout. The width in the file follows
// from kind.
struct Slot {
    Kind kind;
    size_t member;
    int offset;
};

// The kind must fit the member's declared type: the copies go by the kind's width, and nothing
// here checks it against the member.
#define KRU_SLOT(kind, field, offset)                      \
    {                                                      \
        Kind::kind, offsetof(PackageHeader, field), offset \
    }
// The order is part of the format. The stream reader and writer ignore offset and just go on from
// one slot to the next, so each offset must equal the one before plus its width: headerText at 4
// with 256 bytes puts worldObjectsVersion at 260. The last slot, one byte at 359, ends the header
// at 360.
constexpr Slot kSlots[] = {
    KRU_SLOT(U32, magic, 0),
    KRU_SLOT(Text, headerText, 4),
    KRU_SLOT(I32, worldObjectsVersion, 260),
    KRU_SLOT(I32, addedObjectsVersion, 264),
    KRU_SLOT(I32, lightsFormat, 268),
    KRU_SLOT(I32, reserved272, 272),
    KRU_SLOT(I32, texturesFormat, 276),
    KRU_SLOT(I32, extraBlockPresent, 280),
    KRU_SLOT(I32, reserved284, 284),
    KRU_SLOT(I32, bumpMapsFormat, 288),
    KRU_SLOT(I16, cameraBlockVersion, 292),
    KRU_SLOT(I16, stateSwitchPresent, 294),
    KRU_SLOT(I32, boneTreesFormat, 296),
    KRU_SLOT(I32, precalcVersion, 300),
    KRU_SLOT(I32, lightmapsFormat, 304),
    KRU_SLOT(I32, nodeGraphsPresent, 308),
    KRU_SLOT(I16, boneWeightsFormat, 312),
    KRU_SLOT(U8, lodMeshesPresent, 314),
    KRU_SLOT(U8, planeParamsPresent, 315),
    KRU_SLOT(I32, reserved316, 316),
    KRU_SLOT(I32, storageGeneration, 320),
    KRU_SLOT(U8, storedImageKind, 324),
    KRU_SLOT(U8, lightmapsRgb, 325),
    KRU_SLOT(U8, keepPrecalcCopies, 326),
    KRU_SLOT(U8, addedPartsPresent, 327),
    KRU_SLOT(U8, addedTagsFormat, 328),
    KRU_SLOT(U8, vegetalsVersion, 329),
    KRU_SLOT(U8, colourBlockVersion, 330),
    KRU_SLOT(U8, reserved331, 331),
    KRU_SLOT(U8, objectEncoding, 332),
    KRU_SLOT(U8, reserved333, 333),
    KRU_SLOT(U8, daylightShadowMode, 334),
    KRU_SLOT(U8, reserved335, 335),
    KRU_SLOT(U8, textBlockPresent, 336),
    KRU_SLOT(U8, keyframesVersion, 337),
    KRU_SLOT(U8, scriptFormat, 338),
    KRU_SLOT(U8, previewPresent, 339),
    KRU_SLOT(U8, sceneOption, 340),
    KRU_SLOT(U8, addedBumpFormat, 341),
    KRU_SLOT(U8, reserved342, 342),
    KRU_SLOT(U8, reserved343, 343),
    KRU_SLOT(U8, morphKeysPresent, 344),
    KRU_SLOT(U8, reserved345, 345),
    KRU_SLOT(U8, reserved346, 346),
    KRU_SLOT(U8, reserved347, 347),
    KRU_SLOT(U8, smoothingFormat, 348),
    KRU_SLOT(U8, addedDrawFlagsPresent, 349),
    KRU_SLOT(U8, rawBlocks, 350),
    KRU_SLOT(U8, linksVersion, 351),
    KRU_SLOT(U8, rawPixels, 352),
    KRU_SLOT(U8, toneCurveCopies, 353),
    KRU_SLOT(I16, renderMode, 354),
    KRU_SLOT(I16, embeddedFilesFormat, 356),
    KRU_SLOT(U8, deferredTextures, 358),
    KRU_SLOT(U8, reserved359, 359),
};
#undef KRU_SLOT

// The number of file bytes a slot takes, which is also how far the stream reader and writer
// advance for it. A new kind needs a case here and in both slot copies below.
int slotWidth(Kind kind)
{
    switch (kind) {
    case Kind::U32:
    case Kind::I32: return 4;
    case Kind::I16: return 2;
    case Kind::U8: return 1;
    case Kind::Text: return kPackageHeaderTextSize;
    }
    return 0;
}

// Field bytes in the file's little-endian form from the record, and back.
void slotToFile(const PackageHeader& header, const Slot& slot, uint8_t* out)
{
    // Slots address the record by byte offset, so one loop can serve fields of different types.
    const uint8_t* member = reinterpret_cast<const uint8_t*>(&header) + slot.member;
    switch (slot.kind) {
    case Kind::U32:
    case Kind::I32: {
        uint32_t v;
        // Copied with memcpy rather than through a cast pointer, which keeps clear of aliasing
        // rules. Signed and unsigned fields share this path because only the bit pattern matters.
        std::memcpy(&v, member, 4);
        storeU32(out, v);
        break;
    }
    case Kind::I16: {
        int16_t v;
        std::memcpy(&v, member, 2);
        storeI16(out, v);
        break;
    }
    case Kind::U8: out[0] = member[0]; break;
    case Kind::Text: std::memcpy(out, member, kPackageHeaderTextSize); break;
    }
}

// Undoes slotToFile for one slot and touches no other member of the record.
void slotFromFile(PackageHeader* header, const Slot& slot, const uint8_t* in)
{
    uint8_t* member = reinterpret_cast<uint8_t*>(header) + slot.member;
    switch (slot.kind) {
    case Kind::U32:
    case Kind::I32: {
        uint32_t v = loadU32(in);
        std::memcpy(member, &v, 4);
        break;
    }
    case Kind::I16: {
        int16_t v = loadI16(in);
        std::memcpy(member, &v, 2);
        break;
    }
    case Kind::U8: member[0] = in[0]; break;
    // All 256 bytes are taken as they stand and no NUL is added, so code that prints headerText
    // must bound it by its size.
    case Kind::Text: std::memcpy(member, in, kPackageHeaderTextSize); break;
    }
}

}  // namespace

// An array rather than a pointer, so sizeof gives 4 and the closing NUL counts as part of the
// magic.
const char kPackageMagic[4] = {'K', 'R', 'U', '\0'};

bool packageMagicMatches(const uint8_t* bytes)
{
    // Null gives false. Otherwise four bytes must be readable, and the fourth is compared too, so
    // "KRUX" does not match.
    return bytes && std::memcmp(bytes, kPackageMagic, sizeof kPackageMagic) == 0;
}

// The same layout as kSlots, by name and for use outside this file. It is a separate list: a field
// that is added, moved or resized has to be changed in both.
const PackageHeaderField kPackageHeaderFields[] = {
    {"magic", 0, 4, false},
    {"headerText", 4, 256, false},
    {"worldObjectsVersion", 260, 4, true},
    {"addedObjectsVersion", 264, 4, true},
    {"lightsFormat", 268, 4, true},
    {"reserved272", 272, 4, true},
    {"texturesFormat", 276, 4, true},
    {"extraBlockPresent", 280, 4, true},
    {"reserved284", 284, 4, true},
    {"bumpMapsFormat", 288, 4, true},
    {"cameraBlockVersion", 292, 2, true},
    {"stateSwitchPresent", 294, 2, true},
    {"boneTreesFormat", 296, 4, true},
    {"precalcVersion", 300, 4, true},
    {"lightmapsFormat", 304, 4, true},
    {"nodeGraphsPresent", 308, 4, true},
    {"boneWeightsFormat", 312, 2, true},
    {"lodMeshesPresent", 314, 1, false},
    {"planeParamsPresent", 315, 1, false},
    {"reserved316", 316, 4, true},
    {"storageGeneration", 320, 4, true},
    {"storedImageKind", 324, 1, false},
    {"lightmapsRgb", 325, 1, false},
    {"keepPrecalcCopies", 326, 1, false},
    {"addedPartsPresent", 327, 1, false},
    {"addedTagsFormat", 328, 1, false},
    {"vegetalsVersion", 329, 1, false},
    {"colourBlockVersion", 330, 1, false},
    {"reserved331", 331, 1, false},
    {"objectEncoding", 332, 1, false},
    {"reserved333", 333, 1, false},
    {"daylightShadowMode", 334, 1, false},
    {"reserved335", 335, 1, false},
    {"textBlockPresent", 336, 1, false},
    {"keyframesVersion", 337, 1, false},
    {"scriptFormat", 338, 1, false},
    {"previewPresent", 339, 1, false},
    {"sceneOption", 340, 1, false},
    {"addedBumpFormat", 341, 1, false},
    {"reserved342", 342, 1, false},
    {"reserved343", 343, 1, false},
    {"morphKeysPresent", 344, 1, false},
    {"reserved345", 345, 1, false},
    {"reserved346", 346, 1, false},
    {"reserved347", 347, 1, false},
    {"smoothingFormat", 348, 1, false},
    {"addedDrawFlagsPresent", 349, 1, false},
    {"rawBlocks", 350, 1, false},
    {"linksVersion", 351, 1, false},
    {"rawPixels", 352, 1, false},
    {"toneCurveCopies", 353, 1, false},
    {"renderMode", 354, 2, true},
    {"embeddedFilesFormat", 356, 2, true},
    {"deferredTextures", 358, 1, false},
    {"reserved359", 359, 1, false},
};
// Counted here because the header declares the array without a size, so other files cannot use
// sizeof on it.
const int kPackageHeaderFieldCount = int(sizeof kPackageHeaderFields / sizeof kPackageHeaderFields[0]);
// Catches a field added to only one list. It compares the counts alone, so a differing offset,
// width or order still compiles.
static_assert(sizeof kSlots / sizeof kSlots[0] == sizeof kPackageHeaderFields / sizeof kPackageHeaderFields[0]);

// Expects the start of the header bytes, not of the field, since the offset is added here. The
// sign flag decides how the top bit reads: FE FF is -2 when signed and 65534 when not. The
// 256-byte text has no numeric value and gives 0.
int64_t packageHeaderFieldValue(const uint8_t* bytes, const PackageHeaderField& field)
{
    const uint8_t* p = bytes + field.offset;
    switch (field.width) {
    case 1: return field.isSigned ? int64_t(int8_t(p[0])) : int64_t(p[0]);
    case 2: return field.isSigned ? int64_t(loadI16(p)) : int64_t(uint16_t(loadI16(p)));
    case 4: return field.isSigned ? int64_t(int32_t(loadU32(p))) : int64_t(loadU32(p));
    default: return 0;
    }
}

// The caller provides room for 360 bytes. The slots leave no gaps, so each of those bytes is
// written and the buffer needs no clearing first.
void packageHeaderToBytes(const PackageHeader& header, uint8_t* bytes)
{
    for (const Slot& slot : kSlots) slotToFile(header, slot, bytes + slot.offset);
}

// Needs all 360 bytes present, unlike readPackageHeader, which copes with a short source. Values
// are taken unchecked, the magic included.
void packageHeaderFromBytes(PackageHeader* header, const uint8_t* bytes)
{
    for (const Slot& slot : kSlots) slotFromFile(header, slot, bytes + slot.offset);
}

void readPackageHeader(SceneContext*, PackageHeader* header, PackageSource* source)
{
    // One read per field in file order; a field the source cannot deliver
    // stays zero, so a short file reads as a header of absent sections.
    for (const Slot& slot : kSlots) {
        // Declared inside the loop so each field starts from zeros and none inherits bytes of the
        // one before. The size is that of the widest slot, the text.
        uint8_t bytes[kPackageHeaderTextSize] = {};
        // The count is not needed: missing bytes are already zero. An I32 cut off after the bytes
        // 05 01 reads as 261.
        packageSourceReadBytes(bytes, size_t(slotWidth(slot.kind)), source);
        slotFromFile(header, slot, bytes);
    }
}

bool writePackageHeader(SceneContext*, const PackageHeader* header, FILE* file)
{
    if (!file || !header) return false;
    for (const Slot& slot : kSlots) {
        // Left uninitialised because slotToFile fills exactly the bytes that are then written.
        uint8_t bytes[kPackageHeaderTextSize];
        slotToFile(*header, slot, bytes);
        size_t width = size_t(slotWidth(slot.kind));
        // Stops at the first short write. Fields already written stay in the file, so after false
        // the caller holds an incomplete header.
        if (std::fwrite(bytes, 1, width, file) != width) return false;
    }
    return true;
}
