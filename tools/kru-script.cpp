// Runs one script file the way a scene runs its script: OPEN(), LOOP() for
// a number of frames (default 1) and CLOSE(), with output natives that print
// to standard output.
// Usage: kru-script [--frames N] [--dump] [--native-code] [--package-dir DIR] FILE
// Exit codes: 0 ran, 1 compile errors (printed to standard error), 2 usage
// or file errors.
#include <cstdio>

#include "app/script_runner.h"

int main(int argc, char** argv) { return scriptRunnerMain(argc, argv, stdout, stderr); }
