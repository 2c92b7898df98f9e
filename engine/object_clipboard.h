// The object clipboard copy: one world or added object of the main scene,
// with its textures, bump maps and skeleton, as text on the system
// clipboard: "VANTORELCOPY", the zlib-compressed record in upper-case
// hexadecimal, "END". The player writes this format and never reads it.
#pragma once

#include <cstdint>
#include <string>

struct MeshObject;
struct MemoryStream;
struct SceneContext;

constexpr int kClipboardTextureSerials = 448;  // texture numbers 0..447
constexpr size_t kClipboardBoneTreeCapacity = 16777216;

enum ClipboardCopyResult : int32_t {
    kClipboardCopied = 0,
    kClipboardTextureMissing = 1,   // an entered texture slot is not in use: nothing is copied
    kClipboardBoneTreeRefused = 2,  // the bone tree does not fit its buffer (or cannot be stored)
    kClipboardCompressFailed = 3,
    kClipboardPlatformFailed = 4,  // the text was made but the clipboard refused it
};

// Appends the object block: name (64 bytes), counts, placement, settings,
// planes, the text, vertices (48 bytes each without faces, else 52), faces
// (serial texture numbers from serials) and morph-key positions. With
// boned 0 the weights, bone indices and second textures of faced objects
// are written as zeros.
void writeObjectRecord(const MeshObject* object, MemoryStream* stream, const int32_t serials[kClipboardTextureSerials],
                       int32_t boned);

// Builds the clipboard text for object `number` of `scene` (kind 1 added,
// 0 world). An invalid number or an empty entry gives a record holding only
// the texture count 0.
ClipboardCopyResult buildObjectClipboardText(const SceneContext* scene, int32_t kind, int32_t number,
                                             std::string* text);

// The copy of the script natives: always from the main scene; a failure is
// reported through the debug print and leaves the clipboard untouched.
ClipboardCopyResult copyObjectToClipboard(int32_t kind, int32_t number);
