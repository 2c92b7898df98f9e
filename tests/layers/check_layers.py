#!/usr/bin/env python3
"""The layer check: every library names only libraries below it.

Reads the layer table of docs/build-layout.md (folder, library, the libraries it
is directly on) and fails when
  - a file of a library includes a header of a library not below its own,
  - a library's CMakeLists.txt links a library not below it,
  - a folder of the table has no kru_library of the table's name, or a library
    of the build's subsystem list is missing from the table,
  - headers include each other in a circle,
  - the rooms of a chain below (the script language's) are not each below the next,
  - a top-level folder stands on one that is not wholly below it: a library's file
    includes a file of another top-level folder, or the library links a library of
    one, while some library of that folder is not below its own (so the graph of
    top-level folders follows the table, and a table without circles makes it
    acyclic),
  - an entry of the allowlist below no longer occurs (remove it then).

Usage: check_layers.py SOURCE_DIR
"""

import os
import re
import sys

# Known backward links that another change removes. Keep this list short and
# say for each entry what removes it; an entry that no longer occurs fails the
# check, so it is deleted as soon as the link is gone.
ALLOWED_INCLUDES = set()
ALLOWED_LINKS = set()

# Folders whose libraries must each stand below the next one: the rooms of the
# script language in the order of a line's life (parsed, turned into trees,
# compiled by the driver, lowered to op lists or native code, then run).
ROOM_CHAINS = [
    ("script/compiler", "script/trees", "script/driver", "script/lowering", "script/native_code", "script/runtime"),
]

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cpp", ".inc")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
ROW_RE = re.compile(r"^\|\s*([^|]*?)\s*\|\s*`([^`]+)`\s*\|\s*`(kru_[a-z_]+)`\s*\|\s*([^|]*?)\s*\|\s*$")


def read_table(root):
    """Folder -> library, and library -> the libraries it is directly on."""
    path = os.path.join(root, "docs", "build-layout.md")
    folders, on = {}, {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = ROW_RE.match(line)
            if not m:
                continue
            folder, library = m.group(2).strip("/"), m.group(3)
            folders[folder] = library
            on[library] = set(re.findall(r"`(kru_[a-z_]+)`", m.group(4)))
    return folders, on


def below_sets(on):
    """Library -> every library below it (what it is on, followed downwards)."""
    below = {}

    def walk(library, seen):
        if library in below:
            return below[library]
        if library in seen:
            return set()  # a circle in the table; reported by check_table
        seen = seen | {library}
        result = set()
        for lower in on.get(library, ()):
            result.add(lower)
            result |= walk(lower, seen)
        below[library] = result
        return result

    for library in on:
        walk(library, frozenset())
    return below


def library_of(relpath, folders):
    """The library whose folder holds the file: the longest folder of the table that
    is a prefix of the file's folder; None outside every library."""
    folder = os.path.dirname(relpath)
    best = None
    for candidate in folders:
        if folder == candidate or folder.startswith(candidate + "/"):
            if best is None or len(candidate) > len(best):
                best = candidate
    return folders[best] if best is not None else None


def library_files(root, folders):
    for folder in sorted(folders):
        base = os.path.join(root, folder)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")


def top_folder(relpath):
    """The first component of a repository path: the folder's layer group."""
    return relpath.split("/", 1)[0]


def top_folder_libraries(folders):
    """Top-level folder -> the libraries of the table inside it."""
    result = {}
    for folder, library in folders.items():
        result.setdefault(top_folder(folder), set()).add(library)
    return result


def not_below(library, others, below):
    """The libraries of `others` that do not stand below `library`, sorted."""
    return sorted(o for o in others if o != library and o not in below[library])


def resolve(root, relpath, target, quoted):
    """The repository file an include names, or None for a system header."""
    candidates = [target]
    if quoted:
        candidates.insert(0, os.path.normpath(os.path.join(os.path.dirname(relpath), target)))
    for c in candidates:
        c = c.replace(os.sep, "/")
        if not c.startswith("..") and os.path.isfile(os.path.join(root, c)):
            return c
    return None


def includes_of(root, relpath):
    result = []
    with open(os.path.join(root, relpath), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE_RE.match(line)
            if not m:
                continue
            target = resolve(root, relpath, m.group(2), m.group(1) == '"')
            if target is not None:
                result.append((number, target))
    return result


KRU_LIBRARY_RE = re.compile(r"kru_library\s*\(\s*(kru_[a-z_]+)([^)]*)\)", re.S)


def cmake_libraries(root, folders):
    """Folder -> (library name, the kru_ libraries it links) from its CMakeLists.txt."""
    result = {}
    for folder in folders:
        path = os.path.join(root, folder, "CMakeLists.txt")
        if not os.path.isfile(path):
            continue
        with open(path, encoding="utf-8") as f:
            text = re.sub(r"#[^\n]*", "", f.read())
        m = KRU_LIBRARY_RE.search(text)
        if m:
            result[folder] = (m.group(1), set(re.findall(r"\b(kru_[a-z_]+)\b", m.group(2))))
    return result


def subsystem_list(root):
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"set\(KRU_SUBSYSTEMS([^)]*)\)", text)
    return m.group(1).split() if m else []


def header_circles(graph):
    """Circles of headers including each other, each as a list of files."""
    index, low, stack, on_stack, circles = {}, {}, [], set(), []
    counter = [0]
    sys.setrecursionlimit(100000)

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in graph.get(v, ()):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1 or v in graph.get(v, ()):
                circles.append(sorted(component))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return circles


def check(root, allowed_includes=ALLOWED_INCLUDES, allowed_links=ALLOWED_LINKS, room_chains=ROOM_CHAINS):
    """Every layer problem of the tree at `root`, one text each; empty when none."""
    folders, on = read_table(root)
    if not folders:
        return ["no layer table found in docs/build-layout.md"]
    problems = []

    # The table itself: every library it is on is in it, and no circles.
    libraries = set(folders.values())
    for library, lowers in sorted(on.items()):
        for lower in sorted(lowers):
            if lower not in libraries:
                problems.append(f"table: {library} is on {lower}, which the table does not hold")
    below = below_sets(on)
    for library in sorted(libraries):
        if library in below[library]:
            problems.append(f"table: {library} is below itself")

    # The rooms follow each other.
    for chain in room_chains:
        missing = [f for f in chain if f not in folders]
        problems.extend(f"rooms: {f}/ is not in the layer table" for f in missing)
        present = [f for f in chain if f in folders]
        for lower, upper in zip(present, present[1:]):
            if folders[lower] not in below[folders[upper]]:
                problems.append(f"rooms: {folders[lower]} must be below {folders[upper]}")

    # CMake says the table.
    built = cmake_libraries(root, folders)
    for folder, library in sorted(folders.items()):
        if folder not in built:
            problems.append(f"{folder}/CMakeLists.txt: no kru_library({library} ...)")
            continue
        name, links = built[folder]
        if name != library:
            problems.append(f"{folder}/CMakeLists.txt: builds {name}, the table names {library}")
        for link in sorted(links):
            if link == library or link in below[library] or (library, link) in allowed_links:
                continue
            problems.append(f"{folder}/CMakeLists.txt: {library} links {link}, which is not below it")
    # Links between top-level folders: every library of the folder linked is below.
    tops = top_folder_libraries(folders)
    library_folder = {library: folder for folder, library in folders.items()}
    for folder, (name, links) in sorted(built.items()):
        library = folders[folder]
        for link in sorted(links):
            if link not in library_folder or (library, link) in allowed_links:
                continue
            own_top, their_top = top_folder(folder), top_folder(library_folder[link])
            if own_top == their_top or link not in below[library]:
                continue  # a link not below is reported above
            strays = not_below(library, tops[their_top], below)
            if strays:
                problems.append(f"{folder}/CMakeLists.txt: {own_top}/ links {link} of {their_top}/, "
                                f"whose libraries are not all below {library}: {', '.join(strays)}")
    for folder in subsystem_list(root):
        if folder.strip("/") not in folders:
            problems.append(f"CMakeLists.txt: subsystem {folder} is not in the layer table")
    seen_links = {(built[f][0], link) for f in built for link in built[f][1]}
    for entry in sorted(set(allowed_links) - seen_links):
        problems.append(f"allowlist: {entry[0]} no longer links {entry[1]}; remove the entry")

    # Includes.
    seen_includes = set()
    header_graph = {}
    for relpath in library_files(root, folders):
        own = library_of(relpath, folders)
        for number, target in includes_of(root, relpath):
            if relpath.endswith((".h", ".hpp", ".inc")) and target.endswith((".h", ".hpp", ".inc")):
                header_graph.setdefault(relpath, set()).add(target)
            theirs = library_of(target, folders)
            if theirs is None:
                continue
            own_top, their_top = top_folder(relpath), top_folder(target)
            strays = not_below(own, tops[their_top], below) if own_top != their_top else []
            if theirs != own and theirs not in below[own]:
                problem = f"{relpath}:{number}: {own} includes {target} of {theirs}, which is not below it"
            elif strays:
                problem = (f"{relpath}:{number}: {own_top}/ includes {target} of {their_top}/, "
                           f"whose libraries are not all below {own}: {', '.join(strays)}")
            else:
                continue
            if (relpath, target) in allowed_includes:
                seen_includes.add((relpath, target))
                continue
            problems.append(problem)
    for entry in sorted(set(allowed_includes) - seen_includes):
        problems.append(f"allowlist: {entry[0]} no longer includes {entry[1]}; remove the entry")

    for circle in header_circles(header_graph):
        problems.append("headers include each other in a circle: " + ", ".join(circle))
    return problems


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    root = os.path.abspath(sys.argv[1])
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} layer problem(s)")
        return 1
    print(f"layers: every include and link of the {len(read_table(root)[0])} libraries goes downward")
    return 0


if __name__ == "__main__":
    sys.exit(main())
