// The loaded-scene dump.
#include "package/package_dump.h"

#include <zlib.h>

#include <cstring>
#include <vector>

#include "mesh/bone_stream.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "package/object_decode.h"
#include "package/package_header.h"
#include "package/package_keyframes.h"
#include "package/package_lightmaps.h"
#include "package/package_vegetals.h"
#include "scene/scene_context.h"

namespace {

// Writes the state of a loaded scene as text: small values and mesh data in full, bulk data as a
// size and a CRC-32. The entry point at the end calls one writer per section in a fixed order, and
// these share the helpers for checksums, quoted text, floats, vectors and meshes. Some values do
// not come from the scene passed in but from shared state: the main scene's glow, the shadow-map
// settings and the reports of the last lightmap and keyframe loads. The dump therefore has to
// follow the load it describes, before another load replaces those reports.
uint32_t crcOf(const void* bytes, size_t n)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    const Bytef* p = static_cast<const Bytef*>(bytes);
    while (n > 0) {
        // zlib takes the length as a uInt, which can be narrower than size_t, so the data goes in
        // steps of at most 1 GiB. The running value carries over from step to step, which gives
        // the same CRC as a single pass. With n 0 the loop is skipped and the result is 0.
        uInt step = n > (1u << 30) ? (1u << 30) : uInt(n);
        crc = crc32(crc, p, step);
        p += step;
        n -= step;
    }
    return uint32_t(crc);
}

// Printable form of a text: escapes for control bytes, quotes and backslashes.
void writeQuoted(FILE* out, const char* text, size_t n)
{
    std::fputc('"', out);
    // Stops at n or at the first zero byte, whichever comes first, so a fixed-size name field that
    // is filled to its last byte needs no terminator.
    for (size_t i = 0; i < n && text[i]; i++) {
        // The unsigned type keeps bytes from 128 up positive. Byte 0xE9 then prints as \xe9; as a
        // negative int it would print with leading ff digits.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') std::fprintf(out, "\\%c", c);
        else if (c == '\n') std::fputs("\\n", out);
        else if (c == '\r') std::fputs("\\r", out);
        else if (c < 32 || c >= 127) std::fprintf(out, "\\x%02x", c);
        else std::fputc(c, out);
    }
    std::fputc('"', out);
}

// Nine significant digits are enough to read the same float back exactly. The leading space
// belongs to the number, so callers print their labels without a trailing one.
void writeFloat(FILE* out, float f) { std::fprintf(out, " %.9g", double(f)); }

// Morph key k of a mesh: the position of every vertex.
void writeMorphKey(FILE* out, const MeshObject* o, int k)
{
    // Reads o->keys without a test, so callers check the pointer first. Each key has one entry per
    // mesh vertex, and the whole key goes on one line.
    std::fprintf(out, "    key %d", k);
    for (int i = 0; i < o->vertexCount; i++) {
        writeFloat(out, o->keys[k][i].pos.x);
        writeFloat(out, o->keys[k][i].pos.y);
        writeFloat(out, o->keys[k][i].pos.z);
    }
    std::fputc('\n', out);
}

// A world object's morph keys, its bone tree (node count and the CRC of its
// record) and its skin (the CRC of every vertex's bone indices and weights).
void writeWorldAnimation(FILE* out, const SceneContext* scene, int n, const MeshObject* o)
{
    // The pointer tests sit in the loop condition, so a mesh that has a key count but no key table
    // or no vertices writes no key lines.
    for (int k = 0; k < o->keyCount && o->keys && o->vertices; k++) writeMorphKey(out, o, k);
    BoneTree* tree = scene->worldBoneTrees[n];
    if (tree) {
        // The nodes are counted first because the record's size, and so the buffer handed to
        // storeBoneTree, depends on their number.
        int nodes = 0;
        countTreeNodes(tree, tree->root, &nodes);
        std::vector<uint8_t> record(size_t(boneRecordSize(kBoneStreamVersion, nodes)));
        int size = storeBoneTree(tree, record.data(), record.size());
        // The returned size is printed as it is. Only a positive one reaches crcOf, since a
        // negative int cast to size_t would become a huge length; otherwise the CRC shows as 0.
        std::fprintf(out, "    bone tree nodes=%d placed=%d record=%d:%08x\n", nodes, tree->placed, size,
                     size > 0 ? crcOf(record.data(), size_t(size)) : 0u);
    }
    // Either a bone tree or a node graph is enough for the skin line. An object with neither gets
    // none, whatever its vertices hold.
    if ((tree || scene->worldNodeGraphs[n]) && o->vertices) {
        uLong crc = crc32(0L, Z_NULL, 0);
        for (int i = 0; i < o->vertexCount; i++) {
            // One CRC runs through all vertices in order, taking 8 bytes of bone indices and then
            // 16 bytes of the colour field, which holds the weights here. Swapping two differently
            // skinned vertices changes it; moving a vertex does not.
            crc = crc32(crc, reinterpret_cast<const Bytef*>(o->vertices[i].boneIndices), 8);
            crc = crc32(crc, reinterpret_cast<const Bytef*>(o->vertices[i].colour), 16);
        }
        std::fprintf(out, "    skin crc=%08x\n", uint32_t(crc));
    }
}

// A table of bytes as the count of non-zero entries and the CRC of all.
void writeByteTable(FILE* out, const char* name, const uint8_t* table, size_t n)
{
    size_t nonZero = 0;
    // The comparison yields 0 or 1, so the sum counts entries and not their values: a table 0, 5,
    // 1 gives nonzero=2.
    for (size_t i = 0; i < n; i++) nonZero += table[i] != 0;
    std::fprintf(out, "%s nonzero=%zu crc=%08x\n", name, nonZero, crcOf(table, n));
}

// One mesh: its settings, then every vertex (position, texture and lightmap
// coordinates) and every face (indices, texture, tag, ref, extra, lightmap
// references).
void writeMesh(FILE* out, const char* label, int n, const MeshObject* o, bool added = false)
{
    // The label brings its own indentation, which is how second meshes and precalculated copies
    // are told apart from main objects. The counts on this line are the stored ones, even if the
    // vertex or face array is absent and no rows follow.
    std::fprintf(out, "%s %d ", label, n);
    writeQuoted(out, o->name, sizeof o->name);
    std::fprintf(out, " vertices=%d faces=%d kind=%d blend=%d skinned=%d state=%d reflective=%d planes=%d extra=%d",
                 o->vertexCount, o->faceCount, o->kind, o->blendMode, o->skinned, o->stateSwitch, o->reflective,
                 o->planeCount, o->packageExtra);
    std::fprintf(out, "\n    at");
    writeFloat(out, o->position.x);
    writeFloat(out, o->position.y);
    writeFloat(out, o->position.z);
    std::fprintf(out, " rot");
    writeFloat(out, o->rotation.x);
    writeFloat(out, o->rotation.y);
    writeFloat(out, o->rotation.z);
    // Only entry 0 of the plane arrays is written, whatever planes= says. A difference in a later
    // plane does not show in the dump.
    std::fprintf(out, " plane0");
    writeFloat(out, o->planes[0].x);
    writeFloat(out, o->planes[0].y);
    writeFloat(out, o->planes[0].z);
    writeFloat(out, o->planes[0].w);
    std::fprintf(out, " planeNb0=%d step0", o->planeNb[0]);
    writeFloat(out, o->planeStep[0]);
    std::fputc('\n', out);
    for (int i = 0; i < o->vertexCount && o->vertices; i++) {
        const MeshVertex& v = o->vertices[i];
        std::fprintf(out, "    v");
        writeFloat(out, v.pos.x);
        writeFloat(out, v.pos.y);
        writeFloat(out, v.pos.z);
        std::fprintf(out, " uv");
        writeFloat(out, v.uv.x);
        writeFloat(out, v.uv.y);
        // The two forms differ in what follows the texture coordinates: added objects show their
        // normal and vertex colour, the others their second coordinate pair. The n, c and uv2
        // labels tell a reader which form a row has.
        if (added) {
            std::fprintf(out, " n");
            writeFloat(out, v.normal.x);
            writeFloat(out, v.normal.y);
            writeFloat(out, v.normal.z);
            std::fprintf(out, " c");
            for (float c : v.colour) writeFloat(out, c);
        } else {
            std::fprintf(out, " uv2");
            writeFloat(out, v.uv2.x);
            writeFloat(out, v.uv2.y);
        }
        std::fputc('\n', out);
    }
    // World objects get their morph keys from writeWorldAnimation, so the keys are written here
    // for the added form only. An object without a property text prints empty quotes.
    if (added) {
        std::fprintf(out, "    drawFlags=%d bump=%d keys=%d text ", o->drawFlags, o->bump, o->keyCount);
        writeQuoted(out, o->text ? o->text : "", o->text ? std::strlen(o->text) : 0);
        std::fputc('\n', out);
        for (int k = 0; k < o->keyCount && o->keys; k++) writeMorphKey(out, o, k);
    }
    for (int f = 0; f < o->faceCount && o->faces; f++) {
        const MeshFace& face = o->faces[f];
        std::fprintf(out, "    f %d %d %d tex=%d tex2=%d tag=%d ref=%d extra=%d lm=%d,%d\n", face.v[0], face.v[1],
                     face.v[2], face.texture, face.texture2, face.tag, face.ref, face.extra, face.group, face.aux);
    }
}

void writeXyz(FILE* out, const Vector3& v)
{
    writeFloat(out, v.x);
    writeFloat(out, v.y);
    writeFloat(out, v.z);
}

// The header's fields by name: texts quoted, numbers as integers.
void writeHeaderFields(FILE* out, const SceneContext* scene)
{
    std::fprintf(out, "header\n");
    // Names, order and widths come from the header field table, so an entry added to that table
    // appears here without a change to this loop.
    for (int i = 0; i < kPackageHeaderFieldCount; i++) {
        const PackageHeaderField& field = kPackageHeaderFields[i];
        // The width alone decides the form: a field exactly as wide as a header text is quoted,
        // any other is read as a number. A numeric field of that width would be printed as text.
        if (field.width == kPackageHeaderTextSize) {
            std::fprintf(out, "  %s ", field.name);
            writeQuoted(out, reinterpret_cast<const char*>(scene->header + field.offset), kPackageHeaderTextSize);
            std::fputc('\n', out);
        } else {
            std::fprintf(out, "  %s %lld\n", field.name,
                         static_cast<long long>(packageHeaderFieldValue(scene->header, field)));
        }
    }
}

// The header text, the extra data and preview, the script texts and settings,
// and the smoothing and added-tag tables.
void writeTextsAndTables(FILE* out, const SceneContext* scene)
{
    const ScenePackageState& state = scene->package;
    std::fprintf(out, "text ");
    writeQuoted(out, scene->headerText, sizeof scene->headerText);
    std::fputc('\n', out);
    // The stored size is printed even when the block itself is absent; the CRC is then 0. The
    // preview line follows the same rule.
    std::fprintf(out, "extra data size=%d crc=%08x\n", state.extraDataSize,
                 state.extraData ? crcOf(state.extraData, size_t(state.extraDataSize)) : 0u);
    std::fprintf(out, "preview size=%d crc=%08x\n", state.previewLength,
                 state.preview ? crcOf(state.preview, size_t(state.previewLength)) : 0u);
    for (int n = 0; n < kSceneScriptTexts; n++) {
        const char* text = scene->scriptTexts[n];
        // An absent text and an empty one stay distinguishable: the first prints none, the second
        // size=0 with a CRC of 0.
        if (!text) {
            std::fprintf(out, "script %d none\n", n);
            continue;
        }
        size_t size = std::strlen(text);
        std::fprintf(out, "script %d size=%zu crc=%08x\n", n, size, crcOf(text, size));
    }
    std::fprintf(out, "script settings");
    for (int32_t setting : state.scriptSettings) std::fprintf(out, " %d", setting);
    std::fputc('\n', out);
    writeByteTable(out, "smoothing", state.smoothing, sizeof state.smoothing);
    writeByteTable(out, "added tags", state.addedTags, sizeof state.addedTags);
}

void writeObjectLinks(FILE* out, const SceneContext* scene)
{
    std::fprintf(out, "links %d\n", scene->objectLinkCount);
    // The heading shows the stored count, while the loop also stops at the table's capacity, so a
    // count that is too large cannot lead past the end.
    for (int i = 0; i < scene->objectLinkCount && i < kSceneObjectLinks; i++) {
        const ObjectLink& link = scene->objectLinks[i];
        std::fprintf(out, "  link %d key=%d value=%d count=%d linked", i, link.key, link.kind, link.linkCount);
        // count= shows the stored number, and this clamped copy bounds both lists below. A stored
        // -3 gives empty lists, and anything above kObjectLinkCapacity gives exactly that many
        // entries. Position k belongs to linked number k.
        int count = link.linkCount < 0                     ? 0
                    : link.linkCount > kObjectLinkCapacity ? kObjectLinkCapacity
                                                           : link.linkCount;
        for (int k = 0; k < count; k++) std::fprintf(out, " %d", link.linked[k]);
        std::fprintf(out, " positions");
        for (int k = 0; k < count; k++) writeXyz(out, link.positions[k]);
        std::fputc('\n', out);
    }
}

// The camera, the four views and the visibility limits.
void writeCameraValues(FILE* out, const SceneContext* scene)
{
    const ScenePackageState& state = scene->package;
    // The glow comes from mainScene and not from the scene argument, so for another scene it is
    // not that scene's own value.
    std::fprintf(out, "camera focus=%d values=%d %d %d %d xdep=%d ydep=%d zoom=%.9g glow=%d mode=%d\n",
                 scene->focusObject, state.cameraValues[0], state.cameraValues[1], state.cameraValues[2],
                 state.cameraValues[3], scene->xdep, scene->ydep, double(scene->zoom), mainScene.glowValue,
                 state.cameraMode);
    std::fprintf(out, "views focus=%d %d %d %d modes=%d %d %d %d\n", state.viewFocus[0], state.viewFocus[1],
                 state.viewFocus[2], state.viewFocus[3], state.viewCameraModes[0], state.viewCameraModes[1],
                 state.viewCameraModes[2], state.viewCameraModes[3]);
    std::fprintf(out, "materials %d %d %d %d sceneId=%d extra=%d %d vegetation=%d\n", scene->visibilityLimits[0],
                 scene->visibilityLimits[1], scene->visibilityLimits[2], scene->visibilityLimits[3], scene->sceneId,
                 state.cameraExtra[0], state.cameraExtra[1], state.vegetationSwitch);
}

// The ambient and daylight colours, the daylight vector, the shadow-map
// settings and the scene's render settings.
void writeColoursAndSettings(FILE* out, const SceneContext* scene)
{
    const ScenePackageState& state = scene->package;
    // Colours and names are paired by index. A new colour needs an entry at the same place in both
    // arrays and a higher loop bound.
    const Vector4* colours[] = {&scene->ambient, &scene->ambientSecond, &scene->dayLightColor};
    const char* colourNames[] = {"ambient", "ambientSecond", "daylight"};
    for (int i = 0; i < 3; i++) {
        std::fprintf(out, "%s", colourNames[i]);
        writeFloat(out, colours[i]->x);
        writeFloat(out, colours[i]->y);
        writeFloat(out, colours[i]->z);
        writeFloat(out, colours[i]->w);
        std::fputc('\n', out);
    }
    std::fprintf(out, "colour extra");
    for (float f : state.colourExtra) writeFloat(out, f);
    // The newline at the start ends the previous line, because the float writers never end one.
    // Reordering these calls means moving the newlines too.
    std::fprintf(out, "\ndaylight vector");
    writeXyz(out, scene->dayLightVector);
    std::fprintf(out, "\nshadow multi");
    writeXyz(out, shadowDepthMulti);
    std::fprintf(out, " scale");
    writeFloat(out, shadowMapScaleSetting);
    std::fprintf(out, " integer %d\n", shadowMapIntegerSetting);

    std::fprintf(out,
                 "settings renderMode=%d toneCurveCopies=%d textureNames=%d relief=%d daylightShadow=%d "
                 "sceneOption=%d lightsSkipped=%d deferredLoad=%d deferral=%d,%d\n",
                 scene->renderMode, scene->toneCurveCopies, state.textureNameSwitch, state.reliefMapsEnabled,
                 state.daylightShadowMode, state.sceneOption, state.lightsSkipped, state.deferredLoadFlags,
                 state.effectDeferral, state.uploadDeferral);
}

void writePackageFiles(FILE* out, const SceneContext* scene)
{
    std::fprintf(out, "files %d\n", scene->packageFiles.count);
    for (int i = 0; i < scene->packageFiles.count; i++) {
        const PackageFileEntry& entry = scene->packageFiles.entries[i];
        std::fprintf(out, "  file ");
        // An entry without a name prints empty quotes, since strlen must not be given null. The
        // length is printed as stored, but the data is only read when it is present and the length
        // is positive.
        writeQuoted(out, entry.name ? entry.name : "", entry.name ? std::strlen(entry.name) : 0);
        std::fprintf(out, " size=%d crc=%08x\n", entry.length,
                     entry.data && entry.length > 0 ? crcOf(entry.data, size_t(entry.length)) : 0u);
    }
}

// The average colours as runs of equal values.
void writeAverageColours(FILE* out, const SceneContext* scene)
{
    std::fprintf(out, "average colours\n");
    const auto& slots = scene->textureTables.textures;
    for (int start = 0; start < kSceneTextureCount;) {
        // end starts one past start, so every round moves forward and each slot falls in exactly
        // one run. If slots 0 to 4 share a colour and slot 5 differs, this prints 0-4, and the
        // next run starts at 5.
        int end = start + 1;
        while (end < kSceneTextureCount && slots[end].averageColor == slots[start].averageColor) end++;
        std::fprintf(out, "  %d-%d %08x\n", start, end - 1, slots[start].averageColor);
        start = end;
    }
}

// The scene's lights, then what the lightmap load reported.
void writeLights(FILE* out, const SceneContext* scene)
{
    std::fprintf(out, "lights %d%s\n", scene->lightCount,
                 scene->device ? "" : " (no render device: the scene's light copies only)");
    // These are the scene's own light copies, also when a render device exists. The loop is
    // bounded by the array size as well as by the count, and the penumbra is found under the
    // light's index.
    for (int k = 0; k < scene->lightCount && k < kSceneLights; k++) {
        const LightRecord& light = scene->lights[k];
        std::fprintf(out, "  light %d at", k);
        writeXyz(out, light.position);
        std::fprintf(out, " range");
        writeFloat(out, light.range);
        std::fprintf(out, " colour");
        for (float c : light.colour) writeFloat(out, c);
        std::fprintf(out, " attenuation");
        writeFloat(out, light.attenuation);
        std::fprintf(out, " enabled=%d switch=%d penumbra", light.enabled, light.on);
        writeFloat(out, scene->interiorPenumbra[k]);
        std::fputc('\n', out);
    }
    const LightmapLoadReport& lightmaps = lastLightmapLoadReport();
    std::fprintf(out, "lightmaps format=%d side=%d entries=%d marked=%d uploaded=%d %s\n", lightmaps.format,
                 lightmaps.cellSide, lightmaps.entries, lightmaps.marked, lightmaps.uploaded,
                 lightmaps.device ? "into the render device" : "no render device: no tiles, no uploads");
}

void writeVegetals(FILE* out, const SceneContext* scene)
{
    std::fprintf(out, "vegetals count=%d\n", scene->plantCount);
    // Walks every slot instead of stopping at plantCount, so descriptions behind a gap are still
    // found. The number printed is the slot, not a running count.
    for (int p = 0; p < kScenePlants; p++) {
        const auto* d = static_cast<const VegetalDescription*>(scene->plantDescriptions[p]);
        if (!d) continue;
        // The generators are shown as 1 or 0 for present or absent; their addresses would differ
        // from run to run.
        std::fprintf(out, "  vegetal %d kind=%d generators=%d,%d at", p, d->kind, scene->plants[p][0] ? 1 : 0,
                     scene->plants[p][1] ? 1 : 0);
        writeXyz(out, d->position);
        std::fprintf(out, " variant=%d parameters", d->variant);
        for (float f : d->parameters) writeFloat(out, f);
        writeFloat(out, d->value10);
        for (float f : d->values11to17) writeFloat(out, f);
        std::fprintf(out, " groups");
        for (int32_t t : d->textures) std::fprintf(out, " %d", t);
        std::fputc('\n', out);
    }
}

void writeKeyframesReport(FILE* out)
{
    // Takes no scene: the values describe the most recent keyframe load, whichever scene it was
    // for.
    const KeyframesLoadReport& keyframes = lastKeyframesLoadReport();
    std::fprintf(out, "keyframes version=%d lastKey=%d keys=%d camera=%d world=%d added=%d complete=%d %s\n",
                 keyframes.version, keyframes.lastKey, keyframes.keys, keyframes.cameraKeys, keyframes.worldEntries,
                 keyframes.addedEntries, keyframes.complete ? 1 : 0,
                 keyframes.stored ? "stored" : "no keyframe store: not kept");
}

// A world object's node graph: every node's pivot and the ids of its children.
void writeNodeGraph(FILE* out, const SceneContext* scene, int n, BoneNode* const* graph)
{
    std::fprintf(out, "  node graph %d nodes=%d\n", n, scene->worldNodeCounts[n]);
    // Each of the first worldNodeCounts[n] entries must point to a node, as must each child below
    // childCount; neither is tested here. Children are named by id, which matches the number
    // printed after node.
    for (int k = 0; k < scene->worldNodeCounts[n]; k++) {
        const BoneNode* node = graph[k];
        std::fprintf(out, "    node %d pivot", node->id);
        writeXyz(out, node->pivot);
        std::fprintf(out, " children");
        for (int c = 0; c < node->childCount; c++) std::fprintf(out, " %d", node->children[c]->id);
        std::fputc('\n', out);
    }
}

// Every world slot: its precalculated mesh and copy, its object with its
// animation, and its node graph.
void writeWorldObjects(FILE* out, const SceneContext* scene)
{
    std::fprintf(out, "world objects %d\n", scene->worldCount);
    // All slots are visited, since precalculated meshes, copies and node graphs are looked up
    // without regard to worldCount. Only worldObjects is limited by it: an entry at or beyond the
    // count is treated as absent.
    for (int n = 0; n < kSceneWorldObjects; n++) {
        if (const MeshObject* mesh = scene->worldWorkMeshes[n]) writeMesh(out, "  precalc", n, mesh);
        if (const MeshObject* copy = scene->precalcCopies[n]) writeMesh(out, "  precalc copy", n, copy);
        if (const MeshObject* object = n < scene->worldCount ? scene->worldObjects[n] : nullptr) {
            writeMesh(out, "  world", n, object);
            writeWorldAnimation(out, scene, n, object);
        }
        if (BoneNode* const* graph = scene->worldNodeGraphs[n]) writeNodeGraph(out, scene, n, graph);
    }
}

// Every added object with its second mesh, then the keys of its parts.
void writeAddedObjects(FILE* out, const SceneContext* scene)
{
    std::fprintf(out, "added objects %d\n", scene->addedCount);
    for (int n = 0; n < scene->addedCount && n < kSceneAddedObjects; n++) {
        if (const MeshObject* object = scene->addedObjects[n]) {
            writeMesh(out, "  added", n, object, true);
            // The second mesh uses the default form, so its rows show uv2 and not normals and
            // colours, unlike the added object above it.
            if (object->lod) writeMesh(out, "    second mesh", n, object->lod);
        }
        // The parts are listed outside the object test, so a slot whose object is absent still
        // shows the part records it holds.
        for (int slot = 0; slot < kAddedPartSlots; slot++) {
            const auto* part = static_cast<const AddedPartRecord*>(scene->addedPartKeys[n][slot]);
            if (!part) continue;
            std::fprintf(out, "    part %d", slot);
            // Nine numbers without labels: position, rotation, then scaling, each as x, y, z.
            for (const Vector3* v : {&part->position, &part->rotation, &part->scaling}) writeXyz(out, *v);
            std::fputc('\n', out);
        }
    }
}

// One texture or bump slot in use: size, settings and the CRCs of its pixels
// and its stored bytes.
void writeTextureSlot(FILE* out, const char* label, int t, const TextureSlot& slot, int bpp)
{
    // The factors are widened before multiplying, so a large image cannot overflow int. A 256 by
    // 256 texture at 4 bytes per pixel gives 262144 bytes. Absent pixels or a side not above 0
    // give 0, and the CRC then prints as 0.
    size_t pixelBytes =
        slot.pixels && slot.width > 0 && slot.height > 0 ? size_t(slot.width) * size_t(slot.height) * size_t(bpp) : 0;
    std::fprintf(out, "  %s %d %dx%d kind=%d alpha=%d tone=%d gain=%d flags=%d pixels=%08x", label, t, slot.width,
                 slot.height, slot.kind, slot.alphaPercent, slot.toneCurveMode, slot.gain, slot.flags,
                 pixelBytes ? crcOf(slot.pixels, pixelBytes) : 0u);
    std::fprintf(out, " stored=%d:%08x detail=%d:%08x\n", slot.storedSize,
                 slot.storedBytes && slot.storedSize > 0 ? crcOf(slot.storedBytes, size_t(slot.storedSize)) : 0u,
                 slot.storedSize2,
                 slot.storedBytes2 && slot.storedSize2 > 0 ? crcOf(slot.storedBytes2, size_t(slot.storedSize2)) : 0u);
}

// Texture and bump slots in use, then the texture name flags that are set.
void writeTextureSlots(FILE* out, const SceneContext* scene)
{
    std::fprintf(out, "textures imageFiles=%d%s\n", scene->package.imageFileTextures,
                 scene->device ? "" : " (no render device: nothing uploaded)");
    for (int table = 0; table < 2; table++) {
        const auto& slots = table == 0 ? scene->textureTables.textures : scene->textureTables.bumps;
        // The pixel size is fixed by the table, 4 bytes for textures and 1 for bumps, and it sets
        // how many bytes the pixel CRC reads. It has to agree with how the slots' pixels were
        // allocated.
        const int bpp = table == 0 ? 4 : 1;
        for (int t = 0; t < kSceneTextureCount; t++) {
            const TextureSlot& slot = slots[size_t(t)];
            if (slot.inUse) writeTextureSlot(out, table == 0 ? "texture" : "bump", t, slot, bpp);
        }
    }
    std::fprintf(out, "texture name flags");
    for (int t = 0; t < kSceneTextureCount; t++)
        if (scene->textureTables.textureNameFlags[t])
            std::fprintf(out, " %d:%d", t, scene->textureTables.textureNameFlags[t]);
    std::fputc('\n', out);
}

}  // namespace

// The order of these calls is the layout of the dump, so moving one changes the output even for an
// unchanged scene. Without a scene or a stream nothing is written. The stream stays open and
// remains the caller's.
void writeLoadedSceneDump(const SceneContext* scene, FILE* out)
{
    if (!scene || !out) return;
    writeHeaderFields(out, scene);
    writeTextsAndTables(out, scene);
    writeObjectLinks(out, scene);
    writeCameraValues(out, scene);
    writeColoursAndSettings(out, scene);
    writePackageFiles(out, scene);
    writeAverageColours(out, scene);
    std::fprintf(out, "point cloud size %d\n", scene->pointCloudSize);
    writeLights(out, scene);
    writeVegetals(out, scene);
    writeKeyframesReport(out);
    writeWorldObjects(out, scene);
    writeAddedObjects(out, scene);
    writeTextureSlots(out, scene);
}
