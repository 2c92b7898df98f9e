#!/usr/bin/env python3
"""Checks that every C++ file of the tree is laid out as .clang-format says.

Runs `clang-format --dry-run --Werror` over the tracked C++ files (every
file under the tree when it is not a git checkout), in batches on every
processor, and lists the files it would change. Usage:
    check_format.py <tree> [clang-format program]
"""
import concurrent.futures
import os
import subprocess
import sys

SUFFIXES = ('.cpp', '.h')
SKIPPED_DIRS = {'.git', 'build', 'build-asan', 'build-tsan', 'build-fuzz', 'build-bench', 'build-unity'}


def tree_files(root):
    try:
        out = subprocess.run(['git', '-C', root, 'ls-files', '-z', '--', '*.cpp', '*.h'],
                             check=True, capture_output=True).stdout
        return [f for f in out.decode().split('\0') if f]
    except (OSError, subprocess.CalledProcessError):
        files = []
        for d, dirs, names in os.walk(root):
            dirs[:] = [x for x in dirs if x not in SKIPPED_DIRS and not x.startswith('build')]
            files += [os.path.relpath(os.path.join(d, n), root) for n in names if n.endswith(SUFFIXES)]
        return sorted(files)


def unformatted(root, program, batch):
    r = subprocess.run([program, '--dry-run', '--Werror', '--style=file'] + batch, cwd=root,
                       capture_output=True, text=True)
    if r.returncode == 0:
        return []
    named = sorted({line.split(':', 1)[0] for line in r.stderr.splitlines() if ': error:' in line})
    return named or ['(clang-format failed: %s)' % r.stderr.strip()[:200]]


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    root = sys.argv[1]
    program = sys.argv[2] if len(sys.argv) > 2 else 'clang-format'
    files = tree_files(root)
    if not files:
        print('no C++ files under', root)
        return 1
    size = 40
    batches = [files[i:i + size] for i in range(0, len(files), size)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        bad = sorted(f for found in pool.map(lambda b: unformatted(root, program, b), batches) for f in found)
    if bad:
        print('%d of %d files are not laid out as .clang-format says (run clang-format -i on them):'
              % (len(bad), len(files)))
        for f in bad:
            print('  ' + f)
        return 1
    print('%d files laid out as .clang-format says' % len(files))
    return 0


if __name__ == '__main__':
    sys.exit(main())
