#!/usr/bin/env python3
"""The layer check against small trees made here: what it must let through and
every kind of problem it must report."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

TABLE = """# Build layout

| Layer | Folder | Library | Directly on |
|-------|--------|---------|-------------|
| 1 | `low/` | `kru_low` | |
| 2 | `left/` | `kru_left` | `kru_low` |
| 2 | `right/` | `kru_right` | `kru_low` |
| 3 | `top/` | `kru_top` | `kru_left`, `kru_right` |
| 3 | `top/inner/` | `kru_top_inner` | `kru_top` |
"""

GOOD = {
    "docs/build-layout.md": TABLE,
    "CMakeLists.txt": "set(KRU_SUBSYSTEMS\n  low left right top top/inner)\n",
    "low/CMakeLists.txt": "kru_library(kru_low PRIVATE Threads::Threads)\n",
    "low/low.h": "#pragma once\n#include <cstdint>\n",
    "left/CMakeLists.txt": "kru_library(kru_left PUBLIC kru_low)\n",
    "left/left.h": '#pragma once\n#include "low/low.h"\n',
    "left/left.cpp": '#include "left/left.h"\n#include "left_private.h"\n',
    "left/left_private.h": "#pragma once\n",
    "right/CMakeLists.txt": "# on low only\nkru_library(kru_right DEPS kru_low)\n",
    "right/right.h": '#pragma once\n#include "low/low.h"\n',
    "top/CMakeLists.txt": "kru_library(kru_top PUBLIC kru_left PRIVATE kru_right kru_low)\n",
    "top/top.cpp": '#include "left/left.h"\n#include "right/right.h"\n#include "low/low.h"\n',
    "top/inner/CMakeLists.txt": "kru_library(kru_top_inner DEPS kru_top kru_low)\n",
    "top/inner/inner.cpp": '#include "top/top.h"\n#include "left/left.h"\n',
    "top/top.h": "#pragma once\n",
    "tests/low/low_test.cpp": '#include "top/top.h"\n',  # tests stand above every library
}


def make_tree(root, files):
    for relpath, text in files.items():
        path = os.path.join(root, relpath)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


class LayerCheck(unittest.TestCase):
    def problems(self, changes, allowed_includes=(), allowed_links=(), room_chains=()):
        files = dict(GOOD)
        files.update(changes)
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {k: v for k, v in files.items() if v is not None})
            return check_layers.check(root, set(allowed_includes), set(allowed_links), room_chains)

    def test_downward_tree_passes(self):
        self.assertEqual(self.problems({}), [])

    def test_include_of_a_library_above_or_beside(self):
        cases = [
            ("low/low.cpp", '#include "left/left.h"\n', "low/low.cpp:1: kru_low includes left/left.h of kru_left"),
            ("left/left.cpp", '#include "left/left.h"\n\n#include "right/right.h"\n',
             "left/left.cpp:3: kru_left includes right/right.h of kru_right"),
            ("top/top.cpp", '#include "top/inner/inner.h"\n', "top/top.cpp:1: kru_top includes top/inner/inner.h"),
        ]
        for path, text, expected in cases:
            with self.subTest(path=path):
                changes = {path: text, "top/inner/inner.h": "#pragma once\n"}
                found = self.problems(changes)
                self.assertEqual(len(found), 1, found)
                self.assertTrue(found[0].startswith(expected), found)

    def test_link_of_a_library_not_below(self):
        found = self.problems({"right/CMakeLists.txt": "kru_library(kru_right PRIVATE kru_low kru_left)\n"})
        self.assertEqual(found, ["right/CMakeLists.txt: kru_right links kru_left, which is not below it"])

    def test_cmake_must_say_the_table(self):
        found = self.problems({"left/CMakeLists.txt": "kru_library(kru_leftish PUBLIC kru_low)\n",
                               "right/CMakeLists.txt": None,
                               "CMakeLists.txt": "set(KRU_SUBSYSTEMS\n  low left right top top/inner extra)\n"})
        self.assertIn("left/CMakeLists.txt: builds kru_leftish, the table names kru_left", found)
        self.assertIn("right/CMakeLists.txt: no kru_library(kru_right ...)", found)
        self.assertIn("CMakeLists.txt: subsystem extra is not in the layer table", found)

    def test_headers_in_a_circle(self):
        found = self.problems({"left/a.h": '#pragma once\n#include "left/b.h"\n',
                               "left/b.h": '#pragma once\n#include "left/a.h"\n'})
        self.assertEqual(found, ["headers include each other in a circle: left/a.h, left/b.h"])

    def test_allowlist_lets_a_known_link_through_and_must_stay_current(self):
        changes = {"low/low.cpp": '#include "left/left.h"\n',
                   "low/CMakeLists.txt": "kru_library(kru_low PRIVATE kru_left)\n"}
        self.assertEqual(self.problems(changes, {("low/low.cpp", "left/left.h")}, {("kru_low", "kru_left")}), [])
        found = self.problems({}, {("low/low.cpp", "left/left.h")}, {("kru_low", "kru_left")})
        self.assertEqual(found, ["allowlist: kru_low no longer links kru_left; remove the entry",
                                 "allowlist: low/low.cpp no longer includes left/left.h; remove the entry"])

    def test_rooms_must_each_stand_below_the_next(self):
        self.assertEqual(self.problems({}, room_chains=[("low", "left", "top", "top/inner")]), [])
        found = self.problems({}, room_chains=[("low", "right", "left")])
        self.assertEqual(found, ["rooms: kru_right must be below kru_left"])
        found = self.problems({}, room_chains=[("low", "middle", "top")])
        self.assertEqual(found, ["rooms: middle/ is not in the layer table"])

    def test_table_that_circles_or_names_an_unknown_library(self):
        table = TABLE.replace("| 1 | `low/` | `kru_low` | |", "| 1 | `low/` | `kru_low` | `kru_top`, `kru_nowhere` |")
        found = self.problems({"docs/build-layout.md": table})
        self.assertIn("table: kru_low is on kru_nowhere, which the table does not hold", found)
        self.assertIn("table: kru_low is below itself", found)


# The player's own shape in small: the scene records, the renderers on them and
# the engine on both, each in a top-level folder of its own.
FOLDER_TABLE = """| Layer | Folder | Library | Directly on |
|-------|--------|---------|-------------|
| 1 | `base/` | `kru_base` | |
| 2 | `render/shaderscript/` | `kru_render_shaderscript` | `kru_base` |
| 2 | `render/device/` | `kru_render_device` | `kru_render_shaderscript` |
| 3 | `scene/` | `kru_scene` | `kru_render_device` |
| 4 | `renderers/` | `kru_renderers` | `kru_scene` |
| 5 | `engine/` | `kru_engine` | `kru_renderers` |
"""

FOLDERS = {
    "docs/build-layout.md": FOLDER_TABLE,
    "CMakeLists.txt": "set(KRU_SUBSYSTEMS\n  base render/device render/shaderscript scene renderers engine)\n",
    "base/CMakeLists.txt": "kru_library(kru_base)\n",
    "base/base.h": "#pragma once\n",
    "render/device/CMakeLists.txt": "kru_library(kru_render_device PUBLIC kru_render_shaderscript kru_base)\n",
    "render/device/device.h": '#pragma once\n#include "base/base.h"\n',
    "render/shaderscript/CMakeLists.txt": "kru_library(kru_render_shaderscript PUBLIC kru_base)\n",
    "render/shaderscript/compiler.h": '#pragma once\n#include "base/base.h"\n',
    "scene/CMakeLists.txt": "kru_library(kru_scene PUBLIC kru_render_device)\n",
    "scene/scene_context.h": '#pragma once\n#include "render/device/device.h"\n',
    "scene/scene_context.cpp": '#include "scene/scene_context.h"\n',
    "renderers/CMakeLists.txt": "kru_library(kru_renderers PUBLIC kru_scene kru_render_device)\n",
    "renderers/draw.cpp": '#include "scene/scene_context.h"\n#include "render/device/device.h"\n',
    "engine/CMakeLists.txt": "kru_library(kru_engine PUBLIC kru_renderers PRIVATE kru_render_shaderscript)\n",
    "engine/engine_core.h": '#pragma once\n#include "scene/scene_context.h"\n',
    "engine/engine_core.cpp": '#include "engine/engine_core.h"\n#include "render/shaderscript/compiler.h"\n',
}


class TopLevelFolders(unittest.TestCase):
    def problems(self, changes, table=FOLDER_TABLE):
        files = dict(FOLDERS)
        files["docs/build-layout.md"] = table
        files.update(changes)
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {k: v for k, v in files.items() if v is not None})
            return check_layers.check(root, set(), set(), ())

    def test_folders_standing_on_folders_below_pass(self):
        self.assertEqual(self.problems({}), [])

    def test_scene_including_the_engine_fails(self):
        found = self.problems({"scene/scene_context.cpp": '#include "scene/scene_context.h"\n#include "engine/engine_core.h"\n'})
        self.assertEqual(found, [
            "scene/scene_context.cpp:2: kru_scene includes engine/engine_core.h of kru_engine, which is not below it",
        ])

    def test_folder_holding_libraries_above_and_below_another_fails(self):
        # The scene records inside the engine's folder, the renderers between them:
        # every library include goes downward, yet renderers/ stands on engine/,
        # which stands on renderers/.
        table = FOLDER_TABLE.replace("`scene/` | `kru_scene`", "`engine/records/` | `kru_scene`")
        moved = {f: None for f in FOLDERS if f.startswith("scene/")}
        moved.update({
            "engine/records/CMakeLists.txt": FOLDERS["scene/CMakeLists.txt"],
            "engine/records/scene_context.h": FOLDERS["scene/scene_context.h"],
            "renderers/draw.cpp": '#include "engine/records/scene_context.h"\n',
            "engine/engine_core.h": '#pragma once\n#include "engine/records/scene_context.h"\n#include "renderers/draw.h"\n',
            "renderers/draw.h": "#pragma once\n",
            "CMakeLists.txt": "set(KRU_SUBSYSTEMS\n  base render/device render/shaderscript engine/records renderers engine)\n",
        })
        found = self.problems(moved, table)
        self.assertEqual(found, [
            "renderers/CMakeLists.txt: renderers/ links kru_scene of engine/, whose libraries are not all below kru_renderers: kru_engine",
            "renderers/draw.cpp:1: renderers/ includes engine/records/scene_context.h of engine/, whose libraries are not all below kru_renderers: kru_engine",
        ])

    def test_folder_including_part_of_a_group_it_is_not_wholly_above(self):
        # With the device off the shader-script compiler, render/ holds a library
        # the scene does not stand on: the scene may not reach into render/ at all.
        table = FOLDER_TABLE.replace("`kru_render_device` | `kru_render_shaderscript` |", "`kru_render_device` | `kru_base` |")
        changes = {"render/device/CMakeLists.txt": "kru_library(kru_render_device PUBLIC kru_base)\n",
                   "engine/CMakeLists.txt": "kru_library(kru_engine PUBLIC kru_renderers)\n",
                   "engine/engine_core.cpp": '#include "engine/engine_core.h"\n'}
        found = self.problems(changes, table)
        self.assertIn("scene/scene_context.h:2: scene/ includes render/device/device.h of render/, "
                      "whose libraries are not all below kru_scene: kru_render_shaderscript", found)
        self.assertIn("scene/CMakeLists.txt: scene/ links kru_render_device of render/, "
                      "whose libraries are not all below kru_scene: kru_render_shaderscript", found)

if __name__ == "__main__":
    unittest.main()
