// The built-in drawings of the recogniser: the alphabet's 949 glyphs, the 72
// digit shapes and the alphabet prepared at the default probe count. All
// three are written by tools/kru-symbol-data.cpp; regenerate them with it
// rather than editing them.
#include "ui/symbol_recognition.h"

#include "ui/data/builtin_alphabet_prepared.inc"
#include "ui/data/builtin_symbols.inc"
