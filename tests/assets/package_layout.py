"""Byte layouts of scene packages, for writing test packages and reading them back.

Written from the format's description, independent of the project's own
writer: every header field with its offset, width and name, and one writer
per section. All numbers are little-endian, with no padding.
"""

import struct
import zlib

HEADER_SIZE = 360

# (offset, width, name, struct code); the text is 256 raw bytes.
HEADER_FIELDS = [
    (0, 4, "magic", "<I"),
    (4, 256, "headerText", None),
    (260, 4, "worldObjectsVersion", "<i"),
    (264, 4, "addedObjectsVersion", "<i"),
    (268, 4, "lightsFormat", "<i"),
    (272, 4, "reserved272", "<i"),
    (276, 4, "texturesFormat", "<i"),
    (280, 4, "extraBlockPresent", "<i"),
    (284, 4, "reserved284", "<i"),
    (288, 4, "bumpMapsFormat", "<i"),
    (292, 2, "cameraBlockVersion", "<h"),
    (294, 2, "stateSwitchPresent", "<h"),
    (296, 4, "boneTreesFormat", "<i"),
    (300, 4, "precalcVersion", "<i"),
    (304, 4, "lightmapsFormat", "<i"),
    (308, 4, "nodeGraphsPresent", "<i"),
    (312, 2, "boneWeightsFormat", "<h"),
    (314, 1, "lodMeshesPresent", "<B"),
    (315, 1, "planeParamsPresent", "<B"),
    (316, 4, "reserved316", "<i"),
    (320, 4, "storageGeneration", "<i"),
    (324, 1, "storedImageKind", "<B"),
    (325, 1, "lightmapsRgb", "<B"),
    (326, 1, "keepPrecalcCopies", "<B"),
    (327, 1, "addedPartsPresent", "<B"),
    (328, 1, "addedTagsFormat", "<B"),
    (329, 1, "vegetalsVersion", "<B"),
    (330, 1, "colourBlockVersion", "<B"),
    (331, 1, "reserved331", "<B"),
    (332, 1, "objectEncoding", "<B"),
    (333, 1, "reserved333", "<B"),
    (334, 1, "daylightShadowMode", "<B"),
    (335, 1, "reserved335", "<B"),
    (336, 1, "textBlockPresent", "<B"),
    (337, 1, "keyframesVersion", "<B"),
    (338, 1, "scriptFormat", "<B"),
    (339, 1, "previewPresent", "<B"),
    (340, 1, "sceneOption", "<B"),
    (341, 1, "addedBumpFormat", "<B"),
    (342, 1, "reserved342", "<B"),
    (343, 1, "reserved343", "<B"),
    (344, 1, "morphKeysPresent", "<B"),
    (345, 1, "reserved345", "<B"),
    (346, 1, "reserved346", "<B"),
    (347, 1, "reserved347", "<B"),
    (348, 1, "smoothingFormat", "<B"),
    (349, 1, "addedDrawFlagsPresent", "<B"),
    (350, 1, "rawBlocks", "<B"),
    (351, 1, "linksVersion", "<B"),
    (352, 1, "rawPixels", "<B"),
    (353, 1, "toneCurveCopies", "<B"),
    (354, 2, "renderMode", "<h"),
    (356, 2, "embeddedFilesFormat", "<h"),
    (358, 1, "deferredTextures", "<B"),
    (359, 1, "reserved359", "<B"),
]

FIELD_BY_NAME = {name: (offset, width, code) for offset, width, name, code in HEADER_FIELDS}
MAGIC = struct.unpack("<I", b"KRU\0")[0]


def header(**fields):
    """The 360 header bytes; unnamed fields are 0, the magic "KRU"."""
    out = bytearray(HEADER_SIZE)
    values = {"magic": MAGIC}
    values.update(fields)
    for name, value in values.items():
        offset, width, code = FIELD_BY_NAME[name]
        if code is None:
            raw = value if isinstance(value, bytes) else value.encode("latin-1")
            out[offset:offset + width] = raw[:width].ljust(width, b"\0")
        else:
            out[offset:offset + width] = struct.pack(code, value)
    return bytes(out)


def read_header(data):
    """A dict of every header field read from the first 360 bytes."""
    data = bytes(data[:HEADER_SIZE]).ljust(HEADER_SIZE, b"\0")
    fields = {}
    for offset, width, name, code in HEADER_FIELDS:
        chunk = data[offset:offset + width]
        fields[name] = chunk if code is None else struct.unpack(code, chunk)[0]
    return fields


def i32(v):
    return struct.pack("<i", v)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def i16(v):
    return struct.pack("<h", v)


def u8(v):
    return struct.pack("<B", v)


def f32(*values):
    return struct.pack("<%df" % len(values), *values)


def block(raw, stored_raw=False):
    """One stored block: u32 stored size, u32 raw size, stored bytes. Compressed
    blocks hold the zlib stream without its two leading bytes."""
    if stored_raw:
        return u32(len(raw)) + u32(len(raw)) + raw
    if not raw:
        return u32(0) + u32(0)
    stored = zlib.compress(raw, 9)[2:]
    return u32(len(stored)) + u32(len(raw)) + stored


# ---- leading sections ----

def text_block(text):
    """The 4,096-byte text block (text is padded with NUL, or cut)."""
    raw = text if isinstance(text, bytes) else text.encode("latin-1")
    return raw[:4096].ljust(4096, b"\0")


def preview(png):
    return i32(len(png)) + png


def script_section(fmt, main, settings=(), further=("", "", "")):
    """Script formats 1 to 5: main script, 16 settings (3 to 5), three further
    scripts (5)."""
    enc = lambda t: t if isinstance(t, bytes) else t.encode("latin-1")
    settings = list(settings) + [0] * (16 - len(settings))
    tail = b"".join(i32(s) for s in settings[:16])
    m = enc(main)
    if fmt == 1:
        return m[:8192].ljust(8192, b"\0")
    if fmt in (2, 3):
        out = m[:131072].ljust(131072, b"\0")
        return out + (tail if fmt == 3 else b"")
    out = i32(len(m)) + m + tail
    if fmt == 5:
        for t in further:
            t = enc(t)
            out += i32(len(t)) + t
    return out


def smoothing_table(fmt, values):
    n = 2048 if fmt == 1 else 8192
    return bytes(values[:n]).ljust(n, b"\0")


def links_table(version, records):
    """records: (key, linked numbers, value, positions). Version 1 stores
    neither value nor positions; c x 4 bytes of entries hold the numbers in
    their first 2c bytes."""
    out = i32(len(records))
    for key, linked, value, positions in records:
        c = len(linked)
        entries = b"".join(i16(n) for n in linked).ljust(4 * c, b"\xee")
        if version == 1:
            out += i32(key) + i32(c) + entries
        else:
            out += i32(key) + i16(c) + i16(value) + entries
            out += b"".join(f32(*p) for p in positions)
    return out


def camera_block(version, focus=0, values=(0, 0, 0, 0), xoff=(255, 0), yoff=(255, 0),
                 zoom=(255, 0.0), glow=(0, 0), mode=0, view_focus=(0, 0, 0, 0),
                 view_modes=(0, 0, 0, 0), materials=(15, 15, 15, 15), scene_id=0, extra=(0, 0)):
    """Camera block: 64 bytes below version 2, 84 in version 2, 92 from 3 on."""
    out = i32(focus) + b"".join(i32(v) for v in values)
    out += u8(xoff[0]) + i32(xoff[1]) + u8(yoff[0]) + i32(yoff[1])
    out += u8(zoom[0]) + f32(zoom[1]) + u8(glow[0]) + i32(glow[1])
    out += i32(mode) + b"".join(i32(v) for v in view_focus) + bytes(view_modes)
    if version >= 2:
        out += b"".join(i32(v) for v in materials) + i32(scene_id)
    if version >= 3:
        out += i32(extra[0]) + i32(extra[1])
    return out


def colour_block(version, ambient, second, daylight, extra, vector, multi=0.0, scale=0.0, integer=0):
    """Colour block: 60 bytes in version 1, 76 in 2, 88 in 3."""
    out = f32(*ambient)
    if version >= 2:
        out += f32(*second)
    out += f32(*daylight) + f32(*extra) + f32(*vector)
    if version == 3:
        out += f32(multi) + f32(scale) + i32(integer)
    return out


def added_tags(fmt, values):
    n = {1: 1024, 2: 2048, 3: 8192}[fmt]
    return bytes(values[:n]).ljust(n, b"\0")


def stored_files(fmt, files, marker=666, stored_raw=False):
    """Embedded files: entries of a marker and (format 1) a block or (format 2)
    an i32 length and raw bytes, each holding name NUL, i32 size, data; -1 ends."""
    out = b""
    for name, data in files:
        body = name.encode("latin-1") + b"\0" + i32(len(data)) + data
        out += i32(marker)
        out += block(body, stored_raw) if fmt == 1 else i32(len(body)) + body
    return out + i32(-1)


def trailer(colours=None, second=None, point_cloud=0, vertex_lists=()):
    """First tag 1992 with 448 colours (or another first tag value); then the
    second tag: 1997 with the point-cloud size, or 1994, then the list."""
    out = b""
    if colours is not None:
        if isinstance(colours, int):
            out += i32(colours)
        else:
            out += i32(1992) + i32(0) + b"".join(u32(c) for c in colours)
    if second == 1997:
        out += i32(1997) + i32(point_cloud)
    elif second is not None:
        out += i32(second)
    if second in (1994, 1997):
        for wo, vertices in vertex_lists:
            out += i32(wo) + b"".join(f32(*v) for v in vertices)
        out += i32(-1)
    return out


def tiny_png():
    """A valid 1 x 1 RGBA PNG."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    ihdr = struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0)
    idat = zlib.compress(b"\0\x10\x20\x30\xff")
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


# ---- world precalculation and world objects ----
#
# A mesh is a dict: name, position, rotation, vertices [(pos, uv, uv2)],
# faces [dict(v, tex, tag, ref, extra, lm=(first, second))], and the world
# object settings blend, state, reflective, planes (6 x 4), plane_params
# (6 x (nb, step)), plane_count, kind, extra. Quantised positions are given
# as stored: q values and the bounds, in "quantised" = (lo, hi, [(qx, qy, qz)]).

def _form(encoding, generation):
    if encoding:
        return "quantised"
    return "full" if generation else "raw"


def _u16(v):
    return struct.pack("<H", v & 0xFFFF)


def _u24(v):
    return struct.pack("<I", v & 0xFFFFFF)[:3]


def precalc_mesh(mesh, encoding, generation):
    """One precalculation mesh in the form the header selects."""
    form = _form(encoding, generation)
    verts, faces = mesh["vertices"], mesh["faces"]
    nv, nf = len(verts), len(faces)
    out = b""
    if form == "quantised":
        out += (i32(nv) + i32(nf)) if encoding == 4 else (_u16(nv) + _u16(nf))
    else:
        out += i32(nv) + i32(nf)
    out += f32(*mesh["position"]) + f32(*mesh["rotation"])
    if form == "quantised":
        lo, hi, qs = mesh["quantised"]
        out += f32(*lo) + f32(*hi)
        for (pos, uv, uv2), q in zip(verts, qs):
            out += b"".join(_u16(c) for c in q) + f32(*uv)
            if encoding == 1:
                out += _u16(round(uv2[0] * 65535)) + _u16(round(uv2[1] * 65535))   # q / 65535
            else:
                out += f32(*uv2)
        if encoding in (3, 4):
            for face in faces:
                out += b"".join((i32(v) if encoding == 4 else _u16(v)) for v in face["v"])
            for face in faces:
                word = (face["tex"] & 0x7FF) | (face["tag"] & 7) << 11 | (face["ref"] & 3) << 14 | (face["extra"] & 15) << 16
                out += _u24(word)
            out += b"".join(_u24(face["lm"][0]) for face in faces)
            out += b"".join(_u24(face["lm"][1]) for face in faces)
        else:
            for face in faces:
                out += b"".join(_u16(v) for v in face["v"]) + _u16(face["tex"])
                out += i32(face["lm"][0]) + i32(face["lm"][1]) + u8(face["ref"]) + u8(face["extra"])
                out += u8(face["tag"]) if encoding == 1 else _u16(face["tag"])
    else:
        for pos, uv, uv2 in verts:
            out += f32(*pos) + f32(*uv) + f32(*uv2)
        for face in faces:
            out += b"".join(i32(v) for v in face["v"]) + i32(face["tex"])
            out += i32(face["lm"][0]) + i32(face["lm"][1]) + u8(face["ref"]) + u8(face["extra"]) + b"\0\0"
            out += i32(face["tag"])
    return out


def world_object(obj, encoding, generation, world_version, camera_version=0, state_switch=0, plane_params=0):
    """One world object record."""
    form = _form(encoding, generation)
    verts, faces = obj["vertices"], obj["faces"]
    nv, nf = len(verts), len(faces)
    name = obj["name"].encode("latin-1")
    out = name[:64].ljust(64, b"\0") if form == "quantised" else name[:128].ljust(128, b"\0")
    if form == "quantised" and encoding != 4:
        out += _u16(nv) + _u16(nf)
    else:
        out += i32(nv) + i32(nf)
    if form != "raw" and camera_version >= 2:
        out += i32(obj.get("blend", 0))
    if form != "raw" and state_switch:
        out += i32(obj.get("state", 0))
    out += f32(*obj["position"]) + f32(*obj["rotation"])
    out += u8(obj.get("reflective", 0)) if form == "quantised" else i32(obj.get("reflective", 0))
    planes = obj.get("planes", [(0.0, 0.0, 0.0, 0.0)] * 6)
    out += b"".join(f32(*p) for p in planes)
    if form != "raw" and plane_params:
        out += b"".join(i32(nb) + f32(step) for nb, step in obj.get("plane_params", [(0, 0.0)] * 6))
    if form == "raw":
        out += b"\0" * 32
    small = form == "quantised"
    out += (_u16 if small else i32)(obj.get("plane_count", 0))
    out += (_u16 if small else i32)(obj.get("kind", 0))
    if world_version > 1:
        out += (_u16 if small else i32)(obj.get("extra", 0))
    if form == "quantised":
        lo, hi, qs = obj["quantised"]
        out += f32(*lo) + f32(*hi)
        for (pos, uv, _), q in zip(verts, qs):
            out += b"".join(_u16(c) for c in q) + f32(*uv)
        for face in faces:
            out += b"".join((i32(v) if encoding > 3 else _u16(v)) for v in face["v"])
            out += _u16(face["tex"]) + u8(face["ref"]) + u8(face["extra"]) + _u16(face["tag"])
    else:
        for pos, uv, _ in verts:
            out += f32(*pos) + f32(*uv)
        for face in faces:
            out += b"".join(i32(v) for v in face["v"]) + i32(face["tex"]) + u8(face["ref"]) + u8(face["extra"])
            out += b"\0\0" + i32(face["tag"])
    return out


def object_records(records, encoding, generation, world_version, stored_raw=False):
    """Frames records as the world sections do: raw records after a raw count;
    a raw count and one block per record (world version above 2); or one
    block with the count (u16 quantised, i32 full precision) and all records."""
    form = _form(encoding, generation)
    if form == "raw":
        return i32(len(records)) + b"".join(records)
    if world_version > 2:
        return i32(len(records)) + b"".join(block(rec, stored_raw) for rec in records)
    count = _u16(len(records)) if form == "quantised" else i32(len(records))
    return block(count + b"".join(records), stored_raw)


# ---- added objects ----
#
# An added object is a dict: name, draw_flags, blend, position, rotation,
# kind, bump, text, parts [(slot, pos, rot, scale)], uvs [(u, v)], keys
# [[pos per vertex]] (no keys: positions), quantised bounds per key or for
# the positions (lo, hi) with q values, normals, colours (packed), faces
# [dict(v, tex, tex2, ref)].

def added_object(obj, layout, encoding=0, camera_version=0, draw_flags_present=0, bump_format=0,
                 parts_present=0, in_record_block=False):
    """One added-object record; layout "quantised", "full" or "raw"."""
    quantised, raw = layout == "quantised", layout == "raw"
    nv, nf = len(obj["uvs"]), len(obj["faces"])
    keys = obj.get("keys", [])
    name = obj["name"].encode("latin-1")
    out = name[:64].ljust(64, b"\0") if quantised else name[:128].ljust(128, b"\0")
    if draw_flags_present:
        out += i32(obj.get("draw_flags", 2))
    out += (i32(nv) + i32(nf)) if (not quantised or encoding == 4) else (_u16(nv) + _u16(nf))
    if not raw and camera_version >= 2:
        out += i32(obj.get("blend", 0))
    out += f32(*obj["position"]) + f32(*obj["rotation"])
    out += (_u16 if quantised else i32)(obj.get("kind", 0)) + (_u16 if quantised else i32)(len(keys))
    if not raw and bump_format:
        out += u8(obj.get("bump", 0))
    if parts_present:
        out += obj.get("text", "").encode("latin-1") + b"\0"
        for slot, pos, rot, scale in obj.get("parts", []):
            out += i32(slot) + f32(*pos) + f32(*rot) + f32(*scale)
        out += i32(-1)
    uvs = obj["uvs"]
    if keys:
        if raw:
            for key in keys:
                out += b"".join(f32(*uv) for uv in uvs) + b"".join(f32(*p) for p in key)
        else:
            out += b"".join(f32(*uv) for uv in uvs)
            for k, key in enumerate(keys):
                if quantised:
                    lo, hi, qs = obj["quantised_keys"][k]
                    out += f32(*lo) + f32(*hi) + b"".join(b"".join(_u16(c) for c in q) for q in qs)
                else:
                    out += b"".join(f32(*p) for p in key)
    else:
        if quantised:
            lo, hi, qs = obj["quantised"]
            out += f32(*lo) + f32(*hi)
            for q, uv in zip(qs, uvs):
                out += b"".join(_u16(c) for c in q) + f32(*uv)
        else:
            for p, uv in zip(obj["positions"], uvs):
                out += f32(*p) + f32(*uv)
        if raw or in_record_block:
            if obj.get("kind") == 88:
                for nrm, colour in zip(obj["normals"], obj["colours"]):
                    out += f32(*nrm) + u32(colour)
            elif obj.get("kind") == 99:
                out += b"".join(u32(c) for c in obj["colours"])
    second = bump_format and obj.get("bump", 0)
    for face in obj["faces"]:
        if quantised:
            out += b"".join((i32(v) if encoding > 3 else _u16(v)) for v in face["v"]) + _u16(face["tex"])
            if second:
                out += _u16(face.get("tex2", 0))
        else:
            out += b"".join(i32(v) for v in face["v"]) + i32(face["tex"])
            if not raw and second:
                out += i32(face.get("tex2", 0))
        if not raw and bump_format == 2:
            out += u8(face.get("ref", 0))
    return out


def added_section(records, layout, version, stored_raw=False):
    """Added-object framing: raw records after a raw count; version 1 one
    block with the count; above 1 a raw count and one (always compressed)
    record block per object."""
    if layout == "raw":
        return i32(len(records)) + b"".join(records)
    if version > 1:
        return i32(len(records)) + b"".join(block(rec) for rec in records)
    count = _u16(len(records)) if layout == "quantised" else i32(len(records))
    return block(count + b"".join(records), stored_raw)


def lod_mesh(positions, uvs, faces, with_extra):
    """A second mesh (decode layout 22)."""
    out = i32(len(positions)) + i32(len(faces)) + u8(1 if with_extra else 0)
    for p, uv in zip(positions, uvs):
        out += f32(*p) + f32(*uv)
    for face in faces:
        out += b"".join(i32(v) for v in face["v"]) + i32(face["tex"])
        if with_extra:
            out += i32(face.get("tex2", 0))
        out += u8(face.get("ref", 0))
    return out


# ---- lightmaps ----

def _delta(raw, step):
    return bytes(raw[k] if k < step else (raw[k] - raw[k - step]) & 0xFF for k in range(len(raw)))


def typed_block(raw, generation):
    """A typed block: u32 stored size, raw deflate of the filtered bytes. The
    filter follows storageGeneration: 0 none, 1 delta 1, 2 delta 4."""
    if generation == 1:
        raw = _delta(raw, 1)
    elif generation == 2:
        raw = _delta(raw, 4)
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    stored = packer.compress(raw) + packer.flush()
    return u32(len(stored)) + stored


def lightmaps(fmt, side, entries, generation=0, rgb=0):
    """Lightmaps formats 1, 2, 3, 5: S, n, then per entry: (1) S x S x 4 raw
    bytes; (2) a typed block of them; (3) i32 c and a typed block of S x S x 3
    or 4 bytes; (5) i32 c and ((c x S / 4) squared) x 3 raw bytes.
    entries: (c, pixels)."""
    out = i32(side) + i32(len(entries))
    for c, pixels in entries:
        if fmt == 1:
            out += pixels
        elif fmt == 2:
            out += typed_block(pixels, generation)
        elif fmt == 3:
            out += i32(c) + typed_block(pixels, generation)
        else:
            out += i32(c) + pixels
    return out


# ---- lights ----

def lights(fmt, records):
    """Lights: i32 n, per record position, range, four parameters, then by
    format: 3 and above 5 enabled; 4 enabled and penumbra; 5 enabled,
    penumbra and light switch. records: dicts of those keys."""
    out = i32(len(records))
    for r in records:
        out += f32(*r["position"]) + f32(r["range"]) + f32(*r["params"])
        if fmt >= 3:
            out += i32(r.get("enabled", 1))
        if fmt in (4, 5):
            out += f32(r.get("penumbra", 0.042))
        if fmt == 5:
            out += i32(r.get("switch", 1))
    return out


# ---- bone trees, morph keys, LOD meshes, bone weights ----

def bone_trees(fmt, entries):
    """entries: (world object, record bytes[, two drawing values]); -1 ends."""
    out = b""
    for entry in entries:
        out += i32(entry[0])
        if fmt >= 6:
            a, b = entry[2] if len(entry) > 2 else (0, 0)
            out += i32(a) + i32(b)
        out += entry[1]
    return out + i32(-1)


def morph_keys(world_version, entries, stored_raw=False):
    """entries: (world object, keys [[positions]]). Above world version 2:
    raw numbers and one block each; else one block of all entries."""
    def body(keys):
        return i32(0) + i32(len(keys)) + b"".join(b"".join(f32(*p) for p in key) for key in keys)
    if world_version > 2:
        return b"".join(i32(n) + block(body(keys), stored_raw) for n, keys in entries) + i32(-1)
    return block(b"".join(i32(n) + body(keys) for n, keys in entries) + i32(-1), stored_raw)


def lod_meshes(entries):
    """entries: (added object, record bytes): raw number and a record block."""
    return b"".join(i32(n) + block(rec) for n, rec in entries) + i32(-1)


def bone_weights(world_version, entries, stored_raw=False):
    """entries: (world object, [(indices(4), weights(4)) per vertex])."""
    def body(vertices):
        return i32(0) + b"".join(b"".join(i32(i) for i in ix) + f32(*w) for ix, w in vertices)
    if world_version > 2:
        return b"".join(i32(n) + block(body(v), stored_raw) for n, v in entries) + i32(-1)
    return block(b"".join(i32(n) + body(v) for n, v in entries) + i32(-1), stored_raw)


def extra_block(raw):
    """The extra data block: i32 raw size, then a typed block (filter 2)."""
    return i32(len(raw)) + typed_block(raw, 1)


# ---- textures and bump maps ----

def textures_raw(entries):
    """Raw-pixel textures: per entry (slot, alpha mode, alpha percent,
    tone-curve mode, gain, w, h, RGBA bytes): i32 slot, i32 alpha mode, byte
    alpha percent, byte tone-curve mode, i16 gain, i32 w, i32 h, the pixels;
    -1 ends."""
    out = b""
    for slot, alpha_mode, alpha, mode, gain, w, h, pixels in entries:
        out += i32(slot) + i32(alpha_mode) + u8(alpha) + u8(mode) + i16(gain) + i32(w) + i32(h) + pixels
    return out + i32(-1)


def stored_image(alpha, mode, gain, data):
    """A stored image: byte alpha percent, byte tone-curve mode, i16 gain, i32
    size, the file bytes."""
    return u8(alpha) + u8(mode) + i16(gain) + i32(len(data)) + data


def textures_files(fmt, entries):
    """Image-file textures. entries: -2 (an empty entry) or (slot, alpha mode,
    choice, images), images being (alpha, mode, gain, bytes) tuples written
    one after the other (none for a choice that selects nothing). Format 2
    stores i16 alpha mode and i16 choice after the slot."""
    out = b""
    for entry in entries:
        if entry == -2:
            out += i32(-2)
            continue
        slot, alpha_mode, choice, images = entry
        out += i32(slot)
        if fmt == 2:
            out += i16(alpha_mode) + i16(choice)
        for image in images:
            out += stored_image(*image)
    return out + i32(-1)


def bumps_raw(entries):
    """Raw-pixel bump maps: (slot, w, h, heights); -1 ends."""
    return b"".join(i32(s) + i32(w) + i32(h) + heights for s, w, h, heights in entries) + i32(-1)


def bumps_files(fmt, entries):
    """Image-file bump maps: (slot, w, h, kind, payload); payload is the raw
    height map (storageGeneration 0) or i32 size and the file bytes (written
    by stored_bump), or empty. Format 2 and above store the kind."""
    out = b""
    for slot, w, h, kind, payload in entries:
        out += i32(slot) + i32(w) + i32(h)
        if fmt >= 2:
            out += i32(kind)
        out += payload
    return out + i32(-1)


def stored_bump(data):
    return i32(len(data)) + data


# ---- keyframes ----

def keyframes(version, head, flags, params, camera, world, added, tag=1234):
    """Keyframes versions 1 to 8. head: (playing, current, third, K, speed);
    flags: the key flag bytes (2,048, or 8,192 for version 8; padded);
    params: ten f32; camera: K + 1 (eye, target, offset, zoom); world and
    added: (base position, base rotation, keys), each key (position,
    rotation[, quaternion (s, x, y, z)][, value]). Versions 1 and 2 write
    form A, 3 to 8 forms B and C (values by version: world 4 and 5 i32,
    added 5 i32, 6 and above f32)."""
    nflags = 8192 if version == 8 else 2048
    body = b"".join(i32(v) for v in head)
    body += bytes(flags)[:nflags].ljust(nflags, b"\0")
    raw = version <= 6
    if raw:
        body += i32(tag)
    body += i32(len(world)) + i32(len(added))
    if version >= 2:
        body += f32(*params)
        body += b"".join(f32(*eye, *target, *offset, zoom) for eye, target, offset, zoom in camera)

    def entry(e, is_added):
        base_pos, base_rot, keys = e
        out = f32(*base_pos) + f32(*base_rot)
        for key in keys:
            out += f32(*key[0]) + f32(*key[1])
            if version >= 3 and is_added:
                out += f32(*key[2])
            value = key[-1]
            if version >= 3:
                if (not is_added and version in (4, 5)) or (is_added and version == 5):
                    out += i32(int(value))
                elif version >= 6:
                    out += f32(value)
        return out
    body += b"".join(entry(e, False) for e in world) + b"".join(entry(e, True) for e in added)
    if raw:
        return i32(tag) + body + i32(tag)
    return i32(tag) + block(body)


# ---- node graphs ----

def node_graphs(entries):
    """entries: (world object, nodes), nodes a list of (pivot, children);
    an empty list writes m = 0 (the entry is the number and m alone); -1 ends."""
    out = b""
    for wo, nodes in entries:
        out += i32(wo) + i32(len(nodes))
        for pivot, children in nodes:
            out += f32(*pivot) + i32(len(children)) + b"".join(i32(c) for c in children)
    return out + i32(-1)


# ---- vegetals ----

def vegetals(version, entries, stored_raw=False):
    """One block: i32 count, then per vegetal (species, nine f32, [version 3:
    value 10 and seven f32,] ten i32, position[, version 2 and 3: variant]).
    entries: dicts species, params (9), extra (8, version 3), groups (10),
    position, variant."""
    body = i32(len(entries))
    for e in entries:
        body += i32(e["species"]) + f32(*e["params"])
        if version >= 3:
            body += f32(*e.get("extra", [0.0] * 8))
        body += b"".join(i32(v) for v in e["groups"]) + f32(*e["position"])
        if version >= 2:
            body += i32(e.get("variant", 0))
    return block(body, stored_raw)
