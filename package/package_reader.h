// The scene package reader: fills a SceneContext from one package file or
// memory image, every section of the format: the leading records (text,
// preview, scripts, smoothing, links), keyframes, camera and colours,
// vegetals, the world precalculation, lightmaps, world and added objects,
// lights, bone trees, node graphs, morph keys, LOD meshes, bone weights,
// textures, bump maps, the extra block, the stored files and the trailing
// colour and vertex lists.
#pragma once

#include <cstdint>
#include <cstdio>

struct SceneContext;

// Load flags (bits of the flags argument).
constexpr uint32_t kLoadKeepPrecalcCopies = 0x1;
constexpr uint32_t kLoadKeepColours = 0x8;  // no default ambient, colours read but not kept
constexpr uint32_t kLoadKeepDaylightVector = 0x40;
constexpr uint32_t kLoadNoBuiltInEffects = 0x400;
constexpr uint32_t kLoadSecondaryScene = 0x2000;
constexpr uint32_t kLoadRenderMode2 = 0x4000;
constexpr uint32_t kLoadStopAfterExtra = 0x8000;  // returns 1 before the stored files
constexpr uint32_t kLoadSkipTextures = 0x10000;
constexpr uint32_t kLoadSkipLights = 0x20000;
constexpr uint32_t kLoadDeferTextures = 0x80000;
constexpr uint32_t kLoadNoClear = 0x200000;

// The result of a load that failed: the package could not be opened,
// announces a section version whose layout this reader does not know, or
// holds a block larger than its section can use or than one load may
// inflate (package_inflate.h; refused before it is inflated).
constexpr uint8_t kPackageLoadFailed = 255;

// Reads the package into the scene. The source is the file at path when
// length is below 1 (or the memory package when one is set), otherwise the
// memory package when one is set, else the block (data, length), which stays
// the caller's. Returns 1 when the package carried precalculated lighting
// (and on the early return of flag 0x8000), 0 otherwise, 255 on failure.
// A package the load refuses (see kPackageLoadFailed) leaves the scene as it
// was: a load that clears the scene first reads the package into a scratch
// scene, without keeping anything, and touches the scene only when that pass
// refuses nothing. A merge load (kLoadNoClear) is not checked first: a
// refusal ends it where it is.
uint8_t loadScenePackageData(SceneContext* scene, const char* path, const uint8_t* data, int32_t length,
                             uint32_t flags);
// loadScenePackageData with no memory block.
uint8_t loadScenePackage(SceneContext* scene, const char* path, uint32_t flags);

// The check a clearing load makes first, on its own, for a caller that must
// know before it takes its running scene down: true when the load of the
// package at path with these flags would be refused (its lines are then
// logged, once). Nothing of any scene changes.
bool scenePackageRefused(const char* path, uint32_t flags);
// The load after that check (scenePackageRefused said false): the package
// read without a second check. Should the file have changed since, a refusal
// ends the load where it is.
uint8_t loadCheckedScenePackage(SceneContext* scene, const char* path, uint32_t flags);
// The scene the checks read into is kept from one check to the next (a
// check touches several megabytes of it): this empties it if a check left
// it to a load, and hands its storage back to the system. The next check
// makes it again. For a caller whose loads are far apart (the engine, after
// each load of its scene).
void releasePackageCheckScene();
// Whether the check scene's storage is held now (one made ahead counts).
bool packageCheckSceneHeld();
// Makes the check scene on a thread of its own, for a caller that knows a
// clearing load will come and has other work meanwhile (the scene's
// construction writes some tens of megabytes of fresh pages). Nothing while
// the check scene is held or being made. The construction also sets
// process-wide values (the mesh thresholds): until the scene is taken
// (takePackageCheckSceneMadeAhead, or the first check, release or query,
// each of which joins the thread before anything else), the caller makes
// and clears no scene.
void makePackageCheckSceneAhead();
// Joins the thread makePackageCheckSceneAhead started, whose scene becomes
// the check scene; nothing when none runs.
void takePackageCheckSceneMadeAhead();
// Check scenes made since the program began, ahead or by a check (for tests).
int packageCheckScenesMade();

// Where the input of a load ended before the package did. The reader reads
// what a short or damaged package holds and does not refuse it for that (its
// sections after that point read as absent); callers that must not take such
// a package for a whole one (the player's start package, the tools) ask here.
struct PackageInputEnd {
    // The section (as the reader's messages name it: "header", "world
    // objects", "stored files"...) in which the input ended, or null when the
    // package was read to its end (the optional trailing lists after the
    // stored files may be absent).
    const char* section = nullptr;
    // True when the file (or memory block) ends there; false when a block of
    // that section does not decode, its bytes being there.
    bool cutShort = false;
};
// Of the last load on this thread (the check before a load included; a
// refused load leaves no section). The load logs it as one line: "Package
// NAME is cut short: it ends inside its SECTION section" or "Package NAME: a
// block of its SECTION section does not decode".
PackageInputEnd lastPackageInputEnd();

// Where the reader reports a package it cannot open, or finds
// inconsistent (one line each): setPackageLoadLog of package_log.h.
#include "package/package_log.h"

// The closing passes of a load, given the load flags and the result so far;
// returns the load's result.
uint8_t runPackageClosingPasses(SceneContext* scene, uint32_t flags, uint8_t result);

// The header field (by its name) announcing a section version this reader
// does not know (keyframes above 8, vegetals above 3), or null; *value gets
// the field's value. Such a package is refused before the scene is touched.
struct PackageHeader;
const char* packageUnknownSection(const PackageHeader& header, int64_t* value);
