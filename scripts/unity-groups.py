#!/usr/bin/env python3
"""Writes cmake/unity_groups.cmake: the batches in which a batched build
(KRU_UNITY) compiles each test program's files.

usage: scripts/unity-groups.py <build folder of a build with KRU_UNITY off> [batch size]

Files of one batch share a translation unit, so two files that define the same
file-local name (a helper in an unnamed namespace, a `static` function) must
not share a batch: same signatures fail to compile, different ones would
silently overload. The names come from the debug information of the objects
of the build folder: every function that is not external and that the file
itself declares. Types, constants and macros that clash fail the compile
loudly; such files are kept apart with the APART list below (they are kept on
regeneration). A file the table does not name is compiled on its own, so a
new test file always builds; run this script again to batch it.
"""
import collections
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

here = os.path.dirname(os.path.abspath(__file__))
source = os.path.dirname(here)
table = os.path.join(source, 'cmake', 'unity_groups.cmake')

# Names every test file has (GoogleTest's generated members), which never clash.
GENERATED = {'TestBody', 'AddToRegistry', 'SetUp', 'TearDown', 'SetUpTestSuite', 'TearDownTestSuite',
             'GetParam', 'SetParam', '__static_initialization_and_destruction_0'}
DIE = re.compile(r'^\s*<(\d+)><[0-9a-f]+>: Abbrev Number: \d+ \((DW_TAG_\w+)\)')
ATTR = re.compile(r'^\s*<[0-9a-f]+>\s+(DW_AT_\w+)\s*:\s*(.*)$')


def own_file_numbers(obj, src):
    """The line table's numbers of the object's own source file."""
    p = subprocess.Popen(['readelf', '--debug-dump=line', obj], stdout=subprocess.PIPE, text=True)
    numbers, in_table = set(), False
    for line in p.stdout:
        if 'The File Name Table' in line:
            in_table = True
            continue
        if in_table:
            parts = line.split()
            if not parts:
                break
            if parts[0].isdigit() and line.rstrip().endswith(': ' + src):
                numbers.add(parts[0])
    p.kill()
    p.wait()
    return numbers


def local_functions(obj):
    src = os.path.basename(obj)[:-2]
    own = own_file_numbers(obj, src)
    out = subprocess.run(['readelf', '--debug-dump=info', '--dwarf-depth=4', obj],
                         capture_output=True, text=True).stdout
    names, cur = set(), None
    stack = []  # the open entries, by depth

    def close(c):
        if not c or 'name' not in c or c.get('file') not in own or c['external']:
            return
        ancestors = c['ancestors']
        if not all(a['tag'] == 'DW_TAG_namespace' for a in ancestors):
            return  # a member or a function's own local
        # A file-local function or namespace-scope variable (a `static` or
        # unnamed-namespace table or counter). An optimised build declares the
        # unnamed namespace's ones there and defines them at the top through a
        # specification, which repeats no name.
        anonymous = any('name' not in a for a in ancestors)
        if c['other'] and not (c['declaration'] and anonymous):
            return
        if c['tag'] in ('DW_TAG_subprogram', 'DW_TAG_variable'):
            name = c['name']
            if not (name in GENERATED or name.startswith(('~', 'gtest_', '_GLOBAL__'))
                    or name.endswith('_Test')):
                names.add(name)
    for line in out.splitlines():
        m = DIE.match(line)
        if m:
            close(cur)
            depth = int(m.group(1))
            del stack[depth:]
            cur = {'tag': m.group(2), 'other': False, 'declaration': False, 'external': False,
                   'ancestors': stack[1:]}
            stack.append(cur)
            continue
        m = ATTR.match(line)
        if m and cur is not None:
            a, v = m.group(1), m.group(2)
            if a == 'DW_AT_name':
                cur['name'] = v.split(': ')[-1].strip()
            elif a == 'DW_AT_decl_file':
                cur['file'] = v.split()[0]
            elif a in ('DW_AT_external', 'DW_AT_specification', 'DW_AT_abstract_origin',
                       'DW_AT_declaration'):
                cur['other'] = True
                cur['declaration'] |= a == 'DW_AT_declaration'
                cur['external'] |= a == 'DW_AT_external'
    close(cur)
    return obj, src, names


# File-scope types, aliases, constants and macros, which the debug information
# of line tables alone does not list: read from the source, lines that start at
# the first column (the house style does not indent namespace contents).
SOURCE_NAMES = [
    re.compile(r'^(?:template\s*<[^>]*>\s*)?(?:struct|class|union|enum(?:\s+class)?)\s+(\w+)\s*(?!;)(?:final\b|:|\{|$)'),
    re.compile(r'^using\s+(\w+)\s*='),
    re.compile(r'^using\s+(?:typename\s+)?[\w:]*::(\w+)\s*;'),
    re.compile(r'^typedef\b.*?(\w+)\s*;'),
    re.compile(r'^(?:static\s+|inline\s+)*(?:constexpr|const)\b[^=(]*?\b(\w+)\s*(?:\[[^\]]*\]\s*)*(?:=|\{)'),
    re.compile(r'^\s*#\s*define\s+(\w+)'),
]


USING_NAMESPACE = re.compile(r'^using\s+namespace\s+([\w:]+)\s*;')


def using_namespaces(path):
    """The file's file-scope using-directives (other than the standard
    library's): every file after it in a batch would see those names too, so a
    batch holds only files with the same directives."""
    found = set()
    try:
        for line in open(path, errors='replace'):
            m = USING_NAMESPACE.match(line)
            if m and not m.group(1).startswith('std'):
                found.add(m.group(1))
    except OSError:
        pass
    return frozenset(found)


# Functions a header defines for every file that includes it.
HEADER_FUNCTIONS = re.compile(r'^(?:(?:static|inline|constexpr)\s+|template\s*<[^>]*>\s*)+[^;=()]*?\b(\w+)\s*\(')
# Variables and functions a header declares (a library file's own globals and
# routines): a file-local name of another file would hide them or overload them.
HEADER_DECLARATIONS = [
    re.compile(r'^extern\s+[^(=;]*?\b(\w+)\s*(?:\[[^\]]*\]\s*)*;'),
    re.compile(r'^(?!return\b|typedef\b|using\b|static_assert\b)[A-Za-z_][\w:<>,*&\s]*?[\s*&](\w+)\s*\([^;{]*\)\s*(?:noexcept\s*)?;'),
]


def source_names(path, patterns=None):
    names = set()
    try:
        text = open(path, errors='replace').read()
    except OSError:
        return names
    for line in text.splitlines():
        for pattern in patterns or SOURCE_NAMES:
            m = pattern.match(line)
            if m:
                names.add(m.group(1))
    return names


def included_headers(build):
    """The project headers each object of the build included, from ninja's
    dependency log."""
    out = subprocess.run(['ninja', '-C', build, '-t', 'deps'], capture_output=True, text=True).stdout
    headers, cur = {}, None
    for line in out.splitlines():
        if line and not line.startswith(' '):
            cur = os.path.normpath(os.path.join(build, line.split(':')[0]))
            headers[cur] = set()
        elif line.strip() and cur:
            path = os.path.normpath(os.path.join(build, line.strip()))
            if (path.startswith(source + os.sep) and path.endswith('.h')
                    and not path.startswith(os.path.abspath(build) + os.sep)):
                headers[cur].add(os.path.relpath(path, source))
    return headers


def header_names(headers):
    """For every name two different project headers define: name -> headers."""
    defined = collections.defaultdict(set)
    for header in headers:
        path = os.path.join(source, header)
        for name in source_names(path) | source_names(path, [HEADER_FUNCTIONS] + HEADER_DECLARATIONS):
            defined[name].add(header)
    return defined


_names_of = {}


def header_names_of(header, defined):
    if header not in _names_of:
        path = os.path.join(source, header)
        _names_of[header] = {n for n in source_names(path) | source_names(path, [HEADER_FUNCTIONS] + HEADER_DECLARATIONS)
                             if n in defined}
    return _names_of[header]


def clash(a, b):
    """Whether two files cannot share a batch: a file-local name of one is a
    file-local name of the other or a name of a header the other includes, or a
    name reaches them from different headers."""
    names_a, usings_a, seen_a, _ = a
    names_b, usings_b, seen_b, _ = b
    if usings_a != usings_b or names_a & names_b:
        return True
    if names_a & seen_b.keys() or names_b & seen_a.keys():
        return True
    return any(seen_a[n] != seen_b[n] for n in seen_a.keys() & seen_b.keys())


def defines_before_include(path):
    """Whether the file defines or undefines a macro before one of its
    includes: in a batch the headers may already have been read without it."""
    seen_define = False
    try:
        for line in open(path, errors='replace'):
            if re.match(r'^\s*#\s*(define|undef)\b', line):
                seen_define = True
            elif seen_define and re.match(r'^\s*#\s*include\b', line):
                return True
    except OSError:
        pass
    return False


def read_apart():
    apart = collections.defaultdict(set)
    if os.path.exists(table):
        for m in re.finditer(r'set\(KRU_UNITY_APART_(\w+) "([^"]*)"\)', open(table).read()):
            apart[m.group(1)] |= {s for s in m.group(2).split(';') if s}
    return apart


def main():
    build = os.path.abspath(sys.argv[1])
    batch = int(sys.argv[2]) if len(sys.argv) > 2 else 16
    objs = []
    for d, _, files in os.walk(build):
        if '.dir' not in d or '/Unity' in d:
            continue
        rel = os.path.relpath(d, build)
        if rel.startswith('tests' + os.sep):
            objs += [os.path.join(d, f) for f in files if f.endswith('_test.cpp.o')]
        elif os.path.basename(d).startswith('kru_') and not rel.startswith(('bench', 'fuzz', 'tools')):
            # The libraries' own files (the script library's and the others').
            objs += [os.path.join(d, f) for f in files if f.endswith('.cpp.o')]
    with ThreadPoolExecutor(os.cpu_count() or 2) as ex:
        scanned = list(ex.map(local_functions, objs))
    includes = included_headers(build)
    every_header = set().union(*includes.values()) if includes else set()
    defined = header_names(every_header)
    files = collections.defaultdict(dict)
    for obj, src, names in scanned:
        target = obj.split('CMakeFiles' + os.sep)[1].split('.dir')[0]
        folder = os.path.relpath(os.path.dirname(os.path.dirname(os.path.dirname(obj))), build)
        path = os.path.join(source, folder, src)
        seen = collections.defaultdict(set)  # header name -> the headers that give it
        for header in includes.get(os.path.normpath(os.path.abspath(obj)), ()):
            for name in header_names_of(header, defined):
                seen[name].add(header)
        files[target][src[:-len('.cpp')]] = (names | source_names(path), using_namespaces(path),
                                             {n: frozenset(h) for n, h in seen.items()}, path)
    apart = read_apart()
    # A library file that sets a macro before its includes compiles on its own
    # (the test files' batches are checked by their builds).
    alone = {(target, stem) for target in files if target.startswith('kru_') for stem in files[target]
             if defines_before_include(files[target][stem][3])}
    lines = ['# Written by scripts/unity-groups.py: the batches of the test programs\' files',
             '# in a batched build (KRU_UNITY). KRU_UNITY_GROUPS_<target> lists stem:batch;',
             '# KRU_UNITY_APART_<target> the files whose clashing types, constants or',
             '# macros keep them on their own. A file named in neither is compiled alone.']
    for target in sorted(files):
        groups = []  # the files of each batch
        assigned = []
        for stem in sorted(files[target]):
            if stem in apart[target] or (target, stem) in alone:
                continue
            mine = files[target][stem]
            for i, members in enumerate(groups):
                if len(members) < batch and not any(clash(mine, files[target][m]) for m in members):
                    members.append(stem)
                    assigned.append(f'{stem}:{i}')
                    break
            else:
                groups.append([stem])
                assigned.append(f'{stem}:{len(groups) - 1}')
        lines.append(f'set(KRU_UNITY_GROUPS_{target} "' + ';'.join(assigned) + '")')
        if apart[target]:
            lines.append(f'set(KRU_UNITY_APART_{target} "' + ';'.join(sorted(apart[target])) + '")')
    open(table, 'w').write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
