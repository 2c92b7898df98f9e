// The 360-byte header that begins every scene package, and the package
// source a load reads from: a file, a memory block the caller owns, or the
// process-wide memory package (setMemoryPackage, scene/scene_work_state.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>

struct SceneContext;

constexpr int kPackageHeaderBytes = 360;
constexpr int kPackageHeaderTextSize = 256;
// What a memory source returns for a read that starts at its end.
constexpr size_t kPackageSourceUsedUp = 1975;

// The header field by field, little-endian on disk and read one field at a
// time (never as one struct). Offsets are those of the file.
struct PackageHeader {
    uint32_t magic;                           // 0: "KRU" and a NUL (checked by the player, not by the reader)
    char headerText[kPackageHeaderTextSize];  // 4: banner text, not checked
    int32_t worldObjectsVersion;              // 260
    int32_t addedObjectsVersion;              // 264
    int32_t lightsFormat;                     // 268
    int32_t reserved272;                      // 272
    int32_t texturesFormat;                   // 276
    int32_t extraBlockPresent;                // 280
    int32_t reserved284;                      // 284
    int32_t bumpMapsFormat;                   // 288
    int16_t cameraBlockVersion;               // 292
    int16_t stateSwitchPresent;               // 294
    int32_t boneTreesFormat;                  // 296
    int32_t precalcVersion;                   // 300
    int32_t lightmapsFormat;                  // 304
    int32_t nodeGraphsPresent;                // 308
    int16_t boneWeightsFormat;                // 312
    uint8_t lodMeshesPresent;                 // 314
    uint8_t planeParamsPresent;               // 315
    int32_t reserved316;                      // 316
    int32_t storageGeneration;                // 320
    uint8_t storedImageKind;                  // 324
    uint8_t lightmapsRgb;                     // 325
    uint8_t keepPrecalcCopies;                // 326
    uint8_t addedPartsPresent;                // 327
    uint8_t addedTagsFormat;                  // 328
    uint8_t vegetalsVersion;                  // 329
    uint8_t colourBlockVersion;               // 330
    uint8_t reserved331;                      // 331
    uint8_t objectEncoding;                   // 332
    uint8_t reserved333;                      // 333
    uint8_t daylightShadowMode;               // 334
    uint8_t reserved335;                      // 335
    uint8_t textBlockPresent;                 // 336
    uint8_t keyframesVersion;                 // 337
    uint8_t scriptFormat;                     // 338
    uint8_t previewPresent;                   // 339
    uint8_t sceneOption;                      // 340
    uint8_t addedBumpFormat;                  // 341
    uint8_t reserved342;                      // 342
    uint8_t reserved343;                      // 343
    uint8_t morphKeysPresent;                 // 344
    uint8_t reserved345;                      // 345
    uint8_t reserved346;                      // 346
    uint8_t reserved347;                      // 347
    uint8_t smoothingFormat;                  // 348
    uint8_t addedDrawFlagsPresent;            // 349
    uint8_t rawBlocks;                        // 350
    uint8_t linksVersion;                     // 351
    uint8_t rawPixels;                        // 352
    uint8_t toneCurveCopies;                  // 353
    int16_t renderMode;                       // 354
    int16_t embeddedFilesFormat;              // 356
    uint8_t deferredTextures;                 // 358
    uint8_t reserved359;                      // 359
};

// One field of the header: its name, file offset and width in bytes, for
// the dump and for the tests.
struct PackageHeaderField {
    const char* name;
    int offset;
    int width;  // 1, 2, 4 (signed unless the name is magic) or 256 (the text)
    bool isSigned;
};
extern const PackageHeaderField kPackageHeaderFields[];
extern const int kPackageHeaderFieldCount;
// The value of a numeric field read from the header's 360 file bytes.
int64_t packageHeaderFieldValue(const uint8_t* bytes, const PackageHeaderField& field);

// The four bytes a package begins with: the letters "KRU" and a NUL.
extern const char kPackageMagic[4];
// True when the header's first four file bytes are the package magic. The
// reader reads any bytes as a package; the player starts no scene from a
// file that fails this test.
bool packageMagicMatches(const uint8_t* bytes);

// The 360 file bytes of a header and back (the SceneContext keeps the bytes).
void packageHeaderToBytes(const PackageHeader& header, uint8_t* bytes);
void packageHeaderFromBytes(PackageHeader* header, const uint8_t* bytes);

// Where one load reads from. A memory block has a non-zero length; a file
// source has length 0 and a handle that is null when the open failed.
struct PackageSource {
    FILE* file;
    const uint8_t* position;
    const uint8_t* base;
    uint32_t length;
    uint64_t fileSize;  // bytes of the file when it opened, 0 otherwise
};

// Null while a memory package is set (the load then reads it); otherwise a
// new file source, whose handle is null when the open failed or the path
// names no regular file (a folder).
PackageSource* packageSourceOpen(const char* path, const char* mode);
// A source over a memory block the caller keeps.
PackageSource packageSourceFromMemory(const uint8_t* data, uint32_t length);
// Copies size x count bytes, from the memory package when one is set, else
// from the source's block or file. A memory read copies at most what is
// left and returns the bytes copied, or 1975 when nothing is left; a file
// read returns the items read; a source without a file copies nothing and
// returns 0.
size_t packageSourceRead(void* dst, size_t size, size_t count, PackageSource* source);
// The same copy returning the true number of bytes copied (0 at the end).
size_t packageSourceReadBytes(void* dst, size_t n, PackageSource* source);
// Bytes that the source can still deliver (a failed file: 0).
uint64_t packageSourceRemaining(const PackageSource* source);
// A memory source (the memory package when one is set, else a memory
// block): true, with the bytes it still holds in place (*left of them at
// *bytes). False for a file source. packageSourceSkip moves a memory source
// past n of its bytes (at most what is left), as a read of n bytes would.
bool packageSourceInPlace(const PackageSource* source, const uint8_t** bytes, size_t* left);
void packageSourceSkip(PackageSource* source, size_t n);
// With a memory package set: marks it used up and does nothing else.
// Otherwise closes a file source's file (when it opened) and frees the record
// made by packageSourceOpen; a memory block source is not freed.
void packageSourceClose(PackageSource* source);

// Installs the memory package's reader for the block reader's file loads
// (done by every open; may be called again).
void installMemoryPackageRead();

// The lock that serialises package loads: the memory package and its read
// position are process-wide.
std::recursive_mutex& packageLoadLock();

// Reads the header field by field (the order and widths of the file) into
// the record. Checks nothing; fields the source cannot deliver stay 0.
void readPackageHeader(SceneContext* scene, PackageHeader* header, PackageSource* source);
// Writes the same fields in the same order to an open file; false when a
// write fails.
bool writePackageHeader(SceneContext* scene, const PackageHeader* header, FILE* file);
