// The FSR support texts of a GLSL fragment program: the portability layers,
// the upscaling and sharpening functions and the tiled sampling routine, each
// added when its condition holds.
#include "render/shaderscript/shader_internal.h"

void appendFsrBlocks(ShaderCompiler*, TextLineList*) {
    // No block is written yet (docs/seams.md): a program that calls an FSR
    // function reports it undefined when it is compiled.
}
