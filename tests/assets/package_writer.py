#!/usr/bin/env python3
"""Writes named test packages: package_writer.py KIND OUT, or all DIR to
write every fixture into DIR as KIND.pak.

The packages are built from the byte layouts of package_layout.py alone.
"""

import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import package_layout as L  # noqa: E402

MAIN_SCRIPT = "void main()\r\n{\r\n    setCamera(0, 0, -10);\r\n}\r\n"
FURTHER_SCRIPTS = ("// first further script\r\n", "", "// third further script, longer than the first\r\n")
SCRIPT_SETTINGS = list(range(101, 117))
SCENE_TEXT = "A scene without objects: only its script, text and stored files."
STORED_FILES = [
    ("models/cube.obj", b"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"),
    ("sounds\\ping.wav", bytes(range(200))),
    ("readme.txt", b""),
]
AVERAGE_COLOURS = [0xFF707070] * 448
for _n in range(10, 20):
    AVERAGE_COLOURS[_n] = 0xFF102030
AVERAGE_COLOURS[447] = 0x80FFFFFF
LINK_RECORDS = [
    (7, [1, 2, 3], -5, [(1.0, 2.0, 3.0), (4.0, 5.0, 6.0), (-1.5, 0.25, 8.0)]),
    (0x12345, [40], 300, [(0.5, 0.5, 0.5)]),   # the key keeps its low 16 bits
]


def script_only_header(**over):
    """The header a writer with options 0x1 | 0x2 gives a scene without objects."""
    fields = dict(
        headerText="KRU scene package\r\nversion 6.2\r\n",
        cameraBlockVersion=3, planeParamsPresent=1, storageGeneration=2,
        lightmapsRgb=1, addedTagsFormat=3, colourBlockVersion=3,
        daylightShadowMode=1, textBlockPresent=1, scriptFormat=5, previewPresent=1,
        sceneOption=9, addedBumpFormat=2, smoothingFormat=2, addedDrawFlagsPresent=1,
        linksVersion=2, toneCurveCopies=1, renderMode=1, embeddedFilesFormat=2,
        deferredTextures=0x21)
    fields.update(over)
    return L.header(**fields)


def camera_v3():
    return L.camera_block(3, focus=4, values=(11, 1, 13, 14), xoff=(0, 128), yoff=(0, -700),
                          zoom=(0, 2500.0), glow=(1, 42), mode=2, view_focus=(1, 2, 3, 4),
                          view_modes=(5, 6, 7, 8), materials=(1, 2, 3, 4), scene_id=77, extra=(-9, 99))


def colour_v3():
    return L.colour_block(3, (0.2, 0.3, 0.4, 1.0), (0.5, 0.6, 0.7, 1.0), (0.9, 0.8, 0.7, 0.5),
                          (1.0, 2.0, 3.0, 4.0), (0.0, -1.0, 0.0), multi=6.5, scale=12.0, integer=3)


def script_only_body(files_fmt=2, trailer=True):
    out = L.text_block(SCENE_TEXT)
    out += L.preview(L.tiny_png())
    out += L.script_section(5, MAIN_SCRIPT, SCRIPT_SETTINGS, FURTHER_SCRIPTS)
    out += L.smoothing_table(2, [n % 7 for n in range(8192)])
    out += L.links_table(2, LINK_RECORDS)
    out += camera_v3()
    out += colour_v3()
    out += L.added_tags(3, [n % 5 for n in range(8192)])
    out += L.stored_files(files_fmt, STORED_FILES)
    if trailer:
        out += L.trailer(AVERAGE_COLOURS, 1997, point_cloud=250)
    return out


def script_only():
    return script_only_header() + script_only_body()


def script_only_files1():
    return script_only_header(embeddedFilesFormat=1) + script_only_body(files_fmt=1)


def script_only_raw_blocks():
    """Byte 350 set: the stored files' blocks are stored raw."""
    head = script_only_header(embeddedFilesFormat=1, rawBlocks=1)
    body = script_only_body(files_fmt=1, trailer=False)
    files = L.stored_files(1, STORED_FILES)
    body = body[:len(body) - len(files)] + L.stored_files(1, STORED_FILES, stored_raw=True)
    return head + body + L.trailer(AVERAGE_COLOURS, 1997, point_cloud=250)


def older_layouts():
    """Script format 1, smoothing format 1, links version 1 (one record of
    c = 20), camera version 1, colour version 1, tag table format 1."""
    head = L.header(textBlockPresent=1, scriptFormat=1, smoothingFormat=1, linksVersion=1,
                    cameraBlockVersion=1, colourBlockVersion=1, addedTagsFormat=1, renderMode=3)
    body = L.text_block("old")
    body += L.script_section(1, "old main script")
    body += L.smoothing_table(1, [3] * 2048)
    body += L.links_table(1, [(9, list(range(100, 120)), 0, [])])
    body += L.camera_block(1, focus=6, zoom=(0, 0.5), mode=3, view_focus=(9, 9, 9, 9), view_modes=(1, 1, 1, 1))
    body += L.colour_block(1, (0.1, 0.2, 0.3, 0.4), None, (1.0, 1.0, 1.0, 1.0), (0, 0, 0, 0), (1.0, 0.0, 0.0))
    body += L.added_tags(1, [1] * 1024)
    return head + body


def zero_header():
    return bytes(360)


def garbage_magic():
    data = bytearray(script_only())
    data[0:4] = b"\xde\xad\xbe\xef"
    data[4:260] = bytes((n * 37 + 11) % 256 for n in range(256))
    return bytes(data)


def camera_tags():
    """Zoom tag 255 (zoom kept), GLOW tag 0 (GLOW kept), offsets kept."""
    head = L.header(cameraBlockVersion=2)
    return head + L.camera_block(2, xoff=(255, 1), yoff=(255, 2), zoom=(255, 0.25), glow=(0, 1234),
                                 materials=(5, 6, 7, 8), scene_id=3)


def zoom_half():
    return L.header(cameraBlockVersion=2) + L.camera_block(2, zoom=(0, 0.5))


def script4_empty():
    return L.header(scriptFormat=4) + L.script_section(4, "", SCRIPT_SETTINGS)


def script5_empty():
    return L.header(scriptFormat=5) + L.script_section(5, "", SCRIPT_SETTINGS, ("", "", ""))


def script3():
    return L.header(scriptFormat=3) + L.script_section(3, "x" * 200, SCRIPT_SETTINGS)


def ends_after_files():
    return script_only_header() + script_only_body(trailer=False)


def first_tag_1994():
    """A first tag of 1994 is consumed and ignored; the second tag, 1997,
    comes from the next four bytes."""
    return L.header() + L.trailer(1994, 1997, point_cloud=55)


def colours_only():
    return L.header() + L.trailer(AVERAGE_COLOURS, None)


def render_mode3():
    return L.header(renderMode=3)


def unterminated_text():
    """A text block and a format-1 script without a NUL."""
    return (L.header(textBlockPresent=1, scriptFormat=1) + b"T" * 4096 + b"S" * 8192)


def preview_len_big():
    return L.header(previewPresent=1) + L.i32(0x7FFFFFFF) + b"\x89PNG"


def preview_len_negative():
    return L.header(previewPresent=1, scriptFormat=4) + L.i32(-1) + L.script_section(4, "after", SCRIPT_SETTINGS)


def script_len_2g():
    return L.header(scriptFormat=5) + L.u32(0x80000000) + b"short"


def script_len_big():
    return L.header(scriptFormat=4) + L.i32(0x7FFFFFFF) + b"short"


def file_len_big():
    return L.header(embeddedFilesFormat=2) + L.i32(666) + L.i32(0x7FFFFFFF) + b"name\0" + L.i32(3) + b"abc"


def file_size_big():
    body = b"big.bin\0" + L.i32(0x7FFFFFFF) + b"only these bytes"
    return L.header(embeddedFilesFormat=2) + L.i32(666) + L.i32(len(body)) + body + L.i32(-1)


def file_name_long():
    files = [("d/" + "n" * 1500, b"long name"), ("short.txt", b"ok")]
    return L.header(embeddedFilesFormat=1) + L.stored_files(1, files)


def link_33():
    """A 33-entry record (consumed and dropped) between two good ones."""
    records = [(1, [1], 0, [(0.0, 0.0, 0.0)]),
               (2, list(range(33)), 0, [(1.0, 1.0, 1.0)] * 33),
               (3, [3, 3], 0, [(2.0, 2.0, 2.0)] * 2)]
    return L.header(linksVersion=2) + L.links_table(2, records)


def link_count_2g():
    return (L.header(linksVersion=2) + L.i32(0x7FFFFFFF) + L.i32(1) + L.i16(1) + L.i16(0) + L.i16(5) + L.i16(0)
            + L.f32(1.0, 2.0, 3.0))


def links_300():
    records = [(n, [n % 7], n, [(float(n), 0.0, 0.0)]) for n in range(300)]
    return L.header(linksVersion=2) + L.links_table(2, records)


def vertex_list_bad_object():
    """A 1997 list naming world object 0 in a scene without world objects."""
    return L.header() + L.trailer(AVERAGE_COLOURS, 1997, point_cloud=33,
                                  vertex_lists=[(0, [(0, 1, 0, 1, 1, 1, 1)])])


# ---- world precalculation and world objects ----

def _tri_mesh(name, shift=0.0, bad_face=False):
    """Four vertices, two faces (a third naming vertex 9 when bad_face)."""
    verts = [((0.0 + shift, 0.0, 0.0), (0.0, 0.0), (0.0, 0.0)),
             ((1.0 + shift, 0.0, 0.0), (1.0, 0.0), (0.5, 0.0)),
             ((0.0 + shift, 1.0, 0.0), (0.0, 1.0), (0.0, 0.5)),
             ((1.0 + shift, 1.0, 2.0), (1.0, 1.0), (0.5, 0.5))]
    faces = [dict(v=(0, 1, 2), tex=3, tag=2, ref=1, extra=5, lm=(0, 3)),
             dict(v=(1, 3, 2), tex=447, tag=7, ref=3, extra=15, lm=(4, 0))]
    if bad_face:
        faces.insert(1, dict(v=(0, 9, 2), tex=1, tag=1, ref=0, extra=0, lm=(1, 1)))
    # Stored quantised: bounds (shift, 0, 0)-(shift + 1, 1, 2), q at 0 or 65535.
    q = [(0, 0, 0), (65535, 0, 0), (0, 65535, 0), (65535, 65535, 65535)]
    return dict(name=name, position=(1.0, 2.0, 3.0), rotation=(0.0, 90.0, 0.0), vertices=verts, faces=faces,
                quantised=((shift, 0.0, 0.0), (shift + 1.0, 1.0, 2.0), q),
                blend=1025, state=7, reflective=1, planes=[(0.0, 1.0, 0.0, -2.5)] * 6,
                plane_params=[(4, 0.25)] * 6, plane_count=6, kind=2, extra=9)


def _world_package(encoding, generation, world_version, precalc_version=2, names=("ROOM", "HALL UNDERWATER"),
                   bad_face=False, keep_copies=0):
    """World precalculation and world objects in the layout the header selects."""
    head = L.header(worldObjectsVersion=world_version, precalcVersion=precalc_version, objectEncoding=encoding,
                    storageGeneration=generation, cameraBlockVersion=0, stateSwitchPresent=1,
                    planeParamsPresent=1, keepPrecalcCopies=keep_copies)
    meshes = [_tri_mesh(n, shift=float(i), bad_face=bad_face) for i, n in enumerate(names)]
    body = b""
    if precalc_version:
        body += L.object_records([L.precalc_mesh(m, encoding, generation) for m in meshes], encoding, generation,
                                 world_version)
    body += L.object_records([L.world_object(m, encoding, generation, world_version, 0, 1, 1) for m in meshes],
                             encoding, generation, world_version)
    return head + body


ADDED_OPTIONS = dict(addedDrawFlagsPresent=1, addedBumpFormat=2, addedPartsPresent=1, cameraBlockVersion=0)


def _added_obj(i, keys=0, kind=1, bump=0, parts=(), text="", draw_flags=2, bad_face=False):
    """A quad of four vertices shifted by i in x; with keys, key k is shifted by
    a further 10 x k in y. Stored quantised at q 0 or 65535."""
    base = [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (1.0, 1.0, 2.0)]
    q = [(0, 0, 0), (65535, 0, 0), (0, 65535, 0), (65535, 65535, 65535)]
    pos = [(x + i, y, z) for x, y, z in base]
    faces = [dict(v=(0, 1, 2), tex=5 + i, tex2=9, ref=2), dict(v=(1, 3, 2), tex=447, tex2=446, ref=1)]
    if bad_face:
        faces.append(dict(v=(0, 1, 40000), tex=1, tex2=1, ref=0))
    obj = dict(name="ADDED %d" % i, draw_flags=draw_flags, blend=1025, position=(float(i), 0.0, 1.0),
               rotation=(0.0, 0.0, 45.0), kind=kind, bump=bump, text=text, parts=list(parts),
               uvs=[(0.0, 0.0), (1.0, 0.0), (0.0, 1.0), (1.0, 1.0)], faces=faces, positions=pos,
               quantised=((float(i), 0.0, 0.0), (i + 1.0, 1.0, 2.0), q),
               normals=[(0.0, 0.0, 1.0)] * 4, colours=[0xFF0080FF, 0x00000000, 0x80402010, 0xFFFFFFFF])
    if keys:
        obj["keys"] = [[(x, y + 10.0 * k, z) for x, y, z in pos] for k in range(keys)]
        obj["quantised_keys"] = [((float(i), 10.0 * k, 0.0), (i + 1.0, 10.0 * k + 1.0, 2.0), q) for k in range(keys)]
    return obj


def _added_objs():
    return [_added_obj(0, text="DETAIL\r\nNO PEEK", parts=[(1, (1.0, 2.0, 3.0), (0.0, 90.0, 0.0), (2.0, 2.0, 2.0)),
                                                        (7, (9.0, 9.0, 9.0), (9.0, 9.0, 9.0), (9.0, 9.0, 9.0))]),
            _added_obj(1, keys=3),
            _added_obj(2, kind=88),
            _added_obj(3, kind=99),
            _added_obj(4, bump=1, bad_face=True),
            _added_obj(5, draw_flags=0x12)]


def _added_package(layout, version, encoding=0, generation=0, world=True, objs=None):
    head_fields = dict(ADDED_OPTIONS)
    head_fields.update(addedObjectsVersion=version, objectEncoding=encoding, storageGeneration=generation)
    body = b""
    if world:
        head_fields.update(worldObjectsVersion=3, precalcVersion=2, stateSwitchPresent=1, planeParamsPresent=1,
                           keepPrecalcCopies=1)
        meshes = [_tri_mesh(n, shift=float(i)) for i, n in enumerate(("ROOM", "HALL UNDERWATER"))]
        body += L.object_records([L.precalc_mesh(m, encoding, generation) for m in meshes], encoding, generation, 3)
        body += L.object_records([L.world_object(m, encoding, generation, 3, 0, 1, 1) for m in meshes],
                                 encoding, generation, 3)
    objs = _added_objs() if objs is None else objs
    threaded = layout != "raw" and version > 1
    records = [L.added_object(o, layout, encoding, 0, 1, 2, 1, in_record_block=threaded) for o in objs]
    body += L.added_section(records, layout, version)
    return L.header(**head_fields) + body


def objects():
    """The writer's current layout: quantised (encoding 4), one block per world
    object and one threaded record block per added object."""
    return _added_package("quantised", 2, encoding=4, generation=2)


def added_full_threaded():
    return _added_package("full", 2, encoding=0, generation=1, world=False)


def added_quantised_2_threaded():
    return _added_package("quantised", 3, encoding=2, generation=2, world=False)


def added_quantised_block():
    return _added_package("quantised", 1, encoding=2, generation=2, world=False)


def added_full_block():
    return _added_package("full", 1, encoding=0, generation=1, world=False)


def added_raw():
    return _added_package("raw", 1, encoding=0, generation=0, world=False)


def added_count_2g():
    head = L.header(addedObjectsVersion=2, objectEncoding=4, storageGeneration=2)
    return head + L.i32(0x7FFFFFFF) + L.block(b"short")


def added_keys_2g():
    """A threaded record claiming 65,535 keys, then a good record."""
    good = _added_obj(1)
    rec = bytearray(L.added_object(good, "quantised", 2, 0, 1, 2, 1, in_record_block=True))
    bad = bytes(rec)
    at = 64 + 4 + 4 + 24 + 2
    bad = bad[:at] + L._u16(65535) + bad[at + 2:]
    head_fields = dict(ADDED_OPTIONS)
    head_fields.update(addedObjectsVersion=2, objectEncoding=2, storageGeneration=2)
    return L.header(**head_fields) + L.i32(2) + L.block(bad) + L.block(bytes(rec))


def world_quantised_4():
    """World sections alone in the current layout, with precalculation copies."""
    return _world_package(4, 2, 3, keep_copies=1)


def world_full_blocks():
    return _world_package(0, 1, 3)


def world_full_one_block():
    return _world_package(0, 1, 2)


def world_raw():
    return _world_package(0, 0, 1)


def world_quantised_1():
    return _world_package(1, 2, 2)


def world_quantised_2():
    return _world_package(2, 2, 3)


def world_quantised_3():
    return _world_package(3, 2, 2)


def world_precalc_v1():
    return _world_package(0, 1, 3, precalc_version=1)


def world_bad_face():
    return _world_package(2, 2, 3, bad_face=True)


def world_blend():
    """Camera block version 2: world records carry the blend value 1025."""
    head = L.header(worldObjectsVersion=3, objectEncoding=2, storageGeneration=2, cameraBlockVersion=2)
    rec = L.world_object(_tri_mesh("SKIN"), 2, 2, 3, camera_version=2)
    return head + L.camera_block(2) + L.object_records([rec], 2, 2, 3)


def _lightmap_package(fmt, n, precalc_version=2, side=8, rgb=0, generation=2, faces=None):
    """One quantised world object with its precalculation mesh, then lightmaps."""
    head = L.header(worldObjectsVersion=3, precalcVersion=precalc_version, objectEncoding=2,
                    storageGeneration=generation, lightmapsFormat=fmt, lightmapsRgb=rgb)
    mesh = _tri_mesh("ROOM")
    if faces is not None:
        mesh["faces"] = faces
    body = L.object_records([L.precalc_mesh(mesh, 2, generation)], 2, generation, 3)
    entries = []
    for e in range(n):
        c = 4 if e % 3 else 2
        if fmt in (1, 2):
            px = bytes((e * 7 + k) & 0xFF for k in range(side * side * 4))
        elif fmt == 3:
            px = bytes((e * 5 + k) & 0xFF for k in range(side * side * (3 if rgb else 4)))
        else:
            es = c * side // 4
            px = bytes((e + k) & 0xFF for k in range(es * es * 3))
        entries.append((c, px))
    body += L.lightmaps(fmt, side, entries, generation, rgb)
    body += L.object_records([L.world_object(mesh, 2, generation, 3)], 2, generation, 3)
    return head + body


def lightmaps_1():
    return _lightmap_package(1, 3)


def lightmaps_2():
    return _lightmap_package(2, 3, generation=1)


def lightmaps_3_rgb():
    return _lightmap_package(3, 4, rgb=1)


def lightmaps_3_rgba():
    return _lightmap_package(3, 4, rgb=0, generation=2)


def lightmaps_5_few():
    return _lightmap_package(5, 8)


def lightmaps_5_marks():
    """Twenty entries; faces with second reference b = 10 and d = a - b of 2,
    and b = 15 with d = -1; a negative reference becomes 0."""
    faces = [dict(v=(0, 1, 2), tex=1, tag=0, ref=0, extra=0, lm=(12, 10)),
             dict(v=(1, 3, 2), tex=1, tag=0, ref=0, extra=0, lm=(14, 15)),
             dict(v=(0, 3, 2), tex=1, tag=0, ref=0, extra=0, lm=(-3, 19))]
    return _lightmap_package(5, 20, faces=faces)


def lightmaps_5_v1():
    return _lightmap_package(5, 4, precalc_version=1)


def lightmaps_count_0():
    return _lightmap_package(2, 0)


def lightmaps_side_huge():
    """S of 2^31 - 1: the section consumes what is left and the load ends."""
    head = L.header(lightmapsFormat=1)
    return head + L.i32(0x7FFFFFFF) + L.i32(3) + b"\1" * 100


LIGHTS = [dict(position=(1.0, 2.0, 3.0), range=40.0, params=(1.0, 0.5, 0.25, 3.0), enabled=0, penumbra=0.5, switch=0),
          dict(position=(-4.0, 0.0, 9.0), range=12.5, params=(0.1, 0.2, 0.3, 7.0), enabled=1, penumbra=0.1, switch=1)]


def _lights_package(fmt, records=LIGHTS):
    """Lights followed by the added-object tag table (read after them)."""
    return L.header(lightsFormat=fmt, addedTagsFormat=1) + L.added_tags(1, [7] * 1024) + L.lights(fmt, records)


def lights_1():
    return _lights_package(1)


def lights_2():
    return _lights_package(2)


def lights_3():
    return _lights_package(3)


def lights_4():
    return _lights_package(4)


def lights_5():
    return _lights_package(5)


def lights_9():
    return _lights_package(9)


def lights_1100():
    records = [dict(position=(float(k), 0.0, 0.0), range=1.0, params=(0.0, 0.0, 0.0, 1.0)) for k in range(1100)]
    return _lights_package(2, records) + L.trailer(AVERAGE_COLOURS, 1997, point_cloud=321)


def lights_count_2g():
    return L.header(lightsFormat=2) + L.i32(0x7FFFFFFF) + L.f32(1.0) * 8


def _skeleton_package(world_version, weights_format=2, with_lod=True):
    """Two world objects (full precision), three added objects (full precision
    single block), then morph keys for world object 1, LOD meshes for added
    objects 0 and 2 (and 9, which does not exist), bone weights for world 0."""
    head = L.header(worldObjectsVersion=world_version, objectEncoding=0, storageGeneration=1,
                    addedObjectsVersion=1, morphKeysPresent=1, lodMeshesPresent=1 if with_lod else 0,
                    boneWeightsFormat=weights_format, **{k: v for k, v in ADDED_OPTIONS.items()})
    meshes = [_tri_mesh(n, shift=float(i)) for i, n in enumerate(("ROOM", "DOOR"))]
    body = L.object_records([L.world_object(m, 0, 1, world_version) for m in meshes], 0, 1, world_version)
    added = [_added_obj(i) for i in range(3)]
    body += L.added_section([L.added_object(o, "full", 0, 0, 1, 2, 1) for o in added], "full", 1)
    base = [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (1.0, 1.0, 2.0)]
    keys = [[(x + 1.0, y, z + 5.0 * k) for x, y, z in base] for k in range(2)]
    body += L.morph_keys(world_version, [(1, keys)])
    if with_lod:
        lod = L.lod_mesh([(0.0, 0.0, 0.0), (2.0, 0.0, 0.0), (0.0, 2.0, 0.0)], [(0.0, 0.0)] * 3,
                         [dict(v=(0, 1, 2), tex=6, tex2=7, ref=1)], True)
        lod0 = L.lod_mesh([(0.0, 0.0, 0.0), (2.0, 0.0, 0.0), (0.0, 2.0, 0.0)], [(0.0, 0.0)] * 3,
                          [dict(v=(0, 1, 2), tex=6, tex2=7, ref=1)], False)
        body += L.lod_meshes([(0, lod), (9, lod), (2, lod0)])
    vertices = [((300, 8, 12, 1), (0.5, 0.25, 0.125, 0.125))] * 4
    body += L.bone_weights(world_version, [(0, vertices)])
    return head + body


def skeletons_blocks():
    return _skeleton_package(3)


def skeletons_one_block():
    return _skeleton_package(2)


def skeletons_weights_1():
    return _skeleton_package(3, weights_format=1)


def bones_world():
    """Bone trees format 10 announced after two world objects; the test adds
    the entries and what follows them."""
    head = L.header(worldObjectsVersion=3, objectEncoding=0, storageGeneration=1, boneTreesFormat=10)
    meshes = [_tri_mesh(n, shift=float(i)) for i, n in enumerate(("ROOM", "DOOR"))]
    return head + L.object_records([L.world_object(m, 0, 1, 3) for m in meshes], 0, 1, 3)


EXTRA_DATA = bytes((k * k) & 0xFF for k in range(3000))


def extra_block():
    """The extra data block, then the trailer."""
    return (L.header(extraBlockPresent=1) + L.extra_block(EXTRA_DATA)
            + L.trailer(AVERAGE_COLOURS, 1997, point_cloud=77))


def extra_block_ratio():
    """A raw size of 1 GiB claimed by 12 stored bytes: kept as nothing."""
    return (L.header(extraBlockPresent=1) + L.i32(1 << 30) + L.u32(12) + b"\0" * 12
            + L.trailer(AVERAGE_COLOURS, 1997, point_cloud=78))


def world_count_2g():
    """A raw count of 2^31 - 1 world objects and no more bytes."""
    return L.header(worldObjectsVersion=3, objectEncoding=4, storageGeneration=2) + L.i32(0x7FFFFFFF)


def world_vertex_count_2g():
    """A full-precision record claiming 2^31 - 1 vertices, then a good one."""
    good = L.world_object(_tri_mesh("GOOD"), 0, 1, 3)
    bad = bytearray(good)
    bad[128:132] = L.i32(0x7FFFFFFF)
    return (L.header(worldObjectsVersion=3, storageGeneration=1)
            + L.object_records([bytes(bad), good], 0, 1, 3))


# ---- textures and bump maps ----

def _pixels(w, h, seed, bpp=4):
    return bytes(((k * 7 + seed * 13) & 0xFF) for k in range(w * h * bpp))


def _png(seed):
    """A small PNG (the tiny preview image with a distinct trailing chunk)."""
    return L.tiny_png() + bytes([seed])


def _texture_package(texture_fmt, rawp, textures, bump_fmt=0, bumps=b"", generation=2, kind=0, extra=None):
    """Textures and bump maps after a scene without objects, then the trailer
    (so a section that consumed the wrong bytes shows in the dump)."""
    fields = dict(texturesFormat=texture_fmt, rawPixels=rawp, bumpMapsFormat=bump_fmt,
                  storageGeneration=generation, storedImageKind=kind, toneCurveCopies=1)
    body = textures + bumps
    if extra is not None:
        fields["extraBlockPresent"] = 1
        body += L.extra_block(extra)
    return L.header(**fields) + body + L.trailer(AVERAGE_COLOURS, 1997, point_cloud=91)


RAW_TEXTURES = [(0, 2, 50, 3, 0x444, 4, 2, _pixels(4, 2, 1)), (447, 0, 100, 1, 0, 3, 3, _pixels(3, 3, 2)),
                (448, 0, 100, 0, 0, 2, 2, _pixels(2, 2, 3)),     # slot past the table: consumed, dropped
                (-5, 0, 100, 0, 0, 1, 1, _pixels(1, 1, 4)),      # negative slot: consumed, dropped
                (9, 1, 70, 2, 0x123, 1, 5, _pixels(1, 5, 5))]
RAW_BUMPS = [(0, 40, 33, _pixels(40, 33, 6, 1)), (3, 16, 16, _pixels(16, 16, 7, 1)), (500, 2, 2, b"abcd")]


def textures_raw():
    return _texture_package(1, 1, L.textures_raw(RAW_TEXTURES), 1, L.bumps_raw(RAW_BUMPS))


def textures_files_2():
    """Format 2: choices 1 (main), 2 (detail), 0 (by storedImageKind 0: main),
    7 (nothing), an empty entry -2, and slot 600 consumed and dropped."""
    entries = [(5, 2, 1, [(80, 1, 0x321, _png(1))]), -2, (6, 0, 2, [(100, 0, 0, _png(2))]),
               (7, 3, 0, [(60, 3, 0x444, _png(3))]), (8, 1, 7, []), -2, (600, 0, 1, [(1, 1, 1, _png(4))]),
               (12, 0, 1, [(90, 2, 0, _png(5))])]
    bumps = [(4, 64, 64, 1, L.stored_bump(_png(6))), (5, 64, 32, 2, L.stored_bump(_png(7))),
             (6, 64, 64, 3, b""), (700, 64, 64, 1, L.stored_bump(_png(8)))]
    return _texture_package(2, 0, L.textures_files(2, entries), 2, L.bumps_files(2, bumps))


def textures_files_1():
    """Format 1 (no alpha mode or choice: the main image with storedImageKind 0)."""
    entries = [(1, 0, 0, [(100, 0, 0, _png(9))]), -2, (2, 0, 0, [(50, 1, 0x111, _png(10))])]
    bumps = [(1, 48, 48, 0, L.stored_bump(_png(11)))]
    return _texture_package(1, 0, L.textures_files(1, entries), 1, L.bumps_files(1, bumps))


def textures_files_detail():
    """storedImageKind 1: choice 0 is the detail image; bump maps below 32 x 32
    have their stored image dropped (16 x 16), larger ones keep it as detail."""
    entries = [(3, 1, 0, [(100, 0, 0, _png(12))]), (4, 0, 1, [(100, 0, 0, _png(13))])]
    bumps = [(2, 16, 16, 1, L.stored_bump(_png(14))), (3, 31, 64, 1, L.stored_bump(_png(15))),
             (4, 31, 31, 2, L.stored_bump(_png(16)))]
    return _texture_package(2, 0, L.textures_files(2, entries), 2, L.bumps_files(2, bumps), kind=1)


def textures_heights():
    """Image-file bump maps with storageGeneration 0: the height map itself."""
    entries = [(2, 0, 1, [(100, 0, 0, _png(17))])]
    bumps = [(2, 8, 4, 1, _pixels(8, 4, 18, 1)), (9, 3, 3, 1, _pixels(3, 3, 19, 1))]
    return _texture_package(2, 0, L.textures_files(2, entries), 2, L.bumps_files(2, bumps), generation=0)


def textures_skipped_extra():
    """Textures, bump maps and the extra block that flag 0x10000 passes over."""
    return _texture_package(2, 0, L.textures_files(2, [(5, 2, 1, [(80, 1, 0x321, _png(1))])]), 2,
                            L.bumps_files(2, [(4, 64, 64, 1, L.stored_bump(_png(6)))]), extra=EXTRA_DATA)


def textures_size_2g():
    """A raw texture claiming 65,536 x 65,536 pixels, and nothing more."""
    return (L.header(texturesFormat=1, rawPixels=1) + L.i32(3) + L.i32(0) + L.u8(100) + L.u8(0) + L.i16(0)
            + L.i32(65536) + L.i32(65536) + b"\1" * 64)


def textures_file_size_2g():
    """An image file claiming 2^31 - 1 bytes, then a good entry it swallows."""
    return (L.header(texturesFormat=2) + L.i32(3) + L.i16(0) + L.i16(1) + L.u8(100) + L.u8(0) + L.i16(0)
            + L.i32(0x7FFFFFFF) + L.i32(4) + L.i16(0) + L.i16(1) + L.stored_image(100, 0, 0, _png(1)) + L.i32(-1))


# ---- keyframes ----

KEY_HEAD = (1, 2, 3, 2, 15)   # playing, current key, third value, K = 2 (three keys), speed


def _key_world(i, n=3):
    return ((1.0 + i, 2.0, 3.0), (0.0, 90.0, 0.0),
            [((10.0 * k + i, 0.5, -1.0), (k, 2.0 * k, 3.0 * k), 7 + k) for k in range(n)])


def _key_added(i, n=3):
    return ((-1.0 - i, 0.0, 4.0), (45.0, 0.0, 0.0),
            [((k, k + i, 2.0), (0.0, 0.0, 10.0 * k), (0.5, 0.5, 0.5, 0.5), 2.5 + k) for k in range(n)])


def _keyframes(version, world=2, added=1, head=KEY_HEAD):
    flags = [0] * 8192
    flags[1] = 1
    flags[2047] = 3
    flags[5000] = 9   # only in version 8's table
    camera = [((k, 1.0, 2.0), (0.0, 0.0, 1.0 * k), (0.0, 1.0, 0.0), 5.0 + k) for k in range(head[3] + 1)]
    params = [0.5 * p for p in range(10)]
    section = L.keyframes(version, head, flags, params, camera, [_key_world(i, head[3] + 1) for i in range(world)],
                          [_key_added(i, head[3] + 1) for i in range(added)])
    return (L.header(keyframesVersion=version) + section + L.trailer(AVERAGE_COLOURS, 1997, point_cloud=60 + version))


def keyframes_1():
    return _keyframes(1)


def keyframes_2():
    return _keyframes(2)


def keyframes_3():
    return _keyframes(3)


def keyframes_4():
    return _keyframes(4)


def keyframes_5():
    return _keyframes(5)


def keyframes_6():
    return _keyframes(6)


def keyframes_7():
    return _keyframes(7)


def keyframes_8():
    return _keyframes(8)


def keyframes_last_key_2g():
    """A last key index of 2^31 - 2: the camera keys claim more than the file."""
    return (L.header(keyframesVersion=6) + L.i32(1) + b"".join(L.i32(v) for v in (0, 0, 0, 0x7FFFFFFE, 10))
            + b"\0" * 2048 + L.i32(1) + L.i32(0) + L.i32(0) + L.f32(*([0.0] * 10)) + b"\0" * 40)


def keyframes_count_2g():
    """A world entry count of 2^31 - 1 with one key each."""
    return (L.header(keyframesVersion=3) + L.i32(1) + b"".join(L.i32(v) for v in (0, 0, 0, 0, 10))
            + b"\0" * 2048 + L.i32(1) + L.i32(0x7FFFFFFF) + L.i32(0) + L.f32(*([0.0] * 10)) + b"\0" * 40
            + b"\0" * 48 * 3)


def keyframes_many_keys():
    """Version 6 with K = 8,200: keys 8,191 to 8,200 are consumed and dropped."""
    return _keyframes(6, world=1, added=1, head=(0, 0, 0, 8200, 10))


# ---- node graphs ----

def _node_package(graphs):
    """Two full-precision world objects, then the node graphs, then the trailer."""
    meshes = [_tri_mesh(n, shift=float(i)) for i, n in enumerate(("ROOM", "HALL"))]
    head = L.header(worldObjectsVersion=3, storageGeneration=1, nodeGraphsPresent=1)
    return (head + L.object_records([L.world_object(m, 0, 1, 3) for m in meshes], 0, 1, 3) + graphs
            + L.trailer(AVERAGE_COLOURS, 1997, point_cloud=44))


def node_graphs():
    """Object 1: three nodes (node 0 has children 1, 2, 1 again and 9, outside
    the graph); an empty entry (m = 0) for object 0; an entry for object 5,
    which the scene does not have; node 2 names itself."""
    return _node_package(L.node_graphs([
        (0, []),
        (1, [((1.0, 2.0, 3.0), [1, 2, 1, 9]), ((0.0, 0.5, 0.0), []), ((-1.0, 0.0, 4.0), [2, -3])]),
        (5, [((9.0, 9.0, 9.0), [0])]),
    ]))


def node_graphs_big():
    """1,030 nodes (the last six consumed and dropped), node 0 with 130 children."""
    nodes = [((float(k), 0.0, 0.0), list(range(1, 131)) if k == 0 else []) for k in range(1030)]
    return _node_package(L.node_graphs([(0, nodes)]))


def node_graphs_count_2g():
    """A node count of 2^31 - 1 and a few bytes."""
    return _node_package(L.i32(0) + L.i32(0x7FFFFFFF) + b"\0" * 40)


# ---- vegetals ----

def _vegetal(species, shift=0.0, variant=0):
    return dict(species=species, params=[1.0 + shift, 2.0, 3.0, 4.0, 5.0, 6.7, 7.2, 8.0, 9.5],
                extra=[10.9, 11.0, 12.0, 13.0, 14.0, 15.0, 16.0, 17.0],
                groups=list(range(18, 28)), position=(shift, 0.0, -shift), variant=variant)


def _vegetal_package(version, entries):
    return (L.header(vegetalsVersion=version, cameraBlockVersion=4) + L.camera_block(4)
            + L.vegetals(version, entries) + L.trailer(AVERAGE_COLOURS, 1997, point_cloud=30 + version))


# Vegetals 0, 1 and 3 are equal (3 shares with 1, the last earlier match),
# 2 differs in its parameters and 4 in its species.
VEGETALS = [_vegetal(3), _vegetal(3), _vegetal(3, shift=1.0), _vegetal(3), _vegetal(4)]


def vegetals_1():
    return _vegetal_package(1, VEGETALS)


def vegetals_2():
    return _vegetal_package(2, [dict(v, variant=i + 1) for i, v in enumerate(VEGETALS)])


def vegetals_3():
    return _vegetal_package(3, [dict(v, variant=i + 1) for i, v in enumerate(VEGETALS)])


def _plant(density=0.5, levels=4, position=(0.0, 0.0, 0.0), spread=40.0):
    """A grown plant: levels (species), the compared value, length and radius
    ratios, density, leaf size, sides, spread, branch start, trunk length;
    tube levels 3, no gnarl; slot textures 0, 0, 0, 1, 1."""
    return dict(species=levels, params=[1.0, 0.6, 0.08, density, 0.4, 8.0, spread, 0.3, 4.0],
                extra=[3.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0],
                groups=[0, 0, 0, 1, 1, 0, 0, 0, 0, 0], position=position, variant=0)


def plants_3():
    """Two equal plants (the second shares), a third of another density and
    a fourth of 12 levels (refused)."""
    entries = [_plant(position=(0.0, 0.0, 0.0)), _plant(position=(5.0, 0.0, 0.0)),
               _plant(density=0.4, position=(-5.0, 0.0, 3.0)), _plant(levels=12, position=(0.0, 0.0, 8.0))]
    return _vegetal_package(3, entries)


def plants_2():
    """Two plants of other densities, at x = -4 and x = +4."""
    return _vegetal_package(3, [_plant(density=0.5, position=(-4.0, 0.0, 0.0)),
                                _plant(density=0.45, position=(4.0, 0.0, 0.0))])


def vegetals_count_2g():
    """A stored count of 2^31 - 1 and one vegetal."""
    body = L.i32(0x7FFFFFFF) + L.i32(3) + L.f32(*([1.0] * 9)) + b"".join(L.i32(v) for v in range(10)) + L.f32(0, 0, 0)
    return L.header(vegetalsVersion=1) + L.block(body) + L.trailer(AVERAGE_COLOURS, 1997, point_cloud=39)


# ---- every section in one package ----

def _full_package(added_count=3):
    """Every section the format has except bone trees (their records come
    from the C++ bone writer), in the writer's current layout: quantised
    encoding 4, storage generation 2, threaded added records."""
    enc, gen = 4, 2
    head = script_only_header(
        worldObjectsVersion=3, addedObjectsVersion=2, lightsFormat=5, texturesFormat=2, extraBlockPresent=1,
        bumpMapsFormat=2, cameraBlockVersion=4, stateSwitchPresent=1, precalcVersion=2, lightmapsFormat=3,
        nodeGraphsPresent=1, boneWeightsFormat=2, lodMeshesPresent=1, storedImageKind=0, lightmapsRgb=1,
        keepPrecalcCopies=1, addedPartsPresent=1, vegetalsVersion=3, objectEncoding=enc, keyframesVersion=8,
        morphKeysPresent=1, storageGeneration=gen)
    out = L.text_block(SCENE_TEXT)
    out += L.preview(L.tiny_png())
    out += L.script_section(5, MAIN_SCRIPT, SCRIPT_SETTINGS, FURTHER_SCRIPTS)
    out += L.smoothing_table(2, [n % 7 for n in range(8192)])
    out += L.links_table(2, LINK_RECORDS)
    flags = [0] * 8192
    flags[1] = 1
    camera = [((k, 1.0, 2.0), (0.0, 0.0, 1.0 * k), (0.0, 1.0, 0.0), 5.0 + k) for k in range(3)]
    out += L.keyframes(8, KEY_HEAD, flags, [0.5 * p for p in range(10)], camera,
                       [_key_world(i) for i in range(2)], [_key_added(i) for i in range(added_count)])
    out += L.camera_block(4, focus=1, values=(11, 1, 13, 14), zoom=(0, 20.0), mode=2)
    out += colour_v3()
    out += L.vegetals(3, [dict(v, variant=i) for i, v in enumerate(VEGETALS)])
    meshes = [_tri_mesh(n, shift=float(i)) for i, n in enumerate(("ROOM", "HALL UNDERWATER"))]
    out += L.object_records([L.precalc_mesh(m, enc, gen) for m in meshes], enc, gen, 3)
    side = 8
    out += L.lightmaps(3, side, [(4, bytes((e * 5 + k) & 0xFF for k in range(side * side * 3))) for e in range(3)],
                       gen, 1)
    out += L.object_records([L.world_object(m, enc, gen, 3, 4, 1, 1) for m in meshes], enc, gen, 3)
    objs = [_added_obj(i, keys=2 if i == 1 else 0, parts=((0, (1.0, 2.0, 3.0), (0.0, 0.0, 0.0), (1.0, 1.0, 1.0)),) if i == 0 else (),
                       text="TEXTURE COMPRESSED" if i == 2 else "") for i in range(added_count)]
    out += L.added_section([L.added_object(o, "quantised", enc, 4, 1, 2, 1, in_record_block=True) for o in objs],
                           "quantised", 2)
    out += L.added_tags(3, [n % 5 for n in range(8192)])
    out += L.lights(5, LIGHTS)
    out += L.node_graphs([(1, [((1.0, 2.0, 3.0), [1]), ((0.0, 0.5, 0.0), [])])])
    base = [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (1.0, 1.0, 2.0)]
    out += L.morph_keys(3, [(1, [[(x + 1.0, y, z + 5.0 * k) for x, y, z in base] for k in range(2)])])
    lod = L.lod_mesh([(0.0, 0.0, 0.0), (2.0, 0.0, 0.0), (0.0, 2.0, 0.0)], [(0.0, 0.0)] * 3,
                     [dict(v=(0, 1, 2), tex=6, tex2=7, ref=1)], True)
    out += L.lod_meshes([(0, lod)])
    out += L.bone_weights(3, [(0, [((300, 8, 12, 1), (0.5, 0.25, 0.125, 0.125))] * 4)])
    out += L.textures_files(2, [(5, 2, 1, [(80, 1, 0x321, _png(1))]), -2, (6, 0, 2, [(100, 0, 0, _png(2))])])
    out += L.bumps_files(2, [(4, 64, 64, 1, L.stored_bump(_png(6)))])
    out += L.extra_block(EXTRA_DATA)
    out += L.stored_files(2, STORED_FILES)
    out += L.trailer(AVERAGE_COLOURS, 1997, point_cloud=250)
    return head + out


def full():
    return _full_package()


def textures():
    """The textures kind: image-file textures and bump maps in format 2."""
    return textures_files_2()


def objects_4000():
    """The benchmark's package: 4,000 threaded quantised added objects."""
    head_fields = dict(ADDED_OPTIONS)
    head_fields.update(addedObjectsVersion=2, objectEncoding=4, storageGeneration=2)
    objs = [_added_obj(i, keys=i % 3, parts=((i % 4, (1.0, 2.0, 3.0), (0.0, 0.0, 0.0), (1.0, 1.0, 1.0)),) if i % 5 == 0 else ())
            for i in range(4000)]
    records = [L.added_object(o, "quantised", 4, 0, 1, 2, 1, in_record_block=True) for o in objs]
    return L.header(**head_fields) + L.added_section(records, "quantised", 2)


def lod_listed_twice():
    """The LOD meshes section names added object 0 twice: the second entry
    replaces the mesh the first one's job decodes into."""
    head = L.header(addedObjectsVersion=1, lodMeshesPresent=1, storageGeneration=1, **ADDED_OPTIONS)
    body = L.added_section([L.added_object(_added_obj(0), "full", 0, 0, 1, 2, 1)], "full", 1)
    lod = L.lod_mesh([(0.0, 0.0, 0.0), (2.0, 0.0, 0.0), (0.0, 2.0, 0.0)], [(0.0, 0.0)] * 3,
                     [dict(v=(0, 1, 2), tex=6, tex2=7, ref=1)] * 200, True)
    lod2 = L.lod_mesh([(0.0, 0.0, 0.0), (3.0, 0.0, 0.0), (0.0, 3.0, 0.0)], [(0.0, 0.0)] * 3,
                      [dict(v=(0, 1, 2), tex=8, tex2=9, ref=2)], False)
    return head + body + L.lod_meshes([(0, lod), (0, lod2)]) + L.trailer(AVERAGE_COLOURS, 1997, point_cloud=12)


FIXTURES = {name: fn for name, fn in globals().items()
            if callable(fn) and not name.startswith("_") and name not in (
                "script_only_header", "script_only_body", "camera_v3", "colour_v3", "main")}


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: package_writer.py KIND OUT | all DIR\nkinds: %s\n" % " ".join(sorted(FIXTURES)))
        return 2
    kind, out = argv[1], argv[2]
    if kind == "all":
        os.makedirs(out, exist_ok=True)
        for name, fn in sorted(FIXTURES.items()):
            with open(os.path.join(out, name + ".pak"), "wb") as f:
                f.write(fn())
        return 0
    if kind not in FIXTURES:
        sys.stderr.write("unknown kind %s; kinds: %s\n" % (kind, " ".join(sorted(FIXTURES))))
        return 2
    with open(out, "wb") as f:
        f.write(FIXTURES[kind]())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
