// What #include reads of the running scene: the files stored in the current
// scene's package, then the scripts' current directory on disk. The engine's
// start-up installs these two as the compiler's include source
// (setScriptIncludeSource in script/compiler/script_source.h); their
// signatures are the source's, so this layer needs nothing of the compiler.
#pragma once

#include <cstdint>

// The bytes of the file of the current scene's package whose file-name part
// is `name`, and their count; null (length 0) when there is none. The bytes
// stay owned by the package.
const uint8_t* sceneIncludeFile(const char* name, int32_t* length);

// The scripts' current directory; "" for the working folder.
const char* sceneScriptDirectory();
