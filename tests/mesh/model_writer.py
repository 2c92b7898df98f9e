#!/usr/bin/env python3
"""Writes the model-file fixtures of the mesh tests and the seed corpora of
the two model fuzz targets, from the byte layouts of the four model kinds.

    python3 tests/mesh/model_writer.py            # writes the files in place

Outputs: tests/mesh/data/models/*, fuzz/corpus/model_file/*,
fuzz/corpus/model_chunks/*. Only the standard library (struct, zlib).
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
DATA = os.path.join(HERE, "data", "models")
FILE_CORPUS = os.path.join(ROOT, "fuzz", "corpus", "model_file")
CHUNK_CORPUS = os.path.join(ROOT, "fuzz", "corpus", "model_chunks")


def i32(*values):
    return struct.pack("<%di" % len(values), *values)


def u16(*values):
    return struct.pack("<%dH" % len(values), *values)


def i16(*values):
    return struct.pack("<%dh" % len(values), *values)


def f32(*values):
    return struct.pack("<%df" % len(values), *values)


def text(s):
    return s.encode("latin-1") + b"\0"


# ---- "3Dv1.0" ------------------------------------------------------------------

def v10(vertices, faces):
    out = b"3Dv1.0" + i32(0, len(vertices), len(faces))
    for x, y, z, u, v in vertices:
        out += f32(x, y, z, u, v)
    for a, b, c in faces:
        out += i32(a, b, c)
    return out


# ---- "B!" ----------------------------------------------------------------------

def bang_vertex(x, y, z, word):
    return i16(x, y, z, 0, 0, 0) + u16(word) + i16(0)


def bang(vertices, faces, frames=(), extra=b""):
    out = b"B!" + u16(0, len(vertices), len(faces))
    for x, y, z, word in vertices:
        out += bang_vertex(x, y, z, word)
    for a, b, c in faces:
        out += u16(0, a, b, c) + bytes(8)
    for frame in frames:
        for x, y, z in frame:
            out += bang_vertex(x, y, z, 0)
    return out + extra


# ---- OBJ94 ----------------------------------------------------------------------

def obj94(vertices, polygons):
    out = u16(len(vertices), len(polygons))
    for x, y, z in vertices:
        out += i16(x, y, z)
    for n, a, b, c, d in polygons:
        out += u16(n, 0, a, b, c, d)
    return out


# ---- The chunk stream and the chunked file ----------------------------------------

IDENTITY_Q = (0.0, 0.0, 0.0, 1.0)  # x, y, z, w


def transform(name, parent, position=(0, 0, 0), rotation=IDENTITY_Q, pivot=(0, 0, 0), pivot_rotation=IDENTITY_Q):
    return (text(name) + i32(parent) + f32(*position) + f32(*rotation) + f32(1, 1, 1) + f32(*pivot)
            + f32(*pivot_rotation) + f32(1, 1, 1))


def mesh_chunk(node, name, parent, position, vertices, faces, flags=0, skin=None, **kw):
    out = b"MESH" + i32(flags, node) + transform(name, parent, position, **kw)
    if flags & 8:
        return out
    out += i32(len(vertices))
    if len(vertices) < 0:
        return out
    out += i32(len(faces))
    for x, y, z, u, v in vertices:
        out += f32(x, y, z, u, v)
    for a, b, c, tag, material in faces:
        out += i32(a, b, c, tag, material)
    if flags & 4:
        out += i32(0)  # marker
        for influences in skin:
            out += i32(len(influences))
            for offset, _, _ in influences:
                out += f32(*offset)
            for _, bone, weight in influences:
                out += i32(bone, 0) + f32(weight)
        out += i32(1) + bytes(8)
    return out


def material_chunk(texture, second=-1, colours=((1, 0, 0), (0, 1, 0), (0, 0, 1))):
    return b"MAT_" + i32(0, texture, second, 0) + f32(*colours[0]) + f32(*colours[1]) + f32(*colours[2])


def tex_chunk(ident, name):
    return b"TEX_" + i32(ident) + text(name)


def ani2_chunk(node, keys, minimum, maximum, names=b""):
    """keys: one list of packed ints per key, one int per vertex."""
    n = len(keys[0]) if keys else 0
    out = b"ANI2" + i32(node, len(keys), 0, 0x40) + i32(len(names), n) + names
    out += f32(*minimum) + f32(*maximum)
    for key in keys:
        for packed in key:
            out += struct.pack("<I", packed)
    return out


def anim_rotation_chunk(node, records):
    out = b"ANIM" + i32(node, len(records), 0, 1)
    for frame, (x, y, z, w) in records:
        out += i32(frame) + f32(x, y, z, w)
    return out


def chunked_file(stream, split=None):
    """The 37-byte head and two blocks; the stream is split between them."""
    if split is None:
        split = len(stream) // 2
    out = b"KRU" + b"3Dv1.1" + bytes(4) + bytes(24)
    for part in (stream[:split], stream[split:]):
        if part:
            stored = zlib.compress(part, 9)[2:]
            out += struct.pack("<II", len(stored), len(part)) + stored
        else:
            out += struct.pack("<II", 0, 0)
    return out


TRIANGLE = [(0, 0, 0, 0.25, 0.25), (1, 0, 0, 1, 0), (0, 1, 0, 0, 1)]


def scene_stream(boundaries=None):
    """A root at (1, 2, 3) with a child at (0, 1, 0), textures, a material,
    morph keys, rotation keys and a skinned node. The start offset of every
    chunk is appended to boundaries when given."""
    chunks = scene_chunks()
    s = b""
    for chunk in chunks:
        if boundaries is not None:
            boundaries.append(len(s))
        s += chunk
    return s


def scene_chunks():
    s = [b"HDR_" + bytes(24)]
    s.append(b"INFO" + i32(0, 10, 25))
    s.append(tex_chunk(1, "textures\\first.png"))
    s.append(tex_chunk(2, "maps/Second.PNG"))
    s.append(material_chunk(1))
    s.append(material_chunk(-1))
    s.append(mesh_chunk(1, "root", -1, (1, 2, 3), TRIANGLE, [(0, 1, 2, 1, 0)]))
    s.append(mesh_chunk(2, "child", 1, (0, 1, 0), TRIANGLE, [(0, 1, 2, 1, 1)]))
    s.append(ani2_chunk(1, [[0xFFFFFFFF, 0, 0x3FF]] * 1, (0, 0, 0), (2, 4, 8), b"key0\0"))
    s.append(anim_rotation_chunk(2, [(5, (1, 0, 0, 0)), (5, (0, 1, 0, 0))]))
    skin = [[((1, 1, 1), 1, 0.5)], [((0, 0, 0), 1, 1.0)], [((0, 0, 0), 1, 0.0)]]
    s.append(mesh_chunk(3, "skinned", 1, (0, 0, 0), TRIANGLE, [(0, 1, 2, 0, 0)], flags=4, skin=skin))
    s.append(b"CAM_" + i32(0, 0) + f32(0) + i32(4) + transform("camera", -1) + i32(0) + f32(0, 0))
    s.append(b"LIGH" + i32(0x40, 5) + transform("light", -1) + i32(0) + i32(0, 0) + f32(0, 0, 0))
    s.append(b"JUNK")
    s.append(b"ENDF")
    return s


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    files = {
        "v10_empty.3d": v10([], []),
        "v10_triangle.3d": v10(TRIANGLE, [(0, 1, 2)]),
        "v10_bad_index.3d": v10(TRIANGLE, [(0, 1, 3)]),
        "v10_negative_faces.3d": b"3Dv1.0" + i32(0, 3, -1) + v10(TRIANGLE, [])[18:],
        "v10_short.3d": v10(TRIANGLE, [(0, 1, 2)])[:-1],
    }
    bang_vertices = [(0, 256, 0, 0xFF00), (256, 0, 0, 0x00FF), (0, 0, 256, 0x8040)]
    plain = bang(bang_vertices, [(0, 1, 2)])
    files["bang_plain.b"] = plain
    files["bang_morph.b"] = bang(bang_vertices, [(0, 1, 2)], frames=[[(512, 0, 0), (0, 512, 0), (0, 0, 512)]])
    files["bang_partial.b"] = plain + bytes(16 * 3 - 1)
    files["bang_bad_index.b"] = bang(bang_vertices, [(0, 1, 3)])
    quad = [(0, 0, 0), (256, 0, 0), (256, 256, 0), (0, 256, 0)]
    files["obj94_quad.obj"] = obj94(quad, [(4, 0, 1, 2, 3), (3, 0, 2, 3, 0)])
    files["obj94_bad.obj"] = obj94(quad, [(4, 0, 1, 2, 4)])
    files["obj94_signature_at_0.obj"] = b"3Dv1.1" + bytes(10)
    boundaries = []
    stream = scene_stream(boundaries)
    write(DATA, "scene.chunks.offsets", ("\n".join(str(b) for b in boundaries) + "\n").encode())
    files["scene.3dc"] = chunked_file(stream)
    files["scene_one_block.3dc"] = chunked_file(stream, split=len(stream))
    files["endf_only.3dc"] = chunked_file(b"ENDF", split=4)
    for name, data in files.items():
        write(DATA, name, data)
        write(FILE_CORPUS, name, data)
    write(DATA, "scene.chunks", stream)
    write(CHUNK_CORPUS, "scene.chunks", stream)
    write(CHUNK_CORPUS, "mesh_only.chunks", mesh_chunk(0, "a", -1, (0, 0, 0), TRIANGLE, [(0, 1, 2, 0, 0)]) + b"ENDF")
    write(CHUNK_CORPUS, "te2.chunks", b"TE2_" + i32(3) + text("t.png") + i32(8, 8) + f32(0, 0, 1, 1)
          + f32(*[1 if i % 5 == 0 else 0 for i in range(16)]) + b"ANI3" + i32(0, 1, 0, 0x40) + i32(0, 3)
          + f32(0, 0, 0) * 3 + b"ANIM" + i32(0, 1, 0, 0x40) + i32(7, 3) + f32(1, 1, 1) * 3
          + b"ANIM" + i32(0, 2, 0, 2) + i32(1) + f32(1, 2, 3) + i32(2) + f32(4, 5, 6)
          + b"ANIM" + i32(0, 1, 0, 0) + i32(1) + f32(1, 2, 3) + f32(0, 0, 0, 1))


if __name__ == "__main__":
    main()
