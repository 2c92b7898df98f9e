#!/usr/bin/env python3
"""Prints the end of the output of each test that failed in the last CTest run.

CTest prints a failed entry's output when the entry ends, which in a long
parallel run is far above the summary; CI shows only the end of its log. This
prints, after the summary, each failed entry's command and the last lines of
its output (from Testing/Temporary/LastTest.log).

usage: failed-tests-output.py BUILD_DIR [LINES] [ENTRIES]
"""
import os
import re
import sys


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build = sys.argv[1]
    lines = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    entries = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    log = os.path.join(build, "Testing", "Temporary", "LastTest.log")
    try:
        with open(log, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError as e:
        print(f"failed-tests-output: {e}", file=sys.stderr)
        return 1
    # Each entry: "N/M Testing: name" ... "Output:", dashes, the output, "<end of output>",
    # "Test time = ...", dashes, then "Test Passed." or another verdict.
    pattern = re.compile(
        r"^\d+/\d+ Testing: (?P<name>.*?)\n.*?^Command: (?P<command>.*?)\n.*?^Output:\n-+\n"
        r"(?P<output>.*?)^<end of output>\n^Test time =[^\n]*\n-+\n^Test (?P<verdict>[^\n]*)\n",
        re.S | re.M,
    )
    failed = [m for m in pattern.finditer(text) if not m.group("verdict").startswith(("Passed", "Skipped"))]
    if not failed:
        return 0
    print(f"=== output of the failed entries ({len(failed)}; the last {lines} lines of each, at most {entries})")
    for m in failed[:entries]:
        out = m.group("output").splitlines()
        print(f"--- {m.group('name')}: {m.group('verdict')}")
        print(f"    {m.group('command')}")
        if len(out) > lines:
            print(f"    [{len(out) - lines} lines before]")
        for line in out[-lines:]:
            print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
