// The package writer's object sections: world objects and added objects in
// the quantised, raw-block and direct encodings, the scene lights and the
// trailer's point objects. Each record is written exactly as the package
// reader reads it back.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "mesh/mesh_object.h"
#include "package/object_decode.h"
#include "package/package_header.h"
#include "package/package_writer.h"
#include "package/package_writer_parts.h"
#include "render/device/render_device.h"
#include "scene/scene_context.h"

namespace {

// Turns the scene's object and light tables into package bytes, with the header deciding both the
// layout and which optional fields appear. fillObjectHeaderFields has to finish before a section
// is written, because the section writers test the same header fields it may change. The world and
// added sections pick one form through formOf, then run a record function for each table slot,
// either straight into the sink or into memory blocks framed by writePackageRecordBlocks. A null
// slot still yields a record, so a record's place in its section equals its slot number. Lights
// and point objects have a single plain layout and bypass the forms.
constexpr int kQuantisedNameBytes = 64;
// Also the size of the buffer in name(), so no field length passed there may exceed it.
constexpr int kFullNameBytes = 128;
constexpr uint32_t kSixteenBitLimit = 65535;
// Ends the part list and the point-object list; both start an entry with a slot or object index,
// which is never negative.
constexpr int32_t kListEnd = -1;

// Quantised stores positions in 16 bits against a bounding box; Full stores plain floats inside
// blocks; Direct stores plain floats without blocks and leaves out several of the optional fields.
enum class Form { Quantised, Full, Direct };

// A nonzero objectEncoding wins whatever the storage generation is; the generation only separates
// the two unquantised forms.
Form formOf(const PackageHeader& h)
{
    if (h.objectEncoding != 0) return Form::Quantised;
    return h.storageGeneration != 0 ? Form::Full : Form::Direct;
}

// Morph keys an object really holds (0 without vertices or a key array).
int keysOf(const MeshObject* o)
{
    // Capped at 1024 and forced to 0 without vertices. Records store this number rather than
    // keyCount, so the stored count matches the keys that follow.
    return o && o->keys && packageVertexCount(o) > 0 ? std::clamp(o->keyCount, 0, 1024) : 0;
}

// Writes a fixed-width, zero-padded field; a null object gives all zeros. A name that fills the
// field has no terminator: 70 characters in a 64-byte field keep the first 64 and no zero.
void name(PackageSink& out, const MeshObject* o, int bytes)
{
    char area[kFullNameBytes] = {};
    if (o) {
        // Bounded by the array, since a name may fill it without a terminating zero.
        size_t n = strnlen(o->name, sizeof o->name);
        std::memcpy(area, o->name, std::min<size_t>(n, size_t(bytes)));
    }
    out.raw(area, size_t(bytes));
}

// Starts from the first vertex rather than from zero, so a key lying far from the origin gets a
// tight box. With n = 0 the box is zero and key is not read.
void keyBounds(const KeyVertex* key, int n, Vector3* lo, Vector3* hi)
{
    *lo = *hi = n > 0 ? key[0].pos : Vector3{0, 0, 0};
    for (int i = 1; i < n; i++) {
        lo->x = std::min(lo->x, key[i].pos.x);
        lo->y = std::min(lo->y, key[i].pos.y);
        lo->z = std::min(lo->z, key[i].pos.z);
        hi->x = std::max(hi->x, key[i].pos.x);
        hi->y = std::max(hi->y, key[i].pos.y);
        hi->z = std::max(hi->z, key[i].pos.z);
    }
}

// The caller must already have written this same lo and hi; the 16-bit values mean nothing without
// them.
void quantised(PackageSink& out, const Vector3& p, const Vector3& lo, const Vector3& hi)
{
    out.u16(packageQuantise(p.x, lo.x, hi.x));
    out.u16(packageQuantise(p.y, lo.y, hi.y));
    out.u16(packageQuantise(p.z, lo.z, hi.z));
}

void uv(PackageSink& out, const MeshVertex& v)
{
    out.f32(v.uv.x);
    out.f32(v.uv.y);
}

// The four colour components as bytes (x 255, truncated; a hair added so
// that a component read back as k / 255 stores k again).
int32_t packedColour(const float* colour)
{
    uint32_t packed = 0;
    for (int i = 0; i < 4; i++) {
        // Without the small addition, a product that lands just under a whole number would lose
        // one in the truncation. 0.5 gives 127.501 and stores 127.
        float c = colour[i] * 255.0f + 0.001f;
        // Clamping comes before the conversion, so negative, oversized and not-a-number components
        // cannot reach an invalid float-to-integer cast.
        uint32_t b = c >= 255.0f ? 255u : c > 0.0f ? uint32_t(c) : 0u;
        // Component 0 goes in the low byte: {1, 0.5, 0, 1} packs to 0xff007fff.
        packed |= b << (8 * i);
    }
    return int32_t(packed);
}

// The vertices as positions and first texture coordinates: quantised
// against the object's bounds (written first) or as plain vectors.
void vertexPositions(PackageSink& out, const MeshObject& o, int nv, bool q)
{
    Vector3 lo, hi;
    // One box serves every vertex of the object. lo and hi stay unused in the plain form.
    if (q) {
        packageVertexBounds(o.vertices, nv, &lo, &hi);
        out.vec3(lo);
        out.vec3(hi);
    }
    for (int i = 0; i < nv; i++) {
        const MeshVertex& v = o.vertices[i];
        if (q) quantised(out, v.pos, lo, hi);
        else out.vec3(v.pos);
        uv(out, v);
    }
}

void planes(PackageSink& out, const MeshObject& o)
{
    for (const Vector4& p : o.planes) out.colour(p);
}

// ---- world objects ----

void worldRecord(PackageSink& out, const MeshObject* object, const PackageHeader& h, Form form)
{
    static const MeshObject kEmpty{};  // a missing object: an empty record
    const MeshObject& o = object ? *object : kEmpty;
    // Taken from the pointer, not from o: a null object counts 0 and 0, so the loops below never
    // touch the empty object's arrays.
    const int nv = packageVertexCount(object), nf = packageFaceCount(object);
    const bool q = form == Form::Quantised;
    // Only encoding 3 style records are narrow; the unquantised forms use 32-bit counts regardless
    // of the header.
    const bool wide = !q || h.objectEncoding == 4;
    name(out, object, q ? kQuantisedNameBytes : kFullNameBytes);
    writePackageCount(out, wide, nv);
    writePackageCount(out, wide, nf);
    // Skinning travels inside the blend mode as an offset of 1024: a skinned object with mode 2
    // stores 1026.
    if (form != Form::Direct && h.cameraBlockVersion >= 2) out.i32(o.skinned ? o.blendMode + 1024 : o.blendMode);
    if (form != Form::Direct && h.stateSwitchPresent) out.i32(o.stateSwitch);
    out.vec3(o.position);
    out.vec3(o.rotation);
    if (q) out.u8(uint8_t(o.reflective));
    else out.i32(o.reflective);
    planes(out, o);
    if (form != Form::Direct && h.planeParamsPresent)
        for (int i = 0; i < 6; i++) {
            out.i32(o.planeNb[i]);
            out.f32(o.planeStep[i]);
        }
    // Fixed filler that only the Direct layout has; dropping it would shift every later field.
    if (form == Form::Direct) out.zeros(32);
    if (q) {
        out.u16(uint16_t(o.planeCount));
        out.u16(uint16_t(o.kind));
        if (h.worldObjectsVersion > 1) out.u16(uint16_t(o.packageExtra));
    } else {
        out.i32(o.planeCount);
        out.i32(o.kind);
        if (h.worldObjectsVersion > 1) out.i32(o.packageExtra);
    }
    vertexPositions(out, o, nv, q);
    for (int f = 0; f < nf; f++) {
        const MeshFace& face = o.faces[f];
        if (q) {
            for (int32_t index : face.v) writePackageCount(out, wide, index);
            // Keeps the low 16 bits, so a texture of -1 is stored as 65535.
            out.u16(uint16_t(face.texture));
            out.u8(face.ref);
            out.u8(face.extra);
            out.u16(uint16_t(face.tag));
        } else {
            for (int32_t index : face.v) out.i32(index);
            out.i32(face.texture);  // sign-extended
            out.u8(face.ref);
            out.u8(face.extra);
            // Pads the two single bytes to four, which keeps the tag on a four-byte step within
            // the face.
            out.u16(0);
            out.i32(face.tag);
        }
    }
}

// ---- added objects ----

void addedParts(PackageSink& out, const SceneContext* scene, int number, const MeshObject& o)
{
    // A positive textSize limits the scan, so text without a terminator is not overrun; a negative
    // one means the text is zero-terminated. Either way the copy stops at the first zero, and the
    // terminator is written separately below, even when there is no text.
    if (o.text && o.textSize != 0) {
        size_t limit = o.textSize > 0 ? size_t(o.textSize) : std::strlen(o.text) + 1;
        size_t n = strnlen(o.text, limit);
        out.raw(o.text, n);
    }
    out.u8(0);
    for (int slot = 0; slot < kAddedPartSlots; slot++) {
        const auto* part = static_cast<const AddedPartRecord*>(scene->addedPartKeys[number][slot]);
        // Empty slots are skipped, which is why each entry carries its own slot number.
        if (!part) continue;
        out.i32(slot);
        out.vec3(part->position);
        out.vec3(part->rotation);
        out.vec3(part->scaling);
    }
    out.i32(kListEnd);
}

// Vertex data takes one of two routes: with morph keys, texture coordinates and one position set
// per key; without them, the object's own vertices, plus point or batch colours where the framing
// allows. inRecordBlock tells whether this record has a block to itself.
void addedRecord(PackageSink& out, const SceneContext* scene, int number, const PackageHeader& h, Form form,
                 bool inRecordBlock)
{
    const MeshObject* object = scene->addedObjects[number];
    static const MeshObject kEmpty{};  // a missing object: an empty record
    const MeshObject& o = object ? *object : kEmpty;
    const int nv = packageVertexCount(object), nf = packageFaceCount(object), nk = keysOf(object);
    const bool q = form == Form::Quantised;
    const bool direct = form == Form::Direct;
    const bool wide = !q || h.objectEncoding == 4;
    name(out, object, q ? kQuantisedNameBytes : kFullNameBytes);
    if (h.addedDrawFlagsPresent) out.i32(o.drawFlags);
    writePackageCount(out, wide, nv);
    writePackageCount(out, wide, nf);
    if (!direct && h.cameraBlockVersion >= 2) out.i32(o.blendMode);
    out.vec3(o.position);
    out.vec3(o.rotation);
    if (q) {
        out.u16(uint16_t(o.kind));
        out.u16(uint16_t(nk));
    } else {
        out.i32(o.kind);
        out.i32(nk);
    }
    // The second texture index needs both the header's format and this object's bump data. The
    // byte written next lets the reader know, object by object, whether faces carry it.
    const bool second = !direct && h.addedBumpFormat != 0 && o.bump;
    if (!direct && h.addedBumpFormat) out.u8(o.bump ? 1 : 0);
    if (h.addedPartsPresent) addedParts(out, scene, number, o);
    if (nk > 0) {
        // Texture coordinates are shared by all keys here and stored once; the Direct form repeats
        // them ahead of each key's positions instead.
        if (!direct)
            for (int i = 0; i < nv; i++) uv(out, o.vertices[i]);
        for (int k = 0; k < nk; k++) {
            const KeyVertex* key = o.keys[k];
            if (direct)
                for (int i = 0; i < nv; i++) uv(out, o.vertices[i]);
            Vector3 lo{}, hi{};
            if (q && key) {
                // Each key gets its own box, so a key that moves far does not coarsen the others.
                keyBounds(key, nv, &lo, &hi);
                out.vec3(lo);
                out.vec3(hi);
            } else if (q) {
                // A missing key still fills its place: with a zero box every quantised coordinate
                // becomes 0. In the plain forms the object's own positions stand in for it.
                out.zeros(24);
            }
            for (int i = 0; i < nv; i++) {
                Vector3 p = key ? key[i].pos : o.vertices[i].pos;
                if (q) quantised(out, p, lo, hi);
                else out.vec3(p);
            }
        }
    } else {
        vertexPositions(out, o, nv, q);
        // When all objects share one block these extra values are left out, so the same object
        // gives a shorter record there. Objects with morph keys do not reach this point either.
        if (direct || inRecordBlock) {
            if (o.kind == kMeshKindPoints)
                for (int i = 0; i < nv; i++) {
                    out.vec3(o.vertices[i].normal);
                    out.i32(packedColour(o.vertices[i].colour));
                }
            else if (o.kind == kMeshKindFlatBatch)
                for (int i = 0; i < nv; i++) out.i32(packedColour(o.vertices[i].colour));
        }
    }
    for (int f = 0; f < nf; f++) {
        const MeshFace& face = o.faces[f];
        if (q) {
            for (int32_t index : face.v) writePackageCount(out, wide, index);
            out.u16(uint16_t(face.texture));
            if (second) out.u16(uint16_t(face.texture2));
        } else {
            for (int32_t index : face.v) out.i32(index);
            out.i32(face.texture);
            if (second) out.i32(face.texture2);
        }
        if (!direct && h.addedBumpFormat == 2) out.u8(face.ref);
    }
}

// 65,535 still fits; 65,536 would be cut to 0 in a 16-bit count.
bool objectTooWide(const MeshObject* o)
{
    return uint32_t(packageVertexCount(o)) > kSixteenBitLimit || uint32_t(packageFaceCount(o)) > kSixteenBitLimit;
}

}  // namespace

// With bounds 0 and 10, a coordinate of 2.5 scales to 16383.75 and stores 16383. A value above hi
// is not clamped but wraps: 20 scales to 131070 and stores 65534. Callers pass bounds taken from
// the same vertices, which keeps values in range.
uint16_t packageQuantise(float c, float lo, float hi)
{
    float extent = hi - lo;
    // Written as a negated comparison so that a not-a-number extent also takes this exit, before
    // the division.
    if (!(extent > 0.0f)) return 0;  // zero extent (or not a number)
    double scaled = double(c - lo) / double(extent) * 65535.0;
    // Catches coordinates below lo and not-a-number results, neither of which may reach the
    // unsigned cast.
    if (!(scaled > 0.0)) return 0;
    // Values this large, infinity included, do not fit uint32_t, and converting them would be
    // undefined.
    if (scaled >= 4294967295.0) scaled = 65535.0;  // only the low 16 bits are stored
    return uint16_t(uint32_t(scaled) & 0xffffu);
}

// Raises flags and the encoding but never lowers them, so the caller's starting values matter. One
// object that needs an optional field turns it on for the records of all objects.
void fillObjectHeaderFields(const SceneContext* scene, uint32_t options, PackageHeader* header)
{
    PackageHeader& h = *header;
    if (options & kWriteNoObjects) return;
    const int worlds = packageWorldCount(scene), added = packageAddedCount(scene);
    bool wide = uint32_t(worlds) > kSixteenBitLimit || uint32_t(added) > kSixteenBitLimit;
    for (int n = 0; n < worlds; n++) {
        const MeshObject* o = scene->worldObjects[n];
        if (!o) continue;
        if (o->stateSwitch > 0) h.stateSwitchPresent = 1;
        wide = wide || objectTooWide(o);
    }
    for (int n = 0; n < added; n++) {
        const MeshObject* o = scene->addedObjects[n];
        if (!o) continue;
        wide = wide || objectTooWide(o);
        // An empty string does not count as text; alone it would not make every added record carry
        // a part list.
        if (o->text && o->text[0]) h.addedPartsPresent = 1;
        for (void* part : scene->addedPartKeys[n])
            if (part) h.addedPartsPresent = 1;
    }
    // Sixteen-bit counts and indices cannot hold the scene: the 32-bit
    // quantised encoding instead of cutting them.
    if (h.objectEncoding == 3 && wide) h.objectEncoding = 4;
}

// The record blocks apply to the Full and Quantised forms; options affects only how those blocks
// are stored, so the Direct form ignores it.
void writeWorldObjects(PackageSink& out, SceneContext* scene, const PackageHeader& h, uint32_t options)
{
    if (h.worldObjectsVersion == 0) return;
    const Form form = formOf(h);
    const int n = packageWorldCount(scene);
    if (form == Form::Direct) {
        out.i32(n);
        for (int i = 0; i < n; i++) worldRecord(out, scene->worldObjects[i], h, form);
        return;
    }
    writePackageRecordBlocks(out, options, n, h.worldObjectsVersion > 2, form != Form::Quantised,
                             [&](PackageBytes& block, int i) { worldRecord(block, scene->worldObjects[i], h, form); });
}

void writeAddedObjects(PackageSink& out, SceneContext* scene, const PackageHeader& h, uint32_t options)
{
    if (h.addedObjectsVersion == 0) return;
    const Form form = formOf(h);
    const int n = packageAddedCount(scene);
    if (form == Form::Direct) {
        out.i32(n);
        for (int i = 0; i < n; i++) addedRecord(out, scene, i, h, form, false);
        return;
    }
    // Decides two things at once: the framing, and whether addedRecord may append point and batch
    // colours. The two must stay in step.
    const bool perObject = h.addedObjectsVersion > 1;
    writePackageRecordBlocks(out, options, n, perObject, form != Form::Quantised,
                             [&](PackageBytes& block, int i) { addedRecord(block, scene, i, h, form, perObject); });
}

// Per light: position, range, the three colour values and the attenuation
// (the order the reader hands them to setPointLight), then the enabled
// flag, the interior penumbra and the light switch. Without a render device
// there is no light table: the count is 0. The switch is the scene's light
// copy's where there is one: a load switches every device light off and
// keeps the stored switch in the copy.
void writeSceneLights(PackageSink& out, const SceneContext* scene, const PackageHeader& h)
{
    if (h.lightsFormat == 0) return;
    const RenderDevice* device = scene->device;
    // Held to the smaller of the two table limits, because k indexes the device's lights as well
    // as the scene's penumbra values.
    int n = device ? std::clamp(device->lightCount, 0, std::min(kDeviceLightCount, kSceneLights)) : 0;
    out.i32(n);
    for (int k = 0; k < n; k++) {
        const LightRecord& light = device->lights[k];
        out.vec3(light.position);
        out.f32(light.range);
        for (float c : light.colour) out.f32(c);
        out.f32(light.attenuation);
        out.i32(light.enabled);
        out.f32(scene->interiorPenumbra[k]);
        // With 2 scene lights and 5 device lights, lights 0 and 1 take the scene's switch and 2 to
        // 4 the device's.
        out.i32(k < std::clamp(scene->lightCount, 0, kSceneLights) ? scene->lights[k].on : light.on);
    }
}

// World objects with vertices and no faces: index, then per vertex the
// normal and the four colour components. Ends with -1.
void writePointObjects(PackageSink& out, const SceneContext* scene, const PackageHeader& h)
{
    if (h.worldObjectsVersion != 0) {
        const int n = packageWorldCount(scene);
        for (int i = 0; i < n; i++) {
            const MeshObject* o = scene->worldObjects[i];
            // The second face test is not redundant: packageFaceCount also returns 0 when the face
            // array is missing, and an object that merely lost its array is not a point object.
            if (!o || packageFaceCount(o) != 0 || o->faceCount != 0 || packageVertexCount(o) == 0) continue;
            // No vertex count follows the index, so the reader needs the one from the object's own
            // record.
            out.i32(i);
            for (int v = 0; v < o->vertexCount; v++) {
                out.vec3(o->vertices[v].normal);
                for (float c : o->vertices[v].colour) out.f32(c);
            }
        }
    }
    // Written even without a world section, so the list can always be read to its end.
    out.i32(kListEnd);
}
