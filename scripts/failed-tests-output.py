#!/usr/bin/env python3
"""Says, in a few lines each, why the tests of the last CTest run failed.

CTest prints a failed entry's output when the entry ends, which in a long
parallel run is far above the summary, and CI shows only the end of its log.
This prints, after the summary, each failed entry's name, the case it was
running when it ended (a whole-program entry runs hundreds), and the lines of
its output that say what went wrong: failed checks, the crash report of the
test programs ("*** SIGABRT while running ..."), sanitizer and runtime errors.
With --lines N it prints the last N lines of each output instead.

usage: failed-tests-output.py BUILD_DIR [--lines N]
"""
import os
import re
import sys

MAX_ENTRIES = 3
MAX_KEY_LINES = 6

KEY = re.compile(
    r"^\*\*\* SIG|: Failure$|ERROR|terminate called|what\(\):|Assertion .* failed|Fatal|"
    r"\[xcb\]|No space left|Timeout|Segmentation fault|Aborted"
)


def entries(text):
    # Each entry: "N/M Testing: name" ... "Output:", dashes, the output, "<end of output>",
    # "Test time = ...", dashes, then "Test Passed.", "Test Pass Reason:" (a skip) or "Test Failed.".
    pattern = re.compile(
        r"^\d+/\d+ Testing: (?P<name>[^\n]*)\n.*?^Output:\n-+\n"
        r"(?P<output>.*?)^<end of output>\n^Test time =[^\n]*\n-+\n^Test (?P<verdict>[^\n]*)\n",
        re.S | re.M,
    )
    for m in pattern.finditer(text):
        if not m.group("verdict").startswith(("Passed", "Pass Reason", "Skipped")):
            yield m.group("name"), m.group("verdict"), m.group("output").splitlines()


def last_unfinished_case(lines):
    running = None
    for line in lines:
        if line.startswith("[ RUN      ] "):
            running = line[len("[ RUN      ] "):]
        elif line.startswith(("[       OK ] ", "[  FAILED  ] ", "[  SKIPPED ] ")):
            running = None
    return running


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build = args[0]
    tail = int(args[2]) if len(args) > 2 and args[1] == "--lines" else 0
    log = os.path.join(build, "Testing", "Temporary", "LastTest.log")
    try:
        with open(log, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError as e:
        print(f"failed-tests-output: {e}", file=sys.stderr)
        return 1
    failed = list(entries(text))
    if not failed:
        return 0
    print(f"=== why {len(failed)} entries failed" + (f" (the first {MAX_ENTRIES})" if len(failed) > MAX_ENTRIES else ""))
    for name, verdict, lines in failed[:MAX_ENTRIES]:
        print(f"--- {name}: {verdict}")
        if tail:
            for line in lines[-tail:]:
                print(line)
            continue
        running = last_unfinished_case(lines)
        if running:
            print(f"    ended while running {running}")
        key = []
        for i, line in enumerate(lines):
            if KEY.search(line):
                key.append(line.strip())
                if line.endswith(": Failure"):  # what the check saw comes next
                    key.extend(l.strip() for l in lines[i + 1 : i + 3])
        for line in key[:MAX_KEY_LINES]:
            print(f"    {line[:300]}")
        if len(key) > MAX_KEY_LINES:
            print(f"    [{len(key) - MAX_KEY_LINES} more such lines]")
    return 0


if __name__ == "__main__":
    sys.exit(main())
